// Fakes of what discovery and the Bluetooth event handling reach through the daemon's
// context: the Bluetooth bring-up, the key bag, the unpair flows, the active state machine,
// its recovery manager, the clients of the public service and what only the daemon holds.
// The history and the device records are the real ones.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/discovery/ZRDiscoveryInterfaces.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/testing/ZRSeamFakes.h"
#include "platform/base/UserDefaults.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/bluetooth/Types.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {

namespace bt = platform::bluetooth;
namespace reg = platform::registry;
using platform::Uuid;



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

// The Bluetooth bring-up: the scan and connections asked of the central manager, the state
// it reports and how often the waiting blocks were run.
class FakeBluetooth final : public ZRLeastBluetooth {
 public:
  struct Scan {
    std::vector<Uuid> services;
    bool allowDuplicates;
  };
  std::int64_t managerState() const override { return currentState; }
  void runBluetoothInitBlocks() override { ++initBlockRuns; }
  void scanForPeripheralsWithServices(const std::vector<Uuid>& services, const bt::SJScanOptions& options) override {
    scans.push_back({services, options.allowDuplicates});
  }
  void stopScan() override { ++stops; }
  void connectPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral) override {
    connects.push_back(peripheral->identifier());
  }
  void cancelPeripheralConnection(const std::shared_ptr<bt::SJPeripheral>& peripheral) override {
    cancels.push_back(peripheral->identifier());
  }

  std::int64_t currentState = 0;
  int initBlockRuns = 0;
  int stops = 0;
  std::vector<Scan> scans;
  std::vector<Uuid> connects, cancels;
};

class FakeKeyBag final : public ZRKeyBag {
 public:
  bool isUnlockedSinceBoot() const override { return unlocked; }
  void addLockStatusObserver(std::function<void()>) override {}
  void removeLockStatusObserver() override {}
  bool unlocked = false;
};

class CountingUnpairFlows final : public ZRLeastUnpairFlows {
 public:
  bool unpairIfNeeded() override {
    ++unpairsStarted;
    return false;
  }
  int unpairsStarted = 0;
};

// What only the daemon holds for discovery (its clients, its unlock flag, the client's RSSI
// floor), which the records read as their delegate too.
class FakeDaemon final : public ZRDiscoveryDelegate, public ZRDeviceRecordsDelegate {
 public:
  std::vector<std::shared_ptr<ZRDiscoveryClient>> hlnClients() override { return clients; }
  bool cachedIsDeviceUnlocked() override { return cachedUnlocked; }
  void resetRssiValue() override { rssi = 0; }

  std::int64_t rssiValue() override { return rssi; }

  std::vector<std::shared_ptr<ZRDiscoveryClient>> clients;
  bool cachedUnlocked = false;
  std::int64_t rssi = 0;
};

// The daemon's context as discovery reads it, on the registry queue: the history, the real
// device records, the active slot and the seams above. Given the messaging service's local
// pairing, the real messaging upkeep over it too, which the records then purge through.
struct DiscoveryWorld {
  explicit DiscoveryWorld(std::shared_ptr<platform::dispatch::Queue> queue,
                          std::shared_ptr<ZRRVXLocalPairingService> localPairing = nullptr) {
    context->queue = std::move(queue);
    context->history = history;
    context->seams.bluetooth = bluetooth;
    context->seams.keyBag = keyBag;
    context->seams.unpairFlows = unpairFlows;
    context->seams.activeMachine = machine;
    if (localPairing) rvxUpkeep = ZRRVXPairedDeviceUpkeep::create(context, std::move(localPairing));
    deviceRecords = ZRDeviceRecords::create(context, daemon, rvxUpkeep, nullptr, &defaults);
  }

  // Discovery and the event handling over this world's records, as the daemon wires them.
  std::shared_ptr<ZRDiscovery> makeDiscovery() {
    auto discovery = ZRDiscovery::create(context, daemon);
    discovery->setPeers({deviceRecords, {}});
    return discovery;
  }
  std::shared_ptr<ZRBluetoothEvents> makeEvents(std::shared_ptr<ZRDiscovery> discovery) {
    auto events = ZRBluetoothEvents::create(context, std::move(discovery));
    events->setRecords(deviceRecords);
    return events;
  }

  // Runs the block on the registry queue, as the records insist, and gives its answer.
  template <typename F>
  auto onQueue(F&& f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      context->queue->sync([&] { f(); });
    } else {
      std::optional<R> result;
      context->queue->sync([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  ZRDeviceRecords& records() { return *deviceRecords; }
  std::shared_ptr<reg::ZRMutableDevice> addRecord(const Uuid& id, reg::ZRDeviceProperties extra = {}) {
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(platform::Value(id)));
    for (auto& [key, value] : extra) properties.emplace(key, reg::ZRDevicePropertyDiffType::set(value));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
    return (*history->deviceCollection())[id];
  }
  bool hasRecord(const Uuid& id) { return (*history->deviceCollection())[id] != nullptr; }
  // The records' peer of a pairing, as an advertisement of the named device recorded it.
  void recordPeer(const std::string& name, const Uuid& peer) {
    platform::Dictionary advertisement{{bt::kSJAdvertisementDataLocalNameKey, platform::Value(name)}};
    records().createDeviceFromBluetoothDiscoveryWithAdvertisementData(advertisement, {peer, peripheral(peer)}, -40);
  }

  // A peripheral object as the central manager would hand it out.
  static std::shared_ptr<bt::SJPeripheral> peripheral(const Uuid& identifier) {
    return std::make_shared<bt::SJPeripheral>(bt::SJPeripheral::Private{}, identifier, "Wrist",
                                              std::weak_ptr<bt::SJCentralManager>{}, nullptr, nullptr, 0);
  }
  static std::size_t liveDiscoveryTransactions() {
    auto names = platform::launch::liveTransactionNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string("discovery")));
  }

  platform::UserDefaults defaults;
  std::shared_ptr<ZRDaemonContext> context = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<ZRRVXPairedDeviceUpkeep> rvxUpkeep;
  std::shared_ptr<ZRDeviceRecords> deviceRecords;
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
  std::shared_ptr<FakeBluetooth> bluetooth = std::make_shared<FakeBluetooth>();
  std::shared_ptr<FakeKeyBag> keyBag = std::make_shared<FakeKeyBag>();
  std::shared_ptr<CountingUnpairFlows> unpairFlows = std::make_shared<CountingUnpairFlows>();
  std::shared_ptr<FakeActiveMachine> machine = std::make_shared<FakeActiveMachine>();
};

}  // namespace quellind::testing
