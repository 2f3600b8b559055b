// A daemon that journals what the machine and its states ask of it, fakes of the seams the
// machine reaches through its context, and a fixture that runs a machine on the virtual
// clock under a fresh device root, in the pairing world of the daemon's components.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "daemons/registry/pairing/tests/PairingWorld.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind::pairing::testing {

using quellind::testing::Journal;
using quellind::testing::PairingWorld;

// What only the daemon holds: its recovery start, journalled.
class FakeDelegate final : public ZRStateMachineDelegate {
 public:
  explicit FakeDelegate(Journal& journal) : journal_(journal) {}

  std::function<void()> onStartRecovery;

  void startRecovery() override {
    journal_.push_back("startRecovery");
    if (onStartRecovery) onStartRecovery();
  }
  void setPairingID(const platform::Uuid&, const platform::Uuid&) override {
    ADD_FAILURE() << "the machine asked for setPairingID";
  }

 private:
  Journal& journal_;
};

// The compatibility keeper as the machine reaches it: state-change notices and the
// states asked of the wrist device are kept apart, the legacy-version push is journalled.
class FakeCompatibility final : public ZRCompatibilityPublisher {
 public:
  explicit FakeCompatibility(std::vector<std::string>& journal) : journal_(journal) {}
  void notifyStateChanged() override { ++stateChangeNotices; }
  void requestKivraTransitionToCompatibilityState(platform::registry::ZRCompatibilityState state) override {
    requests.push_back(state);
  }
  std::int64_t maxPairingCompatibilityVersion() const override { return maxVersion; }
  void pushVersion4CompatibilityMessageIfNeeded() override {
    journal_.push_back("pushVersion4CompatibilityMessageIfNeeded");
  }

  std::vector<platform::registry::ZRCompatibilityState> requests;
  int stateChangeNotices = 0;
  std::int64_t maxVersion = 4;

 private:
  std::vector<std::string>& journal_;
};

// The daemon's active slot as the machine's events and the clearing of its time-outs reach
// it: each is journalled, then handed to the machine under test, whose record it shows.
class ActiveSlot final : public ZRLeastMachine {
 public:
  explicit ActiveSlot(std::vector<std::string>& journal) : journal_(journal) {}
  void setMachine(const std::shared_ptr<ZRStateMachine>& machine) { machine_ = machine; }
  // Runs before the machine hears the event.
  std::function<void(const std::string&)> beforeEvent;
  void processEvent(const std::string& event) override {
    journal_.push_back("processEvent:" + event);
    if (beforeEvent) beforeEvent(event);
    if (auto machine = machine_.lock()) machine->processEvent(event);
  }
  ZRStateMachineState* state() override {
    auto machine = machine_.lock();
    return machine ? machine->record().get() : nullptr;
  }
  void clearTimeouts() override {
    journal_.push_back("clearTimeouts");
    if (auto machine = machine_.lock()) machine->clearTimeouts();
  }

 private:
  std::vector<std::string>& journal_;
  std::weak_ptr<ZRStateMachine> machine_;
};

// The radio as discovery reaches it: a stopped scan is journalled.
class JournalledBluetooth final : public ZRLeastBluetooth {
 public:
  explicit JournalledBluetooth(std::vector<std::string>& journal) : journal_(journal) {}
  void stopScan() override { journal_.push_back("stopScan"); }

 private:
  std::vector<std::string>& journal_;
};

// The daemon's dialogs: what is shown or put away is journalled.
class JournalledDialogs final : public ZRLeastDialogs {
 public:
  explicit JournalledDialogs(std::vector<std::string>& journal) : journal_(journal) {}
  void displayRunVazudaDialog(std::uint64_t kind) override {
    journal_.push_back("displayRunVazudaDialog:" + std::to_string(kind));
  }
  void clearRedisplayRunVazudaAlertTimer() override { journal_.push_back("clearRedisplayRunVazudaAlertTimer"); }

 private:
  std::vector<std::string>& journal_;
};

class RecordingPuppet final : public ZRStateMachinePuppetDelegate {
 public:
  void stateMachineDidReceiveEvent(ZRActiveMachine&, const std::string& event) override { events.push_back(event); }
  std::string className() const override { return "RecordingPuppet"; }
  std::vector<std::string> events;
};

// A machine on the registry queue, on the virtual clock, with a fake daemon as delegate.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = ZRQueue::registryDaemonQueue();
    world_ = std::make_unique<PairingWorld>(queue_->queue());
    daemon_ = world_->context;
    delegate_ = std::make_shared<FakeDelegate>(journal());
    activeSlot_ = std::make_shared<ActiveSlot>(journal());
    world_->stateDirectory = "/state";
    daemon_->seams.activeMachine = activeSlot_;
    daemon_->seams.bluetooth = std::make_shared<JournalledBluetooth>(journal());
    world_->discovery = world_->makeDiscovery();
    daemon_->seams.dialogs = std::make_shared<JournalledDialogs>(journal());
    compatibility_ = std::make_shared<FakeCompatibility>(journal());
    daemon_->seams.compatibility = compatibility_;
  }

  Journal& journal() { return world_->journal; }
  std::vector<std::string>& recoverySteps() { return world_->recovery->steps; }

  // A fresh machine, or one holding the record, with the fake daemon as its delegate.
  std::shared_ptr<ZRStateMachine> makeMachine(std::shared_ptr<ZRStateMachineState> record = nullptr) {
    auto machine = record ? ZRStateMachine::initWithStateMachineState(std::move(record), queue_)
                          : ZRStateMachine::init(queue_);
    machine->setDelegate(delegate_);
    machine->setContext(daemon_);
    machine->setPeers(world_->machinePeers());
    activeSlot_->setMachine(machine);
    return machine;
  }
  // A record as one read from disk: stored in the state, with no start-up queue yet given.
  static std::shared_ptr<ZRStateMachineState> storedRecord(const std::string& stateName) {
    auto record = std::make_shared<ZRStateMachineState>();
    record->setStateName(stateName);
    return record;
  }
  // A resumed machine put in the state without running its entry action (mirrored, as
  // the pairing coordinator does, then let go with an event no state takes).
  std::shared_ptr<ZRStateMachine> machineIn(const std::string& stateName,
                                            const std::function<void(ZRStateMachineState&)>& prepare = {}) {
    auto machine = makeMachine();
    machine->resume();
    clock_.runUntilIdle();
    if (stateName != "unpaired") {
      machine->setPuppetState(stateName, mirror_);
      machine->exitPuppetModeWithEvent("bluetoothOn");
      clock_.runUntilIdle();
    }
    if (prepare) prepare(*machine->record());
    forget();
    return machine;
  }
  void setExtendedPairingTimers(bool on) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue("extendedPairingTimers", platform::Value(on), "com.orvek.VeskRegistry")
                    .ok());
  }
  // Drops what the daemon and its seams have seen so far.
  void forget() {
    journal().clear();
    compatibility_->requests.clear();
    compatibility_->stateChangeNotices = 0;
    recoverySteps().clear();
  }

  platform::dispatch::testing::ManualClock clock_{1'800'000'000.0};
  platform::testing::TemporaryDeviceRoot root_{"state-machine"};
  std::shared_ptr<ZRQueue> queue_;
  std::unique_ptr<PairingWorld> world_;
  std::shared_ptr<FakeDelegate> delegate_;
  // The world's context with the machine's own seams: its state directory, active slot,
  // radio, discovery, dialogs and compatibility publisher.
  std::shared_ptr<ZRDaemonContext> daemon_;
  std::shared_ptr<ActiveSlot> activeSlot_;
  std::shared_ptr<FakeCompatibility> compatibility_;
  std::shared_ptr<RecordingPuppet> mirror_ = std::make_shared<RecordingPuppet>();
};

}  // namespace quellind::pairing::testing
