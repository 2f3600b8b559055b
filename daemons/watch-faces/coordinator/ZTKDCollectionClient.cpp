/*
 * Stands between one peer connection and one face collection store. Requests from the peer are
 * decoded by the exported service, then queued on the client's serial queue, where they are
 * applied to the store or parked until a registration has bound one. As the store's observer, the
 * client turns notifications into messages to the peer over the same queue, so they leave in the
 * order they were reported. Once create has returned, the binding, the connection and the parked
 * actions are touched on that queue only, and invalidation clears all three there.
 */
#include "daemons/watch-faces/coordinator/ZTKDCollectionClient.h"

#include <cstdio>

#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace ipc = platform::ipc;
using platform::Dictionary;
using platform::Value;
auto& clientLog() { return platform::watchface::ZTKLoggingObjectForDomain(9); }

std::string deviceOf(const ZTKDCollectionStoreObserver::Store& store) {
  return store->deviceUUID() ? store->deviceUUID()->string() : std::string("(null)");
}

// Gives nothing for a face that can't be read, after logging why. The service handlers test for
// that before they queue an action, so a malformed face never waits for a store.
std::optional<ZTKFace> faceFrom(const Dictionary& json) {
  auto face = ZTKFace::faceWithJSONObjectRepresentation(Value(json));
  if (!face.ok()) {
    clientLog().error("Ignoring a face a peer sent: %@", face.error());
    return std::nullopt;
  }
  return std::move(face).value();
}

Dictionary jsonOf(const ZTKFace& face) {
  // asDictionary gives access into the value, so the value is kept in a local while the dictionary
  // is copied out. A face's representation has to be a dictionary for this to hold.
  Value json = face.JSONObjectRepresentation();
  return *json.asDictionary();
}

}  // namespace

// The coordinator is kept weakly and locked at each use, so a client doesn't prolong its life;
// each use has to cope with it being gone.
ZTKDCollectionClient::ZTKDCollectionClient(Private, std::weak_ptr<ZTKDCollectionCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
  queue_ = platform::dispatch::Queue::serial(std::string("com.orvek.ztkd.collectionclient.") + address);
}

std::shared_ptr<ZTKDCollectionClient> ZTKDCollectionClient::create(const std::shared_ptr<ipc::Connection>& connection,
                                                                   std::weak_ptr<ZTKDCollectionCoordinator> coordinator) {
  auto client = std::make_shared<ZTKDCollectionClient>(Private{}, std::move(coordinator));
  client->connection_ = connection;
  client->peer_ = ipc::Client<Callbacks>::weak(connection);
  // makeService takes a weak pointer, so the exported service doesn't keep the client alive.
  // Whoever calls create must hold the result, or later requests and the invalidation find no
  // client.
  ipc::Service<Server>::exportOn(*connection, makeService(client));
  std::weak_ptr<ZTKDCollectionClient> weak = client;
  connection->setInvalidationHandler([weak] {
    if (auto self = weak.lock()) self->handleInvalidation();
  });
  return client;
}

void ZTKDCollectionClient::setInvalidationHandler(std::function<void(const std::shared_ptr<ZTKDCollectionClient>&)> handler) {
  auto self = shared_from_this();
  // Synchronous, so the handler is in place when this returns. Calling it from a block on the
  // client's own queue would deadlock.
  queue_->sync([&] { invalidationHandler_ = std::move(handler); });
}

// The transaction is taken when the block is wrapped, so it spans the wait on the queue as well as
// the run. Used for outgoing messages and flush answers; performOrEnqueue wraps its action itself.
void ZTKDCollectionClient::onQueue(std::function<void()> block) {
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.collectionclient.busy", std::move(block)));
}

// Applies a change in one of three ways, chosen on the queue: at once with a store bound, parked
// while the connection lives without one, dropped after invalidation. If a peer sends a selection
// and an order before its store has arrived, both are parked and then run in that order; a removal
// sent afterwards runs directly.
void ZTKDCollectionClient::performOrEnqueue(std::function<void(ZTKDCollectionStore&)> action) {
  auto self = shared_from_this();
  // The transaction is held while the action waits for the store, and ends when it ran
  // or, should the connection end first, when it is dropped.
  auto run = ZTKDInTransaction("com.orvek.ztkd.collectionclient.busy", [self, action] {
    if (self->store_) action(*self->store_);
  });
  queue_->async([self, run] {
    if (self->store_) run();
    else if (self->connection_) self->waiting_.push_back(run);
  });
}

std::optional<std::filesystem::path> ZTKDCollectionClient::acceptedResourceDirectory(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& stagingRoot) {
  // A peer's path must not make the daemon copy whatever it can read into a face, which
  // then goes to the wrist device and back to every client.
  std::optional<std::filesystem::path> inside =
      stagingRoot ? platform::watchface::ZTKPathInside(path, *stagingRoot) : std::nullopt;
  std::error_code ec;
  // Without a staging folder inside is empty and the path is refused. The error_code overload
  // reports a missing or unreadable path as no directory instead of throwing. The test of inside
  // comes first because the second operand dereferences it.
  if (!inside || !std::filesystem::is_directory(*inside, ec)) {
    clientLog().error("Refusing the resource directory %{public}@ of a peer: not a folder below %{public}@", path.string(),
                      stagingRoot ? stagingRoot->string() : std::string("(no staging folder)"));
    return std::nullopt;
  }
  // Callers get the path that ZTKPathInside returned, not the text the peer sent, so the path that
  // was checked is also the one the store is given.
  return inside;
}

std::shared_ptr<ipc::Service<ZTKDCollectionClient::Server>> ZTKDCollectionClient::makeService(
    std::weak_ptr<ZTKDCollectionClient> weak) {
  auto service = std::make_shared<ipc::Service<Server>>();
  // Turns the weak pointer into a strong one for the length of one call and does nothing when the
  // client is gone. f runs before with returns, which is why the handlers below may capture their
  // arguments by reference in the outer lambda.
  auto with = [weak](auto&& f) {
    if (auto self = weak.lock()) f(*self);
  };
  service->on(Server::kRegister, [with](std::string id, std::optional<Uuid> device, std::optional<std::uint64_t> seq) {
    with([&](ZTKDCollectionClient& c) { c.registerFor(id, device, seq); });
  });
  service->on(Server::kSetSelectedFaceUUID, [with](std::optional<Uuid> uuid) {
    with([&](ZTKDCollectionClient& c) {
      // This inner action may be parked until a store arrives, so it captures by value, unlike the
      // lambda around it.
      c.performOrEnqueue([uuid](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> setSelectedFaceUUID: %@", s.collectionIdentifier(), s.deviceUUID(), uuid);
        s.setSelectedUUID(uuid);
      });
    });
  });
  service->on(Server::kSetOrderedFaceUUIDs, [with](std::vector<Uuid> uuids) {
    with([&](ZTKDCollectionClient& c) {
      c.performOrEnqueue([uuids](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> setOrderedFaceUUIDs: %@", s.collectionIdentifier(), s.deviceUUID(), uuids);
        s.setOrderedUUIDs(uuids);
      });
    });
  });
  service->on(Server::kUpdateFaceConfiguration, [with](Uuid uuid, Dictionary json) {
    // Parsed before the client is even looked up: a malformed configuration ends in a log line,
    // and the stored face keeps the one it has.
    auto configuration = ZTKFaceConfiguration::fromValue(Value(json));
    if (!configuration) {
      clientLog().error("Ignoring a configuration a peer sent for %@: malformed", uuid);
      return;
    }
    with([&](ZTKDCollectionClient& c) {
      c.performOrEnqueue([uuid, configuration](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> updateFaceForUUID: %@ withConfiguration: %{public}@", s.collectionIdentifier(),
                        s.deviceUUID(), uuid, configuration->validationString());
        s.updateFaceConfiguration(uuid, *configuration);
      });
    });
  });
  service->on(Server::kUpdateFaceResourceDirectory, [with](Uuid uuid, std::optional<std::string> path) {
    with([&](ZTKDCollectionClient& c) {
      // Stays empty when the peer sends no path, and the store is then called with no directory.
      std::optional<std::filesystem::path> source;
      if (path) {
        auto coordinator = c.coordinator_.lock();
        // With the coordinator gone there is no staging root, so a path is refused.
        source = acceptedResourceDirectory(*path, coordinator ? coordinator->stagingRoot() : std::nullopt);
        // A refused path has to end here. Queued with an empty source, it would look to the store
        // like a request that named no directory.
        if (!source) return;
      }
      // path is kept only for the log line; the store gets source.
      c.performOrEnqueue([uuid, path, source](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> updateFaceForUUID: %@ withResourceDirectory: %@", s.collectionIdentifier(),
                        s.deviceUUID(), uuid, path);
        s.updateFaceResourceDirectory(uuid, source);
      });
    });
  });
  service->on(Server::kUpgradeFace, [with](Dictionary json, Uuid uuid) {
    auto face = faceFrom(json);
    // Leaving before performOrEnqueue also means that the dereference of face in the action is
    // always valid.
    if (!face) return;
    with([&](ZTKDCollectionClient& c) {
      c.performOrEnqueue([uuid, face](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> upgradeFace:ForUUID: %@", s.collectionIdentifier(), s.deviceUUID(), uuid);
        s.upgradeFace(*face, uuid);
      });
    });
  });
  service->on(Server::kAddFace, [with](Dictionary json, Uuid uuid) {
    auto face = faceFrom(json);
    if (!face) return;
    with([&](ZTKDCollectionClient& c) {
      c.performOrEnqueue([uuid, face](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> addFaceForUUID: %@ face: %{public}@", s.collectionIdentifier(), s.deviceUUID(),
                        uuid, face->className());
        s.addFace(*face, uuid);
      });
    });
  });
  service->on(Server::kRemoveFace, [with](Uuid uuid) {
    with([&](ZTKDCollectionClient& c) {
      c.performOrEnqueue([uuid](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> removeFaceForUUID: %@", s.collectionIdentifier(), s.deviceUUID(), uuid);
        s.removeFace(uuid);
      });
    });
  });
  service->on(Server::kResetCollection, [with]() {
    with([&](ZTKDCollectionClient& c) {
      // No curator of this daemon resets its collection: the store stays as it is.
      c.performOrEnqueue([](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> resetCollection", s.collectionIdentifier(), s.deviceUUID());
      });
    });
  });
  service->on(Server::kFlushUpdates, [with](std::string identifier) {
    with([&](ZTKDCollectionClient& c) {
      auto self = c.shared_from_this();
      // A flush takes the same route as the changes, so it runs after those the peer sent before
      // it, parked ones included. The action receives only the store, so the client is captured to
      // send the answer.
      c.performOrEnqueue([self, identifier](ZTKDCollectionStore& s) {
        clientLog().log("<%{public}@,%@> flushUpdatesWithIdentifier: %@", s.collectionIdentifier(), s.deviceUUID(),
                        identifier);
        // Acknowledged once on disk: a peer told of a change a full disk then lost would
        // believe in it on the phone and the wrist device.
        s.flushDurably([self, identifier](bool kept) {
          // The result may come on another queue, so the answer hops to the client's. It carries
          // the peer's identifier, which lets a peer with several flushes under way match each
          // answer: with kept true for one and false for the next, the first gets kFlushComplete
          // and the second kFlushFailed.
          self->onQueue([self, identifier, kept] {
            if (kept) {
              self->peer_.send(Callbacks::kFlushComplete, identifier);
            } else {
              self->peer_.send(Callbacks::kFlushFailed, identifier,
                               std::string("the face library could not be written to disk (is the disk full?)"));
            }
          });
        });
      });
    });
  });
  return service;
}

void ZTKDCollectionClient::registerFor(const std::string& identifier, const std::optional<Uuid>& device,
                                       std::optional<std::uint64_t> seqId) {
  auto self = shared_from_this();
  // Begun before the hop so that the request is covered while it waits on the queue. The end has
  // to use the same string.
  ZTKDBeginTransaction("com.orvek.ztkd.collectionclient.register");
  queue_->async([self, identifier, device, seqId] {
    clientLog().log("register for <%{public}@,%@> with seqId %@", identifier, device, seqId);
    auto coordinator = self->coordinator_.lock();
    if (coordinator) {
      coordinator->checkoutStore(identifier, device, [self, seqId](const std::shared_ptr<ZTKDCollectionStore>& store) {
        // store_ and waiting_ belong to the client's queue, so the check-out's handler only passes
        // the store on to a block there.
        self->queue_->async([self, store, seqId] {
          // A second registration moves the client: it stops observing the first store.
          if (self->store_ && self->store_ != store) self->store_->removeObserver(self);
          self->store_ = store;
          // The peer's seqId goes to the store unchanged. Observing starts before the parked
          // actions run, so the client already observes when they change the store.
          store->addObserver(self, seqId);
          // The list is taken out before the loop, so each parked action runs once and a later
          // registration doesn't repeat it.
          auto waiting = std::move(self->waiting_);
          self->waiting_.clear();
          for (auto& action : waiting) action();
        });
      });
    }
    // Reached with or without a coordinator, so the transaction is balanced on both paths. It ends
    // once the check-out has been requested and doesn't wait for the store.
    ZTKDEndTransaction("com.orvek.ztkd.collectionclient.register");
  });
}

// Takes the client apart in one block on its queue, so no action or message runs halfway through.
// The block's strong reference keeps the client alive to the end, even if the handler makes its
// owner release it.
void ZTKDCollectionClient::handleInvalidation() {
  auto self = shared_from_this();
  queue_->async([self] {
    // Withdrawn while connection_ is still set; the reset on the next line gives up the pointer
    // this needs.
    if (self->connection_) self->connection_->setExportedObject(nullptr);
    self->connection_.reset();
    self->waiting_.clear();
    // After this and the reset below, actions already queued find neither store nor connection and
    // are dropped.
    if (self->store_) self->store_->removeObserver(self);
    self->store_.reset();
    if (auto handler = std::move(self->invalidationHandler_)) {
      // Cleared explicitly because a moved-from std::function is not guaranteed to be empty. A
      // second invalidation then finds no handler to call.
      self->invalidationHandler_ = nullptr;
      handler(self);
    }
  });
}

// ---- store observer: forwarded to the peer ----

void ZTKDCollectionClient::collectionStoreLoad(const Store& store, const std::vector<Uuid>& order,
                                               const std::optional<Uuid>& selected, const std::map<Uuid, ZTKFace>& faces,
                                               std::uint64_t seq, ZTKDAcknowledge ack) {
  auto self = shared_from_this();
  Dictionary wire;
  // The faces are turned into JSON before the hop, keyed by UUID string, so the message shows the
  // collection as the store reported it even if a face changes while the block waits.
  for (const auto& [uuid, face] : faces) wire.set(uuid.string(), Value(jsonOf(face)));
  onQueue([self, store, order, selected, wire, seq, ack] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> load %zu faces (seqId = %llu)", store->collectionIdentifier(),
                    deviceOf(store), wire.size(), seq);
    // The store is owed an acknowledgement whether or not a peer is left, so a lost connection is
    // acknowledged at once.
    if (!self->connection_) return ack();
    // The status is ignored on purpose: a reply and a failed call both lead to ack, so a peer that
    // fails doesn't leave the store waiting.
    self->peer_.call(Callbacks::kLoadFullCollection, order, selected, wire, seq, [ack](platform::Status) { ack(); });
  });
}

void ZTKDCollectionClient::collectionStoreDidUpdateSelectedUUID(const Store& store, const std::optional<Uuid>& uuid,
                                                                std::uint64_t seq) {
  auto self = shared_from_this();
  onQueue([self, store, uuid, seq] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> update selected uuid to %@ (seqId = %llu)",
                    store->collectionIdentifier(), deviceOf(store), uuid, seq);
    // Sent without a reply handler: this notification has no ack to settle, so when the connection
    // has ended it is simply skipped.
    if (self->connection_) self->peer_.send(Callbacks::kUpdateSelectedFaceUUID, uuid, seq);
  });
}

void ZTKDCollectionClient::collectionStoreDidUpdateOrderedUUIDs(const Store& store, const std::vector<Uuid>& uuids,
                                                                std::uint64_t seq) {
  auto self = shared_from_this();
  onQueue([self, store, uuids, seq] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> update ordered uuids to %@ (seqId = %llu)",
                    store->collectionIdentifier(), deviceOf(store), uuids, seq);
    if (self->connection_) self->peer_.send(Callbacks::kUpdateOrderedFaceUUIDs, uuids, seq);
  });
}

void ZTKDCollectionClient::collectionStoreDidUpdateFaceConfiguration(const Store& store, const Uuid& uuid,
                                                                     const ZTKFaceConfiguration& configuration,
                                                                     std::uint64_t seq) {
  auto self = shared_from_this();
  // The temporary value lives to the end of this statement, long enough for the dictionary to be
  // copied out of it.
  Dictionary json = *configuration.toValue().asDictionary();
  onQueue([self, store, uuid, json, seq] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> update face for UUID %@ to config %@ (seqId = %llu)",
                    store->collectionIdentifier(), deviceOf(store), uuid, json, seq);
    if (self->connection_) self->peer_.send(Callbacks::kUpdateFaceConfiguration, uuid, json, seq);
  });
}

void ZTKDCollectionClient::collectionStoreDidUpdateFaceResourceDirectory(const Store& store, const Uuid& uuid,
                                                                         const std::optional<std::filesystem::path>& dir,
                                                                         std::uint64_t seq, ZTKDAcknowledge ack) {
  auto self = shared_from_this();
  // An absent directory stays absent on the wire and is not sent as an empty string, so the peer
  // can tell the two apart.
  std::optional<std::string> path = dir ? std::optional<std::string>(dir->string()) : std::nullopt;
  onQueue([self, store, uuid, path, seq, ack] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> update face for UUID %@ with resource directory %@ (seqId = %llu)",
                    store->collectionIdentifier(), deviceOf(store), uuid, path, seq);
    // Returning here keeps the two paths apart, so ack isn't called both now and by a reply.
    if (!self->connection_) return ack();
    // Answered or failed, the store is acknowledged once.
    self->peer_.call(Callbacks::kUpdateFaceResourceDirectory, uuid, path, seq, [ack](platform::Status) { ack(); });
  });
}

void ZTKDCollectionClient::collectionStoreDidAddFace(const Store& store, const ZTKFace& face, const Uuid& uuid,
                                                     std::uint64_t seq) {
  auto self = shared_from_this();
  Dictionary json = jsonOf(face);
  onQueue([self, store, json, uuid, seq] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> add face %@ for UUID %@ (seqId = %llu)",
                    store->collectionIdentifier(), deviceOf(store), json, uuid, seq);
    if (self->connection_) self->peer_.send(Callbacks::kAddFace, json, uuid, seq);
  });
}

void ZTKDCollectionClient::collectionStoreDidRemoveFace(const Store& store, std::int64_t style, const Uuid& uuid,
                                                        std::uint64_t seq, ZTKDAcknowledge ack) {
  auto self = shared_from_this();
  // style serves the log line only; the peer is told the UUID and the sequence number.
  onQueue([self, store, style, uuid, seq, ack] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> remove face of style %{public}@ for UUID %@ (seqId = %llu)",
                    store->collectionIdentifier(), deviceOf(store), platform::watchface::ZTKFaceStyleDescription(style),
                    uuid, seq);
    if (!self->connection_) return ack();
    self->peer_.call(Callbacks::kRemoveFace, uuid, seq, [ack](platform::Status) { ack(); });
  });
}

void ZTKDCollectionClient::collectionStoreDidUpgradeFace(const Store& store, const ZTKFace& face, const Uuid& uuid,
                                                         std::uint64_t seq) {
  auto self = shared_from_this();
  // Converted before the hop because face is a reference that need not outlive this call.
  Dictionary json = jsonOf(face);
  onQueue([self, store, json, uuid, seq] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> upgrade face %@ for UUID %@ (seqId = %llu)",
                    store->collectionIdentifier(), deviceOf(store), json, uuid, seq);
    if (self->connection_) self->peer_.send(Callbacks::kUpgradeFace, json, uuid, seq);
  });
}

void ZTKDCollectionClient::resetCollectionStore(const Store& store) {
  auto self = shared_from_this();
  onQueue([self, store] {
    clientLog().log("outgoing to client: <%{public}@,%{public}@> reset collection store ", store->collectionIdentifier(),
                    deviceOf(store));
    // Carries no sequence number, unlike the other messages that report a change of the
    // collection.
    if (self->connection_) self->peer_.send(Callbacks::kResetClientCollection);
  });
}

}  // namespace hostrand
