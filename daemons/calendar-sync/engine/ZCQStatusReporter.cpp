/*
 * Answers one question over IPC, whether the fault count is nonzero, by hopping to the given
 * queue, reading the count there and replying from that block. The object must already be owned by
 * a shared_ptr when resume is called, because it registers itself as the listener's delegate
 * through weak_from_this.
 */
#include "daemons/calendar-sync/engine/ZCQStatusReporter.h"

#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"

namespace calendarsync {

ZCQStatusReporter::ZCQStatusReporter(std::function<std::int64_t()> faultCount,
                                     std::shared_ptr<platform::dispatch::Queue> queue)
    : faultCount_(std::move(faultCount)), queue_(std::move(queue)) {}

std::shared_ptr<platform::ipc::Service<ZCQStatusReporterProtocol>> ZCQStatusReporter::makeService(
    std::function<std::int64_t()> faultCount, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto service = std::make_shared<platform::ipc::Service<ZCQStatusReporterProtocol>>();
  service->on(ZCQStatusReporterProtocol::kIsSyncing,
              [faultCount = std::move(faultCount), queue](platform::ipc::RequestFor<ZCQStatusReporterProtocol::kIsSyncing> request) {
                // The block owns copies of the callback and the request, so the reply can come
                // after this handler has returned. A count of 3 answers true, 0 false.
                queue->async([faultCount, request] { request.reply(faultCount() != 0); });
              });
  return service;
}

void ZCQStatusReporter::resume() {
  // Made before the listener starts, since an accepted connection is given service_ at once.
  service_ = makeService(faultCount_, queue_);
  listener_ = platform::ipc::Listener::create(kZCQStatusReporterServiceName);
  listener_->setDelegate(weak_from_this());
  listener_->resume();
}

bool ZCQStatusReporter::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                  const std::shared_ptr<platform::ipc::Connection>& connection) {
  // Only whether failures are pending: low-value, so every local process may ask.
  platform::ipc::Service<ZCQStatusReporterProtocol>::exportOn(*connection, service_);
  // Resumed after the export, so that the first request already finds its handler.
  connection->resume();
  return true;
}

}  // namespace calendarsync
