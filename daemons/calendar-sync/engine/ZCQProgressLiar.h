// The calendar sync's progress estimate for the paired-sync coordinator: not counted
// progress, but a fraction that a one-second timer moves on, paced by the learned transfer
// rate, so that it reaches 100 % after about (seconds per record x records).
//
// - Seconds per record: 1 / rate, or 2.0 when the rate is 0; setCount(n) makes the step
//   1 / (s x n) (s = 0.6 when unknown), or 0.2 for an empty set.
// - Each tick (unless paused) logs the estimate when it moved by 1 %, reports it, and adds
//   the step. Once past 100 % the timer stops; completion is declared only by
//   doneForReal(true), at the session's end, and at most once: an estimate never tells
//   the coordinator a sync completed while its records may still fail.
// - pause/resume/setCount may come from any thread; ticks run on the timer's queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {
class TimerSource;
}

namespace calendarsync {

class ZCQProgressLiar : public std::enable_shared_from_this<ZCQProgressLiar> {
 public:
  using Report = std::function<void(double)>;
  using Complete = std::function<void()>;

  ZCQProgressLiar(double count, double rate, Report report, Complete complete,
                  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::main());
  ~ZCQProgressLiar();

  void setCount(double n);
  double count() const { return count_.load(); }
  double deltaComplete() const { return deltaComplete_.load(); }
  double secondsPerRecord() const { return secPerRec_; }
  void start();
  void pause() { isPaused_ = true; }
  void resume() { isPaused_ = false; }
  bool isRunning() const;
  // Stops the timer; with `notify`, declares completion (once).
  void doneForReal(bool notify);
  // One step of the timer (public for tests).
  void tick();

 private:
  void stopTimer();

  std::shared_ptr<platform::dispatch::Queue> queue_;
  Report onReport_;
  Complete onComplete_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::dispatch::TimerSource> timeToLie_;
  std::atomic<bool> isPaused_{false};
  bool calledDidComplete_ = false;
  double complete_ = 0;
  std::atomic<double> deltaComplete_{0.2};
  double start_ = 0;
  double lastLie_ = -1;
  double secPerRec_;
  std::atomic<double> count_;
};

}  // namespace calendarsync
