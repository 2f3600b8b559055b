// A group counts outstanding work. Copies share one count, so a copy may be captured by
// value in the blocks it tracks.
//
// notify() blocks are queued when the count drops to zero (at once when it already is);
// each is queued once. leave() without a matching enter() is a fatal programming error.
// wait() behaves in manual mode as Semaphore::wait() does.
#pragma once

#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {

class Group {
 public:
  Group();

  void enter();
  void leave();
  // enter(), then the block on the queue, then leave().
  void async(const std::shared_ptr<Queue>& queue, Block block);
  void notify(const std::shared_ptr<Queue>& queue, Block block);
  void wait();
  // False when the time-out passed before the count reached zero.
  [[nodiscard]] bool wait(double timeoutSeconds);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
