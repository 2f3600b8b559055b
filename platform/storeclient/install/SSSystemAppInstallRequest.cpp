/*
 * Opens connections to the store service and uses one to install a system app. The link helper
 * also serves purchase requests; each caller keeps the connection beside the client and
 * invalidates it when destroyed.
 */
#include "platform/storeclient/install/SSSystemAppInstallRequest.h"

#include <chrono>

namespace platform::storeclient {

SSStoreServiceLink SSConnectToStoreService(const std::shared_ptr<dispatch::Queue>& queue) {
  SSStoreServiceLink link;
  link.connection = ipc::Connection::create(kSSStoreServiceName);
  link.connection->setQueue(queue);
  link.client = ipc::Client<SSStoreServiceInterface>(link.connection, std::chrono::seconds(60));
  // Resumed last, so that the queue and the client are in place before any message can arrive.
  link.connection->resume();
  return link;
}

std::shared_ptr<SSSystemAppInstallRequest> SSSystemAppInstallRequest::create(std::string bundleIdentifier) {
  return std::make_shared<SSSystemAppInstallRequest>(Private{}, std::move(bundleIdentifier));
}

SSSystemAppInstallRequest::SSSystemAppInstallRequest(Private, std::string bundleIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)), queue_(dispatch::Queue::serial("com.orvek.storeservice.client")) {
  auto link = SSConnectToStoreService(queue_);
  connection_ = std::move(link.connection);
  client_ = std::move(link.client);
}

SSSystemAppInstallRequest::~SSSystemAppInstallRequest() { connection_->invalidate(); }

void SSSystemAppInstallRequest::startWithErrorHandler(std::function<void(std::optional<Error>)> handler) {
  // The request stays alive until it is answered.
  auto self = shared_from_this();
  // The callback's hold on self delays the destructor, and with it the invalidation of the
  // connection, until the answer is in.
  client_.call(SSStoreServiceInterface::kInstallSystemApp, bundleIdentifier_, [self, handler](Result<bool> installed) {
    self->queue_->async([self, handler, installed] {
      // The bool is ignored: false means the app was installed already, which the handler hears as
      // no error.
      if (handler) handler(installed.ok() ? std::nullopt : std::optional<Error>(installed.error()));
    });
  });
}

}  // namespace platform::storeclient
