#include "daemons/registry/core/switch-progress/ZRSwitchProgressTracker.h"

#include <algorithm>
#include <utility>

#include "daemons/registry/core/reports/OWDVeskRegistrySwitchReport.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Uuid;

std::optional<std::string> switchProgressString(std::uint64_t progress) {
  switch (progress) {
    case ZRSwitchProgressIdle: return "ZRSwitchProgressIdle";
    case ZRSwitchProgressStartingSwitch: return "ZRSwitchProgressStartingSwitch";
    case ZRSwitchProgressSwitching: return "ZRSwitchProgressSwitching";
    case ZRSwitchProgressConnecting: return "ZRSwitchProgressConnecting";
    case ZRSwitchProgressPendingUnlock: return "ZRSwitchProgressPendingUnlock";
    case ZRSwitchProgressSyncing: return "ZRSwitchProgressSyncing";
    default: return std::nullopt;
  }
}

std::shared_ptr<ZRSwitchProgressTracker> ZRSwitchProgressTracker::create() {
  return std::make_shared<ZRSwitchProgressTracker>(Private{});
}

ZRSwitchProgressTracker::ZRSwitchProgressTracker(Private)
    : queue_(platform::dispatch::Queue::serial(kQueueLabel)) {}

void ZRSwitchProgressTracker::setHistory(std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history,
                                         std::shared_ptr<platform::dispatch::Queue> registryQueue) {
  queue_->async([self = shared_from_this(), history = std::move(history), registryQueue = std::move(registryQueue)] {
    self->history_ = history;
    self->registryQueue_ = registryQueue;
  });
}

void ZRSwitchProgressTracker::addObserver(const std::shared_ptr<ZRSwitchProgressTrackerObserver>& observer,
                                          std::shared_ptr<platform::dispatch::Queue> queue) {
  if (!observer || !queue) return;
  std::weak_ptr<ZRSwitchProgressTrackerObserver> weak = observer;
  queue_->async([self = shared_from_this(), weak, queue = std::move(queue)] {
    auto& list = self->observers_;
    const auto same = [&weak](const ObserverEntry& entry) {
      return !entry.observer.owner_before(weak) && !weak.owner_before(entry.observer);
    };
    list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
    list.push_back({weak, queue});
  });
}

void ZRSwitchProgressTracker::removeObserver(const std::shared_ptr<ZRSwitchProgressTrackerObserver>& observer) {
  std::weak_ptr<ZRSwitchProgressTrackerObserver> weak = observer;
  queue_->sync([this, &weak] {
    std::erase_if(observers_, [&weak](const ObserverEntry& entry) {
      return entry.observer.expired() || (!entry.observer.owner_before(weak) && !weak.owner_before(entry.observer));
    });
  });
}

template <typename Call>
void ZRSwitchProgressTracker::tellObservers(Call call) {
  std::erase_if(observers_, [](const ObserverEntry& entry) { return entry.observer.expired(); });
  for (const auto& entry : observers_) {
    entry.queue->async([self = shared_from_this(), observer = entry.observer, call] {
      if (auto live = observer.lock()) call(*self, *live);
    });
  }
}

bool ZRSwitchProgressTracker::isRequested(const std::optional<Uuid>& deviceID) const {
  return switchID_ && deviceID && switchDeviceRequested_ == deviceID;
}

void ZRSwitchProgressTracker::clearStepFlags() {
  rvxSwitchFlagAPIComplete_ = false;
  rvxSwitchFlagDevicesChangedNotification_ = false;
  rvxSwitchFlagDeviceConnectedNotification_ = false;
  switchFlagCompatibilityStateNormalNotification_ = false;
}

void ZRSwitchProgressTracker::setProgress(std::uint64_t progress) {
  queue_->assertCurrent();
  if (progress == progress_) return;
  progress_ = progress;
  const auto switchID = switchID_;
  const auto target = switchID_ ? switchDeviceRequested_ : std::nullopt;

  const ZRSwitchEvent* last = switchEventLog_ && !switchEventLog_->empty() ? &switchEventLog_->back() : nullptr;
  const double duration = last ? platform::Date::now().unixTime() - last->transitionTime.unixTime() : 0.0;
  platform::registry::ZRDaemonLog().log(
      "ZRSwitchProgressTracker[%{public}@].progress = %{public}@ (%{public}@ duration %1.3f)",
      switchID ? switchID->string() : std::string("(null)"), switchProgressString(progress),
      last ? switchProgressString(last->progress) : std::nullopt, duration);
  if (progress == ZRSwitchProgressStartingSwitch || progress == ZRSwitchProgressSwitching) clearStepFlags();

  tellObservers([progress, switchID, target](ZRSwitchProgressTracker& tracker, ZRSwitchProgressTrackerObserver& observer) {
    observer.switchProgressTrackerDidChangeProgress(tracker, progress, switchID, target);
  });
  if (switchEventLog_) switchEventLog_->push_back({progress, platform::Date::now()});

  if (progress == ZRSwitchProgressIdle) {
    logSwitch();
    switchID_.reset();
    switchEventLog_.reset();
    // A finished switch leaves nothing behind for a later notification to act on.
    clearStepFlags();
  }
}

void ZRSwitchProgressTracker::closeSwitch(Close how) {
  if (progress_ == ZRSwitchProgressIdle) return;
  const auto switchID = switchID_;
  tellObservers([how, switchID](ZRSwitchProgressTracker& tracker, ZRSwitchProgressTrackerObserver& observer) {
    if (how == Close::Aborted) {
      observer.switchProgressTrackerDidAbortSwitch(tracker, switchID);
    } else {
      observer.switchProgressTrackerDidFinishSwitch(tracker, switchID);
    }
  });
  setProgress(ZRSwitchProgressIdle);
}

void ZRSwitchProgressTracker::checkForSwitchCompletion() {
  if (!rvxSwitchFlagAPIComplete_ || !rvxSwitchFlagDevicesChangedNotification_) return;
  if (!rvxSwitchFlagDeviceConnectedNotification_) {
    setProgress(ZRSwitchProgressConnecting);
  } else if (firstUnlocked_ && switchFlagCompatibilityStateNormalNotification_) {
    setProgress(ZRSwitchProgressSyncing);
  } else {
    setProgress(ZRSwitchProgressPendingUnlock);
  }
}

double ZRSwitchProgressTracker::durationOfProgress(std::uint64_t progress) const {
  if (!switchEventLog_) return 0;
  const auto& log = *switchEventLog_;
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i].progress == progress) return log[i + 1].transitionTime.unixTime() - log[i].transitionTime.unixTime();
  }
  return 0;
}

void ZRSwitchProgressTracker::logSwitch() {
  if (!history_ || !registryQueue_) return;
  const double switching = durationOfProgress(ZRSwitchProgressSwitching);
  const double starting = durationOfProgress(ZRSwitchProgressStartingSwitch);
  registryQueue_->async([history = history_, left = switchToDevice_, type = switchType_, switching, starting] {
    std::shared_ptr<const platform::registry::ZRMutableDevice> leftDevice;
    if (left) {
      std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> collection = history->deviceCollection();
      leftDevice = (*collection)[*left];
    }
    OWDVeskRegistrySwitchReport::submitWithHistory(*history, leftDevice, type, switching + starting, switching,
                                                   starting, 0);
  });
}

// ---- Steps ----

void ZRSwitchProgressTracker::receivedUserSwitchRequest(const Uuid& deviceID, const std::optional<Uuid>& leftDeviceID,
                                                        std::uint32_t switchType) {
  queue_->async([self = shared_from_this(), deviceID, leftDeviceID, switchType] {
    self->closeSwitch(Close::Aborted);
    self->switchID_ = Uuid::random();
    self->switchDeviceRequested_ = deviceID;
    self->switchType_ = switchType;
    self->switchEventLog_.emplace();
    self->switchToDevice_ = leftDeviceID;
    self->setProgress(ZRSwitchProgressStartingSwitch);
  });
}

void ZRSwitchProgressTracker::calledRVXSwitchWithDeviceID(const Uuid& deviceID) {
  queue_->async([self = shared_from_this(), deviceID] {
    if (self->isRequested(deviceID)) self->setProgress(ZRSwitchProgressSwitching);
  });
}

void ZRSwitchProgressTracker::receivedRVXSwitchCompletion() {
  queue_->async([self = shared_from_this()] {
    if (self->progress_ != ZRSwitchProgressSwitching) return;
    self->rvxSwitchFlagAPIComplete_ = true;
    self->checkForSwitchCompletion();
  });
}

void ZRSwitchProgressTracker::receivedRVXDevicesChangedNotification(const std::optional<Uuid>& defaultPairedDeviceID) {
  queue_->async([self = shared_from_this(), defaultPairedDeviceID] {
    if (self->progress_ != ZRSwitchProgressSwitching || !self->isRequested(defaultPairedDeviceID)) return;
    self->rvxSwitchFlagDevicesChangedNotification_ = true;
    self->checkForSwitchCompletion();
  });
}

void ZRSwitchProgressTracker::receivedRVXConnectedNotification(const std::optional<Uuid>& defaultPairedDeviceID) {
  queue_->async([self = shared_from_this(), defaultPairedDeviceID] {
    if (!self->isRequested(defaultPairedDeviceID)) return;
    self->rvxSwitchFlagDeviceConnectedNotification_ = true;
    if (self->progress_ == ZRSwitchProgressConnecting) {
      self->setProgress(self->firstUnlocked_ ? ZRSwitchProgressSyncing : ZRSwitchProgressPendingUnlock);
    }
  });
}

void ZRSwitchProgressTracker::receivedCompatibilityStateNormalNotification(const Uuid& deviceID) {
  queue_->async([self = shared_from_this(), deviceID] {
    if (!self->isRequested(deviceID)) return;
    self->switchFlagCompatibilityStateNormalNotification_ = true;
    self->checkForSwitchCompletion();
  });
}

void ZRSwitchProgressTracker::setFirstUnlocked() {
  queue_->async([self = shared_from_this()] {
    self->firstUnlocked_ = true;
    if (self->progress_ == ZRSwitchProgressPendingUnlock && self->rvxSwitchFlagDeviceConnectedNotification_) {
      self->setProgress(ZRSwitchProgressSyncing);
    }
  });
}

void ZRSwitchProgressTracker::initialSyncDidCompleteForPairingIdentifier(const Uuid& pairingID) {
  queue_->async([self = shared_from_this(), pairingID] {
    if (self->progress_ == ZRSwitchProgressSyncing && self->isRequested(pairingID)) self->closeSwitch(Close::Finished);
  });
}

ZRSwitchProgressTracker::Snapshot ZRSwitchProgressTracker::snapshot() {
  Snapshot out;
  queue_->sync([this, &out] {
    out.progress = progress_;
    out.switchID = switchID_;
    if (switchEventLog_) out.eventLog = *switchEventLog_;
  });
  return out;
}

}  // namespace quellind
