// A daemon that journals what the machine and its states ask of it, a recovery manager
// that keeps the steps added to it, and a fixture that runs a machine on the virtual clock
// under a fresh device root.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/core/seams/ZRDaemonContext.h"
#include "daemons/registry/core/seams/ZRLeastSeams.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind::pairing::testing {

class FakeRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override {
    if (step) steps.push_back(step->className());
  }
  bool isRecoveryRequested() const override { return requested; }
  void setRecoveryRequested(bool value) override { requested = value; }

  std::vector<std::string> steps;
  bool requested = false;
};

class FakeDelegate final : public ZRStateMachineDelegate {
 public:
  explicit FakeDelegate(std::shared_ptr<ZRQueue> queue) : queue_(std::move(queue)) {}

  // The machine that processEvent delivers to (the daemon's active machine).
  void setMachine(const std::shared_ptr<ZRStateMachine>& machine) { machine_ = machine; }
  // What was called; the compatibility publisher journals here too.
  std::vector<std::string> journal;
  std::shared_ptr<FakeRecoveryManager> recovery = std::make_shared<FakeRecoveryManager>();
  std::function<void(bool)> setupCompletion;
  std::function<void()> onStartRecovery;

  void startRecovery() override {
    journal.push_back("startRecovery");
    if (onStartRecovery) onStartRecovery();
  }
  void enableDaemons() override { journal.push_back("enableDaemons"); }
  void RVXLocalPairingSetupCompletedWithBlock(std::function<void(bool)> completion) override {
    journal.push_back("RVXLocalPairingSetupCompletedWithBlock");
    setupCompletion = std::move(completion);
  }
  void setIsPaired(bool paired, const platform::Uuid& pairingID) override {
    journal.push_back(std::string("setIsPaired:") + (paired ? "YES:" : "NO:") + pairingID.string());
  }

  bool createLocalPairingStore(const platform::Uuid&, bool) override { return unexpected("createLocalPairingStore"); }
  void sendHLNBTPairRequestMessage(const platform::Uuid&) override { unexpected("sendHLNBTPairRequestMessage"); }
  void activateDevice(const platform::Uuid&) override { unexpected("activateDevice"); }
  std::optional<platform::Uuid> createDeviceFromCompanionOOBPairingRequest(const std::string&) override {
    unexpected("createDeviceFromCompanionOOBPairingRequest");
    return std::nullopt;
  }
  void connectRVXDuringPairing() override { unexpected("connectRVXDuringPairing"); }
  void deleteUnexpectedRVXPairedDevices() override { unexpected("deleteUnexpectedRVXPairedDevices"); }
  std::optional<platform::Uuid> updateZRMutableDeviceFromKXDevice(const ZRKXDevice&,
                                                                  const std::optional<platform::Uuid>&) override {
    unexpected("updateZRMutableDeviceFromKXDevice");
    return std::nullopt;
  }
  void setPairingID(const platform::Uuid&, const platform::Uuid&) override { unexpected("setPairingID"); }

 private:
  bool unexpected(const char* name) {
    ADD_FAILURE() << "the machine asked for " << name;
    return false;
  }

  std::shared_ptr<ZRQueue> queue_;
  std::weak_ptr<ZRStateMachine> machine_;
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
// it: each is journalled, then handed to the machine under test.
class ActiveSlot final : public ZRLeastMachine {
 public:
  explicit ActiveSlot(std::vector<std::string>& journal) : journal_(journal) {}
  void setMachine(const std::shared_ptr<ZRStateMachine>& machine) { machine_ = machine; }
  void processEvent(const std::string& event) override {
    journal_.push_back("processEvent:" + event);
    if (auto machine = machine_.lock()) machine->processEvent(event);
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

// What discovery asks of the daemon itself: no clients, and the cached unlock flag.
class DiscoveryDaemon final : public ZRDiscoveryDelegate {
 public:
  std::vector<std::shared_ptr<ZRDiscoveryClient>> hlnClients() override { return {}; }
  bool cachedIsDeviceUnlocked() override { return unlocked; }
  void resetRssiValue() override {}
  bool unlocked = true;
};

class RecordingPuppet final : public ZRStateMachinePuppetDelegate {
 public:
  void stateMachineDidReceiveEvent(ZRStateMachine&, const std::string& event) override { events.push_back(event); }
  std::string className() const override { return "RecordingPuppet"; }
  std::vector<std::string> events;
};

// A machine on the registry queue, on the virtual clock, with a fake daemon as delegate.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = ZRQueue::registryDaemonQueue();
    delegate_ = std::make_shared<FakeDelegate>(queue_);
    activeSlot_ = std::make_shared<ActiveSlot>(delegate_->journal);
    daemon_->queue = queue_->queue();
    daemon_->stateDirectory = "/state";
    daemon_->seams.activeMachine = activeSlot_;
    daemon_->seams.activeRecoveryManager = delegate_->recovery;
    daemon_->seams.bluetooth = std::make_shared<JournalledBluetooth>(delegate_->journal);
    daemon_->discovery = ZRDiscovery::create(daemon_, discoveryDaemon_);
    daemon_->seams.dialogs = std::make_shared<JournalledDialogs>(delegate_->journal);
    compatibility_ = std::make_shared<FakeCompatibility>(delegate_->journal);
    daemon_->seams.compatibility = compatibility_;
  }

  // A fresh machine, or one holding the record, with the fake daemon as its delegate.
  std::shared_ptr<ZRStateMachine> makeMachine(std::shared_ptr<ZRStateMachineState> record = nullptr) {
    auto machine = record ? ZRStateMachine::initWithStateMachineState(std::move(record), queue_)
                          : ZRStateMachine::init(queue_);
    machine->setDelegate(delegate_);
    machine->setContext(daemon_);
    delegate_->setMachine(machine);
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
  // Drops what the delegate has seen so far.
  void forget() {
    delegate_->journal.clear();
    compatibility_->requests.clear();
    compatibility_->stateChangeNotices = 0;
    delegate_->recovery->steps.clear();
  }

  platform::dispatch::testing::ManualClock clock_{1'800'000'000.0};
  platform::testing::TemporaryDeviceRoot root_{"state-machine"};
  std::shared_ptr<ZRQueue> queue_;
  std::shared_ptr<FakeDelegate> delegate_;
  // The daemon's context: its queue, state directory, active slot, recovery manager, radio,
  // discovery, dialogs and compatibility publisher.
  std::shared_ptr<ZRDaemonContext> daemon_ = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<ActiveSlot> activeSlot_;
  std::shared_ptr<FakeCompatibility> compatibility_;
  std::shared_ptr<DiscoveryDaemon> discoveryDaemon_ = std::make_shared<DiscoveryDaemon>();
  std::shared_ptr<RecordingPuppet> mirror_ = std::make_shared<RecordingPuppet>();
};

}  // namespace quellind::pairing::testing
