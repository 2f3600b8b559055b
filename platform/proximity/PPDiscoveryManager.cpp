/*
 * Owns at most one radio host and one central at a time: begin() makes both, and end() gives them
 * up. The central reports back through the two delegate callbacks. A state change starts the scan
 * once the radio is powered on, and each sighting then passes the signal limit and the posted_ set
 * before a notification goes out. A mutex guards only the two process-wide slots; the state of a
 * manager has no lock and relies on staying on the main queue.
 */
#include "platform/proximity/PPDiscoveryManager.h"

#include <cstdlib>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace platform::proximity {

namespace {

auto& discoveryLog() {
  static auto& log = log::Logger::get("platform.proximity", "discovery");
  return log;
}

// Never destroyed: a page released late in the exit may still ask for the manager.
std::mutex& sharedMutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::shared_ptr<PPDiscoveryManager>& sharedSlot() {
  static auto* slot = new std::shared_ptr<PPDiscoveryManager>();
  return *slot;
}

std::shared_ptr<PPDiscoveryManager>& testingSlot() {
  static auto* slot = new std::shared_ptr<PPDiscoveryManager>();
  return *slot;
}

// An unset and an empty variable are treated alike: both give "phone-proximity", while "desk"
// would give "desk-proximity".
std::shared_ptr<bluetooth::Host> ownDiscoveryHost() {
  const char* env = std::getenv("BLUETOOTH_HOST_NAME");
  const std::string phone = env && *env ? env : "phone";
  return bluetooth::Host::create(bluetooth::Radio::processDefault(), phone + "-proximity");
}

}  // namespace

// The testing slot wins whenever it is filled, and the standard manager is neither replaced nor
// dropped meanwhile. The standard one is made on the first call that finds the testing slot empty.
std::shared_ptr<PPDiscoveryManager> PPDiscoveryManager::sharedDiscoveryManager() {
  std::lock_guard lock(sharedMutex());
  if (testingSlot()) return testingSlot();
  auto& slot = sharedSlot();
  if (!slot) slot = create();
  return slot;
}

void PPDiscoveryManager::setSharedDiscoveryManagerForTesting(std::shared_ptr<PPDiscoveryManager> manager) {
  // Declared outside the locked block so that a replaced manager is destroyed after the mutex is
  // released. Its destructor calls into the central, which should not happen under this lock.
  std::shared_ptr<PPDiscoveryManager> old;
  {
    std::lock_guard lock(sharedMutex());
    old = std::move(testingSlot());
    testingSlot() = std::move(manager);
  }
}

std::shared_ptr<PPDiscoveryManager> PPDiscoveryManager::create(HostMaker hostMaker) {
  if (!hostMaker) hostMaker = ownDiscoveryHost;
  return std::make_shared<PPDiscoveryManager>(Private{}, std::move(hostMaker));
}

PPDiscoveryManager::PPDiscoveryManager(Private, HostMaker hostMaker) : hostMaker_(std::move(hostMaker)) {}

PPDiscoveryManager::~PPDiscoveryManager() {
  if (central_) central_->stopScan();
}

bool PPDiscoveryManager::isScanning() const { return central_ && central_->isScanning(); }

// The manager must already be owned by a shared_ptr, as create() arranges, because the central is
// given weak_from_this() as its delegate.
void PPDiscoveryManager::begin() {
  if (discovering_) return;
  discovering_ = true;
  ++begun_;
  posted_.clear();
  host_ = hostMaker_();
  // discovering_ stays true here with no central, so isDiscovering() is true and isScanning()
  // false. Another begin() does nothing until end() has been called.
  if (!host_) {
    discoveryLog().error("Proximity discovery has no radio device to listen on");
    return;
  }
  discoveryLog().log("Proximity discovery began (signal limit %{public}@ dBm)", std::to_string(signalLimit()));
  central_ = bluetooth::SJCentralManager::create(weak_from_this(), dispatch::Queue::main(), host_);
}

void PPDiscoveryManager::end() {
  if (!discovering_) return;
  discovering_ = false;
  // The scan stops at once; only the release of the objects is put off.
  if (central_) central_->stopScan();
  // An observer of a discovered device may end the discovery from inside the central's
  // own callback: the central and its device go after that callback has returned.
  dispatch::Queue::main()->async([central = std::move(central_), host = std::move(host_)] {});
  central_.reset();
  host_.reset();
  posted_.clear();
  discoveryLog().log("Proximity discovery ended");
}

void PPDiscoveryManager::centralManagerDidUpdateState(bluetooth::SJCentralManager& manager) {
  // Once end() has run, central_ is null or a newer object, so a late callback from an earlier
  // central is dropped here.
  if (&manager != central_.get()) return;
  startScanIfReady();
}

void PPDiscoveryManager::startScanIfReady() {
  if (!discovering_ || !central_ || central_->state() != bluetooth::SJManagerState::PoweredOn) return;
  // Every advertisement, so that a device that comes closer is heard when it is near.
  bluetooth::SJScanOptions options;
  options.allowDuplicates = true;
  // The parse result is dereferenced unchecked, so the constant must remain a well-formed UUID.
  central_->scanForPeripheralsWithServices(std::vector<Uuid>{*Uuid::parse(kPPPairingServiceUUID)}, options);
  discoveryLog().log("Proximity discovery is listening");
}

void PPDiscoveryManager::centralManagerDidDiscoverPeripheral(bluetooth::SJCentralManager& manager,
                                                             const std::shared_ptr<bluetooth::SJPeripheral>& peripheral,
                                                             const Dictionary& advertisementData, std::int64_t rssi) {
  if (&manager != central_.get() || !discovering_ || !peripheral) return;
  // Values are negative dBm: with the limit at -45, -50 is dropped and -45 passes. This test must
  // come before the insert below, or a device first heard from afar would be marked as posted and
  // stay silent when it came closer.
  if (rssi < signalLimit()) return;
  const Uuid identifier = peripheral->identifier();
  if (!posted_.insert(identifier).second) return;
  std::string name = advertisementData.get(bluetooth::kSJAdvertisementDataLocalNameKey).stringValue();
  if (name.empty()) name = peripheral->name();
  discoveryLog().log("Discovered nearby device %{public}@ (%{public}@ dBm)", identifier.string(), std::to_string(rssi));
  Dictionary info;
  info.set(PPDiscoveredDeviceIdentifierKey, Value(identifier.string()));
  info.set(PPDiscoveredDeviceNameKey, Value(std::move(name)));
  info.set(PPDiscoveredDeviceRSSIKey, Value(rssi));
  ui::NSNotificationCenter::defaultCenter().postNotificationName(PPDeviceWasDiscoveredNotification, nullptr,
                                                                 std::move(info));
}

}  // namespace platform::proximity
