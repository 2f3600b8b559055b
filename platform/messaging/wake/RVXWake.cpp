#include "platform/messaging/wake/RVXWake.h"

namespace platform::messaging {

std::shared_ptr<RVXWaker> RVXWaker::create() { return std::make_shared<RVXWaker>(Private{}); }

RVXWaker::~RVXWaker() {
  std::map<std::string, Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(connections_);
  }
  for (auto& [name, entry] : all) entry.connection->invalidate();
}

void RVXWaker::wake(const std::string& service) {
  std::vector<Entry> retired;
  {
    std::lock_guard lock(mutex_);
    retired.swap(retired_);
  }
  send(service, true);
}

void RVXWaker::send(const std::string& service, bool again) {
  const std::string name = RVXWakeServiceName(service);
  const auto now = std::chrono::steady_clock::now();
  ipc::Client<RVXWakeInterface> client;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(name);
    // An ended connection means the bus does not know the name (a process that ended only
    // interrupts it, and the bus starts the next one for the next request).
    if (it != connections_.end() && it->second.connection->isInvalidated()) {
      if (now - it->second.made < kRetryAfter) return;
      connections_.erase(it);
      it = connections_.end();
    }
    if (it == connections_.end()) {
      auto connection = ipc::Connection::create(name);
      ipc::Client<RVXWakeInterface> fresh(connection, kAnswerWait);
      connection->resume();
      it = connections_.emplace(name, Entry{connection, fresh, now}).first;
    }
    client = it->second.client;
  }
  std::weak_ptr<RVXWaker> weak = weak_from_this();
  client.call(RVXWakeInterface::kMessageWaiting, service, [weak, name, service, again](auto answer) {
    if (answer.ok() || !again) return;
    auto self = weak.lock();
    if (!self) return;
    {
      // The connection may still be bound to the process that ended; a new one asks the
      // bus for the name's owner again.
      // Set aside, not destroyed: this runs in the connection's own reply.
      std::lock_guard lock(self->mutex_);
      if (auto it = self->connections_.find(name); it != self->connections_.end()) {
        self->retired_.push_back(std::move(it->second));
        self->connections_.erase(it);
      }
    }
    self->send(service, false);
  });
}

}  // namespace platform::messaging
