#include "platform/dispatch/Group.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Scheduler.h"

namespace platform::dispatch {

using detail::Scheduler;

struct Group::State {
  std::mutex mutex;
  std::condition_variable cv;
  long count = 0;
  std::vector<std::pair<std::shared_ptr<Queue>, Block>> notifications;

  bool isEmpty() {
    std::lock_guard lock(mutex);
    return count == 0;
  }
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void Group::leave() {
  std::vector<std::pair<std::shared_ptr<Queue>, Block>> due;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count == 0) detail::fatal("Group::leave without a matching enter");
    if (--state_->count > 0) return;
    due.swap(state_->notifications);
    state_->cv.notify_all();
  }
  for (auto& [queue, block] : due) queue->async(std::move(block));
}

void Group::async(const std::shared_ptr<Queue>& queue, Block block) {
  if (!block) return;
  enter();
  queue->async([group = *this, block = std::move(block)]() mutable {
    block();
    group.leave();
  });
}

void Group::notify(const std::shared_ptr<Queue>& queue, Block block) {
  if (!block) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

void Group::wait() {
  Scheduler& scheduler = Scheduler::get();
  if (scheduler.drivesManual()) {
    scheduler.driveManual([this] { return state_->isEmpty(); }, kForever, "Group::wait");
    return;
  }
  scheduler.willBlock();
  {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->count == 0; });
  }
  scheduler.didUnblock();
}

bool Group::wait(double timeoutSeconds) {
  Scheduler& scheduler = Scheduler::get();
  std::int64_t ns = secondsToNanoseconds(timeoutSeconds);
  if (ns <= 0) return state_->isEmpty();
  if (scheduler.drivesManual()) {
    return scheduler.driveManual([this] { return state_->isEmpty(); }, scheduler.deadlineAfter(ns), "Group::wait");
  }
  if (ns == kForever) {
    wait();
    return true;
  }
  scheduler.willBlock();
  bool empty;
  {
    std::unique_lock lock(state_->mutex);
    empty = state_->cv.wait_for(lock, std::chrono::nanoseconds(ns), [this] { return state_->count == 0; });
  }
  scheduler.didUnblock();
  return empty;
}

}  // namespace platform::dispatch
