// The root helper's service as its client sees it: the name, the requests and their
// values. The helper (sprendald) declares the same contract on its side; the two meet
// only on the bus.
//
// Errors travel in their dictionary form (platform::Error::toValue()), "none" as null.
#pragma once

#include <cstdint>

#include "platform/ipc/Interface.h"

namespace quellind {

inline constexpr const char* kZRRootHelperServiceName = "com.orvek.vesk.veskregistry.sprendald";
inline constexpr const char* kZRPairingErrorDomain = "com.orvek.veskregistry.pairingerror";
// The helper could not be reached; also what the helper answers when its launch-directory
// call fails.
inline constexpr std::int64_t kZRPairingErrorRootHelper = 5;

// (enable: bool) -> (error or null)
inline constexpr const char* kZRHLNEnableVeskDaemons = "hlnEnableVeskDaemonsWithBool";
// (store: uuid) -> (error or null)
inline constexpr const char* kZRHLNDeletePairedStore = "hlnDeletePairedStoreWithUUID";
// (keep: array of uuid) -> (error or null)
inline constexpr const char* kZRHLNCleanupPairingStore = "hlnCleanupPairingStoreWithUUIDs";
// (store: uuid, services: array of string or null) -> (error or null)
inline constexpr const char* kZRHLNQuarantineData = "hlnQuarantineDataWithStoreUUID";
inline constexpr const char* kZRHLNUnquarantineData = "hlnUnquarantineDataWithStoreUUID";
// (store: uuid) -> ()
inline constexpr const char* kZRHLNDeleteQuarantinedData = "hlnDeleteQuarantinedDataWithStoreUUID";
// () -> (hash: data, error or null)
inline constexpr const char* kZRHLNGetBackupHash = "hlnGetBackupHashWithCompletion";

platform::ipc::Interface ZRLaunchDaemonHLNDaemonDelegateInterface();

}  // namespace quellind
