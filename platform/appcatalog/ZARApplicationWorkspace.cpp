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

ZARApplicationWorkspace::~ZARApplicationWorkspace() { connection_->invalidate(); }

Result<ZARWorkspaceInfo> ZARApplicationWorkspace::getWorkspaceInfo(ZARHiddenApps hidden) {
  auto answer = hidden == ZARHiddenApps::Include
                    ? client_.call(ZARWorkspaceServiceInterface::kGetWorkspaceInfoIncludingHiddenApps, true)
                    : client_.call(ZARWorkspaceServiceInterface::kGetWorkspaceInfo);
  if (!answer.ok()) return answer.error();
  auto info = ZARWorkspaceInfo::fromDictionary(answer.value());
  if (!info) return Error::withDescription("ZARWorkspaceErrorDomain", 1, "the workspace answer is not a workspace info");
  return std::move(*info);
}

}  // namespace platform::appcatalog
