/*
 * Runs asynchronous items one after another. performWork queues an item and, if none is running,
 * calls startNext, which takes the front one; the end of that item leads back to startNext until
 * the list is empty. items_ and running_ change only under mutex_.
 */
#include "daemons/payment-passes/agent/ZQBWorkQueue.h"

#include <atomic>

#include "platform/launch/Transaction.h"

namespace tolmera {

namespace {

// Ends its item once, when called or when the last copy goes.
struct ItemEnd {
  std::function<void()> end;
  std::atomic<bool> done{false};
  void fire() {
    // The exchange lets just one of several racing completions through.
    if (!done.exchange(true) && end) end();
  }
  ~ItemEnd() { fire(); }
};

}  // namespace

std::shared_ptr<ZQBWorkQueue> ZQBWorkQueue::create(const std::string& label) {
  return std::make_shared<ZQBWorkQueue>(Private{}, label);
}

ZQBWorkQueue::ZQBWorkQueue(Private, const std::string& label) : queue_(platform::dispatch::Queue::serial(label)) {}

void ZQBWorkQueue::performWork(Item item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (running_) return;
    running_ = true;
  }
  startNext();
}

void ZQBWorkQueue::startNext() {
  Item item;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      running_ = false;
      return;
    }
    item = std::move(items_.front());
    items_.pop_front();
  }
  auto self = shared_from_this();
  // The process is not stopped while an item runs.
  auto transaction = platform::launch::createTransaction("com.orvek.Tolmera.work");
  auto end = std::make_shared<ItemEnd>();
  // Going through async keeps items that complete at once from nesting calls; the captured self
  // keeps the queue alive until the item has ended.
  end->end = [self, transaction] { self->queue_->async([self] { self->startNext(); }); };
  queue_->async([item = std::move(item), end]() mutable {
    item([end] { end->fire(); });
  });
}

}  // namespace tolmera
