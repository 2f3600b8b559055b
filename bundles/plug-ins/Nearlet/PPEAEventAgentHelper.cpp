/*
 * Turns app-install and display-layout callbacks into calls that start or cancel a nearby-watch
 * discovery. init_proximity_module creates the agent and puts it in a process-wide slot; create()
 * only queues the first state read and the registrations. Each callback copies its data into a
 * block that holds the agent weakly, and the block then runs installsChanged or layoutChanged on
 * the serial queue. installsChanged switches the layout watch on and off, and layoutChanged
 * compares each layout with the flags left by the one before.
 */
#include "bundles/plug-ins/Nearlet/PPEAEventAgentHelper.h"

#include <mutex>

#include "platform/device/DeviceProperties.h"
#include "platform/log/Log.h"
#include "platform/pairingsupport/ZSKNearbyWatchNotifier.h"

namespace nearlet {

namespace ac = platform::appcatalog;
namespace hs = platform::homescreen;
namespace ps = platform::pairingsupport;

namespace {

auto& agentLog() {
  static auto& log = platform::log::Logger::get("com.orvek.Nearlet", "default");
  return log;
}

// Guards agentSlot(). Both objects are allocated once and never deleted, so they stay usable while
// other statics are destroyed at process exit.
std::mutex& agentMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<PPEAEventAgentHelper>& agentSlot() {
  static auto* slot = new std::shared_ptr<PPEAEventAgentHelper>();
  return *slot;
}

}  // namespace

// Returns a copy taken under the lock, so the caller's agent stays alive even if the slot is given
// another one meanwhile.
std::shared_ptr<PPEAEventAgentHelper> PPEASharedEventAgent() {
  std::lock_guard lock(agentMutex());
  return agentSlot();
}

PPEAEventAgentHelper::PPEAEventAgentHelper(Private)
    : queue_(platform::dispatch::Queue::serial("com.orvek.Nearlet", platform::dispatch::QoS::UserInteractive)) {}

std::shared_ptr<PPEAEventAgentHelper> PPEAEventAgentHelper::create() {
  auto agent = std::make_shared<PPEAEventAgentHelper>(Private{});
  // Has to follow make_shared: weak_from_this() is empty until a shared_ptr owns the object, so a
  // start from the constructor would queue a block that does nothing.
  agent->start();
  return agent;
}

// Weak pointers to the agent have already expired here, which is why the stop methods pass the
// plain this to name the observer. Each does nothing if its observation never began.
PPEAEventAgentHelper::~PPEAEventAgentHelper() {
  stopObservingUnlockChanges();
  stopObservingAppInstallChanges();
}

void PPEAEventAgentHelper::start() {
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Read once from the notifier; from then on installsChanged keeps the flag up to date.
    self->vazudaIsRemoved_ = ps::ZSKNearbyWatchNotifier::sharedNotifier()->isWatchAppRemoved();
    self->beginObservingAppInstallChangesIfNeeded();
    self->beginObservingUnlockChangesIfNeeded();
  });
}

void PPEAEventAgentHelper::beginObservingAppInstallChangesIfNeeded() {
  // workspace_ doubles as the mark that installs are being observed, so a second call registers
  // nothing.
  if (workspace_) return;
  workspace_ = &ac::LSApplicationWorkspace::defaultWorkspace();
  workspace_->addObserver(weak_from_this());
}

void PPEAEventAgentHelper::stopObservingAppInstallChanges() {
  if (!workspace_) return;
  workspace_->removeObserver(this);
  workspace_ = nullptr;
}

void PPEAEventAgentHelper::beginObservingUnlockChangesIfNeeded() {
  if (layoutMonitor_) return;
  // A refusal leaves layoutMonitor_ null, so the next removal of the companion app asks again.
  if (!ps::ZSKNearbyWatchNotifier::sharedNotifier()->shouldScan()) {
    agentLog().log("Not watching the display layout: no nearby-watch scan is due");
    return;
  }
  layoutMonitor_ = hs::DMSDisplayLayoutMonitor::sharedMonitorForDisplayType(hs::kDMSDisplayTypeMain);
  layoutMonitor_->addObserver(weak_from_this());
  agentLog().log("Watching the display layout for unlocks");
}

void PPEAEventAgentHelper::stopObservingUnlockChanges() {
  if (!layoutMonitor_) return;
  // The observer is removed before the monitor is invalidated. Clearing the pointer lets a later
  // begin fetch a monitor anew.
  layoutMonitor_->removeObserver(this);
  layoutMonitor_->invalidate();
  layoutMonitor_.reset();
}

void PPEAEventAgentHelper::applicationsDidInstall(const std::vector<ac::LSApplicationProxy>& applications) {
  queue_->async([weak = weak_from_this(), applications] {
    if (auto self = weak.lock()) self->installsChanged(applications, true);
  });
}

void PPEAEventAgentHelper::applicationsDidUninstall(const std::vector<ac::LSApplicationProxy>& applications) {
  queue_->async([weak = weak_from_this(), applications] {
    if (auto self = weak.lock()) self->installsChanged(applications, false);
  });
}

void PPEAEventAgentHelper::layoutMonitorDidUpdateDisplayLayout(hs::DMSDisplayLayoutMonitor&,
                                                               const hs::DMSDisplayLayout& layout,
                                                               const hs::DMSDisplayLayoutTransitionContext&) {
  queue_->async([weak = weak_from_this(), layout] {
    if (auto self = weak.lock()) self->layoutChanged(layout);
  });
}

void PPEAEventAgentHelper::installsChanged(const std::vector<ac::LSApplicationProxy>& applications, bool installed) {
  bool companion = false;
  // One match in the batch is enough, and a batch without the companion app changes nothing.
  for (const auto& app : applications) {
    if (app.bundleIdentifier == ps::kZSKCompanionAppIdentifier) {
      companion = true;
      break;
    }
  }
  if (!companion) return;
  if (installed) {
    vazudaIsRemoved_ = false;
    stopObservingUnlockChanges();
  } else {
    vazudaIsRemoved_ = true;
    beginObservingUnlockChangesIfNeeded();
  }
}

void PPEAEventAgentHelper::layoutChanged(const hs::DMSDisplayLayout& layout) {
  auto notifier = ps::ZSKNearbyWatchNotifier::sharedNotifier();
  // Returns before the flags are touched, so they keep describing the last layout seen while
  // scanning was wanted.
  if (!notifier->shouldScan()) return;
  bool home = false, lock = false;
  for (const auto& element : layout.elements) {
    if (element.identifier.empty()) continue;
    if (element.identifier == hs::kDMSHomeScreenElementIdentifier) home = true;
    if (element.identifier == hs::kDMSLockScreenElementIdentifier) lock = true;
  }
  if (home && !lock) {
    // Lock then home gives wasLocked_ true here and starts a discovery. A second home layout finds
    // it false and starts none.
    if (wasLocked_ && !wasUnlockedToHomeScreen_) {
      const bool lowPower = platform::device::TBGetBoolAnswer(platform::device::kPropertyLowPowerMode);
      const double seconds = lowPower ? kPPEALowPowerDiscoverySeconds : kPPEADiscoverySeconds;
      agentLog().log("Unlocked to the home screen: looking for nearby wrist devices for %{public}@ s", seconds);
      // The completion ignores its error, so a failed discovery is not retried before the next
      // unlock.
      notifier->discover(seconds, kPPEADiscoverySignalLimit, [](std::optional<platform::Error>) {});
    }
    wasUnlockedToHomeScreen_ = true;
    wasLocked_ = false;
    return;
  }
  notifier->cancelDiscovery();
  wasUnlockedToHomeScreen_ = false;
  // Any layout without the lock screen clears this flag: lock, then an app, then home starts no
  // discovery.
  wasLocked_ = lock;
}

}  // namespace nearlet

extern "C" void init_proximity_module() {
  if (!platform::device::TBGetBoolAnswer(platform::device::kPropertyWatchCompanion)) {
    nearlet::agentLog().log("Error: PPEAEventAgent running on unsupported HW!");
    return;
  }
  auto agent = nearlet::PPEAEventAgentHelper::create();
  // Declared outside the locked block so that the replaced agent is released, and its destructor
  // run, after the mutex is free.
  std::shared_ptr<nearlet::PPEAEventAgentHelper> earlier;
  {
    std::lock_guard lock(nearlet::agentMutex());
    earlier = std::exchange(nearlet::agentSlot(), std::move(agent));
  }
}
