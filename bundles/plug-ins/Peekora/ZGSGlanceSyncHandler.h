// Peekora's sync handler of the key "com.orvek.vocca.glances": the wrist device's glances,
// from the wrist-app registry's workspace, one per step after an anchor.
//
// Contract:
// - Each call runs on the handler's serial queue and waits for it; the snapshot lives from
//   a begin to its end, and a new begin replaces it.
// - A begin for another key is answered with an error and changes nothing, so a host
//   wired to the wrong key is told so and goes on serving its other keys.
// - Glances are only ever added; a changed registry state changes the validity, and the
//   host is reset.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "bundles/plug-ins/Peekora/ZGSGlanceSyncSnapshot.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "tools/assistant-sync-host/host/AFSyncHandler.h"

namespace peekora {

class ZGSGlanceSyncHandler : public assistantsync::AFSyncHandler {
 public:
  using WorkspaceSource = std::function<platform::Result<platform::appcatalog::ZARWorkspaceInfo>()>;
  explicit ZGSGlanceSyncHandler(WorkspaceSource workspace = systemWorkspace(),
                                std::function<void(const std::string&)> log = systemLog());

  std::optional<platform::Error> beginSync(assistantsync::AFSyncBeginInfo& info, const platform::Dictionary& configuration) override;
  void changeAfterAnchor(const std::optional<std::string>& anchor, assistantsync::AFSyncChange& change) override;
  void syncDidEnd() override;

  static WorkspaceSource systemWorkspace();
  static std::function<void(const std::string&)> systemLog();

 private:
  WorkspaceSource workspace_;
  std::function<void(const std::string&)> log_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::optional<ZGSGlanceSyncSnapshot> snapshot_;
};

}  // namespace peekora
