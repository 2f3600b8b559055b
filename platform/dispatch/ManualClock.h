// Manual mode for tests: while a ManualClock is alive no worker thread runs blocks and
// time stands still. The test runs ready work with runUntilIdle() and moves time with
// advance(); every queue, timer, after(), time-out, persistent timer and
// platform::Date::now() follows the virtual clock.
//
// Order is deterministic: ready queues take turns one block at a time, in the order in
// which they became ready; timers due at the same virtual time fire in the order in
// which they were created.
//
// Only the thread that installed the clock runs blocks. On that thread a blocking wait
// (sync(), Semaphore::wait(), Group::wait(), runMain()) runs queued work and moves the
// clock to each next timer until it can return; on any other thread it waits, in real
// time, for the test's thread to run the work (for example inside runUntil()).
//
// Installing the clock waits for blocks that are running on worker threads to finish,
// then drops all queued work and armed timers, so a test starts from nothing; removing
// it drops what the test left queued or armed and restores real mode. Only one
// ManualClock may be alive at a time.
//
// A loop that would never end (a block that queues itself again forever, a repeating
// timer during a long wait) is cut off after a bounded number of steps: the process
// aborts with a message naming the queues that still had work, so the test fails instead
// of hanging.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace platform::dispatch::testing {

class ManualClock {
 public:
  static constexpr std::size_t kDefaultMaxSteps = 1'000'000;

  // The virtual wall clock starts at `startUnixTime` (seconds since 1970), or at the real
  // time of the moment when none is given.
  explicit ManualClock(std::optional<double> startUnixTime = std::nullopt);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // The bound on steps (blocks run, timers fired) of one runUntilIdle(), advance() or
  // wait; kDefaultMaxSteps unless set.
  void setStepLimit(std::size_t steps);

  // Runs ready work (and handlers of readable descriptors and caught signals) until none
  // is left; returns the number of blocks run. Time does not move. `maxSteps` 0: the
  // step limit.
  std::size_t runUntilIdle(std::size_t maxSteps = 0);
  // Runs one ready block; false when none was ready.
  bool runOne();
  // Moves the clock forward by `seconds`, firing each timer that comes due at its due
  // time and running until idle after each.
  void advance(double seconds);
  // Runs until `done()` holds: queued work first, then waiting in real time (at most
  // `realTimeoutSeconds`) for a watched descriptor to become readable. For work that
  // depends on another process. The virtual clock does not move. False on time-out.
  bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds = 10.0);

  // Seconds of virtual time since the clock was installed.
  double elapsed() const;
  // Virtual time of the next armed timer, in seconds from now, or nothing.
  std::optional<double> nextTimerIn() const;
  bool isIdle() const;

  static bool isActive();
};

}  // namespace platform::dispatch::testing
