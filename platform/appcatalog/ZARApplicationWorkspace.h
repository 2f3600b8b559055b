// The app registry daemon's workspace service, and the client that reads it: the mirror of
// the wrist device's app registry (dunmard).
//
//   auto workspace = ZARApplicationWorkspace::create();
//   auto info = workspace->getWorkspaceInfo(ZARHiddenApps::Include);
//
// Contract:
// - Only callers granted kZARWorkspaceEntitlement are answered; the daemon refuses the
//   rest at the connection (the list of a user's wrist apps is personal).
// - One answer is one snapshot of the store: applications, UUID, sequence number and
//   standalone glances of one committed state, never half a sync session.
// - The client's calls wait for the answer (up to its time-out) and fail with the
//   connection's error; the bus starts the daemon at the first call.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <tuple>

#include "platform/appcatalog/ZARApplication.h"
#include "platform/base/Result.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::appcatalog {

inline constexpr const char* kZARWorkspaceServiceName = "com.orvek.veskappregistry.workspace";
inline constexpr const char* kZARWorkspaceEntitlement = "com.orvek.veskappregistry.workspace";

struct ZARWorkspaceServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.veskappregistry.ZARWorkspaceService";
  // () -> (ZARWorkspaceInfo without hidden applications)
  static constexpr ipc::Method<ipc::Returns<Dictionary>> kGetWorkspaceInfo{"getWorkspaceInfoWithCompletion",
                                                                            kZARWorkspaceEntitlement};
  // (include hidden) -> (ZARWorkspaceInfo)
  static constexpr ipc::Method<ipc::Returns<Dictionary>, bool> kGetWorkspaceInfoIncludingHiddenApps{
      "getWorkspaceInfoIncludingHiddenApps", kZARWorkspaceEntitlement};
  static constexpr auto kMethods = std::tuple(kGetWorkspaceInfo, kGetWorkspaceInfoIncludingHiddenApps);
};

enum class ZARHiddenApps { Exclude, Include };

class ZARApplicationWorkspace {
 public:
  static std::unique_ptr<ZARApplicationWorkspace> create(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Over a connection made by the caller (a fake service's in tests).
  ZARApplicationWorkspace(std::shared_ptr<ipc::Connection> connection, std::chrono::milliseconds timeout);
  // Over a client the caller holds (an in-process service's); the caller keeps its line.
  explicit ZARApplicationWorkspace(ipc::Client<ZARWorkspaceServiceInterface> client);
  ~ZARApplicationWorkspace();

  Result<ZARWorkspaceInfo> getWorkspaceInfo(ZARHiddenApps hidden = ZARHiddenApps::Exclude);
  // Returns at once; `done` runs once, on the client's queue, with the answer or the error.
  // The caller keeps this object until then.
  void getWorkspaceInfo(ZARHiddenApps hidden, std::function<void(Result<ZARWorkspaceInfo>)> done);

 private:
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<ZARWorkspaceServiceInterface> client_;
};

}  // namespace platform::appcatalog
