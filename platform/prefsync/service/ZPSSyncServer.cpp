#include "platform/prefsync/service/ZPSSyncServer.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/log/Log.h"
#include "platform/messaging/RVXService.h"
#include "platform/notify/Notify.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/RegistryNames.h"

namespace platform::prefsync {
namespace {

namespace rvx = platform::messaging;

const log::Logger& syncServerLog() { return log::Logger::get("com.orvek.veskprefsyncd", "server"); }

Error invalidRequest(const std::string& why) { return Error::withDescription(kErrorDomain, kErrorInvalidRequest, why); }

// Relays the link service's reports to the server's queue.
class LinkDelegate : public rvx::RVXServiceDelegate {
 public:
  explicit LinkDelegate(std::weak_ptr<ZPSSyncServer> server) : server_(std::move(server)) {}

  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<rvx::RVXService>&,
                                                  const std::shared_ptr<rvx::RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>&) override {
    if (auto server = server_.lock()) server->sendReported(identifier, success);
  }
  void serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<rvx::RVXService>&,
                                                           const std::shared_ptr<rvx::RVXAccount>&,
                                                           const std::string& identifier,
                                                           const rvx::RVXMessageContext&) override {
    if (auto server = server_.lock()) server->delivered(identifier);
  }
  void serviceAccountIncomingMessage(const std::shared_ptr<rvx::RVXService>&, const std::shared_ptr<rvx::RVXAccount>&,
                                     const Dictionary& message, const std::string& fromID,
                                     const rvx::RVXMessageContext&) override {
    if (auto server = server_.lock()) (void)server->wristChanged(fromID, message);
  }
  void serviceDevicesChanged(const std::shared_ptr<rvx::RVXService>&, const rvx::RVXDeviceList&) override {
    if (auto server = server_.lock()) server->devicesChanged();
  }
  void serviceConnectedDevicesChanged(const std::shared_ptr<rvx::RVXService>&, const rvx::RVXDeviceList&) override {
    if (auto server = server_.lock()) server->devicesChanged();
  }

 private:
  std::weak_ptr<ZPSSyncServer> server_;
};

class StandardLink : public ZPSSyncLink {
 public:
  StandardLink(const std::shared_ptr<ZPSSyncServer>& server, std::shared_ptr<dispatch::Queue> queue)
      : service_(std::make_shared<rvx::RVXService>(kLinkServiceName)),
        delegate_(std::make_shared<LinkDelegate>(server)) {
    service_->addDelegate(delegate_, std::move(queue));
  }

  std::optional<std::string> destinationFor(const std::string& pairingID) override {
    auto id = Uuid::parse(pairingID);
    if (!id) return std::nullopt;
    const std::optional<Uuid> bluetoothID = bluetoothIDOf(*id);
    if (!bluetoothID) return std::nullopt;
    for (const auto& linked : service_->devicesForBTUUID(*bluetoothID)) return rvx::RVXCopyIDForDevice(linked);
    return std::nullopt;
  }

  std::optional<Pairing> pairingOf(const std::string& fromID) override {
    if (!registry_) registry_ = registry::ZRPairedDeviceRegistry::create();
    auto snapshot = registry_ ? registry_->getDeviceCollection() : Result<registry::ZRCollectionSnapshot>(
                                                                       invalidRequest("no registry"));
    if (!snapshot || !snapshot->collection) return std::nullopt;
    const registry::ZRMutableDeviceCollection& collection = *snapshot->collection;
    for (const Uuid& pairingID : collection) {
      auto device = collection[pairingID];
      if (!device) continue;
      const Value bluetooth = device->property(registry::ZRDevicePropertyBluetoothIdentifier).valueOrNull();
      const std::optional<Uuid> bluetoothID = bluetooth.asUuid();
      if (!bluetoothID) continue;
      for (const auto& linked : service_->devicesForBTUUID(*bluetoothID)) {
        if (rvx::RVXCopyIDForDevice(linked) != fromID) continue;
        const Value store = device->property(registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull();
        const std::string* path = store.asString();
        if (!path || path->empty()) return std::nullopt;
        return Pairing{pairingID.string(), *path};
      }
    }
    return std::nullopt;
  }

  // The pairing's device on the link, as the registry records it. Kept while the registry's
  // change notices are followed, which drop what is kept, so that each entry sent does not
  // ask the registry for its whole collection again; asked every time otherwise.
  std::optional<Uuid> bluetoothIDOf(const Uuid& pairingID) {
    if (!registry_) registry_ = registry::ZRPairedDeviceRegistry::create();
    if (!registry_) return std::nullopt;
    if (!following_) {
      std::weak_ptr<Cache> weak = cache_;
      following_ = registry_
                       ->startObservingChanges([weak](const std::string&) {
                         if (auto cache = weak.lock()) {
                           std::lock_guard lock(cache->mutex);
                           cache->bluetoothIDs.clear();
                         }
                       })
                       .ok();
    } else {
      std::lock_guard lock(cache_->mutex);
      if (auto it = cache_->bluetoothIDs.find(pairingID.string()); it != cache_->bluetoothIDs.end()) return it->second;
    }
    auto snapshot = registry_->getDeviceCollection();
    if (!snapshot || !snapshot->collection) return std::nullopt;
    auto device = (*snapshot->collection)[pairingID];
    if (!device) return std::nullopt;
    const std::optional<Uuid> bluetoothID =
        device->property(registry::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
    if (bluetoothID && following_) {
      std::lock_guard lock(cache_->mutex);
      cache_->bluetoothIDs[pairingID.string()] = *bluetoothID;
    }
    return bluetoothID;
  }

  Result<std::string> send(const Dictionary& message, const std::string& destination) override {
    Dictionary options;
    options.set(rvx::RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true));
    return service_->sendMessage(message, {destination}, 200, options);
  }

 private:
  std::shared_ptr<rvx::RVXService> service_;
  std::shared_ptr<LinkDelegate> delegate_;
  std::shared_ptr<registry::ZRPairedDeviceRegistry> registry_;
  struct Cache {
    std::mutex mutex;
    std::map<std::string, Uuid> bluetoothIDs;  // by pairing ID
  };
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
  bool following_ = false;
};

}  // namespace

ZPSSyncServer::ZPSSyncServer(std::shared_ptr<dispatch::Queue> queue, std::filesystem::path directory,
                             double resendSeconds)
    : queue_(std::move(queue)),
      flushQueue_(dispatch::Queue::serial("com.orvek.veskprefsyncd.flush")),
      snapshotQueue_(dispatch::Queue::serial("com.orvek.veskprefsyncd.snapshot")),
      directory_(std::move(directory)),
      resendSeconds_(resendSeconds) {}

ZPSSyncServer::~ZPSSyncServer() {
  snapshotQueue_->sync([] {});
}

std::shared_ptr<ZPSSyncLink> ZPSSyncServer::standardLink(const std::shared_ptr<ZPSSyncServer>& server,
                                                         std::shared_ptr<dispatch::Queue> queue) {
  return std::make_shared<StandardLink>(server, std::move(queue));
}

void ZPSSyncServer::start() {
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(directory_, error)) {
    const std::filesystem::path& path = item.path();
    if (path.extension() != ".plist" && path.extension() != ZPSOutbox::kLogExtension) continue;
    auto id = Uuid::parse(path.stem().string());
    if (!id || id->string() != path.stem().string()) continue;
    const bool seen = pairings_.count(id->string()) > 0;  // by its snapshot or its log
    Pairing& p = pairing(id->string());
    if (!seen && !p.outbox->empty())
      syncServerLog().log("%{public}zu keyed syncs of pairing %{public}@ wait from before", p.outbox->entries().size(),
                   id->string());
  }
  for (auto& [pairingID, p] : pairings_) pump(pairingID);
}

ZPSSyncServer::Pairing& ZPSSyncServer::pairing(const std::string& pairingID) {
  Pairing& p = pairings_[pairingID];
  if (!p.outbox) p.outbox = ZPSOutbox::load(directory_ / (pairingID + ".plist"));
  return p;
}

std::vector<ZPSSyncEntry> ZPSSyncServer::entries(const std::string& pairingID) const {
  auto it = pairings_.find(pairingID);
  if (it == pairings_.end() || !it->second.outbox) return {};
  return it->second.outbox->entries();
}

std::shared_ptr<ipc::Service<ZPSSyncService>> ZPSSyncServer::makeService() {
  auto service = std::make_shared<ipc::Service<ZPSSyncService>>();
  std::weak_ptr<ZPSSyncServer> weak = weak_from_this();
  service->on(ZPSSyncService::kSynchronizeKeys,
              [weak](ipc::RequestFor<ZPSSyncService::kSynchronizeKeys> request, std::string pairingID,
                     std::string domain, Dictionary values, std::vector<std::string> removed, std::string entry) {
                auto self = weak.lock();
                if (!self) return request.fail(Error::withDescription(kErrorDomain, kErrorOutboxUnwritable, "Ending"));
                auto taken = self->take(pairingID, domain, std::move(values), std::move(removed), entry);
                if (!taken.ok()) return request.fail(taken.error());
                // Answered once the outbox is on disk; an outbox that does not flush loses the
                // entry again, and the caller, answered the error, keeps it unsent.
                self->flushQueue_->async([weak, request, pairingID, domain, taken = *taken] {
                  Status flushed = ZPSOutbox::flush(taken.outbox, taken.newLog);
                  auto server = weak.lock();
                  if (!server) return request.fail(Error::withDescription(kErrorDomain, kErrorOutboxUnwritable, "Ending"));
                  server->queue_->async([weak, request, pairingID, domain, taken, flushed] {
                    auto self = weak.lock();
                    if (!self) return request.fail(Error::withDescription(kErrorDomain, kErrorOutboxUnwritable, "Ending"));
                    if (flushed.ok()) return request.reply();
                    (void)self->pairing(pairingID).outbox->remove(taken.entry);
                    self->snapshotLater(pairingID);
                    request.fail(self->unwritable(pairingID, domain, flushed.error()));
                  });
                });
              });
  return service;
}

bool ZPSSyncServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  connection->setQueue(queue_);
  ipc::Service<ZPSSyncService>::exportOn(*connection, makeService());
  connection->resume();
  return true;
}

Status ZPSSyncServer::synchronizeKeys(const std::string& pairingID, const std::string& domain, Dictionary values,
                                      std::vector<std::string> removed, const std::string& entryIdentifier) {
  auto taken = take(pairingID, domain, std::move(values), std::move(removed), entryIdentifier);
  if (!taken) return taken.error();
  if (auto flushed = ZPSOutbox::flush(taken->outbox, taken->newLog); !flushed) {
    (void)pairing(pairingID).outbox->remove(taken->entry);
    snapshotLater(pairingID);
    return unwritable(pairingID, domain, flushed.error());
  }
  return ok();
}

Error ZPSSyncServer::unwritable(const std::string& pairingID, const std::string& domain, const Error& error) const {
  syncServerLog().error("Cannot keep the keyed sync of %{public}@ for pairing %{public}@: %{public}@", domain, pairingID,
                 error.localizedDescription());
  Dictionary info;
  info.set(kLocalizedDescriptionKey, Value("The outbox of pairing " + pairingID + " cannot be written"));
  info.set(kUnderlyingErrorKey, error.toValue());
  return Error(kErrorDomain, kErrorOutboxUnwritable, std::move(info));
}

// The entry goes on the link before the outbox's log is flushed, and the answer waits for
// the flush: a crash before it leaves the caller unanswered, so it asks again under the same
// identifier, and a device that had the entry already applies it once. The snapshot is
// written once the entry is on its way: the log is its record meanwhile.
Result<ZPSSyncServer::Taken> ZPSSyncServer::take(const std::string& pairingID, const std::string& domain,
                                                 Dictionary values, std::vector<std::string> removed,
                                                 const std::string& entryIdentifier) {
  // The pairing ID names the outbox file: only a UUID in its usual form will do.
  auto id = Uuid::parse(pairingID);
  if (!id || id->string() != pairingID) return invalidRequest("Not a pairing ID: \"" + pairingID + "\"");
  if (!UserDefaults::isValidDomainName(domain)) return invalidRequest("Not a domain name: \"" + domain + "\"");
  if (values.empty() && removed.empty()) return invalidRequest("A keyed sync of no keys");
  if (!entryIdentifier.empty()) {
    auto given = Uuid::parse(entryIdentifier);
    if (!given || given->string() != entryIdentifier) {
      return invalidRequest("Not an entry identifier: \"" + entryIdentifier + "\"");
    }
  }
  Pairing& p = pairing(pairingID);
  if (!entryIdentifier.empty()) {
    // Asked again by a caller that never heard the first answer: the entry is kept once.
    for (const ZPSSyncEntry& kept : p.outbox->entries()) {
      if (kept.identifier == entryIdentifier) {
        syncServerLog().log("The keyed sync %{public}@ of %{public}@ is in the outbox already", entryIdentifier, domain);
        return Taken{p.outbox->path(), entryIdentifier};
      }
    }
  }
  ZPSSyncEntry entry;
  entry.identifier = entryIdentifier.empty() ? Uuid::random().string() : entryIdentifier;
  entry.pairingID = pairingID;
  entry.domain = domain;
  entry.values = std::move(values);
  entry.removed = std::move(removed);
  bool newLog = false;
  if (auto appended = p.outbox->append(entry, files::Durability::Deferred, &newLog); !appended) {
    return unwritable(pairingID, domain, appended.error());
  }
  pump(pairingID);
  snapshotLater(pairingID);
  return Taken{p.outbox->path(), entry.identifier, newLog};
}

std::shared_ptr<ZPSSyncServer::PeerEndpoint> ZPSSyncServer::makeEndpoint(std::weak_ptr<ZPSSyncServer> server) {
  auto endpoint = std::make_shared<PeerEndpoint>(messaging::peer::Side::Phone, nullptr);
  endpoint->on(ZPSPeerProtocol::kWristChange, messaging::peer::weakly(server, &ZPSSyncServer::takeWristChange));
  return endpoint;
}

Status ZPSSyncServer::wristChanged(const std::string& fromID, const Dictionary& message) {
  if (!peer_) peer_ = makeEndpoint(weak_from_this());
  messaging::peer::Envelope envelope;
  envelope.type = ZPSPeerProtocol::kWristChange.type;
  envelope.fromID = fromID;
  auto entry = ZPSSyncEntry::fromDictionary(message);
  if (!entry) {
    (void)peer_->deliver(envelope, std::shared_ptr<const ZPSSyncEntry>());
    syncServerLog().error("A change of the wrist device %{public}@ that does not decode; dropped", fromID);
    return invalidRequest("A change that does not decode");
  }
  wristChange_ = invalidRequest("A change no handler took");
  (void)peer_->deliver(envelope, std::make_shared<const ZPSSyncEntry>(std::move(*entry)));
  return std::exchange(wristChange_, ok());
}

void ZPSSyncServer::takeWristChange(messaging::peer::RequestFor<ZPSPeerProtocol::kWristChange> change,
                                    const ZPSSyncEntry& entry) {
  wristChange_ = applyWristChange(change.envelope().fromID, entry);
}

Status ZPSSyncServer::applyWristChange(const std::string& fromID, const ZPSSyncEntry& change) {
  const ZPSSyncEntry* entry = &change;
  auto from = link_ ? link_->pairingOf(fromID) : std::nullopt;
  if (!from) {
    syncServerLog().error("A change of %{public}@ from the device %{public}@, which no pairing's; dropped", entry->domain, fromID);
    return invalidRequest("A change from a device the registry does not pair");
  }
  if (!entry->pairingID.empty() && entry->pairingID != from->pairingID) {
    // A device writes only its own pairing's copy.
    syncServerLog().error("The device of pairing %{public}@ sent a change for pairing %{public}@; dropped", from->pairingID,
                   entry->pairingID);
    return invalidRequest("A change for another pairing");
  }
  auto domain = SyncedDomainAccessor::make(entry->domain, from->pairingID, from->store);
  if (!domain) return invalidRequest("Not a domain of pairing " + from->pairingID + ": \"" + entry->domain + "\"");
  std::vector<std::string> changed;
  for (const auto& [key, value] : entry->values) {
    if (key.empty()) continue;
    if (domain->setValue(key, value)) changed.push_back(key);
  }
  for (const auto& key : entry->removed) {
    if (key.empty()) continue;
    if (domain->setValue(key, Value())) changed.push_back(key);
  }
  if (Status written = domain->synchronize(); !written) {
    syncServerLog().error("Cannot keep the wrist device's change of %{public}@ for pairing %{public}@: %{public}@",
                   entry->domain, from->pairingID, written.error().localizedDescription());
    return written;
  }
  syncServerLog().log("The wrist device of pairing %{public}@ changed %{public}zu keys of %{public}@", from->pairingID,
               changed.size(), entry->domain);
  for (const auto& key : changed) {
    if (auto name = ZPSWristChangeNotification(entry->domain, key)) (void)notify::post(*name);
  }
  if (auto name = ZPSWristDomainChangeNotification(entry->domain); name && !changed.empty()) (void)notify::post(*name);
  return ok();
}

void ZPSSyncServer::pump(const std::string& pairingID) {
  Pairing& p = pairing(pairingID);
  if (!p.inFlightEntry.empty() || !link_) return;
  const ZPSSyncEntry* next = p.outbox->front();
  if (!next) return;
  auto destination = link_->destinationFor(pairingID);
  if (!destination) return;  // the device is not on the link; a change of its devices calls again
  auto sent = link_->send(next->toDictionary(), *destination);
  if (!sent) {
    syncServerLog().error("Cannot send the keyed sync %{public}@: %{public}@", next->identifier,
                   sent.error().localizedDescription());
    p.inFlightEntry = next->identifier;
    retryLater(pairingID, "", kRetrySeconds);
    return;
  }
  p.inFlightEntry = next->identifier;
  p.inFlightSend = *sent;
  sends_[*sent] = Send{pairingID, next->identifier};
  retryLater(pairingID, *sent, resendSeconds_);
}

// Sends the entry on its way again unless, by then, its send was acknowledged or replaced.
void ZPSSyncServer::retryLater(const std::string& pairingID, const std::string& sendIdentifier, double seconds) {
  std::weak_ptr<ZPSSyncServer> weak = weak_from_this();
  queue_->after(seconds, [weak, pairingID, sendIdentifier] {
    auto self = weak.lock();
    if (!self) return;
    Pairing& p = self->pairing(pairingID);
    if (p.inFlightEntry.empty() || p.inFlightSend != sendIdentifier) return;
    p.inFlightEntry.clear();
    p.inFlightSend.clear();
    self->pump(pairingID);
  });
}

void ZPSSyncServer::sendReported(const std::string& sendIdentifier, bool success) {
  if (success) return;  // the link took it; the device's acknowledgement ends it
  auto it = sends_.find(sendIdentifier);
  if (it == sends_.end()) return;
  Pairing& p = pairing(it->second.pairingID);
  if (p.inFlightSend != sendIdentifier) return;
  syncServerLog().log("The keyed sync %{public}@ did not reach the wrist device; sending it again", it->second.entry);
  p.inFlightSend.clear();
  retryLater(it->second.pairingID, "", kRetrySeconds);
}

void ZPSSyncServer::delivered(const std::string& sendIdentifier) {
  auto it = sends_.find(sendIdentifier);
  if (it == sends_.end()) return;
  const Send send = it->second;
  Pairing& p = pairing(send.pairingID);
  if (auto removed = p.outbox->remove(send.entry); !removed) {
    // It stays and goes again, not at once, so a disk that refuses writes does not make a
    // loop with the device; the device knows it by its identifier and applies it once.
    syncServerLog().error("Cannot drop the acknowledged keyed sync %{public}@: %{public}@", send.entry,
                   removed.error().localizedDescription());
    if (p.inFlightEntry == send.entry) {
      p.inFlightSend.clear();
      retryLater(send.pairingID, "", kRetrySeconds);
    }
    return;
  }
  std::erase_if(sends_, [&](const auto& item) { return item.second.entry == send.entry; });
  if (p.inFlightEntry == send.entry) {
    p.inFlightEntry.clear();
    p.inFlightSend.clear();
  }
  pump(send.pairingID);
  snapshotLater(send.pairingID);
}

void ZPSSyncServer::snapshotLater(const std::string& pairingID) {
  auto it = pairings_.find(pairingID);
  if (it == pairings_.end() || !it->second.outbox) return;
  auto snapshot = it->second.outbox->takeSnapshot();
  if (!snapshot || !*snapshot) return;  // an unreadable outbox writes nothing
  std::weak_ptr<ZPSSyncServer> weak = weak_from_this();
  snapshotQueue_->async([weak, pairingID, snapshot = std::move(**snapshot), queue = queue_] {
    // In the order taken; one older than a snapshot written meanwhile (a long log folded on
    // the server's queue) is not written.
    Status written = ZPSOutbox::writeSnapshotBytes(snapshot);
    if (!written) {
      syncServerLog().error("Cannot write the outbox snapshot of pairing %{public}@ (its log keeps it): %{public}@",
                     pairingID, written.error().localizedDescription());
      return;
    }
    queue->async([weak, pairingID, snapshot] {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->pairings_.find(pairingID);
      if (it != self->pairings_.end() && it->second.outbox) it->second.outbox->snapshotWritten(snapshot);
    });
  });
}

Status ZPSSyncServer::dropPairing(const std::string& pairingID) {
  auto id = Uuid::parse(pairingID);
  if (!id || id->string() != pairingID) return invalidRequest("Not a pairing ID: \"" + pairingID + "\"");
  std::erase_if(sends_, [&](const auto& item) { return item.second.pairingID == pairingID; });
  const auto it = pairings_.find(pairingID);
  const std::size_t waiting = it != pairings_.end() && it->second.outbox ? it->second.outbox->entries().size() : 0;
  if (it != pairings_.end() && it->second.outbox) it->second.outbox->drop();
  pairings_.erase(pairingID);
  std::error_code error;
  const std::filesystem::path snapshot = directory_ / (pairingID + ".plist");
  bool removed = std::filesystem::remove(snapshot, error);
  if (!error) removed = std::filesystem::remove(ZPSOutbox::logPathFor(snapshot), error) || removed;
  if (error) {
    syncServerLog().error("Cannot drop the outbox of pairing %{public}@: %{public}@", pairingID, error.message());
    return Error::withDescription(kErrorDomain, kErrorOutboxUnwritable, "Cannot drop the outbox of " + pairingID);
  }
  if (removed || waiting > 0) {
    syncServerLog().log("Pairing %{public}@ is no longer paired; dropped its outbox (%{public}zu keyed syncs)", pairingID,
                 waiting);
  }
  return ok();
}

namespace {
// Hands the registry's unpairs to the server's queue.
class UnpairWatch : public registry::ZRPairingObserver {
 public:
  UnpairWatch(std::weak_ptr<ZPSSyncServer> server, std::shared_ptr<dispatch::Queue> queue)
      : server_(std::move(server)), queue_(std::move(queue)) {}
  void deviceDidUnpair(const Uuid& pairingID) override {
    queue_->async([server = server_, id = pairingID.string()] {
      if (auto self = server.lock()) (void)self->dropPairing(id);
    });
  }

 private:
  std::weak_ptr<ZPSSyncServer> server_;
  std::shared_ptr<dispatch::Queue> queue_;
};

constexpr double kRegistryRetrySeconds = 5.0;

// The registry is asked from a queue of its own, so a registry that is slow to start or
// not there never holds up the keyed syncs; what it says is acted on on the server's queue.
void followUnpairsFrom(std::weak_ptr<ZPSSyncServer> weak, std::shared_ptr<dispatch::Queue> queue,
                       std::shared_ptr<dispatch::Queue> registryQueue) {
  registryQueue->async([weak, queue, registryQueue] {
    auto registry = registry::ZRPairedDeviceRegistry::sharedInstance();
    auto watch = std::make_shared<UnpairWatch>(weak, queue);
    Status added = registry->addPairingObserver(watch);
    auto collection = added ? registry->getDeviceCollection() : Result<registry::ZRCollectionSnapshot>(added.error());
    if (!collection) {
      // Without the registry's word nothing is dropped; ask again a little later.
      syncServerLog().error("Cannot follow the registry's unpairs yet: %{public}@", collection.error().localizedDescription());
      registry->removePairingObserver(watch);
      registryQueue->after(kRegistryRetrySeconds, [weak, queue, registryQueue] {
        if (!weak.expired()) followUnpairsFrom(weak, queue, registryQueue);
      });
      return;
    }
    queue->async([weak, watch, snapshot = collection->collection] {
      if (auto self = weak.lock()) self->unpairsFollowed(watch, *snapshot);
    });
  });
}

}  // namespace

void ZPSSyncServer::followUnpairs() {
  followUnpairsFrom(weak_from_this(), queue_, dispatch::Queue::serial("com.orvek.veskprefsyncd.registry"));
}

void ZPSSyncServer::unpairsFollowed(std::shared_ptr<void> watch, const registry::ZRMutableDeviceCollection& devices) {
  unpairWatch_ = std::move(watch);
  std::vector<std::string> unpaired;
  for (const auto& [pairingID, p] : pairings_) {
    auto id = Uuid::parse(pairingID);
    auto device = id ? devices[*id] : nullptr;
    if (!device || !device->isPaired()) unpaired.push_back(pairingID);
  }
  for (const auto& pairingID : unpaired) (void)dropPairing(pairingID);
}

void ZPSSyncServer::devicesChanged() {
  for (auto& [pairingID, p] : pairings_) {
    // A device that left and came back lost what it had not acknowledged.
    if (!p.inFlightSend.empty()) {
      p.inFlightEntry.clear();
      p.inFlightSend.clear();
    }
    pump(pairingID);
  }
}

}  // namespace platform::prefsync
