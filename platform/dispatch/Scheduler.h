// Internal: the one scheduler behind every queue, source and wait of this library.
//
// One mutex guards all queue state, job lists, timers and watched descriptors. Work moves
// through queues like this: a block queued on a queue with a serial target leaves a token
// on the target; running a token runs the front block of the queue that left it (unless
// that queue is suspended, in which case the token is dropped and made again on resume).
// A queue with no serial target is a root: while it has ready work it is scheduled as one
// job, on the worker pool, the main loop, or (in manual mode) the manual job list.
//
// Nothing that may run user code (a block's destructor, a queue's destructor) is
// destroyed while the mutex is held: such objects are moved to locals declared before
// the lock, or into a Graveyard, and die after it is released.
#pragma once

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace platform::dispatch::detail {

[[noreturn]] void fatal(const std::string& message);

inline constexpr int kMaxTargetDepth = 16;

struct SyncRequest;

struct Item {
  enum class Kind : std::uint8_t { None, Block, Token, Sync };
  Kind kind = Kind::None;
  Block block;                   // Block
  std::shared_ptr<Queue> child;  // Token: the queue whose front block this runs
  SyncRequest* sync = nullptr;   // Sync: lives on the waiting caller's stack
};

struct QueueState {
  std::deque<Item> items;
  int suspendCount = 0;
  std::size_t tokens = 0;  // tokens of this queue waiting on its target
  bool scheduled = false;  // root only: queued as a job, draining, or owned by a sync
};

// Which queues this thread is running blocks of, innermost first.
struct Frame {
  const Queue* queue = nullptr;
  const Frame* outer = nullptr;       // the queue this one runs on, or what ran before
  const Frame* syncCaller = nullptr;  // a sync block run for another thread: its frames
};

struct SyncRequest {
  const Block* block = nullptr;
  const Frame* caller = nullptr;
  bool done = false;
  std::condition_variable cv;
};

// Things to destroy once the lock is released.
struct Graveyard {
  std::vector<Item> items;
  std::vector<std::shared_ptr<void>> objects;
  std::vector<Block> blocks;
};

struct Job {
  std::shared_ptr<Queue> queue;
  Item item;  // None: drain the root queue; otherwise run the item on a concurrent queue
};

class Scheduler {
 public:
  static Scheduler& get();
  // What a WakesAfter holds back, made.
  void wake(WakesAfter& wakes);

  std::mutex mutex;


  // ---- queues (lock held) ------------------------------------------------------------
  void registerQueue(Queue* q);
  void unregisterQueue(Queue* q);
  void pushLocked(const std::shared_ptr<Queue>& q, Item item);
  void propagateLocked(const std::shared_ptr<Queue>& q);
  void resumeLocked(const std::shared_ptr<Queue>& q);
  static QueueState& state(const Queue& q) { return *q.state_; }
  static std::shared_ptr<Queue> makeQueue(std::string label, QoS qos, std::shared_ptr<Queue> target,
                                          bool concurrent, bool isMain, bool suspended);

  // Not locked on entry.
  void sync(const std::shared_ptr<Queue>& q, const Block& block);
  bool runIfIdle(const std::shared_ptr<Queue>& q, const Block& block);
  void after(const std::shared_ptr<Queue>& q, std::int64_t nanoseconds, Block block);

  // ---- thread frames -----------------------------------------------------------------
  static const Frame*& top();
  static bool holds(const Frame* f, const Queue* q);

  // ---- main loop ---------------------------------------------------------------------
  void runMain();
  void stopMain();
  bool runMainUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit);
  void endWorkBeforeExit(std::chrono::milliseconds limit);
  void setMainIdleHandler(std::function<void()> handler);

  // ---- timers (lock held) ------------------------------------------------------------
  std::int64_t nowLocked() const;
  std::int64_t now() const;
  // now() plus a delay (negative counts as none), saturating at kForever.
  std::int64_t deadlineAfter(std::int64_t nanoseconds) const;
  void armTimerLocked(TimerSource* t);
  void disarmTimerLocked(TimerSource* t);
  std::uint64_t nextSequence() { return ++sequence_; }

  // ---- descriptors and signals (lock held) -------------------------------------------
  void watchLocked(ReadSource* s);
  void unwatchLocked(ReadSource* s);
  void rearmLocked(ReadSource* s);
  // After a read source's handler (lock not held): when its descriptor is readable
  // already, its next event is queued here and now instead of by the event thread, which
  // would have to be woken to watch it again first.
  void afterReadEvent(ReadSource* s);
  void wakeEventThreadLocked();
  void addSignalLocked(SignalSource* s);
  void removeSignalLocked(SignalSource* s);

  // ---- sources (lock held) -----------------------------------------------------------
  void registerSourceLocked(Source* s) { sources_.insert(s); }
  void unregisterSourceLocked(Source* s) { sources_.erase(s); }

  // ---- blocking waits ----------------------------------------------------------------
  bool isManual() const { return manual_.load(std::memory_order_acquire); }
  // Manual mode and on the thread that installed the clock: blocking waits drive the
  // virtual world from here. Other threads' waits wait, in real time, for that thread.
  bool drivesManual() const { return isManual() && std::this_thread::get_id() == driver_; }
  // Manual mode: run work and move the virtual clock until done() or the deadline (a
  // dispatch-clock time; kForever for none). done() is called without the lock.
  // Aborts, naming `what`, when nothing could ever make done() true.
  bool driveManual(const std::function<bool()>& done, std::int64_t deadline, const char* what);
  // Real mode: a pool worker about to block lets the pool grow by one meanwhile.
  void willBlock();
  void didUnblock();
  // A worker's block waiting outside the queues is not counted as running (true when it
  // was); at its end, once the process's end has begun, the thread never returns.
  bool beginOutsideWait();
  void endOutsideWait(bool counted);

  // ---- manual mode -------------------------------------------------------------------
  void installManual(double startUnixTime);
  void uninstallManual();
  std::size_t runUntilIdle(std::size_t maxSteps);
  void setStepLimit(std::size_t steps) { stepLimit_ = steps ? steps : 1; }
  std::size_t stepLimit() const { return stepLimit_; }
  bool runOneManual();
  void advance(std::int64_t nanoseconds);
  bool runUntilReal(const std::function<bool()>& done, double realTimeoutSeconds);
  std::int64_t manualElapsed() const { return virtualNow_.load() - virtualStart_; }
  std::optional<std::int64_t> nextTimerDeadline();
  bool manualIdle();

 private:
  Scheduler();

  struct TimerOrder {
    bool operator()(const TimerSource* a, const TimerSource* b) const;
  };

  void scheduleJobLocked(Job job);
  // Runs one job; lock held on entry and on return. `maxItems` bounds a root's batch.
  void runJobLocked(Job& job, std::unique_lock<std::mutex>& lock, int maxItems);
  // Lock held on entry. When nothing of q is queued, running or suspended on the way to its
  // root (a serial root that may run here), runs the block on this thread as a block of
  // q, holding the root meanwhile, and answers true with the lock released; otherwise
  // answers false, lock still held, having run nothing.
  bool runHereIfIdleLocked(const std::shared_ptr<Queue>& q, const Block& block, const Frame* caller,
                           std::unique_lock<std::mutex>& lock, bool mainInManual);
  void runResolved(const Queue* const* path, int depth, Item& item);
  void ensureWorkersLocked();
  void workerMain();
  void eventThreadMain();
  void ensureEventThreadLocked();
  // Fires the earliest timer if it is due at `now`; false when none is due.
  bool fireOneDueTimerLocked(std::int64_t now, Graveyard& graveyard);
  std::optional<std::int64_t> nextTimerDeadlineLocked() const;
  // Manual mode: posts events for readable descriptors and caught signals; `timeoutMs` as
  // for poll(). `wakeable`: work queued by another thread ends the wait. True when
  // something was posted (or the wait was woken).
  bool pollLocked(std::unique_lock<std::mutex>& lock, int timeoutMs, bool wakeable);
  void collectPollSetLocked(std::vector<pollfd>& fds, std::vector<std::uint64_t>& ids);
  bool dispatchPollLocked(const std::vector<pollfd>& fds, const std::vector<std::uint64_t>& ids);
  bool drainSignalPipeLocked();
  void clearAllWorkLocked(Graveyard& graveyard);
  std::string busyReportLocked();
  [[noreturn]] void fatalBusy(std::unique_lock<std::mutex>& lock, const char* what, std::size_t steps);

  // queues
  std::set<Queue*> queues_;
  // jobs
  std::deque<Job> poolJobs_[5];
  std::deque<Job> mainJobs_;
  std::deque<Job> manualJobs_;
  // pool
  std::condition_variable poolCv_;
  int baseWorkers_ = 4;
  int maxWorkers_ = 64;
  int workers_ = 0;
  int idleWorkers_ = 0;
  int blockedWorkers_ = 0;
  int executing_ = 0;  // real mode: threads running user code of a job or inline sync
  std::condition_variable executingCv_;
  // main loop
  std::condition_variable mainCv_;
  bool mainStop_ = false;
  bool mainRunning_ = false;
  bool exiting_ = false;  // endWorkBeforeExit: no block starts any more
  std::function<void()> mainIdleHandler_;
  // timers
  std::set<TimerSource*, TimerOrder> timers_;
  std::atomic<std::uint64_t> sequence_{0};
  // descriptors
  std::map<std::uint64_t, ReadSource*> watches_;
  std::map<ReadSource*, std::uint64_t> watchIds_;
  std::uint64_t nextWatchId_ = 1;
  bool eventThreadStarted_ = false;
  int wakeFd_ = -1;        // wakes the event thread
  int manualWakeFd_ = -1;  // wakes a manual-mode wait in runUntilReal()
  bool manualBlockingPoll_ = false;
  static constexpr std::uint64_t kSignalPipeId = 0;
  static constexpr std::uint64_t kWakeId = UINT64_MAX;
  // signals
  std::map<int, std::vector<SignalSource*>> signalSources_;
  std::map<int, struct sigaction> previousActions_;
  // sources
  std::set<Source*> sources_;
  // mode
  std::atomic<bool> manual_{false};
  std::atomic<bool> switching_{false};
  std::atomic<std::int64_t> virtualNow_{0};
  std::int64_t virtualStart_ = 0;
  std::thread::id driver_;
  std::recursive_mutex driveMutex_;
  std::atomic<std::size_t> stepLimit_{1'000'000};

  friend class platform::dispatch::Queue;
};

// The pool index of a class.
inline int qosIndex(QoS q) { return static_cast<int>(q); }

}  // namespace platform::dispatch::detail
