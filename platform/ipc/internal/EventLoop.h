// The one thread of a process that touches sd-bus. sd-bus objects are not thread-safe, so
// every bus of this library is attached to this loop's sd-event and every operation on a
// bus is posted here; results leave the loop only by being dispatched onto the queue of
// the connection they belong to.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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
  bool onLoopThread() const { return std::this_thread::get_id() == threadId_; }
  sd_event* event() const { return event_; }

 private:
  EventLoop();
  void run();
  static int onWake(sd_event_source* source, int fd, unsigned revents, void* userdata);
  void drain();

  sd_event* event_ = nullptr;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace platform::ipc::internal
