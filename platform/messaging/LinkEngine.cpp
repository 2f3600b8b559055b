#include "platform/messaging/LinkEngine.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {
namespace {

const log::Logger& engineLog() { return log::Logger::get("com.orvek.rvx", "link"); }

constexpr std::size_t kMaxResponseOwners = 8192;

std::optional<Uuid> uuidArgument(const Dictionary& body) {
  const std::string* text = body.get("uuid").asString();
  if (!text) return std::nullopt;
  return Uuid::parse(*text);
}

Dictionary errorBody(const Error& error) {
  Dictionary body;
  body.set("error", error.toValue());
  return body;
}

}  // namespace

std::map<std::string, std::set<std::string>> defaultServiceTrafficClassifiers() {
  const std::set<std::string> registry = {kRVXTrafficClassifierRegistryCheck, kRVXTrafficClassifierRegistryUpdate,
                                          kRVXTrafficClassifierRegistryConfigure};
  return {
      {"com.orvek.private.velmet.bluetoothregistry", registry},
      {"com.orvek.private.velmet.bluetoothregistryclassc", registry},
      {"com.orvek.private.velmet.bluetoothregistryclassa", registry},
      {"com.orvek.private.velmet.bluetoothregistry.cloud", registry},
  };
}

struct LinkEngine::Private {
  struct Client {
    std::uint64_t id = 0;
    std::shared_ptr<FrameChannel> channel;
    std::set<std::string> services;
  };
  struct Peer {
    std::uint64_t id = 0;
    std::shared_ptr<FrameChannel> channel;
    std::optional<Uuid> uuid;
    RVXDevice::Fields identity;  // as last announced
  };
  struct Record {
    Uuid uuid;
    std::string uniqueID;
    bool setupCompleted = false;
    RVXDevice::Fields identity;
    std::optional<std::set<std::string>> allowed;
  };
  struct Send;
  // One send to one device.
  struct Outgoing {
    std::uint64_t sequence = 0;
    Uuid device;
    wire::MessageFrame frame;
    std::shared_ptr<Send> send;
    bool inFlight = false;
  };
  // One send as the client made it: one report once every destination is settled.
  struct Send {
    std::uint64_t clientId = 0;
    std::string service;
    std::string identifier;
    std::size_t remaining = 0;
    std::optional<Error> firstError;
    std::shared_ptr<dispatch::TimerSource> timer;
    std::vector<std::shared_ptr<Outgoing>> parts;
    double expiryUnixTime = 0;
    bool done = false;
  };
  struct DeviceQueue {
    // Keyed by (-priority, sequence): highest priority first, then send order.
    std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Outgoing>> queued;
    std::unordered_map<std::string, std::shared_ptr<Outgoing>> inFlight;
    std::deque<wire::MessageFrame> held;
  };
  struct PendingSwitch {
    std::uint64_t id = 0;
    std::uint64_t clientId = 0;
    std::uint32_t request = 0;
    std::set<std::pair<std::uint64_t, std::string>> waiting;
    std::shared_ptr<dispatch::TimerSource> timer;
  };

  LinkEngineConfig config;
  std::shared_ptr<dispatch::Queue> queue;
  std::weak_ptr<LinkEngine> self;
  bool stopped = false;

  std::uint64_t nextId = 1;
  std::uint64_t nextSequence = 1;
  std::map<std::uint64_t, Client> clients;
  std::map<std::uint64_t, Peer> peers;
  std::vector<Record> records;  // in the order they were added
  std::optional<Uuid> active;
  std::map<Uuid, DeviceQueue> queues;
  std::unordered_map<std::string, std::uint64_t> responseOwners;
  std::deque<std::string> responseOwnerOrder;
  std::optional<PendingSwitch> pendingSwitch;
  // The local sync notices: whether each kind of sync runs, and the services it is for
  // (none: all).
  struct LocalSync {
    bool active = false;
    std::optional<Array> services;
  };
  LocalSync initialSync;
  LocalSync reunionSync;

  // ---- records -------------------------------------------------------------------------

  Record* record(const Uuid& uuid) {
    for (auto& r : records)
      if (r.uuid == uuid) return &r;
    return nullptr;
  }

  Record* recordForDestination(const std::string& destination) {
    if (destination == RVXDefaultPairedDevice) return active ? record(*active) : nullptr;
    static constexpr std::string_view kPrefix = "device:";
    if (destination.compare(0, kPrefix.size(), kPrefix) != 0) return nullptr;
    std::string_view id(destination);
    id.remove_prefix(kPrefix.size());
    for (auto& r : records)
      if (r.uniqueID == id) return &r;
    return nullptr;
  }

  Peer* peerFor(const Uuid& uuid) {
    for (auto& [id, peer] : peers)
      if (peer.uuid == uuid) return &peer;
    return nullptr;
  }

  // The name by which the account services reach a connected device that is not paired
  // here: its unique-ID override. None for a paired device or one that announced none.
  const std::string* accountID(const Peer& peer) {
    const auto& id = peer.identity.uniqueIDOverride;
    if (!peer.uuid || record(*peer.uuid) || !id || id->empty()) return nullptr;
    return &*id;
  }

  std::optional<Uuid> accountDeviceForDestination(const std::string& destination) {
    static constexpr std::string_view kPrefix = "device:";
    if (destination.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    const std::string id = destination.substr(kPrefix.size());
    for (auto& [peerId, peer] : peers) {
      const std::string* found = accountID(peer);
      if (found && *found == id) return peer.uuid;
    }
    return std::nullopt;
  }

  RVXDevice::Fields fieldsOf(const Record& r) {
    RVXDevice::Fields f = r.identity;
    f.nsuuid = r.uuid;
    f.uniqueID = r.uniqueID;
    f.isLocallyPaired = true;
    f.isSetupCompleted = r.setupCompleted;
    f.isDefaultPairedDevice = active == r.uuid;
    f.isActive = f.isDefaultPairedDevice;
    bool connected = peerFor(r.uuid) != nullptr;
    f.isConnected = connected;
    f.isNearby = connected;
    f.locallyPresent = connected;
    return f;
  }

  Array deviceArray() {
    Array devices;
    for (const auto& r : records) devices.emplace_back(fieldsOf(r).toDictionary());
    for (auto& [id, peer] : peers) {
      const std::string* accountDevice = accountID(peer);
      if (!accountDevice) continue;
      RVXDevice::Fields f = peer.identity;
      f.nsuuid = peer.uuid;
      f.uniqueID = *accountDevice;
      f.isLocallyPaired = f.isSetupCompleted = f.isDefaultPairedDevice = f.isActive = false;
      f.isConnected = f.isNearby = f.locallyPresent = true;
      devices.emplace_back(f.toDictionary());
    }
    return devices;
  }

  void broadcastDevices() {
    Dictionary body;
    body.set("devices", Value(deviceArray()));
    for (auto& [id, client] : clients)
      client.channel->send(wire::ControlFrame{wire::FrameKind::Event, 0, control::kEventDevices, body});
  }

  void broadcastClassifiersReset(const Uuid& uuid) {
    Dictionary body{{"uuid", Value(uuid.string())}};
    for (auto& [id, client] : clients)
      client.channel->send(wire::ControlFrame{wire::FrameKind::Event, 0, control::kEventClassifiersReset, body});
  }

  void tellPeerPairing(const Uuid& uuid) {
    if (Peer* peer = peerFor(uuid)) {
      Dictionary body{{"paired", Value(record(uuid) != nullptr)}};
      peer->channel->send(wire::ControlFrame{wire::FrameKind::Event, 0, control::kPeerEventPairing, body});
    }
  }

  // ---- the store ------------------------------------------------------------------------

  void load() {
    if (config.storePath.empty()) return;
    auto bytes = files::readFile(config.storePath);
    if (!bytes.ok()) {
      if (!bytes.error().is(files::kErrorDomain, files::kErrorNotFound))
        engineLog().error("Cannot read paired devices %{public}@: %@", config.storePath.string(), bytes.error());
      return;
    }
    auto parsed = plist::decode(*bytes);
    std::vector<Record> loaded;
    std::optional<Uuid> loadedActive;
    bool good = parsed.ok() && parsed->isDictionary();
    if (good) {
      const Value& root = *parsed;
      if (const std::string* a = root["activeDevice"].asString()) {
        loadedActive = Uuid::parse(*a);
        good = loadedActive.has_value();
      }
      const Array* devices = root["devices"].asArray();
      good = good && devices;
      for (std::size_t i = 0; good && i < devices->size(); ++i) {
        const Dictionary* d = (*devices)[i].asDictionary();
        auto fields = d ? RVXDevice::Fields::fromDictionary(*d) : std::nullopt;
        if (!fields || !fields->nsuuid || fields->uniqueID.empty()) {
          good = false;
          break;
        }
        Record r;
        r.uuid = *fields->nsuuid;
        r.uniqueID = fields->uniqueID;
        r.setupCompleted = fields->isSetupCompleted;
        r.identity = *fields;
        loaded.push_back(std::move(r));
      }
    }
    if (!good) {
      auto aside = files::setAsideDamagedFile(config.storePath);
      if (aside.ok()) {
        engineLog().error("Paired devices file %{public}@ is damaged; moved aside to %{public}@",
                          config.storePath.string(), aside->string());
      } else {
        engineLog().error("Paired devices file %{public}@ is damaged and cannot be moved aside: %@",
                          config.storePath.string(), aside.error());
      }
      return;
    }
    records = std::move(loaded);
    active = loadedActive && record(*loadedActive) ? loadedActive : std::nullopt;
  }

  void save() {
    if (config.storePath.empty()) return;
    Dictionary root;
    if (active) root.set("activeDevice", Value(active->string()));
    Array devices;
    for (const auto& r : records) {
      RVXDevice::Fields f = r.identity;
      f.nsuuid = r.uuid;
      f.uniqueID = r.uniqueID;
      f.isSetupCompleted = r.setupCompleted;
      f.isDefaultPairedDevice = f.isActive = f.isConnected = f.isNearby = f.locallyPresent = false;
      devices.emplace_back(f.toDictionary());
    }
    root.set("devices", Value(std::move(devices)));
    auto bytes = plist::encode(Value(std::move(root)), plist::Format::Binary);
    if (!bytes.ok()) {
      engineLog().error("Cannot encode paired devices: %@", bytes.error());
      return;
    }
    auto made = files::createDirectory(config.storePath.parent_path(), files::Intermediates::Create);
    auto written = made.ok() ? files::writeAtomically(config.storePath, *bytes, files::DataProtection::None) : made;
    if (!written.ok()) engineLog().error("Cannot save paired devices: %@", written.error());
  }

  // ---- classifiers ----------------------------------------------------------------------

  bool allowed(const Record& r, const std::string& service) const {
    if (!r.allowed) return true;
    if (r.allowed->count(kRVXTrafficClassifierAll)) return true;
    auto it = config.serviceTrafficClassifiers.find(service);
    if (it == config.serviceTrafficClassifiers.end()) return false;
    for (const auto& c : it->second)
      if (r.allowed->count(c)) return true;
    return false;
  }

  // ---- outgoing -------------------------------------------------------------------------

  void report(Send& send) {
    if (send.done) return;
    send.done = true;
    if (send.timer) send.timer->cancel();
    send.timer.reset();
    send.parts.clear();
    auto it = clients.find(send.clientId);
    if (it == clients.end()) return;
    wire::AckFrame ack{send.service, send.identifier, 0, {}};
    if (send.firstError) {
      ack.status = send.firstError->code();
      ack.description = send.firstError->localizedDescription();
    }
    it->second.channel->send(ack);
  }

  void settle(const std::shared_ptr<Outgoing>& part, std::optional<Error> error) {
    auto send = part->send;
    if (!send || send->done) return;
    part->send.reset();
    if (error && !send->firstError) send->firstError = std::move(error);
    if (send->remaining > 0) --send->remaining;
    if (send->remaining == 0) report(*send);
  }

  void failSendNow(std::uint64_t clientId, const wire::MessageFrame& frame, Error error) {
    Send send;
    send.clientId = clientId;
    send.service = frame.service;
    send.identifier = frame.identifier;
    send.firstError = std::move(error);
    report(send);
  }

  void removePart(const std::shared_ptr<Outgoing>& part) {
    auto qit = queues.find(part->device);
    if (qit == queues.end()) return;
    auto& dq = qit->second;
    if (part->inFlight) {
      dq.inFlight.erase(part->frame.identifier);
    } else {
      dq.queued.erase({-part->frame.priority, part->sequence});
    }
  }

  void expire(const std::shared_ptr<Send>& send) {
    if (send->done) return;
    auto parts = send->parts;
    for (auto& part : parts) {
      if (!part->send) continue;
      removePart(part);
      settle(part, makeRVXError(kRVXErrorTimedOut, "The message was not delivered within its time-out"));
    }
  }

  void acceptSend(std::uint64_t clientId, wire::MessageFrame&& frame) {
    auto cit = clients.find(clientId);
    if (cit == clients.end()) return;
    if (frame.identifier.empty()) return;  // nothing to report to
    // The phone side fills "peer" with the destinations, separated by commas.
    std::vector<Uuid> targets;
    std::size_t start = 0;
    const std::string destinations = frame.peer;
    while (start <= destinations.size()) {
      std::size_t comma = destinations.find(',', start);
      if (comma == std::string::npos) comma = destinations.size();
      std::string destination = destinations.substr(start, comma - start);
      start = comma + 1;
      if (destination.empty()) continue;
      Record* r = recordForDestination(destination);
      std::optional<Uuid> target = r ? std::optional<Uuid>(r->uuid) : std::nullopt;
      if (!target && RVXServiceReachesAccountDevices(frame.service)) target = accountDeviceForDestination(destination);
      if (!target) {
        failSendNow(clientId, frame,
                    makeRVXError(kRVXErrorNoSuchDevice, "No paired device for destination " + destination));
        return;
      }
      if (std::find(targets.begin(), targets.end(), *target) == targets.end()) targets.push_back(*target);
    }
    if (targets.empty()) {
      failSendNow(clientId, frame, makeRVXError(kRVXErrorInvalidArgument, "No destination"));
      return;
    }
    if (!frame.isResponse) rememberResponseOwner(frame.identifier, clientId);

    double timeout = frame.expiryKind == wire::ExpiryKind::Relative ? frame.expiry : RVXMaxMessageTimeout;
    timeout = std::clamp(timeout, 0.0, RVXMaxMessageTimeout);
    auto send = std::make_shared<Send>();
    send->clientId = clientId;
    send->service = frame.service;
    send->identifier = frame.identifier;
    send->expiryUnixTime = Date::now().unixTime() + timeout;
    send->remaining = targets.size();
    frame.peer.clear();

    std::vector<Uuid> touched;
    for (const Uuid& target : targets) {
      auto part = std::make_shared<Outgoing>();
      part->sequence = nextSequence++;
      part->device = target;
      part->frame = frame;
      part->send = send;
      send->parts.push_back(part);
      auto& dq = queues[target];
      if (!frame.queueOneIdentifier.empty()) {
        for (auto it = dq.queued.begin(); it != dq.queued.end();) {
          auto& old = it->second;
          if (old->frame.service == frame.service && old->frame.queueOneIdentifier == frame.queueOneIdentifier) {
            auto replaced = old;
            it = dq.queued.erase(it);
            settle(replaced, makeRVXError(kRVXErrorSuperseded, "Replaced by a later message of the same queue"));
          } else {
            ++it;
          }
        }
      }
      dq.queued.emplace(std::make_pair(-frame.priority, part->sequence), part);
      touched.push_back(target);
    }
    std::weak_ptr<Send> weakSend = send;
    send->timer = dispatch::TimerSource::create(queue);
    send->timer->setEventHandler([engine = self, weakSend] {
      auto alive = engine.lock();
      auto s = weakSend.lock();
      if (alive && s && !alive->d_->stopped) alive->d_->expire(s);
    });
    send->timer->scheduleOnce(timeout);
    send->timer->start();
    for (const auto& uuid : touched) pump(uuid);
  }

  void rememberResponseOwner(const std::string& identifier, std::uint64_t clientId) {
    if (responseOwners.emplace(identifier, clientId).second) responseOwnerOrder.push_back(identifier);
    while (responseOwnerOrder.size() > kMaxResponseOwners) {
      responseOwners.erase(responseOwnerOrder.front());
      responseOwnerOrder.pop_front();
    }
  }

  void pump(const Uuid& uuid) {
    Peer* peer = peerFor(uuid);
    Record* r = record(uuid);
    if (!peer || (!r && !accountID(*peer))) return;
    auto qit = queues.find(uuid);
    if (qit == queues.end()) return;
    auto& dq = qit->second;
    double now = Date::now().unixTime();
    for (auto it = dq.queued.begin(); it != dq.queued.end() && dq.inFlight.size() < config.maxInFlightPerDevice;) {
      auto part = it->second;
      // A device that is not paired here hears the account services only.
      if (r ? !allowed(*r, part->frame.service) : !RVXServiceReachesAccountDevices(part->frame.service)) {
        ++it;
        continue;
      }
      it = dq.queued.erase(it);
      wire::MessageFrame frame = part->frame;
      double expiry = part->send ? part->send->expiryUnixTime : now;
      if (frame.enforceRemoteTimeout) {
        frame.expiryKind = wire::ExpiryKind::Absolute;
        frame.expiry = expiry;
      } else {
        frame.expiryKind = wire::ExpiryKind::Relative;
        frame.expiry = std::max(0.0, expiry - now);
      }
      peer->channel->send(frame);
      if (frame.fireAndForget) {
        settle(part, std::nullopt);
      } else {
        part->inFlight = true;
        dq.inFlight[frame.identifier] = part;
      }
    }
  }

  void failAllFor(const Uuid& uuid, RVXErrorCode code, const std::string& why) {
    auto qit = queues.find(uuid);
    if (qit == queues.end()) return;
    DeviceQueue dq = std::move(qit->second);
    queues.erase(qit);
    for (auto& [key, part] : dq.queued) settle(part, makeRVXError(code, why));
    for (auto& [id, part] : dq.inFlight) settle(part, makeRVXError(code, why));
  }

  // ---- incoming -------------------------------------------------------------------------

  // True when handed to at least one client.
  bool route(const Record& r, wire::MessageFrame& frame) {
    if (!allowed(r, frame.service)) return false;
    frame.peer = "device:" + r.uniqueID;
    return deliver(frame);
  }

  bool deliver(const wire::MessageFrame& frame) {
    if (frame.isResponse) {
      auto owner = responseOwners.find(frame.inReplyTo);
      if (owner != responseOwners.end()) {
        auto cit = clients.find(owner->second);
        if (cit != clients.end() && cit->second.services.count(frame.service)) {
          cit->second.channel->send(frame);
          return true;
        }
      }
    }
    bool delivered = false;
    for (auto& [id, client] : clients) {
      if (!client.services.count(frame.service)) continue;
      client.channel->send(frame);
      delivered = true;
    }
    return delivered;
  }

  void hold(const Uuid& uuid, wire::MessageFrame&& frame) {
    auto& held = queues[uuid].held;
    held.push_back(std::move(frame));
    while (held.size() > config.maxHeldIncomingPerDevice) {
      engineLog().error("Dropping held message %{public}@ of %{public}@: too many held", held.front().identifier,
                        held.front().service);
      held.pop_front();
    }
  }

  // Hands over held messages that can go now; only those of `service` when given.
  void redeliver(const Uuid& uuid, const std::string* service) {
    Record* r = record(uuid);
    auto qit = queues.find(uuid);
    if (!r || qit == queues.end()) return;
    std::deque<wire::MessageFrame> held;
    held.swap(qit->second.held);
    double now = Date::now().unixTime();
    for (auto& frame : held) {
      if (frame.expiryKind == wire::ExpiryKind::Absolute && frame.expiry < now) continue;
      if ((service && frame.service != *service) || !route(*r, frame)) qit->second.held.push_back(std::move(frame));
    }
  }

  void peerMessage(Peer& peer, wire::MessageFrame&& frame) {
    auto ack = [&](std::int64_t status, std::string description) {
      if (frame.fireAndForget) return;
      peer.channel->send(wire::AckFrame{frame.service, frame.identifier, status, std::move(description)});
    };
    Record* r = peer.uuid ? record(*peer.uuid) : nullptr;
    const std::string* accountDevice = r ? nullptr : accountID(peer);
    if (!r && !(accountDevice && RVXServiceReachesAccountDevices(frame.service))) {
      ack(kRVXErrorNotPaired, "The device is not paired");
      return;
    }
    if (frame.expiryKind == wire::ExpiryKind::Absolute && frame.expiry < Date::now().unixTime()) {
      ack(kRVXErrorExpired, "The message arrived after its expiry");
      return;
    }
    ack(0, {});
    if (!r) {
      // Not held: a device that is not paired here has no queue of its own to keep it in.
      frame.peer = "device:" + *accountDevice;
      if (!deliver(frame)) {
        engineLog().log("Dropping %{public}@ of %{public}@ from an account device: no process has it open",
                        frame.identifier, frame.service);
      }
      return;
    }
    Uuid uuid = r->uuid;
    if (!route(*r, frame)) hold(uuid, std::move(frame));
  }

  void peerAck(Peer& peer, const wire::AckFrame& ack) {
    if (!peer.uuid) return;
    Uuid uuid = *peer.uuid;
    auto qit = queues.find(uuid);
    if (qit == queues.end()) return;
    auto it = qit->second.inFlight.find(ack.identifier);
    if (it == qit->second.inFlight.end()) return;  // late: already settled
    auto part = it->second;
    qit->second.inFlight.erase(it);
    part->inFlight = false;
    std::optional<Error> error;
    if (ack.status != 0) {
      auto code = static_cast<RVXErrorCode>(ack.status);
      error = makeRVXError(code, ack.description.empty() ? "The device refused the message" : ack.description);
    }
    settle(part, std::move(error));
    pump(uuid);
  }

  void peerHello(std::uint64_t peerId, const wire::ControlFrame& hello) {
    auto pit = peers.find(peerId);
    if (pit == peers.end()) return;
    auto fields = RVXDevice::Fields::fromDictionary(hello.body);
    if (!fields || !fields->nsuuid) {
      engineLog().error("Peer announced an unusable identity; closing it");
      pit->second.channel->send(wire::ControlFrame{wire::FrameKind::Hello, hello.request, control::kPeerHello,
                                                   errorBody(makeRVXError(kRVXErrorInvalidArgument,
                                                                          "The identity needs a Bluetooth UUID"))});
      closePeer(peerId);
      return;
    }
    Uuid uuid = *fields->nsuuid;
    for (auto& [id, other] : peers) {
      if (id != peerId && other.uuid == uuid) {
        engineLog().log("Peer %{public}@ connected again; dropping the older link", uuid);
        closePeer(id);
        break;
      }
    }
    pit = peers.find(peerId);
    if (pit == peers.end()) return;
    bool moved = pit->second.uuid && *pit->second.uuid != uuid;
    std::optional<Uuid> previous = pit->second.uuid;
    pit->second.uuid = uuid;
    pit->second.identity = *fields;
    if (moved) requeueInFlight(*previous);
    Record* r = record(uuid);
    if (r) {
      std::string uniqueID = r->uniqueID;
      r->identity = *fields;
      r->identity.uniqueID = uniqueID;
      save();
    }
    Dictionary reply{{"paired", Value(r != nullptr)}};
    if (r) reply.set("uniqueID", Value(r->uniqueID));
    pit->second.channel->send(wire::ControlFrame{wire::FrameKind::Hello, hello.request, control::kPeerHello, reply});
    engineLog().log("Peer %{public}@ (%@) connected, paired=%d", uuid, fields->name, r != nullptr);
    broadcastDevices();
    pump(uuid);
  }

  void requeueInFlight(const Uuid& uuid) {
    auto qit = queues.find(uuid);
    if (qit == queues.end()) return;
    auto& dq = qit->second;
    for (auto& [id, part] : dq.inFlight) {
      part->inFlight = false;
      dq.queued.emplace(std::make_pair(-part->frame.priority, part->sequence), part);
    }
    dq.inFlight.clear();
  }

  void closePeer(std::uint64_t peerId) {
    auto pit = peers.find(peerId);
    if (pit == peers.end()) return;
    auto channel = pit->second.channel;
    auto uuid = pit->second.uuid;
    peers.erase(pit);
    channel->close();
    if (uuid) {
      requeueInFlight(*uuid);
      engineLog().log("Peer %{public}@ went away", *uuid);
      broadcastDevices();
    }
  }

  // ---- clients --------------------------------------------------------------------------

  void reply(Client& client, const wire::ControlFrame& request, Dictionary body) {
    if (request.request == 0) return;
    client.channel->send(wire::ControlFrame{wire::FrameKind::Reply, request.request, request.name, std::move(body)});
  }

  void clientControl(std::uint64_t clientId, const wire::ControlFrame& c) {
    auto cit = clients.find(clientId);
    if (cit == clients.end()) return;
    Client& client = cit->second;
    const std::string& name = c.name;
    auto notPaired = [&] { reply(client, c, errorBody(makeRVXError(kRVXErrorNotPaired, "No such paired device"))); };

    if (name == control::kOpen || name == control::kClose) {
      const std::string* service = c.body.get("service").asString();
      if (!service) return reply(client, c, errorBody(makeRVXError(kRVXErrorInvalidArgument, "No service name")));
      if (name == control::kClose) {
        client.services.erase(*service);
        acknowledgeSwitch(clientId, *service, std::nullopt);
        return;
      }
      client.services.insert(*service);
      Dictionary body;
      body.set("devices", Value(deviceArray()));
      reply(client, c, std::move(body));
      for (const auto& r : records) redeliver(r.uuid, service);
      return;
    }
    if (name == control::kGetPaired || name == control::kGetPairing) {
      bool wantCompleted = name == control::kGetPaired;
      Array uuids;
      for (const auto& r : records)
        if (r.setupCompleted == wantCompleted) uuids.emplace_back(r.uuid.string());
      return reply(client, c, Dictionary{{"uuids", Value(std::move(uuids))}});
    }
    if (name == control::kPairedIDs) {
      Array ids;
      for (const auto& r : records) ids.emplace_back(r.uuid.string());
      return reply(client, c, Dictionary{{"ids", Value(std::move(ids))}});
    }
    if (name == control::kSwitchAck) {
      const std::string* service = c.body.get("service").asString();
      auto id = c.body.get("switch").asUInt64();
      if (service && id) acknowledgeSwitch(clientId, *service, *id);
      return;
    }
    if (name == control::kSwitch) {
      std::optional<Uuid> target;
      if (c.body.contains("uuid")) {
        target = uuidArgument(c.body);
        if (!target || !record(*target)) return notPaired();
      }
      return switchTo(clientId, c.request, target);
    }

    if (name == control::kInitialSyncStarted || name == control::kInitialSyncCompleted ||
        name == control::kReunionSyncStarted || name == control::kReunionSyncCompleted) {
      const bool initial = name == control::kInitialSyncStarted || name == control::kInitialSyncCompleted;
      LocalSync& sync = initial ? initialSync : reunionSync;
      sync.active = name == control::kInitialSyncStarted || name == control::kReunionSyncStarted;
      sync.services.reset();
      if (const Array* names = c.body.get("services").asArray()) {
        sync.services.emplace();
        for (const auto& v : *names)
          if (v.asString()) sync.services->push_back(v);
      }
      engineLog().log("Local %{public}@ sync %{public}@ for %{public}@", initial ? "initial" : "reunion",
                      sync.active ? "started" : "completed",
                      sync.services ? Value(*sync.services).description() : std::string("all services"));
      return reply(client, c, {});
    }
    if (name == control::kLocalSyncState) {
      Dictionary body{{"initial", Value(initialSync.active)}, {"reunion", Value(reunionSync.active)}};
      if (initialSync.services) body.set("initialServices", Value(*initialSync.services));
      if (reunionSync.services) body.set("reunionServices", Value(*reunionSync.services));
      return reply(client, c, std::move(body));
    }

    auto uuid = uuidArgument(c.body);
    if (!uuid) return reply(client, c, errorBody(makeRVXError(kRVXErrorInvalidArgument, "No device given")));
    if (name == control::kAdd) {
      addRecord(*uuid, false, false);
      return reply(client, c, {});
    }
    Record* r = record(*uuid);
    if (!r) return notPaired();
    if (name == control::kDelete || name == control::kUnpair) {
      deleteRecord(*uuid);
      return reply(client, c, {});
    }
    if (name == control::kUnpairStart || name == control::kStop) {
      // Nothing is kept for these here: the unpair that follows drops the device's link.
      return reply(client, c, {});
    }
    if (name == control::kSetupCompleted) {
      if (!r->setupCompleted) {
        r->setupCompleted = true;
        save();
        broadcastDevices();
      }
      return reply(client, c, {});
    }
    if (name == control::kConnect) {
      // The wrist device dials in on the peer socket by itself; a paired device that is
      // connected already is used as soon as it was added.
      pump(*uuid);
      return reply(client, c, {});
    }
    if (name == control::kGetClassifiers) {
      Array list;
      if (r->allowed)
        for (const auto& cl : *r->allowed) list.emplace_back(cl);
      return reply(client, c, Dictionary{{"classifiers", Value(std::move(list))}});
    }
    if (name == control::kSetClassifiers) {
      const Array* list = c.body.get("classifiers").asArray();
      if (!list) return reply(client, c, errorBody(makeRVXError(kRVXErrorInvalidArgument, "No classifiers")));
      std::set<std::string> set;
      for (const auto& v : *list)
        if (const std::string* s = v.asString()) set.insert(*s);
      r->allowed = std::move(set);
      reply(client, c, {});
      pump(*uuid);
      return;
    }
    if (name == control::kDropUnallowed) {
      dropUnallowed(*r);
      return reply(client, c, {});
    }
    if (name == control::kRedeliver) {
      redeliver(*uuid, nullptr);
      return reply(client, c, {});
    }
    reply(client, c, errorBody(makeRVXError(kRVXErrorInvalidArgument, "Unknown request " + name)));
  }

  void addRecord(const Uuid& uuid, bool setupCompleted, bool makeActive) {
    Record* r = record(uuid);
    bool changed = false;
    if (!r) {
      Record fresh;
      fresh.uuid = uuid;
      fresh.uniqueID = Uuid::random().string();
      // A device that dialled in before it was paired has announced who it is already.
      if (Peer* peer = peerFor(uuid)) fresh.identity = peer->identity;
      records.push_back(std::move(fresh));
      r = &records.back();
      changed = true;
    }
    if (setupCompleted && !r->setupCompleted) {
      r->setupCompleted = true;
      changed = true;
    }
    if (!active || (makeActive && active != uuid)) {
      active = uuid;
      changed = true;
    }
    if (!changed) return;
    save();
    broadcastDevices();
    tellPeerPairing(uuid);
    pump(uuid);
  }

  void deleteRecord(const Uuid& uuid) {
    records.erase(std::remove_if(records.begin(), records.end(), [&](const Record& r) { return r.uuid == uuid; }),
                  records.end());
    if (active == uuid) active.reset();
    failAllFor(uuid, kRVXErrorNoSuchDevice, "The device was unpaired");
    save();
    broadcastDevices();
    tellPeerPairing(uuid);
  }

  void dropUnallowed(const Record& r) {
    auto qit = queues.find(r.uuid);
    if (qit == queues.end()) return;
    auto& dq = qit->second;
    std::vector<std::shared_ptr<Outgoing>> dropped;
    for (auto it = dq.queued.begin(); it != dq.queued.end();) {
      if (!allowed(r, it->second->frame.service)) {
        dropped.push_back(it->second);
        it = dq.queued.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(dq.held, [&](const wire::MessageFrame& f) { return !allowed(r, f.service); });
    for (auto& part : dropped)
      settle(part, makeRVXError(kRVXErrorDropped, "Dropped: no allowed traffic classifier for the service"));
  }

  void switchTo(std::uint64_t clientId, std::uint32_t request, std::optional<Uuid> target) {
    if (pendingSwitch) completeSwitch(std::nullopt);  // the newer switch wins; the older one did happen
    std::optional<Uuid> previous = active;
    active = target;
    save();
    for (auto* uuid : {&previous, &target}) {
      if (!*uuid) continue;
      if (Record* r = record(**uuid)) {
        if (r->allowed) {
          r->allowed.reset();
          broadcastClassifiersReset(**uuid);
        }
      }
    }
    broadcastDevices();
    PendingSwitch pending;
    pending.id = nextId++;
    pending.clientId = clientId;
    pending.request = request;
    Dictionary device;
    if (target)
      if (Record* r = record(*target)) device = fieldsOf(*r).toDictionary();
    for (auto& [id, client] : clients) {
      for (const auto& service : client.services) {
        pending.waiting.insert({id, service});
        Dictionary body{{"switch", Value(pending.id)}, {"service", Value(service)}};
        if (target) body.set("device", Value(device));
        client.channel->send(wire::ControlFrame{wire::FrameKind::Event, 0, control::kEventSwitch, body});
      }
    }
    engineLog().log("Switched the active paired device to %@; waiting for %zu acknowledgements",
                    target ? target->string() : std::string("none"), pending.waiting.size());
    pendingSwitch = std::move(pending);
    if (pendingSwitch->waiting.empty()) return completeSwitch(std::nullopt);
    pendingSwitch->timer = dispatch::TimerSource::create(queue);
    std::uint64_t switchId = pendingSwitch->id;
    pendingSwitch->timer->setEventHandler([engine = self, switchId] {
      auto alive = engine.lock();
      if (!alive) return;
      Private* p = alive->d_.get();
      if (p->pendingSwitch && p->pendingSwitch->id == switchId)
        p->completeSwitch(makeRVXError(kRVXErrorSwitchNotAcknowledged, "Not every service acknowledged the switch"));
    });
    pendingSwitch->timer->scheduleOnce(config.switchAcknowledgementTimeout);
    pendingSwitch->timer->start();
  }

  void acknowledgeSwitch(std::uint64_t clientId, const std::string& service, std::optional<std::uint64_t> id) {
    if (!pendingSwitch || (id && *id != pendingSwitch->id)) return;
    pendingSwitch->waiting.erase({clientId, service});
    if (pendingSwitch->waiting.empty()) completeSwitch(std::nullopt);
  }

  void completeSwitch(std::optional<Error> error) {
    if (!pendingSwitch) return;
    PendingSwitch done = std::move(*pendingSwitch);
    pendingSwitch.reset();
    if (done.timer) done.timer->cancel();
    auto cit = clients.find(done.clientId);
    if (cit == clients.end() || done.request == 0) return;
    cit->second.channel->send(wire::ControlFrame{wire::FrameKind::Reply, done.request, control::kSwitch,
                                                 error ? errorBody(*error) : Dictionary{}});
  }

  void removeClient(std::uint64_t clientId) {
    auto cit = clients.find(clientId);
    if (cit == clients.end()) return;
    clients.erase(cit);
    if (pendingSwitch) {
      std::erase_if(pendingSwitch->waiting, [&](const auto& w) { return w.first == clientId; });
      if (pendingSwitch->waiting.empty()) completeSwitch(std::nullopt);
    }
  }
};

// -----------------------------------------------------------------------------------------

LinkEngine::LinkEngine(std::unique_ptr<Private> d) : d_(std::move(d)) {}

LinkEngine::~LinkEngine() = default;

std::shared_ptr<LinkEngine> LinkEngine::create(LinkEngineConfig config, std::shared_ptr<dispatch::Queue> queue) {
  auto d = std::make_unique<Private>();
  d->config = std::move(config);
  d->queue = queue ? std::move(queue) : dispatch::Queue::serial("com.orvek.rvx.link");
  auto engine = std::make_shared<LinkEngine>(std::move(d));
  engine->d_->self = engine;
  Private* p = engine->d_.get();
  p->queue->sync([p] { p->load(); });
  return engine;
}

const std::shared_ptr<dispatch::Queue>& LinkEngine::queue() const { return d_->queue; }

void LinkEngine::addClient(std::shared_ptr<FrameChannel> channel) {
  std::weak_ptr<LinkEngine> weak = weak_from_this();
  d_->queue->async([weak, channel] {
    auto self = weak.lock();
    if (!self || self->d_->stopped) return channel->close();
    Private* p = self->d_.get();
    std::uint64_t id = p->nextId++;
    p->clients[id] = Private::Client{id, channel, {}};
    channel->start(
        p->queue,
        [weak, id](wire::Frame&& frame) {
          auto self = weak.lock();
          if (!self || self->d_->stopped) return;
          Private* p = self->d_.get();
          if (auto* m = std::get_if<wire::MessageFrame>(&frame)) {
            p->acceptSend(id, std::move(*m));
          } else if (auto* c = std::get_if<wire::ControlFrame>(&frame)) {
            if (c->kind == wire::FrameKind::Control) p->clientControl(id, *c);
          }
          // Acks and reserved kinds from a phone process carry nothing for the engine.
        },
        [weak, id] {
          if (auto self = weak.lock()) self->d_->removeClient(id);
        });
  });
}

void LinkEngine::addPeer(std::shared_ptr<FrameChannel> channel) {
  std::weak_ptr<LinkEngine> weak = weak_from_this();
  d_->queue->async([weak, channel] {
    auto self = weak.lock();
    if (!self || self->d_->stopped) return channel->close();
    Private* p = self->d_.get();
    std::uint64_t id = p->nextId++;
    p->peers[id] = Private::Peer{id, channel, std::nullopt, {}};
    channel->start(
        p->queue,
        [weak, id](wire::Frame&& frame) {
          auto self = weak.lock();
          if (!self || self->d_->stopped) return;
          Private* p = self->d_.get();
          auto pit = p->peers.find(id);
          if (pit == p->peers.end()) return;
          if (auto* m = std::get_if<wire::MessageFrame>(&frame)) {
            p->peerMessage(pit->second, std::move(*m));
          } else if (auto* a = std::get_if<wire::AckFrame>(&frame)) {
            p->peerAck(pit->second, *a);
          } else if (auto* c = std::get_if<wire::ControlFrame>(&frame)) {
            if (c->kind == wire::FrameKind::Hello) p->peerHello(id, *c);
          }
        },
        [weak, id] {
          if (auto self = weak.lock()) self->d_->closePeer(id);
        });
  });
}

void LinkEngine::addPairedDevice(const Uuid& bluetoothUUID, bool setupCompleted, bool makeActive) {
  std::weak_ptr<LinkEngine> weak = weak_from_this();
  d_->queue->async([weak, bluetoothUUID, setupCompleted, makeActive] {
    if (auto self = weak.lock()) self->d_->addRecord(bluetoothUUID, setupCompleted, makeActive);
  });
}

void LinkEngine::shutdown() {
  Private* p = d_.get();
  auto self = shared_from_this();
  p->queue->sync([p, self] {
    p->stopped = true;
    for (auto& [id, client] : p->clients) client.channel->close();
    for (auto& [id, peer] : p->peers) peer.channel->close();
    p->clients.clear();
    p->peers.clear();
    for (auto& [uuid, dq] : p->queues) {
      for (auto& [key, part] : dq.queued)
        if (part->send && part->send->timer) part->send->timer->cancel();
      for (auto& [id, part] : dq.inFlight)
        if (part->send && part->send->timer) part->send->timer->cancel();
    }
    p->queues.clear();
    if (p->pendingSwitch && p->pendingSwitch->timer) p->pendingSwitch->timer->cancel();
    p->pendingSwitch.reset();
  });
}

}  // namespace platform::messaging
