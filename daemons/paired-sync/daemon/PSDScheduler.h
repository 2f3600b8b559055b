// Runs one sync session at a time: one activity per sync service, strictly one after
// another, each with a persistent time-out timer; an activity whose connection is
// interrupted is started again up to kMaximumInterruptionCount times. Every change makes
// a new session record, which the observers hear of (they save it, publish it, report it).
//
// All state lives on the scheduler's serial queue. scheduleSyncSession(),
// removeSchedulerObserver() and syncSession() wait on it (syncSession() may also be
// called from it); everything else hops onto it asynchronously. Observer methods and
// time-outs run on it; observers must not call the waiting entry points from there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/paired-sync/daemon/PSDActivity.h"
#include "platform/dispatch/PersistentTimer.h"
#include "platform/dispatch/Queue.h"
#include "platform/paired-sync/PairedSync.h"

namespace gorvand {

using platform::pairedsync::PSYSyncSession;
using platform::pairedsync::PSYSyncSessionActivity;
using platform::pairedsync::PSYSyncSessionUpdate;
using platform::pairedsync::SyncSessionType;

class PSDScheduler;

// Every method is optional: the defaults do nothing, and the clear block is called at once.
class PSDSchedulerObserver {
 public:
  virtual ~PSDSchedulerObserver() = default;
  virtual void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession&) {}
  virtual void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate&) {}
  // `block` must be called exactly once, from any thread, when the observer is done.
  virtual void schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>&,
                                            std::function<void()> block) {
    block();
  }
};

inline constexpr const char* PSDSchedulerDidCompleteNotification = "PSDSchedulerDidCompleteNotification";
inline constexpr const char* PSDSchedulerDidCancelNotification = "PSDSchedulerDidCancelNotification";
inline constexpr const char* kActivityTimeoutPreferenceKey = "activityTimeout";
inline constexpr const char* kInterruptedErrorDomain = "com.orvek.pairedsync";
inline constexpr std::int64_t kInterruptedErrorCode = 42;

// What the scheduler needs of the rest of the system; the defaults are the real ones.
struct PSDSchedulerEnvironment {
  std::function<std::shared_ptr<PSDActivity>(const PSYActivityInfo&, std::shared_ptr<platform::dispatch::Queue>)>
      makeActivity;
  // Answers whether the link to the wrist device is down now; writes the count of drops.
  std::function<bool(std::uint64_t* dropouts)> readDropoutCounter;
  // The "activityTimeout" preference in seconds, 0 when unset.
  std::function<double()> activityTimeoutPreference;
  std::function<void(const std::string& reason)> takeStackshots;
  std::function<void(SyncSessionType)> showTimeoutPrompt;
  // The stay-alive flag of the daemon; only ever called with false here.
  std::function<void(bool)> setShouldRelaunch;
  // The in-process and the system notifications.
  std::function<void(const std::string& name)> postLocal;
  std::function<void(const std::string& name)> postSystem;

  static PSDSchedulerEnvironment standard();
};

class PSDScheduler : public PSDActivityDelegate, public std::enable_shared_from_this<PSDScheduler> {
 public:
  static constexpr std::uint64_t kMaximumInterruptionCount = 3;
  static constexpr double kDefaultActivityTimeout = 300;

  // The scheduler gorvand made at its start (none before: a programming error, logged).
  static std::shared_ptr<PSDScheduler> sharedScheduler();
  static void setSharedScheduler(const std::shared_ptr<PSDScheduler>& made);
  // Any member of the environment left empty takes the standard one.
  static std::shared_ptr<PSDScheduler> create(PSDSchedulerEnvironment environment);
  ~PSDScheduler() override;

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  void addSchedulerObserver(const std::shared_ptr<PSDSchedulerObserver>& observer);
  void removeSchedulerObserver(const std::shared_ptr<PSDSchedulerObserver>& observer);

  bool scheduleSyncSession(const std::optional<PSYSyncSession>& session);
  std::optional<PSYSyncSession> syncSession();
  void cancelSyncSession();
  // Kept for the tool interface; the saved resume context belongs to the sync initiator.
  void clearCurrentResumeContext() {}
  bool shouldLaunchAsDryRun() const { return false; }
  // The daemon hands over its stay-alive flag once it exists.
  void setShouldRelaunchHandler(std::function<void(bool)> handler);

  void activityDidCompleteSending(const std::shared_ptr<PSDActivity>& activity) override;
  void activityDidUpdateProgress(const std::shared_ptr<PSDActivity>& activity, float progress) override;
  void activityWillSend(const std::shared_ptr<PSDActivity>& activity, std::uint64_t bytes) override;

  // The time-out the activity gets, in seconds.
  double timeoutForActivity(const PSYActivityInfo& info) const;
  // Timers armed now, by service identifier (tests look at them).
  std::vector<std::string> armedTimerIdentifiers();

  struct Private {};
  PSDScheduler(Private, PSDSchedulerEnvironment environment);

 private:
  void apply(const PSYSyncSession& updated);
  void applyActivity(const PSYSyncSessionActivity& record);
  bool evaluateDropout(const PSYSyncSessionActivity& old);
  void dequeueNextActivity();
  void startActivity(const std::shared_ptr<PSDActivity>& activity);
  void scheduleTimeout(const std::shared_ptr<PSDActivity>& activity);
  void clearTimer(const PSDActivity* activity);
  bool shouldHandle(const std::shared_ptr<PSDActivity>& activity) const;
  void finishActivity(const std::shared_ptr<PSDActivity>& activity, bool success, std::optional<Error> error);
  void activityWasInterrupted(const std::shared_ptr<PSDActivity>& activity);
  void activityDidTimeout(const std::shared_ptr<PSDActivity>& activity);
  void scheduledActivitiesDidComplete();
  void cleanup();
  std::vector<std::shared_ptr<PSDSchedulerObserver>> liveObservers();

  PSDSchedulerEnvironment env_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::optional<PSYSyncSession> syncSession_;
  std::map<const PSDSchedulerObserver*, std::weak_ptr<PSDSchedulerObserver>> observers_;
  std::vector<std::shared_ptr<PSDActivity>> activityQueue_;
  std::shared_ptr<PSDActivity> currentActivity_;
  std::map<const PSDActivity*, std::shared_ptr<platform::dispatch::PersistentTimer>> timeoutTimers_;
};

}  // namespace gorvand
