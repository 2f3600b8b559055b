// Fakes of what the pairing operations reach: the daemon (delegate), the pairing
// coordinator, the recovery managers and the alert engine. The state record and the
// device collection are the real ones.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/pairing/ZRPairingInterfaces.h"
#include "daemons/registry/core/seams/ZRLeastSeams.h"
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

class FakeRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  bool isRecoveryActive() const override { return false; }
  bool containsSteps() const override { return !steps.empty(); }
  std::optional<platform::Uuid> deviceID() const override { return device; }
  void setDeviceID(const std::optional<platform::Uuid>& id) override { device = id; }
  bool writeRecoveryDatabase() override {
    ++writes;
    return true;
  }
  bool isRecoveryRequested() const override { return requested; }
  void setRecoveryRequested(bool r) override { requested = r; }
  std::shared_ptr<ZRRecoveryStep> stepOfClass(std::string_view className) override {
    for (auto& step : steps) {
      if (step->className() == className) return step;
    }
    return nullptr;
  }

  void addStep(const std::string& className) {
    steps.push_back(std::make_shared<ZRRecoveryStep>(className, platform::Dictionary{}));
  }

  std::optional<platform::Uuid> device;
  std::vector<std::shared_ptr<ZRRecoveryStep>> steps;
  bool requested = false;
  int writes = 0;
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

// A machine whose tests follow the delegate's state record.
class FakeStateMachine final : public ZRLeastMachine {
 public:
  explicit FakeStateMachine(ZRStateMachineState& state, std::vector<std::string>& calls) : state_(state), calls_(calls) {}
  bool isBusy() const override { return state_.isBusy(); }
  bool isPaired() const override { return state_.isPaired(); }
  bool isUnpaired() const override { return state_.isUnpaired(); }
  bool isPairingClientProcessMonitoringDisabled() const override { return false; }
  void processEvent(const std::string& event) override { calls_.push_back("event " + event); }

 private:
  ZRStateMachineState& state_;
  std::vector<std::string>& calls_;
};

class FakePairingDelegate final : public ZRPairingDelegate {
 public:
  std::shared_ptr<ZRActiveMachine> activeMachine() override { return machine; }
  ZRStateMachineState* activeState() override { return hasState ? &state : nullptr; }
  void processEvent(const std::string& event) override { calls.push_back("event " + event); }
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() override { return recovery; }
  std::shared_ptr<ZRActiveRecoveryManager> recoveryManagerForDeviceID(
      const std::optional<platform::Uuid>& id) override {
    if (!id) return recovery;
    auto it = managers.find(*id);
    return it == managers.end() ? nullptr : it->second;
  }
  void startRecovery() override { calls.push_back("startRecovery"); }
  void lightenUnpairForArchivedDevices(const std::shared_ptr<ZRActiveRecoveryManager>&) override {
    calls.push_back("lighten");
  }
  void clearNothingNeedsToBeUnpaired() override { calls.push_back("clearNothingNeedsToBeUnpaired"); }
  void onIdleSettleState() override { calls.push_back("settle"); }
  std::shared_ptr<ZRPairingCoordinator> pairingCoordinator() override { return coordinator; }
  std::uint64_t statusCode() override { return status; }
  void beginPairingTransactionAndVote() override { calls.push_back("transactionAndVote"); }
  std::shared_ptr<const reg::ZRMutableDeviceCollection> deviceCollection() override { return collection; }
  bool watchPairingRestricted() override { return restricted; }
  std::shared_ptr<const reg::ZRPairingCompatibilityVersionInfo> pairingCompatibilityVersions() override {
    return versions;
  }
  void logIfVersionsAreOverridden() override { calls.push_back("logVersions"); }
  std::vector<ZRPairingClient> pairingClients() override { return clients; }
  void switchActiveDevice(const std::optional<platform::Uuid>& id, bool force, std::uint64_t type,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    calls.push_back("switch " + (id ? id->string() : std::string("none")) + (force ? " forced" : "") + " type " +
                    std::to_string(type));
    switchCompletions.push_back(std::move(completion));
  }
  void abortWatchPusher() override { calls.push_back("abortWatchPusher"); }
  void takeStackshotBurst(const std::string& reason, std::uint32_t number) override {
    calls.push_back("stackshot " + reason + " " + std::to_string(number));
  }
  void displayRunVazudaDialog(std::int64_t kind) override { calls.push_back("dialog " + std::to_string(kind)); }
  std::uint64_t lastUnpairReason() override { return unpairReason; }
  std::shared_ptr<ZRAlertEngine> alertEngine() override { return alerts; }
  bool signalProcessNamed(const std::string& name, int signal) override {
    calls.push_back("signal " + name + " " + std::to_string(signal));
    return true;
  }
  void createDataCollectorSharedInstance() override { calls.push_back("dataCollector"); }
  void clearCompanionSeed() override { calls.push_back("clearCompanionSeed"); }

  // A record with the given properties.
  void addRecord(const platform::Uuid& id, std::map<std::string, platform::Value> properties) {
    reg::ZRDevicePropertyDiffs diffs;
    for (auto& [key, value] : properties) diffs.emplace(key, reg::ZRDevicePropertyDiffType::set(value));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(diffs)));
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  bool called(const std::string& call) const {
    for (const auto& c : calls) {
      if (c == call) return true;
    }
    return false;
  }
  // Runs the pending switch completions, as the switcher would.
  void completeSwitches(const std::optional<platform::Error>& error = std::nullopt) {
    auto completions = std::move(switchCompletions);
    switchCompletions.clear();
    for (auto& completion : completions) completion(error);
  }

  ZRStateMachineState state;
  bool hasState = true;
  std::vector<std::string> calls;
  std::shared_ptr<FakeStateMachine> machine = std::make_shared<FakeStateMachine>(state, calls);
  std::shared_ptr<FakeRecoveryManager> recovery = std::make_shared<FakeRecoveryManager>();
  std::map<platform::Uuid, std::shared_ptr<FakeRecoveryManager>> managers;
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
  std::shared_ptr<FakeAlertEngine> alerts = std::make_shared<FakeAlertEngine>();
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection = reg::ZRMutableDeviceCollection::create();
  std::shared_ptr<reg::ZRPairingCompatibilityVersionInfo> versions =
      std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 8, 6, false);
  std::vector<ZRPairingClient> clients;
  std::uint64_t status = 2;
  std::uint64_t unpairReason = 0;
  bool restricted = false;
  std::vector<std::function<void(const std::optional<platform::Error>&)>> switchCompletions;
};

}  // namespace quellind::testing
