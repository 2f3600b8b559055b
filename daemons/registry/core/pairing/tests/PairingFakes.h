// Fakes of what the pairing operations reach: the daemon (delegate), the pairing
// coordinator, the switcher, the recovery managers, the policy and the alert engine. The
// state record, the history, the election, the compatibility keeper and the dialogs are
// the real ones, in the daemon context the entry points read.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/core/dialogs/tests/DialogFakes.h"
#include "daemons/registry/election/tests/ElectedStatus.h"
#include "daemons/registry/core/pairing/ZRPairingInterfaces.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/testing/ZRSeamFakes.h"
#include "platform/bluetooth/Radio.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {

namespace reg = platform::registry;

class FakeCoordinator final : public ZRLeastCoordinator {
 public:
  void resetWithMachine(const std::shared_ptr<ZRActiveMachine>&) override {}
  bool isPairing() const override { return pairing; }
  bool canStartPairing() const override { return canStart; }
  void discoverAndPairWithAdvertisedNameAndOOBKey(const std::string& name, const platform::Data& key) override {
    calls.push_back("oob " + name + " key " + std::to_string(key.size()));
  }
  void discoverAndPairWithAdvertisedNameAndDeviceID(const std::string& name, const platform::Uuid& id) override {
    calls.push_back("passcode " + name + " " + id.string());
  }
  void advertiseAndPairWithAdvertisedName(const std::string& name, std::int64_t mode,
                                          std::function<void()> getStarted) override {
    calls.push_back("advertise " + name + " mode " + std::to_string(mode));
    getStartedBlocks.push_back(std::move(getStarted));
  }
  void respondWithPasscode(std::int64_t passcode) override { calls.push_back("passcode " + std::to_string(passcode)); }

  bool pairing = false;
  bool canStart = true;
  std::vector<std::string> calls;
  std::vector<std::function<void()>> getStartedBlocks;
};


class FakeAlertEngine final : public ZRLeastAlertEngine {
 public:
  void setEnabled(bool enabled, const std::string& name) override {
    calls.push_back(std::string(enabled ? "enable " : "disable ") + name);
  }
  void resetState(const std::string& name) override { calls.push_back("reset " + name); }
  void presentDueAlerts() override { calls.push_back("present"); }
  std::vector<std::string> calls;
};

// A machine whose tests follow the fixture's state record.
class FakeStateMachine final : public ZRLeastMachine {
 public:
  FakeStateMachine(ZRStateMachineState& state, std::vector<std::string>& calls, const bool& hasState)
      : state_(state), calls_(calls), hasState_(hasState) {}
  bool isBusy() const override { return state_.isBusy(); }
  bool isPaired() const override { return state_.isPaired(); }
  bool isUnpaired() const override { return state_.isUnpaired(); }
  bool isPairingClientProcessMonitoringDisabled() const override { return false; }
  ZRStateMachineState* state() override { return hasState_ ? &state_ : nullptr; }
  void processEvent(const std::string& event) override { calls_.push_back("event " + event); }

 private:
  ZRStateMachineState& state_;
  std::vector<std::string>& calls_;
  const bool& hasState_;
};

// The switcher: each switch is recorded and completes when the test says so.
class FakeSwitcher final : public ZRSwitcher {
 public:
  explicit FakeSwitcher(std::vector<std::string>& calls) : calls_(calls) {}
  void switchActiveDevice(const std::optional<platform::Uuid>& id, bool force, std::uint64_t type,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    calls_.push_back("switch " + (id ? id->string() : std::string("none")) + (force ? " forced" : "") + " type " +
                     std::to_string(type));
    completions.push_back(std::move(completion));
  }
  std::vector<std::function<void(const std::optional<platform::Error>&)>> completions;

 private:
  std::vector<std::string>& calls_;
};

class FakeDevicePolicy final : public ZRDevicePolicy {
 public:
  bool watchPairingRestricted() const override { return restricted; }
  void registerPolicySettingsChanged(std::function<void()>) override {}
  void unregisterPolicySettingsChanged() override {}
  bool restricted = false;
};

// The daemon as the entry points see it: what it still holds itself (its recovery start,
// settle, pairing vote, version log and client list, recorded in `calls`), and the
// context with the active machine, recovery manager, coordinator, switcher, alerts,
// policy, history, election, compatibility versions and dialogs.
class FakePairingDelegate final : public ZRPairingDelegate {
 public:
  explicit FakePairingDelegate(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {
    context->queue = queue_;
    context->election = KXVeskRegistryStatusCodeElection::create(queue_, {});
    context->seams.activeMachine = machine;
    context->seams.activeRecoveryManager = recovery;
    context->seams.coordinator = coordinator;
    context->seams.alertEngine = alerts;
    context->seams.switcher = switcher;
    context->seams.policy = policy;
    resetCollection();
    setVersions(std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 8, 6, false));
    setStatus(2);
    ZRRegistryDialogsEnvironment dialogsEnvironment;
    dialogsEnvironment.queue = queue_;
    dialogsEnvironment.context = context;
    dialogsEnvironment.presenter = presenter;
    dialogs = ZRRegistryDialogs::create(std::move(dialogsEnvironment));
  }

  void startRecovery() override { calls.push_back("startRecovery"); }
  void onIdleSettleState() override { calls.push_back("settle"); }
  void beginPairingTransactionAndVote() override { calls.push_back("transactionAndVote"); }
  std::vector<ZRPairingClient> pairingClients() override { return clients; }

  // What the entry points signal and burst, recorded in `calls`.
  ZRPairingPlatform platform() {
    return ZRPairingPlatform{[this](const std::string& name, int signal) {
                               calls.push_back("signal " + name + " " + std::to_string(signal));
                               return true;
                             },
                             [this](const std::string& reason, std::uint32_t number) {
                               calls.push_back("stackshot " + reason + " " + std::to_string(number));
                             }};
  }

  // A record with the given properties.
  void addRecord(const platform::Uuid& id, std::map<std::string, platform::Value> properties) {
    reg::ZRDevicePropertyDiffs diffs;
    for (auto& [key, value] : properties) diffs.emplace(key, reg::ZRDevicePropertyDiffType::set(value));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(diffs)));
    collection()->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection() const { return context->deviceCollection(); }
  // A history of no records.
  void resetCollection() { context->history = reg::ZRDeviceCollectionHistory::create(); }
  // The versions the compatibility keeper was made with.
  void setVersions(std::shared_ptr<reg::ZRPairingCompatibilityVersionInfo> versions) {
    compatibilityKeeper =
        std::make_shared<ZRCompatibilityStateKeeper>(context, std::move(versions), std::weak_ptr<ZRCompatibilityDelegate>{});
    wire();
  }
  // The election's outcome.
  void setStatus(std::uint64_t code) { status_.set(*context->election, code); }


  // The active recovery manager, bound to the device.
  void setActiveManager(const platform::Uuid& deviceID, std::shared_ptr<FakeActiveRecoveryManager> manager) {
    manager->device = deviceID;
    recovery = manager;
    context->seams.activeRecoveryManager = std::move(manager);
  }
  void setLastUnpairReason(std::uint64_t reason) { dialogs->updateLastUnpairReason(reason); }
  // A watch set-up push of one client, on a phone alone on its radio.
  void startPushing() {
    if (!watchPusher) {
      ZRWatchSetupPusherEnvironment environment;
      environment.queue = queue_;
      environment.host = platform::bluetooth::Host::create(radio, "phone");
      watchPusher = ZRWatchSetupPusher::create(std::move(environment), context);
      wire();
    }
    // On the registry daemon queue, where the pairing engine's factory is made.
    queue_->sync([this] { watchPusher->startPushing(); });
  }
  bool pushing() const { return watchPusher && watchPusher->isActive(); }

  bool called(const std::string& call) const {
    for (const auto& c : calls) {
      if (c == call) return true;
    }
    return false;
  }
  bool logged(std::string_view format) const { return log.containsFormat(format); }
  // Runs the pending switch completions, as the switcher would.
  void completeSwitches(const std::optional<platform::Error>& error = std::nullopt) {
    auto completions = std::move(switcher->completions);
    switcher->completions.clear();
    for (auto& completion : completions) completion(error);
  }
  const std::vector<std::function<void(const std::optional<platform::Error>&)>>& switchCompletions() const {
    return switcher->completions;
  }

  std::shared_ptr<platform::dispatch::Queue> queue_;
  platform::log::CaptureSink log;
  ZRStateMachineState state;
  bool hasState = true;
  std::vector<std::string> calls;
  std::shared_ptr<ZRDaemonContext> context = std::make_shared<ZRDaemonContext>();
  // The components the entry points call, owned here as the daemon owns them.
  std::shared_ptr<ZRRegistryDialogs> dialogs;
  std::shared_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;
  std::shared_ptr<ZRWatchSetupPusher> watchPusher;
  // The entry points given those peers; each change of them is handed over again.
  std::weak_ptr<ZRPairingEntryPoints> entryPoints;
  void wire() {
    if (auto points = entryPoints.lock()) points->setPeers({{}, {}, {}, compatibilityKeeper, watchPusher, dialogs, {}});
  }
  std::shared_ptr<FakeStateMachine> machine = std::make_shared<FakeStateMachine>(state, calls, hasState);
  std::shared_ptr<FakeActiveRecoveryManager> recovery = std::make_shared<FakeActiveRecoveryManager>();
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
  std::shared_ptr<FakeAlertEngine> alerts = std::make_shared<FakeAlertEngine>();
  std::shared_ptr<FakeSwitcher> switcher = std::make_shared<FakeSwitcher>(calls);
  std::shared_ptr<FakeDevicePolicy> policy = std::make_shared<FakeDevicePolicy>();
  std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
  std::vector<ZRPairingClient> clients;
  std::shared_ptr<platform::bluetooth::InProcessRadio> radio = platform::bluetooth::InProcessRadio::create();

 private:
  ElectedStatus status_;
};

// The log line where the seed would be cleared: this build has nothing behind it.
inline constexpr const char* kCompanionSeedLog = "clearCompanionSeed: no automatic-switch advertising seed to clear";

}  // namespace quellind::testing
