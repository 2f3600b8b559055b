/*
 * Hands out curated collection stores by key and accepts the service's peers. A check-out goes to
 * the serial coordinator queue, which owns the maps: a curated store is delivered from there,
 * otherwise the request waits while the store is made and curated, and completion then tells the
 * observers and releases the waiting handlers. Handlers, observers and curators run on a second
 * serial queue, the callout queue, so they can call back into the coordinator. A curator must be
 * registered before the first check-out of its collection, or that store is finished without it.
 */
#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"

#include <cstdlib>
#include <string>

#include "daemons/watch-faces/coordinator/ZTKDCollectionClient.h"
#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {
auto& coordinatorLog() { return platform::watchface::ZTKLoggingObjectForDomain(8); }
}  // namespace

std::string ZTKDCollectionStoreKey::plistRepresentation() const {
  return collectionIdentifier + ":" + (deviceUUID ? deviceUUID->string() : std::string("global"));
}

std::shared_ptr<ZTKDCollectionCoordinator> ZTKDCollectionCoordinator::create(std::filesystem::path root,
                                                                             std::optional<std::filesystem::path> staging) {
  // shared_from_this throws unless a shared_ptr already owns the object, and most methods call it.
  return std::make_shared<ZTKDCollectionCoordinator>(Private{}, std::move(root), std::move(staging));
}

namespace {
platform::launch::SharedInstance<ZTKDCollectionCoordinator>& sharedSlot() {
  static platform::launch::SharedInstance<ZTKDCollectionCoordinator> slot("ZTKDCollectionCoordinator");
  return slot;
}
}  // namespace

std::shared_ptr<ZTKDCollectionCoordinator> ZTKDCollectionCoordinator::sharedInstance() { return sharedSlot().get(); }

void ZTKDCollectionCoordinator::setSharedInstance(const std::shared_ptr<ZTKDCollectionCoordinator>& made) {
  sharedSlot().set(made);
}

ZTKDCollectionCoordinator::ZTKDCollectionCoordinator(Private, std::filesystem::path root,
                                                     std::optional<std::filesystem::path> staging)
    : root_(std::move(root)), stagingRoot_(std::move(staging)),
      queue_(platform::dispatch::Queue::serial("com.orvek.ztkd.collectioncoordinator")),
      callout_(platform::dispatch::Queue::serial("com.orvek.ztkd.collectioncoordinator.callouts")) {}

void ZTKDCollectionCoordinator::onQueue(std::function<void()> block) {
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.collectioncoordinator.busy", std::move(block)));
}

// This queue is serial, so blocks posted from the coordinator queue run in posting order. That is
// what lets observers hear of a store before its first handler does.
void ZTKDCollectionCoordinator::onCallout(std::function<void()> block) {
  callout_->async(ZTKDInTransaction("com.orvek.ztkd.collectioncoordinator.callout", std::move(block)));
}

// Blocks until the listener is set up, so it must not be called on the coordinator queue. A second
// call finds listener_ set and returns without running beforeServing. That callback may start a
// check-out, but waiting for one there, as enumerateAllStores does, would never end.
void ZTKDCollectionCoordinator::runCollectionServer(const std::function<void()>& beforeServing) {
  auto self = shared_from_this();
  queue_->sync([&] {
    if (listener_) return;
    listener_ = platform::ipc::Listener::create(platform::watchface::ZTKCollectionMachService);
    listener_->setQueue(queue_);
    listener_->setDelegate(self);
    // The name held by another process means another hostrand serves this bus: two would
    // edit the same collections.
    if (auto owned = listener_->resumeOwningName(); !owned.ok()) {
      coordinatorLog().error("hostrand cannot own the name %{public}@ (%{public}@): another hostrand serves this bus; exiting",
                             std::string(platform::watchface::ZTKCollectionMachService), owned.error().description());
      std::_Exit(EXIT_FAILURE);
    }
    // Connections are delivered on this queue, after it.
    if (beforeServing) beforeServing();
  });
}

bool ZTKDCollectionCoordinator::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                          const std::shared_ptr<platform::ipc::Connection>& connection) {
  // The service edits users' faces and sends them to the wrist device: only peers on the
  // allow-list reach it.
  if (!connection->hasEntitlement(platform::watchface::ZTKServiceClientEntitlement)) {
    coordinatorLog().error("Refusing a face collection connection of pid %d (%{public}@): not entitled",
                           connection->processIdentifier(), connection->executablePath());
    return false;
  }
  auto client = ZTKDCollectionClient::create(connection, shared_from_this());
  std::weak_ptr<ZTKDCollectionCoordinator> weak = shared_from_this();
  // A peer connected keeps the daemon from exiting when clean: it goes with the peer.
  auto connected = ZTKDPeerConnectedTransaction("com.orvek.ztkd.collectionclient.connected");
  // clients_ holds the client and the client holds this handler, so a strong coordinator here
  // would close a cycle. The erase is posted because the handler need not run on the coordinator
  // queue, to which clients_ belongs.
  client->setInvalidationHandler([weak, connected](const std::shared_ptr<ZTKDCollectionClient>& gone) {
    if (auto self = weak.lock()) self->queue_->async([self, gone] { self->clients_.erase(gone); });
  });
  // The listener delivers on the coordinator queue, so the set is changed directly, and before
  // resume lets messages flow.
  clients_.insert(client);
  connection->resume();
  return true;
}

// Waits for the coordinator queue, so a call from a block on that queue would deadlock.
std::size_t ZTKDCollectionCoordinator::clientCount() {
  std::size_t n = 0;
  queue_->sync([&] { n = clients_.size(); });
  return n;
}

void ZTKDCollectionCoordinator::checkoutStore(const std::string& identifier, const std::optional<Uuid>& device,
                                              Handler handler) {
  if (!platform::watchface::ZTKIsSafePathComponent(identifier)) {
    coordinatorLog().error("Refusing the check-out of collection \"%{public}@\": no single path component", identifier);
    return;
  }
  auto self = shared_from_this();
  onQueue([self, key = ZTKDCollectionStoreKey{identifier, device}, handler = std::move(handler)] {
    // Calling the wrapped handler only posts the real one to the callout queue, so slow caller
    // code does not hold up the coordinator queue.
    Handler deliver = [self, handler](const std::shared_ptr<ZTKDCollectionStore>& store) {
      self->onCallout([handler, store] { handler(store); });
    };
    if (auto it = self->curated_.find(key); it != self->curated_.end()) {
      deliver(it->second);
      return;
    }
    // Added before queueCurate, which without a curator finishes in place and drains this list. Of
    // two check-outs of the same new key, the first makes the store and starts its curation, the
    // second only adds its handler, and both get the same store.
    self->waiting_[key].push_back(deliver);
    if (self->beingCurated_.count(key)) return;
    auto store = ZTKDCollectionStore::create(key.collectionIdentifier, key.deviceUUID, self->root_);
    if (!store) return;
    self->beingCurated_[key] = store;
    self->queueCurate(key, store);
  });
}

void ZTKDCollectionCoordinator::queueCurate(const ZTKDCollectionStoreKey& key,
                                            const std::shared_ptr<ZTKDCollectionStore>& store) {
  auto self = shared_from_this();
  // Must run on the coordinator queue, since it changes the maps. Observers are posted ahead of
  // the waiting handlers to keep the promised order, and expired observers are dropped on the way.
  auto complete = [self, key, store] {
    self->beingCurated_.erase(key);
    self->curated_[key] = store;
    for (auto it = self->observers_.begin(); it != self->observers_.end();) {
      if (auto observer = it->lock()) {
        self->onCallout([observer, store] { observer->collectionStoreHasBeenCreated(store); });
        ++it;
      } else {
        it = self->observers_.erase(it);
      }
    }
    auto handlers = std::move(self->waiting_[key]);
    self->waiting_.erase(key);
    for (auto& handler : handlers) handler(store);
  };
  auto curator = curators_.count(key.collectionIdentifier) ? curators_.at(key.collectionIdentifier) : nullptr;
  if (!curator) {
    // With no curator the store counts as set up as it stands. This already runs on the
    // coordinator queue, so complete is called directly.
    store->markInitialSetupComplete();
    complete();
    return;
  }
  const std::string name = "com.orvek.ztkd.curatecollection." + key.collectionIdentifier;
  onCallout([self, curator, store, complete, name] {
    ZTKDBeginTransaction(name);
    // The completion may come from any thread, hence the hop back to the coordinator queue. Until
    // it comes, the key stays in beingCurated_, its handlers wait and the transaction stays open,
    // so a curator must call it on every path.
    curator->curateCollectionStore(store, [self, complete, name] {
      self->onQueue(complete);
      ZTKDEndTransaction(name);
    });
  });
}

void ZTKDCollectionCoordinator::addCollectionLifecycleObserver(
    const std::shared_ptr<ZTKDCollectionLifecycleObserver>& observer) {
  auto self = shared_from_this();
  // Stores already curated are announced now; one still being curated is announced later by its
  // completion. Both happen on the coordinator queue, so a store is neither missed nor announced
  // twice to one registration.
  onQueue([self, observer] {
    self->observers_.push_back(observer);
    for (const auto& [key, store] : self->curated_) {
      self->onCallout([observer, store = store] { observer->collectionStoreHasBeenCreated(store); });
    }
  });
}

void ZTKDCollectionCoordinator::registerCurator(const std::shared_ptr<ZTKDCollectionCurator>& curator,
                                                const std::string& identifier) {
  auto self = shared_from_this();
  // Keyed by identifier alone: one curator serves the global store and the stores of all devices,
  // and a later registration replaces the earlier one.
  onQueue([self, curator, identifier] { self->curators_[identifier] = curator; });
}

void ZTKDCollectionCoordinator::enumerateAllStores(const Handler& handler) {
  std::vector<ZTKDCollectionStoreKey> keys;
  ZTKDCollectionStore::enumerateStoreIdentifiers(
      root_, [&](const std::string& id, const std::optional<Uuid>& device) { keys.push_back({id, device}); });
  for (const auto& key : keys) {
    auto semaphore = std::make_shared<platform::dispatch::Semaphore>(0);
    auto got = std::make_shared<std::shared_ptr<ZTKDCollectionStore>>();
    checkoutStore(key.collectionIdentifier, key.deviceUUID, [semaphore, got](const std::shared_ptr<ZTKDCollectionStore>& s) {
      *got = s;
      semaphore->signal();
    });
    // The handler that signals runs on the callout queue after work on the coordinator queue, so
    // calling this method from either queue would block for good.
    semaphore->wait();
    if (*got) handler(*got);
  }
}

void ZTKDCollectionCoordinator::removeOrphanedResourceDirectories(const std::vector<Uuid>& pairedDevices) {
  platform::watchface::ZTKLoggingObjectForDomain(10).log("checking for orphaned resource directories");
  std::set<ZTKDCollectionStoreKey> onDisk;
  ZTKDCollectionStore::enumerateStoreIdentifiers(
      root_, [&](const std::string& id, const std::optional<Uuid>& device) { onDisk.insert({id, device}); });
  auto sweep = [&](const std::string& id, const std::optional<Uuid>& device) {
    // A check-out makes a store that is missing, so a device without one is skipped here rather
    // than given one by the sweep.
    if (!onDisk.count({id, device})) return;
    checkoutStore(id, device, [](const std::shared_ptr<ZTKDCollectionStore>& store) { store->removeUnusedResourceDirectories(); });
  };
  using namespace platform::watchface;
  sweep(ZTKCollectionIdentifierSnapfaceFaces, std::nullopt);
  sweep(ZTKCollectionIdentifierOldAlbumFaces, std::nullopt);
  // The library collection is swept per device only, the other two for the global store as well.
  // The check-outs are asynchronous, so this method can return before the sweeps have run.
  for (const Uuid& device : pairedDevices) {
    sweep(ZTKCollectionIdentifierLibraryFaces, device);
    sweep(ZTKCollectionIdentifierSnapfaceFaces, device);
    sweep(ZTKCollectionIdentifierOldAlbumFaces, device);
  }
}

}  // namespace hostrand
