// The contract between the registry daemon and its clients over the inter-process
// message service: the two service names, the entitlement keys, the methods of both
// services with the value types they carry, and the wire form of the device model.
//
// Method names are the request's selector pieces joined in camel case
// ("hlnGetDiffSinceIndex:withBlock:" travels as "hlnGetDiffSinceIndexWithBlock").
//
// Wire form: a device collection, a collection diff and a history travel as secure keyed
// archives (Data) of their registry model class; "none" is a null value. Errors travel in
// the dictionary form of platform::Error::toValue(). Both sides decode with the allowed
// classes below, so a peer cannot make the other side build any other class.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Interface.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/History.h"
#include "platform/registry/Support.h"

namespace platform::registry {

inline constexpr const char* kZRPublicServiceName = "com.orvek.vesk.veskregistry.paireddeviceregistry";
inline constexpr const char* kZRPrivateServiceName = "com.orvek.veskregistry.private";

// Entitlement keys. A key is granted only when its value is a boolean true.
inline constexpr const char* kZREntitlementPairing = "com.orvek.vesk.veskregistry.pairunpairobliterate";
inline constexpr const char* kZREntitlementBluetoothRegistry = "com.orvek.bluetoothregistry";
inline constexpr const char* kZREntitlementRegistry = "com.orvek.vesk.veskregistry";
inline constexpr const char* kZREntitlementInternal = "com.orvek.vesk.veskregistry.internal";
inline constexpr const char* kZREntitlementBrick = "com.orvek.vesk.veskregistry.unpairwithbrick";
inline constexpr const char* kZREntitlementPreserveESim = "com.orvek.veskregistry.BDE85C67-0FDD-4A95-A9B9-3CB5DD0C06A2";
inline constexpr const char* kZREntitlementRVXPlugin = "com.orvek.vesk.veskregistry.rvx.plugin";
inline constexpr const char* kZREntitlementApplyDiff = "com.orvek.vesk.veskregistry.applydiff";
inline constexpr const char* kZRUnpairOptionPreserveESim = "BDE85C67-0FDD-4A95-A9B9-3CB5DD0C06A2";

// In the order the public service looks them up.
const std::vector<std::string>& ZRPublicServiceEntitlementKeys();
// In the order the private service looks them up.
const std::vector<std::string>& ZRPrivateServiceEntitlementKeys();

// Pairing error codes the services answer with.
inline constexpr std::int64_t kZRPairingErrorInternal = 5;
inline constexpr std::int64_t kZRPairingErrorPairingAborted = 19;
inline constexpr std::int64_t kZRPairingErrorMissingEntitlement = 20;
inline constexpr std::int64_t kZRPairingErrorBusy = 21;
inline constexpr std::int64_t kZRPairingErrorUserAborted = 29;

// ---- Method names used by the client library ------------------------------------------
namespace method {
inline constexpr const char* kGetDeviceCollection = "hlnGetDeviceCollectionWithBlock";
inline constexpr const char* kGetDiffSinceIndex = "hlnGetDiffSinceIndexWithBlock";
inline constexpr const char* kGetChangeHistory = "hlnGetChangeHistoryWithBlock";
inline constexpr const char* kRetrieveSecureProperties = "hlnRetrieveSecurePropertiesBlock";
inline constexpr const char* kClientInfo = "hlnClientInfo";
inline constexpr const char* kUnpair = "hlnUnpairWithDeviceIDWithOptionsOperationHasBegun";
inline constexpr const char* kCompanionOOBPair = "hlnCompanionOOBDiscoverAndPairWithNameWithOutOfBandPairingKeyWithOptionsOperationHasBegun";
inline constexpr const char* kApplyDiff = "hlnApplyDiffBlock";
inline constexpr const char* kPingActiveKivra = "hlnPingActiveKivraWithPriorityWithMessageSizeWithBlock";
}  // namespace method

// One request of a service: its name, its argument types and its reply's types (none for
// a one-way request).
struct ZRServiceMethod {
  std::string name;
  std::vector<ipc::ArgumentSpec> arguments;
  std::optional<std::vector<ipc::ArgumentSpec>> reply;  // nothing: one way
};

const std::vector<ZRServiceMethod>& ZRPublicServiceMethods();
const std::vector<ZRServiceMethod>& ZRPrivateServiceMethods();
ipc::Interface ZRPublicServiceInterface();
ipc::Interface ZRPrivateServiceInterface();
// The client-side interface of the public service (one-way callbacks).
ipc::Interface ZRPublicClientInterface();

// ---- Wire form ------------------------------------------------------------------------
archive::ClassSet ZRCollectionClasses();
archive::ClassSet ZRHistoryClasses();

Value encodeCollection(const ZRMutableDeviceCollection& collection);
Value encodeDiff(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff);  // null for none
Value encodeHistory(const std::shared_ptr<const ZRDeviceCollectionHistory>& history);
Result<std::shared_ptr<ZRMutableDeviceCollection>> decodeCollection(const Value& value);
// Nothing inside for a null value.
Result<std::shared_ptr<const ZRDeviceCollectionDiff>> decodeDiff(const Value& value);
Result<std::shared_ptr<ZRDeviceCollectionHistory>> decodeHistory(const Value& value);

Value encodeError(const std::optional<Error>& error);  // null for none
std::optional<Error> decodeError(const Value& value);

}  // namespace platform::registry
