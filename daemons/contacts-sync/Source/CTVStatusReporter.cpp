/*
 * Answers over IPC whether a contacts sync is running. resume() builds the service and opens the
 * listener, shouldAcceptNewConnection hands that one service to each client that connects, and
 * each request hops to the queue before the isSyncing callback is asked.
 */
#include "daemons/contacts-sync/Source/CTVStatusReporter.h"

#include "platform/ipc/Connection.h"

namespace contactssync {

CTVStatusReporter::CTVStatusReporter(std::function<bool()> isSyncing, std::shared_ptr<platform::dispatch::Queue> queue)
    : isSyncing_(std::move(isSyncing)), queue_(std::move(queue)) {}

std::shared_ptr<platform::ipc::Service<CTVStatusReporterProtocol>> CTVStatusReporter::makeService(
    std::function<bool()> isSyncing, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto service = std::make_shared<platform::ipc::Service<CTVStatusReporterProtocol>>();
  service->on(CTVStatusReporterProtocol::kIsSyncing,
              [isSyncing = std::move(isSyncing), queue](platform::ipc::RequestFor<CTVStatusReporterProtocol::kIsSyncing> request) {
                // The request is captured by copy, so the reply can go out after this handler has
                // returned.
                queue->async([isSyncing, request] { request.reply(isSyncing()); });
              });
  return service;
}

void CTVStatusReporter::resume() {
  // The service comes first: once the listener runs, a connection may arrive and need service_.
  service_ = makeService(isSyncing_, queue_);
  listener_ = platform::ipc::Listener::create(kCTVStatusReporterServiceName);
  // weak_from_this() gives an empty pointer unless a shared_ptr owns this object.
  listener_->setDelegate(weak_from_this());
  listener_->resume();
}

bool CTVStatusReporter::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                  const std::shared_ptr<platform::ipc::Connection>& connection) {
  // Only whether a sync runs: low-value, so every local process may ask.
  platform::ipc::Service<CTVStatusReporterProtocol>::exportOn(*connection, service_);
  connection->resume();
  return true;
}

}  // namespace contactssync
