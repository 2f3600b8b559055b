/*
 * Keeps a count under a mutex of its own, separate from the scheduler's. The thread driving manual
 * mode waits by retrying tryTake() through driveManual(). Other threads sleep on the condition
 * variable, between willBlock() and didUnblock() so the pool can grow meanwhile. signal() raises
 * the count for both.
 */
#include "platform/dispatch/Semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Scheduler.h"

namespace platform::dispatch {

using detail::Scheduler;

struct Semaphore::State {
  std::mutex mutex;
  std::condition_variable cv;
  long value = 0;

  // Never blocks; true means the count is already lowered, so callers must not lower it again.
  bool tryTake() {
    std::lock_guard lock(mutex);
    if (value <= 0) return false;
    --value;
    return true;
  }
};

Semaphore::Semaphore(long initialValue) : state_(std::make_shared<State>()) { state_->value = initialValue; }

void Semaphore::signal() {
  std::lock_guard lock(state_->mutex);
  ++state_->value;
  state_->cv.notify_one();
}

void Semaphore::wait() {
  Scheduler& scheduler = Scheduler::get();
  if (scheduler.drivesManual()) {
    scheduler.driveManual([this] { return state_->tryTake(); }, kForever, "Semaphore::wait");
    return;
  }
  scheduler.willBlock();
  {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->value > 0; });
    --state_->value;
  }
  scheduler.didUnblock();
}

bool Semaphore::wait(double timeoutSeconds) {
  Scheduler& scheduler = Scheduler::get();
  std::int64_t ns = secondsToNanoseconds(timeoutSeconds);
  // A zero or negative time-out tries once without sleeping.
  if (ns <= 0) return state_->tryTake();
  if (scheduler.drivesManual()) {
    return scheduler.driveManual([this] { return state_->tryTake(); }, scheduler.deadlineAfter(ns),
                                 "Semaphore::wait");
  }
  if (ns == kForever) {
    wait();
    return true;
  }
  scheduler.willBlock();
  bool taken;
  {
    std::unique_lock lock(state_->mutex);
    // The predicate is tested once more at the time-out, so a signal arriving just then still
    // counts.
    taken = state_->cv.wait_for(lock, std::chrono::nanoseconds(ns), [this] { return state_->value > 0; });
    if (taken) --state_->value;
  }
  scheduler.didUnblock();
  return taken;
}

}  // namespace platform::dispatch
