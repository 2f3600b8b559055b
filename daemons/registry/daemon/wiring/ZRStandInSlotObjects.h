// What the state-machine slots hold until the pairing state machine and the recovery
// manager are built: a machine that never pairs and a recovery manager with no steps to
// run, both persisted in the slot files.
//
// Contract:
// - Made and used on the registry daemon queue.
// - The stand-in recovery manager keeps a requested unpair on disk (device ID and the
//   requested mark) for the real manager to pick up, but it cannot run a recovery: it
//   answers that no recovery is requested, so the daemon still settles, and recover()
//   only logs. Nothing is removed on its behalf.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/core/slots/ZRSlotInterfaces.h"
#include "platform/base/Archive.h"

namespace quellind {

class ZRStandInStateMachine final : public platform::archive::Codable, public ZRLeastMachine {
 public:
  // Not the pairing state machine's class name, so that both can be read in one process.
  static constexpr const char* kClassName = "ZRStandInStateMachine";

  ZRStandInStateMachine() = default;
  explicit ZRStandInStateMachine(std::optional<platform::Uuid> deviceID) { state_.setDeviceID(deviceID); }

  std::optional<platform::Uuid> deviceID() const override { return state_.deviceID(); }
  bool isPaired() const override { return state_.isPaired(); }
  bool invalidated() const override { return invalidated_; }
  // Stops for good: the state names the recovery, and no event is taken any more.
  void invalidate() override;
  void clearPairingSecrets() override { state_.clearPairingSecrets(); }
  bool isBusy() const override { return state_.isBusy(); }
  bool isUnpaired() const override { return state_.isUnpaired(); }
  bool isPairingState() const override { return state_.isPairing(); }
  bool isOkayToStartOrRestartPairing() const override { return state_.isOkayToStartOrRestartPairing(); }
  bool hasPairingError() const override { return state_.pairingError().has_value(); }
  void setPairingError(const platform::Error& error) override { state_.setPairingError(error); }
  std::string stateName() const override { return state_.stateNameForLog(); }
  bool isPairingClientProcessMonitoringDisabled() const override { return false; }
  // Without the pairing states' event tables every event is unmatched.
  void processEvent(const std::string& event) override;
  ZRStateMachineState* state() override { return &state_; }
  // A machine adopted for a device that the registry already records as paired starts in
  // the paired state: nothing else here can bring it there.
  void adoptPairedDevice(const platform::Uuid& pairingID) override;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRStandInStateMachine> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  ZRStateMachineState state_;
  bool invalidated_ = false;
};

class ZRStandInRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  explicit ZRStandInRecoveryManager(std::filesystem::path path) : path_(std::move(path)) {}
  // The manager archived at the path, or a new empty one bound to it.
  static std::shared_ptr<ZRStandInRecoveryManager> getManagerWithStatePath(const std::filesystem::path& path);

  std::optional<platform::Uuid> deviceID() const override { return deviceID_; }
  void setDeviceID(const std::optional<platform::Uuid>& deviceID) override { deviceID_ = deviceID; }
  bool containsSteps() const override { return false; }
  std::filesystem::path recoveryStepsPath() const override { return path_; }
  void setRecoveryStepsPath(const std::filesystem::path& path) override { path_ = path; }
  bool isRecoveryRequested() const override { return false; }
  bool isRecoveryRequestPersisted() const { return requested_; }
  void setRecoveryRequested(bool requested) override { requested_ = requested; }
  bool isRecoveryActive() const override { return false; }
  void recover() override;
  bool writeRecoveryDatabase() override;
  void removeRecoveryStepClass(std::string_view) override {}

 private:
  std::filesystem::path path_;
  std::optional<platform::Uuid> deviceID_;
  bool requested_ = false;
};

// The slot files through ZRDataFileHelpers, holding the stand-ins.
std::shared_ptr<ZRSlotStore> ZRStandInSlotStore();

// A device the registry records as paired whose slot was never written (no pairing state
// machine has run here to write one) gets its slot now: a new machine of the store, in the paired
// state and a recovery manager holding the steps that undo the pairing (telling the wrist
// device, the messaging-service unpair, the Bluetooth bond and the deletion of the local
// pairing store). A complete slot
// on disk is left alone; a damaged one (its files already set aside as they were read)
// or one without recovery steps is made afresh, and that is logged as an error; a machine
// file that cannot be read at all is set aside as damaged first. True when the pairing
// now has a slot that can be loaded.
bool ZRAdoptPairedDeviceSlot(ZRSlotStore& store, const platform::Uuid& pairingID,
                             const std::optional<platform::Uuid>& bluetoothID,
                             const std::optional<std::string>& advertisedName = std::nullopt);

}  // namespace quellind
