#include "daemons/photos-sync/daemon/ZPTOCompanionSyncDaemon.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "daemons/photos-sync/daemon/ZPTOSupport.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXTypes.h"

namespace photossync {

namespace fs = std::filesystem;
namespace ph = platform::photos;
namespace ps = platform::pairedsync;
namespace rvx = platform::messaging;
using platform::Error;

namespace {

auto& companionDaemonLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

constexpr std::uint8_t kSyncRequestPriority = 2;
constexpr std::size_t kSendsAtOnce = 2;
// How often a photo whose link went away goes again, and how long it waits for the link.
constexpr int kZPTOLinkLostResends = 3;
constexpr double kZPTOLinkLostResendDelaySeconds = 1.0;

Error daemonImagoraError(std::int64_t code, std::string description) {
  return Error::withDescription(kImagoraErrorDomain, code, std::move(description));
}

platform::Data uuidData(const platform::Uuid& uuid) { return platform::Data(uuid.bytes().begin(), uuid.bytes().end()); }

// How many photos are made at once: a few, since each holds its decoded picture until it
// is encoded, and no more than half the processors, which the rest of the phone needs too.
std::size_t preparersAtOnce() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(processors / 2, 1, 4);
}

}  // namespace

// A run's photos on their way from the library to the export queue. Photo i is made on
// whichever preparing queue is free, and handed on only after photos 0..i-1, so the
// wrist device receives them in the run's order however long each takes to make.
class ZPTOPreparation {
 public:
  ZPTOPreparation(std::uint64_t runID, std::vector<ZPTOAsset> records, std::size_t queues)
      : runID(runID), records(std::move(records)) {
    for (std::size_t q = queues; q > 0; --q) idleQueues.push_back(q - 1);
    ahead = queues;
  }
  const std::uint64_t runID;
  const std::vector<ZPTOAsset> records;

  std::mutex mutex;  // the rest
  std::size_t ahead = 1;            // photos made or being made, not yet gone to the center
  std::size_t nextToPrepare = 0;
  std::size_t nextToHand = 0;
  std::size_t handedToCenter = 0;   // gone to the message center, or failed
  std::vector<std::size_t> idleQueues;
  std::map<std::size_t, std::shared_ptr<platform::Result<ZPTOPreparedExport>>> made;
};

// What the photos made ahead of a run may hold at once.
constexpr std::size_t kPreparedAheadBytes = 16u << 20;

// Whether an export made from `a` is the one `b` would give: every field it reads.
bool sameExportInput(const ph::PHAsset& a, const ph::PHAsset& b) {
  return a.uuid == b.uuid && a.mediaType == b.mediaType && !a.contentDiffers(b) && a.pixelWidth == b.pixelWidth &&
         a.pixelHeight == b.pixelHeight && a.stillDisplayTime == b.stillDisplayTime &&
         a.videoDuration == b.videoDuration && a.videoPlayable == b.videoPlayable;
}

// Photos made before their run asked for them, by asset UUID, each with the asset as it
// was made from.
class ZPTOPreparedAhead {
 public:
  struct Entry {
    ph::PHAsset asset;
    std::shared_ptr<platform::Result<ZPTOPreparedExport>> made;  // none while it is made
    std::uint64_t request = 0;                                   // the newest schedule that wants it
  };
  std::mutex mutex;  // the rest
  std::map<platform::Uuid, Entry> entries;
  std::size_t bytes = 0;

  static std::size_t sizeOf(const Entry& e) { return e.made && e.made->ok() ? (*e.made)->bytes.size() : 0; }
  void eraseLocked(std::map<platform::Uuid, Entry>::iterator it) {
    bytes -= sizeOf(it->second);
    entries.erase(it);
  }
  // The photo made from exactly `asset`, taken out; none when there is none or it was made
  // from another version (that one is dropped).
  std::optional<platform::Result<ZPTOPreparedExport>> take(const ph::PHAsset& asset) {
    std::lock_guard lock(mutex);
    auto it = entries.find(asset.uuid);
    if (it == entries.end()) return std::nullopt;
    std::optional<platform::Result<ZPTOPreparedExport>> out;
    if (it->second.made && sameExportInput(it->second.asset, asset)) out = std::move(*it->second.made);
    // Still being made, or made from another version: the run makes its own; a late
    // result finds no entry and is let go.
    eraseLocked(it);
    return out;
  }
};

// At most kSendsAtOnce exported files wait in the messaging queue at once.
class ZPTOSendSlots {
 public:
  ZPTOSendSlots() : slots_(static_cast<long>(kSendsAtOnce)) {}
  bool take(double timeout) { return slots_.wait(timeout); }
  void give() { slots_.signal(); }

 private:
  platform::dispatch::Semaphore slots_;
};

std::shared_ptr<ph::PHFetchResultChangeDetails> zptoRelevantChangeDetailsForFetchResult(
    const ph::PHChange& change, const ph::PHFetchResultRef& fetchResult) {
  auto details = change.changeDetailsForFetchResult(fetchResult);
  if (!details) return nullptr;
  if (!details->hasIncrementalChanges || !details->insertedIndexes.empty() || !details->removedIndexes.empty() ||
      details->hasMoves || !details->contentChangedObjects.empty()) {
    return details;
  }
  companionDaemonLog().log("No real changes in change for fetchResult of %zu assets", fetchResult ? fetchResult->count() : 0);
  return nullptr;
}

ZPTOLibrary ZPTOLibraryWithSyncableCollections(const std::vector<std::shared_ptr<ZPTOSyncableCollection>>& collections) {
  ZPTOLibrary library;
  std::map<platform::Uuid, std::int32_t> indexes;
  std::set<std::string> seenCollections;
  for (const auto& collection : collections) {
    auto album = collection->assetCollection();
    auto assets = collection->fetchResult();
    if (!album || !assets || !seenCollections.insert(album->localIdentifier()).second) continue;
    ZPTOAssetCollection wire;
    wire.uuid = uuidData(album->uuid);
    wire.title = album->title;
    wire.subtitle = album->subtitle;
    if (auto key = collection->keyAssetUUID()) wire.keyAssetUUID = uuidData(*key);
    for (const auto& asset : assets->assets()) {
      auto [it, added] = indexes.emplace(asset->uuid, static_cast<std::int32_t>(library.assets.size()));
      if (added) {
        ZPTOAsset a;
        a.setUuidAsUUID(asset->uuid);
        a.setDateAsDate(asset->modificationDate ? *asset->modificationDate : asset->creationDate);
        library.assets.push_back(a);
      }
      wire.assetIndexes.push_back(it->second);
    }
    library.assetCollections.push_back(std::move(wire));
  }
  return library;
}

ZPTOCollectionTargetMap ZPTOCollectionTargetMapWithSyncableCollections(
    const std::vector<std::shared_ptr<ZPTOSyncableCollection>>& collections) {
  ZPTOCollectionTargetMap map;
  for (const auto& collection : collections) {
    auto album = collection->assetCollection();
    if (!album || !collection->fetchResult()) continue;
    ZPTOCollectionTargetMapEntry entry;
    entry.uuid = uuidData(album->uuid);
    entry.collectionTarget = static_cast<std::int32_t>(collection->collectionTarget());
    map.collectionTargetMapEntries.push_back(entry);
  }
  return map;
}

std::shared_ptr<ZPTOCompanionSyncDaemon> ZPTOCompanionSyncDaemon::create(Environment options) {
  companionDaemonLog().debug("trace");
  ZPTOWaitUntilFirstUnlock();
  if (!options.library) options.library = ph::PHPhotoLibrary::sharedPhotoLibrary();
  if (options.cachesFolder.empty()) options.cachesFolder = ZPTOCachesFolder();
  // Exports a killed process left behind are of no run now.
  std::error_code ignored;
  std::filesystem::remove_all(options.cachesFolder / "export", ignored);
  std::filesystem::remove_all(options.cachesFolder / "tmp", ignored);
  auto daemon = std::make_shared<ZPTOCompanionSyncDaemon>(Private{}, std::move(options));
  daemon->start();
  return daemon;
}

ZPTOCompanionSyncDaemon::ZPTOCompanionSyncDaemon(Private, Environment options)
    : options_(std::move(options)),
      syncQueue_(platform::dispatch::Queue::serial("com.orvek.fennild.sync")),
      exportQueue_(platform::dispatch::Queue::serial("com.orvek.fennild.export-assets-queue")),
      sendSlots_(std::make_shared<ZPTOSendSlots>()),
      preparedAhead_(std::make_shared<ZPTOPreparedAhead>()) {
  for (std::size_t q = 0; q < preparersAtOnce(); ++q)
    prepareQueues_.push_back(platform::dispatch::Queue::serial("com.orvek.fennild.prepare-assets-queue-" + std::to_string(q)));
  // Runs are told apart across restarts too: the pending store keeps the requests of a
  // killed process, whose late answers must not pass for this process's runs.
  const platform::Uuid seed = platform::Uuid::random();
  const auto& bytes = seed.bytes();
  for (int i = 0; i < 6; ++i) nextRunID_ = (nextRunID_ << 8) | bytes[static_cast<std::size_t>(i)];
}

std::shared_ptr<ZPTOCompanionSyncDaemon::Endpoint> ZPTOCompanionSyncDaemon::makeEndpoint(
    std::weak_ptr<ZPTOCompanionSyncDaemon> daemon, std::shared_ptr<platform::dispatch::Queue> queue) {
  namespace peer = platform::messaging::peer;
  using P = ZPTOPeerProtocol;
  auto endpoint = std::make_shared<Endpoint>(peer::Side::Phone, std::move(queue));
  // The parts answer through the center's own response of the request.
  auto legacy = [&](const auto& message) {
    using Message = std::remove_cvref_t<decltype(message)>;
    endpoint->on(message, [daemon](peer::Request<Message>, const typename Message::Request&) {
      auto self = daemon.lock();
      if (!self || !self->legacy_ || !self->center_) return;
      if (const ZMSIncomingRequest* request = self->center_->delivering()) self->legacy_->take(*request);
    });
    endpoint->onUndecodable(message, [daemon](peer::Unreadable<Message>) {
      auto self = daemon.lock();
      if (!self || !self->legacy_ || !self->center_) return;
      if (const ZMSIncomingRequest* request = self->center_->delivering()) self->legacy_->refuse(*request);
    });
  };
  legacy(P::kLegacySync);
  legacy(P::kLegacyAsset);
  legacy(P::kLegacyDiskFull);
  legacy(P::kLegacyLumentoVideo);
  endpoint->on(P::kSyncFinished, [daemon](peer::RequestFor<P::kSyncFinished>, const ZPTONothing&) {
    if (auto self = daemon.lock()) self->syncFinished();
  });
  return endpoint;
}

void ZPTOCompanionSyncDaemon::syncFinished() {
  if (protocol() == Protocol::Legacy) {
    legacy_->handleSyncFinished();
  } else {
    companionDaemonLog().log("The wrist device finished taking in its photos");
  }
}

void ZPTOCompanionSyncDaemon::start() {
  coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kZPTOPairedSyncServiceName);
  center_ = std::make_shared<ZMSMessageCenter>(kZPTOMessagingService, kZPTOLaunchNotification, options_.cachesFolder);
  center_->setDelegate(weak_from_this());
  std::weak_ptr<ZPTOCompanionSyncDaemon> weak = weak_from_this();
  center_->addResponseHandler(kZPTOSyncMessageID, [weak](const ZMSIncomingResponse& response) {
    auto self = weak.lock();
    if (!self) return;
    auto transaction = platform::launch::createTransaction("com.orvek.fennild.sync-response");
    self->syncQueue_->async([self, response, transaction] { self->handleSyncResponse(response); });
  });
  center_->addErrorHandler(kZPTOSyncMessageID, [weak](const Error& error) {
    if (auto self = weak.lock()) self->syncQueue_->async([self, error] { self->handleSyncError(error); });
  });
  if (options_.followPairings) {
    pairingListener_ = std::make_shared<ZPTOPairingListener>(options_.cachesFolder.parent_path());
  }
  legacy_ = std::make_shared<ZPTOLegacySide>(options_.library, center_, syncQueue_, coordinator_, options_.cachesFolder,
                                             pairingListener_ ? pairingListener_->currentCacheDir()
                                                              : options_.cachesFolder);
  if (pairingListener_) {
    // The directory found at start is read before anything runs on the sync queue; later
    // ones come through it.
    pairingListener_->start(syncQueue_, [weak](const fs::path& directory) {
      auto self = weak.lock();
      if (!self || !self->legacy_->cacheDirectoryChanged(directory)) return;
      // Only a device of the legacy protocol hears of it: the legacy side's dirty bit would
      // otherwise reach a current device and fail its session for its own reasons. Before
      // the first connection the protocol's choice schedules the sync.
      if (self->protocol() == Protocol::Legacy) self->legacy_->scheduleSync();
    });
    syncQueue_->async([legacy = legacy_, directory = pairingListener_->currentCacheDir()] {
      legacy->loadStateDirectory(directory);
    });
  }
  legacy_->configureMessageCenter();
  // Sessions and library changes come once both protocols' objects are made.
  coordinator_->setDelegate(weak_from_this(), syncQueue_);
  options_.library->registerChangeObserver(weak_from_this(), syncQueue_);
  // Each request the center takes goes through the endpoint, which drops one whose record
  // does not decode before any part sees it.
  endpoint_ = makeEndpoint(weak, center_->queue());
  center_->attach(endpoint_);
  center_->resume();
}

bool ZPTOCompanionSyncDaemon::activeDeviceSupportsMemories() const {
  static const platform::Uuid kMemoriesCapability = *platform::Uuid::parse("76EFD58C-2211-40CE-A4BA-891FE464B629");
  return !pairingListener_ || pairingListener_->activeDeviceSupportsCapability(kMemoriesCapability);
}

void ZPTOCompanionSyncDaemon::addSyncableCollection(const std::shared_ptr<ZPTOSyncableCollection>& collection) {
  std::lock_guard lock(mutex_);
  companionDaemonLog().log("Registering syncable collection %s", collection->description());
  collections_.push_back(collection);
}

void ZPTOCompanionSyncDaemon::removeSyncableCollection(const ZPTOSyncableCollection* collection) {
  std::lock_guard lock(mutex_);
  std::erase_if(collections_, [&](const std::weak_ptr<ZPTOSyncableCollection>& weak) {
    auto c = weak.lock();
    return !c || c.get() == collection;
  });
}

std::vector<std::shared_ptr<ZPTOSyncableCollection>> ZPTOCompanionSyncDaemon::syncableCollections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ZPTOSyncableCollection>> snapshot;
  for (const auto& weak : collections_)
    if (auto c = weak.lock()) snapshot.push_back(c);
  return snapshot;
}

void ZPTOCompanionSyncDaemon::startSync() {
  companionDaemonLog().debug("trace");
  scheduleSync();
}

void ZPTOCompanionSyncDaemon::markSetupComplete() {
  bool scheduled = false;
  {
    std::lock_guard lock(mutex_);
    setupComplete_ = true;
    scheduled = syncWasScheduledBeforeSetupComplete_;
  }
  if (scheduled) {
    companionDaemonLog().log("markSetupComplete: _scheduleSync was called before; do it now instead");
    scheduleSync();
  }
}

ZPTOCompanionSyncDaemon::Protocol ZPTOCompanionSyncDaemon::protocol() const {
  std::lock_guard lock(mutex_);
  return protocol_;
}

void ZPTOCompanionSyncDaemon::scheduleSync() {
  Protocol chosen;
  {
    std::lock_guard lock(mutex_);
    chosen = protocol_;
    if (chosen == Protocol::Unknown) scheduledBeforeProtocol_ = true;
  }
  if (chosen == Protocol::Legacy) {
    legacy_->scheduleSync();
  } else if (chosen == Protocol::Current) {
    scheduleCurrentSync();
  } else {
    companionDaemonLog().log("No wrist device has connected yet; the sync waits for it");
  }
}

void ZPTOCompanionSyncDaemon::scheduleCurrentSync() {
  std::uint64_t request = 0;
  {
    std::lock_guard lock(mutex_);
    if (!setupComplete_) {
      companionDaemonLog().log("_scheduleSync: setup not yet complete, bailing");
      syncWasScheduledBeforeSetupComplete_ = true;
      return;
    }
    syncTransaction_ = platform::launch::createTransaction("com.orvek.fennild.sync");
    request = ++lastSyncRequest_;
  }
  std::weak_ptr<ZPTOCompanionSyncDaemon> weak = weak_from_this();
  // The debounce is kept whole; the photos are made meanwhile.
  syncQueue_->async([weak, request] {
    if (auto self = weak.lock()) self->prepareAhead(request);
  });
  syncQueue_->after(options_.debounceSeconds, [weak, request] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->lastSyncRequest_ != request) return;
    }
    self->beginSync();
  });
}

void ZPTOCompanionSyncDaemon::beginSync() {
  companionDaemonLog().debug("trace");
  run_.reset();  // what the previous run had not started is dropped; its late reports are ignored
  std::uint64_t scheduled = 0;
  {
    std::lock_guard lock(mutex_);
    scheduled = lastSyncRequest_;
  }
  auto session = coordinator_->activeSyncSession();
  if (session && session->isFinished()) session.reset();
  if (coordinator_->syncRestriction() != ps::PSYSyncRestriction::None && !session) {
    companionDaemonLog().log("Sync restriction in place, bailing");
    forgetPreparedAhead(scheduled);
    std::lock_guard lock(mutex_);
    syncTransaction_.reset();
    return;
  }
  // A library that does not read is not an empty one: the wrist device would drop every
  // photo it holds. The run fails until the library reads again.
  if (!options_.library->isReadable()) options_.library->reload();
  if (!options_.library->isReadable()) {
    Run run;
    run.id = nextRunID_++;
    run.session = session;
    run.request = scheduled;
    run_ = run;
    failRun(daemonImagoraError(5, "The photo library cannot be read"));
    return;
  }
  const auto collections = syncableCollections();
  const bool albumMissing = std::none_of(collections.begin(), collections.end(), [](const auto& c) {
    return c->collectionTarget() == kZPTOTargetSyncedAlbum && c->assetCollection().has_value();
  });
  if (albumMissing) {
    companionDaemonLog().error("There is no synced album (yet), bailing");
    if (session) session->syncDidComplete();
    forgetPreparedAhead(scheduled);
    std::lock_guard lock(mutex_);
    syncTransaction_.reset();
    return;
  }
  companionDaemonLog().log("Syncing %zu syncable collections", collections.size());
  masterLibrary_ = ZPTOLibraryWithSyncableCollections(collections);
  Run run;
  run.id = nextRunID_++;
  run.session = session;
  run.request = scheduled;
  run_ = run;
  ZPTOSyncRequest request;
  request.library = *masterLibrary_;
  request.collectionTargetMap = ZPTOCollectionTargetMapWithSyncableCollections(collections);
  ZMSOutgoingRequest outgoing;
  outgoing.messageID = kZPTOSyncMessageID;
  outgoing.priority = kSyncRequestPriority;
  outgoing.data = request.data();
  outgoing.queueOnly1 = true;
  outgoing.sendTimeout = platform::messaging::RVXMaxMessageTimeout;
  outgoing.responseTimeout = platform::messaging::RVXMaxMessageTimeout;
  outgoing.persistentUserInfo.set("run", platform::Value(run.id));
  center_->sendRequest(std::move(outgoing));
}

void ZPTOCompanionSyncDaemon::endSync() {
  companionDaemonLog().debug("trace");
  if (run_) forgetPreparedAhead(run_->request);
  run_.reset();
  std::lock_guard lock(mutex_);
  syncTransaction_.reset();
}

void ZPTOCompanionSyncDaemon::handleSyncResponse(const ZMSIncomingResponse& response) {
  companionDaemonLog().debug("trace");
  const auto askedBy = response.requestPersistentUserInfo.get("run").asUInt64();
  if (!run_ || !masterLibrary_ || !askedBy || *askedBy != run_->id || run_->responded) {
    // Sent by an earlier run, or before a restart: what it answers is not what we want now.
    companionDaemonLog().log("A sync response that answers no running sync; scheduling a new sync");
    if (!run_) scheduleSync();
    return;
  }
  auto decoded = ZPTOSyncResponse::decode(response.data);
  if (!decoded) {
    failRun(daemonImagoraError(3, "The wrist device's sync response does not decode"));
    return;
  }
  run_->responded = true;
  remoteLibrary_ = decoded->library.value_or(ZPTOLibrary{});
  const ZPTOLibraryChanges changes = changesFromLibrary(*masterLibrary_, *remoteLibrary_);
  if (changes.updatedAssets.empty()) {
    companionDaemonLog().log("Reporting sync complete (no assets to send)");
    completeRun();
    return;
  }
  scheduleExportAndSendAssets(run_->id, changes.updatedAssets);
}

void ZPTOCompanionSyncDaemon::handleSyncError(const Error& error) {
  auto context = ZMSContextFromError(error);
  const auto askedBy = context ? context->userInfo.get("run").asUInt64() : std::nullopt;
  if (!run_ || !askedBy || *askedBy != run_->id) {
    companionDaemonLog().log("A failed sync request of an earlier run: %s", error.description());
    return;
  }
  companionDaemonLog().error("The sync request failed: %s", error.description());
  failRun(error);
}

ph::PHAssetRef ZPTOCompanionSyncDaemon::assetForLocalIdentifier(const std::string& localIdentifier) const {
  for (const auto& collection : syncableCollections()) {
    if (auto assets = collection->fetchResult())
      if (auto asset = assets->assetForLocalIdentifier(localIdentifier)) return asset;
  }
  return nullptr;
}

void ZPTOCompanionSyncDaemon::scheduleExportAndSendAssets(std::uint64_t runID, const std::vector<ZPTOAsset>& assets) {
  run_->total = run_->remaining = assets.size();
  const std::size_t total = assets.size();
  // What the run sends, before any of it is encoded: each photo at the watch's size, at
  // about a third of a byte a pixel as the watch's JPEGs come out.
  if (run_->session && total > 0) {
    std::uint64_t bytes = 0;
    for (const auto& record : assets) {
      auto asset = assetForLocalIdentifier(record.localIdentifier());
      if (!asset) continue;
      const bool panorama = (asset->mediaSubtypes & ph::PHAssetMediaSubtypePhotoPanorama) != 0;
      const double limit = panorama ? kZPTOWatchPanoramaPixelSize : kZPTOWatchPixelSize;
      const double longSide = std::max(asset->pixelWidth, asset->pixelHeight);
      const double scale = longSide > limit ? limit / longSide : 1.0;
      bytes += static_cast<std::uint64_t>(asset->pixelWidth * scale * asset->pixelHeight * scale / 3.0) + 1024;
    }
    run_->session->reportToSend(bytes);
  }
  auto preparation = std::make_shared<ZPTOPreparation>(runID, assets, prepareQueues_.size());
  prepareMore(preparation);
}

bool ZPTOCompanionSyncDaemon::isCurrentRun(std::uint64_t runID) {
  bool current = false;
  syncQueue_->sync([&] { current = run_ && run_->id == runID; });
  return current;
}

void ZPTOCompanionSyncDaemon::prepareMore(const std::shared_ptr<ZPTOPreparation>& preparation) {
  std::vector<std::pair<std::size_t, std::size_t>> jobs;  // photo, queue
  {
    std::lock_guard lock(preparation->mutex);
    while (!preparation->idleQueues.empty() && preparation->nextToPrepare < preparation->records.size() &&
           preparation->nextToPrepare < preparation->handedToCenter + preparation->ahead) {
      jobs.emplace_back(preparation->nextToPrepare++, preparation->idleQueues.back());
      preparation->idleQueues.pop_back();
    }
  }
  std::weak_ptr<ZPTOCompanionSyncDaemon> weak = weak_from_this();
  for (const auto& [i, q] : jobs) {
    auto transaction = platform::launch::createTransaction("com.orvek.fennild.export-asset");
    prepareQueues_[q]->async([weak, preparation, i = i, q = q, transaction] {
      auto self = weak.lock();
      if (!self) return;
      const std::size_t total = preparation->records.size();
      // A cancelled run's photos are not made; the export queue drops them in turn.
      auto made = std::make_shared<platform::Result<ZPTOPreparedExport>>(
          self->isCurrentRun(preparation->runID)
              ? self->prepareRecord(preparation->records[i], i, total)
              : platform::Result<ZPTOPreparedExport>(daemonImagoraError(6, "The run was cancelled")));
      {
        std::lock_guard lock(preparation->mutex);
        preparation->made.emplace(i, std::move(made));
        preparation->idleQueues.push_back(q);
      }
      self->handPrepared(preparation);
      self->prepareMore(preparation);
    });
  }
}

void ZPTOCompanionSyncDaemon::handPrepared(const std::shared_ptr<ZPTOPreparation>& preparation) {
  std::weak_ptr<ZPTOCompanionSyncDaemon> weak = weak_from_this();
  // Handed under the lock, so the export queue takes them in the run's order.
  std::lock_guard lock(preparation->mutex);
  for (auto it = preparation->made.find(preparation->nextToHand); it != preparation->made.end();
       it = preparation->made.find(preparation->nextToHand)) {
    auto made = std::move(it->second);
    preparation->made.erase(it);
    const std::size_t i = preparation->nextToHand++;
    auto transaction = platform::launch::createTransaction("com.orvek.fennild.export-asset");
    exportQueue_->async([weak, preparation, made, i, transaction] {
      auto self = weak.lock();
      if (!self) return;
      std::weak_ptr<ZPTOCompanionSyncDaemon> weakSelf = self;
      self->sendPrepared(preparation->runID, preparation->records[i], i, preparation->records.size(), 0,
                         std::move(*made), [weakSelf, preparation] {
                           {
                             std::lock_guard lock(preparation->mutex);
                             ++preparation->handedToCenter;
                           }
                           if (auto self = weakSelf.lock()) self->prepareMore(preparation);
                         });
    });
  }
}

platform::Result<ZPTOPreparedExport> ZPTOCompanionSyncDaemon::prepareRecord(const ZPTOAsset& record, std::size_t i,
                                                                           std::size_t total) const {
  const std::string identifier = record.localIdentifier();
  companionDaemonLog().log("Exporting asset %zu/%zu %s", i + 1, total, identifier);
  auto asset = assetForLocalIdentifier(identifier);
  if (!asset) {
    auto error = daemonImagoraError(0, "Could not find asset to export " + identifier);
    companionDaemonLog().error("%s", error.localizedDescription());
    return error;
  }
  if (auto ahead = preparedAhead_->take(*asset)) return std::move(*ahead);
  auto made = zptoPrepareExport(*options_.library, *asset);
  if (!made.ok()) companionDaemonLog().error("Failed to export asset %s: %s", identifier, made.error().description());
  return made;
}

void ZPTOCompanionSyncDaemon::prepareAhead(std::uint64_t request) {
  if (protocol() != Protocol::Current || prepareQueues_.empty()) return;
  if (!options_.library->isReadable()) return;
  // Only a coordinator session's run is made ahead: the session is fennild's turn, so the
  // photos made during its debounce slow no other service's turn, and a schedule outside
  // one (which a restriction may still stop) makes its photos as the run goes.
  auto session = coordinator_->activeSyncSession();
  if (!session || session->isFinished()) return;
  const auto collections = syncableCollections();
  const ZPTOLibrary wanted = ZPTOLibraryWithSyncableCollections(collections);
  // What the wrist device is known to hold from this process's last answer; nothing yet
  // after a start, as at the first pairing.
  const auto likely = changesFromLibrary(wanted, remoteLibrary_.value_or(ZPTOLibrary{})).updatedAssets;
  std::set<platform::Uuid> wantedUUIDs;
  for (const auto& record : wanted.assets)
    if (auto uuid = record.uuidAsUUID()) wantedUUIDs.insert(*uuid);
  std::vector<ph::PHAssetRef> jobs;
  {
    auto& ahead = *preparedAhead_;
    std::lock_guard lock(ahead.mutex);
    for (auto it = ahead.entries.begin(); it != ahead.entries.end();) {
      auto next = std::next(it);
      if (!wantedUUIDs.count(it->first)) ahead.eraseLocked(it);
      it = next;
    }
    for (const auto& record : likely) {
      if (ahead.bytes >= kPreparedAheadBytes) break;
      auto asset = assetForLocalIdentifier(record.localIdentifier());
      if (!asset || asset->mediaType != ph::PHAssetMediaType::Image) continue;
      auto it = ahead.entries.find(asset->uuid);
      if (it != ahead.entries.end() && sameExportInput(it->second.asset, *asset)) {
        it->second.request = request;
        continue;
      }
      if (it != ahead.entries.end()) ahead.eraseLocked(it);
      ahead.entries[asset->uuid] = ZPTOPreparedAhead::Entry{*asset, nullptr, request};
      jobs.push_back(asset);
    }
  }
  if (jobs.empty()) return;
  companionDaemonLog().log("Preparing %zu photos ahead of the sync", jobs.size());
  std::weak_ptr<ZPTOCompanionSyncDaemon> weak = weak_from_this();
  auto ahead = preparedAhead_;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    prepareQueues_[j % prepareQueues_.size()]->async([weak, ahead, asset = jobs[j], request] {
      const auto wanted = [&] {
        auto it = ahead->entries.find(asset->uuid);
        return it != ahead->entries.end() && !it->second.made && it->second.request >= request &&
               sameExportInput(it->second.asset, *asset);
      };
      {
        std::lock_guard lock(ahead->mutex);
        if (!wanted()) return;
      }
      auto self = weak.lock();
      if (!self) return;
      auto made = std::make_shared<platform::Result<ZPTOPreparedExport>>(zptoPrepareExport(*self->options_.library, *asset));
      std::lock_guard lock(ahead->mutex);
      auto it = ahead->entries.find(asset->uuid);
      if (!wanted()) return;
      // A photo that failed, or that would pass the budget, is left to the run.
      if (!made->ok() || ahead->bytes + (*made)->bytes.size() > kPreparedAheadBytes) {
        ahead->eraseLocked(it);
        return;
      }
      it->second.made = std::move(made);
      ahead->bytes += (*it->second.made)->bytes.size();
      companionDaemonLog().log("Prepared asset %s ahead of the sync", asset->localIdentifier());
    });
  }
}

void ZPTOCompanionSyncDaemon::forgetPreparedAhead(std::uint64_t upToRequest) {
  auto& ahead = *preparedAhead_;
  std::lock_guard lock(ahead.mutex);
  for (auto it = ahead.entries.begin(); it != ahead.entries.end();) {
    auto next = std::next(it);
    if (it->second.request <= upToRequest) ahead.eraseLocked(it);
    it = next;
  }
}

void ZPTOCompanionSyncDaemon::exportAndSendAsset(std::uint64_t runID, const ZPTOAsset& record, std::size_t i,
                                                 std::size_t total, int attempt) {
  std::weak_ptr<ZPTOCompanionSyncDaemon> weak = weak_from_this();
  auto transaction = platform::launch::createTransaction("com.orvek.fennild.export-asset");
  exportQueue_->async([weak, record, i, total, runID, attempt, transaction] {
    auto self = weak.lock();
    if (!self) return;
    // A cancelled run's records are dropped before they start.
    if (!self->isCurrentRun(runID)) return;
    self->sendPrepared(runID, record, i, total, attempt, self->prepareRecord(record, i, total), [] {});
  });
}

void ZPTOCompanionSyncDaemon::sendPrepared(std::uint64_t runID, const ZPTOAsset& record, std::size_t i,
                                           std::size_t total, int attempt, platform::Result<ZPTOPreparedExport> prepared,
                                           const std::function<void()>& handed) {
  auto self = shared_from_this();
  const auto finish = [self, runID, &handed](std::optional<Error> error) {
    self->syncQueue_->async([self, runID, error] { self->finishRecord(runID, error); });
    handed();
  };
  // A photo of a run that was cancelled while it was made is not sent.
  if (!isCurrentRun(runID)) {
    handed();
    return;
  }
  if (!prepared.ok()) {
    finish(prepared.error());
    return;
  }
  const std::string identifier = record.localIdentifier();
  auto exported = zptoWriteExport(std::move(*prepared), options_.cachesFolder / "export");
  if (!exported.ok()) {
    companionDaemonLog().error("Failed to export asset %s: %s", identifier, exported.error().description());
    finish(exported.error());
    return;
  }
  if (!sendSlots_->take(options_.sendSlotWaitSeconds)) {
    (void)platform::files::removeItem(exported->url);
    finish(daemonImagoraError(4, "Timed out waiting to send asset " + identifier));
    return;
  }
  companionDaemonLog().log("Sending asset %zu/%zu %s", i + 1, total, identifier);
  ZMSOutgoingFile file;
  file.messageID = kZPTOAssetFileMessageID;
  file.url = exported->url;
  file.metadata = exported->metadata;
  file.unlinkWhenSent = true;
  file.timeout = 600;
  auto sendTransaction = platform::launch::createTransaction("com.orvek.fennild.send-asset");
  const auto done = [self, runID](std::optional<Error> error) {
    self->syncQueue_->async([self, runID, error] { self->finishRecord(runID, error); });
  };
  center_->sendFile(std::move(file), [self, done, record, i, total, runID, attempt, sendTransaction](
                                         const std::string&, const std::optional<Error>& error) {
    self->sendSlots_->give();
    const std::string identifier = record.localIdentifier();
    // A link that went away under the file (a new key, a moment out of range) comes
    // back: the photo goes again, exported anew, rather than failing the whole run.
    if (error && error->domain() == rvx::kRVXErrorDomain && error->code() == rvx::kRVXErrorLinkUnavailable &&
        attempt < kZPTOLinkLostResends) {
      companionDaemonLog().log("The link went away while sending asset %s; sending it again", identifier);
      std::weak_ptr<ZPTOCompanionSyncDaemon> weak = self;
      self->syncQueue_->after(kZPTOLinkLostResendDelaySeconds, [weak, record, i, total, runID, attempt] {
        auto self = weak.lock();
        if (self && self->run_ && self->run_->id == runID) self->exportAndSendAsset(runID, record, i, total, attempt + 1);
      });
      return;
    }
    if (error) companionDaemonLog().error("Failed to send asset %s: %s", identifier, error->description());
    done(error);
  });
  handed();
}

void ZPTOCompanionSyncDaemon::finishRecord(std::uint64_t runID, const std::optional<Error>& error) {
  if (!run_ || run_->id != runID) return;  // a cancelled run
  Run& run = *run_;
  if (run.remaining == 0) return;
  --run.remaining;
  if (error) {
    ++run.failed;
    if (!run.firstError) run.firstError = error;
  } else {
    ++run.succeeded;
  }
  const double progress = static_cast<double>(run.succeeded) / static_cast<double>(run.total);
  companionDaemonLog().log("Reporting sync progress %.0f%%", progress * 100.0);
  if (run.session) run.session->reportProgress(progress);
  if (run.succeeded == run.total) {
    companionDaemonLog().log("Reporting sync complete sending");
    if (run.session) run.session->syncDidCompleteSending();
  }
  if (run.remaining > 0) return;
  if (run.failed > 0) {
    failRun(*run.firstError);
  } else {
    completeRun();
  }
}

void ZPTOCompanionSyncDaemon::completeRun() {
  companionDaemonLog().log("Reporting sync complete");
  if (run_ && run_->session) run_->session->syncDidComplete();
  // The wrist device now holds what the run wanted: the photos made ahead of the next run
  // are only those that changed since.
  if (run_ && run_->responded && masterLibrary_) remoteLibrary_ = masterLibrary_;
  if (run_) forgetPreparedAhead(run_->request);
  run_.reset();
  failedRuns_ = 0;
  std::lock_guard lock(mutex_);
  syncTransaction_.reset();
}

void ZPTOCompanionSyncDaemon::failRun(const Error& given) {
  // A run that failed on a full disk says so, for the phone to tell its user.
  const Error error = platform::pairedsync::PSYErrorNotingDiskFull(given, {ZPTOCachesFolder()});
  companionDaemonLog().error("Reporting sync failed with error: %s", error.description());
  if (run_ && run_->session) run_->session->syncDidFailWithError(error);
  if (run_) forgetPreparedAhead(run_->request);
  run_.reset();
  {
    std::lock_guard lock(mutex_);
    syncTransaction_.reset();
  }
  if (failedRuns_ >= options_.retries) {
    companionDaemonLog().error("The photos sync failed %d times; waiting for the next change or session", failedRuns_ + 1);
    failedRuns_ = 0;
    return;
  }
  ++failedRuns_;
  const double delay = options_.retryDelaySeconds * failedRuns_;
  companionDaemonLog().log("Trying the sync again in %.0f s", delay);
  std::weak_ptr<ZPTOCompanionSyncDaemon> weak = weak_from_this();
  syncQueue_->after(delay, [weak] {
    if (auto self = weak.lock())
      if (!self->run_) self->scheduleSync();
  });
}

void ZPTOCompanionSyncDaemon::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>& coordinator,
                                                              const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  companionDaemonLog().log("%s begins a %s session", coordinator->serviceName(),
                ps::PSYSyncSessionTypeString(session->syncSessionType()));
  failedRuns_ = 0;
  // Before the first connection report the protocol is not known yet; a session that a
  // legacy device then takes must still start from a fresh list, or a list kept from a
  // killed run would pass as already offered and complete the session early.
  if (protocol() != Protocol::Current) legacy_->forgetLastSync();
  scheduleSync();
}

void ZPTOCompanionSyncDaemon::syncCoordinatorDidInvalidateSyncSession(
    const std::shared_ptr<ps::PSYSyncCoordinator>& coordinator, const std::shared_ptr<ps::PSYServiceSyncSession>&) {
  companionDaemonLog().log("%s dropped its session", coordinator->serviceName());
}

void ZPTOCompanionSyncDaemon::syncCoordinatorDidChangeSyncRestriction(
    const std::shared_ptr<ps::PSYSyncCoordinator>& coordinator) {
  companionDaemonLog().debug("trace");
  if (coordinator->syncRestriction() != ps::PSYSyncRestriction::None) {
    // Inside the coordinator's own session the run goes on: it is what the session waits for.
    auto session = coordinator->activeSyncSession();
    if (!session || session->isFinished()) endSync();
  } else {
    scheduleSync();
  }
}

void ZPTOCompanionSyncDaemon::photoLibraryDidChange(const ph::PHChange& change) {
  companionDaemonLog().debug("trace");
  if (protocol() == Protocol::Legacy) {
    legacy_->photoLibraryDidChange(change);
    return;
  }
  bool changed = false;
  for (const auto& collection : syncableCollections()) {
    if (collection->updateFetchResultWithChange(change)) {
      auto album = collection->assetCollection();
      companionDaemonLog().log("Photo library did change; collection %s has changes", album ? album->localIdentifier() : "");
      changed = true;
    }
  }
  if (changed) {
    scheduleSync();
  } else {
    companionDaemonLog().log("Photo library did change, but we don't care about the changes.");
  }
}

void ZPTOCompanionSyncDaemon::messageCenterDidChangeConnectedState(ZMSMessageCenter& center, bool connected) {
  companionDaemonLog().log("isConnected: %d", connected ? 1 : 0);
  if (!connected) return;  // the choice stays until the next connection
  const std::string& version = center.connectedDeviceVersion();
  const bool current = std::atoi(version.c_str()) > 3;
  {
    std::lock_guard lock(mutex_);
    protocol_ = current ? Protocol::Current : Protocol::Legacy;
    scheduledBeforeProtocol_ = false;
  }
  companionDaemonLog().log("The wrist device runs system %s: the %s protocol", version, current ? "current" : "legacy");
  scheduleSync();
}

}  // namespace photossync
