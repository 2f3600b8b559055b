/*
 * Draws pictures of watch faces and caches them, redrawing a face when its picture is missing, its
 * stored context is stale, a template changed or complications were blank. Callbacks and public
 * requests hand their work to one serial work queue, which alone touches the contexts, blank keys,
 * stores and complication collection. Finished images go on to the cache queue, and from there
 * changed keys go to the observer queue. The work queue starts suspended until the start delay has
 * passed, with the start-up block first in line.
 */
#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "daemons/watch-faces/support/ZTKDActivityTracker.h"
#include "daemons/watch-faces/support/ZTKDMaintenance.h"
#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace fs = std::filesystem;
namespace wf = platform::watchface;
using platform::watchface::ZTKFaceSnapshotContext;

auto& snapshotLog() { return wf::ZTKLoggingObjectForDomain(4); }

constexpr const char* kContextsFile = "SnapshotContexts.archive";
constexpr const char* kBlankKeysFile = "SnapshotKeysWithBlankComplications.archive";
constexpr const char* kDirtyKey = "ZTKFaceSnapshotsAreDirtyKey";
constexpr const char* kWorkTransaction = "com.orvek.ztkd.facesnapshotcontroller.asyncwork";
constexpr const char* kObserverTransaction = "com.orvek.ztkd.facesnapshotcontroller.asyncobservercallback";
constexpr const char* kCacheTransaction = "com.orvek.ztkd.facesnapshotcontroller.asyncmappedimagecachework";
constexpr const char* kActivity = "snapshotting-session-activity";

// The address keeps queue labels apart when several controllers exist. A 64-bit pointer printed as
// 0x and 16 digits takes 18 characters, and snprintf cuts longer text off rather than overrun the
// buffer.
std::string addressOf(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

platform::UserDefaults& defaults() { return platform::UserDefaults::shared(); }

// The dirty mark is up for exactly as long as a pass runs: found up at start, the previous
// process stopped in the middle of one.
void beginPass() {
  ZTKDActivityTracker::sharedInstance().beginActivity(kActivity);
  (void)defaults().setAppValue(kDirtyKey, platform::Value(true), wf::ZTKDaemonPreferencesDomain);
}
// Closes what beginPass() opened, so each beginPass() needs exactly one endPass(), or the mark
// stays up. A pass that drew nothing returns before exitWhenClean, so checks that find all
// pictures current do not ask the daemon to exit.
void endPass(bool taken, const std::function<void()>& exitWhenClean) {
  (void)defaults().setAppValue(kDirtyKey, platform::Value(false), wf::ZTKDaemonPreferencesDomain);
  ZTKDActivityTracker::sharedInstance().endActivity(kActivity);
  if (!taken) {
    snapshotLog().log("No snapshots taken. Not setting daemon to exit when clean");
    return;
  }
  // What a pass drew is on disk; the bus starts the daemon again at the next request.
  snapshotLog().log("Setting daemon to exit when clean");
  if (exitWhenClean) exitWhenClean();
}

}  // namespace

std::shared_ptr<ZTKDFaceSnapshotController> ZTKDFaceSnapshotController::create(fs::path imageDirectory,
                                                                               fs::path stateDirectory,
                                                                               Environment environment) {
  auto controller = std::make_shared<ZTKDFaceSnapshotController>(Private{}, std::move(imageDirectory),
                                                                 std::move(stateDirectory), std::move(environment));
  const double delay = controller->environment_.startDelay;
  ZTKDBeginTransaction("delaying-snapshots");
  snapshotLog().log("Delaying snapshots for %is", static_cast<int>(delay));
  // The timer holds the queue strongly and the controller weakly: the queue is resumed and the
  // transaction ended whether or not the controller still exists.
  std::weak_ptr<ZTKDFaceSnapshotController> weak = controller;
  auto queue = controller->queue_;
  platform::dispatch::Queue::global(platform::dispatch::QoS::Background)->after(delay, [weak, queue] {
    if (weak.lock()) snapshotLog().log("Snapshot delay elapsed; starting");
    queue->resume();
    ZTKDEndTransaction("delaying-snapshots");
  });
  auto self = controller;
  // Queued while the queue is still suspended and before the caller gets the controller, so the
  // archives are loaded before any other block runs. It cannot move into the constructor, because
  // queueStartUp() needs shared_from_this(), which works only once a shared_ptr owns the object.
  controller->onQueue([self] { self->queueStartUp(); });
  return controller;
}

// Only the work queue begins suspended. The observer queue runs from the start, so addObserver()
// and removeObserver() do not wait out the start delay.
ZTKDFaceSnapshotController::ZTKDFaceSnapshotController(Private, fs::path imageDirectory, fs::path stateDirectory,
                                                       Environment environment)
    : stateDirectory_(std::move(stateDirectory)),
      environment_(std::move(environment)),
      queue_(platform::dispatch::Queue::serial("com.orvek.ztkd.facesnapshotcontroller." + addressOf(this),
                                               platform::dispatch::QoS::Default, nullptr,
                                               platform::dispatch::InitialState::Suspended)),
      observerQueue_(
          platform::dispatch::Queue::serial("com.orvek.ztkd.facesnapshotcontroller.observercallback." + addressOf(this))),
      cacheQueue_(platform::dispatch::Queue::serial("com.orvek.ztkd.facesnapshotcontroller.cache." + addressOf(this))),
      cache_(std::move(imageDirectory)) {}

ZTKDFaceSnapshotController::~ZTKDFaceSnapshotController() = default;

// The methods whose names begin with queue rely on running in a block handed over here, since they
// use the shared state without a lock. The blocks capture a strong self, which keeps the
// controller alive until the last of them has run.
void ZTKDFaceSnapshotController::onQueue(std::function<void()> block) {
  queue_->async(ZTKDInTransaction(kWorkTransaction, std::move(block)));
}

// The observer list is touched only on the observer queue, which replaces a lock. The call waits
// for that queue, so it must not be made from an observer callback, which already runs there.
void ZTKDFaceSnapshotController::addObserver(const std::shared_ptr<ZTKDFaceSnapshotControllerObserver>& observer) {
  observerQueue_->sync([&] { observers_.push_back(observer); });
}

void ZTKDFaceSnapshotController::removeObserver(const std::shared_ptr<ZTKDFaceSnapshotControllerObserver>& observer) {
  observerQueue_->sync([&] {
    std::erase_if(observers_, [&](const std::weak_ptr<ZTKDFaceSnapshotControllerObserver>& weak) {
      auto o = weak.lock();
      return !o || o == observer;
    });
  });
}

// Called from the cache queue after the image was stored, so an observer that fetches the key
// finds the picture in place. Each weak pointer is locked just before its call, and an observer
// that has since gone is skipped.
void ZTKDFaceSnapshotController::tellObservers(const std::string& key) {
  auto self = shared_from_this();
  observerQueue_->async(ZTKDInTransaction(kObserverTransaction, [self, key] {
    auto observers = self->observers_;
    for (const auto& weak : observers) {
      if (auto observer = weak.lock()) observer->faceSnapshotChangedForKey(key);
    }
  }));
}

void ZTKDFaceSnapshotController::start(const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator) {
  auto self = shared_from_this();
  // Every store on disk is known before any work asked for after this runs (a full update
  // of the post-migration step included); stores made later are heard of as they come.
  // The block may wait out the start delay: it keeps the coordinator, which the daemon
  // owns, no longer than the daemon does.
  std::weak_ptr<ZTKDCollectionCoordinator> weakCoordinator = coordinator;
  onQueue([self, weakCoordinator] {
    auto coordinator = weakCoordinator.lock();
    if (!coordinator) return;
    // Subscribing happens on the work queue within the enumeration, so stores_ is filled by the
    // time the clean below collects the keys in use.
    coordinator->enumerateAllStores([&](const std::shared_ptr<ZTKDCollectionStore>& store) { self->subscribe(store); });
    // Only now are the faces known whose pictures the clean keeps: run before the stores
    // were in, it would keep nothing. Without a coordinator (the snapshot tool) nothing
    // says which pictures are in use, and none is cleaned.
    ZTKDPerformActivityIfIntervalElapsed("CleanSnapshotCache", 432000, [&] {
      snapshotLog().log("Clean snapshot caches due not having been cleaned in the last five days");
      // 432000 seconds are 5 × 86400, five days. With render false the faces are only asked for
      // their keys and nothing is drawn, so there is no result to pass back.
      self->queueCleanCacheExcludingKeys(self->queueKeysInUse(false, nullptr));
    });
  });
  // A store created around this time may be both enumerated and announced; subscribe() drops the
  // second one by its key.
  coordinator->addCollectionLifecycleObserver(self);
}

// Waits in the order in which work flows: work blocks hand images to the cache queue, and cache
// blocks hand keys to the observer queue. With the observer queue first, a key told by a pending
// write would be missed. The call blocks through the start delay and must not be made from any of
// the three queues.
void ZTKDFaceSnapshotController::synchronize() {
  queue_->sync([] {});
  cacheQueue_->sync([] {});
  observerQueue_->sync([] {});
}

// Start-up and the archives.

void ZTKDFaceSnapshotController::queueStartUp() {
  queueLoadComplicationCollection();
  // An empty table means queueCleanFace() finds no stored context, so each daily picture is
  // redrawn when its face is next checked. The same follows from an archive that does not decode:
  // it is deleted, and start-up goes on without it.
  if (wf::ZTKDebugRegenerateAllSnapshots()) {
    contexts_.clear();
  } else {
    auto bytes = platform::files::readFile(stateDirectory_ / kContextsFile);
    if (bytes.ok()) {
      auto table = wf::ZTKUnarchiveSnapshotContexts(*bytes);
      if (table.ok()) {
        contexts_ = std::move(table).value();
      } else {
        snapshotLog().error("Error decoding face snapshot contexts: %@", table.error());
        (void)platform::files::removeItem(stateDirectory_ / kContextsFile);
      }
    }
  }
  if (auto bytes = platform::files::readFile(stateDirectory_ / kBlankKeysFile); bytes.ok()) {
    auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(*bytes);
    bool valid = root.ok() && root->isArray();
    if (valid) {
      // One element that is not a string rejects the whole list: ["a", 3] leaves blankKeys_ empty
      // and the file deleted. The check runs over all elements before any is added, so a bad file
      // is never half loaded.
      for (const auto& element : *root->asArray()) valid = valid && element.isString();
    }
    if (valid) {
      for (const auto& element : *root->asArray()) blankKeys_.push_back(element.stringValue());
    } else {
      snapshotLog().log("Error decoding snapshot keys with blank complications: %@",
                        root.ok() ? std::string("not a list of keys") : root.error().description());
      (void)platform::files::removeItem(stateDirectory_ / kBlankKeysFile);
    }
  }
}

// The whole table is rewritten each time. If it cannot be archived, the earlier file stays as it
// was and the table in memory remains the one in use.
void ZTKDFaceSnapshotController::queueWriteContexts() {
  snapshotLog().log("Persisting snapshot contexts");
  auto data = wf::ZTKArchiveSnapshotContexts(contexts_);
  if (data.ok()) {
    (void)platform::files::createDirectory(stateDirectory_, platform::files::Intermediates::Create);
    (void)platform::files::writeAtomically(stateDirectory_ / kContextsFile, *data, platform::files::DataProtection::None);
  }
}

// The keys are stored as a plain array of strings, the shape queueStartUp() insists on; a change
// here needs the matching change there.
void ZTKDFaceSnapshotController::queueWriteBlankKeys() {
  snapshotLog().log("Persisting snapshot keys with blank complications");
  platform::Array keys;
  for (const auto& key : blankKeys_) keys.push_back(platform::Value(key));
  auto data = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value(std::move(keys)));
  if (data.ok()) {
    (void)platform::files::createDirectory(stateDirectory_, platform::files::Intermediates::Create);
    (void)platform::files::writeAtomically(stateDirectory_ / kBlankKeysFile, *data, platform::files::DataProtection::None);
  }
}

// The old collection is unsubscribed before it is replaced, so that it stops reporting to this
// controller. Without a factory, or when the factory returns null, complications_ is null and
// queueTakeSnapshot() treats every client as having its sample.
void ZTKDFaceSnapshotController::queueLoadComplicationCollection() {
  auto self = shared_from_this();
  if (complications_) complications_->removeObserver(self);
  complications_ = environment_.complicationCollection ? environment_.complicationCollection() : nullptr;
  if (complications_) complications_->addObserver(self);
}

// Without an activeDevice function the controller is not tied to a device and passes go ahead.
// With one, an empty answer stops the pass. The check may also swap complications_, so it has to
// come before anything in the pass reads them.
bool ZTKDFaceSnapshotController::queueHasDevice() {
  if (!environment_.activeDevice) return true;
  auto device = environment_.activeDevice();
  if (!device) return false;
  // Another watch became the active one: its complications are the ones faces show.
  if (environment_.complicationCollection && (!complications_ || complications_->deviceUUID() != device)) {
    queueLoadComplicationCollection();
  }
  return true;
}

// Gathers the conditions a picture is drawn under. The same value is compared with the stored
// context and then kept as the new one, so both sides are built alike.
ZTKFaceSnapshotContext ZTKDFaceSnapshotController::queueCurrentContext() {
  ZTKFaceSnapshotContext context;
  context.date = platform::Date::now();
  context.calendar = "gregorian";
  context.locale = wf::ZTKCurrentLocaleIdentifier();
  context.uses24hTime = platform::bundle::uses24HourClock(context.locale);
  context.buildVersion = wf::ZTKBuildVersion();
  context.tzVersion = wf::ZTKTimeZoneDataVersion();
  context.enhanceTextLegibilityEnabled =
      defaults().getAppBooleanValue("EnhancedTextLegibilityEnabled", platform::bundle::kGlobalPreferencesDomain);
  return context;
}

// Store callbacks: the sequence id first, on the caller's thread, so that a restarted
// daemon is played back only what it has not taken in.

std::string ZTKDFaceSnapshotController::preferencesKeyForCollectionStore(const ZTKDCollectionStore& store) {
  // A store "Main" without a device gives "Main(null)SnapshotSequenceIdKey". The text is saved in
  // the preferences: if its form changes, subscribe() finds no earlier id and passes none to the
  // store.
  return store.collectionIdentifier() + (store.deviceUUID() ? store.deviceUUID()->string() : std::string("(null)")) +
         "SnapshotSequenceIdKey";
}

void ZTKDFaceSnapshotController::noteSeqId(const Store& store, std::uint64_t seqId) {
  (void)defaults().setAppValue(preferencesKeyForCollectionStore(*store), platform::Value(static_cast<std::int64_t>(seqId)),
                               wf::ZTKDaemonPreferencesDomain);
}

// Stores are told apart by collection identifier and device together, so the same collection on
// two devices counts as two. A second call for a known pair returns early, which keeps the
// controller from observing a store twice.
void ZTKDFaceSnapshotController::subscribe(const std::shared_ptr<ZTKDCollectionStore>& store) {
  const ZTKDCollectionStoreKey key{store->collectionIdentifier(), store->deviceUUID()};
  if (stores_.count(key)) return;
  stores_[key] = store;
  bool found = false;
  // The found flag separates a stored 0 from no entry at all: the first passes 0 to the store, the
  // second passes nullopt.
  const std::int64_t seen =
      defaults().getAppIntegerValue(preferencesKeyForCollectionStore(*store), wf::ZTKDaemonPreferencesDomain, &found);
  store->addObserver(shared_from_this(), found ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(seen))
                                               : std::nullopt);
}

void ZTKDFaceSnapshotController::collectionStoreHasBeenCreated(const std::shared_ptr<ZTKDCollectionStore>& store) {
  auto self = shared_from_this();
  onQueue([self, store] { self->subscribe(store); });
}

void ZTKDFaceSnapshotController::collectionStoreLoad(const Store& store, const std::vector<Uuid>& order,
                                                     const std::optional<Uuid>&, const std::map<Uuid, ZTKFace>& faces,
                                                     std::uint64_t seqId, ZTKDAcknowledge acknowledge) {
  noteSeqId(store, seqId);
  auto self = shared_from_this();
  // The faces are copied into the block, which may run long after the caller's map is gone. The
  // acknowledgement below therefore does not wait for the drawing.
  onQueue([self, faces] {
    snapshotLog().log("Updating snapshots due to loading all faces for collection store");
    if (!self->queueHasDevice()) return;
    // One pass for the store's faces: the mark is written twice, not twice per face.
    beginPass();
    bool taken = false;
    // The call stands left of the || so that it runs for each face. Written as taken ||
    // queueCleanFace(...), the loop would stop drawing after the first picture taken.
    for (const auto& [uuid, face] : faces) taken = self->queueCleanFace(face, false) || taken;
    endPass(taken, self->environment_.exitWhenClean);
  });
  (void)order;
  acknowledge();
}

void ZTKDFaceSnapshotController::collectionStoreDidAddFace(const Store& store, const ZTKFace& face, const Uuid&,
                                                           std::uint64_t seqId) {
  noteSeqId(store, seqId);
  snapshotLog().log("Updating snapshot due to face added for face %{public}@", wf::ZTKFaceStyleDescription(face.faceStyle()));
  auto self = shared_from_this();
  onQueue([self, face] { self->queueUpdateSnapshotForFace(face, false); });
}

void ZTKDFaceSnapshotController::collectionStoreDidUpdateFaceConfiguration(const Store& store, const Uuid& uuid,
                                                                           const ZTKFaceConfiguration&, std::uint64_t seqId) {
  noteSeqId(store, seqId);
  // The face is looked up on the caller's thread, not when the block runs. If the store has none
  // for this UUID, the result is empty and queueCleanFace() returns false for it.
  auto face = store->faceForUUID(uuid);
  snapshotLog().log("Updating snapshot due to face configuration change for face %@", uuid);
  auto self = shared_from_this();
  onQueue([self, face] { self->queueUpdateSnapshotForFace(face, false); });
}

void ZTKDFaceSnapshotController::collectionStoreDidUpdateFaceResourceDirectory(const Store& store, const Uuid& uuid,
                                                                               const std::optional<fs::path>&,
                                                                               std::uint64_t seqId,
                                                                               ZTKDAcknowledge acknowledge) {
  noteSeqId(store, seqId);
  acknowledge();
  auto face = store->faceForUUID(uuid);
  snapshotLog().log("Updating snapshot due to face resource directory change for face %@", uuid);
  auto self = shared_from_this();
  onQueue([self, face] { self->queueUpdateSnapshotForFace(face, false); });
}

void ZTKDFaceSnapshotController::collectionStoreDidUpgradeFace(const Store& store, const ZTKFace& face, const Uuid& uuid,
                                                               std::uint64_t seqId) {
  noteSeqId(store, seqId);
  snapshotLog().log("Updating snapshot due to upgrade for face %@", uuid);
  auto self = shared_from_this();
  onQueue([self, face] { self->queueUpdateSnapshotForFace(face, false); });
}

void ZTKDFaceSnapshotController::collectionStoreDidUpdateSelectedUUID(const Store& store,
                                                                      const std::optional<Uuid>& selected,
                                                                      std::uint64_t seqId) {
  noteSeqId(store, seqId);
  // Clearing the selection leaves nothing to draw, but the sequence id has already been noted, so
  // the event counts as taken in.
  if (!selected) return;
  auto face = store->faceForUUID(*selected);
  snapshotLog().log("Updating snapshot due to updating selected UUID for face %@", *selected);
  auto self = shared_from_this();
  onQueue([self, face] { self->queueUpdateSnapshotForFace(face, false); });
}

void ZTKDFaceSnapshotController::collectionStoreDidUpdateOrderedUUIDs(const Store& store, const std::vector<Uuid>&,
                                                                      std::uint64_t seqId) {
  // The order changes no picture, so only the id moves on; queueKeysInUse() reads the order afresh
  // for each pass.
  noteSeqId(store, seqId);
}

void ZTKDFaceSnapshotController::collectionStoreDidRemoveFace(const Store& store, std::int64_t, const Uuid&,
                                                              std::uint64_t seqId, ZTKDAcknowledge acknowledge) {
  // The face's pictures go at the next clean.
  noteSeqId(store, seqId);
  acknowledge();
}

// Remote complications.

void ZTKDFaceSnapshotController::complicationCollectionDidUpdateSampleTemplateForClient(
    ZTKComplicationCollection& collection, const std::string& client) {
  // Read now because the collection is only a reference, which the queued block could not rely on
  // later.
  auto device = collection.deviceUUID();
  auto self = shared_from_this();
  onQueue([self, device, client] {
    for (const auto& [key, store] : self->stores_) {
      // Stores without a device are skipped outright. Two empty optionals compare equal, so
      // without the first test a collection with no device would match them.
      if (!store->deviceUUID() || store->deviceUUID() != device) continue;
      for (const auto& uuid : store->orderedUUIDs()) {
        auto face = store->faceForUUID(uuid);
        if (!face) continue;
        for (const auto& slot : wf::ZTKComplicationSlots()) {
          auto complication = face->complicationForSlot(slot);
          if (!complication || complication->type != wf::kZTKRemoteComplicationType ||
              complication->clientIdentifier != client) {
            continue;
          }
          snapshotLog().log("Updating snapshot due to updated template for client identifier %{public}@ and face %@",
                            client, uuid);
          // The flag forces the daily picture to be redrawn. Without it, a stored context that is
          // still current would keep the picture showing the old template.
          self->queueUpdateSnapshotForFace(face, true);
        }
      }
    }
  });
}

void ZTKDFaceSnapshotController::complicationCollectionDidLoad(ZTKComplicationCollection&) {
  auto self = shared_from_this();
  onQueue([self] {
    // When the daily interval of 86400 seconds is up, the full update runs here. Otherwise it runs
    // only if the last full pass drew before the collection had loaded. Testing !due avoids a
    // second full pass straight after the first.
    const bool due = ZTKDPerformActivityIfIntervalElapsed("CleanAllFaceSnapshots", 86400, [self] {
      snapshotLog().log("Setting flag to clean all snapshots due to not having been cleaned in last day");
      self->queueUpdateAllSnapshots();
    });
    if (!due && self->needToUpdateSnapshotsForFacesWithThirdPartyComplications_) self->queueUpdateAllSnapshots();
  });
}

// Passes.

void ZTKDFaceSnapshotController::updateSnapshotForFace(ZTKFace face) {
  auto self = shared_from_this();
  onQueue([self, face = std::move(face)] { self->queueUpdateSnapshotForFace(face, false); });
}

void ZTKDFaceSnapshotController::updateAllSnapshots() {
  auto self = shared_from_this();
  onQueue([self] { self->queueUpdateAllSnapshots(); });
}

// Needs the stores to be subscribed first: with stores_ empty, no key counts as in use and every
// cached picture is removed.
void ZTKDFaceSnapshotController::cleanCache() {
  auto self = shared_from_this();
  onQueue([self] { self->queueCleanCacheExcludingKeys(self->queueKeysInUse(false, nullptr)); });
}

// The block takes the same path as a picture, each hop queued behind the work already handed on,
// and ends up running on the observer queue. Unlike synchronize(), the caller does not wait.
void ZTKDFaceSnapshotController::performAfterCompletingCurrentlyPendingSnapshots(std::function<void()> block) {
  auto self = shared_from_this();
  // After the pictures, their writes into the cache, and their keys were told.
  onQueue([self, block = std::move(block)] {
    self->cacheQueue_->async([self, block] { self->observerQueue_->async(block); });
  });
}


// The device check comes before beginPass(), so an early return leaves no mark behind. The drawing
// happens while the arguments of endPass() are evaluated, and so before the mark is cleared.
void ZTKDFaceSnapshotController::queueUpdateSnapshotForFace(const std::optional<ZTKFace>& face,
                                                            bool complicationTemplateChanged) {
  if (!queueHasDevice()) return;
  beginPass();
  endPass(queueCleanFace(face, complicationTemplateChanged), environment_.exitWhenClean);
}

void ZTKDFaceSnapshotController::queueUpdateAllSnapshots() {
  if (!queueHasDevice()) return;
  // Settled before drawing on purpose. If the collection loads in the middle of the pass, the flag
  // is already up, and the block queued by complicationCollectionDidLoad() repeats the pass. Read
  // afterwards, it would say loaded although some pictures were drawn without samples.
  needToUpdateSnapshotsForFacesWithThirdPartyComplications_ = complications_ && !complications_->hasLoaded();
  beginPass();
  endPass(queueCleanAllFaces(), environment_.exitWhenClean);
}

// Returns whether a picture was drawn, which decides in endPass() if the daemon may exit. An empty
// face counts as nothing drawn.
bool ZTKDFaceSnapshotController::queueCleanFace(const std::optional<ZTKFace>& face, bool complicationTemplateChanged) {
  if (!face) return false;
  const std::string daily = face->dailySnapshotKey(), unadorned = face->unadornedSnapshotKey();
  snapshotLog().log("Maybe updating snapshot for face %{public}@ (%{public}@)", wf::ZTKFaceStyleDescription(face->faceStyle()),
                    daily);
  // Taken before the drawing, so a setting that changes while the picture is being drawn is not
  // recorded as if the picture already showed it.
  const ZTKFaceSnapshotContext now = queueCurrentContext();
  if (wf::ZTKDebugDisableSnapshotting()) {
    snapshotLog().log("No update needed.");
    return false;
  }
  auto stored = contexts_.find(daily);
  const bool blank = std::find(blankKeys_.begin(), blankKeys_.end(), daily) != blankKeys_.end();
  bool dailyDue = true;
  // The end() test must stay first, as stored is dereferenced in the last condition. If all four
  // conditions hold, only the blank list can still force a redraw: a current, cached picture whose
  // key is in blankKeys_ is drawn again in the hope that its samples have arrived.
  if (stored != contexts_.end() && !complicationTemplateChanged && cache_.hasImageForKey(daily) &&
      !face->snapshotContextIsStale(stored->second, now)) {
    dailyDue = blank;
  }
  const bool wantsUnadorned = face->wantsUnadornedSnapshot();
  if (dailyDue) {
    queueTakeSnapshot(*face, false);
    contexts_[daily] = now;
    // The context may reach the disk before the picture does, since the image is written on the
    // cache queue. If the process stops in between, the hasImageForKey() test above still makes
    // the face due.
    queueWriteContexts();
    if (wantsUnadorned) queueTakeSnapshot(*face, true);
    return true;
  }
  // The daily picture is current at this point. The unadorned one has no context of its own: it is
  // redrawn along with the daily one, and here only when it is missing from the cache.
  if (!wantsUnadorned || cache_.hasImageForKey(unadorned)) {
    snapshotLog().log("No update needed.");
    return false;
  }
  queueTakeSnapshot(*face, true);
  return true;
}

void ZTKDFaceSnapshotController::queueTakeSnapshot(const ZTKFace& face, bool unadorned) {
  snapshotLog().log(unadorned ? "Updating unadorned..." : "Updating...");
  const auto started = std::chrono::steady_clock::now();
  const std::string key = unadorned ? face.unadornedSnapshotKey() : face.dailySnapshotKey();
  auto complications = complications_;
  // Only the daily drawing reports blank complications. The unadorned one passes null and leaves
  // the blank list alone.
  bool hasBlank = false;
  auto image = wf::ZTKFaceSnapshotter::takeSnapshotOfFace(
      face, unadorned,
      [complications](const std::string& client) { return !complications || complications->hasSampleForClient(client); },
      unadorned ? nullptr : &hasBlank);
  // The list and its file change only when the state flips: a listed key whose picture is now
  // complete goes, an unlisted one with blanks is added. In the other two cases nothing is
  // written, and a key already listed is not added again.
  if (!unadorned) {
    auto listed = std::find(blankKeys_.begin(), blankKeys_.end(), key);
    if (listed != blankKeys_.end() && !hasBlank) {
      blankKeys_.erase(listed);
      queueWriteBlankKeys();
    } else if (listed == blankKeys_.end() && hasBlank) {
      blankKeys_.push_back(key);
      queueWriteBlankKeys();
    }
  }
  // The work queue waits rather than pile up pictures while four writes are in flight.
  cacheWrites_.wait();
  // Begun before the block is queued, so the write is covered from the moment it is handed over;
  // the block ends it after storing.
  ZTKDBeginTransaction(kCacheTransaction);
  auto self = shared_from_this();
  cacheQueue_->async([self, image, key] {
    if (auto stored = self->cache_.setImage(*image, key); !stored.ok()) {
      snapshotLog().error("Could not keep the snapshot %{public}@: %@", key, stored.error());
    } else {
      if (wf::ZTKDebugWriteSnapshotsToDiskAsPNGs()) {
        const std::string png = image->pngData();
        (void)platform::files::writeAtomically(fs::temp_directory_path() / (key + ".png"),
                                               platform::Data(png.begin(), png.end()), platform::files::DataProtection::None);
      }
      // Told only after the image was stored; a failed write is logged and observers hear nothing
      // of it.
      self->tellObservers(key);
    }
    ZTKDEndTransaction(kCacheTransaction);
    // Reached after a failed write too. If the slot were not given back, as many failures as there
    // are slots would leave the work queue waiting forever.
    self->cacheWrites_.signal();
  });
  // The time covers the drawing and any wait for a free slot, but not the write itself, which runs
  // on the cache queue.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  snapshotLog().log("Done! (%.1f ms)", ms);
}

// One walk serves two uses: with render true each face is brought up to date before its keys are
// collected, with false the keys are only collected. The function only ever sets *taken to true,
// so the caller starts it at false; it may be null.
std::set<std::string> ZTKDFaceSnapshotController::queueKeysInUse(bool render, bool* taken) {
  std::set<std::string> keep;
  for (const auto& [key, store] : stores_) {
    auto order = store->orderedUUIDs();
    // The selected face first: it is the one the watch shows.
    if (auto selected = store->selectedUUID()) {
      auto at = std::find(order.begin(), order.end(), *selected);
      // Swaps within the local copy, so the store's own order is untouched: [A, B, C] with C
      // selected is walked as C, B, A. A selected UUID that is not in the list changes nothing.
      if (at != order.end()) std::iter_swap(order.begin(), at);
    }
    for (const auto& uuid : order) {
      auto face = store->faceForUUID(uuid);
      if (!face) continue;
      // The order of the tests matters: render false skips the drawing, while a null taken is
      // looked at last and so does not.
      if (render && queueCleanFace(face, false) && taken) *taken = true;
      keep.insert(face->dailySnapshotKey());
      // A face that no longer wants an unadorned picture does not list its key, so the next clean
      // removes that picture.
      if (face->wantsUnadornedSnapshot()) keep.insert(face->unadornedSnapshotKey());
    }
  }
  return keep;
}

// The keys to keep come from the same walk that draws, so new pictures survive the clean that
// follows. Noting the activity makes a full pass asked for by updateAllSnapshots() count towards
// the daily interval as well.
bool ZTKDFaceSnapshotController::queueCleanAllFaces() {
  bool taken = false;
  auto keep = queueKeysInUse(true, &taken);
  queueCleanCacheExcludingKeys(keep);
  ZTKDNoteActivityPerformed("CleanAllFaceSnapshots");
  return taken;
}

void ZTKDFaceSnapshotController::queueCleanCacheExcludingKeys(const std::set<std::string>& keep) {
  snapshotLog().log("Cleaning snapshot cache");
  auto self = shared_from_this();
  // Behind the writes already handed over, so that none of them lands after its removal.
  ZTKDBeginTransaction(kCacheTransaction);
  cacheQueue_->async([self, keep] {
    // The keys are read when the block runs, not when it is queued, so pictures stored by earlier
    // blocks are seen too. Observers are not told of removals.
    for (const auto& key : self->cache_.allKeys()) {
      if (keep.count(key)) continue;
      self->cache_.removeImageForKey(key);
      snapshotLog().log("Removing snapshot for key: %{public}@", key);
    }
    ZTKDEndTransaction(kCacheTransaction);
  });
  bool removed = false;
  // erase() returns the next entry, so the iterator moves on by itself only past kept ones. The
  // table is written once after the loop, and only if something went.
  for (auto it = contexts_.begin(); it != contexts_.end();) {
    if (keep.count(it->first)) {
      ++it;
    } else {
      it = contexts_.erase(it);
      removed = true;
    }
  }
  if (removed) queueWriteContexts();
  // Nor are blank pictures of faces that are gone kept track of: the list would only grow.
  const auto before = blankKeys_.size();
  // With keep {a, c} and blank keys [a, b], b is dropped; the size falls from 2 to 1, so the file
  // is rewritten. An unchanged size saves the write.
  std::erase_if(blankKeys_, [&](const std::string& key) { return !keep.count(key); });
  if (blankKeys_.size() != before) queueWriteBlankKeys();
  // Noted for every clean, whatever asked for it, so the five-day interval checked in start()
  // counts from the latest one.
  ZTKDNoteActivityPerformed("CleanSnapshotCache");
}

// The copy is made on the work queue, so it includes the blocks queued earlier. The call waits for
// them, and for the start delay, and must not be made from the work queue itself.
std::map<std::string, ZTKFaceSnapshotContext> ZTKDFaceSnapshotController::snapshotContexts() {
  std::map<std::string, ZTKFaceSnapshotContext> copy;
  queue_->sync([&] { copy = contexts_; });
  return copy;
}

// Takes the same hop as snapshotContexts(), since blankKeys_ has no lock of its own. Keys come in
// the order in which they were listed.
std::vector<std::string> ZTKDFaceSnapshotController::snapshotKeysWithBlankComplications() {
  std::vector<std::string> copy;
  queue_->sync([&] { copy = blankKeys_; });
  return copy;
}

}  // namespace hostrand
