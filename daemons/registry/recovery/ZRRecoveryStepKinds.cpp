#include "daemons/registry/recovery/ZRRecoveryStepKinds.h"

#include <map>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/recovery/ZRRecoveryStepTasks.h"

namespace quellind::ZRRecoveryStepKinds {

namespace steps = ZRRecoverySteps;

const std::vector<std::string>& dependenciesOf(std::string_view className) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {steps::kDeleteAccounts, {steps::kRVXUnpairStartQS}},
      {steps::kTriggerHealthSync, {steps::kRVXUnpairStartQS}},
      {steps::kRemoteUnpair, {steps::kTriggerHealthSync, steps::kDeleteAccounts, steps::kRVXUnpairStartQS}},
      {steps::kDisableDaemons, {steps::kBackup, steps::kTriggerHealthSync, steps::kNimbraDeletePaymentCards}},
      {steps::kRVXUnpair,
       {steps::kRemoteUnpair, steps::kDeleteAccounts, steps::kRVXUnpairStartQS, steps::kTriggerHealthSync}},
      {steps::kDeletePairingStore, {steps::kDisableDaemons}},
      {steps::kObliterate, {steps::kRemoteUnpair, steps::kDisableDaemons, steps::kResetNVRAM, steps::kMarnisReset}},
      {steps::kUnpairBluetooth, {steps::kRVXUnpair}},
      {steps::kRVXFinalizeQS, {steps::kRVXUnpair}},
  };
  static const std::vector<std::string> none;
  auto it = table.find(className);
  return it == table.end() ? none : it->second;
}

std::shared_ptr<ZRRecoveryStepTask> makeTask(const std::shared_ptr<ZRRecoveryStep>& step,
                                             const ZRRecoveryServices& services,
                                             const std::optional<platform::Uuid>& managerPairingID) {
  const std::string& name = step->className();
  auto bluetoothID = step->arguments()[steps::kPairedBluetoothDeviceIDKey].asUuid();
  auto pairingID = step->arguments()[steps::kPairedZRDeviceIDKey].asUuid();
  auto logged = [](const char* line) { return std::make_shared<ZRLoggedStepTask>(std::string(line)); };

  if (name == steps::kDeleteAccounts || name == steps::kRVXUnpairStart || name == steps::kRVXFinalize) {
    return std::make_shared<ZRLoggedStepTask>(std::nullopt);
  }
  if (name == steps::kResetNVRAM) return logged("ZRRecovery: NVRAM reset not implemented on companion or simulator");
  if (name == steps::kMarnisReset) return logged("ZRRecovery: Marnis reset not implemented on companion or simulator");
  if (name == steps::kObliterate) return logged("ZRRecovery: Obliteration not implemented on companion or simulator");
  if (name == steps::kTriggerHealthSync) return std::make_shared<ZRHealthSyncStepTask>(services.healthSync);
  if (name == steps::kNimbraDeletePaymentCards) {
    return std::make_shared<ZRPaymentCardsStepTask>(services.paymentAgent, pairingID ? pairingID : managerPairingID);
  }
  if (name == steps::kDisableDaemons) return std::make_shared<ZRDisableDaemonsStepTask>(services.rootHelper);
  if (pairingID && name == steps::kBackup) return std::make_shared<ZRBackupStepTask>(*pairingID, services.backup);
  if (pairingID && name == steps::kDeletePairingStore) {
    return std::make_shared<ZRDeletePairingStoreStepTask>(*pairingID, services.rootHelper);
  }
  if (name == steps::kRemoteUnpair) return std::make_shared<ZRRemoteUnpairStepTask>(step, services);
  if (!bluetoothID) return nullptr;
  if (name == steps::kUnpairBluetooth) return std::make_shared<ZRUnpairBluetoothStepTask>(*bluetoothID, services.bluetooth);
  if (name == steps::kRVXUnpairStartQS) {
    return std::make_shared<ZRRVXUnpairStartStepTask>(*bluetoothID, services.localPairing);
  }
  if (name == steps::kRVXUnpair) return std::make_shared<ZRRVXUnpairStepTask>(*bluetoothID, services.localPairing, true);
  if (name == steps::kRVXFinalizeQS) {
    return std::make_shared<ZRRVXUnpairStepTask>(*bluetoothID, services.localPairing, false);
  }
  return nullptr;
}

}  // namespace quellind::ZRRecoveryStepKinds
