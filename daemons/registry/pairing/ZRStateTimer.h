// One timer of the pairing state machine: the state timer of the current state, or one
// named global time-out. It counts a duration that can be suspended and resumed without
// losing the time already spent, and runs its action once, on its queue.
//
// Contract:
// - Used only on its queue (the registry daemon queue); the expiry is delivered there too.
// - It rests on a persistent wake timer, which keeps counting while the phone sleeps and is
//   never delivered before it is due. Time spent is measured on the wall clock, so a
//   suspension across sleep keeps what was left, no more.
// - The preference "extendedPairingTimers" (domain "com.orvek.VeskRegistry") doubles the
//   duration of every timer made while it is set.
// - It never repeats. Once fired it stays fired and refuses to resume. invalidate() drops
//   the action: an expiry already queued still marks the timer fired but runs nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "platform/dispatch/PersistentTimer.h"

namespace quellind::pairing {

class ZRStateTimer : public std::enable_shared_from_this<ZRStateTimer> {
 public:
  static std::shared_ptr<ZRStateTimer> initWithDurationWithNameWithQueue(double seconds, std::string name,
                                                                         std::shared_ptr<ZRQueue> queue);

  void resume();
  void suspend();
  void invalidate();
  // The wake timer's action; also used by suspend() when the time is already over.
  void fire();

  void setBlock(std::function<void()> block) { block_ = std::move(block); }
  const std::function<void()>& block() const { return block_; }
  const std::string& name() const { return name_; }
  double duration() const { return duration_; }
  // The length asked for, before any extension.
  double requestedDuration() const { return requestedDuration_; }
  // What was left when the timer last stopped running.
  double remaining() const { return remaining_; }
  double startTime() const { return startTime_; }
  bool fired() const { return fired_; }
  bool firstResumeComplete() const { return firstResumeComplete_; }
  bool isRunning() const { return timer_ != nullptr; }
  const std::shared_ptr<ZRQueue>& queue() const { return queue_; }
  const std::shared_ptr<platform::dispatch::PersistentTimer>& timer() const { return timer_; }
  // "ZRStateTimer: name=%@ duration=%1.1f remaining=%1.1f running=%@".
  std::string description() const;

  struct Private {};
  ZRStateTimer(Private, double seconds, std::string name, std::shared_ptr<ZRQueue> queue);

 private:
  void stopWakeTimer();

  bool fired_ = false;
  bool firstResumeComplete_ = false;
  std::shared_ptr<platform::dispatch::PersistentTimer> timer_;
  double requestedDuration_;
  double duration_;
  double remaining_;
  double startTime_ = 0;
  std::string name_;
  std::function<void()> block_;
  std::shared_ptr<ZRQueue> queue_;
};

}  // namespace quellind::pairing
