/*
 * Reports a steadily growing fraction from a timer and declares the real end separately. start()
 * arms the timer, each tick() reports the current fraction and then adds the step, and
 * doneForReal() stops it and may call onComplete_. The mutex guards the timer, the fraction and
 * the completion flag; pause, step and count are atomics, and both callbacks run outside the lock.
 */
#include "daemons/calendar-sync/engine/ZCQProgressLiar.h"

#include <chrono>

#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"

namespace calendarsync {
namespace {

auto& progressLiarLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ZCQProgressLiar::ZCQProgressLiar(double count, double rate, Report report, Complete complete,
                                 std::shared_ptr<platform::dispatch::Queue> queue)
    : queue_(std::move(queue)),
      onReport_(std::move(report)),
      onComplete_(std::move(complete)),
      secPerRec_(rate == 0 ? 2.0 : 1.0 / rate),
      count_(count) {}

ZCQProgressLiar::~ZCQProgressLiar() { stopTimer(); }

// With a rate of 4, a record takes 0.25 s; 40 records then take 10 s and the step is 0.1 per tick.
// Until this is called the step stays at 0.2, whatever count the constructor got.
void ZCQProgressLiar::setCount(double n) {
  count_ = n;
  double s = secPerRec_ == 0 ? 0.6 : secPerRec_;
  deltaComplete_ = s * n == 0 ? 0.2 : 1.0 / (s * n);
}

void ZCQProgressLiar::start() {
  stopTimer();
  std::lock_guard lock(mutex_);
  start_ = nowSeconds();
  complete_ = 0;
  timeToLie_ = platform::dispatch::TimerSource::create(queue_);
  // The timer holds only a weak reference, so it does not keep the object alive. The object must
  // be owned by a shared_ptr, or the ticks do nothing.
  std::weak_ptr<ZCQProgressLiar> weak = weak_from_this();
  timeToLie_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->tick();
  });
  timeToLie_->scheduleRepeating(0, 1.0, 0.5);
  timeToLie_->start();
}

bool ZCQProgressLiar::isRunning() const {
  std::lock_guard lock(mutex_);
  return timeToLie_ != nullptr;
}

void ZCQProgressLiar::tick() {
  if (isPaused_) return;
  double reported;
  {
    std::lock_guard lock(mutex_);
    if (calledDidComplete_ || complete_ > 1) return;  // past the estimate: the end is the session's
    reported = complete_;
    if (complete_ - lastLie_ >= 0.01) {
      progressLiarLog().log("Lying about progress: %f%%", complete_ * 100);
      lastLie_ = complete_;
    }
    complete_ += deltaComplete_.load();
  }
  if (onReport_) onReport_(reported);
  bool past = false;
  {
    std::lock_guard lock(mutex_);
    past = complete_ > 1;
  }
  // Past the estimate the timer stops; the session's end declares completion.
  if (past) stopTimer();
}

void ZCQProgressLiar::stopTimer() {
  std::shared_ptr<platform::dispatch::TimerSource> timer;
  {
    std::lock_guard lock(mutex_);
    timer.swap(timeToLie_);
  }
  if (timer) timer->cancel();  // outside the lock: a tick may be waiting for it
}

// The flag is set under the lock, so racing callers declare completion once. With notify false
// only the timer stops, and a later call can still declare.
void ZCQProgressLiar::doneForReal(bool notify) {
  stopTimer();
  bool declare = false;
  double elapsed = 0;
  {
    std::lock_guard lock(mutex_);
    if (notify && !calledDidComplete_) {
      calledDidComplete_ = true;
      declare = true;
      elapsed = start_ == 0 ? 0 : nowSeconds() - start_;
    }
  }
  if (!declare) return;
  if (onComplete_) onComplete_();
  double n = count_.load();
  if (n > 0 && elapsed != 0) {
    progressLiarLog().log("Count: %f, elapsed: %f, computed rate: %f r/s", n, elapsed, n / elapsed);
  }
}

}  // namespace calendarsync
