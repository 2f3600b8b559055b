/*
 * Carries changes of the face and complication stores to the paired device and applies what comes
 * back. Store callbacks become messages in a persisted outgoing list for each device; a session
 * reads them by cursor, packs the current store contents into them and clears them when it
 * succeeds. Incoming messages are first collected in a list of their own and applied after the
 * session has ended well, either one by one or as a full reset. Lists, statuses and session fields
 * are used on one serial queue, and their writes are committed through a shared journal at the end
 * of a queue step.
 */
#include "daemons/watch-faces/sync/ZTKDSyncController.h"

#include <system_error>

#include "daemons/watch-faces/support/ZTKDActivityTracker.h"
#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "daemons/watch-faces/support/ZTKDUtilities.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace fs = std::filesystem;
using namespace platform::watchface;
using platform::Value;
auto& controllerSyncLog() { return ZTKLoggingObjectForDomain(5); }

// The result has no payload. Outgoing messages stay that way in the queue, and queueAddPayload()
// fills them when they are sent, so the peer gets the state of that moment and not that of the
// change.
ZTKDSyncMessage messageOf(std::int64_t type, std::optional<Uuid> face = std::nullopt) {
  ZTKDSyncMessage m;
  m.messageType = type;
  m.faceUUID = face;
  return m;
}

ZTKDSyncMessage complicationMessageOf(std::int64_t type, const std::string& client,
                                      std::optional<std::int64_t> family = std::nullopt) {
  ZTKDSyncMessage m;
  m.messageType = type;
  m.complicationClientID = client;
  m.complicationFamily = family;
  return m;
}

// Decides whether queueAddPayload() takes the payload from the complication store or from the face
// store.
bool isComplicationMessage(std::int64_t type) {
  return type == kZTKSyncComplicationSampleData || type == kZTKSyncComplicationRemoved ||
         type == kZTKSyncComplicationTemplate;
}

bool isLibrary(const ZTKDCollectionStoreObserver::Store& store) {
  return store->collectionIdentifier() == ZTKCollectionIdentifierLibraryFaces;
}

}  // namespace

// The steps after construction need an existing shared_ptr: the wrapper gets the controller as its
// delegate, and the endpoints hold weak references to it. That cannot be done in the constructor,
// where no shared_ptr owns the object yet.
std::shared_ptr<ZTKDSyncController> ZTKDSyncController::create(
    std::shared_ptr<ZTKDCollectionCoordinator> coordinator, std::shared_ptr<ZTKDCompanionSyncWrapper> wrapper,
    fs::path syncRoot, std::shared_ptr<ZTKDComplicationStoreCoordinator> complications) {
  auto controller = std::make_shared<ZTKDSyncController>(Private{}, std::move(coordinator), std::move(wrapper),
                                                         std::move(syncRoot), std::move(complications));
  if (controller->wrapper_) controller->wrapper_->setDelegate(controller);
  controller->faceSync_ = makeEndpoint(controller);
  controller->resetSync_ = makeResetEndpoint(controller);
  return controller;
}

// Routes messages of a delta list to the apply methods, which change the store at once. The
// controller owns the endpoint, so the handlers hold it weakly; a strong reference would keep both
// alive forever.
std::shared_ptr<ZTKDSyncController::FaceSync> ZTKDSyncController::makeEndpoint(std::weak_ptr<ZTKDSyncController> controller) {
  using platform::messaging::peer::weakly;
  auto endpoint = std::make_shared<FaceSync>(platform::messaging::peer::Side::Phone, nullptr);
  endpoint->on(P::kFaceAdded, weakly(controller, &ZTKDSyncController::applyFaceAdded));
  endpoint->on(P::kFaceUpgraded, weakly(controller, &ZTKDSyncController::applyFaceUpgraded));
  endpoint->on(P::kFaceConfiguration, weakly(controller, &ZTKDSyncController::applyFaceConfiguration));
  endpoint->on(P::kFaceResources, weakly(controller, &ZTKDSyncController::applyFaceResources));
  endpoint->on(P::kFaceRemoved, weakly(controller, &ZTKDSyncController::applyFaceRemoved));
  endpoint->on(P::kSelection, weakly(controller, &ZTKDSyncController::applySelection));
  endpoint->on(P::kOrder, weakly(controller, &ZTKDSyncController::applyOrder));
  endpoint->on(P::kComplicationSampleData, weakly(controller, &ZTKDSyncController::applyComplicationSampleData));
  endpoint->on(P::kComplicationRemoved, weakly(controller, &ZTKDSyncController::applyComplicationRemoved));
  endpoint->on(P::kComplicationTemplate, weakly(controller, &ZTKDSyncController::applyComplicationTemplate));
  return endpoint;
}

// Routes messages of a reset list to the gather methods, which only collect. The kinds registered
// here are the ones outgoingSyncSessionDidStart() puts into a reset list; a new kind there needs a
// handler here as well.
std::shared_ptr<ZTKDSyncController::FaceSync> ZTKDSyncController::makeResetEndpoint(
    std::weak_ptr<ZTKDSyncController> controller) {
  using platform::messaging::peer::weakly;
  auto endpoint = std::make_shared<FaceSync>(platform::messaging::peer::Side::Phone, nullptr);
  endpoint->on(P::kFaceAdded, weakly(controller, &ZTKDSyncController::gatherFace));
  endpoint->on(P::kSelection, weakly(controller, &ZTKDSyncController::gatherSelection));
  endpoint->on(P::kOrder, weakly(controller, &ZTKDSyncController::gatherOrder));
  endpoint->on(P::kComplicationSampleData, weakly(controller, &ZTKDSyncController::gatherComplication));
  return endpoint;
}

// scratch_ and journal_ are built from syncRoot_, so syncRoot_ has to be declared before them in
// the class: members are initialised in the order of declaration, not in the order of this list.
ZTKDSyncController::ZTKDSyncController(Private, std::shared_ptr<ZTKDCollectionCoordinator> coordinator,
                                       std::shared_ptr<ZTKDCompanionSyncWrapper> wrapper, fs::path syncRoot,
                                       std::shared_ptr<ZTKDComplicationStoreCoordinator> complications)
    : coordinator_(std::move(coordinator)), wrapper_(std::move(wrapper)), complications_(std::move(complications)),
      syncRoot_(std::move(syncRoot)),
      scratch_(syncRoot_ / "tmp"), queue_(platform::dispatch::Queue::serial("com.orvek.ztkd.synccontroller")),
      journal_(std::make_unique<ZTKDWriteJournal>(syncRoot_)) {
  std::error_code ec;
  fs::create_directories(syncRoot_ / "MessagePayloads", ec);
  // Recovery has to come before any list or status is loaded, since those read their files once,
  // when they are constructed.
  journal_->recover();
  // What an earlier run left to unpack is of no use now.
  fs::remove_all(scratch_, ec);
  fs::create_directories(scratch_, ec);
}

// The key is also the name of the device's folder below the sync root, and start() turns folder
// names back into devices. A change of its form would cut existing folders off.
ZTKDSyncController::Key ZTKDSyncController::keyOf(const std::optional<Uuid>& device) {
  return device ? device->string() : std::string("Global");
}

// Runs the block later on the serial queue and commits what it wrote in the same step, so writes
// made by one block are committed together unless the block commits earlier itself. The wrapper
// holds the controller weakly; blocks that use it capture their own strong reference.
void ZTKDSyncController::onQueue(std::function<void()> block) {
  std::weak_ptr<ZTKDSyncController> weak = weak_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.synccontroller.busy", [weak, block = std::move(block)] {
    block();
    if (auto self = weak.lock()) self->queueCommit();
  }));
}

// Must not be called from a block that already runs on queue_: the queue is serial, and the call
// would wait for itself. Code on the queue uses the methods whose names start with "queue"
// directly.
void ZTKDSyncController::onQueueAndWait(const std::function<void()>& block) {
  queue_->sync([&] {
    block();
    queueCommit();
  });
}

// One flushed write for what a step changed in the lists and statuses; when the
// controller has been quiet a while the files are flushed and the journal emptied.
void ZTKDSyncController::queueCommit(bool flush) {
  if (!journal_->hasUncommitted()) return;
  journal_->commit(flush);
  if (!journal_->hasJournaled()) return;
  // Each commit makes the timers started before it stale. With commits numbered 1 and 2 in quick
  // succession, the first timer finds 1 against 2 and does nothing, and the second one runs the
  // checkpoint, provided nothing uncommitted has come up by then.
  const std::uint64_t generation = ++journalGeneration_;
  std::weak_ptr<ZTKDSyncController> weak = weak_from_this();
  queue_->after(2.0, [weak, generation] {
    auto self = weak.lock();
    if (!self || generation != self->journalGeneration_ || self->journal_->hasUncommitted()) return;
    self->journal_->checkpoint();
  });
}

// Returns once the blocks queued before the call have run. Blocks that those blocks queue in turn
// may still be waiting.
void ZTKDSyncController::synchronize() {
  queue_->sync([] {});
}

// Commits first and asks afterwards, so the answer also covers writes that were still uncommitted
// when the call came in.
bool ZTKDSyncController::writesKept() {
  bool kept = false;
  queue_->sync([&] {
    queueCommit();
    kept = journal_->isDurable();
  });
  return kept;
}

std::size_t ZTKDSyncController::outgoingCount(const std::optional<Uuid>& device) {
  std::size_t n = 0;
  onQueueAndWait([&] { n = queueOutgoing(keyOf(device)).count(); });
  return n;
}

std::size_t ZTKDSyncController::incomingCount(const std::optional<Uuid>& device) {
  std::size_t n = 0;
  onQueueAndWait([&] { n = queueIncoming(keyOf(device)).count(); });
  return n;
}

// Creates the list on first use, which also loads its file. The list is held by pointer and its
// slot is not replaced afterwards, so sessionList_ can point at it for the length of a session.
// The folder has to exist before the first write.
ZTKDMessageList& ZTKDSyncController::queueOutgoing(const Key& key) {
  auto& slot = outgoing_[key];
  if (!slot) {
    std::error_code ec;
    fs::create_directories(syncRoot_ / key, ec);
    slot = std::make_unique<ZTKDMessageList>(syncRoot_ / key / "outgoing-messages.plist", syncRoot_ / "MessagePayloads",
                                             journal_.get());
  }
  return *slot;
}

ZTKDMessageList& ZTKDSyncController::queueIncoming(const Key& key) {
  auto& slot = incoming_[key];
  if (!slot) {
    std::error_code ec;
    fs::create_directories(syncRoot_ / key, ec);
    slot = std::make_unique<ZTKDMessageList>(syncRoot_ / key / "incoming-messages.plist", syncRoot_ / "MessagePayloads",
                                             journal_.get());
  }
  return *slot;
}

// Holds the reset flag and the last sequence id of the face store. sessionStatus_ points at the
// object during a session, so a slot must not be replaced once it is filled.
ZTKDStoreStatus& ZTKDSyncController::queueStatus(const Key& key) {
  auto& slot = statuses_[key];
  if (!slot) {
    std::error_code ec;
    fs::create_directories(syncRoot_ / key, ec);
    slot = std::make_unique<ZTKDStoreStatus>(syncRoot_ / key / "store-status.plist", journal_.get());
  }
  return *slot;
}

// The complication store counts its own sequence ids, so its status is kept apart from that of the
// face store, although both feed the same outgoing list.
ZTKDStoreStatus& ZTKDSyncController::queueComplicationStatus(const Key& key) {
  auto& slot = complicationStatuses_[key];
  if (!slot) {
    std::error_code ec;
    fs::create_directories(syncRoot_ / key, ec);
    slot = std::make_unique<ZTKDStoreStatus>(syncRoot_ / key / "complication-store-status.plist", journal_.get());
  }
  return *slot;
}

// Blocks the sync queue until the coordinator has answered or the wait runs out. Store callbacks
// into this class only post to the queue, so they can finish while it is blocked. Without a
// complication coordinator the result is null, and callers go on without complications.
std::shared_ptr<ZTKDComplicationStore> ZTKDSyncController::queueCheckoutComplications(const std::optional<Uuid>& device) {
  if (!complications_) return nullptr;
  if (auto it = complicationStores_.find(keyOf(device)); it != complicationStores_.end()) return it->second;
  // The semaphore and the result are shared with the callback, because an answer may come after
  // the wait was given up and this method has returned.
  auto semaphore = std::make_shared<platform::dispatch::Semaphore>(0);
  auto got = std::make_shared<std::shared_ptr<ZTKDComplicationStore>>();
  complications_->checkoutStore(ZTKComplicationColletionIdentiferRemoteComplications, device,
                                [semaphore, got](const std::shared_ptr<ZTKDComplicationStore>& store) {
                                  *got = store;
                                  semaphore->signal();
                                });
  if (!semaphore->wait(60)) {
    controllerSyncLog().error("The complication store of %{public}@ did not come back from the coordinator", keyOf(device));
    return nullptr;
  }
  complicationStores_[keyOf(device)] = *got;
  return *got;
}

// Applies leftover incoming lists before the wrapper resumes, so that older messages reach the
// stores ahead of those from new sessions. Registration as an observer comes first; the callbacks
// it causes queue their work like everything else.
void ZTKDSyncController::start() {
  coordinator_->addCollectionLifecycleObserver(shared_from_this());
  if (complications_) complications_->addLifecycleObserver(shared_from_this());
  auto self = shared_from_this();
  onQueue([self] {
    controllerSyncLog().log("applying incoming message lists");
    std::error_code ec;
    for (fs::directory_iterator it(self->syncRoot_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      auto device = Uuid::parse(name);
      // Accepts "Global" and names spelled exactly as Uuid::string() writes them, which leaves out
      // the payload and scratch folders.
      if (!(device && device->string() == name) && name != "Global") continue;
      ZTKDMessageList& list = self->queueIncoming(name);
      if (!list.hasMessages()) continue;
      controllerSyncLog().log("incoming message list for device uuid '%@' has messages; will apply...", name);
      const auto deviceOrGlobal = device && device->string() == name ? device : std::nullopt;
      // If the store does not come, the list is not touched and stays on disk.
      auto store = self->queueCheckoutLibrary(deviceOrGlobal);
      if (store) {
        self->queueApplyIncomingList(list, store, self->queueCheckoutComplications(deviceOrGlobal), self->queueStatus(name));
      }
    }
    if (self->wrapper_) self->wrapper_->resume();
    // What an earlier run queued and never got acknowledged goes out now, not at the next change.
    self->queueRequestSyncIfNecessary(false);
  });
}

// The stores are taken out on the queue but told to drop their observer after that step, so the
// queue is not held while they are called. Lists and statuses stay loaded.
void ZTKDSyncController::stop() {
  std::map<Key, std::shared_ptr<ZTKDCollectionStore>> stores;
  std::map<Key, std::shared_ptr<ZTKDComplicationStore>> complicationStores;
  onQueueAndWait([&] {
    stores = std::move(stores_);
    stores_.clear();
    complicationStores = std::move(complicationStores_);
    complicationStores_.clear();
    sessionStore_.reset();
    sessionComplicationStore_.reset();
  });
  for (auto& [key, store] : stores) store->clearSyncObserver();
  for (auto& [key, store] : complicationStores) store->clearSyncObserver();
}

// Works like queueCheckoutComplications(): the store is cached under the device's key, and the
// first request blocks the queue. Callers have to expect null after a timeout, which is not
// cached, so the next call asks again.
std::shared_ptr<ZTKDCollectionStore> ZTKDSyncController::queueCheckoutLibrary(const std::optional<Uuid>& device) {
  if (auto it = stores_.find(keyOf(device)); it != stores_.end()) return it->second;
  auto semaphore = std::make_shared<platform::dispatch::Semaphore>(0);
  auto got = std::make_shared<std::shared_ptr<ZTKDCollectionStore>>();
  coordinator_->checkoutStore(ZTKCollectionIdentifierLibraryFaces, device,
                              [semaphore, got](const std::shared_ptr<ZTKDCollectionStore>& store) {
                                *got = store;
                                semaphore->signal();
                              });
  // The coordinator answers from its own queues; a store that never comes must not stop sync.
  if (!semaphore->wait(60)) {
    controllerSyncLog().error("The library store of %{public}@ did not come back from the coordinator", keyOf(device));
    return nullptr;
  }
  stores_[keyOf(device)] = *got;
  return *got;
}

// ---- store observation ----

void ZTKDSyncController::collectionStoreHasBeenCreated(const std::shared_ptr<ZTKDCollectionStore>& store) {
  if (!isLibrary(store)) return;
  auto self = shared_from_this();
  onQueue([self, store] {
    const Key key = keyOf(store->deviceUUID());
    self->stores_[key] = store;
    store->setSyncObserver(self, self->queueStatus(key).seqId());
  });
}

// The common path of the face store callbacks. The messages and the sequence id are written in one
// queue step and committed together, so the recorded id does not get ahead of the messages that
// belong to it. The acknowledgement comes last, after the commit.
void ZTKDSyncController::storeChanged(const Store& store, std::uint64_t seqId, std::vector<ZTKDSyncMessage> messages,
                                      bool request, bool needsReset, ZTKDAcknowledge acknowledge) {
  auto self = shared_from_this();
  onQueue([self, store, seqId, messages = std::move(messages), request, needsReset, acknowledge] {
    const Key key = keyOf(store->deviceUUID());
    for (const auto& m : messages) self->queueOutgoing(key).enqueueMessage(m);
    ZTKDStoreStatus& status = self->queueStatus(key);
    if (needsReset) status.setNeedsResetSync(true);
    status.setSeqId(seqId);
    // The store flushed this change before telling it, and plays back to the controller
    // whatever came after the id it finds recorded: a record lost with the power is made
    // again at the next start, so it need not wait for the disk. What is acknowledged lets
    // the store delete things, so that waits.
    self->queueCommit(acknowledge != nullptr || needsReset);
    if (request) self->queueRequestSyncIfNecessary(false);
    if (acknowledge) acknowledge();
  });
}

// After a full reload there is no list of single changes to send, so nothing is queued and the
// reset flag is set instead. The flag is persisted, so the reset is still requested after a
// restart.
void ZTKDSyncController::collectionStoreLoad(const Store& store, const std::vector<Uuid>&, const std::optional<Uuid>&,
                                             const std::map<Uuid, ZTKFace>&, std::uint64_t seqId, ZTKDAcknowledge ack) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did full reload -- will request reset sync", seqId);
  storeChanged(store, seqId, {}, true, true, ack);
}
void ZTKDSyncController::collectionStoreDidUpdateSelectedUUID(const Store& store, const std::optional<Uuid>& uuid,
                                                              std::uint64_t seqId) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did update selected uuid: %@", seqId, uuid);
  storeChanged(store, seqId, {messageOf(kZTKSyncSelection)}, true, false, nullptr);
}
void ZTKDSyncController::collectionStoreDidUpdateOrderedUUIDs(const Store& store, const std::vector<Uuid>&,
                                                              std::uint64_t seqId) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did update ordered uuids", seqId);
  storeChanged(store, seqId, {messageOf(kZTKSyncOrder)}, true, false, nullptr);
}
void ZTKDSyncController::collectionStoreDidUpdateFaceConfiguration(const Store& store, const Uuid& uuid,
                                                                   const ZTKFaceConfiguration&, std::uint64_t seqId) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did update face for uuid '%@' with configuration", seqId, uuid);
  storeChanged(store, seqId, {messageOf(kZTKSyncFaceConfiguration, uuid)}, true, false, nullptr);
}
void ZTKDSyncController::collectionStoreDidUpdateFaceResourceDirectory(const Store& store, const Uuid& uuid,
                                                                       const std::optional<fs::path>& dir,
                                                                       std::uint64_t seqId, ZTKDAcknowledge ack) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did update face for uuid '%@' with resource directory: %@", seqId, uuid,
                dir ? dir->string() : std::string("(null)"));
  storeChanged(store, seqId, {messageOf(kZTKSyncFaceResources, uuid)}, true, false, ack);
}
// A new face also changes the order, so an order message goes with it. The first message drops
// whatever was queued for this face, for instance an earlier removal, and the second one replaces
// an order that was already waiting.
void ZTKDSyncController::collectionStoreDidAddFace(const Store& store, const ZTKFace&, const Uuid& uuid,
                                                   std::uint64_t seqId) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did add face for uuid '%@'", seqId, uuid);
  storeChanged(store, seqId, {messageOf(kZTKSyncFaceAdded, uuid), messageOf(kZTKSyncOrder)}, true, false, nullptr);
}
// The removal drops the messages still queued for this face, so the peer is not sent changes to a
// face that is gone.
void ZTKDSyncController::collectionStoreDidRemoveFace(const Store& store, std::int64_t, const Uuid& uuid,
                                                      std::uint64_t seqId, ZTKDAcknowledge ack) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did remove face for uuid '%@'", seqId, uuid);
  storeChanged(store, seqId, {messageOf(kZTKSyncFaceRemoved, uuid)}, true, false, ack);
}
void ZTKDSyncController::collectionStoreDidUpgradeFace(const Store& store, const ZTKFace&, const Uuid& uuid,
                                                       std::uint64_t seqId) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did upgrade face for uuid '%@'", seqId, uuid);
  storeChanged(store, seqId, {messageOf(kZTKSyncFaceUpgraded, uuid)}, true, false, nullptr);
}
// Nothing is queued and no sync is requested. The id is recorded all the same, since otherwise the
// store would play this change back as an unseen one at the next start.
void ZTKDSyncController::collectionStoreDidSuppressNotificationForSeqId(const Store& store, std::uint64_t seqId) {
  controllerSyncLog().log("collectionStore (seqId = %llu) did suppress notification", seqId);
  storeChanged(store, seqId, {}, false, false, nullptr);
}

// ---- complication store observation ----

void ZTKDSyncController::complicationCollectionStoreHasBeenCreated(const ComplicationStore& store) {
  if (store->collectionIdentifier() != ZTKComplicationColletionIdentiferRemoteComplications) return;
  auto self = shared_from_this();
  onQueue([self, store] {
    const Key key = keyOf(store->deviceUUID());
    self->complicationStores_[key] = store;
    store->setSyncObserver(self, self->queueComplicationStatus(key).seqId());
  });
}

// Like storeChanged(), but with the status of the complication store and without an
// acknowledgement. The messages go into the device's common outgoing list, so one session carries
// both kinds.
void ZTKDSyncController::complicationsChanged(const ComplicationStore& store, std::uint64_t seqId,
                                              std::vector<ZTKDSyncMessage> messages, bool request, bool needsReset) {
  auto self = shared_from_this();
  onQueue([self, store, seqId, messages = std::move(messages), request, needsReset] {
    const Key key = keyOf(store->deviceUUID());
    for (const auto& m : messages) self->queueOutgoing(key).enqueueMessage(m);
    ZTKDStoreStatus& status = self->queueComplicationStatus(key);
    if (needsReset) status.setNeedsResetSync(true);
    status.setSeqId(seqId);
    self->queueCommit();
    if (request) self->queueRequestSyncIfNecessary(false);
  });
}

// Marks the complication status, not the face status. Either flag alone is enough for
// queueRequestSyncIfNecessary() to ask for a reset of both.
void ZTKDSyncController::complicationStoreLoad(const ComplicationStore& store,
                                               const std::map<std::string, ZTKComplicationSampleData>&,
                                               std::uint64_t seqId) {
  controllerSyncLog().log("complicationStore (seqId = %llu) did full reload -- will request reset sync", seqId);
  complicationsChanged(store, seqId, {}, true, true);
}
void ZTKDSyncController::complicationStoreDidUpdateSampleTemplate(const ComplicationStore& store,
                                                                  const HVKComplicationTemplate&, const std::string& client,
                                                                  std::int64_t family, std::uint64_t seqId) {
  controllerSyncLog().log("complicationStore (seqId = %llu) did update template for client '%@' family %lld", seqId, client,
                static_cast<long long>(family));
  complicationsChanged(store, seqId, {complicationMessageOf(kZTKSyncComplicationTemplate, client, family)}, true, false);
}
void ZTKDSyncController::complicationStoreDidRemoveComplication(const ComplicationStore& store, const std::string& client,
                                                                std::uint64_t seqId) {
  controllerSyncLog().log("complicationStore (seqId = %llu) did remove complication for client '%@'", seqId, client);
  complicationsChanged(store, seqId, {complicationMessageOf(kZTKSyncComplicationRemoved, client)}, true, false);
}
void ZTKDSyncController::complicationStoreDidSuppressNotificationForSeqId(const ComplicationStore& store,
                                                                          std::uint64_t seqId) {
  controllerSyncLog().log("complicationStore (seqId = %llu) did suppress notification", seqId);
  complicationsChanged(store, seqId, {}, false, false);
}

// ---- requests ----

void ZTKDSyncController::queueRequestSyncIfNecessary(bool forceDelta) {
  if (!wrapper_) return;
  auto device = ZTKDActiveDevice();
  if (!device) return;
  const Value version = device->property(platform::registry::ZRDevicePropertySystemVersion).valueOrNull();
  if (const std::string* text = version.asString()) {
    // atoi() stops at the first character that is not a digit: "2.2" gives 2 and is refused, "3.0"
    // gives 3 and passes. Text without a leading number gives 0 and passes too, as does a device
    // that reports no version.
    const int major = std::atoi(text->c_str());
    if (major > 0 && major <= 2) {
      controllerSyncLog().log("sync request ignored because active kivra is older than Selkirn - Brelix=%d", major);
      return;
    }
  }
  const Key key = keyOf(device->pairingID());
  const bool collectionReset = queueStatus(key).needsResetSync();
  const bool complicationReset = complications_ && queueComplicationStatus(key).needsResetSync();
  if (collectionReset || complicationReset) {
    controllerSyncLog().log("requesting reset sync (needed for collection: %{public}s, complication: %{public}s)",
                  collectionReset ? "YES" : "NO", complicationReset ? "YES" : "NO");
    wrapper_->requestResetSync();
    if (wrapper_->isMaster()) queueBeginGuard();
  } else if (queueOutgoing(key).hasMessages() || forceDelta) {
    wrapper_->requestDeltaSync();
    queueBeginGuard();
  }
}

// Keeps one transaction and one activity open from the request until a session has succeeded.
// Repeated requests do not stack up, because guarding_ lets only the first one begin them; begin
// and end must stay paired.
void ZTKDSyncController::queueBeginGuard() {
  if (guarding_) return;
  ZTKDBeginTransaction("com.orvek.ztkd.synccontroller.outgoingsessionrequested");
  ZTKDActivityTracker::sharedInstance().beginActivity("outgoing-sync-session-activity");
  guarding_ = true;
}

// Called after a successful outgoing session. After a failed one the guard stays, since the work
// is still to be done.
void ZTKDSyncController::queueEndGuard() {
  if (!guarding_) return;
  ZTKDEndTransaction("com.orvek.ztkd.synccontroller.outgoingsessionrequested");
  ZTKDActivityTracker::sharedInstance().endActivity("outgoing-sync-session-activity");
  guarding_ = false;
}

// Prefers the device the wrapper is paired with and falls back to the active one. Without either
// there is no value, and the session then works on the "Global" key.
std::optional<Uuid> ZTKDSyncController::sessionDevice() const {
  auto device = wrapper_ ? wrapper_->pairedDevice() : nullptr;
  if (!device) device = ZTKDActiveDevice();
  return device ? device->pairingID() : std::nullopt;
}

// ---- outgoing sessions ----

void ZTKDSyncController::outgoingSyncSessionDidStart(bool reset) {
  const auto device = sessionDevice();
  onQueueAndWait([&] {
    ZTKDBeginTransaction("com.orvek.ztkd.synccontroller.outgoingsession");
    controllerSyncLog().log("outgoing session (reset=%{public}s) did start for device with UUID: %@", reset ? "YES" : "NO", device);
    const Key key = keyOf(device);
    sessionStore_ = queueCheckoutLibrary(device);
    sessionStatus_ = &queueStatus(key);
    sessionComplicationStore_ = queueCheckoutComplications(device);
    sessionComplicationStatus_ = complications_ ? &queueComplicationStatus(key) : nullptr;
    sessionIsReset_ = reset;
    if (reset) {
      // The reset sends the state these messages describe, so they are dropped before the new list
      // is built.
      queueOutgoing(key).clearAllMessages();
      resetSessionList_ = std::make_unique<ZTKDMessageList>(std::nullopt, syncRoot_ / "MessagePayloads");
      if (sessionStore_) {
        // Only the ids are queued here. The faces are packed one at a time as the messages are
        // fetched, so the list itself stays small.
        for (const Uuid& uuid : sessionStore_->orderedUUIDs()) resetSessionList_->enqueueMessage(messageOf(kZTKSyncFaceAdded, uuid));
      }
      resetSessionList_->enqueueMessage(messageOf(kZTKSyncOrder));
      resetSessionList_->enqueueMessage(messageOf(kZTKSyncSelection));
      if (sessionComplicationStore_) {
        for (const std::string& client : sessionComplicationStore_->clients()) {
          resetSessionList_->enqueueMessage(complicationMessageOf(kZTKSyncComplicationSampleData, client));
        }
      }
      sessionList_ = resetSessionList_.get();
    } else {
      sessionList_ = &queueOutgoing(key);
    }
    estimated_ = sessionList_->count();
    sent_ = 0;
    sessionCursor_ = 0;
    controllerSyncLog().log("estimated number of messages to send: %zu", estimated_);
    // From here on the cursor counts positions in this list. Pruning during the session would
    // shift the entries, so that messages would be skipped and the wrong ones cleared at the end.
    sessionList_->suspendCoalescing();
  });
}

// Hands out the message at the cursor without removing it, so that a failed session can send it
// again. A null result tells the caller that there is nothing more. Messages appended to a delta
// list during the session are reached as well.
std::shared_ptr<ZTKDSyncMessage> ZTKDSyncController::outgoingSyncSessionGetNextMessage() {
  std::shared_ptr<ZTKDSyncMessage> out;
  onQueueAndWait([&] {
    if (!sessionList_) return;
    auto message = sessionList_->messageAt(sessionCursor_);
    if (!message) return;
    ++sessionCursor_;
    ++sent_;
    // With an estimate of 4 the first message carries 0.25. If a fifth one was appended meanwhile,
    // 5/4 is cut to 1.0. An estimate of 0 leaves the progress as it is and avoids the division.
    if (estimated_ != 0) message->progress = std::min(static_cast<double>(sent_) / static_cast<double>(estimated_), 1.0);
    queueAddPayload(*message, sessionStore_, sessionComplicationStore_);
    controllerSyncLog().log("outgoing session get next message: returning %{public}@", message->description());
    out = std::make_shared<ZTKDSyncMessage>(std::move(*message));
  });
  return out;
}

// Fills the message from the stores as they are now. If the store, the face or the sample is
// missing or cannot be packed, the message keeps no payload and is sent nonetheless; the receiving
// methods have to deal with that. Removal messages need no payload, as the id says it all.
void ZTKDSyncController::queueAddPayload(ZTKDSyncMessage& message, const std::shared_ptr<ZTKDCollectionStore>& store,
                                         const std::shared_ptr<ZTKDComplicationStore>& complications) {
  if (isComplicationMessage(message.messageType)) {
    if (!complications || !message.complicationClientID) return;
    if (message.messageType == kZTKSyncComplicationSampleData) {
      auto data = complications->sampleData(*message.complicationClientID);
      // The empty result is there to give both branches the same type. It counts as ok, so the
      // test below also looks at `data`, or an empty payload would be sent for a missing sample.
      auto archive = data ? data->archived() : platform::Result<platform::Data>(platform::Data{});
      if (data && archive.ok()) message.payloadData = std::move(archive).value();
    } else if (message.messageType == kZTKSyncComplicationTemplate && message.complicationFamily) {
      auto sample = complications->sampleTemplate(*message.complicationClientID, *message.complicationFamily);
      auto archive = sample ? sample->archived() : platform::Result<platform::Data>(platform::Data{});
      if (sample && archive.ok()) message.payloadData = std::move(archive).value();
    }
    return;
  }
  if (!store) return;
  switch (message.messageType) {
    case kZTKSyncFaceAdded:
    case kZTKSyncFaceUpgraded: {
      auto face = message.faceUUID ? store->faceForUUID(*message.faceUUID) : std::nullopt;
      if (!face) return;
      auto data = ZTKArchiveDataForFace(*face);
      if (data.ok()) message.payloadData = std::move(data).value();
      else controllerSyncLog().error("Could not pack face %@: %@", message.faceUUID, data.error());
      return;
    }
    case kZTKSyncFaceConfiguration: {
      auto face = message.faceUUID ? store->faceForUUID(*message.faceUUID) : std::nullopt;
      if (face) message.payloadData = ZTKConfigurationPayload(*face);
      return;
    }
    case kZTKSyncFaceResources: {
      auto face = message.faceUUID ? store->faceForUUID(*message.faceUUID) : std::nullopt;
      // A face without a resource directory leaves the message without a payload, and
      // applyFaceResources() on the receiving side takes that as no statement about its pictures.
      if (!face || !face->resourceDirectory()) return;
      auto data = ZTKResourceZipForDirectory(*face->resourceDirectory());
      if (data.ok()) message.payloadData = std::move(data).value();
      else controllerSyncLog().error("Could not pack the resources of %@: %@", message.faceUUID, data.error());
      return;
    }
    case kZTKSyncSelection:
      if (auto selected = store->selectedUUID()) message.payloadData = ZTKSelectionPayload(*selected);
      return;
    case kZTKSyncOrder:
      message.payloadData = ZTKOrderPayload(store->orderedUUIDs());
      return;
    default:
      return;
  }
}

// On success the sent messages are removed; on failure they stay, and a new session is requested.
// The session fields are cleared last, and the early return covers an end without a list, for
// example a second call.
void ZTKDSyncController::outgoingSyncSessionDidEnd(bool success, const std::optional<platform::Error>&) {
  controllerSyncLog().log("outgoing session end (success=%{public}s)", success ? "YES" : "NO");
  auto self = shared_from_this();
  onQueue([self, success] {
    if (!self->sessionList_) return;
    if (success) {
      if (self->sessionIsReset_ && self->sessionStatus_) self->sessionStatus_->setNeedsResetSync(false);
      if (self->sessionIsReset_ && self->sessionComplicationStatus_) {
        self->sessionComplicationStatus_->setNeedsResetSync(false);
      }
      // Clears as many entries as were handed out, counted from the front. With 3 sent and a
      // fourth appended but never fetched, the fourth one remains.
      self->sessionList_->clearMessageCount(self->sent_);
      // The guard must end before the request further down. That request may open a new guard for
      // the remaining messages, which it could not do while guarding_ is still set.
      self->queueEndGuard();
    }
    // Has to come after the clearing: it may prune entries, and the count of sent messages would
    // then no longer match the front of the list.
    self->sessionList_->resumeCoalescing();
    if (!success) self->queueRequestSyncIfNecessary(false);
    self->sessionList_ = nullptr;
    self->resetSessionList_.reset();
    self->sessionStore_.reset();
    self->sessionStatus_ = nullptr;
    self->sessionComplicationStore_.reset();
    self->sessionComplicationStatus_ = nullptr;
    self->sessionIsReset_ = false;
    // A change made during a reset session waits in the persisted list: ask for it now.
    if (success) self->queueRequestSyncIfNecessary(false);
    ZTKDEndTransaction("com.orvek.ztkd.synccontroller.outgoingsession");
  });
}

// ---- incoming sessions ----

void ZTKDSyncController::incomingSyncSessionDidStart(bool reset) {
  const auto device = sessionDevice();
  onQueueAndWait([&] {
    ZTKDBeginTransaction("com.orvek.ztkd.synccontroller.incomingsession");
    controllerSyncLog().log("incoming session (reset=%{public}s) did start for device with UUID: %@", reset ? "YES" : "NO", device);
    const Key key = keyOf(device);
    sessionStore_ = queueCheckoutLibrary(device);
    sessionStatus_ = &queueStatus(key);
    sessionComplicationStore_ = queueCheckoutComplications(device);
    sessionComplicationStatus_ = complications_ ? &queueComplicationStatus(key) : nullptr;
    sessionList_ = &queueIncoming(key);
    sessionIsReset_ = reset;
  });
}

// Nothing is erased in the store here. The queued reset message drops the entries before it and so
// becomes the first of the list, which is what queueApplyIncomingList() checks to tell a reset
// from a delta.
bool ZTKDSyncController::incomingSyncSessionResetDataStore() {
  controllerSyncLog().log("incoming session reset data store");
  onQueueAndWait([&] {
    if (!sessionList_) return;
    controllerSyncLog().log("incoming session: enqueuing request to reset data store");
    sessionList_->enqueueMessage(messageOf(kZTKSyncReset));
  });
  return true;
}

// Stores the message without applying it; that waits for the end of the session. The result is
// false if no session is open or the payload could not be written, so the caller does not report a
// message as taken that was not kept.
bool ZTKDSyncController::incomingSyncSessionApplyMessage(const ZTKDSyncMessage& message) {
  controllerSyncLog().log("incoming session, enqueuing message: %{public}@", message.description());
  bool taken = false;
  onQueueAndWait([&] {
    if (!sessionList_) return;
    taken = sessionList_->enqueueMessage(message);
  });
  return taken;
}

// A failed session leaves no trace in the stores: its messages are thrown away unapplied, and a
// delta is requested even if there is nothing to send.
void ZTKDSyncController::incomingSyncSessionDidEnd(bool success, const std::optional<platform::Error>&) {
  controllerSyncLog().log("incoming session end (success=%{public}s)", success ? "YES" : "NO");
  auto self = shared_from_this();
  onQueue([self, success] {
    if (self->sessionList_) {
      if (success) {
        // The flags are cleared before the list is applied, because queueApplyIncomingList() sets
        // the face store's flag again if the reset turns out to be unusable. In the reverse order
        // that request would be lost.
        if (self->sessionIsReset_ && self->sessionStatus_) self->sessionStatus_->setNeedsResetSync(false);
        if (self->sessionIsReset_ && self->sessionComplicationStatus_) {
          self->sessionComplicationStatus_->setNeedsResetSync(false);
        }
        if (self->sessionStore_ && self->sessionStatus_) {
          self->queueApplyIncomingList(*self->sessionList_, self->sessionStore_, self->sessionComplicationStore_,
                                       *self->sessionStatus_);
        }
      } else {
        controllerSyncLog().log("clearing incoming message list after unsuccessful sync session");
        self->sessionList_->clearAllMessages();
        self->queueRequestSyncIfNecessary(true);
      }
    }
    self->sessionList_ = nullptr;
    self->sessionStore_.reset();
    self->sessionStatus_ = nullptr;
    self->sessionComplicationStore_.reset();
    self->sessionComplicationStatus_ = nullptr;
    self->sessionIsReset_ = false;
    ZTKDEndTransaction("com.orvek.ztkd.synccontroller.incomingsession");
  });
}

// The first message decides how the list is treated. The store must not be null; both callers
// check that. If a reset cannot be applied, the need for a new one is recorded and requested right
// away.
void ZTKDSyncController::queueApplyIncomingList(ZTKDMessageList& list, const std::shared_ptr<ZTKDCollectionStore>& store,
                                                const std::shared_ptr<ZTKDComplicationStore>& complications,
                                                ZTKDStoreStatus& status) {
  auto first = list.firstMessage();
  if (first && first->messageType == kZTKSyncReset) {
    if (!queueApplyReset(list, store, complications)) {
      status.setNeedsResetSync(true);
      queueRequestSyncIfNecessary(false);
    }
  } else {
    queueApplyDelta(list, store, complications);
  }
}

// Shared check of the complication methods: null means that the message is dropped, with the
// reason logged. The returned pointer leads into the message, so it must not outlive it.
const std::string* ZTKDSyncController::complicationClientOf(const ZTKDSyncMessage& m,
                                                           const std::shared_ptr<ZTKDComplicationStore>& store) {
  if (!store) {
    controllerSyncLog().error("dropping a complication message without a complication store: %{public}@", m.description());
    return nullptr;
  }
  if (!m.complicationClientID || !ZTKDComplicationStore::isAcceptableClientIdentifier(*m.complicationClientID)) {
    controllerSyncLog().error("dropping a complication message without a usable client identifier: %{public}@", m.description());
    return nullptr;
  }
  return &*m.complicationClientID;
}

// Used for single messages of a delta and, after the faces are in place, for those gathered during
// a reset. For that reason the store is a parameter and is not read from applying_. A missing
// payload is turned into an error, so it takes the same way out as a broken one.
void ZTKDSyncController::queueSetComplicationSampleData(const ZTKDSyncMessage& m,
                                                        const std::shared_ptr<ZTKDComplicationStore>& store) {
  const std::string* client = complicationClientOf(m, store);
  if (!client) return;
  auto data = m.payloadData ? ZTKComplicationSampleData::fromArchive(*m.payloadData)
                            : platform::Result<std::shared_ptr<ZTKComplicationSampleData>>(
                                  platform::Error::withDescription(kZTKErrorDomain, 2, "no payload"));
  if (!data.ok()) {
    controllerSyncLog().error("Unable to convert payload data to ZTKComplicationSampleData: %@", data.error());
    return;
  }
  store->withoutNotifyingSyncObserverSetSampleData(*data.value(), *client);
  store->synchronize();
}

void ZTKDSyncController::applyComplicationSampleData(Change, const ZTKDSyncMessage& m) {
  queueSetComplicationSampleData(m, applying_.complications);
}

// The client id is all this needs; a payload would be ignored.
void ZTKDSyncController::applyComplicationRemoved(Change, const ZTKDSyncMessage& m) {
  const auto& store = applying_.complications;
  const std::string* client = complicationClientOf(m, store);
  if (!client) return;
  store->removeComplication(*client, true);
  store->synchronize();
}

void ZTKDSyncController::applyComplicationTemplate(Change, const ZTKDSyncMessage& m) {
  const auto& store = applying_.complications;
  const std::string* client = complicationClientOf(m, store);
  if (!client) return;
  // A family without a known name is refused before the payload is decoded, so a template of an
  // unknown kind does not get into the store.
  if (!m.complicationFamily || !HVKStringForComplicationFamily(*m.complicationFamily)) {
    controllerSyncLog().error("dropping a complication template of a family this build does not know: %{public}@",
                    m.description());
    return;
  }
  auto sample = m.payloadData ? HVKComplicationTemplate::fromArchive(*m.payloadData)
                              : platform::Result<std::shared_ptr<HVKComplicationTemplate>>(
                                    platform::Error::withDescription(kZTKErrorDomain, 2, "no payload"));
  if (!sample.ok()) {
    controllerSyncLog().error("Unable to convert payload data to HVKComplicationTemplate: %@", sample.error());
    return;
  }
  store->updateSampleTemplate(*sample.value(), *client, *m.complicationFamily, true);
  store->synchronize();
}

// Works in two phases: gather everything, then replace the store contents in one call. The list is
// read by index and stays complete until then. Returns false if the reset was not applied; the
// list is cleared in either case, because a failed reset is followed by a request for a new one.
bool ZTKDSyncController::queueApplyReset(ZTKDMessageList& list, const std::shared_ptr<ZTKDCollectionStore>& store,
                                         const std::shared_ptr<ZTKDComplicationStore>& complications) {
  controllerSyncLog().log("building up reset state from reset message list");
  gathered_ = Gathered{};
  list.suspendCoalescing();
  for (std::size_t i = 0;; ++i) {
    auto m = list.messageAt(i);
    if (!m) break;
    controllerSyncLog().log("processing incoming message (part of reset): %{public}@", m->description());
    // The marker at the head of the list has done its job by now and carries nothing to gather.
    if (m->messageType == kZTKSyncReset) continue;
    auto envelope = ZTKFaceSyncEnvelopeOf(*m);
    if (!envelope || !resetSync_->deliver(*envelope, std::make_shared<const ZTKDSyncMessage>(std::move(*m)))) {
      // The message may already have been moved from at this point, so the type is taken from the
      // envelope; -1 stands for a message that gave none.
      controllerSyncLog().error("**** ignoring unexpected message type %lld in reset sync message list ****",
                      static_cast<long long>(envelope ? envelope->type : -1));
    }
  }
  Gathered gathered = std::move(gathered_);
  gathered_ = Gathered{};
  auto& faces = gathered.faces;
  auto& temporary = gathered.temporary;
  auto& order = gathered.order;
  auto& selected = gathered.selected;
  auto& complicationMessages = gathered.complicationMessages;
  list.resumeCoalescing();
  bool applied = false;
  // Both an order and at least one face are required, so a list whose faces all failed to unpack
  // does not empty the store. A missing selection is accepted and passed on as no value.
  if (order && !faces.empty()) {
    store->withoutNotifyingSyncObserverReset(faces, *order, selected);
    store->synchronize();
    for (const auto& m : complicationMessages) queueSetComplicationSampleData(m, complications);
    applied = true;
  } else {
    controllerSyncLog().error("unsuccessful reset sync! no faces added. not applying changes, will request new reset sync.");
  }
  // The store copied what it keeps; then the unpacked folders go.
  store->synchronize();
  list.clearAllMessages();
  std::error_code ec;
  for (const auto& dir : temporary) fs::remove_all(dir, ec);
  return applied;
}

// Handles the messages strictly in order and removes each one after its turn, whether or not it
// could be applied. A message that cannot be used therefore does not block those behind it. The
// store must not be null.
void ZTKDSyncController::queueApplyDelta(ZTKDMessageList& list, const std::shared_ptr<ZTKDCollectionStore>& store,
                                         const std::shared_ptr<ZTKDComplicationStore>& complications) {
  while (auto m = list.firstMessage()) {
    controllerSyncLog().log("applying incoming message: %{public}@", m->description());
    // The handlers get nothing but the message, so the stores reach them through applying_. This
    // relies on deliver() having run the handler by the time it returns, as the fields are taken
    // back right after it.
    applying_ = Applying{store, complications, std::nullopt};
    auto envelope = ZTKFaceSyncEnvelopeOf(*m);
    if (m->messageType == kZTKSyncReset) {
      controllerSyncLog().error("**** ignoring unexpected 'reset' message inside delta message list ****");
    } else if (!envelope || !ZTKSyncMessageTypeIsKnown(m->messageType)) {
      controllerSyncLog().error("ignoring incoming message of a type this build does not take: %lld",
                      static_cast<long long>(m->messageType));
    } else {
      (void)faceSync_->deliver(*envelope, std::make_shared<const ZTKDSyncMessage>(std::move(*m)));
    }
    auto temporary = std::move(applying_.temporary);
    applying_ = Applying{};
    // The store has to be done with the change before the message leaves the list and the unpacked
    // folder is removed, since the face may still refer to files in that folder.
    store->synchronize();
    list.dequeueFirstMessage();
    if (temporary) {
      std::error_code ec;
      fs::remove_all(*temporary, ec);
    }
  }
}

// Common to added and upgraded faces, which differ in the final store call. Without a store,
// payload or face id it does nothing. The archive is unpacked below scratch_.
void ZTKDSyncController::applyFace(const ZTKDSyncMessage& m, bool added) {
  auto& store = applying_.store;
  if (!store || !m.payloadData || !m.faceUUID) return;
  auto decoded = ZTKFaceFromArchiveData(*m.payloadData, scratch_);
  if (!decoded.ok()) {
    // Only failures to unzip are noted separately; other decoding errors just go to the log.
    if (decoded.error().domain() == kZTKErrorDomain && decoded.error().code() == kZTKErrorUnzip) {
      ZTKDNoteFaceArchiveDidNotUnzip(*m.payloadData);
    }
    controllerSyncLog().error("Failed to create face from data: %@", decoded.error());
    return;
  }
  // Recorded before the store is called, so that queueApplyDelta() removes the folder once the
  // store has finished.
  applying_.temporary = decoded.value().temporaryDirectory;
  if (added) store->addFace(decoded.value().face, *m.faceUUID, true);
  else store->upgradeFace(decoded.value().face, *m.faceUUID, true);
}

void ZTKDSyncController::applyFaceAdded(Change, const ZTKDSyncMessage& m) { applyFace(m, true); }

void ZTKDSyncController::applyFaceUpgraded(Change, const ZTKDSyncMessage& m) { applyFace(m, false); }

// A payload that does not decode is treated like a missing one: the face keeps its configuration.
void ZTKDSyncController::applyFaceConfiguration(Change, const ZTKDSyncMessage& m) {
  auto c = m.payloadData ? ZTKConfigurationFromPayload(*m.payloadData) : std::nullopt;
  if (applying_.store && c && m.faceUUID) applying_.store->updateFaceConfiguration(*m.faceUUID, *c, true);
}

void ZTKDSyncController::applyFaceResources(Change, const ZTKDSyncMessage& m) {
  if (!applying_.store) return;
  // A missing or broken payload says nothing about the face's pictures: taking it for
  // "no resources" would delete them.
  if (!m.faceUUID || !m.payloadData) {
    controllerSyncLog().error("dropping a resources message without a usable payload: %{public}@", m.description());
    return;
  }
  auto dir = ZTKResourceDirectoryFromZip(*m.payloadData, scratch_);
  if (!dir.ok()) {
    controllerSyncLog().error("dropping a resources message whose payload does not unpack: %@", dir.error());
    return;
  }
  // Hands the folder to queueApplyDelta() for removal; the store has to take what it needs from it
  // before synchronize() returns.
  applying_.temporary = dir.value();
  applying_.store->updateFaceResourceDirectory(*m.faceUUID, dir.value(), true);
}

void ZTKDSyncController::applyFaceRemoved(Change, const ZTKDSyncMessage& m) {
  if (applying_.store && m.faceUUID) applying_.store->removeFace(*m.faceUUID, true);
}

// An absent or unreadable selection leaves the current one in place and does not clear it.
void ZTKDSyncController::applySelection(Change, const ZTKDSyncMessage& m) {
  auto selected = m.payloadData ? ZTKSelectionFromPayload(*m.payloadData) : std::nullopt;
  if (applying_.store && selected) applying_.store->setSelectedUUID(selected, true);
}

// The order is replaced as a whole or not at all; an unreadable payload changes nothing and is
// logged.
void ZTKDSyncController::applyOrder(Change, const ZTKDSyncMessage& m) {
  if (!applying_.store) return;
  auto order = m.payloadData ? ZTKOrderFromPayload(*m.payloadData) : std::nullopt;
  if (order) applying_.store->setOrderedUUIDs(*order, true);
  else controllerSyncLog().error("Unable to convert payload data to array of UUIDS");
}

// Decodes like applyFace(), but puts the face into gathered_ and leaves the store alone. A face
// that cannot be decoded is left out, and the reset can still go ahead with the others.
void ZTKDSyncController::gatherFace(Change, const ZTKDSyncMessage& m) {
  if (!m.payloadData || !m.faceUUID) return;
  auto decoded = ZTKFaceFromArchiveData(*m.payloadData, scratch_);
  if (!decoded.ok()) {
    if (decoded.error().domain() == kZTKErrorDomain && decoded.error().code() == kZTKErrorUnzip) {
      ZTKDNoteFaceArchiveDidNotUnzip(*m.payloadData);
    }
    controllerSyncLog().error("Failed to create face from data: %@", decoded.error());
    return;
  }
  gathered_.faces.insert_or_assign(*m.faceUUID, decoded.value().face);
  // Each unpacked folder is recorded, even if its face replaces an earlier one with the same id.
  // Two archives for one id leave one face and two folders, and queueApplyReset() removes both
  // folders.
  gathered_.temporary.push_back(decoded.value().temporaryDirectory);
}

// The last message with a payload decides. If that payload does not decode, no selection is left
// and the reset runs without one.
void ZTKDSyncController::gatherSelection(Change, const ZTKDSyncMessage& m) {
  if (m.payloadData) gathered_.selected = ZTKSelectionFromPayload(*m.payloadData);
}

// Without an order queueApplyReset() refuses the whole reset, so a payload that does not decode
// here costs more than it does in applyOrder().
void ZTKDSyncController::gatherOrder(Change, const ZTKDSyncMessage& m) {
  if (m.payloadData) gathered_.order = ZTKOrderFromPayload(*m.payloadData);
  if (!gathered_.order) controllerSyncLog().error("Unable to convert payload data to array of UUIDS");
}

// Kept as whole messages and decoded after the faces have been applied; if the reset is refused,
// they are dropped with it.
void ZTKDSyncController::gatherComplication(Change, const ZTKDSyncMessage& m) { gathered_.complicationMessages.push_back(m); }

// ---- validation ----

void ZTKDSyncController::incomingLibraryValidationMessage(const std::string& hash) {
  auto device = ZTKDActiveDevicePairingID();
  auto self = shared_from_this();
  onQueueAndWait([&] {
    const Key key = keyOf(device);
    if (queueOutgoing(key).hasMessages() || queueIncoming(key).hasMessages()) {
      controllerSyncLog().log("ignoring library store validation attempt -- sync messages currently enqueued");
      return;
    }
    controllerSyncLog().log("validating library store for device UUID: %@", device);
    auto store = queueCheckoutLibrary(device);
    if (!store) return;
    store->flushAndComputeValidationHash([self, key, hash](std::string ours) {
      // The hash arrives through a callback, after this step has given up the queue, so the work
      // goes back onto it. Messages may have been queued in between, and the lists are checked a
      // second time; a hash taken around such a change would ask for a reset without need.
      self->onQueue([self, key, hash, ours] {
        if (self->queueOutgoing(key).hasMessages() || self->queueIncoming(key).hasMessages()) {
          controllerSyncLog().log("ignoring library store validation attempt -- sync messages currently enqueued");
          return;
        }
        if (ours == hash) {
          controllerSyncLog().log("library store validation succeeded -- hash matches between kivra and companion: %{public}@", ours);
          return;
        }
        controllerSyncLog().error("library store validation hashes differ: %{public}@, %{public}@ -- requesting reset sync", ours, hash);
        if (self->wrapper_) self->wrapper_->requestResetSync();
        self->queueBeginGuard();
      });
    });
  });
}

}  // namespace hostrand
