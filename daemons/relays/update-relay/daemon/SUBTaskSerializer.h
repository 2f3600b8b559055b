// Orders the relay's incoming work: tasks run one at a time on a serial queue, in the
// order they were enqueued, and the caller waits for each.
//
// Contract:
// - enqueueSynchronousTask runs the block on the queue and returns when it has run.
// - enqueueAsynchronousTask runs the block on the queue with a completion and holds the
//   queue (and the caller) until the completion is called, but never longer than the
//   serializer's time limit: a completion that is lost (a fetch that never answers) is
//   logged and the queue goes on, so one lost answer cannot stall every later message.
//   A completion called after its time limit does nothing. The completion must be called
//   from another queue than the serializer's and the caller's.
// - A keep-alive transaction named after the queue is held while an asynchronous task runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace updaterelay {

inline constexpr double kSUBAsyncTaskTimeLimit = 150;

class SUBTaskSerializer {
 public:
  explicit SUBTaskSerializer(std::string label, double timeLimitSeconds = kSUBAsyncTaskTimeLimit);

  void enqueueSynchronousTask(const std::function<void()>& task);
  // True when the completion came in time.
  bool enqueueAsynchronousTask(const std::function<void(std::function<void()> completion)>& task);
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

 private:
  std::string label_;
  double timeLimit_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

}  // namespace updaterelay
