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

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"
#include "platform/base/Value.h"

namespace quellind {

// A slot's pairing state machine and recovery manager are the daemon's own (the active
// slot's are the daemon's active ones): one interface each, shared with the services.
using ZRSlotStateMachine = ZRActiveMachine;
using ZRSlotRecoveryManager = ZRActiveRecoveryManager;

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
// codable and a ZRSlotStateMachine; the recovery managers through the given factory. Every
// machine the store makes or reads is handed to `prepare` (when given) in its own class.
// A machine of another class is not archived: nothing here can write it as its class.
template <typename Machine>
  requires platform::archive::CodableClass<Machine> && std::derived_from<Machine, ZRSlotStateMachine>
class ZRDataFileSlotStore final : public ZRSlotStore {
 public:
  using ManagerFactory = std::function<std::shared_ptr<ZRSlotRecoveryManager>(const std::filesystem::path&)>;
  using MachineFactory = std::function<std::shared_ptr<Machine>()>;
  using Preparation = std::function<void(Machine&)>;

  ZRDataFileSlotStore(MachineFactory newMachine, ManagerFactory getManager, Preparation prepare = nullptr)
      : newMachine_(std::move(newMachine)), getManager_(std::move(getManager)), prepare_(std::move(prepare)) {}

  std::shared_ptr<ZRSlotStateMachine> newStateMachine() override {
    auto machine = newMachine_();
    if (machine && prepare_) prepare_(*machine);
    return machine;
  }
  bool archiveStateMachine(const std::optional<platform::Uuid>& pairingID, ZRSlotStateMachine& stateMachine) override {
    auto* machine = dynamic_cast<Machine*>(&stateMachine);
    return machine && ZRDataFileHelpers::archiveStateMachine(pairingID, *machine);
  }
  ZRLoadResult<ZRSlotStateMachine> unarchiveStateMachine(const std::optional<platform::Uuid>& pairingID) override {
    auto loaded = ZRDataFileHelpers::unarchiveStateMachine<Machine>(pairingID);
    if (loaded.object && prepare_) prepare_(*loaded.object);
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
  Preparation prepare_;
};

}  // namespace quellind
