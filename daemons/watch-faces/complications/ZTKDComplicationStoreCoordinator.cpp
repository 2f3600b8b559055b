/*
 * Keeps one complication store per collection and device pair and connects peer processes to those
 * stores. An accepted connection becomes a client, which the coordinator owns until the connection
 * is invalidated. The client's registration checks a store out of the coordinator; from then on
 * the peer's changes go to that store and the store's notifications go back to the peer. State is
 * confined to serial queues: the coordinator's collections to one, each client's binding to its
 * own. Lifecycle observers and check-out handlers run on a third, the callout queue.
 */
#include "daemons/watch-faces/complications/ZTKDComplicationStoreCoordinator.h"

#include <cstdio>

#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/ipc/Service.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace ipc = platform::ipc;
using platform::Dictionary;
using platform::Value;
auto& coordinatorLog() { return platform::watchface::ZTKLoggingObjectForDomain(8); }
auto& clientLog() { return platform::watchface::ZTKLoggingObjectForDomain(9); }

}  // namespace

// ---- coordinator ----

std::shared_ptr<ZTKDComplicationStoreCoordinator> ZTKDComplicationStoreCoordinator::create(std::filesystem::path root) {
  // shared_from_this throws std::bad_weak_ptr unless a shared_ptr already owns the object, so an
  // instance has to come from this factory and can't live on the stack.
  return std::make_shared<ZTKDComplicationStoreCoordinator>(Private{}, std::move(root));
}

namespace {
platform::launch::SharedInstance<ZTKDComplicationStoreCoordinator>& sharedSlot() {
  static platform::launch::SharedInstance<ZTKDComplicationStoreCoordinator> slot("ZTKDComplicationStoreCoordinator");
  return slot;
}
}  // namespace

std::shared_ptr<ZTKDComplicationStoreCoordinator> ZTKDComplicationStoreCoordinator::sharedInstance() {
  return sharedSlot().get();
}

void ZTKDComplicationStoreCoordinator::setSharedInstance(const std::shared_ptr<ZTKDComplicationStoreCoordinator>& made) {
  sharedSlot().set(made);
}

// queue_ guards the stores, clients and observers, while callout_ runs foreign code. A slow
// handler or observer therefore delays other callouts but not the next check-out, and it may
// itself call checkoutStore, which only queues work.
ZTKDComplicationStoreCoordinator::ZTKDComplicationStoreCoordinator(Private, std::filesystem::path root)
    : root_(std::move(root)),
      queue_(platform::dispatch::Queue::serial("com.orvek.ztkd.complicationcollectioncoordinator")),
      callout_(platform::dispatch::Queue::serial("com.orvek.ztkd.complicationcollectioncoordinator.callouts")) {}

void ZTKDComplicationStoreCoordinator::onQueue(std::function<void()> block) {
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.complicationcollectioncoordinator.busy", std::move(block)));
}

void ZTKDComplicationStoreCoordinator::onCallout(std::function<void()> block) {
  callout_->async(ZTKDInTransaction("com.orvek.ztkd.complicationcollectioncoordinator.callout", std::move(block)));
}

void ZTKDComplicationStoreCoordinator::runComplicationStoreServer() {
  auto self = shared_from_this();
  // Synchronous, so the service is open when this returns; called from a block on queue_ it would
  // wait for itself. A second call finds listener_ set and changes nothing.
  queue_->sync([&] {
    if (listener_) return;
    listener_ = ipc::Listener::create(platform::watchface::ZTKComplicationStoreMachService);
    // Connections are offered on queue_, which is why shouldAcceptNewConnection may touch clients_
    // without a hop. Queue and delegate are set before resume, after which connections can arrive.
    listener_->setQueue(queue_);
    listener_->setDelegate(self);
    listener_->resume();
  });
}

bool ZTKDComplicationStoreCoordinator::shouldAcceptNewConnection(ipc::Listener&,
                                                                 const std::shared_ptr<ipc::Connection>& connection) {
  if (!connection->hasEntitlement(platform::watchface::ZTKServiceClientEntitlement)) {
    coordinatorLog().error("Refusing a complication store connection of pid %d (%{public}@): not entitled",
                           connection->processIdentifier(), connection->executablePath());
    return false;
  }
  auto client = ZTKDComplicationCollectionClient::create(connection, shared_from_this());
  std::weak_ptr<ZTKDComplicationStoreCoordinator> weak = shared_from_this();
  // A peer connected keeps the daemon from exiting when clean: it goes with the peer.
  auto connected = ZTKDPeerConnectedTransaction("com.orvek.ztkd.complicationclient.connected");
  // The closure owns the transaction and the client owns the closure, so both go when
  // handleInvalidation drops the handler. The coordinator is captured weakly because it owns the
  // client through clients_; a strong capture would close a cycle.
  client->setInvalidationHandler([weak, connected](const std::shared_ptr<ZTKDComplicationCollectionClient>& gone) {
    // The handler runs on the client's own queue, so the erase hops to the coordinator's. The
    // captured pointer keeps the client alive until the set has let go of it.
    if (auto self = weak.lock()) self->queue_->async([self, gone] { self->clients_.erase(gone); });
  });
  // The set holds the lasting strong reference, since the service and the connection's handler
  // have weak ones. Without it the client would die when this method returns.
  clients_.insert(client);
  connection->resume();
  return true;
}

void ZTKDComplicationStoreCoordinator::checkoutStore(const std::string& identifier, const std::optional<Uuid>& device,
                                                     Handler handler) {
  if (!platform::watchface::ZTKIsSafePathComponent(identifier)) {
    coordinatorLog().error("Refusing the check-out of complication collection \"%{public}@\": no single path component",
                           identifier);
    return;
  }
  auto self = shared_from_this();
  onQueue([self, key = ZTKDCollectionStoreKey{identifier, device}, handler = std::move(handler)] {
    // A new key gets a null entry, and the reference lets the new store be written into it. Lookup
    // and creation share one block on queue_, so two check-outs of the same key can't both create
    // a store.
    auto& store = self->stores_[key];
    if (!store) {
      store = ZTKDComplicationStore::create(key.collectionIdentifier, key.deviceUUID, self->root_);
      if (!store) {
        // A null entry left behind would be announced by addLifecycleObserver as a store. With the
        // key gone, the next check-out tries the creation again.
        self->stores_.erase(key);
        return;
      }
      // Lifecycle callouts are queued before the handler: observers hear of a store first.
      for (auto it = self->observers_.begin(); it != self->observers_.end();) {
        // Observers are held weakly, and expired ones are dropped in passing. erase returns the
        // next element, so that path has no increment: with A, an expired B and C, the loop calls
        // A, erases B and goes on at C.
        if (auto observer = it->lock()) {
          self->onCallout([observer, store] { observer->complicationCollectionStoreHasBeenCreated(store); });
          ++it;
        } else {
          it = self->observers_.erase(it);
        }
      }
    }
    self->onCallout([handler, store] { handler(store); });
  });
}

void ZTKDComplicationStoreCoordinator::addLifecycleObserver(
    const std::shared_ptr<ZTKDComplicationCollectionLifecycleObserver>& observer) {
  auto self = shared_from_this();
  // Adding and replaying share one block on queue_, so no store falls between them. With two
  // stores open the observer gets two callouts now, and a third store reaches it later through
  // checkoutStore.
  onQueue([self, observer] {
    self->observers_.push_back(observer);
    for (const auto& [key, store] : self->stores_) {
      self->onCallout([observer, store = store] { observer->complicationCollectionStoreHasBeenCreated(store); });
    }
  });
}

// ---- client ----

ZTKDComplicationCollectionClient::ZTKDComplicationCollectionClient(
    Private, std::weak_ptr<ZTKDComplicationStoreCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {
  // A 64-bit address prints as at most 0x and 16 digits, 18 characters plus the terminator, so 32
  // bytes suffice. The address tells the queues of live clients apart.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
  queue_ = platform::dispatch::Queue::serial(std::string("com.orvek.ztkd.complicationcollectionclient.") + address);
}

std::shared_ptr<ZTKDComplicationCollectionClient> ZTKDComplicationCollectionClient::create(
    const std::shared_ptr<ipc::Connection>& connection, std::weak_ptr<ZTKDComplicationStoreCoordinator> coordinator) {
  auto client = std::make_shared<ZTKDComplicationCollectionClient>(Private{}, std::move(coordinator));
  client->connection_ = connection;
  client->peer_ = ipc::Client<Callbacks>::weak(connection);
  std::weak_ptr<ZTKDComplicationCollectionClient> weak = client;
  // The client holds the connection and the connection holds the service, so the service gets only
  // a weak client; a strong one would close a cycle.
  ipc::Service<Server>::exportOn(*connection, makeService(weak));
  connection->setInvalidationHandler([weak] {
    if (auto self = weak.lock()) self->handleInvalidation();
  });
  return client;
}

std::shared_ptr<ipc::Service<ZTKDComplicationCollectionClient::Server>> ZTKDComplicationCollectionClient::makeService(
    std::weak_ptr<ZTKDComplicationCollectionClient> weak) {
  auto service = std::make_shared<ipc::Service<Server>>();
  service->on(Server::kRegister, [weak](std::string id, std::optional<Uuid> device, std::optional<std::uint64_t> seq) {
    if (auto self = weak.lock()) self->registerFor(id, device, seq);
  });
  service->on(Server::kUpdateSampleTemplate, [weak](platform::Data archive, std::string client, std::int64_t family) {
    auto self = weak.lock();
    if (!self) return;
    // Decoded before anything is queued, so an archive that doesn't decode reaches neither the
    // store nor the waiting list.
    auto sample = HVKComplicationTemplate::fromArchive(archive);
    if (!sample.ok()) {
      clientLog().error("Ignoring a complication template a peer sent for %{public}@: %@", client, sample.error());
      return;
    }
    self->performOrEnqueue([t = *sample.value(), client, family](ZTKDComplicationStore& s) {
      clientLog().log("<%{public}@,%@> updateLocalizableSampleDataTemplate for %{public}@ family %lld",
                      s.collectionIdentifier(), s.deviceUUID(), client, static_cast<long long>(family));
      s.updateSampleTemplate(t, client, family);
    });
  });
  service->on(Server::kRemoveComplication, [weak](std::string client) {
    if (auto self = weak.lock()) {
      self->performOrEnqueue([client](ZTKDComplicationStore& s) {
        clientLog().log("<%{public}@,%@> removeComplicationForClientIdentifier: %{public}@", s.collectionIdentifier(),
                        s.deviceUUID(), client);
        s.removeComplication(client);
      });
    }
  });
  return service;
}

void ZTKDComplicationCollectionClient::setInvalidationHandler(
    std::function<void(const std::shared_ptr<ZTKDComplicationCollectionClient>&)> handler) {
  // Set through the queue because handleInvalidation takes the handler there. It has to be in
  // place before the connection is resumed: set after the invalidation, it would not be called.
  queue_->sync([&] { invalidationHandler_ = std::move(handler); });
}

void ZTKDComplicationCollectionClient::onQueue(std::function<void()> block) {
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.complicationcollectionclient.busy", std::move(block)));
}

void ZTKDComplicationCollectionClient::performOrEnqueue(std::function<void(ZTKDComplicationStore&)> action) {
  auto self = shared_from_this();
  // The transaction ends when the action ran or, should the connection end first, when it is dropped.
  auto run = ZTKDInTransaction("com.orvek.ztkd.complicationcollectionclient.busy", [self, action] {
    // The store is looked up when the action runs, so a parked action reaches the store that the
    // registration bound in the meantime.
    if (self->store_) action(*self->store_);
  });
  // Uses the bare queue, not onQueue, because run already carries its transaction. With neither a
  // store nor a connection the action is dropped, as nothing would run it later.
  queue_->async([self, run] {
    if (self->store_) run();
    else if (self->connection_) self->waiting_.push_back(run);
  });
}

void ZTKDComplicationCollectionClient::registerFor(const std::string& identifier, const std::optional<Uuid>& device,
                                                   std::optional<std::uint64_t> seqId) {
  if (!platform::watchface::ZTKIsSafePathComponent(identifier)) {
    clientLog().error("Ignoring a complication registration for \"%{public}@\": no single path component", identifier);
    return;
  }
  auto self = shared_from_this();
  ZTKDBeginTransaction("com.orvek.ztkd.complicaitoncollectionclient.register");
  queue_->async([self, identifier, device, seqId] {
    clientLog().log("complication register for <%{public}@,%@> with seqId %@", identifier, device, seqId);
    if (auto coordinator = self->coordinator_.lock()) {
      coordinator->checkoutStore(identifier, device, [self, seqId](const std::shared_ptr<ZTKDComplicationStore>& store) {
        // The handler arrives on the coordinator's callout queue, so it hops back before touching
        // store_ and waiting_.
        self->queue_->async([self, store, seqId] {
          // A peer may register again for another collection; without the removal it would go on
          // getting the first store's changes too.
          if (self->store_ && self->store_ != store) self->store_->removeObserver(self);
          self->store_ = store;
          // Observing starts before the parked actions run, so the client is already an observer
          // when they change the store.
          store->addObserver(self, seqId);
          auto waiting = std::move(self->waiting_);
          self->waiting_.clear();
          for (auto& action : waiting) action();
        });
      });
    }
    // Outside the if, so the transaction also ends when the coordinator is gone.
    ZTKDEndTransaction("com.orvek.ztkd.complicaitoncollectionclient.register");
  });
}

void ZTKDComplicationCollectionClient::handleInvalidation() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->connection_) self->connection_->setExportedObject(nullptr);
    self->connection_.reset();
    // Dropping the parked actions also ends the transactions they hold.
    self->waiting_.clear();
    if (self->store_) self->store_->removeObserver(self);
    self->store_.reset();
    if (auto handler = std::move(self->invalidationHandler_)) {
      // A moved-from std::function has an unspecified state, so it is emptied explicitly; the
      // handler then runs once even if invalidation is reported again.
      self->invalidationHandler_ = nullptr;
      handler(self);
    }
  });
}

void ZTKDComplicationCollectionClient::complicationStoreLoad(
    const Store& store, const std::map<std::string, ZTKComplicationSampleData>& sampleData, std::uint64_t seq) {
  Dictionary wire;
  for (const auto& [client, data] : sampleData) {
    // Archived here, before the hop, because sampleData is only a reference. An entry that fails
    // to archive is left out: of three clients with one failure, two are sent and the log says 2.
    auto archive = data.archived();
    if (archive.ok()) wire.set(client, Value(std::move(archive).value()));
  }
  auto self = shared_from_this();
  onQueue([self, store, wire, seq] {
    clientLog().log("outgoing to complication client: <%{public}@> load %zu clients (seqId = %llu)",
                    store->collectionIdentifier(), wire.size(), seq);
    // The connection may have ended while the block waited, so it is tested here and not when the
    // block was queued.
    if (self->connection_) self->peer_.send(Callbacks::kLoadFullCollection, wire, seq);
  });
}

void ZTKDComplicationCollectionClient::complicationStoreDidUpdateSampleTemplate(const Store& store,
                                                                                const HVKComplicationTemplate& sample,
                                                                                const std::string& client,
                                                                                std::int64_t family, std::uint64_t seq) {
  auto archive = sample.archived();
  if (!archive.ok()) return;
  auto self = shared_from_this();
  onQueue([self, store, bytes = std::move(archive).value(), client, family, seq] {
    clientLog().log("outgoing to complication client: <%{public}@> update template of %{public}@ (seqId = %llu)",
                    store->collectionIdentifier(), client, seq);
    if (self->connection_) self->peer_.send(Callbacks::kUpdateSampleTemplate, bytes, client, family, seq);
  });
}

void ZTKDComplicationCollectionClient::complicationStoreDidRemoveComplication(const Store& store,
                                                                              const std::string& client,
                                                                              std::uint64_t seq) {
  auto self = shared_from_this();
  onQueue([self, store, client, seq] {
    clientLog().log("outgoing to complication client: <%{public}@> remove %{public}@ (seqId = %llu)",
                    store->collectionIdentifier(), client, seq);
    if (self->connection_) self->peer_.send(Callbacks::kRemoveComplication, client, seq);
  });
}

}  // namespace hostrand
