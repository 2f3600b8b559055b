// The contract between the registry daemon and its root helper, sprendald: the service
// name, the entitlement a client must hold, the requests and their values. Both sides
// build their interface from here, so they cannot drift apart.
//
// Every request has a reply that the helper sends exactly once. Errors travel in their
// dictionary form (platform::Error::toValue()), "none" as a null value.
#pragma once

#include "platform/ipc/Interface.h"

namespace roothelper {

inline constexpr const char* kServiceName = "com.orvek.vesk.veskregistry.sprendald";
// The boolean entitlement a client must hold; it has the service's name.
inline constexpr const char* kEntitlement = "com.orvek.vesk.veskregistry.sprendald";

// (enable: bool) -> (error or null)
inline constexpr const char* kEnableVeskDaemons = "hlnEnableVeskDaemonsWithBool";
// (store: uuid) -> (error or null)
inline constexpr const char* kDeletePairedStore = "hlnDeletePairedStoreWithUUID";
// (keep: array of uuid) -> (error or null)
inline constexpr const char* kCleanupPairingStore = "hlnCleanupPairingStoreWithUUIDs";
// (store: uuid, services: array of string or null) -> (error or null)
inline constexpr const char* kQuarantineData = "hlnQuarantineDataWithStoreUUID";
inline constexpr const char* kUnquarantineData = "hlnUnquarantineDataWithStoreUUID";
// (store: uuid) -> ()
inline constexpr const char* kDeleteQuarantinedData = "hlnDeleteQuarantinedDataWithStoreUUID";
// () -> (hash: data, error or null)
inline constexpr const char* kGetBackupHash = "hlnGetBackupHashWithCompletion";

// The helper's exported interface, replies included: the helper checks requests against
// it, the client checks replies.
platform::ipc::Interface ZRLaunchDaemonHLNDaemonDelegateInterface();

}  // namespace roothelper
