// Small stand-ins for the pairing state machine and the recovery manager that write real
// files, a recording slots delegate, and a fixture with a fresh device root and a manual
// clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/slots/ZRStateMachineSlots.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "platform/log/CaptureSink.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind::testing {

// Encodes everything it holds, the pairing secrets included, as a careless machine would:
// whatever keeps them out of the slot files must be the slots' doing.
class FakeStateMachine final : public platform::archive::Codable, public ZRLeastMachine {
 public:
  // className() hands this name to the archive code, so the fake's files are labelled as
  // ZRStateMachine and not with the C++ type's name.
  static constexpr const char* kClassName = "ZRStateMachine";

  FakeStateMachine() = default;
  // The pair is taken as given, without a check that state and device fit: a "paired" machine with
  // no device is a legal value here, and tests use it as an incomplete slot.
  FakeStateMachine(std::optional<platform::Uuid> id, std::string state) : id_(id), state_(std::move(state)) {}

  std::optional<platform::Uuid> deviceID() const override { return id_; }
  // An exact match: a state such as "bluetoothDiscovering" is neither paired nor unpaired, so
  // isPaired() and isUnpaired() can both be false.
  bool isPaired() const override { return state_ == "paired"; }
  bool invalidated() const override { return invalidated_; }
  // One way: nothing sets the flag back. It is not archived either, so a machine read from a file
  // starts out valid again.
  void invalidate() override { invalidated_ = true; }
  // Changes memory only. To keep the secrets out of a file this has to run before
  // encodeWithCoder(), which writes whatever is still set.
  void clearPairingSecrets() override {
    oobKey_.reset();
    passcode_.reset();
  }

  bool isUnpaired() const override { return state_ == "unpaired"; }
  std::string stateName() const override { return state_; }
  void setSecrets(platform::Data key, std::int64_t passcode) {
    oobKey_ = std::move(key);
    passcode_ = passcode;
  }
  const std::optional<platform::Data>& oobKey() const { return oobKey_; }

  std::string_view className() const override { return kClassName; }
  // An empty optional leaves its key out altogether, which is how initWithCoder() later tells "not
  // set" from a value.
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    if (id_) coder.encodeUuid("deviceID", *id_);
    coder.encodeString("currentStateName", state_);
    if (oobKey_) coder.encodeData("hlnPairingRequestOOBKey", *oobKey_);
    if (passcode_) coder.encodeInt64("hlnPasscodeResponsePasscode", *passcode_);
  }
  // An archive without a state name yields an unpaired machine, so it can't pass for a paired one
  // by default.
  static std::shared_ptr<FakeStateMachine> initWithCoder(platform::archive::KeyedUnarchiver& coder) {
    auto machine = std::make_shared<FakeStateMachine>(coder.decodeUuidForKey("deviceID"),
                                                      coder.decodeStringForKey("currentStateName").value_or("unpaired"));
    machine->oobKey_ = coder.decodeDataForKey("hlnPairingRequestOOBKey");
    // The presence check keeps a missing passcode an empty optional and so distinct from a stored
    // 0.
    if (coder.containsValueForKey("hlnPasscodeResponsePasscode")) {
      machine->passcode_ = coder.decodeInt64ForKey("hlnPasscodeResponsePasscode");
    }
    return machine;
  }

 private:
  std::optional<platform::Uuid> id_;
  std::string state_ = "unpaired";
  std::optional<platform::Data> oobKey_;
  std::optional<std::int64_t> passcode_;
  bool invalidated_ = false;
};

// Stores its device, steps and requested mark in its file, as a root-value archive.
class FakeRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  // Moves of the file fail while set (a full disk, say).
  static inline bool failMoves = false;
  // Shared by all instances, since the slots make managers of their own through the store. Statics
  // outlive a test, so SetUp() resets the count.
  static inline int recoverCalls = 0;

  explicit FakeRecoveryManager(std::filesystem::path path) : path_(std::move(path)) {}

  // The result is never null: a missing file and an unreadable one both give an empty manager
  // bound to the path. Callers tell a usable one by containsSteps().
  static std::shared_ptr<FakeRecoveryManager> getManagerWithStatePath(const std::filesystem::path& path) {
    auto manager = std::make_shared<FakeRecoveryManager>(path);
    auto data = platform::files::readFile(path);
    if (!data.ok()) return manager;
    auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(*data);
    if (!root.ok()) return manager;
    manager->id_ = (*root)["deviceID"].asUuid();
    manager->requested_ = (*root)["requested"].boolValue();
    if (auto* steps = (*root)["steps"].asArray()) {
      for (auto& step : *steps) manager->steps_.push_back(step.stringValue());
    }
    return manager;
  }
  // Writes a manager file as the real manager would leave it.
  static void writeFile(const std::filesystem::path& path, std::optional<platform::Uuid> id,
                        std::vector<std::string> steps, bool requested = false) {
    // The manager lives just long enough to write the file; whoever needs it in memory reads it
    // back by path. An empty step list still writes a file, whose manager then reports no steps.
    FakeRecoveryManager manager(path);
    manager.id_ = id;
    manager.steps_ = std::move(steps);
    manager.requested_ = requested;
    // A fatal assertion returns from this helper alone; the calling test goes on, already marked
    // as failed.
    ASSERT_TRUE(manager.writeRecoveryDatabase());
  }

  std::optional<platform::Uuid> deviceID() const override { return id_; }
  // One step is enough, and the device plays no part: a manager with a device but no steps does
  // not make a slot complete.
  bool containsSteps() const override { return !steps_.empty(); }
  std::filesystem::path recoveryStepsPath() const override { return path_; }
  // Rebinds the manager and takes its file along. There is no result, so a caller learns of a
  // failed move by reading recoveryStepsPath() back and finding the old path.
  void setRecoveryStepsPath(const std::filesystem::path& path) override {
    if (path == path_) return;
    // Without steps there is nothing worth moving: just the path changes, and a file at the old
    // path stays where it is.
    if (steps_.empty()) {
      path_ = path;
      return;
    }
    if (failMoves) return;
    // Frees the target name for the move; remove() on a path that does not exist is not an error.
    std::filesystem::remove(path);
    // The path follows only a move that succeeded, so it goes on naming the file that holds the
    // steps.
    if (platform::files::moveItem(path_, path).ok()) path_ = path;
  }
  bool isRecoveryRequested() const override { return requested_; }
  // Reaches the file with the next writeRecoveryDatabase(), not before.
  void setRecoveryRequested(bool requested) override { requested_ = requested; }
  bool isRecoveryActive() const override { return active_; }
  // Runs no step. The manager then counts as active until a test calls setActive(false).
  void recover() override {
    ++recoverCalls;
    active_ = true;
  }
  // Writes the full state every time, an empty step list included. The ok() test comes first
  // because *data may only be read when archiving succeeded.
  bool writeRecoveryDatabase() override {
    platform::Array steps;
    for (auto& step : steps_) steps.emplace_back(step);
    platform::Dictionary root;
    if (id_) root.set("deviceID", *id_);
    root.set("steps", std::move(steps));
    root.set("requested", requested_);
    auto data = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value(std::move(root)));
    return data.ok() && platform::files::writeAtomically(path_, *data, platform::files::DataProtection::None).ok();
  }
  // Removes all entries equal to the name: {"a", "b", "a"} without "a" becomes {"b"}. The file is
  // written again even when nothing matched.
  void removeRecoveryStepClass(std::string_view stepClassName) override {
    steps_.erase(std::remove(steps_.begin(), steps_.end(), std::string(stepClassName)), steps_.end());
    writeRecoveryDatabase();
  }

  // These setters change memory alone; installActive() therefore calls writeRecoveryDatabase()
  // after them.
  void setDeviceID(std::optional<platform::Uuid> id) { id_ = id; }
  void setSteps(std::vector<std::string> steps) { steps_ = std::move(steps); }
  const std::vector<std::string>& steps() const { return steps_; }
  void setActive(bool active) { active_ = active; }

 private:
  std::filesystem::path path_;
  std::optional<platform::Uuid> id_;
  std::vector<std::string> steps_;
  bool requested_ = false;
  // Left out of the archive: a manager loaded from its file is never already recovering.
  bool active_ = false;
};

// The two manager lists grow together, so entry i of both belongs to the same installation. They
// hold shared pointers, which keeps a replaced manager alive for later comparison.
class RecordingSlotsDelegate final : public ZRStateMachineSlotsDelegate {
 public:
  explicit RecordingSlotsDelegate(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}

  void adoptActiveRecoveryManager(const std::shared_ptr<ZRSlotRecoveryManager>& previous,
                                  const std::shared_ptr<ZRSlotRecoveryManager>& manager) override {
    releasedManagers.push_back(previous);
    adoptedManagers.push_back(manager);
  }
  // As the daemon does: the block runs once the messaging links have been set up.
  void initializeStateMachineWithBlock(std::function<void()> block) override {
    // Counted at the call, before the block has run.
    ++initializations;
    // Queueing puts the block behind the work in progress, so a completion run from it comes after
    // the slot operation has returned.
    queue_->async(std::move(block));
  }

  std::vector<std::shared_ptr<ZRSlotRecoveryManager>> releasedManagers;
  std::vector<std::shared_ptr<ZRSlotRecoveryManager>> adoptedManagers;
  int initializations = 0;

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

// The root helper's side of a deleted pairing: which local pairing stores went.
class SlotRootCommander final : public ZRLeastRootCommander {
 public:
  // Records the request and touches no file.
  void deletePairedStoreWithUUID(const platform::Uuid& id) override { deletedStores.push_back(id); }
  std::vector<platform::Uuid> deletedStores;
};

// The coordinator the installed machine is handed to.
class SlotCoordinator final : public ZRLeastCoordinator {
 public:
  void resetWithMachine(const std::shared_ptr<ZRActiveMachine>& machine) override { machines.push_back(machine); }
  std::vector<std::shared_ptr<ZRActiveMachine>> machines;
};

using platform::testing::TemporaryDeviceRoot;

// Slots on a registry queue, with files in a fresh device root.
class SlotsTest : public ::testing::Test {
 protected:
  // The context gets its queue, history and seams before the slots are built on it. No peers are
  // set, so the slots skip the compatibility keeper, the dialogs and the pairing reports.
  void SetUp() override {
    FakeRecoveryManager::failMoves = false;
    FakeRecoveryManager::recoverCalls = 0;
    ASSERT_TRUE(platform::files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                                 platform::files::Intermediates::Create)
                    .ok());
    // The store gets two factories: one for a fresh machine, unpaired and without a device, the
    // other for the manager of whatever path the slots ask for.
    store_ = std::make_shared<ZRDataFileSlotStore<FakeStateMachine>>(
        [] { return std::make_shared<FakeStateMachine>(); },
        [](const std::filesystem::path& path) { return FakeRecoveryManager::getManagerWithStatePath(path); });
    // Shares the registry queue, so initialization blocks are drained by onQueue() as well. The
    // slots keep the delegate weakly; this member keeps it alive.
    delegate_ = std::make_shared<RecordingSlotsDelegate>(queue_);
    context_->queue = queue_;
    context_->history = platform::registry::ZRDeviceCollectionHistory::create();
    context_->seams.rootCommander = rootCommander_;
    context_->seams.coordinator = coordinator_;
    slots_ = std::make_shared<ZRStateMachineSlots>(context_, store_, delegate_);
  }

  // Runs the function as a block of the registry queue, then everything it queued.
  void onQueue(const std::function<void()>& fn) {
    // The function and its follow-up work have finished when this returns, so tests can capture
    // locals by reference and check completions on the next line.
    queue_->async(fn);
    clock_.runUntilIdle();
  }

  // No id names the active file, an id the paired file of that device; managerFile() follows the
  // same rule.
  static std::filesystem::path machineFile(std::optional<platform::Uuid> id) {
    return ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(id);
  }
  static std::filesystem::path managerFile(std::optional<platform::Uuid> id) {
    return ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(id);
  }
  // The first id picks the file, the second the device named inside it. Keeping them apart lets a
  // test put a machine without a device into kNew's paired file.
  static void writeMachineFile(std::optional<platform::Uuid> file, std::optional<platform::Uuid> id,
                               std::string state) {
    ASSERT_TRUE(ZRDataFileHelpers::archiveStateMachine(file, FakeStateMachine(id, std::move(state))));
  }
  static std::shared_ptr<FakeStateMachine> readMachineFile(std::optional<platform::Uuid> file) {
    return ZRDataFileHelpers::unarchiveStateMachine<FakeStateMachine>(file).object;
  }
  // The paired slot of a device as a switch leaves it.
  static void writePairedSlot(const platform::Uuid& id, std::vector<std::string> steps = {"ZRRecoveryStepRVXUnpair"}) {
    writeMachineFile(id, id, "paired");
    FakeRecoveryManager::writeFile(managerFile(id), id, std::move(steps));
  }
  // Installs a loaded active slot for the device, its manager bound to the active file.
  void installActive(std::optional<platform::Uuid> id, std::string state,
                     std::vector<std::string> steps = {"ZRRecoveryStepRVXUnpair"}) {
    // Installs the pair directly instead of loading it, so states that would be refused as
    // incomplete can be set up too. The files are written as well, which leaves memory and disk
    // naming the same device.
    auto machine = std::make_shared<FakeStateMachine>(id, std::move(state));
    auto manager = std::make_shared<FakeRecoveryManager>(managerFile(std::nullopt));
    manager->setDeviceID(id);
    manager->setSteps(std::move(steps));
    ASSERT_TRUE(manager->writeRecoveryDatabase());
    onQueue([&] { slots_->_switchToStateMachine(machine, manager, {}); });
    ASSERT_TRUE(ZRDataFileHelpers::archiveStateMachine(std::nullopt, *machine));
  }
  // The cast gives access to the fake's own members, such as setSecrets(); it yields null while no
  // slot is installed.
  std::shared_ptr<FakeStateMachine> activeMachine() const {
    return std::dynamic_pointer_cast<FakeStateMachine>(slots_->activeMachine());
  }
  std::shared_ptr<FakeRecoveryManager> activeManager() const {
    return std::dynamic_pointer_cast<FakeRecoveryManager>(slots_->activeRecoveryManager());
  }

  // Declared first and so destroyed last: the directory outlives the slots and managers whose
  // files lie in it.
  TemporaryDeviceRoot root_{"quellindunpair"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("com.orvek.quellind.test");
  std::shared_ptr<ZRSlotStore> store_;
  std::shared_ptr<RecordingSlotsDelegate> delegate_;
  // Listens for the whole test, installActive() included. Tests that want just the lines of one
  // step declare a local sink of the same name, which hides this one.
  platform::log::CaptureSink capture;
  std::shared_ptr<ZRDaemonContext> context_ = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<SlotRootCommander> rootCommander_ = std::make_shared<SlotRootCommander>();
  std::shared_ptr<SlotCoordinator> coordinator_ = std::make_shared<SlotCoordinator>();
  std::shared_ptr<ZRStateMachineSlots> slots_;
};

}  // namespace quellind::testing
