/*
 * Turns radio advertisements into a held or broken leash. The central's discovery callback stamps
 * when each paired device was last heard strongly enough, and a one-second timer compares those
 * stamps with the timeout and reports changes to the delegate. The set of paired devices,
 * refreshed by the same timer, filters both paths. All state is unlocked and relies on the one
 * queue.
 */
#include "platform/pairingsupport/ZSKLeashManager.h"

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXLocalPairing.h"

namespace platform::pairingsupport {

namespace {
auto& leashLog() { return log::Logger::get("com.orvek.pairingsupport", "leash"); }
}  // namespace

std::shared_ptr<ZSKLeashManager> ZSKLeashManager::create(std::shared_ptr<dispatch::Queue> queue,
                                                         std::shared_ptr<bluetooth::Host> host) {
  auto manager = std::make_shared<ZSKLeashManager>(Private{}, std::move(queue), std::move(host));
  // The central takes the manager itself as delegate, which needs an existing shared_ptr, so it
  // can't be made in the constructor.
  manager->central_ = bluetooth::SJCentralManager::create(manager, manager->queue_, manager->host_);
  return manager;
}

ZSKLeashManager::ZSKLeashManager(Private, std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<bluetooth::Host> host)
    : queue_(std::move(queue)), host_(std::move(host)) {}

ZSKLeashManager::~ZSKLeashManager() {
  if (timer_) timer_->cancel();
}

void ZSKLeashManager::beginMonitoringLeash() {
  if (monitoring_) return;
  monitoring_ = true;
  // Starting again from Unknown makes leashed() come anew for each monitoring run, and keeps an
  // earlier run's break from being reported.
  leash_ = Leash::Unknown;
  startScan();
  timer_ = dispatch::TimerSource::create(queue_);
  // The timer holds the manager weakly; a strong capture would form a cycle through timer_ and the
  // destructor would never run.
  std::weak_ptr<ZSKLeashManager> weak = weak_from_this();
  timer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->check();
  });
  timer_->scheduleRepeating(1.0, 1.0);
  timer_->start();
}

void ZSKLeashManager::stopMonitoringLeash() {
  monitoring_ = false;
  if (timer_) timer_->cancel();
  timer_.reset();
  if (central_ && central_->state() == bluetooth::SJManagerState::PoweredOn) central_->stopScan();
}

// Called both when monitoring begins and when the radio changes state, so the scan starts at
// whichever comes last: monitoring wanted or radio powered on.
void ZSKLeashManager::startScan() {
  if (!monitoring_ || !central_ || central_->state() != bluetooth::SJManagerState::PoweredOn) return;
  bluetooth::SJScanOptions options;
  // Repeated advertisements are needed to renew lastHeard_; a device reported just once would seem
  // lost after three seconds.
  options.allowDuplicates = true;
  central_->scanForPeripheralsWithServices(std::nullopt, options);
}

void ZSKLeashManager::centralManagerDidUpdateState(bluetooth::SJCentralManager&) { startScan(); }

void ZSKLeashManager::centralManagerDidDiscoverPeripheral(bluetooth::SJCentralManager&,
                                                          const std::shared_ptr<bluetooth::SJPeripheral>& peripheral,
                                                          const Dictionary&, std::int64_t rssi) {
  if (!monitoring_ || !peripheral || !paired_.count(peripheral->identifier())) return;
  // A reading of -80 renews the stamp and -81 does not, yet both still reach the proximity
  // handler.
  if (rssi >= kLeashThreshold) lastHeard_[peripheral->identifier()] = dispatch::nowNanoseconds();
  if (proximity_) proximity_(static_cast<double>(rssi));
}

void ZSKLeashManager::check() {
  if (!monitoring_) return;
  std::weak_ptr<ZSKLeashManager> weak = weak_from_this();
  messaging::RVXLocalPairingGetPairedDevicesWithCompletionBlock(
      [weak](const std::vector<Uuid>& devices, const std::optional<Error>& error) {
        auto self = weak.lock();
        // On an error the previous set of paired devices stays in use, so a failed query alone
        // does not break the leash.
        if (!self || error) return;
        self->paired_ = std::set<Uuid>(devices.begin(), devices.end());
      },
      queue_);
  const std::int64_t now = dispatch::nowNanoseconds();
  const std::int64_t window = dispatch::secondsToNanoseconds(kLeashTimeout);
  bool near = false;
  // One paired device within the window is enough. Heard at 10.0 s, it still counts at 13.0 s but
  // not at 13.5 s. Checking paired_ again discounts the stamps of a device unpaired since.
  for (const auto& [peer, heard] : lastHeard_) near = near || (paired_.count(peer) && now - heard <= window);
  const Leash previous = leash_;
  if (near) {
    // Only Held can turn into Broken; Unknown stays Unknown while nothing is near, so no break is
    // reported before a first hold.
    leash_ = Leash::Held;
  } else if (leash_ == Leash::Held) {
    leash_ = Leash::Broken;
  }
  // Past this line the state is Held or Broken, never Unknown, which is why the two-way choices
  // below suffice.
  if (leash_ == previous) return;
  leashLog().log("Leash %{public}s", std::string(leash_ == Leash::Held ? "held" : "broken"));
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (leash_ == Leash::Held) {
    delegate->leashed();
  } else {
    delegate->leashBroke();
  }
}

}  // namespace platform::pairingsupport
