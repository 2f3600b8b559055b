// What the state-machine slots need of the pairing state machine, of the recovery manager
// and of the files a slot rests in. The real state machine and recovery manager implement
// these; tests use small fakes that write real files under a temporary device root.
//
// All calls are made on the registry daemon queue.
#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"
#include "platform/base/Value.h"

namespace quellind {

// The pairing state machine of one slot, as the slots see it.
class ZRSlotStateMachine {
 public:
  virtual ~ZRSlotStateMachine() = default;
  // The state's pairing ID, or none for a machine that has not started a pairing.
  virtual std::optional<platform::Uuid> deviceID() const = 0;
  // The state is one of the paired states.
  virtual bool isPaired() const = 0;
  virtual bool invalidated() const = 0;
  // Once only: the machine stops for good (its delegate is cleared, its timers end).
  virtual void invalidate() = 0;
  // Forgets the out-of-band key and the passcode of the last pairing. They are needed only
  // while one pairing runs; the slot files are written without data protection, so a
  // machine written to them must not carry them.
  virtual void clearPairingSecrets() = 0;
};

// The recovery manager of one slot: the persisted list of steps that undo its pairing.
class ZRSlotRecoveryManager {
 public:
  virtual ~ZRSlotRecoveryManager() = default;
  virtual std::optional<platform::Uuid> deviceID() const = 0;
  virtual bool containsSteps() const = 0;
  // The file the manager writes itself to. Setting another path while the manager holds
  // steps moves its file there, and the new path is adopted only when the move succeeds.
  virtual std::filesystem::path recoveryStepsPath() const = 0;
  virtual void setRecoveryStepsPath(const std::filesystem::path& path) = 0;
  // The persistent mark that an unpair is wanted.
  virtual bool isRecoveryRequested() const = 0;
  virtual void setRecoveryRequested(bool requested) = 0;
  virtual bool isRecoveryActive() const = 0;
  // Starts running the pending steps (asynchronously, on the manager's own queue).
  virtual void recover() = 0;
  virtual bool writeRecoveryDatabase() = 0;
  // Removes every pending step of the named step class ("ZRRecoveryStepRemoteUnpair").
  virtual void removeRecoveryStepClass(std::string_view stepClassName) = 0;
};

// Where slots rest between switches.
class ZRSlotStore {
 public:
  virtual ~ZRSlotStore() = default;
  // An unpaired machine with an empty state.
  virtual std::shared_ptr<ZRSlotStateMachine> newStateMachine() = 0;
  // The state-machine file of a pairing, or of the active slot for none.
  virtual bool archiveStateMachine(const std::optional<platform::Uuid>& pairingID,
                                   ZRSlotStateMachine& stateMachine) = 0;
  // A damaged file is set aside (ZRDataFileHelpers) and reported as such.
  virtual ZRLoadResult<ZRSlotStateMachine> unarchiveStateMachine(const std::optional<platform::Uuid>& pairingID) = 0;
  // Failures, a missing file included, are not reported.
  virtual void deleteStateMachine(const std::optional<platform::Uuid>& pairingID) = 0;
  // The manager archived at the path with the path set to it, or a new empty manager bound
  // to the path when the file is missing or cannot be read. Never empty.
  virtual std::shared_ptr<ZRSlotRecoveryManager> getManagerWithStatePath(const std::filesystem::path& path) = 0;
};

// The state-machine files through ZRDataFileHelpers, for a machine class that is both
// codable and a ZRSlotStateMachine; the recovery managers through the given factory.
template <typename Machine>
  requires platform::archive::CodableClass<Machine> && std::derived_from<Machine, ZRSlotStateMachine>
class ZRDataFileSlotStore final : public ZRSlotStore {
 public:
  using ManagerFactory = std::function<std::shared_ptr<ZRSlotRecoveryManager>(const std::filesystem::path&)>;
  using MachineFactory = std::function<std::shared_ptr<Machine>()>;

  ZRDataFileSlotStore(MachineFactory newMachine, ManagerFactory getManager)
      : newMachine_(std::move(newMachine)), getManager_(std::move(getManager)) {}

  std::shared_ptr<ZRSlotStateMachine> newStateMachine() override { return newMachine_(); }
  bool archiveStateMachine(const std::optional<platform::Uuid>& pairingID, ZRSlotStateMachine& stateMachine) override {
    auto* machine = dynamic_cast<Machine*>(&stateMachine);
    return machine && ZRDataFileHelpers::archiveStateMachine(pairingID, *machine);
  }
  ZRLoadResult<ZRSlotStateMachine> unarchiveStateMachine(const std::optional<platform::Uuid>& pairingID) override {
    auto loaded = ZRDataFileHelpers::unarchiveStateMachine<Machine>(pairingID);
    ZRLoadResult<ZRSlotStateMachine> result;
    result.status = loaded.status;
    result.object = std::move(loaded.object);
    result.error = std::move(loaded.error);
    result.setAsidePath = std::move(loaded.setAsidePath);
    return result;
  }
  void deleteStateMachine(const std::optional<platform::Uuid>& pairingID) override {
    ZRDataFileHelpers::deleteStateMachine(pairingID);
  }
  std::shared_ptr<ZRSlotRecoveryManager> getManagerWithStatePath(const std::filesystem::path& path) override {
    return getManager_(path);
  }

 private:
  MachineFactory newMachine_;
  ManagerFactory getManager_;
};

}  // namespace quellind
