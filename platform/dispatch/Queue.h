// Work queues: serial queues with optional targets, the main queue and the global
// concurrent queues.
//
// Contract:
// - A serial queue runs one block at a time, in the order the blocks were queued.
// - A queue with a target runs its blocks on the target: the blocks of several queues
//   that share a target run there one at a time, interleaved in the order in which they
//   were queued. Suspending a queue holds back only its own blocks (and those of queues
//   that target it); suspending the target holds back everything that runs on it.
// - Suspensions are counted: each suspend() needs its own resume(). A block that is
//   already running finishes; the suspension holds from the next block on. Resuming a
//   queue that is not suspended is a fatal programming error.
// - sync() runs the block on the queue and returns when it has run; when nothing is queued
//   ahead of it, it runs on the caller's thread (still counting as on the queue), except
//   on the main queue, whose blocks always run on the thread in runMain(). Calling it from a
//   block running on that queue, on a queue that targets it, or on any queue whose blocks
//   run on the same serial queue as this one, would never return: it is detected and the
//   process aborts with a message naming the queue.
// - The global queues are concurrent: their blocks run in parallel on a bounded pool of
//   worker threads. suspend() and resume() have no effect on them.
// - The main queue is served by the thread that calls runMain().
// - A queue stays alive while it has work queued, even when its owner has dropped it.
// - In manual mode (platform/dispatch/ManualClock.h) no worker thread runs blocks: the
//   test runs them, deterministically, from its own thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::dispatch {

// Quality-of-service classes, lowest first. Worker threads pick ready work of the higher
// classes first; beyond that the class is only recorded.
enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };
const char* qosName(QoS qos);

enum class InitialState { Running, Suspended };

using Block = std::function<void()>;

namespace detail {
class Scheduler;
struct QueueState;
}  // namespace detail

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  // A new serial queue. With a target, its blocks run on the target (which may be any
  // queue: serial, main or global). Created suspended, it needs one resume() to start.
  static std::shared_ptr<Queue> serial(std::string label, QoS qos = QoS::Default,
                                       std::shared_ptr<Queue> target = nullptr,
                                       InitialState state = InitialState::Running);

  // The queue served by runMain(); the same object on every call.
  static std::shared_ptr<Queue> main();
  // The concurrent queue of a class; the same object for the same class on every call.
  static std::shared_ptr<Queue> global(QoS qos);

  // The innermost queue whose block is running on this thread, or nullptr.
  static Queue* current();

  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // An empty block does nothing.
  void async(Block block);
  // Runs the block on the queue and waits for it. An empty block still makes the
  // deadlock check and does nothing else.
  void sync(const Block& block);
  // Runs the block here and now on the calling thread, as a block of this queue, when
  // nothing of it is queued, running or suspended on the way to its root; answers whether
  // it did, and never waits. Blocks queued meanwhile run after it. Always false (nothing
  // run) for the main queue, whose blocks are the main thread's, for a concurrent queue,
  // for an empty block, after endWorkBeforeExit(), and in manual mode off the test's thread.
  // For a thread that must never wait for a queue but may save it a hand-off.
  bool runIfIdle(const Block& block);
  // Queues the block once delay × 10^9 nanoseconds (truncated to a 64-bit integer) have
  // passed. Zero or a negative delay queues it at once. A delay too large to represent,
  // or NaN, means never. An empty block does nothing.
  void after(double delaySeconds, Block block);

  void suspend();
  void resume();
  bool isSuspended() const;

  const std::string& label() const { return label_; }
  QoS qos() const { return qos_; }
  const std::shared_ptr<Queue>& target() const { return target_; }
  bool isConcurrent() const { return concurrent_; }
  bool isMain() const { return main_; }

  // True while a block of this queue, or of a queue that targets it, runs on this thread
  // (also inside a sync() issued from such a block).
  bool isCurrent() const;
  // In debug builds: abort unless isCurrent(). For objects that may only be touched on
  // their queue. No-ops when NDEBUG is defined.
  void assertCurrent() const;
  void assertNotCurrent() const;

 private:
  friend class detail::Scheduler;
  struct Private {};

 public:
  Queue(Private, std::string label, QoS qos, std::shared_ptr<Queue> target, bool concurrent,
        bool isMain, bool suspended);

 private:
  const std::string label_;
  const QoS qos_;
  const std::shared_ptr<Queue> target_;
  const bool concurrent_;
  const bool main_;
  std::unique_ptr<detail::QueueState> state_;
};

// Runs the main queue on the calling thread until stopMain() is called (from a block or
// from another thread). In manual mode it runs queued work and advances the virtual clock
// to each next timer; a loop that has nothing left to wait for aborts.
void runMain();
void stopMain();

// Ends the queues' work before the process exits: from now on no block starts, and the
// caller (the main thread, outside any block) waits (at most the limit) for the ones still running. Called last in main, it
// keeps blocks from running while the exit handlers destroy what they use. A sync()
// after it runs its block on the calling thread, so that nothing waits for a worker.
void endWorkBeforeExit(std::chrono::milliseconds limit = std::chrono::seconds(2));

// Held by a block around a wait for something outside the queues that takes as long as it
// takes (a daemon that cannot go on before a watch is paired): the process's end does not
// wait for that block, and should the wait end after the end began, the thread stops
// for good as the holder goes, rather than run on while the exit handlers destroy what
// the block uses.
class OutsideWait {
 public:
  OutsideWait();
  ~OutsideWait();
  OutsideWait(const OutsideWait&) = delete;
  OutsideWait& operator=(const OutsideWait&) = delete;

 private:
  bool counted_;
};

// While one is open on a thread, the threads that the blocks it queues are for are woken
// when the outermost one closes, not at once: opened by a thread that queues work while it
// holds a lock of its own (before it takes the lock), so that the threads it wakes do not
// run straight into that lock. The opener must not wait for what it queued before the
// outermost one closes.
class WakesAfter {
 public:
  WakesAfter();
  ~WakesAfter();
  WakesAfter(const WakesAfter&) = delete;
  WakesAfter& operator=(const WakesAfter&) = delete;

 private:
  friend class detail::Scheduler;
  bool joined_ = false;  // an outer one makes the wake-ups
  bool main_ = false;
  int pool_ = 0;
  bool eventThread_ = false;
};

// Called on the main thread by runMain() (not in manual mode) each time the main queue has
// run out of blocks, before it waits for more; a window draws there what the blocks just
// changed, once per burst of work. Blocks the handler queues run before it is called
// again. An empty function removes it.
void setMainIdleHandler(std::function<void()> handler);

// Runs the function exactly once per flag, even when called from several threads at once;
// every caller returns after it has run.
using OnceFlag = std::once_flag;
void once(OnceFlag& flag, const std::function<void()>& fn);

}  // namespace platform::dispatch
