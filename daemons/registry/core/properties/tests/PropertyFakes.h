// Fakes of what the property exchange and the peer-request handler reach: the monitor,
// the class-C link, the pairing state, the recovery manager and the daemon. The device
// collection and the secure store are the real ones.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/properties/ZRPropertyInterfaces.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/testing/ZRSeamFakes.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "platform/launch/Transaction.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {

namespace reg = platform::registry;

class FakeMonitor final : public ZRLocalPropertySource {
 public:
  void registerForNotifications() override { ++registrations; }
  void unregisterFromNotifications() override { ++unregistrations; }
  void refreshPropertyCache() override { ++refreshes; }
  void pollProperties() override { ++polls; }
  ZRPropertyDictionary properties() override { return cached; }

  int registrations = 0, unregistrations = 0, refreshes = 0, polls = 0;
  ZRPropertyDictionary cached;
};

class FakeLink final : public ZRPropertyLink {
 public:
  struct Send {
    ZRPropertyDictionary properties;
    bool all;
    platform::Uuid to;
    std::function<void(bool)> sent;
  };
  struct Request {
    std::optional<double> timeout;
    platform::Uuid to;
    std::function<void(const std::optional<ZRPropertyDictionary>&)> response;
  };
  struct Response {
    std::optional<double> timeout;
    ZRPropertyDictionary properties;
    ZRRemoteObjectMessagePtr request;
    bool hasSentBlock;
  };

  bool hasConnectedDefaultPairedDevice() override { return connected; }
  void sendPropertyChanges(const ZRPropertyDictionary& properties, bool isAllProperties, const platform::Uuid& to,
                           std::function<void(bool)> sentBlock) override {
    sends.push_back({properties, isAllProperties, to, std::move(sentBlock)});
  }
  void sendPropertyRequestWithTimeout(
      std::optional<double> timeout, const platform::Uuid& to,
      std::function<void(const std::optional<ZRPropertyDictionary>&)> responseBlock) override {
    requests.push_back({timeout, to, std::move(responseBlock)});
  }
  void sendPropertyResponseWithTimeout(std::optional<double> timeout, const ZRPropertyDictionary& properties,
                                       const ZRRemoteObjectMessagePtr& request,
                                       std::function<void(bool)> sentBlock) override {
    responses.push_back({timeout, properties, request, static_cast<bool>(sentBlock)});
  }

  bool connected = true;
  std::vector<Send> sends;
  std::vector<Request> requests;
  std::vector<Response> responses;
};

class FakeState final : public ZRPeerPairingState {
 public:
  bool isPaired() const override { return paired; }
  std::optional<std::string> advertisedName() const override { return name; }
  bool hasPairingError() const override { return pairingError.has_value(); }
  void setPairingError(const platform::Error& error) override { pairingError = error; }
  void setPairingReportErrorForRemoteError(std::int64_t code, const std::optional<std::string>& reason) override {
    reportErrors.emplace_back(code, reason);
  }
  void setRemoteDeviceBuild(const std::string& build) override { remoteDeviceBuild = build; }

  bool paired = true;
  std::optional<std::string> name = "A1B2C3D4";
  std::optional<platform::Error> pairingError;
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> reportErrors;
  std::optional<std::string> remoteDeviceBuild;
};

// A recovery manager of the active slot holding one pending remote-unpair step (or, with
// no steps, none); the options the peer requests set are read from that step.
// The active recovery manager as a pairing leaves it: one remote unpair step (the wrist
// device's advertised name in its options), whose options a remote unpair request fills.
inline std::shared_ptr<FakeActiveRecoveryManager> makePairedRecoveryManager() {
  auto manager = std::make_shared<FakeActiveRecoveryManager>();
  manager->addStep(kZRRecoveryStepRemoteUnpair, platform::Dictionary{{"advertisedName", platform::Value("A1B2C3D4")}});
  return manager;
}
inline std::shared_ptr<ZRRecoveryStep> remoteUnpairStep(const FakeActiveRecoveryManager& manager) {
  for (const auto& step : manager.steps) {
    if (step->className() == kZRRecoveryStepRemoteUnpair) return step;
  }
  return nullptr;
}
inline std::optional<platform::Uuid> requestID(const FakeActiveRecoveryManager& manager) {
  auto step = remoteUnpairStep(manager);
  return step ? step->options()[kZRRemoteUnpairRequestIDOption].asUuid() : std::nullopt;
}
inline bool option(const FakeActiveRecoveryManager& manager, const char* key) {
  auto step = remoteUnpairStep(manager);
  return step && step->options()[key].boolValue();
}

// Links whose cloud link knows one messaging-service identifier, for one Bluetooth UUID.
class FakeLinks final : public ZRLeastLinks {
 public:
  std::optional<std::string> cloudDeviceIdentifierForBTUUID(const platform::Uuid& uuid) const override {
    return uuid == bluetoothUUID ? cloudID : std::nullopt;
  }
  std::optional<platform::Uuid> bluetoothUUID;
  std::optional<std::string> cloudID;
};

// The phone migrator as the exchange and the peer requests tell it of the property sets.
class MigrationMessages final : public ZRMigrationMessages {
 public:
  explicit MigrationMessages(std::vector<std::string>& calls) : calls_(calls) {}
  void rvxAccountPlusDeviceReceivedWithBTID(const platform::Uuid&) override {}
  void propertiesReceived() override { calls_.push_back("migrator:received"); }
  void propertiesSent() override { calls_.push_back("migrator:sent"); }

 private:
  std::vector<std::string>& calls_;
};

// The daemon around both components: its context, whose active machine, pairing coordinator
// and alert engine are small fakes, and its own part, the two delegates. What it is told is
// recorded in `calls` in order, alerts in `alerts`.
class FakeDaemon final : public ZRPropertyExchangeDelegate,
                         public ZRPeerRequestDelegate,
                         public std::enable_shared_from_this<FakeDaemon> {
 public:
  FakeDaemon() {
    context->queue = platform::dispatch::Queue::serial("registry");
    context->history = reg::ZRDeviceCollectionHistory::create();
    context->secureProperties = store;
    // A machine with a state record, so the peer requests take a view of it.
    auto machine = std::make_shared<FakeActiveMachine>();
    machine->onEvent = [this](const std::string& event) { calls.push_back("event:" + event); };
    context->seams.activeMachine = machine;
    context->seams.coordinator = std::make_shared<Coordinator>(calls);
    context->seams.migrationMessages = std::make_shared<MigrationMessages>(calls);
    context->seams.alertEngine = std::make_shared<AlertEngine>(alerts);
    context->seams.activeRecoveryManager = manager;
    context->seams.links = links;
    collection = context->history->deviceCollection();
  }
  // A fresh, empty device collection.
  void resetCollection() {
    context->history = reg::ZRDeviceCollectionHistory::create();
    collection = context->history->deviceCollection();
  }
  // The peer requests' view of the active machine's state: `state`, read when asked.
  ZRPeerPairingStateOf stateOf() {
    std::weak_ptr<FakeDaemon> weak = weak_from_this();
    return [weak](const std::shared_ptr<ZRActiveMachine>& machine) -> std::shared_ptr<ZRPeerPairingState> {
      auto self = weak.lock();
      return self && machine ? self->state : nullptr;
    };
  }

  bool isDeviceUnlocked() override { return unlocked; }
  void startRecovery() override { calls.push_back("startRecovery"); }
  // Saves are done at once unless held; held ones end with finishSaves().
  void whenChangesSaved(std::function<void()> block) override {
    if (holdSaves) {
      pendingSaves.push_back(std::move(block));
    } else {
      block();
    }
  }
  void finishSaves() {
    auto blocks = std::move(pendingSaves);
    pendingSaves.clear();
    for (auto& block : blocks) block();
  }
  bool holdSaves = false;
  std::vector<std::function<void()>> pendingSaves;

  // A record with its pairing ID, Bluetooth identifier and flags, plus extra properties.
  void addRecord(const platform::Uuid& pairingID, const platform::Uuid& btUUID, bool active, bool paired = true,
                 reg::ZRDeviceProperties extra = {}) {
    reg::ZRDevicePropertyDiffs properties;
    auto set = [&](const char* key, platform::Value value) {
      properties.emplace(key, reg::ZRDevicePropertyDiffType::set(std::move(value)));
    };
    set(reg::ZRDevicePropertyPairingID, pairingID);
    set(reg::ZRDevicePropertyBluetoothIdentifier, btUUID);
    set(reg::ZRDevicePropertyIsActive, active);
    set(reg::ZRDevicePropertyIsPaired, paired);
    for (auto& [key, value] : extra) properties.emplace(key, reg::ZRDevicePropertyDiffType::set(value));
    reg::ZRDeviceDiffs devices;
    devices.emplace(pairingID, reg::ZRDeviceDiffType::set(std::move(properties)));
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  void setActive(const platform::Uuid& pairingID, bool active) {
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(platform::Value(active)));
    (*collection)[pairingID]->applyDiff(reg::ZRDeviceDiff::initWithDiffPropertyDiffs(std::move(properties)));
  }
  std::optional<platform::Value> value(const platform::Uuid& pairingID, std::string_view key) {
    auto record = (*collection)[pairingID];
    return record ? record->property(key).value() : std::nullopt;
  }
  // The received-properties transactions alive now.
  static std::size_t transactionCount() {
    auto names = platform::launch::liveTransactionNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), kZRReceivedPropertiesTransactionName));
  }
  static bool holdsTransaction() { return transactionCount() != 0; }

  std::shared_ptr<ZRDaemonContext> context = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<reg::ZRSecureDevicePropertyStore> store = std::make_shared<reg::ZRSecureDevicePropertyStore>();
  // The context's collection.
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection;
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  // The state record of the context's active machine.
  ZRStateMachineState& machineState() { return *context->seams.activeMachine->state(); }
  // A fresh recovery manager for the active slot.
  void resetRecoveryManager() {
    manager = makePairedRecoveryManager();
    context->seams.activeRecoveryManager = manager;
  }

  std::shared_ptr<FakeActiveRecoveryManager> manager = makePairedRecoveryManager();
  std::shared_ptr<FakeLinks> links = std::make_shared<FakeLinks>();
  bool unlocked = true;
  std::vector<std::string> calls;
  std::vector<std::string> alerts;

 private:
  class Coordinator final : public ZRLeastCoordinator {
   public:
    explicit Coordinator(std::vector<std::string>& calls) : calls_(calls) {}
    void propertiesReceived() override { calls_.push_back("coordinator:received"); }

   private:
    std::vector<std::string>& calls_;
  };
  // Records each alert once it is enabled afresh and presented.
  class AlertEngine final : public ZRLeastAlertEngine {
   public:
    explicit AlertEngine(std::vector<std::string>& alerts) : alerts_(alerts) {}
    void resetState(const std::string& name) override { reset_ = name; }
    void setEnabled(bool enabled, const std::string& name) override { enabled_ = enabled && name == reset_ ? name : ""; }
    void presentDueAlerts() override {
      if (!enabled_.empty()) alerts_.push_back(enabled_);
      reset_.clear();
      enabled_.clear();
    }

   private:
    std::vector<std::string>& alerts_;
    std::string reset_, enabled_;
  };
};

}  // namespace quellind::testing
