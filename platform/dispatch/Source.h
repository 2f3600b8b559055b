// Event sources: timers, readable file descriptors and POSIX signals, each delivering its
// events as blocks on a queue.
//
// Contract, common to every source:
// - A source is created inactive; start() activates it. Handlers are set before start().
// - The event handler runs on the source's queue. Events that arrive while a handler is
//   queued or running are merged into that one call.
// - cancel() stops further events: an event already queued but not yet run is dropped.
//   The cancel handler, if set, is queued once on the source's queue after any running
//   event handler, whether or not the source ever fired or was started.
// - Dropping the last reference to a source cancels it (and queues its cancel handler).
// - A source never owns the file descriptor it watches; close it in the cancel handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace platform::dispatch {

namespace detail {
class Scheduler;
}

class Source : public std::enable_shared_from_this<Source> {
 public:
  virtual ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  void setEventHandler(Block handler);
  void setCancelHandler(Block handler);
  void start();
  void cancel();
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  bool isStarted() const { return started_.load(std::memory_order_acquire); }
  const std::shared_ptr<Queue>& queue() const { return queue_; }

 protected:
  explicit Source(std::shared_ptr<Queue> queue);
  // Called with the scheduler's lock held.
  virtual void activateLocked() {}
  virtual void deactivateLocked() {}
  // Queues the event handler unless one is already pending. Lock held.
  void postEventLocked();
  // cancel() for the destructors of derived classes, while their state is still there.
  void cancelInternal();

 private:
  friend class detail::Scheduler;
  void runEvent(const std::shared_ptr<Block>& handler);

  const std::shared_ptr<Queue> queue_;
  std::shared_ptr<Block> eventHandler_;
  Block cancelHandler_;
  std::atomic<bool> started_{false};
  std::atomic<bool> cancelled_{false};
  bool eventPending_ = false;

 protected:
  // Runs after each event handler on the queue, lock not held; read sources re-arm here.
  virtual void afterEvent() {}
};

// A timer on the dispatch clock. It never fires before its deadline; the leeway is how
// much later it may fire (the system is free to use it to batch wake-ups).
// A repeating timer keeps its period: the next deadline is the previous one plus the
// interval, and periods that passed while a handler was still pending are merged.
class TimerSource final : public Source {
 public:
  static std::shared_ptr<TimerSource> create(std::shared_ptr<Queue> queue);
  ~TimerSource() override;

  // (Re)arms the timer; may be called before or after start().
  void scheduleOnce(double delaySeconds, double leewaySeconds = 0.0);
  void scheduleRepeating(double firstDelaySeconds, double intervalSeconds, double leewaySeconds = 0.0);

  // Public for std::make_shared; use create().
  struct Private {};
  TimerSource(Private, std::shared_ptr<Queue> queue);

 private:
  friend class detail::Scheduler;
  void activateLocked() override;
  void deactivateLocked() override;
  void armLocked();

  std::shared_ptr<TimerSource> retain_;  // set for after(): the scheduler keeps it until it fires
  std::int64_t deadline_ = kNeverArmed;
  std::int64_t interval_ = 0;  // 0: one-shot
  std::int64_t leeway_ = 0;
  std::uint64_t sequence_ = 0;  // creation order, breaks ties between equal deadlines
  bool inTimerSet_ = false;
  static constexpr std::int64_t kNeverArmed = INT64_MIN;
};

// Fires while the file descriptor is readable (level-triggered): after each handler the
// descriptor is watched again, so a handler that does not drain it is called again.
class ReadSource final : public Source {
 public:
  static std::shared_ptr<ReadSource> create(int fd, std::shared_ptr<Queue> queue);
  ~ReadSource() override;
  int fd() const { return fd_; }

  struct Private {};
  ReadSource(Private, int fd, std::shared_ptr<Queue> queue);

 private:
  friend class detail::Scheduler;
  void activateLocked() override;
  void deactivateLocked() override;
  void afterEvent() override;

  const int fd_;
  bool watched_ = false;  // in the poll set
  bool armed_ = false;    // readable events wanted now (not while a handler is pending)
};

// Fires after the process received the signal. Starting the first source of a signal
// installs a handler for it, so the default action (for example, ending the process on
// SIGTERM) no longer happens; cancelling the last source of the signal restores the
// previous disposition. Several deliveries before the handler runs make one event.
class SignalSource final : public Source {
 public:
  static std::shared_ptr<SignalSource> create(int signalNumber, std::shared_ptr<Queue> queue);
  ~SignalSource() override;
  int signalNumber() const { return signal_; }

  struct Private {};
  SignalSource(Private, int signalNumber, std::shared_ptr<Queue> queue);

 private:
  friend class detail::Scheduler;
  void activateLocked() override;
  void deactivateLocked() override;

  const int signal_;
  bool registered_ = false;
};

}  // namespace platform::dispatch
