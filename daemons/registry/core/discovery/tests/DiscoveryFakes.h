// Fakes of what discovery and the Bluetooth event handling reach: the daemon (central
// manager, records, maps, clients, lock state, transactions, metrics), the active state
// machine, its recovery manager and the clients of the public service. The device
// collection is the real one.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/core/discovery/ZRDiscoveryInterfaces.h"
#include "daemons/registry/core/seams/ZRLeastSeams.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {

namespace bt = platform::bluetooth;
namespace reg = platform::registry;
using platform::Uuid;

class FakeMachine final : public ZRLeastMachine {
 public:
  bool isBusy() const override { return false; }
  bool isPaired() const override { return false; }
  bool isUnpaired() const override { return true; }
  bool isPairingClientProcessMonitoringDisabled() const override { return false; }
  void processEvent(const std::string& event) override { events.push_back(event); }
  ZRStateMachineState* state() override { return &machineState; }

  void clearTimeouts() override { timeouts.push_back("clearAll"); }
  void suspendTimeout(const std::optional<std::string>& name) override {
    timeouts.push_back("suspend:" + name.value_or("-"));
  }
  void resumeTimeout(const std::optional<std::string>& name) override {
    timeouts.push_back("resume:" + name.value_or("-"));
  }
  void createTimeout(const std::string& name, double seconds) override {
    timeouts.push_back("create:" + name + ":" + std::to_string(static_cast<int>(seconds)));
  }
  void clearTimeout(const std::optional<std::string>& name) override {
    timeouts.push_back("clear:" + name.value_or("-"));
  }
  void restartTimeout(const std::string& name) override { timeouts.push_back("restart:" + name); }
  void logTimeout(const std::optional<std::string>& name, const std::string& reason) override {
    timeouts.push_back("log:" + name.value_or("-") + ":" + reason);
  }

  ZRStateMachineState machineState;
  std::vector<std::string> events;
  std::vector<std::string> timeouts;
};

class FakeRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  bool isRecoveryActive() const override { return false; }
  bool containsSteps() const override { return hasSteps; }
  std::optional<Uuid> deviceID() const override { return device; }
  void setDeviceID(const std::optional<Uuid>& id) override { device = id; }
  bool writeRecoveryDatabase() override { return true; }
  void setRecoveryRequested(bool requested) override { recoveryRequested = requested; }
  void removeRecoveryStepClass(std::string_view className) override { removedClasses.emplace_back(className); }

  std::optional<Uuid> device;
  bool hasSteps = false;
  bool recoveryRequested = false;
  std::vector<std::string> removedClasses;
};

class FakeClient final : public ZRDiscoveryClient {
 public:
  FakeClient(bool connected, std::set<std::string> entitlements)
      : connected(connected), granted(std::move(entitlements)) {}
  bool hasConnection() const override { return connected; }
  std::set<std::string> entitlements() const override { return granted; }
  void setScanning(bool value) override { scanning = value; }
  void hlnDeviceIDNeedsPasscode(const Uuid& pairingID, const std::optional<std::int64_t>& passcode) override {
    passcodes.push_back({pairingID, passcode});
  }
  void hlnHasNewOOBKey(const std::optional<platform::Data>& key) override { keys.push_back(key); }

  bool connected;
  std::set<std::string> granted;
  bool scanning = true;
  std::vector<std::pair<Uuid, std::optional<std::int64_t>>> passcodes;
  std::vector<std::optional<platform::Data>> keys;
};

class FakeDaemon final : public ZRDiscoveryDelegate {
 public:
  struct Scan {
    std::vector<Uuid> services;
    bool allowDuplicates;
  };
  struct Report {
    std::shared_ptr<const reg::ZRMutableDevice> device;
    std::string type;
    double duration;
    std::uint32_t code;
  };

  // ---- ZRDiscoveryDelegate ----
  void scanForPeripheralsWithServices(const std::vector<Uuid>& services, const bt::SJScanOptions& options) override {
    calls.push_back("scan");
    scans.push_back({services, options.allowDuplicates});
  }
  void stopScan() override { calls.push_back("stopScan"); }
  void connectPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral) override {
    connects.push_back(peripheral->identifier());
  }
  void cancelPeripheralConnection(const std::shared_ptr<bt::SJPeripheral>& peripheral) override {
    cancels.push_back(peripheral->identifier());
  }
  std::int64_t centralState() override { return currentState; }
  void runBluetoothInitBlocks() override { ++initBlockRuns; }

  std::shared_ptr<reg::ZRMutableDeviceCollection> deviceCollection() override { return collection; }
  void cleanUpDevices(bool deleteDevice) override {
    calls.push_back(deleteDevice ? "cleanUp(true)" : "cleanUp(false)");
  }
  std::optional<Uuid> createDeviceFromBluetoothDiscovery(const platform::Dictionary& advertisementData,
                                                         const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                         std::int64_t rssi) override {
    discoveries.push_back({advertisementData, peripheral->identifier(), rssi});
    return acceptAs;
  }
  std::shared_ptr<bt::SJPeripheral> peerForPairingID(const Uuid& pairingID) override {
    auto it = peers.find(pairingID);
    return it == peers.end() ? nullptr : it->second;
  }
  std::optional<Uuid> pairingIDForBluetoothID(const Uuid& bluetoothID) override {
    auto it = bluetoothIDToPairingID.find(bluetoothID);
    if (it == bluetoothIDToPairingID.end()) return std::nullopt;
    return it->second;
  }
  void clearBluetoothPeers() override {
    calls.push_back("clearPeers");
    peers.clear();
  }
  void clearBluetoothDiscoveryEventDedupe() override { calls.push_back("clearDedupe"); }
  std::shared_ptr<const reg::ZRMutableDevice> bluetoothIsScanningToMatchThisDevice() override { return target; }
  void setBluetoothIsScanningToMatchThisDevice(std::shared_ptr<const reg::ZRMutableDevice> device) override {
    calls.push_back(device ? "setTarget" : "setTarget(none)");
    target = std::move(device);
  }
  void resetRssiValue() override { rssiValue = 0; }
  std::vector<std::shared_ptr<ZRDiscoveryClient>> hlnClients() override { return clients; }
  std::shared_ptr<ZRActiveMachine> activeMachine() override { return machine; }
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() override { return recovery; }
  void clearNothingNeedsToBeUnpaired() override { calls.push_back("clearNothingNeedsToBeUnpaired"); }
  void unpairIfNeeded() override { calls.push_back("unpairIfNeeded"); }
  bool cachedIsDeviceUnlocked() override { return cachedUnlocked; }
  bool isUnlockedSinceBoot() override { return keyBagUnlocked; }
  std::shared_ptr<void> transactionWithName(const std::string& name) override {
    calls.push_back("transaction:" + name);
    auto transaction = std::make_shared<std::string>(name);
    transactions.push_back(transaction);
    return transaction;
  }
  void submitRequestReport(const std::shared_ptr<const reg::ZRMutableDevice>& device, const std::string& requestType,
                           double durationSeconds, std::uint32_t responseCode) override {
    reports.push_back({device, requestType, durationSeconds, responseCode});
  }

  // ---- Test helpers ----
  std::size_t heldTransactions() const {
    std::size_t held = 0;
    for (const auto& weak : transactions) held += weak.expired() ? 0 : 1;
    return held;
  }

  std::shared_ptr<reg::ZRMutableDevice> addRecord(const Uuid& id, reg::ZRDeviceProperties extra = {}) {
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(platform::Value(id)));
    for (auto& [key, value] : extra) properties.emplace(key, reg::ZRDevicePropertyDiffType::set(value));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
    return (*collection)[id];
  }

  // A peripheral object as the central manager would hand it out.
  static std::shared_ptr<bt::SJPeripheral> peripheral(const Uuid& identifier) {
    return std::make_shared<bt::SJPeripheral>(bt::SJPeripheral::Private{}, identifier, "Wrist",
                                              std::weak_ptr<bt::SJCentralManager>{}, nullptr, nullptr, 0);
  }

  struct Discovered {
    platform::Dictionary advertisement;
    Uuid peer;
    std::int64_t rssi;
  };

  std::shared_ptr<reg::ZRMutableDeviceCollection> collection = reg::ZRMutableDeviceCollection::create();
  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
  std::shared_ptr<FakeRecoveryManager> recovery;
  std::vector<std::shared_ptr<ZRDiscoveryClient>> clients;
  std::map<Uuid, std::shared_ptr<bt::SJPeripheral>> peers;
  std::map<Uuid, Uuid> bluetoothIDToPairingID;
  std::shared_ptr<const reg::ZRMutableDevice> target;
  std::optional<Uuid> acceptAs;
  std::int64_t currentState = 0;
  std::int64_t rssiValue = 0;
  bool cachedUnlocked = false;
  bool keyBagUnlocked = false;
  int initBlockRuns = 0;

  std::vector<std::string> calls;
  std::vector<Scan> scans;
  std::vector<Uuid> connects, cancels;
  std::vector<Discovered> discoveries;
  std::vector<std::weak_ptr<void>> transactions;
  std::vector<Report> reports;
};

}  // namespace quellind::testing
