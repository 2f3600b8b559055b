// The least implementations of the daemon's seams: what lets the daemon start, settle and
// serve its read-only requests while the component that does the work is not there. Each
// is its own class, so a test fake can start from one and change only what it tests.
//
// An unpaired machine that never pairs and keeps no state record, a recovery manager
// with no steps, a root helper and services that only log, a sync advisor that knows at
// once that no initial sync is needed, a Bluetooth stack that reports its state at once,
// slots that load nothing and succeed, an unpair trigger file that is always there, no
// switcher (the daemon makes its own), no active-device assertion, links that are never
// connected, a key bag that counts as unlocked since boot, no device-management
// restriction, keychain sync on, an unchanged phone identifier, no migration to roll
// back, and a pairing coordinator with no Bluetooth pairer behind it.
#pragma once

#include "daemons/registry/seams/ZRDaemonSeams.h"

namespace quellind {

class ZRLeastMachine : public ZRActiveMachine {
 public:
  bool isBusy() const override { return !isPaired() && !isUnpaired(); }
  bool isPaired() const override { return false; }
  bool isUnpaired() const override { return true; }
  bool isAlmostPaired() const override { return false; }
  bool isPairingState() const override { return isBusy(); }
  bool isOkayToStartOrRestartPairing() const override { return isUnpaired(); }
  std::string stateName() const override { return isPaired() ? "paired" : isUnpaired() ? "unpaired" : "busy"; }
  std::optional<platform::Uuid> deviceID() const override { return std::nullopt; }
  ZRStateMachineState* state() override { return nullptr; }
  bool hasPairingError() const override { return false; }
  void setPairingError(const platform::Error&) override {}
  bool isPairingClientProcessMonitoringDisabled() const override { return false; }
  bool shouldAllowConnectionDuringPairing() const override { return false; }
  void setDelegate(std::weak_ptr<ZRStateMachineDelegate>) override {}
  void setContext(std::weak_ptr<ZRDaemonContext>) override {}
  void resume() override {}
  // Every event is unmatched.
  void processEvent(const std::string& event) override;
  bool invalidated() const override { return invalidated_; }
  void invalidate() override { invalidated_ = true; }
  void clearPairingSecrets() override {}
  void adoptPairedDevice(const platform::Uuid&) override {}
  void clearTimeouts() override {}
  void suspendTimeout(const std::optional<std::string>&) override {}
  void resumeTimeout(const std::optional<std::string>&) override {}
  void createTimeout(const std::string&, double) override {}
  void clearTimeout(const std::optional<std::string>&) override {}
  void restartTimeout(const std::string&) override {}
  void logTimeout(const std::optional<std::string>&, const std::string&) override {}
  // No pairing states: no puppet mode, and nothing the pairing coordinator could drive.
  void setPuppetState(const std::string&, std::weak_ptr<ZRStateMachinePuppetDelegate>) override {}
  std::string currentStateName() const override { return {}; }
  bool hasPuppetDelegate() const override { return false; }
  void exitPuppetModeWithEvent(const std::string&) override {}
  void handToPairingDriver(ZRPairingMachineDriver&) override {}

 private:
  bool invalidated_ = false;
};

class ZRLeastRecoveryManager : public ZRActiveRecoveryManager {
 public:
  std::optional<platform::Uuid> deviceID() const override { return deviceID_; }
  void setDeviceID(const std::optional<platform::Uuid>& id) override { deviceID_ = id; }
  std::string description() const override { return "recovery manager with no steps"; }
  std::filesystem::path recoveryStepsPath() const override { return path_; }
  void setRecoveryStepsPath(const std::filesystem::path& path) override { path_ = path; }
  bool writeRecoveryDatabase() override { return true; }
  bool containsSteps() const override { return false; }
  std::shared_ptr<ZRRecoveryStep> stepOfClass(std::string_view) override { return nullptr; }
  void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>&) override {}
  void removeRecoveryStep(const std::shared_ptr<ZRRecoveryStep>&) override {}
  void removeRecoveryStepClass(std::string_view) override {}
  void migrateRecoveryManagerQSWithBTUUID(const platform::Uuid&) override {}
  bool isRecoveryRequested() const override { return false; }
  void setRecoveryRequested(bool) override {}
  bool isRecoveryActive() const override { return false; }
  void recover() override {}
  void setDelegate(std::weak_ptr<ZRRecoveryManagerDelegate>, std::shared_ptr<platform::dispatch::Queue>) override {}

 private:
  std::optional<platform::Uuid> deviceID_;
  std::filesystem::path path_;
};

class ZRLeastRootCommander : public ZRRootCommanding {
 public:
  void cleanupPairedStoreWithUUIDs(const std::vector<platform::Uuid>& keep, std::uint64_t index) override;
  // Nothing to change is a change made.
  void enableVeskDaemonsWithBool(bool, std::function<void(const std::optional<platform::Error>&)> completion) override {
    if (completion) completion(std::nullopt);
  }
  void deletePairedStoreWithUUID(const platform::Uuid&) override {}
  platform::Result<platform::Data> backupHash() override {
    return platform::Error::withDescription("ZRRootCommanding", 1, "no root helper");
  }
};

class ZRLeastAlertEngine : public ZRAlertEngine {
 public:
  void setEnabled(bool, const std::string&) override {}
  void resetState(const std::string&) override {}
  void presentDueAlerts() override {}
  void resume() override {}
};

class ZRLeastSyncAdvisor : public ZRSyncAdvisor {
 public:
  void setObserver(std::weak_ptr<ZRSyncAdvisorObserver> observer) override { observer_ = std::move(observer); }
  void setActiveDeviceID(const std::optional<platform::Uuid>&) override {}
  std::optional<bool> isInitialNonMigrationSyncNeeded() const override { return false; }
  std::optional<platform::Uuid> activeDeviceID() const override { return std::nullopt; }
  void setIsFirstUnlockComplete(bool) override {}
  // Says at every forced refresh that nothing needs a sync, as the advisor does once it
  // has learned the status.
  void forceRefreshPairedSyncStatus() override {
    if (auto observer = observer_.lock()) observer->pairedSyncAdvisorSyncCompleted();
  }
  void refreshPairedSyncStatus() override {}
  void adviseSyncIfNeeded() override {}
  void setIsConnected(bool) override {}
  void setCompatibilityState(std::uint16_t) override {}

 protected:
  std::weak_ptr<ZRSyncAdvisorObserver> observer_;
};

class ZRLeastBluetooth : public ZRBluetoothBringUp {
 public:
  void initBluetoothWithBlock(std::function<void()> block) override {
    if (block) block();
  }
  void updateFromBTState() override {}
  bool isBluetoothConnected() const override { return true; }
  bool isBluetoothPoweredOn() const override { return true; }
  // What a radio in the reported state would number it.
  std::int64_t managerState() const override;
  std::shared_ptr<platform::bluetooth::SJCentralManager> centralManager() const override { return nullptr; }
  bool hasRadio() const override { return false; }
  std::shared_ptr<platform::bluetooth::Host> host() const override { return nullptr; }
  void setHandler(std::weak_ptr<ZRBluetoothCentralHandler>) override {}
  void runBluetoothInitBlocks() override {}
  // No radio: nothing to scan or connect.
  void scanForPeripheralsWithServices(const std::vector<platform::Uuid>&,
                                      const platform::bluetooth::SJScanOptions&) override {}
  void stopScan() override {}
  void connectPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>&) override {}
  void cancelPeripheralConnection(const std::shared_ptr<platform::bluetooth::SJPeripheral>&) override {}
};

class ZRLeastUnpairFlows : public ZRUnpairFlows {
 public:
  void unpairDevices(const std::vector<platform::Uuid>& ids, std::uint64_t reason, bool later) override;
  void unpairEverythingBecause(std::uint64_t) override {}
  bool needToUnpairADevice() override { return false; }
  bool unpairIfNeeded() override { return false; }
};

// A file that is always there, so nothing is ever unpaired on its word.
class ZRLeastUnpairTrigger : public ZRUnpairTrigger {
 public:
  ZRUnpairTriggerFileState check() override { return ZRUnpairTriggerFileState::Present; }
  bool unpairTriggerFileDoesNotExist() override { return false; }
  void createUnpairTriggerFile(bool) override {}
};

class ZRLeastAssertions : public ZRActiveDeviceAssertions {
 public:
  bool hasActiveAssertion() const override { return false; }
  std::string takeAssertionForPairingID(const platform::Uuid& id, std::int64_t, const std::string& name) override {
    return name + "." + id.string();
  }
  void releaseAssertionWithIdentifier(const std::string&) override {}
  void releaseAllAssertions() override {}
};

class ZRLeastLinks : public ZRMessagingLinks {
 public:
  void setCloudDisconnected(bool) override {}
  void setPeerLinksDisconnected(bool) override {}
  void redeliverMessages() override {}
  std::vector<bool> defaultPairedDevices() const override { return {false, false, false, false}; }
  void updateRVXIsReady() override {}
  std::optional<std::string> cloudDeviceIdentifierForBTUUID(const platform::Uuid&) const override {
    return std::nullopt;
  }
  std::optional<platform::Uuid> activePairedDeviceBluetoothID() const override { return std::nullopt; }
  void setActivePairedDeviceReportedHandler(std::function<void()>) override {}
};

class ZRLeastDialogs : public ZRDaemonDialogs {
 public:
  void redisplayRunVazudaDialog() override {}
  void displayRunVazudaDialog(std::uint64_t) override {}
  void clearRedisplayRunVazudaAlertTimer() override {}
  void updateLastUnpairReason(std::uint64_t) override {}
  void showLastUnpairAlert() override {}
  bool lastUnpairAlertDismissed() const override { return false; }
};

class ZRLeastOperations : public ZRDaemonOperations {
 public:
  void cleanUpDevices(bool) override {}
  void resetPairingCoordinatorWithActiveMachine() override {}
  void pollProperties() override {}
  void notifyStateChanged() override {}
  void deleteSharingPathWithPairingID(const platform::Uuid&) override {}
  void tearDownForRecovery(bool) override {}
};

// No Bluetooth pairer stands behind it: it says it cannot start a pairing, and logs what
// it is handed all the same.
class ZRLeastCoordinator : public ZRPairingCoordinator {
 public:
  void resetWithMachine(const std::shared_ptr<ZRActiveMachine>&) override {}
  bool isPairing() const override { return false; }
  bool canStartPairing() const override { return false; }
  void discoverAndPairWithAdvertisedNameAndOOBKey(const std::string& name, const platform::Data&) override;
  void discoverAndPairWithAdvertisedNameAndDeviceID(const std::string& name, const platform::Uuid& id) override;
  void advertiseAndPairWithAdvertisedName(const std::string& name, std::int64_t mode,
                                          std::function<void()> block) override;
  void respondWithPasscode(std::int64_t) override;
  void accountAndDeviceReady() override {}
  void propertiesReceived() override {}
};

}  // namespace quellind
