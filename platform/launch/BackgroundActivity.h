// Scheduled background activities: work a daemon asks to run later, named by an
// identifier, that outlives the process which scheduled it.
//
//   auto retry = BackgroundActivity::registerActivity("com.orvek.example.retry", criteria,
//       [](BackgroundActivity& a) { if (a.state() == ActivityState::Run) { work(); a.setState(ActivityState::Done); } },
//       queue);
//
// Contract:
// - Registering with criteria schedules the activity: it becomes due `delay` seconds
//   later (the grace period is how much later it may run) and its handler is then called
//   on the queue with the state Run. Registering again replaces the schedule.
// - Registering without criteria checks in: the handler is called once at once with the
//   state CheckIn, with criteria() telling whether a schedule made earlier (by this run
//   or one before it) is pending; such a schedule then runs when it falls due, at once
//   when its time already passed while no process was there to run it.
// - The schedule is kept in a file per identifier under the device root
//   (/var/db/launch/activities), so a restarted daemon's check-in finds it. Setting the
//   state Done after a run removes it (a repeating activity is due again `delay` later).
// - unregister() (or dropping the object) stops the timer, not the stored schedule;
//   cancel() drops both.
// - All operations may be called from any thread; handlers run on the given queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {
class TimerSource;
}

namespace platform::launch {

enum class ActivityState { CheckIn, Run, Done, Deferred };
enum class ActivityPriority { Utility, Maintenance };

struct ActivityCriteria {
  double delay = 0;        // seconds from registration
  double gracePeriod = 0;  // seconds it may run late
  ActivityPriority priority = ActivityPriority::Utility;
  bool allowBattery = true;
  bool repeating = false;
  bool operator==(const ActivityCriteria&) const = default;
};

class BackgroundActivity : public std::enable_shared_from_this<BackgroundActivity> {
 public:
  using Handler = std::function<void(BackgroundActivity&)>;

  static std::shared_ptr<BackgroundActivity> registerActivity(std::string identifier,
                                                              std::optional<ActivityCriteria> criteria, Handler handler,
                                                              std::shared_ptr<dispatch::Queue> queue);
  // Checks in as registerActivity without criteria does, for an activity whose criteria
  // the daemon's launch configuration declares (LaunchConfiguration.h): with no stored
  // schedule, `configured` is scheduled first, as the system does for a declared activity;
  // a stored schedule is kept as it is.
  static std::shared_ptr<BackgroundActivity> checkIn(std::string identifier, std::optional<ActivityCriteria> configured,
                                                     Handler handler, std::shared_ptr<dispatch::Queue> queue);
  ~BackgroundActivity();
  BackgroundActivity(const BackgroundActivity&) = delete;
  BackgroundActivity& operator=(const BackgroundActivity&) = delete;

  const std::string& identifier() const { return identifier_; }
  ActivityState state() const;
  // The pending schedule, nothing when none is.
  std::optional<ActivityCriteria> criteria() const;
  // When it is due (Unix seconds), nothing when not scheduled.
  std::optional<double> dueTime() const;
  // Done ends a run (the stored schedule goes, or moves on for a repeating activity);
  // Deferred asks to be run again after the grace period. False when the state cannot be
  // set now (no run is in progress).
  bool setState(ActivityState state);
  void unregister();
  // Unregisters and forgets the stored schedule: nothing of it runs, in this process or a
  // later one.
  void cancel();

  // Where the schedules are kept.
  static std::string storagePath();

  struct Private {};
  BackgroundActivity(Private, std::string identifier, Handler handler, std::shared_ptr<dispatch::Queue> queue);

 private:
  void schedule(const ActivityCriteria& criteria, double dueTime);
  void callCheckIn();
  void arm();
  void fire();
  void store();
  void loadStored();

  const std::string identifier_;
  Handler handler_;
  std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  std::optional<ActivityCriteria> criteria_;
  std::optional<double> due_;
  ActivityState state_ = ActivityState::CheckIn;
  std::shared_ptr<dispatch::TimerSource> timer_;
};

}  // namespace platform::launch
