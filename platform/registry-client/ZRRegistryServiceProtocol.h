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
#include <tuple>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/Service.h"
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

// ---- Method names -----------------------------------------------------------------------
// Every request of both services, named once here for the daemon and its clients.
namespace method {
// Public service.
inline constexpr const char* kGetDeviceCollection = "hlnGetDeviceCollectionWithBlock";
inline constexpr const char* kGetDiffSinceIndex = "hlnGetDiffSinceIndexWithBlock";
inline constexpr const char* kBeginDiscovery = "hlnBeginDiscoveryWithBlock";
inline constexpr const char* kEndDiscovery = "hlnEndDiscoveryWithBlock";
inline constexpr const char* kOverrideSignalStrengthLimit = "hlnOverrideSignalStrengthLimitBlock";
inline constexpr const char* kCompanionOOBPair = "hlnCompanionOOBDiscoverAndPairWithNameWithOutOfBandPairingKeyWithOptionsOperationHasBegun";
inline constexpr const char* kCompanionPasscodePair = "hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun";
inline constexpr const char* kKivraOOBAdvertiseAndPair = "hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun";
inline constexpr const char* kKivraPasscodeAdvertiseAndPair = "hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun";
inline constexpr const char* kAbortPairing = "hlnAbortPairingReasonWithBlock";
inline constexpr const char* kEnterCompatibilityState = "hlnEnterCompatibilityStateWithDeviceID";
inline constexpr const char* kNotifyPasscode = "hlnNotifyPasscodeWithDeviceID";
inline constexpr const char* kUnpair = "hlnUnpairWithDeviceIDWithOptionsOperationHasBegun";
inline constexpr const char* kPairingShouldContinue = "hlnPairingShouldContinue";
inline constexpr const char* kSuspendPairingClientCrashMonitoring = "hlnSuspendPairingClientCrashMonitoring";
inline constexpr const char* kResumePairingClientCrashMonitoring = "hlnResumePairingClientCrashMonitoring";
inline constexpr const char* kRecoveryDescription = "hlnRecoveryDescription";
inline constexpr const char* kTriggerRecovery = "hlnTriggerRecovery";
inline constexpr const char* kSetObliterationEnabled = "hlnSetObliterationEnabledBlock";
inline constexpr const char* kStepDisableDaemons = "hlnAddRemoveRecoveryStepDisableDaemonsBlock";
inline constexpr const char* kStepBackup = "hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock";
inline constexpr const char* kStepDeleteAccounts = "hlnAddRemoveRecoveryStepDeleteAccountsBlock";
inline constexpr const char* kStepRVXUnpairStart = "hlnAddRemoveRecoveryStepRVXUnpairStartBlock";
inline constexpr const char* kStepRVXUnpairStartQS = "hlnAddRemoveRecoveryStepRVXUnpairStartQSWithPairedBTDeviceIDBlock";
inline constexpr const char* kStepRemoteUnpair = "hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock";
inline constexpr const char* kStepDeletePairingStore = "hlnAddRemoveRecoveryStepDeletePairingStoreWithPairingDeviceIDBlock";
inline constexpr const char* kStepUnpairBluetooth = "hlnAddRemoveRecoveryStepUnpairBluetoothWithPairingDeviceIDBlock";
inline constexpr const char* kStepRVXUnpair = "hlnAddRemoveRecoveryStepRVXUnpairWithPairingDeviceIDBlock";
inline constexpr const char* kStepMarnisReset = "hlnAddRemoveRecoveryStepMarnisResetBlock";
inline constexpr const char* kStepNimbraDeletePaymentCards = "hlnAddRemoveRecoveryStepNimbraDeletePaymentCardsBlock";
inline constexpr const char* kStepResetNVRAM = "hlnAddRemoveRecoveryStepResetNVRAMBlock";
inline constexpr const char* kStepObliterate = "hlnAddRemoveRecoveryStepObliterateWithStatePathBlock";
inline constexpr const char* kStepRVXFinalize = "hlnAddRemoveRecoveryStepRVXFinalizeBlock";
inline constexpr const char* kStepRVXFinalizeQS = "hlnAddRemoveRecoveryStepRVXFinalizeQSWithPairedBTDeviceIDBlock";
inline constexpr const char* kQSRecoveryMigration = "hlnQSRecoveryMigrationBlock";
inline constexpr const char* kRetriggerUnpairInfoDialog = "hlnRetriggerUnpairInfoDialogWithBlock";
inline constexpr const char* kTriggerVersion4Workaround = "hlnTriggerVersion4Workaround";
inline constexpr const char* kSubmitUlmaroPairingReport = "hlnSubmitUlmaroPairingReport";
inline constexpr const char* kPairingClientDidEnterPhase = "hlnPairingClientDidEnterPhaseWithBlock";
inline constexpr const char* kSwitchActiveDevice = "hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted";
inline constexpr const char* kSwitchActiveDeviceWithAssertion = "hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler";
inline constexpr const char* kInvalidateSwitchAssertion = "hlnInvalidateSwitchAssertionWithIdentifier";
inline constexpr const char* kActiveDeviceAssertions = "hlnActiveDeviceAssertions";
inline constexpr const char* kBeginMigration = "hlnBeginMigrationWithDeviceIDCompletion";
inline constexpr const char* kRetrieveSecureProperties = "hlnRetrieveSecurePropertiesBlock";
inline constexpr const char* kGetChangeHistory = "hlnGetChangeHistoryWithBlock";
inline constexpr const char* kSwitchIndex = "hlnSwitchIndex";
inline constexpr const char* kDeviceIDAtSwitchIndex = "hlnDeviceIDAtSwitchIndexWithBlock";
inline constexpr const char* kClientInfo = "hlnClientInfo";
inline constexpr const char* kGetMigrationPairingCharacteristicReadData = "hlnGetMigrationPairingCharacteristicReadDataWithCompletion";
inline constexpr const char* kPutMigrationChallengeCharacteristicWriteData = "hlnPutMigrationChallengeCharacteristicWriteDataCompletion";
// Private service.
inline constexpr const char* kSubmitServerRequestReport = "hlnSubmitServerRequestReportWithRequestTypeDurationErrorCodeBlock";
inline constexpr const char* kPingActiveKivra = "hlnPingActiveKivraWithPriorityWithMessageSizeWithBlock";
inline constexpr const char* kApplyDiff = "hlnApplyDiffBlock";
inline constexpr const char* kStartWatchSetupPush = "hlnStartWatchSetupPushWithBlock";
inline constexpr const char* kStopWatchSetupPush = "hlnStopWatchSetupPushWithBlock";
inline constexpr const char* kIsWatchSetupPushActive = "hlnIsWatchSetupPushActiveWithBlock";
inline constexpr const char* kIsKeychainEnabled = "hlnIsKeychainEnabledWithBlock";
inline constexpr const char* kSetMigrationConsented = "hlnSetMigrationConsentedForDeviceIDWithBlock";
inline constexpr const char* kBeginMigrationWithPasscode = "hlnBeginMigrationWithDeviceIDPasscodeWithBlock";
inline constexpr const char* kGetLastMigrationRequestPhoneName = "hlnGetLastMigrationRequestPhoneNameWithCompletion";
// The client's one-way callbacks (ZRPublicClientInterface).
inline constexpr const char* kDeviceIDNeedsPasscode = "hlnDeviceIDNeedsPasscode";
inline constexpr const char* kHasNewOOBKey = "hlnHasNewOOBKey";
}  // namespace method

// Who may make a request.
enum class ZRGrant {
  Anyone,
  Pairing,        // kZREntitlementPairing
  PairingClient,  // kZREntitlementPairing, from the client driving the pairing under way
  Internal,       // kZREntitlementInternal
  AnyRegistry,    // any of the public service's entitlements
  RVXPlugin,      // kZREntitlementRVXPlugin
  ApplyDiff,      // kZREntitlementApplyDiff
};

// One request of a service: its name, its argument types, its reply's types (none for
// a one-way request), who may make it and what a refused request answers.
//
// The refusal: a request whose reply leads with an error answers pairing error 20; one
// whose reply carries values answers its "nothing" values; one with an empty reply answers
// a single error value (ZRRefusalError), which no success of that request looks like.
struct ZRServiceMethod {
  std::string name;
  std::vector<ipc::ArgumentSpec> arguments;
  std::optional<std::vector<ipc::ArgumentSpec>> reply;  // nothing: one way
  ZRGrant grant = ZRGrant::Anyone;
  bool errorFirst = false;            // the reply's first value is an error or none
  Array emptyAnswer;                  // the reply's values after the error when nothing is there
};

// The error value a refused request with an empty reply answers.
Error ZRRefusalError(const std::string& method);
// What a refused request answers (see ZRServiceMethod).
Array ZRRefusedAnswer(const ZRServiceMethod& method);
// What a request answers when the part that serves it is not there: the refusal with
// pairing error 5 (internal) in place of error 20, or the empty answer.
Array ZRUnavailableAnswer(const ZRServiceMethod& method);
// The method of either service with that name, or none.
const ZRServiceMethod* ZRFindServiceMethod(const std::string& name);

const std::vector<ZRServiceMethod>& ZRPublicServiceMethods();
const std::vector<ZRServiceMethod>& ZRPrivateServiceMethods();
ipc::Interface ZRPublicServiceInterface();
ipc::Interface ZRPrivateServiceInterface();
// The passcode a pairing shows, as the daemon sends it: a number (signed or not), its
// text, or none.
struct ZRShownPasskey {
  Value value;
  std::optional<std::int64_t> number() const { return value.asInt64(); }
};

}  // namespace platform::registry

template <>
struct platform::ipc::Codec<platform::registry::ZRShownPasskey> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Int, ValueType::UInt, ValueType::String, ValueType::Null}; }
  static Value encode(platform::registry::ZRShownPasskey passkey) { return std::move(passkey.value); }
  static std::optional<platform::registry::ZRShownPasskey> decode(const Value& v) {
    if (!spec().accepts(v)) return std::nullopt;
    return platform::registry::ZRShownPasskey{v};
  }
};

namespace platform::registry {

// What a client of the public service serves the daemon: its one-way callbacks.
struct ZRPublicClient {
  static constexpr const char* kInterfaceName = "ZRPairedDeviceRegistryHLNFrameworkDelegate";
  // (the device's pairing identifier or none, the passcode shown)
  static constexpr ipc::Method<ipc::OneWay, std::optional<Uuid>, ZRShownPasskey> kDeviceIDNeedsPasscode{
      method::kDeviceIDNeedsPasscode};
  // (the out-of-band key, or none once it is cleared)
  static constexpr ipc::Method<ipc::OneWay, std::optional<Data>> kHasNewOOBKey{method::kHasNewOOBKey};
  static constexpr auto kMethods = std::tuple(kDeviceIDNeedsPasscode, kHasNewOOBKey);
};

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
