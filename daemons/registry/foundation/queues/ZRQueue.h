// Named serial work queues of the registry daemon and the process-wide table that keeps
// exactly one wrapper per dispatch queue.
//
// Contract:
// - All registry state lives on registryDaemonQueue(). firstUnlockQueue() and
//   delayPairingRequestQueue() target it: their blocks run there, one at a time, in the
//   order queued, interleaved with its other work; suspending one of them holds back only
//   its own blocks. The shared queues are made once per process, on first use, from any
//   thread, and are never destroyed.
// - Every queue made by the constructors below, and every main or global queue handed out,
//   is registered in ZRQueueTable; asking again for the wrapper of the same dispatch queue
//   gives the same object.
// - dispatchSync() from a block running on the queue (or on a queue that targets it) would
//   never return: it is a fatal programming error, checked in every build.
// - Suspensions are counted; each suspend() needs its own resume().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

// What a new queue is made with. No attributes at all means a plain serial queue of the
// default class, running.
struct ZRQueueAttributes {
  platform::dispatch::QoS qos = platform::dispatch::QoS::Default;
  platform::dispatch::InitialState initialState = platform::dispatch::InitialState::Running;

  std::string description() const;
};

// Runs the block on `queue` and waits for it at most `timeoutSeconds`; true when it ran.
// A block still queued at the time limit never runs, so it may refer to the caller's
// state; one already running is waited for to its end. On the queue itself it runs at
// once. For the registry queue's hops to the main queue, which must never wait without
// bound.
bool ZRRunOnQueueWithin(const std::shared_ptr<platform::dispatch::Queue>& queue, double timeoutSeconds,
                        const std::function<void()>& block);

class ZRQueue : public std::enable_shared_from_this<ZRQueue> {
 public:
  // initWithDispatchQueue: wraps the queue without registering it.
  explicit ZRQueue(std::shared_ptr<platform::dispatch::Queue> queue);
  ~ZRQueue();
  ZRQueue(const ZRQueue&) = delete;
  ZRQueue& operator=(const ZRQueue&) = delete;

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  const std::string& label() const { return queue_->label(); }

  // An empty block does nothing.
  void dispatchAsync(platform::dispatch::Block block);
  // Aborts when called from this queue; an empty block then does nothing more.
  void dispatchSync(const platform::dispatch::Block& block);
  // Queued once delay × 10^9 ns (truncated) have passed; zero or negative: at once.
  void dispatchAfter(double delaySeconds, platform::dispatch::Block block);
  void suspend();
  void resume();

  // A new serial queue, wrapped and registered. With a target its blocks run there.
  static std::shared_ptr<ZRQueue> newQueueWithLabelWithTargetQueue(const std::string& label,
                                                                   const std::shared_ptr<ZRQueue>& target,
                                                                   std::optional<ZRQueueAttributes> attributes);
  static std::shared_ptr<ZRQueue> newQueueWithLabel(const std::string& label,
                                                    std::optional<ZRQueueAttributes> attributes);
  static std::shared_ptr<ZRQueue> serialQueueWithLabel(const std::string& label);
  static std::shared_ptr<ZRQueue> serialQueueWithLabelWithTargetQueue(const std::string& label,
                                                                      const std::shared_ptr<ZRQueue>& target);
  static std::shared_ptr<ZRQueue> mainQueue();
  static std::shared_ptr<ZRQueue> globalQueueWithIdentifier(platform::dispatch::QoS qos);

  // The shared queues of the daemon.
  static std::shared_ptr<ZRQueue> registryDaemonQueue();
  static std::shared_ptr<ZRQueue> firstUnlockQueue();
  static std::shared_ptr<ZRQueue> delayPairingRequestQueue();
  static std::shared_ptr<ZRQueue> switchCompletionBlockQueue();
  // Exists only on an internal install whose "notifyActiveWatchChanges" preference (domain
  // "com.orvek.VeskRegistry") is true at the first call; otherwise empty for the life of
  // the process.
  static std::shared_ptr<ZRQueue> nearbyWatchBulletinQueue();

  // The internal-install test the bulletin queue consults. Until the daemon wires in the
  // registry client library's test, every install counts as a customer install.
  static void setInternalInstallTest(std::function<bool()> test);
  // The decision behind nearbyWatchBulletinQueue(), for an install and a preference store.
  static bool wantsNearbyWatchBulletinQueue(bool isInternalInstall, platform::UserDefaults& defaults);

 private:
  const std::shared_ptr<platform::dispatch::Queue> queue_;
};

// One per process. Lookups and insertions wait for the table's queue, removals do not; so
// none of them may be issued from a block running on the table's queue.
class ZRQueueTable {
 public:
  static ZRQueueTable& sharedTable();

  // The registered wrapper, made and registered when there is none.
  std::shared_ptr<ZRQueue> queueWithDispatchQueue(const std::shared_ptr<platform::dispatch::Queue>& queue);
  // The registered wrapper, or empty; never makes one.
  std::shared_ptr<ZRQueue> objectForKeyedSubscript(const platform::dispatch::Queue* queue);
  void removeQueue(const platform::dispatch::Queue* queue);
  // Calls the block, outside the table's queue, with each queue registered when the call
  // began, until it returns false.
  void enumerateQueuesWithBlock(
      const std::function<bool(const std::shared_ptr<platform::dispatch::Queue>& queue)>& block);

  const std::shared_ptr<platform::dispatch::Queue>& queueTableQueue() const { return queueTableQueue_; }

 private:
  ZRQueueTable();

  const std::shared_ptr<platform::dispatch::Queue> queueTableQueue_;
  // Keyed by the identity of the dispatch queue; the wrapper keeps the queue alive.
  std::map<const platform::dispatch::Queue*, std::shared_ptr<ZRQueue>> queueTable_;
};

}  // namespace quellind
