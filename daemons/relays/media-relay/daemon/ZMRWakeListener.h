// How plinsett is started on demand: the link service holds a wrist message of the media
// remote while no phone process has its service open and calls the wake name; the bus
// starts plinsett for that name. By the time the listener answers, the agent has the
// service open, so the held message follows.
#pragma once

#include <memory>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/messaging/wake/RVXWake.h"

namespace mediarelay {

class ZMRWakeListener : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<ZMRWakeListener> {
 public:
  using Service = platform::ipc::Service<platform::messaging::RVXWakeInterface>;
  static std::shared_ptr<Service> makeService();

  explicit ZMRWakeListener(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}
  // Takes the wake name of the media remote's service; false when another process has it.
  [[nodiscard]] bool start();

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

}  // namespace mediarelay
