#include "platform/storeclient/install/SSSystemAppInstallRequest.h"

#include <chrono>

namespace platform::storeclient {

std::shared_ptr<SSSystemAppInstallRequest> SSSystemAppInstallRequest::create(std::string bundleIdentifier) {
  return std::make_shared<SSSystemAppInstallRequest>(Private{}, std::move(bundleIdentifier));
}

SSSystemAppInstallRequest::SSSystemAppInstallRequest(Private, std::string bundleIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)), queue_(dispatch::Queue::serial("com.orvek.storeservice.client")) {
  connection_ = ipc::Connection::create(kSSStoreServiceName);
  connection_->setQueue(queue_);
  // An install copies an app: it may take a while on a loaded phone.
  client_ = ipc::Client<SSStoreServiceInterface>(connection_, std::chrono::seconds(60));
  connection_->resume();
}

SSSystemAppInstallRequest::~SSSystemAppInstallRequest() { connection_->invalidate(); }

void SSSystemAppInstallRequest::startWithErrorHandler(std::function<void(std::optional<Error>)> handler) {
  // The request stays alive until it is answered.
  auto self = shared_from_this();
  client_.call(SSStoreServiceInterface::kInstallSystemApp, bundleIdentifier_, [self, handler](Result<bool> installed) {
    self->queue_->async([self, handler, installed] {
      if (handler) handler(installed.ok() ? std::nullopt : std::optional<Error>(installed.error()));
    });
  });
}

}  // namespace platform::storeclient
