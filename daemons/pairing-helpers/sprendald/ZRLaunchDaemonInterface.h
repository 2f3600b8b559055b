// The root helper's named service and the requests it exports.
//
// Every request has a reply that the helper sends exactly once. Errors travel in their
// dictionary form (platform::Error::toValue()), "none" as a null value. The registry
// daemon's client keeps its own copy of this contract; the two meet only on the bus.
#pragma once

#include "platform/ipc/Interface.h"

namespace sprendald {

inline constexpr const char* kZRLaunchDaemonServiceName = "com.orvek.vesk.veskregistry.sprendald";
// The boolean entitlement a client must hold; it has the service's name.
inline constexpr const char* kZRLaunchDaemonEntitlement = "com.orvek.vesk.veskregistry.sprendald";

// (enable: bool) -> (error or null)
inline constexpr const char* kHLNEnableVeskDaemons = "hlnEnableVeskDaemonsWithBool";
// (store: uuid) -> (error or null)
inline constexpr const char* kHLNDeletePairedStore = "hlnDeletePairedStoreWithUUID";
// (keep: array of uuid) -> (error or null)
inline constexpr const char* kHLNCleanupPairingStore = "hlnCleanupPairingStoreWithUUIDs";
// (store: uuid, services: array of string or null) -> (error or null)
inline constexpr const char* kHLNQuarantineData = "hlnQuarantineDataWithStoreUUID";
inline constexpr const char* kHLNUnquarantineData = "hlnUnquarantineDataWithStoreUUID";
// (store: uuid) -> ()
inline constexpr const char* kHLNDeleteQuarantinedData = "hlnDeleteQuarantinedDataWithStoreUUID";
// () -> (hash: data, error or null)
inline constexpr const char* kHLNGetBackupHash = "hlnGetBackupHashWithCompletion";

// The exported interface, with the argument types checked when a request is decoded.
platform::ipc::Interface ZRLaunchDaemonHLNDaemonDelegateInterface();

}  // namespace sprendald
