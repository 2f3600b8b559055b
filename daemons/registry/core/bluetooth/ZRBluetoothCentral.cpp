#include "daemons/registry/core/bluetooth/ZRBluetoothCentral.h"

#include <algorithm>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

namespace bt = platform::bluetooth;

std::shared_ptr<ZRBluetoothCentral> ZRBluetoothCentral::create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                               std::shared_ptr<bt::Host> host) {
  return std::make_shared<ZRBluetoothCentral>(Private{}, std::move(queue), std::move(host));
}

ZRBluetoothCentral::ZRBluetoothCentral(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                       std::shared_ptr<bt::Host> host)
    : queue_(std::move(queue)), host_(std::move(host)) {}

void ZRBluetoothCentral::initBluetoothWithBlock(std::function<void()> block) {
  ZRDaemonLog().log("initBluetoothWithBlock");
  if (block) {
    std::lock_guard<std::mutex> lock(bluetoothInitBlockLock_);
    bluetoothInitBlocks_.push_back(std::move(block));
  }
  std::weak_ptr<bt::SJCentralManagerDelegate> delegate =
      std::static_pointer_cast<bt::SJCentralManagerDelegate>(shared_from_this());
  central_ = bt::SJCentralManager::create(delegate, queue_, host_);
  updateFromBTState();
}

bool ZRBluetoothCentral::isBluetoothConnected() const {
  return central_ && isBluetoothConnected(central_->state());
}

bool ZRBluetoothCentral::isBluetoothPoweredOn() const {
  return central_ && isBluetoothPoweredOn(central_->state());
}

std::int64_t ZRBluetoothCentral::managerState() const {
  return central_ ? static_cast<std::int64_t>(central_->state()) : 0;
}

void ZRBluetoothCentral::updateFromBTState() {
  if (auto handler = handler_.lock()) {
    auto state = central_ ? central_->state() : bt::SJManagerState::Unknown;
    handler->bluetoothCentralDidUpdateState(static_cast<std::int64_t>(state));
    return;
  }
  if (isBluetoothConnected()) runBluetoothInitBlocks();
}

namespace {
std::shared_ptr<bt::SJCentralManager> usable(const std::shared_ptr<bt::SJCentralManager>& manager, const char* what) {
  if (!manager) ZRDaemonLog().log("No Bluetooth central manager: cannot %{public}s", what);
  return manager;
}
}  // namespace

void ZRBluetoothCentral::scanForPeripheralsWithServices(const std::vector<platform::Uuid>& services,
                                                        const bt::SJScanOptions& options) {
  if (auto manager = usable(central_, "scan")) manager->scanForPeripheralsWithServices(services, options);
}

void ZRBluetoothCentral::stopScan() {
  if (auto manager = usable(central_, "stop scanning")) manager->stopScan();
}

void ZRBluetoothCentral::connectPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral) {
  if (!peripheral) return;
  if (auto manager = usable(central_, "connect")) manager->connectPeripheral(peripheral);
}

void ZRBluetoothCentral::cancelPeripheralConnection(const std::shared_ptr<bt::SJPeripheral>& peripheral) {
  if (!peripheral) return;
  if (auto manager = usable(central_, "cancel a connection")) manager->cancelPeripheralConnection(peripheral);
}

void ZRBluetoothCentral::runBluetoothInitBlocks() {
  std::vector<std::function<void()>> blocks;
  {
    std::lock_guard<std::mutex> lock(bluetoothInitBlockLock_);
    blocks.swap(bluetoothInitBlocks_);
  }
  for (auto& block : blocks) block();
}

void ZRBluetoothCentral::centralManagerDidUpdateState(bt::SJCentralManager& manager) {
  ZRDaemonLog().log("Bluetooth state %lld", static_cast<long long>(manager.state()));
  if (&manager == central_.get()) updateFromBTState();
}

void ZRBluetoothCentral::centralManagerDidDiscoverPeripheral(bt::SJCentralManager& manager,
                                                             const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                             const platform::Dictionary& advertisementData,
                                                             std::int64_t rssi) {
  if (&manager != central_.get()) return;
  if (auto handler = handler_.lock()) {
    handler->bluetoothCentralDidDiscoverPeripheral(peripheral, advertisementData, rssi);
  }
}

void ZRBluetoothCentral::centralManagerDidConnectPeripheral(bt::SJCentralManager& manager,
                                                            const std::shared_ptr<bt::SJPeripheral>& peripheral) {
  if (&manager != central_.get()) return;
  if (auto handler = handler_.lock()) handler->bluetoothCentralDidConnectPeripheral(peripheral);
}

void ZRBluetoothCentral::centralManagerDidDisconnectPeripheral(bt::SJCentralManager& manager,
                                                               const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                               const std::optional<platform::Error>& error) {
  if (&manager != central_.get()) return;
  if (auto handler = handler_.lock()) handler->bluetoothCentralDidDisconnectPeripheral(peripheral, error);
}

ZRBluetoothCentral::UnpairBlockToken ZRBluetoothCentral::registerBluetoothUnpairBlockWithIdentifier(
    const std::optional<Peer>& identifier, UnpairBlock block) {
  auto token = std::make_shared<UnpairBlockHolder>(UnpairBlockHolder{std::move(block)});
  std::lock_guard<std::mutex> lock(bluetoothUnpairBlockSetsLock_);
  bluetoothUnpairBlockSets_[identifier].push_back(token);
  return token;
}

void ZRBluetoothCentral::unregisterBluetoothUnpairBlockWithToken(const UnpairBlockToken& token) {
  std::lock_guard<std::mutex> lock(bluetoothUnpairBlockSetsLock_);
  for (auto& [identifier, tokens] : bluetoothUnpairBlockSets_) std::erase(tokens, token);
}

void ZRBluetoothCentral::fireBluetoothUnpairBlocksWithPeer(const Peer& peer) {
  std::vector<UnpairBlockToken> own, any;
  {
    std::lock_guard<std::mutex> lock(bluetoothUnpairBlockSetsLock_);
    if (auto it = bluetoothUnpairBlockSets_.find(peer); it != bluetoothUnpairBlockSets_.end()) own = it->second;
    if (auto it = bluetoothUnpairBlockSets_.find(std::nullopt); it != bluetoothUnpairBlockSets_.end()) any = it->second;
  }
  for (auto& token : own) token->block(peer, token);
  for (auto& token : any) token->block(peer, token);
}

}  // namespace quellind
