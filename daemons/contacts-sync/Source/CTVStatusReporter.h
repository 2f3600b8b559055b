// The status service of the contacts sync: any local process may ask whether a sync
// session runs. It answers only that one boolean, read on the sync interface's queue.
#pragma once

#include <functional>
#include <memory>

#include "daemons/contacts-sync/Source/CTVStatusReporterProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"

namespace contactssync {

class CTVStatusReporter : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<CTVStatusReporter> {
 public:
  // `isSyncing` is asked on `queue`.
  CTVStatusReporter(std::function<bool()> isSyncing, std::shared_ptr<platform::dispatch::Queue> queue);
  void resume();
  static std::shared_ptr<platform::ipc::Service<CTVStatusReporterProtocol>> makeService(
      std::function<bool()> isSyncing, std::shared_ptr<platform::dispatch::Queue> queue);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

 private:
  std::function<bool()> isSyncing_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::shared_ptr<platform::ipc::Service<CTVStatusReporterProtocol>> service_;
};

}  // namespace contactssync
