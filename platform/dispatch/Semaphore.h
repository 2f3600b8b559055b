// A counting semaphore. Copies share one count, so a copy may be captured by value in a
// block that signals it.
//
// In manual mode a wait on the thread that drives the virtual clock runs queued work and
// moves the clock to each next timer until it is signalled; a wait with a time-out gives
// up once the virtual time-out has passed. A wait that could never end there aborts.
#pragma once

#include <memory>

namespace platform::dispatch {

class Semaphore {
 public:
  explicit Semaphore(long initialValue = 0);

  void signal();
  void wait();
  // False when the time-out passed first.
  [[nodiscard]] bool wait(double timeoutSeconds);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
