/*
 * Runs one sync session at a time, starting its activities one after another and recording their
 * progress, interruptions, timeouts and errors in the session. An accepted session is started in a
 * later block on the serial queue; from then on each activity that finishes leads to the next one,
 * until the queue is empty and the session is marked complete and cleared. Session changes go
 * through apply(), which tells the observers. Callbacks from activities and timers may come late,
 * so those that end or restart an activity first check that it is still the current one.
 */
#include "daemons/paired-sync/daemon/PSDScheduler.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/apps/RHVSystemService.h"
#include "platform/base/UserDefaults.h"
#include "daemons/paired-sync/daemon/PSDTimeoutDiagnostics.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"

namespace gorvand {

using platform::pairedsync::ActivityState;
using platform::pairedsync::PSYErrorForCode;
using platform::pairedsync::PSYSyncOptions;
using platform::pairedsync::SyncSessionState;

namespace {

const platform::log::Logger& schedulerLogger() { return platform::log::Logger::get("com.orvek.pairedsync", "scheduler"); }


}  // namespace

PSDSchedulerEnvironment PSDSchedulerEnvironment::standard() {
  PSDSchedulerEnvironment env;
  // The scheduler passes its own queue here, so an activity's handlers run where the scheduler's
  // state may be touched.
  env.makeActivity = [](const PSYActivityInfo& info, std::shared_ptr<platform::dispatch::Queue> queue) {
    // A service that names an application has it started, in the background, before its
    // sync begins.
    PSDApplicationLauncher launcher = [](const std::string& bundleIdentifier,
                                         std::function<void(std::optional<Error>)> done) {
      namespace apps = platform::apps;
      platform::Dictionary options;
      options.set(apps::RHVOpenApplicationOptionKeyActivateSuspended, platform::Value(true));
      apps::RHVSystemService::sharedService()->openApplication(
          bundleIdentifier, options, [done = std::move(done)](const std::optional<Error>& error) { done(error); });
    };
    return std::make_shared<PSDActivity>(info, std::move(queue), std::move(launcher));
  };
  // The result says whether the link is down right now, and the counter how many dropouts there
  // have been. Callers need both, since a link can drop and come back between two readings.
  env.readDropoutCounter = [](std::uint64_t* dropouts) {
    return platform::registry::ZRConnectivitySubscriber::getDropoutCounter(dropouts);
  };
  // Synchronizes before each read, so a changed preference applies from the next activity on.
  env.activityTimeoutPreference = [] {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(platform::pairedsync::PSYRerovoRoroDomainName);
    return defaults.getAppDoubleValue(kActivityTimeoutPreferenceKey, platform::pairedsync::PSYRerovoRoroDomainName);
  };
  // Bound to the scheduler's queue once it exists (create()).
  env.takeStackshots = nullptr;
  // The prompt object is made once, when the environment is built, and shared by the calls that
  // follow.
  env.showTimeoutPrompt = [prompt = PSDTimeoutPrompt::standard()](SyncSessionType type) {
    prompt->popATimeoutAlert(type);
  };
  // Does nothing until setShouldRelaunchHandler() puts a real handler in place.
  env.setShouldRelaunch = [](bool) {};
  env.postLocal = [](const std::string& name) { schedulerLogger().debug("Posting %{public}@", name); };
  env.postSystem = [](const std::string& name) { platform::notify::post(name); };
  return env;
}

namespace {
platform::launch::SharedInstance<PSDScheduler>& schedulerSlot() {
  static platform::launch::SharedInstance<PSDScheduler> slot("PSDScheduler");
  return slot;
}
}  // namespace

std::shared_ptr<PSDScheduler> PSDScheduler::sharedScheduler() { return schedulerSlot().get(); }

void PSDScheduler::setSharedScheduler(const std::shared_ptr<PSDScheduler>& made) { schedulerSlot().set(made); }

std::shared_ptr<PSDScheduler> PSDScheduler::create(PSDSchedulerEnvironment environment) {
  PSDSchedulerEnvironment standard = PSDSchedulerEnvironment::standard();
  // Fills in a member only if the caller left it empty, so a caller can replace single functions
  // and keep the rest.
  auto fill = [](auto& member, auto& fallback) {
    if (!member) member = std::move(fallback);
  };
  fill(environment.makeActivity, standard.makeActivity);
  fill(environment.readDropoutCounter, standard.readDropoutCounter);
  fill(environment.activityTimeoutPreference, standard.activityTimeoutPreference);
  fill(environment.takeStackshots, standard.takeStackshots);
  fill(environment.showTimeoutPrompt, standard.showTimeoutPrompt);
  fill(environment.setShouldRelaunch, standard.setShouldRelaunch);
  fill(environment.postLocal, standard.postLocal);
  fill(environment.postSystem, standard.postSystem);
  auto scheduler = std::make_shared<PSDScheduler>(Private{}, std::move(environment));
  // Still empty when the caller gave none, because the standard one needs the queue that the
  // constructor has just made. The function captures the queue alone; capturing the scheduler
  // would make the scheduler own itself through env_.
  if (!scheduler->env_.takeStackshots) {
    scheduler->env_.takeStackshots = [queue = scheduler->queue_](const std::string& label) {
      PSDTakeStackshotSequence(label, queue);
    };
  }
  return scheduler;
}

// The queue is serial, so blocks that change the session, the activities, the timers or the
// observers cannot overlap, and these members need no lock.
PSDScheduler::PSDScheduler(Private, PSDSchedulerEnvironment environment)
    : env_(std::move(environment)), queue_(platform::dispatch::Queue::serial("com.orvek.gorvand.scheduler")) {}

PSDScheduler::~PSDScheduler() {
  // The timers' callbacks hold the scheduler weakly, so one that is already on its way finds
  // nothing and returns.
  for (auto& [activity, timer] : timeoutTimers_) timer->invalidate();
}

void PSDScheduler::setShouldRelaunchHandler(std::function<void(bool)> handler) {
  // Set on the queue because blocks there read env_; work queued earlier still sees the former
  // handler.
  queue_->async([self = shared_from_this(), handler = std::move(handler)] { self->env_.setShouldRelaunch = handler; });
}

// ---- observers -----------------------------------------------------------------------

void PSDScheduler::addSchedulerObserver(const std::shared_ptr<PSDSchedulerObserver>& observer) {
  if (!observer) return;
  // The scheduler does not keep observers alive. The address serves as the key, so adding the same
  // observer twice leaves one entry.
  std::weak_ptr<PSDSchedulerObserver> weak = observer;
  queue_->async([self = shared_from_this(), weak, key = observer.get()] { self->observers_[key] = weak; });
}

void PSDScheduler::removeSchedulerObserver(const std::shared_ptr<PSDSchedulerObserver>& observer) {
  // Waits for the block that is running, so once this returns the scheduler makes no further calls
  // to the observer. It must not be called on the scheduler's queue, which would then wait for
  // itself.
  queue_->sync([&] { observers_.erase(observer.get()); });
}

// Returns strong references, so no observer can go away while the others are being told, and drops
// the entries of those already gone. Must run on the queue.
std::vector<std::shared_ptr<PSDSchedulerObserver>> PSDScheduler::liveObservers() {
  std::vector<std::shared_ptr<PSDSchedulerObserver>> live;
  for (auto it = observers_.begin(); it != observers_.end();) {
    if (auto strong = it->second.lock()) {
      live.push_back(std::move(strong));
      ++it;
    } else {
      it = observers_.erase(it);
    }
  }
  return live;
}

// ---- sessions ------------------------------------------------------------------------

bool PSDScheduler::scheduleSyncSession(const std::optional<PSYSyncSession>& session) {
  bool accepted = false;
  // Synchronous so that the caller learns at once whether the session was taken, and for that
  // reason not to be called on the scheduler's own queue.
  queue_->sync([&] {
    if (syncSession_) {
      schedulerLogger().log("Tried to schedule a sync session %{public}@", session ? session->sessionIdentifier : "(null)");
      schedulerLogger().log(" while one already exists %{public}@", syncSession_->sessionIdentifier);
      return;
    }
    if (!session) {
      schedulerLogger().error("Tried to schedule a nil syncSession");
      return;
    }
    if (session->syncSessionState == SyncSessionState::Complete) {
      schedulerLogger().log("Tried to schedule a completed sync session %{public}@", session->sessionIdentifier);
      return;
    }
    schedulerLogger().log("Scheduling syncSession %{public}@", session->sessionIdentifier);
    syncSession_ = session;
    activityQueue_.clear();
    // Only activities that are not yet complete are queued. For a resumed session with three
    // activities of which one is done, two are run.
    for (const auto& record : session->incompleteActivities()) {
      auto activity = env_.makeActivity(record.activityInfo, queue_);
      activity->setDelegate(weak_from_this());
      activityQueue_.push_back(std::move(activity));
    }
    accepted = true;
    // Starting in a later block lets the caller have its answer before the observers hear of the
    // session.
    queue_->async([self = shared_from_this(), identifier = session->sessionIdentifier] {
      // A session cancelled before this ran is not started.
      if (!self->syncSession_ || self->syncSession_->sessionIdentifier != identifier) return;
      // A copy, so the observers see the session as it was before it is marked running just below.
      PSYSyncSession started = *self->syncSession_;
      for (auto& observer : self->liveObservers()) observer->schedulerWillStartSyncSession(*self, started);
      self->apply(self->syncSession_->syncSessionByUpdatingSyncSessionState(SyncSessionState::Running));
      self->dequeueNextActivity();
    });
  });
  return accepted;
}

std::optional<PSYSyncSession> PSDScheduler::syncSession() {
  // Waiting on the queue from a block that runs on it would deadlock, so such a caller reads the
  // member directly.
  if (queue_->isCurrent()) return syncSession_;
  std::optional<PSYSyncSession> copy;
  queue_->sync([&] { copy = syncSession_; });
  return copy;
}

void PSDScheduler::apply(const PSYSyncSession& updated) {
  // Observers hear of real changes only. Replacing syncSession_ also ends the life of any record
  // pointer taken from it, so callers copy the record before they apply a change.
  if (!syncSession_ || *syncSession_ == updated) return;
  PSYSyncSessionUpdate update{syncSession_, updated};
  syncSession_ = updated;
  for (auto& observer : liveObservers()) observer->schedulerDidUpdateSyncSession(*this, update);
}

void PSDScheduler::applyActivity(const PSYSyncSessionActivity& record) {
  if (!syncSession_) return;
  // The lookup yields nothing if the session could not be updated with this record; the session
  // then stays as it is and nobody is told.
  if (auto updated = syncSession_->syncSessionByUpdatingActivities({record})) apply(*updated);
}

bool PSDScheduler::evaluateDropout(const PSYSyncSessionActivity& old) {
  std::uint64_t dropouts = 0;
  bool down = env_.readDropoutCounter(&dropouts);
  // A dropout counts if the link is down now, was seen down before, or dropped since the start.
  // With a start count of 4 and a reading of 5, the answer is true even if the link is back up.
  return down || old.sawADropout || old.startDropoutCount != dropouts;
}

// ---- activities ----------------------------------------------------------------------

void PSDScheduler::dequeueNextActivity() {
  // The activity being left must not report progress any more.
  if (currentActivity_) currentActivity_->setDelegate({});
  if (activityQueue_.empty()) {
    currentActivity_ = nullptr;
    scheduledActivitiesDidComplete();
    return;
  }
  // Set before the start, since answers are accepted only for the current activity.
  currentActivity_ = activityQueue_.front();
  activityQueue_.erase(activityQueue_.begin());
  startActivity(currentActivity_);
}

void PSDScheduler::startActivity(const std::shared_ptr<PSDActivity>& activity) {
  const std::string& label = activity->activityInfo().label;
  const PSYSyncSessionActivity* current = syncSession_ ? syncSession_->activityForLabel(label) : nullptr;
  if (!current) return;
  PSYSyncOptions options;
  options.dryRun = shouldLaunchAsDryRun();
  options.pairingIdentifier = syncSession_->pairingIdentifier;
  options.sessionIdentifier = syncSession_->sessionIdentifier;
  options.syncSessionType = syncSession_->syncSessionType;

  schedulerLogger().log("Starting activity %{public}@", label);
  std::uint64_t dropouts = 0;
  bool down = env_.readDropoutCounter(&dropouts);
  // Copying the whole record keeps the interruption count, the progress and the bytes to send when
  // an interrupted activity is started again. The dropout fields are set anew, so each start is
  // measured from its own reading.
  PSYSyncSessionActivity record = *current;
  record.activityState = ActivityState::Running;
  record.finishedSending = false;
  record.startDropoutCount = dropouts;
  record.sawADropout = down;
  applyActivity(record);

  // The timer runs before the request is made, so the time taken by a pre-launch counts towards
  // the timeout. A restart after an interruption gets a new, full period.
  scheduleTimeout(activity);
  // The handlers hold the activity weakly: it keeps them (through its connection) until
  // the service answers.
  std::weak_ptr<PSDScheduler> weak = weak_from_this();
  std::weak_ptr<PSDActivity> weakActivity = activity;
  activity->beginSyncWithOptions(
      options,
      [weak, weakActivity, label = label](bool success, const std::optional<Error>& error) {
        schedulerLogger().log("Activity %{public}@ finished with success: %d error %{public}@", label, success ? 1 : 0,
                     error ? error->description() : "(null)");
        auto self = weak.lock();
        auto target = weakActivity.lock();
        if (self && target) self->finishActivity(target, success, error);
      },
      [weak, weakActivity, label = label](const Error& error) {
        schedulerLogger().error("Error with activity %{public}@ - %{public}@", label, error.description());
        auto self = weak.lock();
        auto target = weakActivity.lock();
        if (self && target) self->activityWasInterrupted(target);
      });
}

double PSDScheduler::timeoutForActivity(const PSYActivityInfo& info) const {
  // The service's own timeout wins, then the preference, then the default; zero and negative
  // values count as not set. With timeoutSeconds 0 and a preference of 90, the timeout is 90
  // seconds. A preference that is NaN or infinite falls through to the default.
  if (info.timeoutSeconds && *info.timeoutSeconds > 0) return *info.timeoutSeconds;
  double preference = env_.activityTimeoutPreference();
  if (preference > 0 && std::isfinite(preference)) return preference;
  return kDefaultActivityTimeout;
}

void PSDScheduler::scheduleTimeout(const std::shared_ptr<PSDActivity>& activity) {
  double seconds = timeoutForActivity(activity->activityInfo());
  schedulerLogger().log("Scheduling timeout for activity %{public}@ in %1.2f seconds", activity->activityInfo().label, seconds);
  std::weak_ptr<PSDScheduler> weak = weak_from_this();
  std::weak_ptr<PSDActivity> weakActivity = activity;
  auto timer = platform::dispatch::PersistentTimer::create(
      seconds, "com.orvek.pairedsync.activity." + activity->activityInfo().label, [weak, weakActivity] {
        auto self = weak.lock();
        auto target = weakActivity.lock();
        if (!self || !target) return;
        schedulerLogger().log("Activity %{public}@ timed out", target->activityInfo().label);
        self->activityDidTimeout(target);
      });
  timer->setMinimumEarlyFireProportion(1.0);
  // The old timer is invalidated before its entry is replaced, so it cannot time out the
  // activity's new run.
  if (auto old = timeoutTimers_.find(activity.get()); old != timeoutTimers_.end()) old->second->invalidate();
  timeoutTimers_[activity.get()] = timer;
  timer->schedule(queue_);
}

// Calling this again for the same activity does nothing, which activityDidTimeout() and
// finishActivity() rely on, as both clear the timer. The pointer must still be valid, since the
// label is read through it.
void PSDScheduler::clearTimer(const PSDActivity* activity) {
  auto it = timeoutTimers_.find(activity);
  if (it == timeoutTimers_.end()) return;
  schedulerLogger().error("Activity %{public}@ timer cleared.", activity->activityInfo().label);
  it->second->invalidate();
  timeoutTimers_.erase(it);
}

std::vector<std::string> PSDScheduler::armedTimerIdentifiers() {
  std::vector<std::string> ids;
  // Works both on the queue and off it, choosing between a direct call and a synchronous one.
  auto collect = [&] {
    for (auto& [activity, timer] : timeoutTimers_)
      if (timer->isValid()) ids.push_back(timer->serviceIdentifier());
  };
  if (queue_->isCurrent())
    collect();
  else
    queue_->sync(collect);
  return ids;
}

bool PSDScheduler::shouldHandle(const std::shared_ptr<PSDActivity>& activity) const {
  // After a cancel or clean-up currentActivity_ is null, so late answers are turned away. A
  // current activity also implies a session, which is why callers use syncSession_ unchecked after
  // this test.
  return activity && activity == currentActivity_;
}

void PSDScheduler::finishActivity(const std::shared_ptr<PSDActivity>& activity, bool success,
                                  std::optional<Error> error) {
  // If a timeout and the service's answer come close together, both queue this block. The first
  // one moves on to the next activity, and the second then fails shouldHandle() and changes
  // nothing.
  queue_->async([self = shared_from_this(), activity, success, error = std::move(error)] {
    self->clearTimer(activity.get());
    if (!self->shouldHandle(activity)) return;
    const PSYSyncSessionActivity* old = self->syncSession_->activityForLabel(activity->activityInfo().label);
    if (old) {
      PSYSyncSessionActivity record = *old;
      // An ended activity counts as fully progressed even if it failed, so the session's progress
      // does not hang on it. An error that came along with success is dropped.
      record.progress = 1.0f;
      record.error = success ? std::nullopt : error;
      record.activityState = ActivityState::Ended;
      record.sawADropout = self->evaluateDropout(*old);
      self->applyActivity(record);
    }
    // Runs even if the session has no record for the label, so the remaining activities still get
    // their turn.
    self->dequeueNextActivity();
  });
}

void PSDScheduler::activityWasInterrupted(const std::shared_ptr<PSDActivity>& activity) {
  // Without this the timer of the interrupted run would go on counting during the restart.
  clearTimer(activity.get());
  if (!shouldHandle(activity)) return;
  const std::string& label = activity->activityInfo().label;
  const PSYSyncSessionActivity* old = syncSession_->activityForLabel(label);
  if (!old) return;
  PSYSyncSessionActivity record = *old;
  // The interruption is applied as an end of its own, so observers see it before startActivity()
  // sets the record back to running.
  record.activityState = ActivityState::Ended;
  record.interruptionCount = old->interruptionCount + 1;
  record.sawADropout = evaluateDropout(*old);
  applyActivity(record);
  // The count includes the interruption just recorded. If the limit were 3, the first and second
  // would restart the activity and the third would give it up.
  if (record.interruptionCount < kMaximumInterruptionCount) {
    startActivity(activity);
    return;
  }
  schedulerLogger().error("Activity %{public}@ was interrupted %d times.  Bailing out and moving onto the next activity.", label,
                 static_cast<int>(record.interruptionCount));
  env_.takeStackshots("Sync client " + label + " interrupted");
  // Giving up goes through the ordinary finish, which stores the error and starts the next
  // activity.
  finishActivity(activity, false, Error(kInterruptedErrorDomain, kInterruptedErrorCode));
}

void PSDScheduler::activityDidTimeout(const std::shared_ptr<PSDActivity>& activity) {
  // The timer has fired, but its entry remains in the map until it is removed here.
  clearTimer(activity.get());
  if (!shouldHandle(activity)) return;
  const std::string& label = activity->activityInfo().label;
  const PSYSyncSessionActivity* record = syncSession_->activityForLabel(label);
  if (!record) return;
  std::uint64_t dropouts = 0;
  bool down = env_.readDropoutCounter(&dropouts);
  // Without a disconnection, the count is unchanged since the start and the link is up now. A
  // start count of 2 and a reading of 2 on a working link puts the timeout down to the service and
  // not to the connection.
  bool withoutDisconnection = dropouts == record->startDropoutCount && !down;
  schedulerLogger().error("Activity %{public}@ timed out - moving on to next activity. dropout=%s", label,
                 withoutDisconnection ? "NO" : "YES");
  // The choice of code matters later: scheduledActivitiesDidComplete() shows the prompt for a
  // plain timeout but not for this one.
  Error error = PSYErrorForCode(platform::pairedsync::PSYErrorTimedOutWithDropout);
  if (withoutDisconnection) {
    schedulerLogger().error("Activity %{public}@ timed out and there was no disconnection. Taking stackshots, setting error.",
                   label);
    env_.takeStackshots("Sync client " + label + " timed out");
    error = PSYErrorForCode(platform::pairedsync::PSYErrorTimedOut);
  }
  finishActivity(activity, false, error);
}

void PSDScheduler::activityDidCompleteSending(const std::shared_ptr<PSDActivity>& activity) {
  // Reports are moved to the queue before the session is read. The record is found by label, and a
  // report that comes after the session was cleared is ignored.
  queue_->async([self = shared_from_this(), activity] {
    if (!self->syncSession_) return;
    const PSYSyncSessionActivity* old = self->syncSession_->activityForLabel(activity->activityInfo().label);
    if (!old) return;
    PSYSyncSessionActivity record = *old;
    record.finishedSending = true;
    // Evaluated at this point too, so a dropout during sending is on record before the activity
    // ends.
    record.sawADropout = self->evaluateDropout(*old);
    self->applyActivity(record);
  });
}

void PSDScheduler::activityDidUpdateProgress(const std::shared_ptr<PSDActivity>& activity, float progress) {
  queue_->async([self = shared_from_this(), activity, progress] {
    if (std::isnan(progress)) {
      schedulerLogger().error("Current progress is NAN");
      return;
    }
    if (!self->syncSession_) return;
    const PSYSyncSessionActivity* old = self->syncSession_->activityForLabel(activity->activityInfo().label);
    if (!old) return;
    // Progress is kept between 0 and 1 and only ever rises. With 0.6 on record, a report of 0.4 is
    // ignored and one of 1.7 is stored as 1.0.
    float clamped = std::clamp(progress, 0.0f, 1.0f);
    if (clamped > old->progress) self->applyActivity(old->syncSessionActivityByUpdatingProgress(clamped));
  });
}

// A service started again within the session says only what it still has: its weight stays
// the largest it said, so its share of the session does not shrink under what it sent.
void PSDScheduler::activityWillSend(const std::shared_ptr<PSDActivity>& activity, std::uint64_t bytes) {
  queue_->async([self = shared_from_this(), activity, bytes] {
    if (!self->syncSession_) return;
    const PSYSyncSessionActivity* old = self->syncSession_->activityForLabel(activity->activityInfo().label);
    // With 500 bytes on record, a later report of 200 changes nothing, while one of 800 replaces
    // it.
    if (!old || bytes <= old->toSend) return;
    schedulerLogger().log("Activity %{public}@ has %{public}@ bytes to send", activity->activityInfo().label, std::to_string(bytes));
    PSYSyncSessionActivity record = *old;
    record.toSend = bytes;
    self->applyActivity(record);
  });
}

// ---- completion, clean-up and cancel -------------------------------------------------

void PSDScheduler::scheduledActivitiesDidComplete() {
  schedulerLogger().log("All scheduled activities completed");
  // A reference into the current session, valid only until apply() below replaces that session;
  // everything that reads it has to come first.
  const auto& activities = syncSession_->activities;
  bool sawDropout = std::any_of(activities.begin(), activities.end(), [](auto& a) { return a.sawADropout; });
  bool timedOut = std::any_of(activities.begin(), activities.end(), [](auto& a) {
    return a.error && a.error->code() == platform::pairedsync::PSYErrorTimedOut;
  });
  // A single dropout in any activity keeps the prompt away, even if another activity timed out on
  // a working link.
  if (!sawDropout && timedOut) env_.showTimeoutPrompt(syncSession_->syncSessionType);
  // The session ends either way; its observers learn the reason from the activities' errors.
  if (const auto reason = syncSession_->failureReason(); reason != platform::pairedsync::PSYSyncFailureReason::None) {
    // Collects the failed activities as "label (reason)", separated by commas, for one log line.
    std::string failed;
    for (const auto& a : activities) {
      if (!a.error) continue;
      failed += (failed.empty() ? "" : ", ") + a.label() + " (" + a.error->localizedDescription() + ")";
    }
    schedulerLogger().error("Sync session %{public}@ ended as failed%{public}@: %{public}@", syncSession_->sessionIdentifier,
                   reason == platform::pairedsync::PSYSyncFailureReason::DiskFull ? ", the disk is full" : "", failed);
  }
  // Applied before the clean-up, so observers get the completed session as an update before they
  // are asked to clear it.
  apply(syncSession_->syncSessionByUpdatingSyncSessionState(SyncSessionState::Complete));
  env_.postLocal(PSDSchedulerDidCompleteNotification);
  env_.postSystem(platform::pairedsync::PSYDeviceSyncDidCompleteKarstNotification);
  cleanup();
}

void PSDScheduler::cleanup() {
  // Delegates are taken away first, so an activity that lives on in a pending request no longer
  // reports here.
  if (currentActivity_) currentActivity_->setDelegate({});
  for (auto& activity : activityQueue_) activity->setDelegate({});
  currentActivity_ = nullptr;
  activityQueue_.clear();
  std::optional<PSYSyncSession> cleared = std::move(syncSession_);
  // Moving out of an optional leaves it holding a moved-from value, so it has to be emptied
  // explicitly. Otherwise the next session would be refused because one seems to exist.
  syncSession_.reset();

  auto observers = liveObservers();
  // Counts the observers that have not yet reported back. It is atomic because they may do so from
  // different threads.
  auto remaining = std::make_shared<std::atomic<std::size_t>>(observers.size());
  std::weak_ptr<PSDScheduler> weak = weak_from_this();
  auto completion = [weak, cleared] {
    auto self = weak.lock();
    if (!self || !cleared) return;
    // A session scheduled while the observers were still clearing this one owns the
    // stay-alive flag now; dropping it would let the daemon exit in the middle of it.
    if (self->syncSession_) {
      schedulerLogger().log("A new session started before %{public}@ was cleared; keeping the daemon alive",
                   cleared->sessionIdentifier);
      return;
    }
    self->env_.setShouldRelaunch(false);
  };
  // With no observers nothing would ever count down to the completion, so it is queued directly.
  if (observers.empty()) {
    queue_->async(completion);
    return;
  }
  auto queue = queue_;
  for (auto& observer : observers) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    observer->schedulerDidClearSyncSession(*this, cleared, [remaining, once, queue, completion] {
      if (once->exchange(true)) return;  // a block called twice counts once
      // fetch_sub returns the value before the subtraction. With two observers the calls return 2
      // and then 1, and the second one queues the completion. An observer that does not call its
      // block keeps the daemon's stay-alive flag set.
      if (remaining->fetch_sub(1) == 1) queue->async(completion);
    });
  }
}

void PSDScheduler::cancelSyncSession() {
  queue_->async([self = shared_from_this()] {
    // Without a current activity there is nothing to abort, but the clean-up and the notification
    // still follow.
    if (auto activity = self->currentActivity_) {
      schedulerLogger().log("Canceling activity %{public}@", activity->activityInfo().label);
      std::weak_ptr<PSDScheduler> weak = self;
      std::weak_ptr<PSDActivity> weakActivity = activity;
      const std::string label = activity->activityInfo().label;
      // The scheduler lets go of the activity at the clean-up below; the abort keeps it
      // until the service has answered.
      activity->abortSyncWithCompletion(
          [weak, activity, label](bool success, const std::optional<Error>& error) {
            schedulerLogger().log("Activity %{public}@ aborted with success: %{public}@ error %{public}@", label,
                         success ? "YES" : "NO", error ? error->description() : "(null)");
            if (auto s = weak.lock()) s->finishActivity(activity, success, error);
          },
          [weak, weakActivity, label](const Error& error) {
            schedulerLogger().error("Error aborting activity %{public}@ - %{public}@", label, error.description());
            auto s = weak.lock();
            auto target = weakActivity.lock();
            if (s && target) s->activityWasInterrupted(target);
          });
      // Cleared here because the clean-up leaves timers alone, and the abort's answer may take a
      // while to arrive.
      self->clearTimer(activity.get());
    }
    // Does not wait for the abort to be answered. With currentActivity_ now null, the answer fails
    // shouldHandle() and neither restarts the activity nor starts another.
    self->cleanup();
    // Posted as soon as the observers have been asked to clear the session, which may be before
    // they are done.
    self->env_.postLocal(PSDSchedulerDidCancelNotification);
  });
}

}  // namespace gorvand
