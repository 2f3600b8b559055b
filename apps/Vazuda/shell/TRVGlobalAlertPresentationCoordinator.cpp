#include "apps/Vazuda/shell/TRVGlobalAlertPresentationCoordinator.h"

#include <cmath>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"

namespace vazuda {

using namespace platform::ui;

namespace {
constexpr const char* kPrefix = "TRVGlobalAlertPresentationCoordinator: ";
}

std::shared_ptr<TRVGlobalAlertPresentationCoordinator> TRVGlobalAlertPresentationCoordinator::create() {
  auto made = std::shared_ptr<TRVGlobalAlertPresentationCoordinator>(new TRVGlobalAlertPresentationCoordinator());
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = made;
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->start();
  });
  return made;
}

std::shared_ptr<TRVGlobalAlertPresentationCoordinator> TRVGlobalAlertPresentationCoordinator::sharedInstance() {
  static std::shared_ptr<TRVGlobalAlertPresentationCoordinator> shared = create();
  return shared;
}

TRVGlobalAlertPresentationCoordinator::~TRVGlobalAlertPresentationCoordinator() {
  if (statusToken_) NSNotificationCenter::defaultCenter().removeObserver(statusToken_);
}

void TRVGlobalAlertPresentationCoordinator::start() {
  if (statusToken_) return;
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
  statusToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryStatusDidChange, nullptr, [weak](const NSNotification& n) {
        if (auto self = weak.lock()) self->setVeskRegistryStatus(n.userInfo.get(ZRPairedDeviceRegistryStatusKey).uint64Value());
      });
  setVeskRegistryStatus(static_cast<std::uint64_t>(ZRAppRegistry::sharedInstance()->status()));
}

void TRVGlobalAlertPresentationCoordinator::addAlertPresenterObserver(
    std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver> observer) {
  observers_.push_back(std::move(observer));
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
}

void TRVGlobalAlertPresentationCoordinator::removeAlertPresenterObserver(const TRVGlobalAlertPresentationCoordinatorObserver* observer) {
  std::erase_if(observers_, [observer](const auto& o) {
    auto locked = o.lock();
    return !locked || locked.get() == observer;
  });
}

std::string TRVGlobalAlertPresentationCoordinator::stringForAlertType(std::uint64_t type) {
  static const char* kNames[] = {"Syncing", "Migrating", "Unpairing"};
  return type < 3 ? kNames[type] : "Unknown";
}

void TRVGlobalAlertPresentationCoordinator::setPairedSyncSaysSyncNeeded(bool needed) {
  if (needed == syncNeeded_) return;
  mgb_vazuda_log().log("%@setPairedSyncSaysSyncNeeded: %@", kPrefix, needed ? "YES" : "NO");
  syncNeeded_ = needed;
  update();
}

void TRVGlobalAlertPresentationCoordinator::setVeskRegistrySaysStartSync(bool advised) {
  if (advised == syncAdvised_) return;
  mgb_vazuda_log().log("%@setVeskRegistrySaysStartSync: %@", kPrefix, advised ? "YES" : "NO");
  syncAdvised_ = advised;
  update();
}

void TRVGlobalAlertPresentationCoordinator::setPairedSyncSaysSyncActive(bool active) {
  if (active == syncActive_) return;
  mgb_vazuda_log().log("%@setPairedSyncSaysSyncActive: %@", kPrefix, active ? "YES" : "NO");
  syncActive_ = active;
  update();
}

void TRVGlobalAlertPresentationCoordinator::setVeskRegistryStatus(std::uint64_t status) {
  if (status == status_) return;
  mgb_vazuda_log().log("%@setVeskRegistryStatus: %ld", kPrefix, status);
  status_ = status;
  update();
}

void TRVGlobalAlertPresentationCoordinator::setPairedSyncProgress(double progress) {
  if (progress == progress_) return;
  progress_ = progress;
  updateSyncProgress(false);
}

void TRVGlobalAlertPresentationCoordinator::syncSessionUpdated(std::int64_t type, std::int64_t state, double progress) {
  if (type == 1) {
    mgb_vazuda_log().log("%@Ignoring Reunion Update (%s)", kPrefix, __func__);
    return;
  }
  setPairedSyncProgress(progress);
  setPairedSyncSaysSyncActive(state == 1);
}

void TRVGlobalAlertPresentationCoordinator::syncSessionInvalidated(std::int64_t type) {
  if (type == 1) return;
  // A finished session is whole: progress runs from 0 to 1 like every other report.
  setPairedSyncProgress(1.0);
  setPairedSyncSaysSyncActive(false);
}

void TRVGlobalAlertPresentationCoordinator::updateAlerts() {
  auto set = [this](std::uint64_t type, bool wanted) {
    const std::int64_t before = active_;
    if (wanted) {
      active_ |= std::int64_t{1} << type;
    } else {
      active_ &= ~(std::int64_t{1} << type);
    }
    if (before != active_) {
      mgb_vazuda_log().log(wanted ? "%@_presentModalAlert:%ld = %x" : "%@_dismissModalAlert:%ld = %x", kPrefix, type, active_);
    }
  };
  const bool hasWatch = ZRAppRegistry::sharedInstance()->getActivePairedDevice() != nullptr;
  set(TRVGlobalAlertSyncing, hasWatch && ((syncNeeded_ && syncAdvised_) || syncActive_));
  set(TRVGlobalAlertMigrating, status_ == ZRRegistryStatusMigrating);
  set(TRVGlobalAlertUnpairing, status_ == ZRRegistryStatusUnpairing);
}

void TRVGlobalAlertPresentationCoordinator::update() {
  updateAlerts();
  std::optional<std::uint64_t> wanted;
  for (std::uint64_t type : {TRVGlobalAlertUnpairing, TRVGlobalAlertMigrating, TRVGlobalAlertSyncing}) {
    if (active_ & (std::int64_t{1} << type)) {
      wanted = type;
      break;
    }
  }
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
  if (!wanted || *wanted != alertType_) {
    if (presented_ && !presenting_) {
      mgb_vazuda_log().log("%@Dismissing VC %@", kPrefix, stringForAlertType(alertType_));
      presenting_ = true;
      const auto type = alertType_;
      enumerate(
          [this, type](TRVGlobalAlertPresentationCoordinatorObserver& o, std::function<void()> done) {
            o.globalAlertPresentationCoordinatorDismissAlert(*this, type, std::move(done));
          },
          [weak] {
            auto self = weak.lock();
            if (!self) return;
            mgb_vazuda_log().log("%@Dismissing VC %@ complete", kPrefix, stringForAlertType(self->alertType_));
            self->presenting_ = false;
            self->presented_ = false;
            self->update();
          });
    }
    if (!wanted) return;
  }
  if (presented_ || presenting_) return;
  mgb_vazuda_log().log("%@Displaying VC %@", kPrefix, stringForAlertType(*wanted));
  presenting_ = true;
  alertType_ = *wanted;
  const auto type = *wanted;
  enumerate(
      [this, type](TRVGlobalAlertPresentationCoordinatorObserver& o, std::function<void()> done) {
        o.globalAlertPresentationCoordinatorPresentAlert(*this, type, std::move(done));
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        mgb_vazuda_log().log("%@Displaying VC %@ complete", kPrefix, stringForAlertType(self->alertType_));
        self->presenting_ = false;
        self->presented_ = true;
        self->update();
      });
  if (type == TRVGlobalAlertSyncing) updateSyncProgress(true);
}

void TRVGlobalAlertPresentationCoordinator::updateSyncProgress(bool forced) {
  if (!forced && std::trunc(lastDisplayedProgress_ * 100) == std::trunc(progress_ * 100)) return;
  lastDisplayedProgress_ = progress_;
  mgb_vazuda_log().log("%@Sync progress update %1.2f", kPrefix, progress_);
  for (auto& weak : observers_) {
    if (auto observer = weak.lock()) observer->globalAlertPresentationCoordinatorSyncProgressDidUpdate(*this, progress_);
  }
}

void TRVGlobalAlertPresentationCoordinator::enumerate(
    const std::function<void(TRVGlobalAlertPresentationCoordinatorObserver&, std::function<void()>)>& step,
    std::function<void()> completion) {
  std::vector<std::shared_ptr<TRVGlobalAlertPresentationCoordinatorObserver>> live;
  for (auto& weak : observers_) {
    if (auto observer = weak.lock()) live.push_back(observer);
  }
  if (live.empty()) {
    platform::dispatch::Queue::main()->async(std::move(completion));
    return;
  }
  auto remaining = std::make_shared<std::size_t>(live.size());
  auto finish = std::make_shared<std::function<void()>>(std::move(completion));
  for (auto& observer : live) {
    // Each observer's completion counts once, however often the observer calls it.
    auto called = std::make_shared<bool>(false);
    step(*observer, [remaining, finish, called] {
      if (*called) return;
      *called = true;
      if (--*remaining == 0) platform::dispatch::Queue::main()->async(*finish);
    });
  }
}

}  // namespace vazuda
