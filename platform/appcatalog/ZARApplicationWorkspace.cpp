#include "platform/appcatalog/ZARApplicationWorkspace.h"

namespace platform::appcatalog {

std::unique_ptr<ZARApplicationWorkspace> ZARApplicationWorkspace::create(std::chrono::milliseconds timeout) {
  return std::make_unique<ZARApplicationWorkspace>(ipc::Connection::create(kZARWorkspaceServiceName), timeout);
}

ZARApplicationWorkspace::ZARApplicationWorkspace(std::shared_ptr<ipc::Connection> connection,
                                                 std::chrono::milliseconds timeout)
    : connection_(std::move(connection)), client_(connection_, timeout) {
  connection_->resume();
}

ZARApplicationWorkspace::ZARApplicationWorkspace(ipc::Client<ZARWorkspaceServiceInterface> client)
    : client_(std::move(client)) {}

ZARApplicationWorkspace::~ZARApplicationWorkspace() {
  if (connection_) connection_->invalidate();
}

namespace {

Result<ZARWorkspaceInfo> decoded(Result<Dictionary> answer) {
  if (!answer.ok()) return answer.error();
  auto info = ZARWorkspaceInfo::fromDictionary(answer.value());
  if (!info) return Error::withDescription("ZARWorkspaceErrorDomain", 1, "the workspace answer is not a workspace info");
  return std::move(*info);
}

}  // namespace

Result<ZARWorkspaceInfo> ZARApplicationWorkspace::getWorkspaceInfo(ZARHiddenApps hidden) {
  return decoded(hidden == ZARHiddenApps::Include
                     ? client_.call(ZARWorkspaceServiceInterface::kGetWorkspaceInfoIncludingHiddenApps, true)
                     : client_.call(ZARWorkspaceServiceInterface::kGetWorkspaceInfo));
}

void ZARApplicationWorkspace::getWorkspaceInfo(ZARHiddenApps hidden,
                                               std::function<void(Result<ZARWorkspaceInfo>)> done) {
  auto answered = [done = std::move(done)](Result<Dictionary> answer) { done(decoded(std::move(answer))); };
  if (hidden == ZARHiddenApps::Include) {
    client_.call(ZARWorkspaceServiceInterface::kGetWorkspaceInfoIncludingHiddenApps, true, std::move(answered));
  } else {
    client_.call(ZARWorkspaceServiceInterface::kGetWorkspaceInfo, std::move(answered));
  }
}

}  // namespace platform::appcatalog
