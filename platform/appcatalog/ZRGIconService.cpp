#include "platform/appcatalog/ZRGIconService.h"

namespace platform::appcatalog {

ZRGWristAppIconClient::ZRGWristAppIconClient() : ZRGWristAppIconClient(ipc::Connection::create(kZRGIconServiceName)) {}

ZRGWristAppIconClient::ZRGWristAppIconClient(std::shared_ptr<ipc::Connection> connection)
    : connection_(std::move(connection)), client_(connection_, kZRGIconClientWait) {
  connection_->resume();
}

ZRGWristAppIconClient::~ZRGWristAppIconClient() { connection_->invalidate(); }

Result<std::optional<Data>> ZRGWristAppIconClient::iconForBundleID(const std::string& bundleID, std::int32_t variant,
                                                                  double timeoutSeconds) {
  return client_.call(ZRGIconServiceInterface::kGetIcon, bundleID, static_cast<std::int64_t>(variant), timeoutSeconds);
}

}  // namespace platform::appcatalog
