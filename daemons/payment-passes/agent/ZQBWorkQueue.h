// A serial queue of work items that end when they say so: each item gets a completion and
// the next item starts only once that completion has been called (from any thread).
//
//   queue->performWork([](ZQBWorkQueue::Completion done) { startSomething(std::move(done)); });
//
// Contract: items start in the order they were added, one at a time, on the queue's own
// dispatch queue; a completion called twice counts once; a completion destroyed uncalled
// ends its item too, so one lost callback never stalls the queue for good.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Queue.h"

namespace tolmera {

class ZQBWorkQueue : public std::enable_shared_from_this<ZQBWorkQueue> {
 public:
  using Completion = std::function<void()>;
  using Item = std::function<void(Completion)>;

  static std::shared_ptr<ZQBWorkQueue> create(const std::string& label);
  void performWork(Item item);
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  struct Private {};
  ZQBWorkQueue(Private, const std::string& label);

 private:
  void startNext();

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool running_ = false;
};

}  // namespace tolmera
