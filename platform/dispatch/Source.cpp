/*
 * Turns timer deadlines, readable descriptors and signals into blocks on a queue. start() calls
 * the subclass's activateLocked(), which hands the source to the scheduler. postEventLocked()
 * queues a block that keeps the source alive and calls runEvent(). cancel() and the derived
 * destructors share cancelInternal(), which undoes the activation. The scheduler's mutex is
 * released before user handlers are called.
 */
#include "platform/dispatch/Source.h"

#include "platform/dispatch/Scheduler.h"

namespace platform::dispatch {

using detail::Item;
using detail::Scheduler;

Source::Source(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {
  if (!queue_) detail::fatal("a source needs a queue");
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  scheduler.registerSourceLocked(this);
}

Source::~Source() {
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  scheduler.unregisterSourceLocked(this);
}

void Source::setEventHandler(Block handler) {
  auto next = std::make_shared<Block>(std::move(handler));
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  eventHandler_.swap(next);  // the old handler dies with `next`, after the lock
}

void Source::setCancelHandler(Block handler) {
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  // The old handler leaves in the parameter, which outlives the lock. One set after cancel() is
  // never queued.
  cancelHandler_.swap(handler);
}

void Source::start() {
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  if (started_ || cancelled_) return;
  started_.store(true, std::memory_order_release);
  activateLocked();
}

void Source::cancel() { cancelInternal(); }

void Source::cancelInternal() {
  Block handler;
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  if (cancelled_) return;
  cancelled_.store(true, std::memory_order_release);
  // Reached even if the source was never started, so each override must cope with a source the
  // scheduler does not hold.
  deactivateLocked();
  handler.swap(cancelHandler_);
  // The queued block holds no reference to the source, so this also works from a destructor, where
  // no new shared reference can be made.
  if (handler) {
    Item item;
    item.kind = Item::Kind::Block;
    item.block = std::move(handler);
    scheduler.pushLocked(queue_, std::move(item));
  }
}

void Source::postEventLocked() {
  if (eventPending_ || !started_ || cancelled_) return;
  std::shared_ptr<Source> self = weak_from_this().lock();
  if (!self) return;  // being destroyed
  // Three events posted before the block starts make one call: the first sets this flag, the other
  // two return above.
  eventPending_ = true;
  Item item;
  item.kind = Item::Kind::Block;
  // Captures the handler set at posting time, by pointer; replacing it later affects only later
  // events.
  item.block = [self = std::move(self), handler = eventHandler_] { self->runEvent(handler); };
  Scheduler::get().pushLocked(queue_, std::move(item));
}

void Source::runEvent(const std::shared_ptr<Block>& handler) {
  {
    Scheduler& scheduler = Scheduler::get();
    std::lock_guard lock(scheduler.mutex);
    // Cleared before the handler runs, so an event during the call can queue another block instead
    // of being lost.
    eventPending_ = false;
  }
  if (!isCancelled() && handler && *handler) (*handler)();
  afterEvent();
}

// ---- TimerSource ----------------------------------------------------------------------

std::shared_ptr<TimerSource> TimerSource::create(std::shared_ptr<Queue> queue) {
  return std::make_shared<TimerSource>(Private{}, std::move(queue));
}

TimerSource::TimerSource(Private, std::shared_ptr<Queue> queue)
    : Source(std::move(queue)), sequence_(Scheduler::get().nextSequence()) {}

// Cannot be left to ~Source(): there the virtual call would reach the empty base
// deactivateLocked(), and the timer would not be disarmed.
TimerSource::~TimerSource() { cancelInternal(); }

void TimerSource::scheduleOnce(double delaySeconds, double leewaySeconds) {
  Scheduler& scheduler = Scheduler::get();
  // Counts from this call, not from start(): with a delay of 2 s and start() 3 s later, the
  // deadline is already 1 s past.
  std::int64_t deadline = scheduler.deadlineAfter(secondsToNanoseconds(delaySeconds));
  std::lock_guard lock(scheduler.mutex);
  deadline_ = deadline;
  interval_ = 0;
  leeway_ = std::max<std::int64_t>(secondsToNanoseconds(leewaySeconds), 0);
  armLocked();
}

void TimerSource::scheduleRepeating(double firstDelaySeconds, double intervalSeconds, double leewaySeconds) {
  std::int64_t interval = secondsToNanoseconds(intervalSeconds);
  // An interval of zero marks a one-shot timer, so it cannot serve as a period.
  if (interval <= 0) detail::fatal("a repeating timer needs a positive interval");
  Scheduler& scheduler = Scheduler::get();
  std::int64_t deadline = scheduler.deadlineAfter(secondsToNanoseconds(firstDelaySeconds));
  std::lock_guard lock(scheduler.mutex);
  deadline_ = deadline;
  interval_ = interval;
  leeway_ = std::max<std::int64_t>(secondsToNanoseconds(leewaySeconds), 0);
  armLocked();
}

void TimerSource::armLocked() {
  // Before start() the times are only stored; activateLocked() comes back here to arm them.
  if (isStarted() && !isCancelled()) Scheduler::get().armTimerLocked(this);
}

void TimerSource::activateLocked() { armLocked(); }

void TimerSource::deactivateLocked() { Scheduler::get().disarmTimerLocked(this); }

// ---- ReadSource -----------------------------------------------------------------------

std::shared_ptr<ReadSource> ReadSource::create(int fd, std::shared_ptr<Queue> queue) {
  return std::make_shared<ReadSource>(Private{}, fd, std::move(queue));
}

ReadSource::ReadSource(Private, int fd, std::shared_ptr<Queue> queue) : Source(std::move(queue)), fd_(fd) {}

ReadSource::~ReadSource() { cancelInternal(); }

void ReadSource::activateLocked() { Scheduler::get().watchLocked(this); }

void ReadSource::deactivateLocked() { Scheduler::get().unwatchLocked(this); }

void ReadSource::afterEvent() { Scheduler::get().afterReadEvent(this); }

// ---- SignalSource ---------------------------------------------------------------------

std::shared_ptr<SignalSource> SignalSource::create(int signalNumber, std::shared_ptr<Queue> queue) {
  // Accepts 1 to 255; fatal() does not return, so no source is made for other numbers.
  if (signalNumber <= 0 || signalNumber >= 256) detail::fatal("invalid signal number");
  return std::make_shared<SignalSource>(Private{}, signalNumber, std::move(queue));
}

SignalSource::SignalSource(Private, int signalNumber, std::shared_ptr<Queue> queue)
    : Source(std::move(queue)), signal_(signalNumber) {}

SignalSource::~SignalSource() { cancelInternal(); }

void SignalSource::activateLocked() { Scheduler::get().addSignalLocked(this); }

void SignalSource::deactivateLocked() { Scheduler::get().removeSignalLocked(this); }

}  // namespace platform::dispatch
