#include "daemons/relays/update-relay/daemon/SUBTaskSerializer.h"

#include "platform/dispatch/Semaphore.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"

namespace updaterelay {

SUBTaskSerializer::SUBTaskSerializer(std::string label, double timeLimitSeconds)
    : label_(std::move(label)), timeLimit_(timeLimitSeconds), queue_(platform::dispatch::Queue::serial(label_)) {}

void SUBTaskSerializer::enqueueSynchronousTask(const std::function<void()>& task) {
  if (!task) return;
  queue_->sync(task);
}

bool SUBTaskSerializer::enqueueAsynchronousTask(const std::function<void(std::function<void()> completion)>& task) {
  if (!task) return true;
  auto transaction = platform::launch::createKeepAliveTransaction(label_);
  bool inTime = true;
  queue_->sync([&] {
    platform::dispatch::Semaphore done;
    task([done]() mutable { done.signal(); });
    if (!done.wait(timeLimit_)) {
      inTime = false;
      platform::log::Logger::get("com.orvek.kelva", "Logging")
          .error("A task on %@ did not complete within %f seconds; going on without it", label_, timeLimit_);
    }
  });
  return inTime;
}

}  // namespace updaterelay
