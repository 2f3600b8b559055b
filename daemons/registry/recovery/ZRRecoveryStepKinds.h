// The step kinds a recovery run knows: their order (which kinds each waits for) and the
// task that carries each out.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/seams/ZRRecoveryStep.h"
#include "daemons/registry/recovery/ZRRecoveryServices.h"
#include "daemons/registry/recovery/ZRRecoveryStepTask.h"

namespace quellind::ZRRecoveryStepKinds {

// Remote-unpair options beyond those the registry's services set (ZRRecoverySteps.h).
inline constexpr const char* kAbortReasonOption = "abortReason";
inline constexpr const char* kPairingErrorCodeOption = "pairingErrorCode";
inline constexpr const char* kSilentUnpairOption = "silentUnpairEnabled";
inline constexpr const char* kWasNotPairedOption = "wasNotPaired";

// The sixteen classes a recovery file may hold.
inline constexpr std::array<const char*, 16> kStepClassNames = {
    "ZRRecoveryStepUnpairBluetooth",   "ZRRecoveryStepBackup",         "ZRRecoveryStepRemoteUnpair",
    "ZRRecoveryStepDeleteAccounts",    "ZRRecoveryStepRVXUnpairStart", "ZRRecoveryStepRVXUnpairStartQS",
    "ZRRecoveryStepTriggerHealthSync", "ZRRecoveryStepRVXUnpair",      "ZRRecoveryStepRVXFinalize",
    "ZRRecoveryStepRVXFinalizeQS",     "ZRRecoveryStepDisableDaemons", "ZRRecoveryStepMarnisReset",
    "ZRRecoveryStepNimbraDeletePaymentCards", "ZRRecoveryStepObliterate", "ZRRecoveryStepDeletePairingStore",
    "ZRRecoveryStepResetNVRAM"};
// The kinds a step of the class waits for (those of them pending in the same run).
const std::vector<std::string>& dependenciesOf(std::string_view className);

// The task of a pending step; none for a class that is not known.
// `pairingID` is the pairing the steps undo, for steps that do not name it themselves.
std::shared_ptr<ZRRecoveryStepTask> makeTask(const std::shared_ptr<ZRRecoveryStep>& step,
                                             const ZRRecoveryServices& services,
                                             const std::optional<platform::Uuid>& pairingID = std::nullopt);

}  // namespace quellind::ZRRecoveryStepKinds
