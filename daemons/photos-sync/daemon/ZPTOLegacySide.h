// The legacy photo sync, for wrist devices on system 3 or older, which drive the sync
// themselves: the phone announces that its list changed (the dirty bit, message 3), and the
// device asks for the list (1), for each photo (2) and each moving photo's video (6, the
// file comes as 7), reports a full disk (5) and says when it is done (4).
//
// Contract:
// - The list is the synced album's newest images (up to the synced-photos limit, hidden
//   ones included), oldest first, each with its modification date (its creation date
//   when never edited). Only photos of the list last offered are served. The list is kept
//   in "lastsync" of the active pairing's directory across restarts; a change of pairing
//   is taken on the sync queue, between the writes, so one pairing's list never lands in
//   another's folder.
// - The dirty bit is evaluated at most once per interval (60 s; the daemon's preference
//   "LegacyDirtyBitInterval" of "com.orvek.fennild" changes it) and sent when the list
//   changed, or again when one sent 30 minutes ago was never followed by a request. When
//   it went and whether the device takes moving photos are kept in the pairing's "state"
//   file (ZPTOSyncState), so a restart does not forget an unanswered dirty bit.
// - A session is completed once, when the device said it finished or its list was
//   already the phone's; failures of the list or photo answers fail it.
// - Peer figures are checked: a progress total of 0, a progress above its total and a
//   negative disk-full count are refused (logged) and change nothing.
// - Everything runs on the sync queue given.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "daemons/photos-sync/daemon/ZPTOSyncState.h"
#include "daemons/photos-sync/messagecenter/ZMSMessageCenter.h"
#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace photossync {

class ZPTOLegacySide : public std::enable_shared_from_this<ZPTOLegacySide> {
 public:
  ZPTOLegacySide(std::shared_ptr<platform::photos::PHPhotoLibrary> library, std::shared_ptr<ZMSMessageCenter> center,
                 std::shared_ptr<platform::dispatch::Queue> syncQueue,
                 std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator,
                 std::filesystem::path cachesFolder, std::filesystem::path stateDirectory);
  // Registers the legacy sends' error handlers (before the center resumes).
  void configureMessageCenter();
  // A legacy request (1, 2, 5 or 6) whose record decoded, from the daemon's endpoint (any
  // thread): handled on the sync queue.
  void take(const ZMSIncomingRequest& request);
  // One whose record does not decode: the photo and video requests are answered as ones
  // with nothing to send (the device waits for each answer); the others are logged.
  void refuse(const ZMSIncomingRequest& request);
  // Any thread.
  void scheduleSync();
  // At a session's start: the next evaluation sends the dirty bit.
  void forgetLastSync();
  void photoLibraryDidChange(const platform::photos::PHChange& change);
  // Message 4: the device holds the list.
  void handleSyncFinished();
  // On the sync queue: the active pairing's directory changed; its list is not read, so the
  // next evaluation sends the dirty bit. True when it changed (the caller schedules that
  // evaluation, for a device that takes this protocol only).
  bool cacheDirectoryChanged(const std::filesystem::path& directory);
  // On the sync queue: the directory of the pairing found at start, whose list is read.
  void loadStateDirectory(const std::filesystem::path& directory);
  // The pairing's state as last read or written (sync queue).
  const ZPTOSyncState& syncState() const { return state_; }

 private:
  // Sync queue.
  void coalesce(double requestTime);
  void evaluate();
  void sendSyncNeededMessageNow();
  ZPTOLegacyFullSync currentFullSync();
  void storeLastSync();
  void checkSyncFinished();
  void failSession(const platform::Error& error);
  void handleSyncRequest(const ZMSIncomingRequest& request);
  void handleAssetRequest(const ZMSIncomingRequest& request);
  void handleDiskPressure(const ZMSIncomingRequest& request);
  void handleLumentoVideoRequest(const ZMSIncomingRequest& request);
  platform::photos::PHAssetRef assetFor(const platform::Uuid& uuid) const;
  double dirtyBitInterval() const;

  std::shared_ptr<platform::photos::PHPhotoLibrary> library_;
  std::shared_ptr<ZMSMessageCenter> center_;
  std::shared_ptr<platform::dispatch::Queue> syncQueue_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  const std::filesystem::path cachesFolder_;
  std::filesystem::path stateDirectory_;  // "lastsync" lives here; sync queue only

  std::atomic<bool> pending_{false};
  std::optional<ZPTOLegacyFullSync> lastSync_;
  std::set<platform::Uuid> lastSyncedUUIDSet_;
  platform::photos::PHFetchResultRef lastFetch_;
  double lastSentTime_ = -1e9;
  double lastScheduledTime_ = 0;
  ZPTOSyncState state_;
  std::int64_t assetsRemaining_ = 0;
  std::shared_ptr<platform::launch::Transaction> syncTransaction_;
  const platform::pairedsync::PSYServiceSyncSession* completedSession_ = nullptr;
};

}  // namespace photossync
