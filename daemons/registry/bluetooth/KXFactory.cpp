#include "daemons/registry/bluetooth/KXFactory.h"

#include <signal.h>

#include <cstdlib>
#include <mutex>

#include "daemons/registry/bluetooth/KXAdvertiser.h"
#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/bluetooth/KXOOBKeyGenerator.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/bluetooth/KXStackManagers.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/process/ZRUnixProcessSignaler.h"
#include "platform/base/UserDefaults.h"

namespace quellind {

using platform::Uuid;

namespace {
std::mutex gFactoryMutex;
std::shared_ptr<KXFactory> gFactory;
// Kept after a test forgets its factory, so work still queued for the engine finds its queue.
std::shared_ptr<platform::dispatch::Queue> gQueue;
}  // namespace

KXFactory::KXFactory(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                     std::shared_ptr<platform::bluetooth::Host> host)
    : queue_(std::move(queue)),
      host_(host ? std::move(host) : platform::bluetooth::Host::shared()),
      signaler_([](std::string_view name, int signal) { return ZRUnixProcessSignaler::signalProcessNamed(name, signal); }) {}

std::shared_ptr<KXFactory> KXFactory::sharedFactoryWithQueue(std::shared_ptr<platform::dispatch::Queue> queue,
                                                             std::shared_ptr<platform::bluetooth::Host> host) {
  {
    std::lock_guard lock(gFactoryMutex);
    if (gFactory) return gFactory;
  }
  if (!queue->isCurrent()) {
    KXLibraryLog().fault("KXFactory must be made on its queue");
    std::abort();
  }
  auto factory = std::make_shared<KXFactory>(Private{}, queue, std::move(host));
  {
    std::lock_guard lock(gFactoryMutex);
    gFactory = factory;
    gQueue = queue;
  }
  factory->initBase();
  return factory;
}

std::shared_ptr<KXFactory> KXFactory::sharedFactory() {
  std::lock_guard lock(gFactoryMutex);
  return gFactory;
}

std::shared_ptr<platform::dispatch::Queue> KXFactory::queue() {
  std::lock_guard lock(gFactoryMutex);
  return gQueue;
}

void KXFactory::resetSharedFactoryForTesting() {
  std::lock_guard lock(gFactoryMutex);
  gFactory.reset();
}

void KXFactory::initBase() {
  queue_->assertCurrent();
  agentManager_ = std::make_shared<KXPairingAgentManager>(queue_);
  keyGeneratorManager_ = KXOOBKeyGeneratorManager::create(queue_);
  advertiserManager_ = KXAdvertiserManager::create(queue_);
  discovererManager_ = KXDiscovererManager::create(queue_);
  centralManagerManager_ = std::make_shared<KXCentralManagerManager>(queue_, host_);
  peripheralManagerManager_ = std::make_shared<KXPeripheralManagerManager>(queue_, host_);
  nullManager_ = std::make_shared<KXNullResourceManager>(queue_);
}

std::shared_ptr<platform::dispatch::TimerSource> KXFactory::newTimer(double seconds, std::function<void()> block) {
  auto factoryQueue = queue();
  // Work that outlives the factory (a test's, or the process's end) arms nothing.
  if (!factoryQueue) return nullptr;
  auto timer = platform::dispatch::TimerSource::create(std::move(factoryQueue));
  timer->setEventHandler(std::move(block));
  timer->scheduleOnce(seconds, 0.0);
  timer->start();
  return timer;
}

std::optional<std::int64_t> KXFactory::integerPreference(std::string_view key, std::string_view domain) {
  auto value = platform::UserDefaults::shared().copyAppValue(key, domain);
  if (!value.isInteger()) return std::nullopt;
  return value.asInt64();
}

std::shared_ptr<KXOOBKeyGenerator> KXFactory::newKeyGeneratorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  queue_->assertCurrent();
  return keyGeneratorManager_->newGeneratorWithDelegate(std::move(owner));
}

std::shared_ptr<KXDiscoverer> KXFactory::newDiscovererWithDelegate(std::weak_ptr<KXDiscovererDelegate> owner) {
  queue_->assertCurrent();
  return discovererManager_->newDiscovererWithDelegate(std::move(owner));
}

std::shared_ptr<KXAdvertiser> KXFactory::newAdvertiserWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  queue_->assertCurrent();
  return advertiserManager_->newAdvertiserWithDelegate(std::move(owner));
}

std::shared_ptr<KXCentralManager> KXFactory::newCentralManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  queue_->assertCurrent();
  return centralManagerManager_->newManagerWithDelegate(std::move(owner));
}

std::shared_ptr<KXPeripheralManager> KXFactory::newPeripheralManagerWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  queue_->assertCurrent();
  return peripheralManagerManager_->newManagerWithDelegate(std::move(owner));
}

std::shared_ptr<KXResource> KXFactory::newNullResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  queue_->assertCurrent();
  return nullManager_->newResourceWithDelegate(std::move(owner));
}

std::optional<std::string> KXFactory::advertisingName() const { return advertiserManager_->name(); }
void KXFactory::setAdvertisingName(std::optional<std::string> name) { advertiserManager_->setName(std::move(name)); }
bool KXFactory::fastAdvertising() const { return advertiserManager_->fastAdvertising(); }
void KXFactory::setFastAdvertising(bool fast) { advertiserManager_->setFastAdvertising(fast); }
bool KXFactory::advertiserNotAvailableToPair() const { return advertiserManager_->notAvailableToPair(); }
void KXFactory::setAdvertiserNotAvailableToPair(bool value) { advertiserManager_->setNotAvailableToPair(value); }
bool KXFactory::dontAdvertiseWithServiceUUID() const { return advertiserManager_->dontAdvertiseWithServiceUUID(); }
void KXFactory::setDontAdvertiseWithServiceUUID(bool value) {
  advertiserManager_->setDontAdvertiseWithServiceUUID(value);
}
std::optional<std::vector<Uuid>> KXFactory::discovererDeviceUUIDs() const {
  return discovererManager_->discoverDeviceUUIDs();
}
void KXFactory::setDiscovererDeviceUUIDs(std::optional<std::vector<Uuid>> uuids) {
  discovererManager_->setDiscoverDeviceUUIDs(std::move(uuids));
}
bool KXFactory::discovererShouldScanForProximity() const { return discovererManager_->scanForProximity(); }
void KXFactory::setDiscovererShouldScanForProximity(bool value) { discovererManager_->setScanForProximity(value); }

void KXFactory::addAdvertisedCharacteristic(const Uuid& uuid, bool encryptionRequired, KXReadHandler readHandler,
                                            KXWriteHandler writeHandler) {
  advertiserManager_->addCharacteristic(uuid, encryptionRequired, std::move(readHandler), std::move(writeHandler));
}

void KXFactory::removeAdvertisedCharacteristic(const Uuid& uuid) { advertiserManager_->removeCharacteristic(uuid); }

bool KXFactory::killBluetoothDaemon() {
  ++consecutiveStackFailures_;
  if (consecutiveStackFailures_ < kStackRestartFailureThreshold) {
    KXLibraryLog().error("Bluetooth may have failed (%d of %d reports before a restart)", consecutiveStackFailures_,
                         kStackRestartFailureThreshold);
    return false;
  }
  consecutiveStackFailures_ = 0;
  KXLibraryLog().error("Restarting the Bluetooth daemon %{public}@", platform::bluetooth::kStackDaemonProcessName);
  return signaler_ && signaler_(platform::bluetooth::kStackDaemonProcessName, SIGKILL);
}

}  // namespace quellind
