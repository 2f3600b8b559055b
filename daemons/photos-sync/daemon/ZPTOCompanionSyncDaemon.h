// The phone side of the photos sync, current protocol: it tells the wrist device which
// library it should hold (request 8: the photos of the synced album and the memory, and
// which collection serves which target), takes the library the device holds in answer,
// and exports and sends every photo the device lacks or holds older (files of type 9),
// reporting progress and completion to the coordinator's session.
//
//   auto daemon = ZPTOCompanionSyncDaemon::create(options);
//   auto album = ZPTOSyncedAlbum::initWithSyncDaemon(daemon);
//   daemon->addSyncableCollection(album);
//   daemon->markSetupComplete();
//
// Contract:
// - A sync is scheduled by a coordinator session, a change of the library that matters to
//   a collection, a collection's new choice or the wrist device's connection; schedules
//   closer than the debounce (1 s) start one run, after the last of them.
// - One run at a time: a new run drops what the previous one had not started, and reports
//   of the previous run (progress, completion) never reach the new run's session. A run
//   reports to the session that was active when it began.
// - A run fails (the session told with the error) when request 8 fails or expires, when
//   its answer does not decode, or when a photo cannot be exported or sent; a failed run
//   lets its keep-alive go and is tried again a few times with growing delays.
// - An answer that meets no run of this process (it was sent before a restart) is not a
//   finished sync: a new run is scheduled.
// - The protocol follows the connected wrist device: the current one for a system above
//   3, the legacy one (ZPTOLegacySide) otherwise. A sync asked for before the device's
//   first connection report waits for it rather than guessing.
// - Collections are held weakly. Everything runs on the sync queue, except exports (their
//   own queues) and the message center's calls (its queue).
// - A run's photos are made (decoded, scaled, encoded) a few at once, each on a queue of
//   its own, and go to the wrist device one after another in the run's order; at most as
//   many as are made at once wait made and unsent, so a few pictures are in memory at a time.
// - When a sync is scheduled inside a coordinator session, the photos the wrist device is
//   not known to hold are made during the debounce, up to a budget of bytes, and the run
//   takes them from there. A made photo is taken only while its asset is what it was made
//   from (any field the export reads); otherwise it is dropped and made again. What the
//   run did not take is dropped at its end.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "daemons/photos-sync/daemon/ZPTOLegacySide.h"
#include "daemons/photos-sync/daemon/ZPTOPairingListener.h"
#include "daemons/photos-sync/daemon/ZPTOSupport.h"
#include "daemons/photos-sync/daemon/ZPTOSyncableCollection.h"
#include "daemons/photos-sync/wire/ZPTOPeerProtocol.h"
#include "platform/messaging/peer/Endpoint.h"
#include "daemons/photos-sync/messagecenter/ZMSMessageCenter.h"
#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace photossync {

inline constexpr const char* kZPTOPairedSyncServiceName = "com.orvek.pairedsync.fennild";
inline constexpr const char* kZPTOLaunchNotification = "com.orvek.imagora.rvxlaunchnotification";

// The wanted library of the collections (each asset once, in collection order) and which
// collection serves which target; collections without an album or assets are left out.
ZPTOLibrary ZPTOLibraryWithSyncableCollections(const std::vector<std::shared_ptr<ZPTOSyncableCollection>>& collections);
ZPTOCollectionTargetMap ZPTOCollectionTargetMapWithSyncableCollections(
    const std::vector<std::shared_ptr<ZPTOSyncableCollection>>& collections);

class ZPTOCompanionSyncDaemon : public ZMSMessageCenterDelegate,
                                public platform::pairedsync::PSYSyncCoordinatorDelegate,
                                public platform::photos::PHPhotoLibraryChangeObserver,
                                public std::enable_shared_from_this<ZPTOCompanionSyncDaemon> {
 public:
  struct Environment {
    std::shared_ptr<platform::photos::PHPhotoLibrary> library;
    std::filesystem::path cachesFolder;
    double debounceSeconds = 1.0;
    double retryDelaySeconds = 20.0;
    int retries = 3;
    double sendSlotWaitSeconds = 600.0;  // how long an export waits for a free send
    bool followPairings = true;          // the legacy state per pairing, from the registry

    // The phone's photo library and caches, the registry's pairings (fennild's main).
    static Environment production() { return {}; }
  };
  // Waits for the first unlock, then registers with the coordinator, observes the
  // library and starts the message center.
  static std::shared_ptr<ZPTOCompanionSyncDaemon> create(Environment options);

  void addSyncableCollection(const std::shared_ptr<ZPTOSyncableCollection>& collection);
  void removeSyncableCollection(const ZPTOSyncableCollection* collection);
  void startSync();
  void markSetupComplete();

  const std::shared_ptr<platform::photos::PHPhotoLibrary>& library() const { return options_.library; }
  const std::shared_ptr<ZMSMessageCenter>& messageCenter() const { return center_; }
  // Whether the active wrist device shows photo memories (true when pairings are not
  // followed, as in a test of the pipeline alone).
  bool activeDeviceSupportsMemories() const;

  // PSYSyncCoordinatorDelegate
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidInvalidateSyncSession(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
      const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidChangeSyncRestriction(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator) override;
  // PHPhotoLibraryChangeObserver
  void photoLibraryDidChange(const platform::photos::PHChange& change) override;
  // ZMSMessageCenterDelegate
  void messageCenterDidChangeConnectedState(ZMSMessageCenter& center, bool connected) override;

  using Endpoint = platform::messaging::peer::Endpoint<ZPTOPeerProtocol>;
  // The phone's end of the photos messages, each bound to its part of `daemon`: the legacy
  // requests to the legacy side, the device's "finished" to the daemon.
  static std::shared_ptr<Endpoint> makeEndpoint(std::weak_ptr<ZPTOCompanionSyncDaemon> daemon,
                                                std::shared_ptr<platform::dispatch::Queue> queue);
  // For tests.
  const std::shared_ptr<Endpoint>& endpoint() const { return endpoint_; }

  struct Private {};
  ZPTOCompanionSyncDaemon(Private, Environment options);

 private:
  struct Run {
    std::uint64_t id = 0;
    std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session;
    std::size_t total = 0;
    std::size_t remaining = 0;
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    std::optional<platform::Error> firstError;
    bool responded = false;
    std::uint64_t request = 0;  // the schedule it answers
  };

  enum class Protocol { Unknown, Current, Legacy };
  void start();
  void syncFinished();
  Protocol protocol() const;
  void scheduleCurrentSync();
  std::vector<std::shared_ptr<ZPTOSyncableCollection>> syncableCollections() const;
  void scheduleSync();
  // On the sync queue.
  void beginSync();
  void endSync();
  void handleSyncResponse(const ZMSIncomingResponse& response);
  void handleSyncError(const platform::Error& error);
  void scheduleExportAndSendAssets(std::uint64_t runID, const std::vector<ZPTOAsset>& assets);
  void exportAndSendAsset(std::uint64_t runID, const ZPTOAsset& record, std::size_t index, std::size_t total, int attempt);
  // Preparing queues: the run's photos, made at once on the free queues, handed in order
  // to the export queue.
  void prepareMore(const std::shared_ptr<class ZPTOPreparation>& preparation);
  void handPrepared(const std::shared_ptr<class ZPTOPreparation>& preparation);
  platform::Result<ZPTOPreparedExport> prepareRecord(const ZPTOAsset& record, std::size_t index, std::size_t total) const;
  // Export queue: writes the made photo and sends it; `handed` runs once it has gone to the
  // message center or failed.
  void sendPrepared(std::uint64_t runID, const ZPTOAsset& record, std::size_t index, std::size_t total, int attempt,
                    platform::Result<ZPTOPreparedExport> prepared, const std::function<void()>& handed);
  bool isCurrentRun(std::uint64_t runID);
  // Sync queue: makes, ahead of the run that `request` schedules, the photos it will
  // likely send; forgets what was made for requests up to `request`.
  void prepareAhead(std::uint64_t request);
  void forgetPreparedAhead(std::uint64_t upToRequest);
  void finishRecord(std::uint64_t runID, const std::optional<platform::Error>& error);
  void failRun(const platform::Error& error);
  void completeRun();
  platform::photos::PHAssetRef assetForLocalIdentifier(const std::string& localIdentifier) const;

  Environment options_;
  std::shared_ptr<platform::dispatch::Queue> syncQueue_;
  std::shared_ptr<platform::dispatch::Queue> exportQueue_;
  std::vector<std::shared_ptr<platform::dispatch::Queue>> prepareQueues_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::shared_ptr<ZMSMessageCenter> center_;
  std::shared_ptr<Endpoint> endpoint_;

  mutable std::mutex mutex_;  // collections_, lastSyncRequest_, syncTransaction_, setup flags
  std::vector<std::weak_ptr<ZPTOSyncableCollection>> collections_;
  std::uint64_t lastSyncRequest_ = 0;
  std::shared_ptr<platform::launch::Transaction> syncTransaction_;
  bool setupComplete_ = false;
  bool syncWasScheduledBeforeSetupComplete_ = false;
  Protocol protocol_ = Protocol::Unknown;
  bool scheduledBeforeProtocol_ = false;
  std::shared_ptr<ZPTOLegacySide> legacy_;
  std::shared_ptr<ZPTOPairingListener> pairingListener_;

  // Sync queue only.
  std::optional<ZPTOLibrary> masterLibrary_;
  std::optional<ZPTOLibrary> remoteLibrary_;
  std::optional<Run> run_;
  std::uint64_t nextRunID_ = 1;  // from a random start
  int failedRuns_ = 0;
  std::shared_ptr<class ZPTOSendSlots> sendSlots_;
  std::shared_ptr<class ZPTOPreparedAhead> preparedAhead_;
};

}  // namespace photossync
