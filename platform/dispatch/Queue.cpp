#include "platform/dispatch/Queue.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Scheduler.h"

namespace platform::dispatch {

using detail::Item;
using detail::Scheduler;

const char* qosName(QoS qos) {
  switch (qos) {
    case QoS::Background: return "background";
    case QoS::Utility: return "utility";
    case QoS::Default: return "default";
    case QoS::UserInitiated: return "user-initiated";
    case QoS::UserInteractive: return "user-interactive";
  }
  return "unknown";
}

Queue::Queue(Private, std::string label, QoS qos, std::shared_ptr<Queue> target, bool concurrent, bool isMain,
             bool suspended)
    : label_(std::move(label)),
      qos_(qos),
      target_(std::move(target)),
      concurrent_(concurrent),
      main_(isMain),
      state_(std::make_unique<detail::QueueState>()) {
  state_->suspendCount = suspended ? 1 : 0;
  Scheduler::get().registerQueue(this);
}

Queue::~Queue() { Scheduler::get().unregisterQueue(this); }

std::shared_ptr<Queue> Queue::serial(std::string label, QoS qos, std::shared_ptr<Queue> target, InitialState state) {
  return Scheduler::makeQueue(std::move(label), qos, std::move(target), false, false,
                              state == InitialState::Suspended);
}

// The main and global queues are never destroyed: a completion that a worker thread runs
// while the exit handlers run (an answer from another process arriving as a test ends) may
// still ask for them.
std::shared_ptr<Queue> Queue::main() {
  static const auto* queue =
      new std::shared_ptr<Queue>(Scheduler::makeQueue("main", QoS::UserInteractive, nullptr, false, true, false));
  return *queue;
}

std::shared_ptr<Queue> Queue::global(QoS qos) {
  static const auto* queues = new std::shared_ptr<Queue>[5]{
      Scheduler::makeQueue("global.background", QoS::Background, nullptr, true, false, false),
      Scheduler::makeQueue("global.utility", QoS::Utility, nullptr, true, false, false),
      Scheduler::makeQueue("global.default", QoS::Default, nullptr, true, false, false),
      Scheduler::makeQueue("global.user-initiated", QoS::UserInitiated, nullptr, true, false, false),
      Scheduler::makeQueue("global.user-interactive", QoS::UserInteractive, nullptr, true, false, false),
  };
  return queues[detail::qosIndex(qos)];
}

Queue* Queue::current() {
  const detail::Frame* top = Scheduler::top();
  return top ? const_cast<Queue*>(top->queue) : nullptr;
}

void Queue::async(Block block) {
  if (!block) return;
  Item item;
  item.kind = Item::Kind::Block;
  item.block = std::move(block);
  std::shared_ptr<Queue> self = shared_from_this();
  Scheduler& scheduler = Scheduler::get();
  WakesAfter wakes;
  std::lock_guard lock(scheduler.mutex);
  scheduler.pushLocked(self, std::move(item));
}

void Queue::sync(const Block& block) { Scheduler::get().sync(shared_from_this(), block); }
bool Queue::runIfIdle(const Block& block) { return Scheduler::get().runIfIdle(shared_from_this(), block); }

void Queue::after(double delaySeconds, Block block) {
  if (!block) return;
  std::int64_t ns = secondsToNanoseconds(delaySeconds);
  if (ns == kForever) return;
  if (ns <= 0) {
    async(std::move(block));
    return;
  }
  Scheduler::get().after(shared_from_this(), ns, std::move(block));
}

void Queue::suspend() {
  if (concurrent_) return;
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  ++state_->suspendCount;
}

void Queue::resume() {
  if (concurrent_) return;
  std::shared_ptr<Queue> self = shared_from_this();
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  scheduler.resumeLocked(self);
}

bool Queue::isSuspended() const {
  Scheduler& scheduler = Scheduler::get();
  std::lock_guard lock(scheduler.mutex);
  return state_->suspendCount > 0;
}

bool Queue::isCurrent() const { return Scheduler::holds(Scheduler::top(), this); }

void Queue::assertCurrent() const {
#ifndef NDEBUG
  if (!isCurrent()) detail::fatal("expected to run on queue \"" + label_ + "\"");
#endif
}

void Queue::assertNotCurrent() const {
#ifndef NDEBUG
  if (isCurrent()) detail::fatal("expected not to run on queue \"" + label_ + "\"");
#endif
}

void runMain() { Scheduler::get().runMain(); }
void stopMain() { Scheduler::get().stopMain(); }
bool runMainUntil(const std::function<bool()>& done, double seconds) {
  const double limit = std::max(0.0, seconds);
  return Scheduler::get().runMainUntil(
      done, std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit)));
}
void endWorkBeforeExit(std::chrono::milliseconds limit) { Scheduler::get().endWorkBeforeExit(limit); }

OutsideWait::OutsideWait() : counted_(Scheduler::get().beginOutsideWait()) {}
OutsideWait::~OutsideWait() { Scheduler::get().endOutsideWait(counted_); }
void setMainIdleHandler(std::function<void()> handler) { Scheduler::get().setMainIdleHandler(std::move(handler)); }

void once(OnceFlag& flag, const std::function<void()>& fn) { std::call_once(flag, fn); }

std::int64_t nowNanoseconds() { return Scheduler::get().now(); }

std::int64_t secondsToNanoseconds(double seconds) {
  if (std::isnan(seconds)) return kForever;
  double ns = seconds * 1e9;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (ns >= 9223372036854775808.0) return kForever;
  if (ns <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(ns);
}

}  // namespace platform::dispatch
