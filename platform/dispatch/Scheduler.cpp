/*
 * Runs the blocks of the queues. pushLocked() stores an item in its queue and passes it down the
 * target chain as tokens, until a root queue with work is handed as a job to the worker pool, the
 * main thread or, in manual mode, the test's thread. runJobLocked() takes such a job, follows the
 * tokens back to the real block and runs it with the mutex released. One event thread turns due
 * timers, readable descriptors and caught signals into queued events. Functions whose names end in
 * Locked expect the mutex to be held, and what user code may destroy is let go after it is
 * released.
 */
#include "platform/dispatch/Scheduler.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/base/Value.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::dispatch::detail {

namespace {

// Items a worker runs from one root before it lets other roots have the thread.
constexpr int kBatch = 16;

// Head of this thread's chain of running blocks. The frames live on the stacks of the functions
// that run the blocks, so each of those puts the old value back before it returns.
thread_local const Frame* tTop = nullptr;
thread_local bool tIsWorker = false;
// The outermost open WakesAfter of this thread; while it is set, wake-ups are noted in it instead
// of being made.
thread_local WakesAfter* tWakes = nullptr;

// Carries signal numbers from the handler to ordinary code. -1 means that addSignalLocked() has
// not created it yet.
int gSignalPipe[2] = {-1, -1};

// A signal can interrupt a thread in the middle of malloc() or while it holds the mutex, so the
// handler does nothing but write() one byte; drainSignalPipeLocked() does the rest. errno is put
// back because the interrupted code may be about to read it.
extern "C" void onSignal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  ssize_t ignored = ::write(gSignalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// Boot time goes on counting while the machine sleeps, so a timer that came due during sleep is
// found overdue on waking.
std::int64_t realNow() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Keeps a sum that does not fit at the end of the range instead of wrapping: a deadline too far
// ahead becomes kForever, which armTimerLocked() does not arm, rather than a negative time that
// would fire at once.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kForever : INT64_MIN;
  return r;
}

// A read takes the whole counter and resets it to zero. The descriptor is non-blocking, so the
// next read fails and ends the loop.
void drainEventFd(int fd) {
  std::uint64_t value;
  while (::read(fd, &value, sizeof value) > 0) {
  }
}

// The counter stays above zero until it is drained, so a signal sent just before the other side
// starts to poll is not lost.
void signalEventFd(int fd) {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;
}

// Restores the thread's frames on scope exit; nested manual runs start from none, so that
// unrelated blocks do not appear to run on the queue of the block that waits.
struct FrameReset {
  const Frame* saved;
  FrameReset() : saved(tTop) { tTop = nullptr; }
  ~FrameReset() { tTop = saved; }
};

}  // namespace

void fatal(const std::string& message) {
  std::fprintf(stderr, "platform::dispatch: fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

Scheduler& Scheduler::get() {
  // Never destroyed: worker threads may still use it while the process exits.
  static Scheduler* scheduler = new Scheduler;
  return *scheduler;
}

Scheduler::Scheduler() {
  unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency() may answer 0 when it does not know, which gives 4 workers; 8 stays 8,
  // and 32 is cut to 16.
  baseWorkers_ = std::clamp(static_cast<int>(hw), 4, 16);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  manualWakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0 || manualWakeFd_ < 0) fatal("cannot create an eventfd");
}

// ---- queues ---------------------------------------------------------------------------

std::shared_ptr<Queue> Scheduler::makeQueue(std::string label, QoS qos, std::shared_ptr<Queue> target,
                                            bool concurrent, bool isMain, bool suspended) {
  // The arrays of frames and holders used while running a block have a fixed size based on
  // kMaxTargetDepth. This check is what keeps a chain from overrunning them.
  int depth = 0;
  for (const Queue* q = target.get(); q; q = q->target().get()) {
    if (++depth >= kMaxTargetDepth) fatal("queue \"" + label + "\": target chain too deep");
  }
  auto q = std::make_shared<Queue>(Queue::Private{}, std::move(label), qos, std::move(target), concurrent, isMain,
                                   suspended);
  return q;
}

void Scheduler::registerQueue(Queue* q) {
  std::lock_guard lock(mutex);
  queues_.insert(q);
}

void Scheduler::unregisterQueue(Queue* q) {
  std::lock_guard lock(mutex);
  queues_.erase(q);
}

// Makes the wake-ups noted while a WakesAfter was open. It needs no mutex: the jobs are already in
// their lists, and a thread that finds nothing left for it waits again.
void Scheduler::wake(WakesAfter& wakes) {
  if (wakes.main_) mainCv_.notify_one();
  for (int i = 0; i < wakes.pool_; ++i) poolCv_.notify_one();
  if (wakes.eventThread_) signalEventFd(wakeFd_);
}

// Calls itself through propagateLocked() once per serial target, so that one block leaves a token
// in each queue below its own, down to the root.
void Scheduler::pushLocked(const std::shared_ptr<Queue>& q, Item item) {
  if (q->isConcurrent()) {
    scheduleJobLocked(Job{q, std::move(item)});
    return;
  }
  state(*q).items.push_back(std::move(item));
  propagateLocked(q);
}

// Keeps one token in the target for each item waiting here, which is what interleaves queues that
// share a target in queueing order. With 3 items and 1 token out, two more are added. A suspended
// queue adds none; resumeLocked() calls this again to catch up.
void Scheduler::propagateLocked(const std::shared_ptr<Queue>& q) {
  QueueState& s = state(*q);
  if (s.suspendCount > 0) return;
  const std::shared_ptr<Queue>& target = q->target();
  // A queue whose target is concurrent counts as a root: it gets a pool job of its own, as the
  // target has no order to keep.
  if (target && !target->isConcurrent()) {
    while (s.tokens < s.items.size()) {
      ++s.tokens;
      Item token;
      token.kind = Item::Kind::Token;
      token.child = q;
      pushLocked(target, std::move(token));
    }
  } else if (!s.scheduled && !s.items.empty()) {
    // At most one job per root is out at a time; this flag is what makes a serial queue serial.
    // Items that arrive while it is set just join the list, where the running job finds them.
    s.scheduled = true;
    scheduleJobLocked(Job{q, Item{}});
  }
}

void Scheduler::resumeLocked(const std::shared_ptr<Queue>& q) {
  QueueState& s = state(*q);
  if (s.suspendCount == 0) fatal("resume of queue \"" + q->label() + "\", which is not suspended");
  if (--s.suspendCount == 0) propagateLocked(q);
}

// Puts a job where the right thread will look for it: the test's list in manual mode, the main
// thread's list, or the pool list of its class.
void Scheduler::scheduleJobLocked(Job job) {
  if (manual_.load(std::memory_order_relaxed)) {
    manualJobs_.push_back(std::move(job));
    // The test's thread may be asleep in poll(), where no condition variable can reach it.
    if (manualBlockingPoll_) signalEventFd(manualWakeFd_);
    return;
  }
  const Queue& q = *job.queue;
  if (q.isMain()) {
    mainJobs_.push_back(std::move(job));
    if (tWakes) {
      tWakes->main_ = true;
    } else {
      mainCv_.notify_one();
    }
    return;
  }
  QoS qos = q.qos();
  // A serial queue on a global queue is ranked by the global queue's class: a Background queue
  // that targets the UserInitiated one waits in the UserInitiated list.
  if (q.target() && q.target()->isConcurrent()) qos = q.target()->qos();
  poolJobs_[qosIndex(qos)].push_back(std::move(job));
  if (idleWorkers_ > 0) {
    if (tWakes) {
      ++tWakes->pool_;
    } else {
      poolCv_.notify_one();
    }
  } else {
    ensureWorkersLocked();
  }
}

// Blocked workers do not count towards the base number, so with 8 base workers and 3 of them
// blocked, up to 11 may exist. maxWorkers_ is the limit whatever the number blocked.
void Scheduler::ensureWorkersLocked() {
  if (workers_ - blockedWorkers_ >= baseWorkers_ || workers_ >= maxWorkers_) return;
  ++workers_;
  std::thread([this] { workerMain(); }).detach();
}

// Called by a worker about to wait inside a block. If jobs are pending and nobody is idle, another
// worker starts; otherwise the work that would end the wait might find no thread to run on. It
// takes the mutex, so the caller must not hold it.
void Scheduler::willBlock() {
  if (!tIsWorker) return;
  std::lock_guard lock(mutex);
  ++blockedWorkers_;
  bool pending = false;
  for (auto& jobs : poolJobs_) pending = pending || !jobs.empty();
  if (pending && idleWorkers_ == 0) ensureWorkersLocked();
}

void Scheduler::didUnblock() {
  if (!tIsWorker) return;
  std::lock_guard lock(mutex);
  --blockedWorkers_;
}

// Takes the block out of executing_, so that endWorkBeforeExit() does not wait for it. The answer
// says whether it was taken out and must be handed to endOutsideWait(). The worker stays marked as
// blocked in either case.
bool Scheduler::beginOutsideWait() {
  if (!tIsWorker) return false;
  willBlock();
  std::lock_guard lock(mutex);
  if (manual_ || executing_ == 0) return false;
  if (--executing_ == 0) executingCv_.notify_all();
  return true;
}

// Undoes beginOutsideWait(): executing_ goes up again only if it was lowered there, while the
// blocked mark is removed for any worker.
void Scheduler::endOutsideWait(bool counted) {
  if (!tIsWorker) return;
  {
    std::lock_guard lock(mutex);
    if (!exiting_) {
      if (counted) ++executing_;
      --blockedWorkers_;
      return;
    }
  }
  // The exit handlers may be destroying what the block uses: this thread touches nothing
  // more, and ends with the process.
  for (;;) ::pause();
}

// Loop of a pool thread, which keeps the mutex except while it waits, runs a block or drops a
// finished job.
void Scheduler::workerMain() {
  tIsWorker = true;
  Job job;
  std::unique_lock lock(mutex);
  for (;;) {
    bool found = false;
    if (!manual_ && !switching_ && !exiting_) {
      // Highest class first, and the oldest job within a class.
      for (int i = 4; i >= 0 && !found; --i) {
        if (!poolJobs_[i].empty()) {
          job = std::move(poolJobs_[i].front());
          poolJobs_[i].pop_front();
          found = true;
        }
      }
    }
    if (!found) {
      ++idleWorkers_;
      // There is no condition here because the loop looks at the lists and flags again after every
      // wake-up, spurious ones included.
      poolCv_.wait(lock);
      --idleWorkers_;
      continue;
    }
    ++executing_;
    runJobLocked(job, lock, kBatch);
    if (--executing_ == 0) executingCv_.notify_all();
    lock.unlock();
    // Dropping the job may release the last reference to its queue. Destructors run by that may
    // call functions that lock the mutex, such as unregisterQueue(), so it is not held here.
    job = Job{};
    lock.lock();
  }
}

// Runs up to maxItems items of one root, or the single block of a concurrent queue. It is entered
// and left with the mutex held, but releases it around each block, so the caller must look again
// at any shared state it read before.
void Scheduler::runJobLocked(Job& job, std::unique_lock<std::mutex>& lock, int maxItems) {
  if (job.item.kind != Item::Kind::None) {
    // A block of a concurrent queue.
    Item item = std::move(job.item);
    const Queue* path[1] = {job.queue.get()};
    SyncRequest* request = item.kind == Item::Kind::Sync ? item.sync : nullptr;
    lock.unlock();
    runResolved(path, 1, item);
    item = Item{};
    lock.lock();
    if (request) {
      // The request lives on the stack of the thread waiting in sync(). Notifying under the mutex
      // keeps it alive until this thread is done with it, because the waiter cannot return before
      // the mutex is free.
      request->done = true;
      request->cv.notify_all();
    }
    return;
  }

  Queue& root = *job.queue;
  QueueState& rs = state(root);
  for (int n = 0;; ++n) {
    // Gives the root up. Clearing the flag lets a later push or resume hand out a new job; the
    // items that remain stay in the list in order.
    if (rs.suspendCount > 0 || rs.items.empty() || switching_ || exiting_) {
      rs.scheduled = false;
      return;
    }
    // The batch is used up but work remains: the job goes to the back of its list so that other
    // roots get a turn. scheduled stays true, since the job is still out.
    if (n == maxItems) {
      scheduleJobLocked(Job{job.queue, Item{}});
      return;
    }
    const Queue* path[kMaxTargetDepth + 2];
    int depth = 0;
    std::shared_ptr<Queue> holders[kMaxTargetDepth + 1];
    int held = 0;
    // The path is built from the outermost queue to the innermost, the order in which
    // runResolved() links its frames.
    if (root.target() && root.target()->isConcurrent()) path[depth++] = root.target().get();
    path[depth++] = &root;
    Item item = std::move(rs.items.front());
    rs.items.pop_front();
    // Follows tokens up to the real item. If A targets B and B targets root R, the token in R
    // leads to B, whose first item is a token leading to A, whose first item is the block; the
    // path becomes R, B, A.
    while (item.kind == Item::Kind::Token) {
      std::shared_ptr<Queue> child = std::move(item.child);
      QueueState& cs = state(*child);
      --cs.tokens;
      // The child was suspended after it left the token here. The token is used up without running
      // anything, and the child's item stays queued: since tokens has gone down by one, resuming
      // puts a fresh token in the target.
      if (cs.suspendCount > 0 || cs.items.empty()) {
        item = Item{};
        holders[held++] = std::move(child);
        break;
      }
      item = std::move(cs.items.front());
      cs.items.pop_front();
      path[depth++] = child.get();
      holders[held++] = std::move(child);
    }
    SyncRequest* request = item.kind == Item::Kind::Sync ? item.sync : nullptr;
    lock.unlock();
    if (item.kind != Item::Kind::None) runResolved(path, depth, item);
    // The block and the child queues are destroyed without the mutex, as their destructors may
    // queue work. It also happens before a sync() caller is told that its block is done.
    item = Item{};
    for (int i = 0; i < held; ++i) holders[i].reset();
    lock.lock();
    if (request) {
      request->done = true;
      request->cv.notify_all();
    }
  }
}

// Gives the block one frame per queue on its path, so that it counts as running on its own queue
// and on those it targets. Called without the mutex.
void Scheduler::runResolved(const Queue* const* path, int depth, Item& item) {
  Frame frames[kMaxTargetDepth + 2];
  const Frame* saved = tTop;
  for (int i = 0; i < depth; ++i) {
    frames[i].queue = path[i];
    frames[i].outer = i == 0 ? saved : &frames[i - 1];
  }
  // Links the block to the frames of the thread waiting in sync(), so that holds() can see the
  // queues which that thread keeps busy.
  if (item.kind == Item::Kind::Sync) frames[depth - 1].syncCaller = item.sync->caller;
  tTop = &frames[depth - 1];
  // A block that throws ends the process: nothing throws across this border.
  [&]() noexcept {
    if (item.kind == Item::Kind::Block) {
      item.block();
    } else if (item.kind == Item::Kind::Sync && *item.sync->block) {
      (*item.sync->block)();
    }
  }();
  tTop = saved;
}

const Frame*& Scheduler::top() { return tTop; }

// Answers whether a block of q is running in this chain or in one that waits for it. If a block on
// A syncs to B and that block runs on a worker, its frame leads back to A, so a sync() to A from
// there is detected. The frames of the other thread stay valid because it waits until the block is
// done.
bool Scheduler::holds(const Frame* f, const Queue* q) {
  for (; f; f = f->outer) {
    if (f->queue == q) return true;
    if (f->syncCaller && holds(f->syncCaller, q)) return true;
  }
  return false;
}

// Runs the block on the calling thread if the whole chain is idle, holding the root as a job
// would. The lock's state on return depends on the answer: still held after false, so that sync()
// can go on to queue the block, and released after true.
bool Scheduler::runHereIfIdleLocked(const std::shared_ptr<Queue>& q, const Block& block, const Frame* caller,
                                    std::unique_lock<std::mutex>& lock, bool mainInManual) {
  if (q->isConcurrent()) return false;
  const Queue* chain[kMaxTargetDepth + 1];
  int depth = 0;
  const Queue* root = nullptr;
  for (const Queue* x = q.get(); x && !x->isConcurrent(); x = x->target().get()) {
    chain[depth++] = x;
    root = x;
    const QueueState& s = state(*x);
    // An item waiting at any level would be overtaken by this block, and a suspension at any level
    // must hold it back.
    if (s.suspendCount > 0 || !s.items.empty()) return false;
  }
  bool manual = manual_.load(std::memory_order_relaxed);
  bool driver = manual && std::this_thread::get_id() == driver_;
  // In manual mode only the test's own thread runs blocks; the main queue's blocks are
  // otherwise the main thread's.
  bool mayRun = manual ? driver && (mainInManual || !root->isMain()) : !root->isMain();
  // scheduled may be set with all the lists empty: the root's last block is then still running on
  // another thread.
  if (state(*root).scheduled || !mayRun || switching_) return false;
  // Claims the root. Work pushed while the block runs joins the lists without a job, and the
  // propagateLocked() call below hands it out.
  state(*root).scheduled = true;
  if (!manual) ++executing_;
  lock.unlock();
  const Queue* path[kMaxTargetDepth + 2];
  int n = 0;
  if (root->target() && root->target()->isConcurrent()) path[n++] = root->target().get();
  for (int i = depth - 1; i >= 0; --i) path[n++] = chain[i];
  Frame frames[kMaxTargetDepth + 2];
  for (int i = 0; i < n; ++i) {
    frames[i].queue = path[i];
    frames[i].outer = i == 0 ? caller : &frames[i - 1];
  }
  if (block) {
    tTop = &frames[n - 1];
    [&]() noexcept { block(); }();
    tTop = caller;
  }
  lock.lock();
  state(*root).scheduled = false;
  if (!manual && --executing_ == 0) executingCv_.notify_all();
  // The root's own shared_ptr is reachable from q's target chain, which the caller holds.
  std::shared_ptr<Queue> rootPtr = q;
  while (rootPtr.get() != root) rootPtr = rootPtr->target();
  // What was queued meanwhile runs after it, as it would have behind any other block.
  if (!switching_) propagateLocked(rootPtr);
  lock.unlock();
  return true;
}

// Checks holds() before taking the mutex, as it reads only this thread's frames and those of
// threads that wait for it.
bool Scheduler::runIfIdle(const std::shared_ptr<Queue>& q, const Block& block) {
  if (!block) return false;
  const Frame* caller = tTop;
  // A block of the queue (or of one it runs on) already running here holds its root.
  for (const Queue* x = q.get(); x && !x->isConcurrent(); x = x->target().get()) {
    if (holds(caller, x)) return false;
  }
  std::unique_lock lock(mutex);
  if (exiting_) return false;
  return runHereIfIdleLocked(q, block, caller, lock, false);
}

// Tries the cheap ways first: run in place for a concurrent queue or an idle chain, and only then
// queue a request and wait. The deadlock check comes before everything else, so it also applies to
// an empty block.
void Scheduler::sync(const std::shared_ptr<Queue>& q, const Block& block) {
  const Frame* caller = tTop;
  for (const Queue* x = q.get(); x && !x->isConcurrent(); x = x->target().get()) {
    if (holds(caller, x)) {
      std::string message = "sync on queue \"" + q->label() + "\" would never return: ";
      message += x == q.get() ? "called from a block running on it"
                              : "called from a block running on \"" + x->label() + "\", which it runs on";
      fatal(message);
    }
  }
  // Runs the block here, as if on the queue, without holding it.
  auto runHere = [&] {
    if (!block) return;
    Frame frame{q.get(), caller, nullptr};
    tTop = &frame;
    [&]() noexcept { block(); }();
    tTop = caller;
  };
  // A concurrent queue has no order to keep, so the caller's thread will do. In manual mode other
  // threads go on to queue the block, because blocks belong to the test's thread there.
  if (q->isConcurrent() && (!isManual() || std::this_thread::get_id() == driver_)) {
    runHere();
    return;
  }

  std::unique_lock lock(mutex);
  if (exiting_) {
    // No worker runs it any more: the caller does, as the exit handlers would otherwise
    // wait for ever.
    lock.unlock();
    runHere();
    return;
  }
  // Fast path: nothing queued anywhere on the way to an idle root, so the block can run
  // here and now on the caller's thread, holding the root meanwhile.
  if (runHereIfIdleLocked(q, block, caller, lock, true)) return;
  bool driver = manual_.load(std::memory_order_relaxed) && std::this_thread::get_id() == driver_;

  // Lives on this stack and points to the caller's block without copying it, which works because
  // this function does not return before done is set.
  SyncRequest request;
  request.block = &block;
  request.caller = caller;
  Item item;
  item.kind = Item::Kind::Sync;
  item.sync = &request;
  pushLocked(q, std::move(item));
  // The test's thread is the one that runs blocks, so waiting for itself would hang. It runs
  // queued work until its own request is done.
  if (driver) {
    lock.unlock();
    std::string what = "sync on queue \"" + q->label() + "\"";
    driveManual(
        [&] {
          std::lock_guard guard(mutex);
          return request.done;
        },
        kForever, what.c_str());
    return;
  }
  lock.unlock();
  // The block may finish between the unlock and the wait. The wait tests done first, so that
  // wake-up is not missed.
  willBlock();
  lock.lock();
  request.cv.wait(lock, [&] { return request.done; });
  lock.unlock();
  didUnblock();
}

void Scheduler::after(const std::shared_ptr<Queue>& q, std::int64_t nanoseconds, Block block) {
  auto timer = TimerSource::create(q);
  auto handler = std::make_shared<Block>(std::move(block));
  std::lock_guard lock(mutex);
  timer->eventHandler_ = std::move(handler);
  timer->deadline_ = saturatingAdd(nowLocked(), nanoseconds);
  timer->started_.store(true, std::memory_order_release);
  // Nobody else owns the timer, so it holds a reference to itself until fireOneDueTimerLocked() or
  // clearAllWorkLocked() takes it away.
  timer->retain_ = timer;
  armTimerLocked(timer.get());
}

// ---- main loop ------------------------------------------------------------------------

void Scheduler::runMain() {
  if (drivesManual()) {
    driveManual(
        [this] {
          std::lock_guard lock(mutex);
          return mainStop_;
        },
        kForever, "runMain");
    std::lock_guard lock(mutex);
    // Cleared on the way out, so that runMain() can be called again.
    mainStop_ = false;
    return;
  }
  Job job;
  std::unique_lock lock(mutex);
  mainRunning_ = true;
  bool ranSinceIdle = false;
  while (!mainStop_) {
    if (mainJobs_.empty() || switching_ || manual_) {
      if (ranSinceIdle && mainIdleHandler_ && mainJobs_.empty() && !switching_ && !manual_) {
        ranSinceIdle = false;
        // Runs from a copy and without the mutex, so the handler may queue blocks or replace
        // itself.
        auto handler = mainIdleHandler_;
        lock.unlock();
        handler();
        lock.lock();
        // Looks at the list again before waiting: what the handler queued may have notified while
        // nobody was waiting.
        continue;
      }
      mainCv_.wait(lock);
      continue;
    }
    job = std::move(mainJobs_.front());
    mainJobs_.pop_front();
    ++executing_;
    runJobLocked(job, lock, kBatch);
    if (--executing_ == 0) executingCv_.notify_all();
    lock.unlock();
    job = Job{};
    lock.lock();
    ranSinceIdle = true;
  }
  mainStop_ = false;
  mainRunning_ = false;
}

// Serves the main queue until done() is true, the limit passes or a stop comes, also from inside a
// main block. The answer is whether done() was true. done() is called without the mutex, so it may
// take locks or use the queues.
bool Scheduler::runMainUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  using Clock = std::chrono::steady_clock;
  if (drivesManual()) return done();
  const auto deadline = Clock::now() + limit;
  // Blocks that arrive while a main block runs only join its queue's list (its job is
  // running) and wake nobody: the list is looked at this often.
  constexpr auto kLook = std::chrono::milliseconds(10);
  const std::shared_ptr<Queue> main = Queue::main();
  QueueState& ms = state(*main);
  bool ranSinceIdle = false;
  for (;;) {
    if (done()) return true;
    Job job;
    std::unique_lock lock(mutex);
    // A stop is the outer loop's too: it stays set for runMain() to end on.
    if (mainStop_ || exiting_) return false;
    const auto now = Clock::now();
    if (now >= deadline) {
      lock.unlock();
      return done();
    }
    const bool inMainBlock = holds(top(), main.get());
    if (inMainBlock && !switching_ && !manual_ && ms.suspendCount == 0 && !ms.items.empty()) {
      // The block that called runs as its queue's job, which goes on with the list once the
      // block returns: one item is taken here, and the queue stays that job's.
      const std::size_t queued = mainJobs_.size();
      job = Job{main, Item{}};
      ++executing_;
      runJobLocked(job, lock, 1);
      if (--executing_ == 0) executingCv_.notify_all();
      // With a limit of one item, runJobLocked() puts a new job in the list if more items wait, or
      // clears scheduled if none do. Both are undone here: the job of the calling block is still
      // out, and a second one would run the main queue twice over.
      if (mainJobs_.size() > queued) mainJobs_.pop_back();
      ms.scheduled = true;
    } else if (!inMainBlock && !mainJobs_.empty() && !switching_ && !manual_) {
      job = std::move(mainJobs_.front());
      mainJobs_.pop_front();
      ++executing_;
      runJobLocked(job, lock, kBatch);
      if (--executing_ == 0) executingCv_.notify_all();
    } else {
      // As runMain() does, a window draws what the burst changed before the wait.
      if (ranSinceIdle && mainIdleHandler_ && !switching_ && !manual_) {
        ranSinceIdle = false;
        auto handler = mainIdleHandler_;
        lock.unlock();
        handler();
        continue;
      }
      mainCv_.wait_until(lock, std::min(deadline, now + kLook));
      continue;
    }
    lock.unlock();
    job = Job{};
    ranSinceIdle = true;
  }
}

void Scheduler::setMainIdleHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex);
  mainIdleHandler_ = std::move(handler);
}

void Scheduler::stopMain() {
  std::lock_guard lock(mutex);
  mainStop_ = true;
  mainCv_.notify_all();
}

// Once exiting_ is set, workers take no more jobs and a running job stops after its current block.
// If the limit passes first, this returns with blocks still running.
void Scheduler::endWorkBeforeExit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  exiting_ = true;
  executingCv_.wait_for(lock, limit, [this] { return executing_ == 0; });
}

// ---- timers ---------------------------------------------------------------------------

bool Scheduler::TimerOrder::operator()(const TimerSource* a, const TimerSource* b) const {
  // Earliest deadline first, then the lower sequence number. The address comes last so that two
  // different timers do not compare equal, which would make the set drop one of them.
  if (a->deadline_ != b->deadline_) return a->deadline_ < b->deadline_;
  if (a->sequence_ != b->sequence_) return a->sequence_ < b->sequence_;
  return a < b;
}

std::int64_t Scheduler::nowLocked() const { return manual_.load() ? virtualNow_.load() : realNow(); }

std::int64_t Scheduler::now() const { return nowLocked(); }

// A negative delay counts as zero, so the result is not before now.
std::int64_t Scheduler::deadlineAfter(std::int64_t nanoseconds) const {
  return saturatingAdd(now(), std::max<std::int64_t>(nanoseconds, 0));
}

// A timer already in the set is taken out first, so arming again moves it. kNeverArmed and
// kForever leave it out altogether.
void Scheduler::armTimerLocked(TimerSource* t) {
  disarmTimerLocked(t);
  if (t->deadline_ == TimerSource::kNeverArmed || t->deadline_ == kForever) return;
  auto it = timers_.insert(t).first;
  t->inTimerSet_ = true;
  if (!manual_) {
    ensureEventThreadLocked();
    // The event thread sleeps until the earliest deadline it knew of, so it needs waking only when
    // this timer comes first.
    if (it == timers_.begin()) wakeEventThreadLocked();
  }
}

void Scheduler::disarmTimerLocked(TimerSource* t) {
  if (!t->inTimerSet_) return;
  timers_.erase(t);
  t->inTimerSet_ = false;
}

// Posts the event of the earliest timer if it is due, one per call, so that callers can count
// steps or run blocks in between.
bool Scheduler::fireOneDueTimerLocked(std::int64_t now, Graveyard& graveyard) {
  if (timers_.empty()) return false;
  TimerSource* t = *timers_.begin();
  if (t->deadline_ > now) return false;
  // Out of the set before deadline_ changes, because the set is ordered by it.
  timers_.erase(timers_.begin());
  t->inTimerSet_ = false;
  t->postEventLocked();
  if (t->interval_ > 0) {
    // Keep the period; periods that have already passed are merged into this event.
    std::int64_t missed = (now - t->deadline_) / t->interval_ + 1;
    // With a deadline of 100, an interval of 30 and now at 175, missed is 75 / 30 + 1 = 3 and the
    // next deadline is 190: one event stands for 100, 130 and 160. Fired exactly at 100, missed is
    // 1 and the next is 130.
    t->deadline_ = saturatingAdd(t->deadline_, missed * t->interval_);
    armTimerLocked(t);
  } else {
    t->deadline_ = TimerSource::kNeverArmed;
    // May be the last reference, so the caller's graveyard destroys it after the mutex is
    // released.
    if (t->retain_) graveyard.objects.push_back(std::move(t->retain_));
  }
  return true;
}

std::optional<std::int64_t> Scheduler::nextTimerDeadlineLocked() const {
  if (timers_.empty()) return std::nullopt;
  return (*timers_.begin())->deadline_;
}

// ---- descriptors and signals ----------------------------------------------------------

void Scheduler::ensureEventThreadLocked() {
  if (eventThreadStarted_) return;
  eventThreadStarted_ = true;
  std::thread([this] { eventThreadMain(); }).detach();
}

// Needed whenever the set of descriptors or the first deadline changes, as poll() works on a copy
// made before it began to sleep.
void Scheduler::wakeEventThreadLocked() {
  if (eventThreadStarted_) {
    if (tWakes) {
      tWakes->eventThread_ = true;
    } else {
      signalEventFd(wakeFd_);
    }
  }
  if (manualBlockingPoll_) signalEventFd(manualWakeFd_);
}

void Scheduler::watchLocked(ReadSource* s) {
  if (s->watched_) return;
  // Poll results are matched by id rather than by pointer. Ids count upwards, so a result that
  // arrives after its source was unwatched finds nothing, even if a new source has the same
  // address.
  std::uint64_t id = nextWatchId_++;
  watches_[id] = s;
  watchIds_[s] = id;
  s->watched_ = true;
  s->armed_ = true;
  if (!manual_) ensureEventThreadLocked();
  wakeEventThreadLocked();
}

void Scheduler::unwatchLocked(ReadSource* s) {
  if (!s->watched_) return;
  auto it = watchIds_.find(s);
  watches_.erase(it->second);
  watchIds_.erase(it);
  s->watched_ = false;
  s->armed_ = false;
  wakeEventThreadLocked();
}

// Watches for the next event once the last one is dealt with. A cancelled source stays unarmed.
void Scheduler::rearmLocked(ReadSource* s) {
  if (!s->watched_ || s->isCancelled()) return;
  s->armed_ = true;
  wakeEventThreadLocked();
}

// Looks at the descriptor at once after an event has been handled. If more is waiting, the next
// event is posted from here, which saves a round trip through the event thread; otherwise the
// source is armed again.
void Scheduler::afterReadEvent(ReadSource* s) {
  // Declared before the lock guards, so it closes after they release the mutex and the woken
  // threads do not run into it.
  WakesAfter wakes;
  // In manual mode the test's thread polls; nothing is queued behind its back.
  if (!manual_.load(std::memory_order_acquire) && !s->isCancelled()) {
    pollfd p{s->fd_, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0 && !(p.revents & POLLNVAL)) {
      std::lock_guard lock(mutex);
      // The mutex was not held during poll(), so the source may have been unwatched or cancelled,
      // or the mode changed, in the meantime.
      if (s->watched_ && !s->isCancelled() && !manual_ && !switching_) {
        s->postEventLocked();
        return;
      }
      rearmLocked(s);
      return;
    }
  }
  std::lock_guard lock(mutex);
  rearmLocked(s);
}

// The pipe must exist before the handler is installed, since the handler writes to it. The handler
// goes in with a signal's first source, and what it replaces is kept for removeSignalLocked() to
// put back with the last.
void Scheduler::addSignalLocked(SignalSource* s) {
  if (gSignalPipe[0] < 0) {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) fatal("cannot create the signal pipe");
  }
  auto& list = signalSources_[s->signal_];
  if (list.empty()) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    if (::sigaction(s->signal_, &action, &previous) != 0) {
      fatal("cannot catch signal " + std::to_string(s->signal_));
    }
    previousActions_[s->signal_] = previous;
  }
  list.push_back(s);
  s->registered_ = true;
  if (!manual_) ensureEventThreadLocked();
  wakeEventThreadLocked();
}

void Scheduler::removeSignalLocked(SignalSource* s) {
  if (!s->registered_) return;
  s->registered_ = false;
  auto& list = signalSources_[s->signal_];
  list.erase(std::remove(list.begin(), list.end(), s), list.end());
  if (list.empty()) {
    ::sigaction(s->signal_, &previousActions_[s->signal_], nullptr);
    previousActions_.erase(s->signal_);
    signalSources_.erase(s->signal_);
  }
}

// A signal caught several times since the last look gives each of its sources one event, as seen
// holds a flag per number and not a count. Answers whether anything was posted.
bool Scheduler::drainSignalPipeLocked() {
  bool seen[256] = {};
  unsigned char buffer[64];
  ssize_t n;
  while ((n = ::read(gSignalPipe[0], buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) seen[buffer[i]] = true;
  }
  bool posted = false;
  for (int signo = 0; signo < 256; ++signo) {
    if (!seen[signo]) continue;
    auto it = signalSources_.find(signo);
    if (it == signalSources_.end()) continue;
    for (SignalSource* s : it->second) {
      s->postEventLocked();
      posted = true;
    }
  }
  return posted;
}

// Fills two lists in step: ids[i] tells whose descriptor fds[i] is.
void Scheduler::collectPollSetLocked(std::vector<pollfd>& fds, std::vector<std::uint64_t>& ids) {
  if (gSignalPipe[0] >= 0) {
    fds.push_back(pollfd{gSignalPipe[0], POLLIN, 0});
    ids.push_back(kSignalPipeId);
  }
  for (auto& [id, source] : watches_) {
    if (!source->armed_) continue;
    fds.push_back(pollfd{source->fd_, POLLIN, 0});
    ids.push_back(id);
  }
}

bool Scheduler::dispatchPollLocked(const std::vector<pollfd>& fds, const std::vector<std::uint64_t>& ids) {
  bool posted = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (ids[i] == kSignalPipeId) {
      posted = drainSignalPipeLocked() || posted;
    } else if (ids[i] == kWakeId) {
      drainEventFd(fds[i].fd);
      posted = true;
    } else {
      auto it = watches_.find(ids[i]);
      if (it == watches_.end() || !it->second->armed_) continue;
      // poll() reports a descriptor for as long as it is readable. Without this the same data
      // would post event after event until the handler had read it.
      it->second->armed_ = false;
      // A descriptor closed while still watched would report itself forever: stop.
      if (fds[i].revents & POLLNVAL) continue;
      it->second->postEventLocked();
      posted = true;
    }
  }
  return posted;
}

// Polls with the mutex released and answers whether there is something new to run. wakeable adds
// the descriptor through which other threads can interrupt a long poll.
bool Scheduler::pollLocked(std::unique_lock<std::mutex>& lock, int timeoutMs, bool wakeable) {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  collectPollSetLocked(fds, ids);
  if (wakeable) {
    fds.push_back(pollfd{manualWakeFd_, POLLIN, 0});
    ids.push_back(kWakeId);
  }
  if (fds.empty()) return false;
  // Set while the mutex is still held, so work queued from the moment it is released signals the
  // descriptor and poll() returns at once.
  if (wakeable) manualBlockingPoll_ = true;
  lock.unlock();
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  lock.lock();
  manualBlockingPoll_ = false;
  if (n <= 0 || !manual_) return false;
  return dispatchPollLocked(fds, ids);
}

// Each round fires due timers, polls and posts what came in. In manual mode, or during the switch
// to it, the thread just sleeps on its wake-up descriptor, with no time-out.
void Scheduler::eventThreadMain() {
  // What the thread posts while it holds the lock wakes its takers once it lets go.
  std::optional<WakesAfter> wakes;
  wakes.emplace();
  std::unique_lock lock(mutex);
  for (;;) {
    Graveyard graveyard;
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    ids.push_back(kWakeId);
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (!manual_ && !switching_) {
      std::int64_t now = realNow();
      while (fireOneDueTimerLocked(now, graveyard)) {
      }
      collectPollSetLocked(fds, ids);
      if (!timers_.empty()) {
        // Capped so that time the machine slept (which the boot-time clock counts and the
        // poll time-out does not) is noticed soon after it wakes.
        std::int64_t wait = std::min<std::int64_t>((*timers_.begin())->deadline_ - now, 1'000'000'000);
        wait = std::max<std::int64_t>(wait, 0);
        timeout.tv_sec = wait / 1'000'000'000;
        timeout.tv_nsec = wait % 1'000'000'000;
        timeoutPtr = &timeout;
      }
    }
    lock.unlock();
    // Closed after the mutex is released, so that the threads woken for this round's events can
    // take it.
    wakes.reset();
    graveyard = Graveyard{};
    int n = ::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr);
    wakes.emplace();
    lock.lock();
    if (n <= 0) continue;
    if (fds[0].revents) drainEventFd(wakeFd_);
    // Drops the wake-up entry, which is the first in both lists, so that dispatchPollLocked() sees
    // only sources and the signal pipe.
    fds.erase(fds.begin());
    ids.erase(ids.begin());
    if (!manual_ && !switching_) dispatchPollLocked(fds, ids);
  }
}

// ---- manual mode ----------------------------------------------------------------------

void Scheduler::clearAllWorkLocked(Graveyard& graveyard) {
  for (Queue* q : queues_) {
    QueueState& s = state(*q);
    for (Item& item : s.items) graveyard.items.push_back(std::move(item));
    s.items.clear();
    s.tokens = 0;
    s.scheduled = false;
  }
  auto clearJobs = [&](std::deque<Job>& jobs) {
    for (Job& job : jobs) {
      graveyard.objects.push_back(std::move(job.queue));
      graveyard.items.push_back(std::move(job.item));
    }
    jobs.clear();
  };
  for (auto& jobs : poolJobs_) clearJobs(jobs);
  clearJobs(mainJobs_);
  clearJobs(manualJobs_);
  for (TimerSource* t : timers_) {
    t->inTimerSet_ = false;
    if (t->retain_) graveyard.objects.push_back(std::move(t->retain_));
  }
  timers_.clear();
  // The queued events were just thrown away, so a flag left set would claim an event that will not
  // run. For the same reason the descriptors are armed again.
  for (Source* s : sources_) s->eventPending_ = false;
  for (auto& [id, source] : watches_) source->armed_ = !source->isCancelled();
}

void Scheduler::installManual(double startUnixTime) {
  Graveyard graveyard;
  std::unique_lock lock(mutex);
  if (manual_) fatal("a ManualClock is already installed");
  if (tTop) fatal("a ManualClock cannot be installed from a block running on a queue");
  // Makes running jobs stop after their current block and keeps workers from taking new ones. The
  // wait below releases the mutex, so those blocks can finish.
  switching_ = true;
  if (!executingCv_.wait_for(lock, std::chrono::seconds(30), [this] { return executing_ == 0; })) {
    fatal("installing a ManualClock: blocks on worker threads did not finish within 30 s");
  }
  clearAllWorkLocked(graveyard);
  stepLimit_ = testing::ManualClock::kDefaultMaxSteps;
  virtualStart_ = realNow();
  virtualNow_ = virtualStart_;
  driver_ = std::this_thread::get_id();
  manual_ = true;
  switching_ = false;
  wakeEventThreadLocked();
  lock.unlock();
  std::int64_t start = virtualStart_;
  // Dates follow the virtual clock: after an advance of 2,500,000,000 ns the date is startUnixTime
  // + 2.5 s.
  platform::Date::setNowSource([this, start, startUnixTime] {
    return startUnixTime + static_cast<double>(virtualNow_.load() - start) / 1e9;
  });
}

void Scheduler::uninstallManual() {
  platform::Date::setNowSource({});
  Graveyard graveyard;
  std::unique_lock lock(mutex);
  clearAllWorkLocked(graveyard);
  manual_ = false;
  driver_ = std::thread::id();
  // Descriptors and signals watched since the clock was installed need the event thread.
  if (!watches_.empty() || !signalSources_.empty()) ensureEventThreadLocked();
  wakeEventThreadLocked();
  poolCv_.notify_all();
  // Workers and the main thread may have gone to sleep because manual_ was set; they must look at
  // their lists again.
  mainCv_.notify_all();
}

// Runs one item of the oldest job. The limit of 1 sends a root with more work to the back of the
// list, so roots take turns in a fixed order. The job is declared before the lock, so it is
// destroyed after the mutex is released.
bool Scheduler::runOneManual() {
  Job job;
  std::unique_lock lock(mutex);
  if (manualJobs_.empty()) return false;
  job = std::move(manualJobs_.front());
  manualJobs_.pop_front();
  FrameReset reset;
  runJobLocked(job, lock, 1);
  lock.unlock();
  return true;
}

std::size_t Scheduler::runUntilIdle(std::size_t maxSteps) {
  // The same thread gets here with driveMutex_ already held when advance() calls this function, so
  // it has to be a recursive mutex.
  std::lock_guard drive(driveMutex_);
  std::size_t steps = 0;
  for (;;) {
    if (runOneManual()) {
      if (++steps > maxSteps) {
        std::unique_lock lock(mutex);
        fatalBusy(lock, "runUntilIdle", steps);
      }
      continue;
    }
    std::unique_lock lock(mutex);
    // With no jobs left, looks once at descriptors and signals without waiting. Events posted
    // there are run before the loop may end.
    if (!pollLocked(lock, 0, false)) break;
  }
  return steps;
}

// Moves the clock from timer to timer, so that blocks see the time their timer was due. From 0
// with timers at 10 and 25, advance(20) fires the first at 10 and ends at 20 with the second still
// armed.
void Scheduler::advance(std::int64_t nanoseconds) {
  std::lock_guard drive(driveMutex_);
  std::int64_t target = saturatingAdd(virtualNow_.load(), std::max<std::int64_t>(nanoseconds, 0));
  std::size_t fires = 0;
  for (;;) {
    runUntilIdle(stepLimit_);
    Graveyard graveyard;
    std::unique_lock lock(mutex);
    auto next = nextTimerDeadlineLocked();
    if (!next || *next > target) break;
    if (++fires > stepLimit_) fatalBusy(lock, "advance", fires);
    // A timer may already be overdue; the clock does not go back for it.
    if (*next > virtualNow_.load()) virtualNow_ = *next;
    fireOneDueTimerLocked(virtualNow_.load(), graveyard);
  }
  if (target > virtualNow_.load()) virtualNow_ = target;
  runUntilIdle(stepLimit_);
}

// Runs the queues on the test's thread until done() is true. Queued blocks come first, then
// descriptors and signals, and virtual time moves only when neither has anything. A deadline makes
// it give up at that virtual time.
bool Scheduler::driveManual(const std::function<bool()>& done, std::int64_t deadline, const char* what) {
  std::lock_guard drive(driveMutex_);
  std::size_t steps = 0;
  for (;;) {
    if (done()) return true;
    if (++steps > stepLimit_) {
      std::unique_lock lock(mutex);
      fatalBusy(lock, what, steps);
    }
    if (runOneManual()) continue;
    Graveyard graveyard;
    std::unique_lock lock(mutex);
    if (pollLocked(lock, 0, false)) continue;
    auto next = nextTimerDeadlineLocked();
    if (next && *next <= deadline) {
      if (*next > virtualNow_.load()) virtualNow_ = *next;
      fireOneDueTimerLocked(virtualNow_.load(), graveyard);
      continue;
    }
    if (deadline != kForever) {
      if (deadline > virtualNow_.load()) virtualNow_ = deadline;
      lock.unlock();
      return done();
    }
    fatal(std::string(what) + " would wait forever: no work is queued and no timer is armed");
  }
}

// Waits in real time for something outside the queues, such as another thread or process. The
// virtual clock stands still, so timers that are not yet due do not fire here.
bool Scheduler::runUntilReal(const std::function<bool()>& done, double realTimeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realTimeoutSeconds);
  for (;;) {
    runUntilIdle(stepLimit_);
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::unique_lock lock(mutex);
    // Another thread may have queued work since runUntilIdle() returned, before
    // manualBlockingPoll_ was set to ask for a wake-up.
    if (!manualJobs_.empty()) continue;
    // Wakes on a watched descriptor, a caught signal, or work queued by another thread;
    // the short cap notices `done` turning true on another thread without any of those.
    pollLocked(lock, static_cast<int>(std::min<long long>(left.count(), 20)), true);
  }
}

std::optional<std::int64_t> Scheduler::nextTimerDeadline() {
  std::lock_guard lock(mutex);
  return nextTimerDeadlineLocked();
}

bool Scheduler::manualIdle() {
  std::lock_guard lock(mutex);
  return manualJobs_.empty();
}

std::string Scheduler::busyReportLocked() {
  std::string report;
  // A set, so each label is named once and in sorted order.
  std::set<std::string> labels;
  for (Queue* q : queues_) {
    if (!state(*q).items.empty()) labels.insert(q->label());
  }
  for (const Job& job : manualJobs_) labels.insert(job.queue->label());
  for (const std::string& label : labels) {
    if (!report.empty()) report += ", ";
    report += "\"" + label + "\"";
  }
  return report.empty() ? "(none)" : report;
}

void Scheduler::fatalBusy(std::unique_lock<std::mutex>& lock, const char* what, std::size_t steps) {
  std::string report = busyReportLocked();
  lock.unlock();
  fatal(std::string(what) + ": still busy after " + std::to_string(steps) +
        " steps (work that never ends?); queues with work: " + report);
}

}  // namespace platform::dispatch::detail

namespace platform::dispatch {

// The first one opened on a thread collects the wake-ups. One opened inside it merely joins and
// does nothing when it closes.
WakesAfter::WakesAfter() {
  if (detail::tWakes) {
    joined_ = true;
  } else {
    detail::tWakes = this;
  }
}

// Threads are woken here, so a lock that the opener holds should be released before this runs.
WakesAfter::~WakesAfter() {
  if (joined_) return;
  detail::tWakes = nullptr;
  detail::Scheduler::get().wake(*this);
}

}  // namespace platform::dispatch
