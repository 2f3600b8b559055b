/*
 * Counts down once, can be paused, and runs its block on the given queue when time is up. resume()
 * starts a wake timer for the time left, suspend() stops it and books the time used, and fire()
 * ends the countdown for good, after which resume() is refused. remaining_ is brought up to date
 * only when the wake timer stops or fires, so while it runs the true figure also needs startTime_.
 */
#include "daemons/registry/pairing/ZRStateTimer.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

namespace quellind::pairing {

namespace {

double now() { return platform::Date::now().secondsSinceReferenceDate; }

bool extendedPairingTimers() {
  return platform::UserDefaults::shared().getAppBooleanValue("extendedPairingTimers", kZRLogSubsystem);
}

}  // namespace

// A shared owner is required: the callbacks reach the timer through weak_from_this(), which would
// give them nothing otherwise.
std::shared_ptr<ZRStateTimer> ZRStateTimer::initWithDurationWithNameWithQueue(double seconds, std::string name,
                                                                            std::shared_ptr<ZRQueue> queue) {
  return std::make_shared<ZRStateTimer>(Private{}, seconds, std::move(name), std::move(queue));
}

// The setting is read once, here: with it on, 30 seconds become 60. remaining_ copies duration_,
// so duration_ must stay declared before it in the class.
ZRStateTimer::ZRStateTimer(Private, double seconds, std::string name, std::shared_ptr<ZRQueue> queue)
    : requestedDuration_(seconds),
      duration_(extendedPairingTimers() ? seconds * 2 : seconds),
      remaining_(duration_),
      name_(std::move(name)),
      queue_(std::move(queue)) {
  ZRDaemonLog().log("created timer %@ with duration %1.1f seconds", name_, duration_);
}

void ZRStateTimer::resume() {
  if (isRunning()) {
    ZRDaemonLog().log("ignoring timer resume request for %@ because not suspended", name_);
    return;
  }
  if (fired_) {
    ZRDaemonLog().log("ignoring timer resume request for %@ because timer has fired", name_);
    return;
  }
  if (!firstResumeComplete_) {
    firstResumeComplete_ = true;
  } else {
    ZRDaemonLog().log("resuming %@ timer after %1.1f seconds", name_, duration_ - remaining_);
  }
  // The timer owns the wake timer and its callback; a strong capture would close a cycle and keep
  // both alive.
  std::weak_ptr<ZRStateTimer> weak = weak_from_this();
  timer_ = platform::dispatch::PersistentTimer::create(remaining_, "com.orvek.quellind.stateTimer." + name_, [weak] {
    if (auto self = weak.lock()) self->fire();
  });
  timer_->setMinimumEarlyFireProportion(1.0);
  startTime_ = now();
  timer_->schedule(queue_->queue());
}

void ZRStateTimer::fire() {
  std::weak_ptr<ZRStateTimer> weak = weak_from_this();
  // The state changes on the queue, not in the caller, so the block never runs inside suspend().
  queue_->dispatchAsync([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->timer_.reset();
    self->remaining_ = 0;
    self->fired_ = true;
    ZRDaemonLog().log("%@ timer fired after %1.1f seconds", self->name_, self->duration_ - self->remaining_);
    // A copy: the action may well drop this timer.
    if (auto block = self->block_) block();
  });
}

void ZRStateTimer::stopWakeTimer() {
  timer_->invalidate();
  timer_.reset();
  // With 60 seconds left and 45 run, 15 remain. The result drops below zero when the wake timer is
  // overdue, which suspend() tests for.
  remaining_ -= now() - startTime_;
}

void ZRStateTimer::suspend() {
  if (!isRunning()) {
    ZRDaemonLog().log("ignoring timer suspend request for %@ because not running", name_);
    return;
  }
  stopWakeTimer();
  ZRDaemonLog().log("suspended %@ timer after %1.1f seconds", name_, duration_ - remaining_);
  // The wake timer was about to come due: deliver what it would have.
  if (remaining_ < 0 && !fired_) fire();
}

void ZRStateTimer::invalidate() {
  if (isRunning()) {
    stopWakeTimer();
    ZRDaemonLog().log("invalidated %@ timer after %1.1f seconds", name_, duration_ - remaining_);
  }
  // A fire() already queued still runs, but finds no block to call.
  block_ = nullptr;
}

std::string ZRStateTimer::description() const {
  // Works out the live figure without storing it, so that a later stop doesn't subtract the same
  // time twice.
  const double left = isRunning() ? remaining_ - (now() - startTime_) : remaining_;
  return platform::log::formatMessage(platform::log::Privacy::Show,
                                      "ZRStateTimer: name=%@ duration=%1.1f remaining=%1.1f running=%@", name_,
                                      duration_, left, isRunning() ? "YES" : "NO");
}

}  // namespace quellind::pairing
