#include "daemons/registry/foundation/queues/ZRQueue.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/dispatch/Semaphore.h"

namespace quellind {

bool ZRRunOnQueueWithin(const std::shared_ptr<platform::dispatch::Queue>& queue, double timeoutSeconds,
                        const std::function<void()>& block) {
  if (!queue || queue->isCurrent()) {
    block();
    return true;
  }
  struct Hop {
    std::mutex mutex;
    std::condition_variable finished;
    bool abandoned = false;
    bool running = false;
    bool done = false;
  };
  auto hop = std::make_shared<Hop>();
  platform::dispatch::Semaphore ran;
  const std::function<void()>* work = &block;
  queue->async([hop, ran, work]() mutable {
    {
      std::lock_guard lock(hop->mutex);
      if (hop->abandoned) return;
      hop->running = true;
    }
    (*work)();
    {
      std::lock_guard lock(hop->mutex);
      hop->done = true;
    }
    hop->finished.notify_all();
    ran.signal();
  });
  if (ran.wait(timeoutSeconds)) return true;
  std::unique_lock lock(hop->mutex);
  if (!hop->running) {
    hop->abandoned = true;
    return false;
  }
  // Already running: it may be touching the caller's state, so it is waited for.
  hop->finished.wait(lock, [&] { return hop->done; });
  return true;
}


using platform::dispatch::Block;
using platform::dispatch::InitialState;
using platform::dispatch::QoS;
using platform::dispatch::Queue;

namespace {

std::mutex gInternalInstallMutex;
std::function<bool()>& internalInstallTest() {
  static std::function<bool()> test;
  return test;
}

bool isInternalInstall() {
  std::function<bool()> test;
  {
    std::lock_guard lock(gInternalInstallMutex);
    test = internalInstallTest();
  }
  return test && test();
}

std::string describe(const std::shared_ptr<ZRQueue>& queue) { return queue ? queue->label() : "(none)"; }

}  // namespace

std::string ZRQueueAttributes::description() const {
  return std::string("{qos=") + platform::dispatch::qosName(qos) +
         (initialState == InitialState::Suspended ? ", suspended}" : "}");
}

ZRQueue::ZRQueue(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

// A registered wrapper is held by the table, so one that is being destroyed was never
// registered (or its entry is already gone). Removing "its" dispatch queue from the table
// here would drop the entry of the registered wrapper of the same queue, so nothing is
// removed.
ZRQueue::~ZRQueue() = default;

void ZRQueue::dispatchAsync(Block block) {
  if (!block) return;
  queue_->async(std::move(block));
}

void ZRQueue::dispatchSync(const Block& block) {
  if (queue_->isCurrent()) {
    ZRDaemonLog().fault("dispatchSync on %{public}@ from a block running on it would never return", label());
    std::abort();
  }
  if (!block) return;
  queue_->sync(block);
}

void ZRQueue::dispatchAfter(double delaySeconds, Block block) {
  if (!block) return;
  queue_->after(delaySeconds, std::move(block));
}

void ZRQueue::suspend() { queue_->suspend(); }

void ZRQueue::resume() { queue_->resume(); }

std::shared_ptr<ZRQueue> ZRQueue::newQueueWithLabelWithTargetQueue(const std::string& label,
                                                                   const std::shared_ptr<ZRQueue>& target,
                                                                   std::optional<ZRQueueAttributes> attributes) {
  ZRQueueAttributes resolved = attributes.value_or(ZRQueueAttributes{});
  auto queue = Queue::serial(label, resolved.qos, target ? target->queue() : nullptr, resolved.initialState);
  auto result = ZRQueueTable::sharedTable().queueWithDispatchQueue(queue);
  ZRDaemonLog().log("ZRQueue newQueueWithLabel:%{public}@ target:%{public}@ attributes:%{public}@ result:%p",
                    label, describe(target), attributes ? attributes->description() : std::string("(none)"),
                    static_cast<const void*>(result.get()));
  return result;
}

std::shared_ptr<ZRQueue> ZRQueue::newQueueWithLabel(const std::string& label,
                                                    std::optional<ZRQueueAttributes> attributes) {
  return newQueueWithLabelWithTargetQueue(label, nullptr, attributes);
}

std::shared_ptr<ZRQueue> ZRQueue::serialQueueWithLabel(const std::string& label) {
  return newQueueWithLabelWithTargetQueue(label, nullptr, std::nullopt);
}

std::shared_ptr<ZRQueue> ZRQueue::serialQueueWithLabelWithTargetQueue(const std::string& label,
                                                                      const std::shared_ptr<ZRQueue>& target) {
  return newQueueWithLabelWithTargetQueue(label, target, std::nullopt);
}

std::shared_ptr<ZRQueue> ZRQueue::mainQueue() { return ZRQueueTable::sharedTable().queueWithDispatchQueue(Queue::main()); }

std::shared_ptr<ZRQueue> ZRQueue::globalQueueWithIdentifier(QoS qos) {
  return ZRQueueTable::sharedTable().queueWithDispatchQueue(Queue::global(qos));
}

namespace {
const ZRQueueAttributes kUserInitiatedSerial{QoS::UserInitiated, InitialState::Running};
}

// The shared queues live for the whole process: they are never destroyed, so no block
// can find one gone during exit.
std::shared_ptr<ZRQueue> ZRQueue::registryDaemonQueue() {
  static const auto* queue = new std::shared_ptr<ZRQueue>(
      newQueueWithLabel("com.orvek.veskregistry.registryDaemonQueue", kUserInitiatedSerial));
  return *queue;
}

std::shared_ptr<ZRQueue> ZRQueue::firstUnlockQueue() {
  static const auto* queue = new std::shared_ptr<ZRQueue>(newQueueWithLabelWithTargetQueue(
      "com.orvek.veskregistry.firstUnlock", registryDaemonQueue(), kUserInitiatedSerial));
  return *queue;
}

std::shared_ptr<ZRQueue> ZRQueue::delayPairingRequestQueue() {
  static const auto* queue = new std::shared_ptr<ZRQueue>(newQueueWithLabelWithTargetQueue(
      "com.orvek.veskregistry.delayPairingRequest", registryDaemonQueue(), kUserInitiatedSerial));
  return *queue;
}

std::shared_ptr<ZRQueue> ZRQueue::switchCompletionBlockQueue() {
  static const auto* queue = new std::shared_ptr<ZRQueue>(
      newQueueWithLabel("com.orvek.veskregistry.switchCompletionBlocks", kUserInitiatedSerial));
  return *queue;
}

std::shared_ptr<ZRQueue> ZRQueue::nearbyWatchBulletinQueue() {
  static const auto* queue = new std::shared_ptr<ZRQueue>(
      wantsNearbyWatchBulletinQueue(isInternalInstall(), platform::UserDefaults::shared())
          ? newQueueWithLabel("com.orvek.veskregistry.bulletin", kUserInitiatedSerial)
          : nullptr);
  return *queue;
}

void ZRQueue::setInternalInstallTest(std::function<bool()> test) {
  std::lock_guard lock(gInternalInstallMutex);
  internalInstallTest() = std::move(test);
}

bool ZRQueue::wantsNearbyWatchBulletinQueue(bool isInternalInstall, platform::UserDefaults& defaults) {
  return isInternalInstall && defaults.getAppBooleanValue("notifyActiveWatchChanges", "com.orvek.VeskRegistry");
}

ZRQueueTable::ZRQueueTable()
    : queueTableQueue_(Queue::serial("com.orvek.VeskRegistry.ZRQueue.queueTable", QoS::Utility)) {}

ZRQueueTable& ZRQueueTable::sharedTable() {
  // Never destroyed: wrappers may still be asked for while the process exits.
  static ZRQueueTable* table = new ZRQueueTable();
  return *table;
}

std::shared_ptr<ZRQueue> ZRQueueTable::queueWithDispatchQueue(const std::shared_ptr<Queue>& queue) {
  if (!queue) return nullptr;
  std::shared_ptr<ZRQueue> result;
  queueTableQueue_->sync([&] {
    auto found = queueTable_.find(queue.get());
    if (found != queueTable_.end()) {
      result = found->second;
      return;
    }
    result = std::make_shared<ZRQueue>(queue);
    queueTable_.emplace(queue.get(), result);
    ZRDaemonLog().log("ZRQueueTable created wrapper %p for %{public}@", static_cast<const void*>(result.get()),
                      queue->label());
  });
  return result;
}

std::shared_ptr<ZRQueue> ZRQueueTable::objectForKeyedSubscript(const Queue* queue) {
  std::shared_ptr<ZRQueue> result;
  queueTableQueue_->sync([&] {
    auto found = queueTable_.find(queue);
    if (found != queueTable_.end()) result = found->second;
  });
  return result;
}

void ZRQueueTable::removeQueue(const Queue* queue) {
  queueTableQueue_->async([this, queue] { queueTable_.erase(queue); });
}

void ZRQueueTable::enumerateQueuesWithBlock(const std::function<bool(const std::shared_ptr<Queue>& queue)>& block) {
  if (!block) return;
  std::vector<std::shared_ptr<Queue>> queues;
  queueTableQueue_->sync([&] {
    queues.reserve(queueTable_.size());
    for (const auto& [key, wrapper] : queueTable_) queues.push_back(wrapper->queue());
  });
  for (const auto& queue : queues) {
    if (!block(queue)) break;
  }
}

}  // namespace quellind
