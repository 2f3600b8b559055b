// A one-shot wake timer named by a service identifier: it counts on the boot-time clock
// (so the time the machine sleeps counts), never fires before its interval has passed,
// and queues its action on the queue it is scheduled on.
//
// The minimum early-fire proportion is how early, as a part of the interval, the system
// may deliver the timer to save wake-ups (1.0: never early). This implementation never
// delivers early whatever the proportion; it is kept for callers that set it.
//
// After the action has been queued the timer is no longer valid. invalidate() (or
// dropping the last reference) stops it; an action already queued then does not run.
// All operations may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::dispatch {

class TimerSource;

class PersistentTimer : public std::enable_shared_from_this<PersistentTimer> {
 public:
  static std::shared_ptr<PersistentTimer> create(double intervalSeconds, std::string serviceIdentifier,
                                                 Block action);
  ~PersistentTimer();
  PersistentTimer(const PersistentTimer&) = delete;
  PersistentTimer& operator=(const PersistentTimer&) = delete;

  double interval() const { return interval_; }
  const std::string& serviceIdentifier() const { return serviceIdentifier_; }
  void setMinimumEarlyFireProportion(double proportion);
  double minimumEarlyFireProportion() const;

  // Starts the countdown; the action is queued on `queue`. Scheduling again restarts it.
  void schedule(const std::shared_ptr<Queue>& queue);
  void invalidate();
  // Scheduled and neither fired nor invalidated.
  bool isValid() const;
  // When it is due (wall clock; follows the virtual clock in manual mode), or nothing
  // while not scheduled.
  std::optional<platform::Date> fireDate() const;

  struct Private {};
  PersistentTimer(Private, double intervalSeconds, std::string serviceIdentifier, Block action);

 private:
  const double interval_;
  const std::string serviceIdentifier_;
  mutable std::mutex mutex_;
  std::shared_ptr<Block> action_;
  std::shared_ptr<TimerSource> timer_;
  double earlyFireProportion_ = 0.0;
  std::optional<platform::Date> fireDate_;
  bool valid_ = false;
};

}  // namespace platform::dispatch
