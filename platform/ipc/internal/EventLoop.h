// The thread of a process that waits on sd-bus. sd-bus objects are not thread-safe, so
// every bus of this library is attached to this loop's sd-event and every operation on a
// bus runs under the loop's bus lock: posted here (the loop holds the lock while it
// dispatches), or, for the sending of a request or a reply, run at once by the calling
// thread through perform(), which saves the loop a wake-up and the round trip two thread
// switches. Results leave the loop only by being dispatched onto the queue of the
// connection they belong to.
//
// The loop waits (epoll) without the lock. What a thread does under perform() must touch
// its bus only, never the event loop's sources (no attaching, closing or freeing of a
// bus): perform() work is the building and sending of messages on a bus that stays open.
//
// A thread waiting for the reply to its own synchronous request may also read that bus
// itself through receive(), so that the reply reaches it without a second thread switch.
// Callbacks then run on that thread under the lock: whatever they would close or free is
// left to the loop (see onLoopThread()).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct sd_bus;
struct sd_event;
struct sd_event_source;

namespace platform::ipc::internal {

class EventLoop {
 public:
  // Started on first use; lives until the process ends.
  static EventLoop& shared();

  // Runs the work on the loop thread, in the order posted. From the loop thread itself
  // the work still waits its turn, so callers never re-enter sd-bus.
  void post(std::function<void()> work);
  // Runs the work on the calling thread under the bus lock when nothing posted before it
  // is still waiting, and posts it otherwise (and always from the loop's own thread outside
  // a SendsAtOnce, or from within work that holds the lock). While the loop itself holds the
  // lock, awake and dispatching, the work is posted too, unless the caller goes on to read
  // the bus for its own reply (`awaited`): waiting would put the caller to sleep and have the
  // loop wake it, for a send the loop makes on its next turn. The work answers the bus it sent on, or
  // null; the loop is woken when that bus has data left to write.
  void perform(std::function<sd_bus*()> work, bool awaited = false);
  // Runs the work on the calling thread under the bus lock (waiting for the lock, never
  // holding it while waiting for anything else) and answers true; answers false without
  // running it on the loop's own thread or under the lock already. The work answers the
  // bus it read, or null; the loop is woken when that bus has work left for it.
  bool receive(const std::function<sd_bus*()>& work);
  bool onLoopThread() const { return std::this_thread::get_id() == threadId_; }
  // Open on the loop thread around a request's handler run there: meanwhile perform() runs
  // its work at once (the loop holds the bus lock) when nothing posted is still waiting,
  // so that the answer and what else the handler sends go out in this turn.
  class SendsAtOnce {
   public:
    SendsAtOnce();
    ~SendsAtOnce();
    SendsAtOnce(const SendsAtOnce&) = delete;
    SendsAtOnce& operator=(const SendsAtOnce&) = delete;

   private:
    bool outer_;
  };
  sd_event* event() const { return event_; }

 private:
  EventLoop();
  static void finishBeforeExit();
  void run();
  static int onWake(sd_event_source* source, int fd, unsigned revents, void* userdata);
  void drain();

  void wake();

  sd_event* event_ = nullptr;
  int wakeFd_ = -1;
  std::mutex busMutex_;
  // Whether the loop thread holds the bus lock: it is then awake and runs what is posted
  // before it waits again.
  std::atomic<bool> loopHoldsLock_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  // Loop thread: posted work taken for the drain but not run yet.
  std::size_t draining_ = 0;
  std::thread thread_;
  std::thread::id threadId_;
  int creator_ = 0;
};

}  // namespace platform::ipc::internal
