#include "platform/ipc/internal/EventLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>

#include <poll.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "platform/dispatch/Queue.h"

namespace platform::ipc::internal {

EventLoop& EventLoop::shared() {
  // Never destroyed: buses and queues may still post work while static objects of other
  // libraries are being torn down at exit.
  static EventLoop* loop = new EventLoop();
  return *loop;
}

namespace {
// Whether this thread holds the bus lock, so that work run under it never takes it again.
thread_local bool holdingBusLock = false;
// Loop thread: inside a SendsAtOnce.
thread_local bool sendsAtOnce = false;
EventLoop* exitingLoop = nullptr;
}  // namespace

// What a process sent just before it returned from main (and the closing of its buses,
// which writes what they still hold) is work waiting for the loop thread, which would
// die with the process: the exit waits for it, for a bound, so that a wedged bus never
// keeps a process from ending. A forked child has no loop thread, and from the loop
// thread or under the bus lock the work could never run: those exits do not wait.
void EventLoop::finishBeforeExit() {
  EventLoop* loop = exitingLoop;
  if (!loop || getpid() != loop->creator_ || holdingBusLock || loop->onLoopThread()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  loop->post([done] { done->set_value(); });
  (void)finished.wait_for(std::chrono::seconds(2));
}

EventLoop::EventLoop() {
  creator_ = getpid();
  if (sd_event_new(&event_) < 0) {
    std::fprintf(stderr, "platform::ipc: cannot create the event loop\n");
    std::abort();
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0 || sd_event_add_io(event_, nullptr, wakeFd_, EPOLLIN, &EventLoop::onWake, this) < 0) {
    std::fprintf(stderr, "platform::ipc: cannot create the loop's wake-up: %s\n", std::strerror(errno));
    std::abort();
  }
  std::promise<void> started;
  thread_ = std::thread([this, &started] {
    threadId_ = std::this_thread::get_id();
    started.set_value();
    run();
  });
  started.get_future().wait();
  thread_.detach();
  exitingLoop = this;
  std::atexit(&EventLoop::finishBeforeExit);
}

void EventLoop::run() {
  // The loop runs until the process exits. It holds the bus lock except while it waits.
  for (;;) {
    // What the dispatch hands to queues wakes their threads once the bus lock is let go:
    // those threads often send next, and would wait for the lock at once.
    std::optional<dispatch::WakesAfter> wakes;
    std::unique_lock bus(busMutex_);
    holdingBusLock = true;
    loopHoldsLock_.store(true, std::memory_order_relaxed);
    int r = sd_event_prepare(event_);
    if (r == 0) {
      holdingBusLock = false;
      loopHoldsLock_.store(false, std::memory_order_relaxed);
      bus.unlock();
      r = sd_event_wait(event_, UINT64_MAX);
      bus.lock();
      holdingBusLock = true;
      loopHoldsLock_.store(true, std::memory_order_relaxed);
    }
    if (r > 0) {
      wakes.emplace();
      r = sd_event_dispatch(event_);
    }
    holdingBusLock = false;
    loopHoldsLock_.store(false, std::memory_order_relaxed);
    if (r < 0 && r != -EINTR) {
      std::fprintf(stderr, "platform::ipc: the event loop failed: %s\n", std::strerror(-r));
      std::abort();
    }
  }
}

EventLoop::SendsAtOnce::SendsAtOnce() : outer_(!sendsAtOnce) { sendsAtOnce = true; }
EventLoop::SendsAtOnce::~SendsAtOnce() {
  if (outer_) sendsAtOnce = false;
}

void EventLoop::perform(std::function<sd_bus*()> work, bool awaited) {
  if (sendsAtOnce && holdingBusLock && onLoopThread() && draining_ == 0) {
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = pending_.empty();
    }
    // What the bus could not write at once is written when the loop next looks at it.
    if (first) {
      work();
      return;
    }
  }
  if (!holdingBusLock && !onLoopThread()) {
    // A lock held by another sender is let go soon, and is waited for. What is posted runs
    // in order, under the lock, before a later work of this thread can take it: the order
    // of a thread's sends stays as it made them.
    std::unique_lock bus(busMutex_, std::try_to_lock);
    if (!bus.owns_lock()) {
      if (!awaited && loopHoldsLock_.load(std::memory_order_relaxed)) {
        post([work = std::move(work)] { work(); });
        return;
      }
      bus.lock();
    }
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = pending_.empty();
    }
    if (first) {
      holdingBusLock = true;
      sd_bus* used = work();
      holdingBusLock = false;
      bool mustWrite = used && (sd_bus_get_events(used) & POLLOUT);
      bus.unlock();
      if (mustWrite) wake();
      return;
    }
  }
  post([work = std::move(work)] { work(); });
}

bool EventLoop::receive(const std::function<sd_bus*()>& work) {
  if (holdingBusLock || onLoopThread()) return false;
  std::unique_lock bus(busMutex_);
  holdingBusLock = true;
  sd_bus* used = work();
  holdingBusLock = false;
  // The loop may have gone back to sleep once this thread had emptied the socket: messages
  // read but not dispatched, and data still to write, are then for it to handle.
  bool leftOver = false;
  if (used) {
    std::uint64_t timeout = UINT64_MAX;
    leftOver = (sd_bus_get_timeout(used, &timeout) > 0 && timeout == 0) || (sd_bus_get_events(used) & POLLOUT);
  }
  bus.unlock();
  if (leftOver) wake();
  return true;
}

void EventLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
  }
  wake();
}

void EventLoop::wake() {
  std::uint64_t one = 1;
  ssize_t n;
  do {
    n = write(wakeFd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

int EventLoop::onWake(sd_event_source*, int fd, unsigned, void* userdata) {
  std::uint64_t count;
  while (read(fd, &count, sizeof count) > 0) {
  }
  static_cast<EventLoop*>(userdata)->drain();
  return 0;
}

void EventLoop::drain() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      batch.swap(pending_);
    }
    draining_ = batch.size();
    for (auto& work : batch) {
      --draining_;
      work();
    }
  }
}

}  // namespace platform::ipc::internal
