// The registry daemon's discovery component and Bluetooth event handling, what they ask of
// the daemon, and the state-machine delegate, which hands each operation of the pairing
// state machine to the component that serves it.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/discovery/ZRDiscoveryInterfaces.h"
#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/metrics/Metrics.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Uuid;
using platform::Value;
namespace bt = platform::bluetooth;
namespace reg = platform::registry;

namespace {

// The metric of one timed request a client reports: the device's build and hardware model
// when it has them, the request type, the duration in whole nanoseconds (a negative one
// counts as none) and the response code.
constexpr const char* kZRRequestReportMetric = "OWDVeskRegistryRequestReport";

platform::Dictionary requestReportPayload(const std::shared_ptr<const reg::ZRMutableDevice>& device,
                                          const std::string& requestType, double durationSeconds,
                                          std::uint32_t responseCode) {
  platform::Dictionary payload;
  if (device) {
    auto build = device->property(reg::ZRDevicePropertySystemBuildVersion);
    if (build.hasValue() && build.value()->isString()) payload.set("kivraBuild", *build.value());
    auto hardware = device->property(reg::ZRDevicePropertyHWModelString);
    if (hardware.hasValue() && hardware.value()->isString()) payload.set("kivraHardware", *hardware.value());
  }
  payload.set("requestType", Value(requestType));
  double nanoseconds = durationSeconds * 1'000'000'000.0;
  std::uint64_t duration = 0;
  // NaN fails both tests and stays 0; a duration beyond the range is clamped, not wrapped.
  if (nanoseconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    duration = std::numeric_limits<std::uint64_t>::max();
  } else if (nanoseconds > 0) {
    duration = static_cast<std::uint64_t>(nanoseconds);
  }
  payload.set("requestDuration", Value(static_cast<unsigned long long>(duration)));
  payload.set("requestResponseCode", Value(static_cast<unsigned>(responseCode)));
  return payload;
}

// One client of the public service, over its per-connection proxy. The callbacks go one
// way on the proxy's connection, in the client interface's method names.
class ZRProxyDiscoveryClient final : public ZRDiscoveryClient {
 public:
  explicit ZRProxyDiscoveryClient(std::shared_ptr<ZRRegistryProxy> proxy) : proxy_(std::move(proxy)) {}

  bool hasConnection() const override {
    auto connection = proxy_->connection();
    return connection && !connection->isInvalidated();
  }
  std::set<std::string> entitlements() const override { return proxy_->entitlements(); }
  void setScanning(bool scanning) override { proxy_->setScanning(scanning); }
  void hlnDeviceIDNeedsPasscode(const Uuid& pairingID, const std::optional<std::int64_t>& passcode) override {
    send(kZRClientDeviceIDNeedsPasscodeMethod,
         {Value(pairingID), passcode ? Value(static_cast<long long>(*passcode)) : Value::null()});
  }
  void hlnHasNewOOBKey(const std::optional<platform::Data>& key) override {
    send(kZRClientHasNewOOBKeyMethod, {key ? Value(*key) : Value::null()});
  }

 private:
  void send(const std::string& method, platform::Array arguments) {
    auto connection = proxy_->connection();
    if (!connection) return;
    connection
        ->remoteObjectProxyWithErrorHandler([method](const platform::Error& error) {
          ZRDaemonLog().error("Client callback %{public}@ failed: %@", method, error);
        })
        .send(method, std::move(arguments));
  }

  std::shared_ptr<ZRRegistryProxy> proxy_;
};

}  // namespace

// ---- Discovery delegate ---------------------------------------------------------------

class ZRRegistryDaemon::DiscoveryDelegate final : public ZRDiscoveryDelegate {
 public:
  explicit DiscoveryDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // ---- The central manager ----
  void scanForPeripheralsWithServices(const std::vector<Uuid>& services, const bt::SJScanOptions& options) override {
    if (auto manager = centralManager("scan")) manager->scanForPeripheralsWithServices(services, options);
  }
  void stopScan() override {
    if (auto manager = centralManager("stop scanning")) manager->stopScan();
  }
  void connectPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral) override {
    if (!peripheral) return;
    if (auto manager = centralManager("connect")) manager->connectPeripheral(peripheral);
  }
  void cancelPeripheralConnection(const std::shared_ptr<bt::SJPeripheral>& peripheral) override {
    if (!peripheral) return;
    if (auto manager = centralManager("cancel a connection")) manager->cancelPeripheralConnection(peripheral);
  }
  std::int64_t centralState() override {
    auto self = daemon_.lock();
    return self && self->context_->seams.bluetooth ? self->context_->seams.bluetooth->managerState() : 0;
  }
  void runBluetoothInitBlocks() override {
    if (auto self = daemon_.lock()) self->context_->seams.bluetooth->runBluetoothInitBlocks();
  }

  // ---- Records ----
  std::shared_ptr<reg::ZRMutableDeviceCollection> deviceCollection() override {
    auto self = daemon_.lock();
    return self && self->context_->history ? self->deviceCollection() : nullptr;
  }
  void cleanUpDevices(bool deleteDevice) override {
    auto self = daemon_.lock();
    if (!self) return;
    if (self->context_->records) {
      self->context_->records->cleanUpDevices(deleteDevice);
    } else {
      self->context_->seams.operations->cleanUpDevices(deleteDevice);
    }
  }
  std::optional<Uuid> createDeviceFromBluetoothDiscovery(const platform::Dictionary& advertisementData,
                                                         const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                         std::int64_t rssi) override {
    auto records = recordsOf();
    if (!records || !peripheral) return std::nullopt;
    return records->createDeviceFromBluetoothDiscoveryWithAdvertisementData(
        advertisementData, ZRBluetoothPeer{peripheral->identifier(), peripheral}, rssi);
  }
  std::shared_ptr<bt::SJPeripheral> peerForPairingID(const Uuid& pairingID) override {
    auto records = recordsOf();
    auto peer = records ? records->getPeerForPairingID(pairingID) : std::nullopt;
    return peer ? peer->peripheral : nullptr;
  }
  std::optional<Uuid> pairingIDForBluetoothID(const Uuid& bluetoothID) override {
    auto records = recordsOf();
    return records ? records->pairingIDForBluetoothID(bluetoothID) : std::nullopt;
  }
  // The records forget their peers and the repeat filter together; discovery empties the
  // filter right after the peers anyway.
  void clearBluetoothPeers() override {
    if (auto records = recordsOf()) records->clearForBluetoothOff();
  }
  void clearBluetoothDiscoveryEventDedupe() override {
    if (auto records = recordsOf()) records->clearBluetoothDiscoveryEventDedupe();
  }
  std::shared_ptr<const reg::ZRMutableDevice> bluetoothIsScanningToMatchThisDevice() override {
    auto records = recordsOf();
    return records ? records->bluetoothIsScanningToMatchThisDevice() : nullptr;
  }
  void setBluetoothIsScanningToMatchThisDevice(std::shared_ptr<const reg::ZRMutableDevice> device) override {
    if (auto records = recordsOf()) records->setBluetoothIsScanningToMatchThisDevice(std::move(device));
  }
  // The records read the client's floor from the same field (RecordsDelegate::rssiValue).
  void resetRssiValue() override {
    if (auto self = daemon_.lock()) self->rssiValue_ = 0;
  }

  // ---- Clients ----
  std::vector<std::shared_ptr<ZRDiscoveryClient>> hlnClients() override {
    std::vector<std::shared_ptr<ZRDiscoveryClient>> clients;
    auto self = daemon_.lock();
    if (!self) return clients;
    for (const auto& proxy : self->hlnClients_) {
      if (proxy) clients.push_back(std::make_shared<ZRProxyDiscoveryClient>(proxy));
    }
    return clients;
  }

  // ---- The active slot ----
  std::shared_ptr<ZRActiveMachine> activeMachine() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.activeMachine : nullptr;
  }
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.activeRecoveryManager : nullptr;
  }

  // ---- Unpairing ----
  void clearNothingNeedsToBeUnpaired() override {
    // The flag lives in the daemon's flow runner; flows given from outside keep their own.
    auto self = daemon_.lock();
    if (self && self->context_->unpairFlowRunner) self->context_->unpairFlowRunner->clearNothingNeedsToBeUnpaired();
  }
  void unpairIfNeeded() override {
    auto self = daemon_.lock();
    if (self && self->context_->seams.unpairFlows) self->context_->seams.unpairFlows->unpairIfNeeded();
  }

  // ---- Lock state ----
  bool cachedIsDeviceUnlocked() override {
    auto self = daemon_.lock();
    return self && self->isDeviceUnlocked_;
  }
  bool isUnlockedSinceBoot() override {
    auto self = daemon_.lock();
    return self && self->context_->seams.keyBag && self->context_->seams.keyBag->isUnlockedSinceBoot();
  }

  // ---- Transactions and metrics ----
  std::shared_ptr<void> transactionWithName(const std::string& name) override {
    return platform::launch::createTransaction(name);
  }
  void submitRequestReport(const std::shared_ptr<const reg::ZRMutableDevice>& device, const std::string& requestType,
                           double durationSeconds, std::uint32_t responseCode) override {
    // Filled now, from the record as it is; submitted off the registry queue.
    auto payload = requestReportPayload(device, requestType, durationSeconds, responseCode);
    platform::dispatch::Queue::global(platform::dispatch::QoS::Background)->async([payload = std::move(payload)] {
      platform::metrics::submitEvent(kZRRequestReportMetric, payload);
    });
  }

 private:
  std::shared_ptr<bt::SJCentralManager> centralManager(const char* what) {
    auto self = daemon_.lock();
    auto manager = self && self->context_->seams.bluetooth ? self->context_->seams.bluetooth->centralManager() : nullptr;
    if (!manager) ZRDaemonLog().log("No Bluetooth central manager: cannot %{public}s", what);
    return manager;
  }
  std::shared_ptr<ZRDeviceRecords> recordsOf() {
    auto self = daemon_.lock();
    return self ? self->context_->records : nullptr;
  }

  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeDiscovery() {
  if (context_->discovery) return;
  discoveryDelegate_ = std::make_shared<DiscoveryDelegate>(weak_from_this());
  context_->discovery = ZRDiscovery::create(env_.queue, discoveryDelegate_);
  context_->bluetoothEvents = ZRBluetoothEvents::create(env_.queue, context_->discovery, discoveryDelegate_);
  // The central's reports now reach the events, which also decide when the blocks waiting
  // for Bluetooth run.
  context_->seams.bluetooth->setHandler(context_->bluetoothEvents);
  context_->discovery->registerRequests(services_);
  context_->bluetoothEvents->registerRequests(services_);
}

// ---- State-machine delegate -----------------------------------------------------------

class ZRRegistryDaemon::StateMachineDelegate final : public ZRStateMachineDelegate {
 public:
  explicit StateMachineDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  void forceEndAdvertising() override {
    if (auto d = discovery()) d->forceEndAdvertising();
  }
  void forceEndDiscovery() override {
    if (auto d = discovery()) d->forceEndDiscovery();
  }
  void sendHLNDeviceNeedsPasscodeMessage(const Uuid& pairingID, const std::optional<std::int64_t>& passcode) override {
    if (auto d = discovery()) d->sendHLNDeviceNeedsPasscodeMessage(pairingID, passcode);
  }
  void enableDaemons() override {
    if (auto upkeep = rvxUpkeep()) upkeep->enableDaemons();
  }
  bool createLocalPairingStore(const Uuid& pairingID, bool notifyPairingBeginning) override {
    auto r = records();
    return r && r->createLocalPairingStoreAndNotifyPairingBeginning(pairingID, notifyPairingBeginning);
  }
  void setIsPaired(bool paired, const Uuid& pairingID) override {
    if (auto r = records()) r->setIsPaired(paired, pairingID);
  }
  void notifyStateChanged() override {
    auto self = daemon_.lock();
    if (!self) return;
    // The keeper publishes both states; without it, whatever the daemon's operations do.
    if (self->context_->compatibilityKeeper) {
      self->context_->compatibilityKeeper->notifyStateChanged();
    } else {
      self->context_->seams.operations->notifyStateChanged();
    }
  }
  void RVXLocalPairingSetupCompletedWithBlock(std::function<void(bool)> completion) override {
    if (auto upkeep = rvxUpkeep()) {
      upkeep->RVXLocalPairingSetupCompletedWithBlock(std::move(completion));
    } else {
      fail(std::move(completion));
    }
  }
  void clearStateMachineTimeouts() override {
    if (auto d = discovery()) d->clearStateMachineTimeouts();
  }
  void sendHLNOOBKeyChanged(const std::optional<platform::Data>& key) override {
    if (auto d = discovery()) d->sendHLNOOBKeyChanged(key);
  }
  void displayRunVazudaDialog() override {
    if (auto d = dialogs()) d->displayRunVazudaDialog();
  }
  void requestKivraTransitionToCompatibilityState(reg::ZRCompatibilityState state) override {
    if (auto keeper = compatibilityKeeper()) keeper->requestKivraTransitionToCompatibilityState(state);
  }
  void sendHLNBTPairRequestMessage(const Uuid& pairingID) override {
    if (auto r = records()) r->sendHLNBTPairRequestMessage(pairingID);
  }
  std::shared_ptr<ZRActiveRecoveryManager> sharedRecoveryManager() override {
    auto d = discovery();
    return d ? d->sharedRecoveryManager() : nullptr;
  }
  // The daemon's own entry: it clears the flow runner's flag and serves the request, so
  // the recovery starts the same way whether a client or the machine asks.
  void startRecovery() override {
    if (auto self = daemon_.lock()) self->startRecovery();
  }
  std::string _pathToVeskRegistryStateDirectory() override {
    auto self = daemon_.lock();
    return self ? self->env_.stateDirectory.string() : std::string();
  }
  void updateLastUnpairReason(std::uint64_t reason) override {
    if (auto d = dialogs()) d->updateLastUnpairReason(reason);
  }
  // Without the keeper, the versions it would have been made with.
  std::int64_t maxPairingCompatibilityVersion() override {
    auto keeper = compatibilityKeeper();
    return keeper ? keeper->maxPairingCompatibilityVersion()
                  : reg::ZRPairingCompatibilityVersionInfo::systemVersions()->maxPairingCompatibilityVersion();
  }
  void clearPairingAgentDelegate() override {
    if (auto d = discovery()) d->clearPairingAgentDelegate();
  }
  bool isDeviceUnlocked() override {
    auto d = discovery();
    return d && d->isDeviceUnlocked();
  }
  void clearRedisplayRunVazudaAlertTimer() override {
    if (auto d = dialogs()) d->clearRedisplayRunVazudaAlertTimer();
  }
  void activateDevice(const Uuid& pairingID) override {
    if (auto r = records()) r->activateDevice(pairingID);
  }
  void pushVersion4CompatibilityMessageIfNeeded() override {
    if (auto keeper = compatibilityKeeper()) keeper->pushVersion4CompatibilityMessageIfNeeded();
  }
  // May come from any queue. The events queue it themselves; the daemon's queue and its
  // events are set once at start, so reading them here is safe, while the active machine
  // is looked up on the registry queue only.
  void processEvent(const std::string& event) override {
    auto self = daemon_.lock();
    if (!self) return;
    if (self->context_->bluetoothEvents) {
      self->context_->bluetoothEvents->processEvent(event);
      return;
    }
    std::weak_ptr<ZRRegistryDaemon> weak = self;
    self->env_.queue->async([weak, event] {
      auto daemon = weak.lock();
      if (daemon && daemon->context_->seams.activeMachine) daemon->context_->seams.activeMachine->processEvent(event);
    });
  }
  std::optional<Uuid> createDeviceFromCompanionOOBPairingRequest(const std::string& advertisedName) override {
    auto r = records();
    if (!r) return std::nullopt;
    return r->createDeviceFromCompanionOOBPairingRequest(advertisedName);
  }
  void connectRVXDuringPairing() override {
    auto self = daemon_.lock();
    if (self && self->context_->readiness) self->context_->readiness->connectRVXDuringPairing();
  }
  bool shouldCollectPairingPerfStackshots() override {
    auto self = daemon_.lock();
    return self && self->shouldCollectPairingPerfStackshots();
  }
  void deleteUnexpectedRVXPairedDevices() override {
    if (auto upkeep = rvxUpkeep()) upkeep->deleteUnexpectedRVXPairedDevices();
  }
  std::optional<Uuid> updateZRMutableDeviceFromKXDevice(const ZRKXDevice& device,
                                                        const std::optional<Uuid>& pairingID) override {
    auto r = records();
    if (!r) return std::nullopt;
    return r->updateZRMutableDeviceFromKXDevice(device, pairingID);
  }
  // Both maps learn it, so the records' lookups and the daemon's own agree.
  void setPairingID(const Uuid& pairingID, const Uuid& bluetoothID) override {
    auto self = daemon_.lock();
    if (!self) return;
    self->setPairingIDForBluetoothID(pairingID, bluetoothID);
  }
  std::optional<Uuid> pairedPairingIDForBluetoothID(const Uuid& bluetoothID) override {
    auto self = daemon_.lock();
    if (!self || !self->context_->history) return std::nullopt;
    auto collection = self->deviceCollection();
    for (const Uuid& pairingID : *collection) {
      auto device = (*collection)[pairingID];
      if (!device || !device->isPaired()) continue;
      auto identifier = device->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
      if (identifier && *identifier == bluetoothID) return pairingID;
    }
    return std::nullopt;
  }
  void unpairZRDeviceWithDeviceID(const Uuid& pairingID) override {
    if (auto self = daemon_.lock()) self->unpairZRDeviceWithDeviceID(pairingID);
  }

 private:
  std::shared_ptr<ZRDiscovery> discovery() {
    auto self = daemon_.lock();
    return self ? self->context_->discovery : nullptr;
  }
  std::shared_ptr<ZRDeviceRecords> records() {
    auto self = daemon_.lock();
    return self ? self->context_->records : nullptr;
  }
  std::shared_ptr<ZRRVXPairedDeviceUpkeep> rvxUpkeep() {
    auto self = daemon_.lock();
    return self ? self->context_->rvxUpkeep : nullptr;
  }
  std::shared_ptr<ZRRegistryDialogs> dialogs() {
    auto self = daemon_.lock();
    return self ? self->context_->dialogs : nullptr;
  }
  std::shared_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper() {
    auto self = daemon_.lock();
    return self ? self->context_->compatibilityKeeper : nullptr;
  }
  // A completion is always answered: without the messaging upkeep, failure, behind the
  // current work as the service would answer.
  void fail(std::function<void(bool)> completion) {
    if (!completion) return;
    auto self = daemon_.lock();
    if (self) {
      self->env_.queue->async([completion = std::move(completion)] { completion(false); });
    } else {
      completion(false);
    }
  }

  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

std::shared_ptr<ZRStateMachineDelegate> ZRRegistryDaemon::stateMachineDelegate() {
  if (!stateMachineDelegate_) stateMachineDelegate_ = std::make_shared<StateMachineDelegate>(weak_from_this());
  return stateMachineDelegate_;
}

}  // namespace quellind
