/*
 * Passes messages between named ports inside one process. A local port publishes a Shared block
 * under its name in a process-wide table, and a remote port that finds the name keeps its own
 * reference to that block, so both sides meet there and not through pointers to each other. A send
 * copies the callout and queue out of the block, then checks validity again under the callout
 * mutex just before calling. Locks are taken in the order callouts, names table, port state; code
 * that takes them in another order can deadlock.
 */
#include "daemons/camera-isp/device/J58ISPMessagePorts.h"

#include <algorithm>
#include <map>
#include <vector>

namespace J58ISP {

namespace isp = platform::ispdriver;

// One local port's state, shared with the remote ports connected to it so a send never
// reaches a port that went.
struct J58ISPCFMessagePort::Shared {
  // Guards the fields below and is held briefly, not across a callout or an invalidation callback.
  std::mutex lock;
  // Held while a callout runs, so a local port that goes waits for it.
  std::recursive_mutex callouts;
  // Written with both the names lock and this block's lock held, so holding either one is enough
  // to read it.
  bool valid = false;
  std::string name;
  J58ISPCFLocalMessagePort* local = nullptr;
  J58ISPMessagePortCallout callout = nullptr;
  void* info = nullptr;
  // Null means the callout runs on the sending thread.
  std::shared_ptr<platform::dispatch::Queue> queue;
  // The remote ports connected, told when the local port goes.
  std::vector<std::pair<J58ISPCFRemoteMessagePort*, std::pair<J58ISPMessagePortInvalidationCallback, void*>>> remotes;
};

namespace {

std::mutex gNamesLock;
// The table holds weak references, so an entry does not keep a port's state alive; the
// function-local static is built on first use.
std::map<std::string, std::weak_ptr<J58ISPCFMessagePort::Shared>>& names() {
  static std::map<std::string, std::weak_ptr<J58ISPCFMessagePort::Shared>> table;
  return table;
}

}  // namespace

J58ISPCFMessagePort::~J58ISPCFMessagePort() = default;

bool J58ISPCFMessagePort::isValid() const {
  // A port whose constructor found its name taken or absent has no shared state and lands here.
  if (!shared_) return false;
  std::lock_guard lock(shared_->lock);
  return shared_->valid;
}

J58ISPRunLoopSource* J58ISPCFMessagePort::GetRunLoopSource() {
  if (!source_) source_ = std::make_unique<J58ISPRunLoopSource>(J58ISPRunLoopSource{this});
  return source_.get();
}

void J58ISPCFMessagePort::SetDispatchQueue(std::shared_ptr<platform::dispatch::Queue> queue) {
  if (!shared_) return;
  // A send that has already copied the earlier queue still runs on that one.
  std::lock_guard lock(shared_->lock);
  shared_->queue = std::move(queue);
}

J58ISPCFLocalMessagePort::J58ISPCFLocalMessagePort(const std::string& name, J58ISPMessagePortCallout callout,
                                                   J58ISPMessagePortInvalidationCallback invalidation, void* info) {
  std::lock_guard lock(gNamesLock);
  auto& slot = names()[name];
  // Returning here leaves shared_ null, which is what makes this second port of a taken name
  // invalid.
  if (auto taken = slot.lock(); taken && taken->valid) return;
  shared_ = std::make_shared<Shared>();
  shared_->valid = true;
  shared_->name = name;
  shared_->local = this;
  shared_->callout = callout;
  shared_->info = info;
  // The null port marks the local port's own entry; being pushed first, it is also told first.
  if (invalidation) shared_->remotes.push_back({nullptr, {invalidation, info}});
  slot = shared_;
}

J58ISPCFLocalMessagePort::~J58ISPCFLocalMessagePort() {
  if (!shared_) return;
  // Waits for a callout on another thread; the mutex is recursive, so a callout that destroys its
  // own port does not block itself here.
  std::lock_guard running(shared_->callouts);
  std::vector<std::pair<J58ISPCFRemoteMessagePort*, std::pair<J58ISPMessagePortInvalidationCallback, void*>>> told;
  {
    std::lock_guard names(gNamesLock);
    std::lock_guard lock(shared_->lock);
    shared_->valid = false;
    shared_->local = nullptr;
    told = std::move(shared_->remotes);
    ::J58ISP::names().erase(shared_->name);
  }
  // The local port's own callback first, then each remote's, with its own port.
  for (const auto& [remote, callback] : told) {
    // Both short locks are released by now, so a callback may call isValid() or create ports.
    callback.first(remote ? static_cast<void*>(remote) : static_cast<void*>(this), callback.second);
  }
}

J58ISPCFRemoteMessagePort::J58ISPCFRemoteMessagePort(const std::string& name, J58ISPMessagePortInvalidationCallback invalidation,
                                                     void* info)
    : invalidation_(invalidation), info_(info) {
  std::lock_guard lock(gNamesLock);
  const auto found = names().find(name);
  if (found == names().end()) return;
  shared_ = found->second.lock();
  if (!shared_) return;
  std::lock_guard portLock(shared_->lock);
  if (!shared_->valid) {
    shared_.reset();
    return;
  }
  // A remote port without a callback is not listed; it learns of the end through isValid() or a
  // failed send.
  if (invalidation_) shared_->remotes.push_back({this, {invalidation_, info_}});
}

J58ISPCFRemoteMessagePort::~J58ISPCFRemoteMessagePort() {
  if (!shared_) return;
  std::lock_guard lock(shared_->lock);
  auto& remotes = shared_->remotes;
  // Drops the entry so that a later invalidation does not call back with a destroyed port.
  remotes.erase(std::remove_if(remotes.begin(), remotes.end(), [&](const auto& r) { return r.first == this; }), remotes.end());
}

IOReturn J58ISPCFRemoteMessagePort::SendRequest(std::int32_t messageId, const platform::Data& data, platform::Data* reply) {
  if (!shared_) return isp::kIOReturnNotReady;
  J58ISPMessagePortCallout callout = nullptr;
  J58ISPCFLocalMessagePort* local = nullptr;
  void* info = nullptr;
  std::shared_ptr<platform::dispatch::Queue> queue;
  {
    std::lock_guard lock(shared_->lock);
    if (!shared_->valid) return isp::kIOReturnNotReady;
    callout = shared_->callout;
    local = shared_->local;
    info = shared_->info;
    queue = shared_->queue;
  }
  platform::Data answer;
  bool answered = false;
  // Captures locals by reference, which relies on sync() returning after the block has finished.
  const auto run = [&] {
    // The port may have gone while the request waited for its queue.
    std::lock_guard running(shared_->callouts);
    if (!isValid() || !callout) return;
    answer = callout(local, messageId, data, info);
    answered = true;
  };
  if (queue) {
    queue->sync(run);
  } else {
    run();
  }
  if (!answered) return isp::kIOReturnNotReady;
  if (reply) *reply = std::move(answer);
  return 0;
}

}  // namespace J58ISP
