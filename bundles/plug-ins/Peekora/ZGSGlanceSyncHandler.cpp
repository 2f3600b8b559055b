/*
 * Serves a glance sync from a snapshot taken when the sync begins. beginSync reads the workspace,
 * builds the snapshot and compares the host's validity and anchor with it, resetting the host's
 * info on a mismatch. changeAfterAnchor then gives one glance per call with the anchor for the
 * next, until a call yields no object, and syncDidEnd drops the snapshot. All three run their work
 * synchronously on one serial queue, which is what guards snapshot_ and lets the blocks capture
 * locals by reference.
 */
#include "bundles/plug-ins/Peekora/ZGSGlanceSyncHandler.h"

#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/log/Log.h"

namespace peekora {

using assistantsync::AFSyncBeginInfo;
using assistantsync::AFSyncChange;

ZGSGlanceSyncHandler::WorkspaceSource ZGSGlanceSyncHandler::systemWorkspace() {
  return [] { return platform::appcatalog::ZARApplicationWorkspace::create(std::chrono::seconds(10))->getWorkspaceInfo(); };
}

std::function<void(const std::string&)> ZGSGlanceSyncHandler::systemLog() {
  return [](const std::string& line) { platform::log::Logger::get("com.orvek.vocca", kZGSGlanceServiceKey).log("%{public}s", line); };
}

// The workspace source may be empty, which beginSync treats as a failed read. The log function may
// not: it is called unchecked, and an empty std::function throws.
ZGSGlanceSyncHandler::ZGSGlanceSyncHandler(WorkspaceSource workspace, std::function<void(const std::string&)> log)
    : workspace_(std::move(workspace)), log_(std::move(log)), queue_(platform::dispatch::Queue::serial("com.orvek.glancesync")) {}

std::optional<platform::Error> ZGSGlanceSyncHandler::beginSync(AFSyncBeginInfo& info, const platform::Dictionary&) {
  std::optional<platform::Error> refused;
  queue_->sync([&] {
    // Tested before the workspace is read, so a refused begin leaves both info and a snapshot from
    // an earlier begin as they were.
    if (info.key != kZGSGlanceServiceKey) {
      refused = platform::Error::withDescription(assistantsync::kAFSyncErrorDomain, 1,
                                                 std::string("wrong syncKey: expecting ") + kZGSGlanceServiceKey + "; got " + info.key);
      log_("Peekora: " + refused->localizedDescription());
      return;
    }
    auto workspace = workspace_ ? workspace_() : platform::Result<platform::appcatalog::ZARWorkspaceInfo>(
                                                     platform::Error::withDescription(assistantsync::kAFSyncErrorDomain, 2, "no registry"));
    std::optional<platform::appcatalog::ZARWorkspaceInfo> found;
    if (workspace.ok())
      found = *workspace;
    else
      log_("Peekora: Error getting VeskAppRegistry workspace info: " + workspace.error().localizedDescription());
    // A failed read is not returned as an error: the snapshot is then built from nothing, with no
    // glances and the kZGSNoValidity validity.
    snapshot_.emplace(found);
    log_("Peekora: Starting sync with snapshot validity=" + snapshot_->validity() +
         "; glanceCount=" + std::to_string(snapshot_->glanceCount()));
    // Validity is compared first because an anchor is only a position in one sorted list. With
    // equal validity and 3 glances, anchor "2" or no anchor continues, while "3" leads to the
    // reset.
    if (snapshot_->validity() == info.validity) {
      if (snapshot_->isSyncAnchorValid(info.anchor)) return;
      log_("Peekora: Needs reset because synch anchor " + info.anchor.value_or("(null)") + " is invalid for snapshot");
    } else {
      log_("Peekora: Needs reset because snapshot validity " + snapshot_->validity() +
           " does not match AFSyncBeginInfo validity " + info.validity);
    }
    info.resetWithValidity(snapshot_->validity());
  });
  return refused;
}

void ZGSGlanceSyncHandler::changeAfterAnchor(const std::optional<std::string>& anchor, AFSyncChange& change) {
  queue_->sync([&] {
    std::optional<std::string> post;
    std::optional<platform::appcatalog::ZARGlance> glance;
    // Without a begin, or after the end, there is no snapshot and the step answers as if the list
    // were finished.
    if (snapshot_) glance = snapshot_->glanceAfterAnchor(anchor, &post);
    log_("Peekora: Glance after anchor " + anchor.value_or("(null)") + " = " +
         (glance ? glance->glanceID.value_or("(null)") : std::string("(null)")));
    // All three fields are written on each call, so nothing from an earlier step survives in a
    // change object the host reuses.
    change.deleted = false;
    change.object = glance ? VAGlanceForZARGlance(glance) : std::nullopt;
    change.postAnchor = glance ? post : std::nullopt;
  });
}

void ZGSGlanceSyncHandler::syncDidEnd() {
  queue_->sync([&] {
    log_("Peekora: Glance sync did end");
    snapshot_.reset();
  });
}

}  // namespace peekora
