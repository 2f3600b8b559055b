/*
 * Routes messages, files and byte streams between local client processes and connected devices,
 * and keeps the paired devices in a store. A client's send goes through acceptSend into a queue
 * per device, from where pump sends it; peerAck then leads to settle and report. A device's
 * message goes through peerMessage and route to the clients, and is kept until one acknowledges
 * it, or held while its service is not open. A peer gets a device's traffic once acceptPeer has
 * taken it, after a key proof where one is needed. The state has no lock: everything runs on one
 * dispatch queue.
 */
#include "platform/messaging/LinkEngine.h"

#include "platform/messaging/RVXDeliveryStatistics.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/crypto/Bytes.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/Random.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkControl.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {
namespace {

const log::Logger& engineLog() { return log::Logger::get("com.orvek.rvx", "link"); }

// This table and the next are keyed by identifiers that arrive with the traffic, so they are
// bounded and lose their oldest entries first. A response whose entry is gone is delivered like an
// ordinary message; a client acknowledgement whose entry is gone is not passed on.
constexpr std::size_t kMaxResponseOwners = 8192;
constexpr std::size_t kMaxClientAckRoutes = 8192;
// Device messages handed to processes and not yet acknowledged by any of them.
constexpr std::size_t kMaxHandedOver = 4096;
// 256u << 20 is 268,435,456 bytes, counted over the payloads kept. Both limits apply: nine
// payloads of 30 MiB make 270 MiB and pass this one while still far below the limit on their
// number.
constexpr std::size_t kMaxHandedOverBytes = 256u << 20;
// In seconds; openStream uses it when the request brings no positive timeout of its own.
constexpr double kDefaultStreamTimeout = 60.0;

// A failure travels in the same kind of frame as a success, so the other end tells a refusal by
// the "error" key in the body.
Dictionary errorBody(const Error& error) {
  Dictionary body;
  body.set("error", error.toValue());
  return body;
}

// In bytes. challenge() draws new random bytes each time it runs, so a proof given on one
// connection does not fit another.
constexpr std::size_t kChallengeLength = 32;
// An extra key that save() adds to a device's dictionary and load() reads back. Changing it on one
// side alone would make stored devices come back without their link key.
constexpr const char* kStoreKeyField = "linkKey";

}  // namespace

Result<Data> peerProof(const Data& key, const Data& challenge, const Uuid& bluetoothUUID) {
  // Bound to what it answers: this service, this challenge and the identifier claimed, so
  // that a proof for one device or one connection is worth nothing for another.
  Data message(kPeerProofContext, kPeerProofContext + std::char_traits<char>::length(kPeerProofContext));
  // The zero byte ends the context text, so that context and challenge cannot run into each other.
  // The signed bytes are context, 0, challenge, identifier text; the device has to build the same
  // sequence or its proof will not match.
  message.push_back(0);
  message.insert(message.end(), challenge.begin(), challenge.end());
  // The identifier goes in as text, so both ends must write it exactly as Uuid::string() does,
  // letter case included.
  const std::string id = bluetoothUUID.string();
  message.insert(message.end(), id.begin(), id.end());
  return crypto::hmacSha256(key, message);
}

// Has the form allowed() reads from the configuration: service name to the classifiers that let it
// through, one in common being enough. With just the update classifier allowed for a device, the
// otaupdate service passes and the setup service waits. A service without an entry is turned away
// once a device has a restricting set.
std::map<std::string, std::set<std::string>> defaultServiceTrafficClassifiers() {
  const std::set<std::string> registry = {kRVXTrafficClassifierRegistryCheck, kRVXTrafficClassifierRegistryUpdate,
                                          kRVXTrafficClassifierRegistryConfigure};
  return {
      {"com.orvek.private.velmet.bluetoothregistry", registry},
      {"com.orvek.private.velmet.bluetoothregistryclassc", registry},
      {"com.orvek.private.velmet.bluetoothregistryclassa", registry},
      {"com.orvek.private.velmet.bluetoothregistry.cloud", registry},
      // The companion app's set-up pages run while the registry holds the new watch in its
      // configure state; their messages (platform/setupchannel) must reach it then.
      {"com.orvek.private.vazuda.setup", {kRVXTrafficClassifierRegistryConfigure}},
      // A watch the phone cannot pair with as it is gets its software update while the
      // registry holds it in its update state.
      {"com.orvek.private.velmet.otaupdate", {kRVXTrafficClassifierRegistryUpdate}},
  };
}

// The engine's state and the logic over it. Methods expect to run on `queue`, where frame
// handlers, timers and posted calls run too. A pointer to a Record goes stale when `records` grows
// or shrinks, and one to a Peer when that peer is closed, so code that crosses such a call keeps
// the id or UUID instead.
struct LinkEngine::Private {
  // A connected process. Its id comes from nextId and is not handed out again, so an id left
  // behind in a route or a waiting set finds nothing once the process has gone, rather than
  // finding another process.
  struct Client {
    std::uint64_t id = 0;
    std::shared_ptr<FrameChannel> channel;
    std::set<std::string> services;
    // Replaced as a whole for a service by each kSubServices request. receiversOf() looks at it
    // just for processes that have the service itself open.
    std::map<std::string, std::set<std::string>> subServices;  // by service
    // Whether the process may change which devices are paired and their keys.
    bool mayChangePairing = true;
    // Whether it acknowledges each device message it took in (an Ack frame, status 0):
    // only then is a message kept until it does.
    bool acknowledges = false;
    // The handlers that makeControlService() built for this id. They hold the engine's Private by
    // plain pointer and so must not outlive it.
    std::shared_ptr<ipc::Service<LinkControl>> control;
  };
  // A connection from the device side. peerFor() goes by `uuid`, which acceptPeer() sets, so a
  // peer that has merely announced or claimed a device gets none of that device's traffic.
  struct Peer {
    std::uint64_t id = 0;
    std::shared_ptr<FrameChannel> channel;
    std::optional<Uuid> uuid;
    RVXDevice::Fields identity;  // as last announced
    // A peer that claims a device with a link key is not that device until it has proven
    // the key: until then it is only `claimed`, with the challenge it must answer.
    std::optional<Uuid> claimed;
    // The bytes sent with the latest challenge. peerProved() takes them out before judging the
    // answer, so one challenge serves one answer.
    Data challenge;
  };
  // A paired device. `identity` is what the device said of itself and may be replaced whole, while
  // uuid, uniqueID and setupCompleted belong to the engine and are laid over it by fieldsOf() and
  // save().
  struct Record {
    Uuid uuid;
    std::string uniqueID;
    bool setupCompleted = false;
    RVXDevice::Fields identity;
    // No value means no restriction, while an empty set lets nothing through. save() does not
    // write it, so a record read from the store starts unrestricted.
    std::optional<std::set<std::string>> allowed;
    // The per-bond key the pairing handed over; empty when none was.
    Data key;
  };
  struct Send;
  // One send to one device.
  struct Outgoing {
    // Taken from nextSequence when the part is queued and kept through a requeue, so a message
    // that has to be sent again returns to its former place in the order.
    std::uint64_t sequence = 0;
    Uuid device;
    // Stays whole after it was sent, until the part is settled, because requeueInFlight() may have
    // to send it once more.
    wire::MessageFrame frame;
    // settle() resets this, which makes an empty pointer the mark of a finished part; expire() and
    // cancelSend() skip such parts.
    std::shared_ptr<Send> send;
    bool inFlight = false;
    // A file: its Begin waits in the queue like a message; once sent the phone process
    // streams its chunks through (streaming).
    std::optional<wire::ResourceFrame> resource;
    bool streaming = false;
    // What the delivery counters took of it when it was queued.
    std::string channel;
    std::int64_t countedBytes = 0;
    ~Outgoing() { wire::recyclePayloadBuffer(std::move(frame.payload)); }
  };
  // A file from a wrist device on its way to the processes that have its service open.
  struct IncomingTransfer {
    std::string service;
    // The receivers chosen at the Begin. A process that opens the service later is not given the
    // rest of a file whose start it did not see.
    std::vector<std::uint64_t> clients;
    bool fireAndForget = false;
    std::set<std::uint64_t> declined;  // receivers that said before the End they would not take it
  };
  // A device's file whose End came, keyed by (peer, identifier): the device hears that it
  // was delivered once a receiving process says it took the file whole, and that it was
  // not once every receiver said no or went away.
  struct AwaitedFile {
    std::string service;
    std::set<std::uint64_t> waiting;
  };
  std::map<std::pair<std::uint64_t, std::string>, AwaitedFile> awaitedFiles;
  // A device's message handed to processes that acknowledge what they take in: kept until
  // one of them does. A process that ends first may have died with it unread in its
  // socket or unhandled; once every receiver ended so, the message is routed again, or
  // held (and its service woken) when no process has the service open.
  struct HandedOver {
    Uuid device;
    wire::MessageFrame frame;
    // Receivers that acknowledge and have not answered yet. One status 0 ends the entry whatever
    // the others would say; a refusal, or the end of a process, takes out just that one id.
    std::set<std::uint64_t> waiting;
  };
  // The map orders the kept messages by arrival, for eviction and for handing over again; the
  // index below finds one by the names an acknowledgement carries. Map, index and handedOverBytes
  // have to change together.
  std::map<std::uint64_t, HandedOver> handedOver;  // by arrival
  std::map<std::pair<std::string, std::string>, std::uint64_t> handedOverIndex;  // (service, identifier)
  std::uint64_t nextHandOver = 1;
  std::size_t handedOverBytes = 0;
  // One end of a device connection waiting for the other.
  struct StreamEnd {
    bool fromPeer = false;
    std::uint64_t owner = 0;  // client or peer id
    // The number of the open request, given back in the answer. cancelStream() and the timer
    // compare it, so that neither ends a later open of the same name.
    std::uint32_t request = 0;
    std::shared_ptr<dispatch::TimerSource> timer;
  };
  // One send as the client made it: one report once every destination is settled.
  struct Send {
    std::uint64_t clientId = 0;
    std::string service;
    std::string identifier;
    // Destinations not settled yet. It starts at the number of targets, and at 0 the report goes
    // out: with three targets of which one fails, the client hears once, after the third, and is
    // told of that failure.
    std::size_t remaining = 0;
    std::optional<Error> firstError;
    // Each part points back through `send`, a cycle that keeps both alive while the message waits.
    // report() and releaseUnreportedSends() break it by clearing this list; without that the
    // memory would not be freed.
    std::vector<std::shared_ptr<Outgoing>> parts;
    // Wall-clock time in seconds, from which pump() works out the expiry told to the device. The
    // local time-out runs on the dispatch clock through `timer`.
    double expiryUnixTime = 0;
    bool done = false;
    std::shared_ptr<dispatch::TimerSource> timer;
    // Its place among the engine's sends waiting for their reports.
    std::multimap<std::int64_t, std::weak_ptr<Send>>::iterator deadline;
    // The iterator above may be used only while this is true. Adding or erasing other entries of a
    // multimap leaves it valid.
    bool hasDeadline = false;
  };
  struct DeviceQueue {
    // Keyed by (-priority, sequence): highest priority first, then send order.
    std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Outgoing>> queued;
    // Keyed by identifier, since that is what a device's acknowledgement names. A part is not here
    // and in `queued` at once; its inFlight flag tells removePart() where to look.
    std::unordered_map<std::string, std::shared_ptr<Outgoing>> inFlight;
    // The other direction: messages from the device for which no process had the service open, or
    // which the classifiers kept back, oldest at the front.
    std::deque<wire::MessageFrame> held;
  };
  // The switch of the active device that still waits for acknowledgements, one per pair of client
  // and service. The request is kept so that it can be answered when the last one comes in or the
  // timer fires.
  struct PendingSwitch {
    std::uint64_t id = 0;
    std::uint64_t clientId = 0;
    std::optional<ipc::RequestFor<LinkControl::kSwitch>> request;
    std::set<std::pair<std::uint64_t, std::string>> waiting;
    std::shared_ptr<dispatch::TimerSource> timer;
  };

  LinkEngineConfig config;
  std::shared_ptr<dispatch::Queue> queue;
  // Weak, so that timer handlers can reach the engine without keeping it alive.
  std::weak_ptr<LinkEngine> self;
  // Set by shutdown() on the queue. Frame handlers look at it and drop what still comes in
  // afterwards.
  bool stopped = false;

  // Shared by clients, peers and switches and counted from 1, so the three do not use the same
  // number.
  std::uint64_t nextId = 1;
  std::uint64_t nextSequence = 1;
  std::map<std::uint64_t, Client> clients;
  std::map<std::uint64_t, Peer> peers;
  std::vector<Record> records;  // in the order they were added
  // The device that RVXDefaultPairedDevice stands for. When set, it names an entry of `records`:
  // load() checks this, deleteRecord() clears it, and the others set it to a device they have just
  // looked up or added.
  std::optional<Uuid> active;
  // Not tied to a connection: what is queued while a device is away waits here until acceptPeer()
  // pumps it on its return.
  std::map<Uuid, DeviceQueue> queues;
  std::unordered_map<std::string, std::uint64_t> responseOwners;
  // The keys of responseOwners, oldest first (an element's key stays where it is).
  std::deque<const std::string*> responseOwnerOrder;
  std::optional<PendingSwitch> pendingSwitch;
  // Files on their way: phone -> device by (client, identifier), device -> phone by
  // (peer, identifier).
  std::map<std::pair<std::uint64_t, std::string>, std::shared_ptr<Outgoing>> outgoingTransfers;
  std::map<std::pair<std::uint64_t, std::string>, IncomingTransfer> incomingTransfers;
  // Where a client acknowledgement goes: the sending client of a phone send, the device
  // of a device's send, by identifier.
  std::unordered_map<std::string, std::uint64_t> clientAckToClient;
  std::unordered_map<std::string, Uuid> clientAckToDevice;
  std::deque<std::string> clientAckOrder;
  // Keyed by device and stream name. An entry is one end that is still alone, since openStream()
  // takes it out as soon as the other end asks for the same name.
  std::map<std::pair<Uuid, std::string>, StreamEnd> streamEnds;
  // The local sync notices: whether each kind of sync runs, and the services it is for
  // (none: all).
  struct LocalSync {
    bool active = false;
    std::optional<Array> services;
  };
  LocalSync initialSync;
  LocalSync reunionSync;

  // Delivery counters per channel (priority class) and service, for as long as the engine
  // runs: what was queued for a device and what was delivered.
  struct DeliveryCounters {
    std::int64_t messageCount = 0, bytes = 0, deliveredMessageCount = 0, deliveredBytes = 0;
  };
  std::map<std::string, std::map<std::string, DeliveryCounters>> deliveryCounters;

  // Every send waiting for its report, each with its own time-out timer, so that one the
  // engine outlives can be let go.
  std::multimap<std::int64_t, std::weak_ptr<Send>> deadlines;

  // Starts the time-out of the send as a whole, not of its single parts. The map entry and the
  // timer's handler both hold the send weakly; a strong pointer in the handler would form a cycle,
  // as the send owns the timer.
  void addDeadline(const std::shared_ptr<Send>& send, double timeoutSeconds) {
    const std::int64_t now = dispatch::nowNanoseconds();
    std::int64_t delay = dispatch::secondsToNanoseconds(timeoutSeconds);
    // Compared by subtraction because now + delay could pass the top of the 64-bit range. A delay
    // that reaches that far is stored as kForever instead.
    std::int64_t at = delay >= dispatch::kForever - now ? dispatch::kForever : now + delay;
    send->deadline = deadlines.emplace(at, send);
    send->hasDeadline = true;
    std::weak_ptr<Send> weakSend = send;
    send->timer = dispatch::TimerSource::create(queue);
    send->timer->setEventHandler([engine = self, weakSend] {
      auto alive = engine.lock();
      auto s = weakSend.lock();
      if (alive && s && !alive->d_->stopped) alive->d_->expire(s);
    });
    send->timer->scheduleOnce(timeoutSeconds);
    send->timer->start();
  }

  // A send holds its parts and each part its send until the report: sends never reported
  // (the engine went first) are let go here.
  void releaseUnreportedSends() {
    // hasDeadline is cleared here because the multimap is emptied in one go below, which leaves
    // the iterators stored in the sends dangling. The local pointer keeps the send alive while its
    // parts, which may hold the other strong pointers to it, are let go.
    for (auto& [at, weak] : deadlines) {
      if (auto send = weak.lock()) {
        if (send->timer) send->timer->cancel();
        send->timer.reset();
        send->hasDeadline = false;
        send->parts.clear();
      }
    }
    deadlines.clear();
  }

  ~Private() { releaseUnreportedSends(); }

  // Works as well for a send without a deadline, such as the one failSendNow() builds, and may be
  // called twice.
  void dropDeadline(Send& send) {
    if (send.timer) send.timer->cancel();
    send.timer.reset();
    if (!send.hasDeadline) return;
    deadlines.erase(send.deadline);
    send.hasDeadline = false;
  }

  static const char* channelForPriority(std::int64_t priority) {
    if (priority >= kUrgentPriority) return kUrgentMessagesStats;
    if (priority <= kSyncPriority) return kSyncMessagesStats;
    return kDefaultMessagesStats;
  }
  // Channel and size are noted in the part, so that countDelivered() adds to the same counters
  // later. Counting is per destination: a message of 100 bytes to two devices adds 2 messages and
  // 200 bytes.
  void countQueued(Outgoing& part) {
    part.channel = channelForPriority(part.frame.priority);
    // A large payload may lie in a memory file beside the frame rather than in it.
    part.countedBytes = static_cast<std::int64_t>(part.frame.payloadLength());
    auto& counters = deliveryCounters[part.channel][part.frame.service];
    counters.messageCount += 1;
    counters.bytes += part.countedBytes;
  }
  void countDelivered(const Outgoing& part) {
    // An empty channel means that the part was not counted when queued, so it must not show up as
    // delivered either.
    if (part.channel.empty()) return;
    auto& counters = deliveryCounters[part.channel][part.frame.service];
    counters.deliveredMessageCount += 1;
    counters.deliveredBytes += part.countedBytes;
  }
  Dictionary deliveryStatistics() const {
    Dictionary channels;
    for (const auto& [channel, services] : deliveryCounters) {
      Dictionary byService;
      for (const auto& [service, c] : services) {
        byService.set(service, Value(Dictionary{{kLocalDeliveryQueueStatBytes, Value(c.bytes)},
                                                {kLocalDeliveryQueueStatMessageCount, Value(c.messageCount)},
                                                {kLocalDeliveryQueueStatDeliveredBytes, Value(c.deliveredBytes)},
                                                {kLocalDeliveryQueueStatDeliveredMessageCount,
                                                 Value(c.deliveredMessageCount)}}));
      }
      channels.set(channel, Value(std::move(byService)));
    }
    return channels;
  }

  // ---- records -------------------------------------------------------------------------

  Record* record(const Uuid& uuid) {
    // The pointer leads into the vector, so it is stale as soon as a record is added or deleted.
    for (auto& r : records)
      if (r.uuid == uuid) return &r;
    return nullptr;
  }

  // Understands two forms: the default-device constant, which follows `active` and finds nothing
  // while no device is active, and "device:" with a unique ID. "device:AB12" looks for the
  // uniqueID "AB12"; the Bluetooth UUID is not compared here.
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

  // Compares the accepted uuid, so a peer that is still being challenged is not found.
  // acceptPeer() closes an older link to the same device, which keeps this to one match.
  Peer* peerFor(const Uuid& uuid) {
    for (auto& [id, peer] : peers)
      if (peer.uuid == uuid) return &peer;
    return nullptr;
  }

  // The name by which the account services reach a connected device that is not paired
  // here: its unique-ID override. None for a paired device or one that announced none.
  const std::string* accountID(const Peer& peer) {
    const auto& id = peer.identity.uniqueIDOverride;
    // The uuid is checked before record() is asked with it. The pointer returned leads into the
    // peer's own identity and lasts as long as that identity is neither replaced nor closed with
    // its peer.
    if (!peer.uuid || record(*peer.uuid) || !id || id->empty()) return nullptr;
    return &*id;
  }

  // The counterpart of recordForDestination() for devices that are connected but not paired. It
  // searches the open links, so a send to such a device fails while it is away rather than waiting
  // for it.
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

  // Starts from what the device said of itself and overwrites pairing, activity and presence with
  // what the engine knows. Presence comes down to whether an accepted peer exists for the device.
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

  // Paired devices come first, in the order of `records`, connected or not. Connected devices
  // known by their account name follow with the pairing flags off.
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

  // The whole list goes out each time, not a difference, so a client can replace its copy without
  // knowing the earlier events.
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
    // Reads the records as they stand, so it has to be called after the change. A peer that was
    // just challenged has no uuid and is not found; acceptPeer() tells it once it has proven the
    // key.
    if (Peer* peer = peerFor(uuid)) {
      Dictionary body{{"paired", Value(record(uuid) != nullptr)}};
      peer->channel->send(wire::ControlFrame{wire::FrameKind::Event, 0, control::kPeerEventPairing, body});
    }
  }

  // ---- the store ------------------------------------------------------------------------

  void load() {
    // Without a path the records live in memory alone; save() leaves early in the same way.
    if (config.storePath.empty()) return;
    auto bytes = files::readFile(config.storePath);
    if (!bytes.ok()) {
      // A store that does not exist is how a first start looks, so it is not logged; other read
      // errors are.
      if (!bytes.error().is(files::kErrorDomain, files::kErrorNotFound))
        engineLog().error("Cannot read paired devices %{public}@: %@", config.storePath.string(), bytes.error());
      return;
    }
    auto parsed = plist::decode(*bytes);
    // Read into locals first, because one unusable entry makes the whole file count as damaged,
    // and `records` must then stay as it was.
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
        if (const Value* key = d->find(kStoreKeyField)) {
          // A key of the wrong type counts as damage. Reading it as "no key" would quietly change
          // how a peer claiming this device is treated.
          if (!key->asData()) {
            good = false;
            break;
          }
          r.key = *key->asData();
        }
        loaded.push_back(std::move(r));
      }
    }
    if (!good) {
      // Moved away, since the next save() would otherwise write over the damaged file.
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
    // `records` must be in place before the active device is looked up in it. An active device
    // that is not among them is dropped.
    records = std::move(loaded);
    active = loadedActive && record(*loadedActive) ? loadedActive : std::nullopt;
    // An earlier version stored its devices without keys. Such a device stays paired (the
    // registry's record, its store and its bond are not this service's to drop), but no
    // peer can prove a key it never had: it is refused until a pairing hands its key over.
    if (config.peersMustProveKey) {
      for (const Record& r : records) {
        if (!r.key.empty()) continue;
        engineLog().error("Paired device %{public}@ was stored without a link key; no peer is taken for it until it is "
                          "paired again",
                          r.uuid);
      }
    }
  }

  // Writes the whole store anew. Presence and activity are cleared in the entries because they
  // describe a moment, and the active device is stored under a key of its own. A failure is
  // logged, and the engine goes on with what it has in memory.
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
      Dictionary entry = f.toDictionary();
      // writeAtomically makes the file readable by its owner alone.
      if (!r.key.empty()) entry.set(kStoreKeyField, Value(r.key));
      devices.emplace_back(std::move(entry));
    }
    root.set("devices", Value(std::move(devices)));
    auto bytes = plist::encode(Value(std::move(root)), plist::Format::Binary);
    if (!bytes.ok()) {
      engineLog().error("Cannot encode paired devices: %@", bytes.error());
      return;
    }
    // The directory may not exist yet. When it cannot be made, that result takes the place of the
    // write's, so the one check below covers both steps.
    auto made = files::createDirectory(config.storePath.parent_path(), files::Intermediates::Create);
    auto written = made.ok() ? files::writeAtomically(config.storePath, *bytes, files::DataProtection::None) : made;
    if (!written.ok()) engineLog().error("Cannot save paired devices: %@", written.error());
  }

  // ---- classifiers ----------------------------------------------------------------------

  bool allowed(const Record& r, const std::string& service) const {
    // The order decides: no set passes everything, then the catch-all classifier does, then a
    // service without configured classifiers is refused, and otherwise one classifier in common is
    // enough. With {A} allowed, a service listed with {A, B} passes and one listed with {B} does
    // not.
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
    // `done` is set before anything else, so a later settle() or expire() on the same send finds
    // it finished and the client gets a single acknowledgement.
    if (send.done) return;
    send.done = true;
    dropDeadline(send);
    send.parts.clear();
    // The sending process may have ended while its message still waited for the device. The
    // message is not called back for that; just its report has nowhere to go.
    auto it = clients.find(send.clientId);
    if (it == clients.end()) return;
    wire::AckFrame ack{send.service, send.identifier, 0, {}};
    if (send.firstError) {
      ack.status = send.firstError->code();
      ack.description = send.firstError->localizedDescription();
    }
    it->second.channel->send(ack);
  }

  // Marks a part finished, whether delivered, failed, cancelled or timed out, and reports the send
  // with its last part. It does not touch the device's queues: callers take the part out of them
  // first.
  void settle(const std::shared_ptr<Outgoing>& part, std::optional<Error> error) {
    // A copy on purpose: part->send is reset below, and the send must live until report() is
    // through with it.
    auto send = part->send;
    if (!send || send->done) return;
    // Comes before the error is moved into firstError, since the transfer's Abort carries its
    // text.
    if (part->resource) finishTransfer(*part, send->clientId, error);
    if (!error) countDelivered(*part);
    part->send.reset();
    if (error && !send->firstError) send->firstError = std::move(error);
    if (send->remaining > 0) --send->remaining;
    if (send->remaining == 0) report(*send);
  }

  // For a send turned away before it was queued. A throwaway Send makes the refusal go out as the
  // same acknowledgement frame a queued send gets; it has no parts and no deadline to clean up.
  void failSendNow(std::uint64_t clientId, const wire::MessageFrame& frame, Error error) {
    Send send;
    send.clientId = clientId;
    send.service = frame.service;
    send.identifier = frame.identifier;
    send.firstError = std::move(error);
    report(send);
  }

  // The key in `queued` is rebuilt from priority and sequence, so neither may change while a part
  // waits there.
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
    // A copy, because report() clears send->parts when the last part is settled, in the middle of
    // this loop. Each part leaves its queue before it is settled, or the queue would keep a part
    // without a send.
    auto parts = send->parts;
    for (auto& part : parts) {
      if (!part->send) continue;
      removePart(part);
      settle(part, makeRVXError(kRVXErrorTimedOut, "The message was not delivered within its time-out"));
    }
  }

  // Ends the file's passage: the phone process stops streaming and the device drops what
  // it has, unless the device itself settled it (error == nothing: delivered).
  void finishTransfer(Outgoing& part, std::uint64_t clientId, const std::optional<Error>& error) {
    const std::string& id = part.frame.identifier;
    outgoingTransfers.erase({clientId, id});
    // After a delivery, or before the file began to stream, dropping the route is enough.
    // Otherwise both ends get an Abort. Callers that have already sent one clear `streaming`
    // beforehand, so that no second one goes out from here.
    if (!error || !part.streaming) return;
    if (Peer* peer = peerFor(part.device)) {
      wire::ResourceFrame abort;
      abort.step = wire::ResourceStep::Abort;
      abort.identifier = id;
      abort.reason = error->localizedDescription();
      peer->channel->send(abort);
    }
    if (auto cit = clients.find(clientId); cit != clients.end()) {
      wire::ResourceFrame abort;
      abort.step = wire::ResourceStep::Abort;
      abort.identifier = id;
      abort.reason = error->localizedDescription();
      cit->second.channel->send(abort);
    }
  }

  // Callers give either the client or the device, depending on the direction of the message. Both
  // maps share one order of age, so an identifier that is evicted leaves both.
  void rememberClientAck(const std::string& identifier, std::optional<std::uint64_t> client, std::optional<Uuid> device) {
    if (client) clientAckToClient[identifier] = *client;
    if (device) clientAckToDevice[identifier] = *device;
    clientAckOrder.push_back(identifier);
    while (clientAckOrder.size() > kMaxClientAckRoutes) {
      clientAckToClient.erase(clientAckOrder.front());
      clientAckToDevice.erase(clientAckOrder.front());
      clientAckOrder.pop_front();
    }
  }

  // Resolves the destinations, makes a part for each, queues them and pumps their devices. Nothing
  // is queued before the last destination is resolved, so one unknown name fails the whole send
  // and no device receives it.
  void acceptSend(std::uint64_t clientId, wire::MessageFrame&& frame,
                  std::optional<wire::ResourceFrame> resource = std::nullopt) {
    auto cit = clients.find(clientId);
    if (cit == clients.end()) return;
    if (frame.identifier.empty()) return;  // nothing to report to
    // The phone side fills "peer" with the destinations, separated by commas.
    std::vector<Uuid> targets;
    std::size_t start = 0;
    // A copy, as frame.peer is cleared further down. For "device:A,device:B" the comma is at 8,
    // giving substr(0, 8) and start 9; then no comma is found, the end 17 is used, and start 18
    // ends the loop. Empty pieces are skipped, so an empty list ends as "No destination".
    const std::string destinations = frame.peer;
    while (start <= destinations.size()) {
      std::size_t comma = destinations.find(',', start);
      if (comma == std::string::npos) comma = destinations.size();
      std::string destination = destinations.substr(start, comma - start);
      start = comma + 1;
      if (destination.empty()) continue;
      Record* r = recordForDestination(destination);
      std::optional<Uuid> target = r ? std::optional<Uuid>(r->uuid) : std::nullopt;
      if (!target && (RVXServiceReachesAccountDevices(frame.service) || frame.allowCloud)) {
        target = accountDeviceForDestination(destination);
        if (target && frame.forceLocal) {
          failSendNow(clientId, frame,
                      makeRVXError(kRVXErrorNoSuchDevice, "Local delivery was asked for, and " + destination +
                                                              " is reached only through the account"));
          return;
        }
      }
      if (!target) {
        failSendNow(clientId, frame,
                    makeRVXError(kRVXErrorNoSuchDevice, "No paired device for destination " + destination));
        return;
      }
      // A device named twice, say once as the default and once by its unique ID, gets the message
      // once.
      if (std::find(targets.begin(), targets.end(), *target) == targets.end()) targets.push_back(*target);
    }
    if (targets.empty()) {
      failSendNow(clientId, frame, makeRVXError(kRVXErrorInvalidArgument, "No destination"));
      return;
    }
    if (resource && targets.size() != 1) {
      failSendNow(clientId, frame, makeRVXError(kRVXErrorInvalidArgument, "A file goes to one device at a time"));
      return;
    }
    if (resource && outgoingTransfers.count({clientId, frame.identifier})) return;  // a repeated Begin
    // Lets deliver() lead a reply to this identifier back to this client. A message that is itself
    // a response is not entered.
    if (!frame.isResponse) rememberResponseOwner(frame.identifier, clientId);
    if (frame.wantsClientAck) rememberClientAck(frame.identifier, clientId, std::nullopt);

    // Seconds from now. A relative expiry of -5 becomes 0, one above RVXMaxMessageTimeout becomes
    // that maximum, and the other kinds of expiry get the maximum.
    double timeout = frame.expiryKind == wire::ExpiryKind::Relative ? frame.expiry : RVXMaxMessageTimeout;
    timeout = std::clamp(timeout, 0.0, RVXMaxMessageTimeout);
    auto send = std::make_shared<Send>();
    send->clientId = clientId;
    send->service = frame.service;
    send->identifier = frame.identifier;
    send->expiryUnixTime = Date::now().unixTime() + timeout;
    // Has to hold the full count before a part can be settled, as settle() counts down from it.
    send->remaining = targets.size();
    // Cleared before the frame is copied into the parts, so the list of destinations does not
    // travel to the devices.
    frame.peer.clear();

    std::vector<Uuid> touched;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const Uuid& target = targets[t];
      auto part = std::make_shared<Outgoing>();
      part->sequence = nextSequence++;
      part->device = target;
      // The payload is copied only for a second destination.
      if (t + 1 == targets.size())
        part->frame = std::move(frame);
      else
        part->frame = frame;
      part->send = send;
      if (resource) {
        // Can be moved in a loop because a file has exactly one target, as checked above.
        part->resource = std::move(resource);
        part->resource->header.peer.clear();
        outgoingTransfers[{clientId, send->identifier}] = part;
      }
      send->parts.push_back(part);
      auto& dq = queues[target];
      const wire::MessageFrame& sent = part->frame;
      // Within one service, a waiting message with the same queueOneIdentifier gives way to the
      // new one, and its sender is told kRVXErrorSuperseded. A message already in flight is no
      // longer in `queued` and goes on as it was.
      if (!sent.queueOneIdentifier.empty()) {
        for (auto it = dq.queued.begin(); it != dq.queued.end();) {
          auto& old = it->second;
          if (old->frame.service == sent.service && old->frame.queueOneIdentifier == sent.queueOneIdentifier) {
            // The pointer is copied because erasing the entry ends the reference `old`, while the
            // part still has to be settled.
            auto replaced = old;
            it = dq.queued.erase(it);
            settle(replaced, makeRVXError(kRVXErrorSuperseded, "Replaced by a later message of the same queue"));
          } else {
            ++it;
          }
        }
      }
      // The map sorts upwards, so the priority is negated: priority 300 with sequence 9 gives
      // (-300, 9) and goes ahead of priority 200 with sequence 4, which gives (-200, 4). Equal
      // priorities go by sequence.
      dq.queued.emplace(std::make_pair(-sent.priority, part->sequence), part);
      countQueued(*part);
      touched.push_back(target);
    }
    // Comes before the pump, which may settle the send at once when it is fire-and-forget.
    // report() then takes the deadline away again; a deadline added afterwards would stay behind
    // on a finished send.
    addDeadline(send, timeout);
    for (const auto& uuid : touched) pump(uuid);
  }

  // emplace() does not overwrite, so the first client to use an identifier keeps it, and a key
  // enters the order of age just once.
  void rememberResponseOwner(const std::string& identifier, std::uint64_t clientId) {
    auto [it, added] = responseOwners.emplace(identifier, clientId);
    if (added) responseOwnerOrder.push_back(&it->first);
    while (responseOwnerOrder.size() > kMaxResponseOwners) {
      // Erased through an iterator because the deque's pointer leads to the very key that is
      // destroyed here. The pointer itself is dropped next, without being read again.
      responseOwners.erase(responseOwners.find(*responseOwnerOrder.front()));
      responseOwnerOrder.pop_front();
    }
  }

  // Sends to one device what may go now, and does nothing while the device is not connected. It
  // can therefore be called after whatever may have opened the way: a new message, an
  // acknowledgement, a connection or changed classifiers.
  void pump(const Uuid& uuid) {
    Peer* peer = peerFor(uuid);
    Record* r = record(uuid);
    if (!peer || (!r && !accountID(*peer))) return;
    auto qit = queues.find(uuid);
    if (qit == queues.end()) return;
    auto& dq = qit->second;
    double now = Date::now().unixTime();
    // The limit counts parts not yet acknowledged: with a limit of 2 and two in flight the loop
    // stops until peerAck() frees a place and pumps again. A message whose service is not allowed
    // is stepped over and keeps its place, so it does not block those behind it.
    for (auto it = dq.queued.begin(); it != dq.queued.end() && dq.inFlight.size() < config.maxInFlightPerDevice;) {
      auto part = it->second;
      // A device that is not paired here hears the account services only.
      if (r ? !allowed(*r, part->frame.service)
            : !(RVXServiceReachesAccountDevices(part->frame.service) || part->frame.allowCloud)) {
        ++it;
        continue;
      }
      it = dq.queued.erase(it);
      // Sent as it waits (its expiry brought up to date): it stays whole for a resend.
      wire::MessageFrame& frame = part->frame;
      // The device gets the time that is left. A message with a 30-second time-out that waited 12
      // goes out with 18, and a negative rest becomes 0. With enforceRemoteTimeout it gets the
      // wall-clock moment itself.
      double expiry = part->send ? part->send->expiryUnixTime : now;
      if (frame.enforceRemoteTimeout) {
        frame.expiryKind = wire::ExpiryKind::Absolute;
        frame.expiry = expiry;
      } else {
        frame.expiryKind = wire::ExpiryKind::Relative;
        frame.expiry = std::max(0.0, expiry - now);
      }
      if (part->resource) {
        wire::ResourceFrame begin = *part->resource;
        begin.header.expiryKind = frame.expiryKind;
        begin.header.expiry = frame.expiry;
        // The bytes go on a socket of their own between sender and device, so that a file
        // neither passes through here nor holds the link up; chunks when there is none.
        wire::ResourceFrame go;
        go.step = wire::ResourceStep::Go;
        go.identifier = frame.identifier;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
          // Room for a few chunks in flight, so that sender and device seldom wait on
          // each other's wake-ups.
          int size = 4 << 20;
          for (int fd : pair) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
          begin.viaSocket = go.viaSocket = true;
          begin.descriptor = std::make_shared<wire::Descriptor>(pair[1]);
          go.descriptor = std::make_shared<wire::Descriptor>(pair[0]);
        }
        // Begin goes to the device before the sender hears Go, and the part is marked as streaming
        // in between, since clientResource() drops chunks and End of a file that is not streaming.
        peer->channel->send(begin);
        part->inFlight = true;
        part->streaming = true;
        dq.inFlight[frame.identifier] = part;
        if (part->send)
          if (auto cit = clients.find(part->send->clientId); cit != clients.end()) cit->second.channel->send(go);
        continue;
      }
      peer->channel->sendMessage(frame);
      // No acknowledgement will come for such a message, so passing it to the link counts as
      // delivery, and it takes up none of the places in flight.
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
    // Taken out of the map whole before the parts are settled. Messages held from the device
    // disappear with it.
    DeviceQueue dq = std::move(qit->second);
    queues.erase(qit);
    for (auto& [key, part] : dq.queued) settle(part, makeRVXError(code, why));
    for (auto& [id, part] : dq.inFlight) settle(part, makeRVXError(code, why));
  }

  // ---- incoming -------------------------------------------------------------------------

  // True when handed to at least one client.
  // True when handed to at least one client; the frame is then taken (kept until a
  // receiver acknowledges it, when any receiver acknowledges).
  bool route(const Record& r, wire::MessageFrame& frame) {
    if (!allowed(r, frame.service)) return false;
    // Names the sender in the form recordForDestination() understands, so a client can use it as
    // the destination of its reply.
    frame.peer = "device:" + r.uniqueID;
    std::vector<std::uint64_t> receivers;
    if (!deliver(frame, &receivers)) return false;
    keepUntilTaken(r.uuid, frame, receivers);
    return true;
  }

  // With `receivers`, the processes it went to that acknowledge what they take.
  bool deliver(const wire::MessageFrame& frame, std::vector<std::uint64_t>* receivers = nullptr) {
    auto handTo = [&](Client& client) {
      client.channel->sendMessage(frame);
      if (receivers && client.acknowledges) receivers->push_back(client.id);
    };
    // A response goes to the process that sent the request, and to no other, while that process is
    // connected and has the service open. Failing that, it is delivered like an ordinary message.
    if (frame.isResponse) {
      auto owner = responseOwners.find(frame.inReplyTo);
      if (owner != responseOwners.end()) {
        auto cit = clients.find(owner->second);
        if (cit != clients.end() && cit->second.services.count(frame.service)) {
          handTo(cit->second);
          return true;
        }
      }
    }
    bool delivered = false;
    for (std::uint64_t id : receiversOf(frame.service, frame.subService)) {
      handTo(clients[id]);
      delivered = true;
    }
    return delivered;
  }

  void keepUntilTaken(const Uuid& device, wire::MessageFrame& frame, const std::vector<std::uint64_t>& receivers) {
    // When no receiver acknowledges, nothing would ever end an entry, so the message is done with
    // once it was sent.
    if (receivers.empty()) return;
    // The key, and the size counted below, are read before the frame is moved into its entry.
    auto key = std::make_pair(frame.service, frame.identifier);
    if (auto it = handedOverIndex.find(key); it != handedOverIndex.end()) {
      // The device sent it again (it did not hear our acknowledgement): one entry.
      auto& kept = handedOver[it->second];
      kept.waiting.insert(receivers.begin(), receivers.end());
      return;
    }
    std::uint64_t sequence = nextHandOver++;
    handedOverBytes += frame.payload.size();
    handedOver.emplace(sequence, HandedOver{device, std::move(frame), {receivers.begin(), receivers.end()}});
    handedOverIndex.emplace(std::move(key), sequence);
    // Drops the oldest until both limits hold. The new entry is the last candidate, so a single
    // payload above the byte limit is not kept at all. An evicted message has already been sent to
    // its receivers; what is lost is the chance to hand it over again.
    while (handedOver.size() > kMaxHandedOver || handedOverBytes > kMaxHandedOverBytes) {
      auto oldest = handedOver.begin();
      engineLog().error("No longer keeping message %{public}@ of %{public}@ for its acknowledgement: too many kept",
                        oldest->second.frame.identifier, oldest->second.frame.service);
      forgetHandedOver(oldest);
    }
  }

  // The index entry and the byte count are worked out from the frame, so both steps come before
  // its payload is given away and the entry erased.
  void forgetHandedOver(std::map<std::uint64_t, HandedOver>::iterator it) {
    handedOverIndex.erase({it->second.frame.service, it->second.frame.identifier});
    handedOverBytes -= it->second.frame.payload.size();
    wire::recyclePayloadBuffer(std::move(it->second.frame.payload));
    handedOver.erase(it);
  }

  // A process acknowledged a device message it took in (or refused it, status not 0).
  // False when no such message waits for that process.
  bool clientTookMessage(std::uint64_t clientId, const wire::AckFrame& ack) {
    // Files and messages are acknowledged with the same kind of frame. False lets clientTookFile()
    // go on to look for a file of that identifier.
    auto index = handedOverIndex.find({ack.service, ack.identifier});
    if (index == handedOverIndex.end()) return false;
    auto it = handedOver.find(index->second);
    if (it == handedOver.end() || !it->second.waiting.count(clientId)) return false;
    if (ack.status == 0) {
      forgetHandedOver(it);
      return true;
    }
    it->second.waiting.erase(clientId);
    // The last receiver refused. The braces copy the number into a vector, which is needed because
    // handOverAgain() erases the entry that `it` points to.
    if (it->second.waiting.empty()) handOverAgain({it->first});
    return true;
  }

  // The process ended: what it did not acknowledge, and no other receiver did, goes again.
  void clientEnded(std::uint64_t clientId) {
    // Gathered first, because handOverAgain() both erases from and adds to the map walked here.
    // removeClient() has taken the process out of `clients` by now, so its messages are not routed
    // back to it.
    std::vector<std::uint64_t> again;
    for (auto& [sequence, kept] : handedOver) {
      if (kept.waiting.erase(clientId) && kept.waiting.empty()) again.push_back(sequence);
    }
    handOverAgain(again);
  }

  // In arrival order: routed to the processes that have the service open now, else held.
  void handOverAgain(const std::vector<std::uint64_t>& sequences) {
    // The entries leave map and index before the first is routed. route() may keep a message anew
    // under a new number, and an index entry left over would make keepUntilTaken() treat it as a
    // repeat and add to an entry already emptied.
    std::vector<HandedOver> frames;
    for (std::uint64_t sequence : sequences) {
      auto it = handedOver.find(sequence);
      if (it == handedOver.end()) continue;
      handedOverIndex.erase({it->second.frame.service, it->second.frame.identifier});
      handedOverBytes -= it->second.frame.payload.size();
      frames.push_back(std::move(it->second));
      handedOver.erase(it);
    }
    double now = Date::now().unixTime();
    for (auto& kept : frames) {
      wire::MessageFrame& frame = kept.frame;
      // Messages with an absolute expiry that has passed while they were kept are let go here
      // without a further word.
      if (frame.expiryKind == wire::ExpiryKind::Absolute && frame.expiry < now) continue;
      Record* r = record(kept.device);
      if (!r) continue;  // the device was deleted since
      engineLog().log("Message %{public}@ of %{public}@ was not acknowledged by the process it went to; handing it over again",
                      frame.identifier, frame.service);
      // route() moves the frame out only when it returns true, so after a false it is still whole
      // for hold().
      if (route(*r, frame)) continue;
      if (config.serviceAwaited && allowed(*r, frame.service)) config.serviceAwaited(frame.service);
      hold(kept.device, std::move(frame));
    }
  }

  // The processes that have the service open; of them, those that serve the sub-service
  // when any does.
  std::vector<std::uint64_t> receiversOf(const std::string& service, const std::string& subService) {
    // For example, processes 3 and 5 have the service open and 5 serves the sub-service "x": a
    // message for "x" goes to 5 alone, while one for "y", or without a sub-service, goes to both.
    std::vector<std::uint64_t> all, serving;
    for (auto& [id, client] : clients) {
      if (!client.services.count(service)) continue;
      all.push_back(id);
      if (subService.empty()) continue;
      auto it = client.subServices.find(service);
      if (it != client.subServices.end() && it->second.count(subService)) serving.push_back(id);
    }
    return serving.empty() ? all : serving;
  }

  void hold(const Uuid& uuid, wire::MessageFrame&& frame) {
    // Makes the device's queue if there is none yet. Messages from the device have been
    // acknowledged to it before they get here, so one dropped for want of room is not sent again
    // by the device on that account.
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
    // Swapped out so that the loop has a fixed list to work on. What cannot go yet is put back in
    // its old order, and messages whose absolute expiry has passed fall away.
    std::deque<wire::MessageFrame> held;
    held.swap(qit->second.held);
    double now = Date::now().unixTime();
    for (auto& frame : held) {
      if (frame.expiryKind == wire::ExpiryKind::Absolute && frame.expiry < now) continue;
      if ((service && frame.service != *service) || !route(*r, frame)) qit->second.held.push_back(std::move(frame));
    }
  }

  void peerMessage(Peer& peer, wire::MessageFrame&& frame) {
    // Captures the frame by reference and reads its service and identifier, so it must not be
    // called after the frame was moved.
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
    // Acknowledged before delivery: from here on the engine answers for a paired device's message,
    // by keeping it until a process takes it or by holding it. The refusals above come earlier, as
    // the device is to hear one status per message.
    ack(0, {});
    if (frame.wantsClientAck && peer.uuid) rememberClientAck(frame.identifier, std::nullopt, *peer.uuid);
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
    if (route(*r, frame)) return;
    // The optional callback learns that a message waits for a service nobody has open. It is not
    // called when the classifiers keep the message back, since opening the service would not
    // release it then.
    if (config.serviceAwaited && allowed(*r, frame.service)) config.serviceAwaited(frame.service);
    hold(uuid, std::move(frame));
  }

  void peerAck(Peer& peer, const wire::AckFrame& ack) {
    if (!peer.uuid) return;
    Uuid uuid = *peer.uuid;
    auto qit = queues.find(uuid);
    if (qit == queues.end()) return;
    auto it = qit->second.inFlight.find(ack.identifier);
    if (it == qit->second.inFlight.end()) return;  // late: already settled
    auto part = it->second;
    // Leaves inFlight before the part is settled, so that the pump at the end finds the place free
    // and can send the next message.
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

  // Two things arrive as a Hello: an announced identity and the proof that answers a challenge. An
  // identity leads straight to acceptPeer(), unless it names a paired device that needs a proof
  // and this peer has not been accepted for it yet.
  void peerHello(std::uint64_t peerId, const wire::ControlFrame& hello) {
    auto pit = peers.find(peerId);
    if (pit == peers.end()) return;
    if (hello.name == control::kPeerProof) return peerProved(peerId, hello);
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
    Peer& peer = pit->second;
    // A peer that proved this device on this connection announces itself again freely; a
    // claim of a paired device otherwise replaces nothing and writes nothing until the
    // peer has proven the device's link key.
    if (const Record* r = record(uuid); r && needsProof(*r) && peer.uuid != uuid) {
      // Kept on the peer because the later answer carries just the proof; peerProved() passes this
      // identity on to acceptPeer(). The record of the device is not touched yet.
      peer.identity = *fields;
      return challenge(peer, uuid, wire::FrameKind::Hello, hello.request);
    }
    acceptPeer(peerId, uuid, *fields, hello.request);
  }

  // Makes the peer prove the link key of `uuid` before it is taken for that device; what
  // it was taken for until now (an unpaired claim) it is no longer.
  void challenge(Peer& peer, const Uuid& uuid, wire::FrameKind kind, std::uint32_t request) {
    if (peer.uuid) {
      Uuid previous = *peer.uuid;
      // The identity goes before the messages in flight are put back, so that a pump for the
      // previous device no longer finds this peer.
      peer.uuid.reset();
      dropPeerTransfers(peer.id, previous);
      requeueInFlight(previous);
      broadcastDevices();
    }
    auto nonce = crypto::randomBytes(kChallengeLength);
    if (!nonce.ok()) {
      engineLog().error("Cannot make a challenge for the peer claiming %{public}@: %@", uuid, nonce.error());
      // The reference `peer` is dead after this call, as closePeer() erases the entry; the id is
      // passed by value. Without random bytes there is nothing to prove against, so the peer is
      // closed rather than accepted.
      return closePeer(peer.id);
    }
    peer.claimed = uuid;
    peer.challenge = std::move(*nonce);
    const char* name = kind == wire::FrameKind::Hello ? control::kPeerHello : control::kPeerEventPairing;
    peer.channel->send(wire::ControlFrame{kind, request, name, Dictionary{{"challenge", Value(peer.challenge)}}});
  }

  void peerProved(std::uint64_t peerId, const wire::ControlFrame& answer) {
    auto pit = peers.find(peerId);
    if (pit == peers.end()) return;
    Peer& peer = pit->second;
    // A proof that nobody asked for is ignored, including a second answer to the same challenge.
    if (!peer.claimed || peer.challenge.empty()) return;  // nothing was asked
    Uuid uuid = *peer.claimed;
    // Used up before the answer is judged, so a wrong answer cannot be followed by another try on
    // the same bytes. It has to be moved out before peer.challenge is cleared.
    Data challenge = std::move(peer.challenge);
    peer.claimed.reset();
    peer.challenge.clear();
    Record* r = record(uuid);
    if (!r) return acceptPeer(peerId, uuid, peer.identity, answer.request);  // unpaired meanwhile
    const Data* proof = answer.body.get("proof").asData();
    if (!proof) {
      // A device that holds no key for this pairing (yet): it stays connected and unpaired.
      engineLog().log("Peer claiming %{public}@ holds no link key for it; it stays unpaired", uuid);
      peer.channel->send(wire::ControlFrame{wire::FrameKind::Hello, answer.request, control::kPeerHello,
                                            Dictionary{{"paired", Value(false)}}});
      return;
    }
    if (r->key.empty()) {
      // Stored without a key (an earlier version) or added without one: nothing to prove.
      engineLog().error("Peer claiming %{public}@ is refused: the device holds no link key here; it must be paired again",
                        uuid);
      peer.channel->send(wire::ControlFrame{
          wire::FrameKind::Hello, answer.request, control::kPeerHello,
          errorBody(makeRVXError(kRVXErrorNotPaired, "The device has no link key here; pair it again"))});
      return closePeer(peerId);
    }
    auto expected = peerProof(r->key, challenge, uuid);
    // The comparison takes the same time wherever the bytes differ, so its duration does not tell
    // how much of a proof was right. A failure to compute the expected value is treated like a
    // wrong proof.
    if (!expected.ok() || !crypto::constantTimeEqual(*expected, *proof)) {
      engineLog().error("Peer claiming %{public}@ did not prove the device's link key; refusing it", uuid);
      peer.channel->send(wire::ControlFrame{
          wire::FrameKind::Hello, answer.request, control::kPeerHello,
          errorBody(makeRVXError(kRVXErrorNotPaired, "The device's link key was not proven"))});
      return closePeer(peerId);
    }
    acceptPeer(peerId, uuid, peer.identity, answer.request);
  }

  // The peer is the device `uuid` from now on: a proven paired device, or one not paired.
  void acceptPeer(std::uint64_t peerId, const Uuid& uuid, const RVXDevice::Fields& fields, std::uint32_t request) {
    // Keeps one link per device. closePeer() puts the older link's unacknowledged messages back in
    // the queue, and the pump at the end sends them over the new one. The loop must end there
    // because closePeer() erases from the map it walks.
    for (auto& [id, other] : peers) {
      if (id != peerId && other.uuid == uuid) {
        engineLog().log("Peer %{public}@ connected again; dropping the older link", uuid);
        closePeer(id);
        break;
      }
    }
    auto pit = peers.find(peerId);
    if (pit == peers.end()) return;
    bool moved = pit->second.uuid && *pit->second.uuid != uuid;
    std::optional<Uuid> previous = pit->second.uuid;
    pit->second.uuid = uuid;
    pit->second.identity = fields;
    // The connection stood for another device until now; what was in flight to that one goes back
    // to its own queue.
    if (moved) requeueInFlight(*previous);
    Record* r = record(uuid);
    if (r) {
      // The announcement replaces the stored identity, but not the unique ID, which the engine
      // gave out and clients use to address the device.
      std::string uniqueID = r->uniqueID;
      r->identity = fields;
      r->identity.uniqueID = uniqueID;
      save();
    }
    Dictionary reply{{"paired", Value(r != nullptr)}};
    if (r) reply.set("uniqueID", Value(r->uniqueID));
    // Asked on its own (a Hello) or by a pairing that came while it was connected.
    wire::FrameKind kind = request ? wire::FrameKind::Hello : wire::FrameKind::Event;
    pit->second.channel->send(
        wire::ControlFrame{kind, request, request ? control::kPeerHello : control::kPeerEventPairing, reply});
    engineLog().log("Peer %{public}@ (%@) connected, paired=%d", uuid, fields.name, r != nullptr);
    broadcastDevices();
    pump(uuid);
  }

  // Puts unacknowledged messages back under their old key, so they go out again in their former
  // order. A device that received one but lost the link before its acknowledgement arrived will
  // get that message a second time.
  void requeueInFlight(const Uuid& uuid) {
    auto qit = queues.find(uuid);
    if (qit == queues.end()) return;
    auto& dq = qit->second;
    std::vector<std::shared_ptr<Outgoing>> broken;
    for (auto& [id, part] : dq.inFlight) {
      part->inFlight = false;
      // A file's chunks went by already: it cannot be sent again from here.
      if (part->streaming) {
        broken.push_back(part);
        continue;
      }
      dq.queued.emplace(std::make_pair(-part->frame.priority, part->sequence), part);
    }
    dq.inFlight.clear();
    // `streaming` is still set on these parts, so finishTransfer() tells the sender to stop.
    for (auto& part : broken)
      settle(part, makeRVXError(kRVXErrorLinkUnavailable, "The device went away during the file's transfer"));
  }

  void closePeer(std::uint64_t peerId) {
    auto pit = peers.find(peerId);
    if (pit == peers.end()) return;
    auto channel = pit->second.channel;
    auto uuid = pit->second.uuid;
    // Erased before the channel is closed and the rest cleaned up. Lookups no longer find the
    // peer, and a second closePeer() for the same id, such as the one from the channel's close
    // handler, returns at once. References to the Peer end here.
    peers.erase(pit);
    channel->close();
    dropPeerTransfers(peerId, uuid);
    if (uuid) {
      requeueInFlight(*uuid);
      engineLog().log("Peer %{public}@ went away", *uuid);
      broadcastDevices();
    }
  }

  // ---- files ----------------------------------------------------------------------------

  void clientResource(std::uint64_t clientId, wire::ResourceFrame&& f) {
    // A Begin becomes a send like a message, with the file's header as its frame, and waits its
    // turn in the queue. Later steps find their part by client and identifier and are passed on
    // only while it is streaming.
    if (f.step == wire::ResourceStep::Begin) {
      if (!wire::isSafeResourceName(f.name)) {
        failSendNow(clientId, f.header, makeRVXError(kRVXErrorInvalidArgument, "The file name is not safe"));
        return;
      }
      // A copy, since the whole resource frame is moved into the same call.
      wire::MessageFrame header = f.header;
      return acceptSend(clientId, std::move(header), std::move(f));
    }
    auto it = outgoingTransfers.find({clientId, f.identifier});
    if (it == outgoingTransfers.end()) return;  // settled already, or never begun
    auto part = it->second;
    Peer* peer = part->streaming ? peerFor(part->device) : nullptr;
    if (!peer) return;
    switch (f.step) {
      case wire::ResourceStep::Chunk:
        peer->channel->sendEncoded(std::move(f.encoded));
        return;
      case wire::ResourceStep::End:
        peer->channel->send(f);
        return;  // the device's acknowledgement settles it
      case wire::ResourceStep::Abort: {
        // The route goes, the device is told and `streaming` is cleared before the part is
        // settled, so that finishTransfer() does not send a second Abort. The pump afterwards uses
        // the place in flight that the file has given up.
        outgoingTransfers.erase(it);
        peer->channel->send(f);
        auto qit = queues.find(part->device);
        if (qit != queues.end()) qit->second.inFlight.erase(part->frame.identifier);
        part->streaming = false;
        settle(part, makeRVXError(kRVXErrorServiceClosed, "The sender gave the file up: " + f.reason));
        pump(part->device);
        return;
      }
      default:
        return;
    }
  }

  void peerResource(Peer& peer, wire::ResourceFrame&& f) {
    // Keyed by the peer's id rather than the device's UUID, so a file begun over an earlier link
    // is not continued by frames from a new one.
    const auto key = std::make_pair(peer.id, f.transfer());
    if (f.step != wire::ResourceStep::Begin) {
      auto it = incomingTransfers.find(key);
      if (it == incomingTransfers.end()) return;
      // Copied because the transfer is erased below, on End or Abort, before the frame is passed
      // on to its receivers.
      std::vector<std::uint64_t> receivers = it->second.clients;
      bool last = f.step == wire::ResourceStep::End || f.step == wire::ResourceStep::Abort;
      if (f.step == wire::ResourceStep::End && !it->second.fireAndForget) {
        // Waits for the receivers that can still say yes. With receivers 3, 5 and 7, of which 5
        // has declined and 7 has ended, it waits for 3. If none is left, the device hears at once
        // that no process took the file.
        AwaitedFile awaited{it->second.service, {}};
        for (std::uint64_t id : receivers)
          if (clients.count(id) && !it->second.declined.count(id)) awaited.waiting.insert(id);
        if (awaited.waiting.empty()) {
          peer.channel->send(wire::AckFrame{it->second.service, f.identifier, kRVXErrorServiceClosed,
                                            "No process took the file"});
        } else {
          awaitedFiles[key] = std::move(awaited);
        }
      }
      if (last) incomingTransfers.erase(it);
      for (std::size_t i = 0; i < receivers.size(); ++i) {
        auto cit = clients.find(receivers[i]);
        if (cit == clients.end()) continue;
        if (f.step == wire::ResourceStep::Chunk) {
          // The last receiver gets the bytes themselves and the others a copy, so a chunk for one
          // process is not copied here.
          Data bytes = i + 1 == receivers.size() ? std::move(f.encoded) : f.encoded;
          cit->second.channel->sendEncoded(std::move(bytes));
        } else {
          cit->second.channel->send(f);
        }
      }
      return;
    }
    auto refuse = [&](RVXErrorCode code, const std::string& why) {
      engineLog().error("Refusing the file %{public}@ of %{public}@ from the device: %{public}@", f.header.identifier,
                        f.header.service, why);
      if (!f.header.fireAndForget)
        peer.channel->send(wire::AckFrame{f.header.service, f.header.identifier, code, why});
    };
    Record* r = peer.uuid ? record(*peer.uuid) : nullptr;
    const std::string* accountDevice = r ? nullptr : accountID(peer);
    if (!r && !(accountDevice && RVXServiceReachesAccountDevices(f.header.service)))
      return refuse(kRVXErrorNotPaired, "The device is not paired");
    if (r && !allowed(*r, f.header.service)) return refuse(kRVXErrorDropped, "No allowed traffic classifier");
    if (!wire::isSafeResourceName(f.name)) return refuse(kRVXErrorInvalidArgument, "The file name is not safe");
    if (incomingTransfers.count(key)) return refuse(kRVXErrorInvalidArgument, "The file is on its way already");
    std::vector<std::uint64_t> receivers;
    // The same preference as in deliver(): a file that answers a request goes to the process that
    // asked, while that one has the service open, and otherwise to the service's receivers.
    if (f.header.isResponse) {
      auto owner = responseOwners.find(f.header.inReplyTo);
      if (owner != responseOwners.end()) {
        auto cit = clients.find(owner->second);
        if (cit != clients.end() && cit->second.services.count(f.header.service)) receivers.push_back(owner->second);
      }
    }
    if (receivers.empty()) receivers = receiversOf(f.header.service, f.header.subService);
    // A file is not held: it would have to be kept whole.
    if (receivers.empty()) return refuse(kRVXErrorServiceClosed, "No process has the service open");
    f.header.peer = "device:" + (r ? r->uniqueID : *accountDevice);
    if (f.header.wantsClientAck && peer.uuid) rememberClientAck(f.header.identifier, std::nullopt, *peer.uuid);
    // A device that asked for a socket waits for Go. With one receiver the bytes go on a
    // socket joined between the two, never through here; with several, as chunks.
    const bool waits = f.viaSocket;
    f.viaSocket = false;
    // What came with the device's own Begin is not forwarded. A receiver sees viaSocket only when
    // a pair is made below.
    f.descriptor.reset();
    wire::ResourceFrame go;
    go.step = wire::ResourceStep::Go;
    go.identifier = f.header.identifier;
    int pair[2];
    if (waits && receivers.size() == 1 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      // 4 << 20 asks for a send buffer of 4,194,304 bytes on both ends. The result is not looked
      // at, since the transfer works with a smaller buffer too, just with more waiting.
      int size = 4 << 20;
      for (int fd : pair) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      f.viaSocket = go.viaSocket = true;
      f.descriptor = std::make_shared<wire::Descriptor>(pair[1]);
      go.descriptor = std::make_shared<wire::Descriptor>(pair[0]);
    }
    // Entered before the Begin goes out, so that an early refusal from a receiver, and the
    // device's next step, find the transfer.
    incomingTransfers[key] = IncomingTransfer{f.header.service, receivers, f.header.fireAndForget, {}};
    for (std::uint64_t id : receivers) clients[id].channel->send(f);
    // Sent last, after the receivers have been given their Begin. When no socket pair was made it
    // goes without a descriptor, and the file arrives as chunks.
    if (waits) peer.channel->send(go);
  }

  // A receiving process's word on a device's file: status 0 when it took the file whole.
  void clientTookFile(std::uint64_t clientId, const wire::AckFrame& answer) {
    // Ack frames from a process end up here, for messages as well as files. They are tried in turn
    // against a kept message, a file whose End has come, and a file still on its way.
    if (clientTookMessage(clientId, answer)) return;
    for (auto it = awaitedFiles.begin(); it != awaitedFiles.end(); ++it) {
      if (it->first.second != answer.identifier || !it->second.waiting.count(clientId)) continue;
      if (answer.status == 0) return settleAwaitedFile(it, 0, {});
      // A refusal takes out one receiver. The device is told when nobody is left to wait for, with
      // the status of the last one to refuse.
      it->second.waiting.erase(clientId);
      if (it->second.waiting.empty())
        settleAwaitedFile(it, answer.status, answer.description.empty() ? "No process took the file" : answer.description);
      return;
    }
    // Before the End, a receiver can only say no.
    if (answer.status == 0) return;
    for (auto& [key, transfer] : incomingTransfers) {
      if (key.second != answer.identifier) continue;
      if (std::find(transfer.clients.begin(), transfer.clients.end(), clientId) == transfer.clients.end()) continue;
      transfer.declined.insert(clientId);
      return;
    }
  }

  // Erases the entry, so `it` must not be used afterwards; a caller that walks the map has to step
  // on beforehand.
  void settleAwaitedFile(std::map<std::pair<std::uint64_t, std::string>, AwaitedFile>::iterator it, std::int64_t status,
                         const std::string& why) {
    if (auto pit = peers.find(it->first.first); pit != peers.end())
      pit->second.channel->send(wire::AckFrame{it->second.service, it->first.second, status, why});
    awaitedFiles.erase(it);
  }

  void dropPeerTransfers(std::uint64_t peerId, const std::optional<Uuid>& uuid) {
    // Files that still wait for a process's word are forgotten without an answer to the device.
    // Receivers of a file in mid-transfer get an Abort below, so they do not wait for chunks that
    // will not come.
    std::erase_if(awaitedFiles, [&](const auto& entry) { return entry.first.first == peerId; });
    for (auto it = incomingTransfers.begin(); it != incomingTransfers.end();) {
      if (it->first.first != peerId) {
        ++it;
        continue;
      }
      wire::ResourceFrame abort;
      abort.step = wire::ResourceStep::Abort;
      abort.identifier = it->first.second;
      abort.reason = "The device went away during the file's transfer";
      for (std::uint64_t id : it->second.clients)
        if (auto cit = clients.find(id); cit != clients.end()) cit->second.channel->send(abort);
      it = incomingTransfers.erase(it);
    }
    for (auto it = streamEnds.begin(); it != streamEnds.end();) {
      if (it->second.fromPeer && it->second.owner == peerId) {
        if (it->second.timer) it->second.timer->cancel();
        it = streamEnds.erase(it);
      } else {
        ++it;
      }
    }
    (void)uuid;
  }

  void dropClientTransfers(std::uint64_t clientId) {
    // Gathered first, because settle() reaches finishTransfer(), which erases from
    // outgoingTransfers too.
    std::vector<std::shared_ptr<Outgoing>> broken;
    for (auto it = outgoingTransfers.begin(); it != outgoingTransfers.end();) {
      if (it->first.first == clientId) {
        broken.push_back(it->second);
        it = outgoingTransfers.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& part : broken) {
      if (part->streaming) {
        if (Peer* peer = peerFor(part->device)) {
          wire::ResourceFrame abort;
          abort.step = wire::ResourceStep::Abort;
          abort.identifier = part->frame.identifier;
          abort.reason = "The sender went away during the file's transfer";
          peer->channel->send(abort);
        }
        // Cleared now that the device has its Abort, so that finishTransfer() does not send
        // another.
        part->streaming = false;
      }
      removePart(part);
      settle(part, makeRVXError(kRVXErrorServiceClosed, "The sender went away"));
    }
    // The other receivers of a device's file go on getting it. Ordinary messages this client sent
    // are not touched here and stay in their queues.
    for (auto& [key, transfer] : incomingTransfers) std::erase(transfer.clients, clientId);
    for (auto it = streamEnds.begin(); it != streamEnds.end();) {
      if (!it->second.fromPeer && it->second.owner == clientId) {
        if (it->second.timer) it->second.timer->cancel();
        it = streamEnds.erase(it);
      } else {
        ++it;
      }
    }
  }

  // ---- device connections ---------------------------------------------------------------

  void sendStream(bool toPeer, std::uint64_t owner, wire::StreamFrame frame) {
    // Clients and peers are told apart by `toPeer`. A frame for an owner that has gone is dropped.
    if (toPeer) {
      if (auto pit = peers.find(owner); pit != peers.end()) pit->second.channel->send(frame);
    } else if (auto cit = clients.find(owner); cit != clients.end()) {
      cit->second.channel->send(frame);
    }
  }

  void failStream(bool toPeer, std::uint64_t owner, std::uint32_t request, const std::string& name, RVXErrorCode code,
                  const std::string& why) {
    wire::StreamFrame failed;
    failed.step = wire::StreamStep::Failed;
    failed.request = request;
    failed.name = name;
    failed.code = code;
    failed.description = why;
    sendStream(toPeer, owner, std::move(failed));
  }

  // One end asks for the stream `name` with `device`: joined at once when the other end
  // waits, else it waits (at most `timeout` seconds).
  void openStream(bool fromPeer, std::uint64_t owner, const Uuid& device, const wire::StreamFrame& open) {
    const auto key = std::make_pair(device, open.name);
    auto it = streamEnds.find(key);
    // Two opens from the same side cannot be joined to each other. The second is refused, and the
    // first goes on waiting.
    if (it != streamEnds.end() && it->second.fromPeer == fromPeer) {
      return failStream(fromPeer, owner, open.request, open.name, kRVXErrorInvalidArgument,
                        "This end has the stream name open already");
    }
    if (it != streamEnds.end()) {
      // Copied before the entry is erased. With the entry gone and the timer cancelled, the end
      // that waited gets no time-out after it was joined.
      StreamEnd other = it->second;
      streamEnds.erase(it);
      if (other.timer) other.timer->cancel();
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        // Both ends are told, as the one that waited has already been taken out of streamEnds and
        // would otherwise hear nothing more.
        const std::string why = "Cannot make the joined socket";
        failStream(fromPeer, owner, open.request, open.name, kRVXErrorLinkUnavailable, why);
        return failStream(other.fromPeer, other.owner, other.request, open.name, kRVXErrorLinkUnavailable, why);
      }
      wire::StreamFrame mine;
      mine.step = wire::StreamStep::Joined;
      mine.request = open.request;
      mine.name = open.name;
      mine.descriptor = std::make_shared<wire::Descriptor>(pair[0]);
      wire::StreamFrame theirs;
      theirs.step = wire::StreamStep::Joined;
      theirs.request = other.request;
      theirs.name = open.name;
      theirs.descriptor = std::make_shared<wire::Descriptor>(pair[1]);
      engineLog().log("Joined the stream %{public}@ with %{public}@", open.name, device);
      sendStream(fromPeer, owner, std::move(mine));
      sendStream(other.fromPeer, other.owner, std::move(theirs));
      return;
    }
    StreamEnd end{fromPeer, owner, open.request, dispatch::TimerSource::create(queue)};
    std::string name = open.name;
    std::uint32_t request = open.request;
    // Request and owner are compared because the same device and name may have been opened anew
    // since this timer was set. The values are captured as copies, since the frame is gone by the
    // time it fires.
    end.timer->setEventHandler([engine = self, key, fromPeer, owner, request, name] {
      auto alive = engine.lock();
      if (!alive || alive->d_->stopped) return;
      Private* p = alive->d_.get();
      auto found = p->streamEnds.find(key);
      if (found == p->streamEnds.end() || found->second.request != request || found->second.owner != owner) return;
      p->streamEnds.erase(found);
      p->failStream(fromPeer, owner, request, name, kRVXErrorTimedOut, "The other device did not open the stream in time");
    });
    // A timeout of 0 or less gives 60 seconds, and one above RVXMaxMessageTimeout is cut to that
    // maximum.
    end.timer->scheduleOnce(open.timeout > 0 ? std::min(open.timeout, RVXMaxMessageTimeout) : kDefaultStreamTimeout);
    end.timer->start();
    streamEnds[key] = std::move(end);
  }

  void cancelStream(bool fromPeer, std::uint64_t owner, const wire::StreamFrame& cancel) {
    // Searched from the start because the key begins with the device, which is not among the
    // values compared here. Side, owner and request together ensure that a caller withdraws its
    // own open and no one else's.
    for (auto it = streamEnds.begin(); it != streamEnds.end(); ++it) {
      if (it->first.second == cancel.name && it->second.fromPeer == fromPeer && it->second.owner == owner &&
          it->second.request == cancel.request) {
        if (it->second.timer) it->second.timer->cancel();
        streamEnds.erase(it);
        return;
      }
    }
  }

  void clientStream(std::uint64_t clientId, const wire::StreamFrame& s) {
    if (s.step == wire::StreamStep::Cancel) return cancelStream(false, clientId, s);
    if (s.step != wire::StreamStep::Open) return;
    if (s.name.empty())
      return failStream(false, clientId, s.request, s.name, kRVXErrorInvalidArgument, "No stream name");
    // Streams are for paired devices alone: the account names that acceptSend() also tries are not
    // looked up here.
    Record* r = recordForDestination(s.peer);
    if (!r)
      return failStream(false, clientId, s.request, s.name, kRVXErrorNoSuchDevice, "No paired device for " + s.peer);
    openStream(false, clientId, r->uuid, s);
  }

  void peerStream(Peer& peer, const wire::StreamFrame& s) {
    if (s.step == wire::StreamStep::Cancel) return cancelStream(true, peer.id, s);
    if (s.step != wire::StreamStep::Open) return;
    if (!peer.uuid || !record(*peer.uuid))
      return failStream(true, peer.id, s.request, s.name, kRVXErrorNotPaired, "The device is not paired");
    if (s.name.empty()) return failStream(true, peer.id, s.request, s.name, kRVXErrorInvalidArgument, "No stream name");
    openStream(true, peer.id, *peer.uuid, s);
  }

  // ---- client acknowledgements -------------------------------------------------------------

  // A device's process took the phone's message in: tell the process that sent it.
  void peerDelivered(const wire::ControlFrame& c) {
    const std::string* service = c.body.get("service").asString();
    const std::string* identifier = c.body.get("identifier").asString();
    if (!service || !identifier) return;
    auto it = clientAckToClient.find(*identifier);
    if (it == clientAckToClient.end()) return;
    auto cit = clients.find(it->second);
    // Taken out on first use, so a sender hears once of its message even if the device reports it
    // again.
    clientAckToClient.erase(it);
    if (cit == clients.end()) return;
    cit->second.channel->send(wire::ControlFrame{wire::FrameKind::Event, 0, control::kEventDelivered,
                                                 Dictionary{{"service", Value(*service)}, {"identifier", Value(*identifier)}}});
  }

  // A phone process took the device's message in: tell the device.
  void clientDelivered(const std::string& service, const std::string& identifier) {
    auto it = clientAckToDevice.find(identifier);
    if (it == clientAckToDevice.end()) return;
    Uuid device = it->second;
    clientAckToDevice.erase(it);
    // A device that is not connected at this moment is not told later either, as the route has
    // been erased.
    if (Peer* peer = peerFor(device))
      peer->channel->send(wire::ControlFrame{wire::FrameKind::Event, 0, control::kEventDelivered,
                                             Dictionary{{"service", Value(service)}, {"identifier", Value(identifier)}}});
  }

  // ---- clients --------------------------------------------------------------------------

  void reply(Client& client, const wire::ControlFrame& request, Dictionary body) {
    // Request number 0 means that the sender waits for no answer.
    if (request.request == 0) return;
    client.channel->send(wire::ControlFrame{wire::FrameKind::Reply, request.request, request.name, std::move(body)});
  }

  using Control = ipc::Service<LinkControl>;
  using ControlMethods = ipc::Definition<LinkControl>;

  // The engine's table of control requests: the method is found once, by the frame's
  // name, its grant checked, and its body's keys handed to the process's handler.
  void clientControl(std::uint64_t clientId, const wire::ControlFrame& c) {
    auto cit = clients.find(clientId);
    if (cit == clients.end()) return;
    Client& client = cit->second;
    // The name is looked up first, because the method's grant and the reading of its values both
    // depend on the slot found.
    auto slot = ControlMethods::slotOf(std::string_view(c.name));
    if (!slot) return reply(client, c, errorBody(makeRVXError(kRVXErrorInvalidArgument, "Unknown request " + c.name)));
    const ipc::MethodInfo& method = ControlMethods::methods()[*slot];
    if (method.grant == kChangesPairing && !client.mayChangePairing) {
      // Any process of the user may reach the socket; only the registry daemon pairs devices
      // and hands their keys over, so another could otherwise pose as a paired device.
      engineLog().error("Refused %{public}@ from a process not allowed to change the paired devices", c.name);
      return reply(client, c,
                   errorBody(makeRVXError(kRVXErrorNotEntitled, "This process may not change the paired devices")));
    }
    ipc::Answer answer;
    if (!method.oneWay && c.request != 0) {
      // Held weakly because an answer may come long after its request, as it does for a switch,
      // and the process can be gone by then.
      std::weak_ptr<FrameChannel> channel = client.channel;
      answer = ipc::Answer([channel, request = c.request, name = c.name, slot = *slot](Result<Array> values) {
        if (auto to = channel.lock())
          to->send(wire::ControlFrame{wire::FrameKind::Reply, request, name,
                                      values ? linkControlReplyBody(slot, *values) : errorBody(values.error())});
      });
    }
    client.control->serveInSlot(*slot, linkControlArguments(*slot, c.body), std::move(answer));
  }

  // Each process's control requests, served with its id.
  std::shared_ptr<Control> makeControlService(std::uint64_t clientId) {
    auto service = std::make_shared<Control>();
    service->setFallbackHandler([](const ipc::MethodInfo& method, const ipc::Answer& answer) {
      answer.fail(makeRVXError(kRVXErrorInvalidArgument, std::string("The values do not fit ") + method.name));
    });
    serveSessions(*service, clientId);
    servePairingQueries(*service);
    servePairingChanges(*service, clientId);
    serveClassifiers(*service);
    serveSyncs(*service);
    return service;
  }

  static void invalid(const ipc::RequestBase& request, const char* what) {
    request.answer().fail(makeRVXError(kRVXErrorInvalidArgument, what));
  }
  static void notPaired(const ipc::RequestBase& request) {
    request.answer().fail(makeRVXError(kRVXErrorNotPaired, "No such paired device"));
  }

  // The process's open services, their sub-services, and what it acknowledges.
  void serveSessions(Control& service, std::uint64_t clientId) {
    // Opening a service answers with the device list and lets held messages for it go. The name is
    // checked before the client is changed.
    service.on(LinkControl::kOpen, [this, clientId](ipc::RequestFor<LinkControl::kOpen> request,
                                                    std::optional<std::string> name, std::optional<bool> acknowledges) {
      if (!name) return invalid(request, "No service name");
      Client& client = clients.at(clientId);
      client.services.insert(*name);
      // Holds for the process as a whole: once one open has asked for it, a later open without it
      // does not turn it off.
      if (acknowledges.value_or(false)) client.acknowledges = true;
      // Sent before the held messages are released, so that the client has the device list when
      // they come in.
      request.reply(deviceArray());
      for (const auto& r : records) redeliver(r.uuid, &*name);
    });
    // Closing a service also counts as its answer to a pending switch, which would otherwise wait
    // for it until the time-out. No switch id is given, so whichever one is pending is meant.
    service.on(LinkControl::kClose, [this, clientId](std::string name) {
      clients.at(clientId).services.erase(name);
      acknowledgeSwitch(clientId, name, std::nullopt);
    });
    service.on(LinkControl::kSubServices, [this, clientId](std::optional<std::string> name, LinkControl::Names names) {
      if (!name || !names) return;
      clients.at(clientId).subServices[*name] = stringSet(*names);
    });
    service.on(LinkControl::kDelivered,
               [this](std::string name, std::string identifier) { clientDelivered(name, identifier); });
    service.on(LinkControl::kSwitchAck, [this, clientId](SwitchNumber id, std::string name) {
      acknowledgeSwitch(clientId, name, id.value);
    });
    service.on(LinkControl::kCancel, [this, clientId](ipc::RequestFor<LinkControl::kCancel> request, std::string name,
                                                      std::string identifier) {
      request.reply(cancelSend(clientId, name, identifier));
    });
  }

  // Takes a client's send back while every part of it still waits in its device's queue;
  // a part on its way cannot be recalled, so then nothing changes.
  bool cancelSend(std::uint64_t clientId, const std::string& service, const std::string& identifier) {
    std::shared_ptr<Send> send;
    // There is no table of sends by identifier, so the queues are searched. A send with nothing
    // left in them cannot be cancelled, and the answer is false.
    for (auto& [device, dq] : queues) {
      for (auto& [key, part] : dq.queued) {
        if (part->send && part->send->clientId == clientId && part->send->service == service &&
            part->send->identifier == identifier) {
          send = part->send;
          break;
        }
      }
      if (send) break;
    }
    if (!send || send->done) return false;
    // Looks at the whole send before changing anything. With parts for A and B of which A's is in
    // flight, the answer is false and B's stays queued. A part that is already settled has let go
    // of its send and does not stand in the way.
    for (const auto& part : send->parts) {
      if (part->send && (part->inFlight || part->streaming)) return false;
    }
    // A copy, as settling the last part clears the list in the send.
    auto parts = send->parts;
    for (auto& part : parts) {
      if (!part->send) continue;
      removePart(part);
      settle(part, makeRVXError(kRVXErrorCancelled, "The sender cancelled the message before it went"));
    }
    return true;
  }

  void servePairingQueries(Control& service) {
    auto uuids = [this](auto keep) {
      std::vector<std::string> list;
      for (const auto& r : records)
        if (keep(r)) list.push_back(r.uuid.string());
      return list;
    };
    // setupCompleted splits the records in two: finished devices are listed here and unfinished
    // ones by kGetPairing, so a device is in one of the two lists. kPairedIDs gives both together.
    service.on(LinkControl::kGetPaired, [uuids](ipc::RequestFor<LinkControl::kGetPaired> request) {
      request.reply(uuids([](const Record& r) { return r.setupCompleted; }));
    });
    service.on(LinkControl::kGetPairing, [uuids](ipc::RequestFor<LinkControl::kGetPairing> request) {
      request.reply(uuids([](const Record& r) { return !r.setupCompleted; }));
    });
    service.on(LinkControl::kKeyless, [uuids](ipc::RequestFor<LinkControl::kKeyless> request) {
      request.reply(uuids([](const Record& r) { return r.key.empty(); }));
    });
    service.on(LinkControl::kPairedIDs, [uuids](ipc::RequestFor<LinkControl::kPairedIDs> request) {
      request.reply(uuids([](const Record&) { return true; }));
    });
  }

  // Binds a request on one paired device: a device that is not given, or not paired, is
  // refused before the handler runs.
  template <const auto& kMethod, class F>
  void onDevice(Control& service, F handler) {
    // The Record handed to the handler leads into `records`. A handler that adds or deletes
    // records has to copy what it still needs beforehand.
    service.on(kMethod, [this, handler](ipc::RequestFor<kMethod> request, LinkControl::UUIDText text, auto... more) {
      std::optional<Uuid> uuid = text ? Uuid::parse(*text) : std::nullopt;
      if (!uuid) return invalid(request, "No device given");
      Record* r = record(*uuid);
      if (!r) return notPaired(request);
      handler(request, *r, std::move(more)...);
    });
  }

  void servePairingChanges(Control& service, std::uint64_t clientId) {
    service.on(LinkControl::kAdd, [this](ipc::RequestFor<LinkControl::kAdd> request, LinkControl::UUIDText text,
                                         std::optional<Value> given) {
      std::optional<Uuid> uuid = text ? Uuid::parse(*text) : std::nullopt;
      if (!uuid) return invalid(request, "No device given");
      std::optional<Data> key;
      // The key may be left out: a new record then has none, and an existing one keeps the key it
      // has.
      if (given) {
        // An empty key is refused because an empty key in a record stands for having none.
        if (!given->asData() || given->asData()->empty()) return invalid(request, "The link key is not usable");
        key = *given->asData();
      }
      addRecord(*uuid, false, false, key);
      request.reply();
    });
    auto forget = [this](const auto& request, Record& r) {
      // The copy is needed: deleteRecord() takes a reference, erases the record this uuid lives
      // in, and goes on using the value afterwards.
      deleteRecord(Uuid(r.uuid));
      request.reply();
    };
    onDevice<LinkControl::kDelete>(service, forget);
    onDevice<LinkControl::kUnpair>(service, forget);
    // Nothing is kept for these here: the unpair that follows drops the device's link.
    auto noted = [](const auto& request, Record&) { request.reply(); };
    onDevice<LinkControl::kUnpairStart>(service, noted);
    onDevice<LinkControl::kStop>(service, noted);
    onDevice<LinkControl::kSetupCompleted>(service, [this](const auto& request, Record& r) {
      // Saved and announced on the first request; a repeated one is simply answered.
      if (!r.setupCompleted) {
        r.setupCompleted = true;
        save();
        broadcastDevices();
      }
      request.reply();
    });
    onDevice<LinkControl::kConnect>(service, [this](const auto& request, Record& r) {
      // The device the phone connects is the one it means to talk to now (a pairing or a
      // migration connects the device it just added while another watch may still be the
      // routed one): the service routes to it, as it does to the first device added.
      if (active != r.uuid) {
        active = r.uuid;
        save();
        broadcastDevices();
      }
      // The wrist device dials in on the peer socket by itself; a paired device that is
      // connected already is used as soon as it was added.
      pump(Uuid(r.uuid));
      request.reply();
    });
    service.on(LinkControl::kSwitch, [this, clientId](ipc::RequestFor<LinkControl::kSwitch> request,
                                                      LinkControl::UUIDText text) {
      // Stays empty when no text was given, which asks for a switch to no device at all. A text
      // that cannot be read, or that names no paired device, is refused instead.
      std::optional<Uuid> target;
      if (text) {
        target = Uuid::parse(*text);
        if (!target || !record(*target)) return notPaired(request);
      }
      switchTo(clientId, std::move(request), target);
    });
  }

  void serveClassifiers(Control& service) {
    onDevice<LinkControl::kGetClassifiers>(service, [](const auto& request, Record& r) {
      std::vector<std::string> list;
      // A device without a restriction and one with an empty set both answer with an empty list
      // here.
      if (r.allowed) list.assign(r.allowed->begin(), r.allowed->end());
      request.reply(std::move(list));
    });
    onDevice<LinkControl::kSetClassifiers>(service, [this](const auto& request, Record& r, LinkControl::Names list) {
      if (!list) return invalid(request, "No classifiers");
      // A wider set may let waiting messages go, hence the pump. A narrower one leaves what is
      // queued in its place until kDropUnallowed removes it, and messages held from the device
      // move on with kRedeliver.
      r.allowed = stringSet(*list);
      request.reply();
      pump(Uuid(r.uuid));
    });
    onDevice<LinkControl::kDropUnallowed>(service, [this](const auto& request, Record& r) {
      dropUnallowed(r);
      request.reply();
    });
    onDevice<LinkControl::kRedeliver>(service, [this](const auto& request, Record& r) {
      redeliver(Uuid(r.uuid), nullptr);
      request.reply();
    });
  }

  void serveSyncs(Control& service) {
    service.on(LinkControl::kInitialSyncStarted, [this](LinkControl::Names names) { noteSync(initialSync, true, names); });
    service.on(LinkControl::kInitialSyncCompleted,
               [this](LinkControl::Names names) { noteSync(initialSync, false, names); });
    service.on(LinkControl::kReunionSyncStarted,
               [this](ipc::RequestFor<LinkControl::kReunionSyncStarted> request, LinkControl::Names names) {
                 noteSync(reunionSync, true, names);
                 request.reply();
               });
    service.on(LinkControl::kReunionSyncCompleted,
               [this](ipc::RequestFor<LinkControl::kReunionSyncCompleted> request, LinkControl::Names names) {
                 noteSync(reunionSync, false, names);
                 request.reply();
               });
    service.on(LinkControl::kLocalSyncState, [this](ipc::RequestFor<LinkControl::kLocalSyncState> request) {
      request.reply(initialSync.active, reunionSync.active, initialSync.services, reunionSync.services);
    });
    service.on(LinkControl::kDeliveryStatistics, [this](ipc::RequestFor<LinkControl::kDeliveryStatistics> request) {
      request.reply(deliveryStatistics());
    });
    service.on(LinkControl::kOpenServices, [this](ipc::RequestFor<LinkControl::kOpenServices> request) {
      std::vector<std::string> open;
      // A service that two processes have open is listed twice.
      for (const auto& [id, client] : clients) open.insert(open.end(), client.services.begin(), client.services.end());
      std::sort(open.begin(), open.end());
      request.reply(std::move(open));
    });
  }

  void noteSync(LocalSync& sync, bool started, const LinkControl::Names& names) {
    sync.active = started;
    // Without names the notice is for all services. A list that holds no strings gives an empty
    // list instead, which is not the same.
    sync.services.reset();
    if (names) {
      sync.services.emplace();
      for (const auto& v : *names)
        if (v.asString()) sync.services->push_back(v);
    }
    engineLog().log("Local %{public}@ sync %{public}@ for %{public}@", &sync == &initialSync ? "initial" : "reunion",
                    sync.active ? "started" : "completed",
                    sync.services ? Value(*sync.services).description() : std::string("all services"));
  }

  static std::set<std::string> stringSet(const Array& values) {
    std::set<std::string> set;
    for (const auto& v : values)
      if (const std::string* s = v.asString()) set.insert(*s);
    return set;
  }

  // Whether a peer must prove the record's link key before it is taken for the device.
  bool needsProof(const Record& r) const { return !r.key.empty() || config.peersMustProveKey; }

  // Adds a device or updates one that is there. It may be repeated: when nothing changes, it
  // returns before saving or telling anyone. An existing key is replaced only by a given one that
  // differs, and the peer then has to prove the new one.
  void addRecord(const Uuid& uuid, bool setupCompleted, bool makeActive, const std::optional<Data>& key) {
    Record* r = record(uuid);
    bool changed = false;
    // A connected peer taken for the device so far (it dialled in unpaired, or proved a
    // key the pairing now replaced) proves the new key before it is taken for it again.
    bool rechallenge = false;
    if (!r) {
      Record fresh;
      fresh.uuid = uuid;
      // The name clients use for the device after "device:". It is made once and stays with the
      // record, through restarts as well when there is a store.
      fresh.uniqueID = Uuid::random().string();
      if (key) fresh.key = *key;
      // A device that dialled in before it was paired has announced who it is already;
      // one that must prove the key tells it again once it has.
      rechallenge = needsProof(fresh);
      if (Peer* peer = peerFor(uuid); peer && !rechallenge) fresh.identity = peer->identity;
      records.push_back(std::move(fresh));
      r = &records.back();
      changed = true;
    } else if (key && *key != r->key) {
      r->key = *key;
      rechallenge = true;
      changed = true;
    }
    if (setupCompleted && !r->setupCompleted) {
      r->setupCompleted = true;
      changed = true;
    }
    // The first device becomes the active one without being asked for; a later one does so only
    // with makeActive. With A active, adding B without it leaves A in place.
    if (!active || (makeActive && active != uuid)) {
      active = uuid;
      changed = true;
    }
    if (!changed) return;
    save();
    broadcastDevices();
    if (rechallenge) {
      // Taken for the device until now, or refused for want of a key it may hold now.
      std::vector<std::uint64_t> claimants;
      // The ids are gathered first because challenge() closes a peer when it gets no random bytes,
      // and that erases from `peers`. Peers without a uuid that announced this device are
      // included, so one still waiting gets a new challenge.
      for (auto& [id, peer] : peers)
        if (peer.uuid == uuid || (!peer.uuid && peer.identity.nsuuid == uuid)) claimants.push_back(id);
      for (std::uint64_t id : claimants)
        if (auto pit = peers.find(id); pit != peers.end()) challenge(pit->second, uuid, wire::FrameKind::Event, 0);
    }
    // A peer that was just challenged has no uuid, so this call and the next find nobody for it.
    // They do their work when no challenge was due; otherwise acceptPeer() does the same later.
    tellPeerPairing(uuid);
    pump(uuid);
  }

  // The record goes first, so that the device list and the notice to the peer show the device as
  // unpaired. A connected peer keeps its link and its uuid. The argument must not refer into
  // `records`.
  void deleteRecord(const Uuid& uuid) {
    records.erase(std::remove_if(records.begin(), records.end(), [&](const Record& r) { return r.uuid == uuid; }),
                  records.end());
    if (active == uuid) active.reset();
    failAllFor(uuid, kRVXErrorNoSuchDevice, "The device was unpaired");
    save();
    broadcastDevices();
    tellPeerPairing(uuid);
  }

  // Clears both directions: queued sends, whose clients are told kRVXErrorDropped, and messages
  // held from the device, which go without notice. Parts in flight are left to finish. For a
  // device without a set nothing is dropped.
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

  void switchTo(std::uint64_t clientId, ipc::RequestFor<LinkControl::kSwitch> request, std::optional<Uuid> target) {
    if (pendingSwitch) completeSwitch(std::nullopt);  // the newer switch wins; the older one did happen
    std::optional<Uuid> previous = active;
    active = target;
    save();
    // The restriction of both devices is lifted, and clients hear of it where there was one. If
    // both are the same device, the second turn finds the set already gone and sends nothing.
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
    pending.request.emplace(std::move(request));
    Dictionary device;
    if (target)
      if (Record* r = record(*target)) device = fieldsOf(*r).toDictionary();
    // One acknowledgement is expected per open service, not per process: process 3 with two
    // services and process 5 with one make three.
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
    // Stored before the check, because completeSwitch() works on the member. With no service open
    // anywhere the request is answered at once, and no timer is started.
    pendingSwitch = std::move(pending);
    if (pendingSwitch->waiting.empty()) return completeSwitch(std::nullopt);
    pendingSwitch->timer = dispatch::TimerSource::create(queue);
    // Compared when the timer fires, so that the timer of an earlier switch cannot end a newer
    // one.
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

  // With an id, a late answer to an earlier switch is ignored; without one, the answer counts for
  // whichever switch is pending.
  void acknowledgeSwitch(std::uint64_t clientId, const std::string& service, std::optional<std::uint64_t> id) {
    if (!pendingSwitch || (id && *id != pendingSwitch->id)) return;
    pendingSwitch->waiting.erase({clientId, service});
    if (pendingSwitch->waiting.empty()) completeSwitch(std::nullopt);
  }

  // An error here fails the request, but the switch itself stands, as switchTo() has already
  // changed and saved the active device. The member is emptied before the answer, so a second call
  // does nothing.
  void completeSwitch(std::optional<Error> error) {
    if (!pendingSwitch) return;
    PendingSwitch done = std::move(*pendingSwitch);
    pendingSwitch.reset();
    if (done.timer) done.timer->cancel();
    auto cit = clients.find(done.clientId);
    if (cit == clients.end() || !done.request) return;
    if (error) return done.request->answer().fail(*error);
    done.request->reply();
  }

  // The client leaves `clients` before the rest, so that messages handed over again cannot be
  // routed back to it. After that come its transfers, the messages it did not acknowledge, the
  // files it was to confirm and its share in a pending switch.
  void removeClient(std::uint64_t clientId) {
    auto cit = clients.find(clientId);
    if (cit == clients.end()) return;
    clients.erase(cit);
    dropClientTransfers(clientId);
    clientEnded(clientId);
    for (auto it = awaitedFiles.begin(); it != awaitedFiles.end();) {
      // Fetched beforehand, as settleAwaitedFile() erases the entry under `it`.
      auto next = std::next(it);
      if (it->second.waiting.erase(clientId) && it->second.waiting.empty())
        settleAwaitedFile(it, kRVXErrorServiceClosed, "No process took the file");
      it = next;
    }
    if (pendingSwitch) {
      std::erase_if(pendingSwitch->waiting, [&](const auto& w) { return w.first == clientId; });
      if (pendingSwitch->waiting.empty()) completeSwitch(std::nullopt);
    }
  }
};

// -----------------------------------------------------------------------------------------

LinkEngine::LinkEngine(std::unique_ptr<Private> d) : d_(std::move(d)) {}

LinkEngine::~LinkEngine() = default;

// The store is loaded on the queue before the engine is returned, so the first client or peer
// finds the records in place. `self` is filled in here because the shared pointer does not exist
// yet while the constructor runs.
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

// Returns before the client is set up, which happens on the queue. The handlers hold the engine
// weakly and find the client by its id, so a late callback from the channel does no harm after
// either has gone.
void LinkEngine::addClient(std::shared_ptr<FrameChannel> channel, ClientRights rights) {
  std::weak_ptr<LinkEngine> weak = weak_from_this();
  d_->queue->async([weak, channel, rights] {
    auto self = weak.lock();
    if (!self || self->d_->stopped) return channel->close();
    Private* p = self->d_.get();
    std::uint64_t id = p->nextId++;
    // Entered before start(), so that the first frame already finds its client.
    p->clients[id] = Private::Client{id, channel, {}, {}, rights == ClientRights::MayChangePairing, false,
                                     p->makeControlService(id)};
    // The engine never waits on what it sends: what one read brings in (acknowledgements,
    // reports, small messages) goes out in as few writes as it can.
    channel->batchWritesWhileHandling();
    channel->takePayloadFiles();
    channel->start(
        p->queue,
        [weak, id](wire::Frame&& frame) {
          auto self = weak.lock();
          if (!self || self->d_->stopped) return;
          Private* p = self->d_.get();
          if (auto* m = std::get_if<wire::MessageFrame>(&frame)) {
            p->acceptSend(id, std::move(*m));
          } else if (auto* r = std::get_if<wire::ResourceFrame>(&frame)) {
            p->clientResource(id, std::move(*r));
          } else if (auto* s = std::get_if<wire::StreamFrame>(&frame)) {
            p->clientStream(id, *s);
          } else if (auto* c = std::get_if<wire::ControlFrame>(&frame)) {
            if (c->kind == wire::FrameKind::Control) p->clientControl(id, *c);
          } else if (auto* a = std::get_if<wire::AckFrame>(&frame)) {
            p->clientTookFile(id, *a);
          }
        },
        [weak, id] {
          if (auto self = weak.lock()) self->d_->removeClient(id);
        });
  });
}

std::shared_ptr<ipc::Service<LinkControl>> LinkEngine::makeControlService() { return d_->makeControlService(0); }

void LinkEngine::addPeer(std::shared_ptr<FrameChannel> channel) {
  std::weak_ptr<LinkEngine> weak = weak_from_this();
  d_->queue->async([weak, channel] {
    auto self = weak.lock();
    if (!self || self->d_->stopped) return channel->close();
    Private* p = self->d_.get();
    std::uint64_t id = p->nextId++;
    // Starts with neither a device nor a claim. Until acceptPeer() gives it a uuid, its messages,
    // files and stream opens are refused and its acknowledgements are ignored.
    p->peers[id] = Private::Peer{id, channel, std::nullopt, {}, std::nullopt, {}};
    channel->batchWritesWhileHandling();
    channel->start(
        p->queue,
        [weak, id](wire::Frame&& frame) {
          auto self = weak.lock();
          if (!self || self->d_->stopped) return;
          Private* p = self->d_.get();
          // Looked up anew for each frame, since handling an earlier one may have closed the peer.
          auto pit = p->peers.find(id);
          if (pit == p->peers.end()) return;
          if (auto* m = std::get_if<wire::MessageFrame>(&frame)) {
            p->peerMessage(pit->second, std::move(*m));
          } else if (auto* a = std::get_if<wire::AckFrame>(&frame)) {
            p->peerAck(pit->second, *a);
          } else if (auto* r = std::get_if<wire::ResourceFrame>(&frame)) {
            p->peerResource(pit->second, std::move(*r));
          } else if (auto* s = std::get_if<wire::StreamFrame>(&frame)) {
            p->peerStream(pit->second, *s);
          } else if (auto* c = std::get_if<wire::ControlFrame>(&frame)) {
            if (c->kind == wire::FrameKind::Hello) p->peerHello(id, *c);
            if (c->kind == wire::FrameKind::Event && c->name == control::kEventDelivered) p->peerDelivered(*c);
          }
        },
        [weak, id] {
          if (auto self = weak.lock()) self->d_->closePeer(id);
        });
  });
}

// Posted to the queue, so the device need not be in the records yet when this returns.
void LinkEngine::addPairedDevice(const Uuid& bluetoothUUID, bool setupCompleted, bool makeActive,
                                 std::optional<Data> key) {
  std::weak_ptr<LinkEngine> weak = weak_from_this();
  d_->queue->async([weak, bluetoothUUID, setupCompleted, makeActive, key = std::move(key)] {
    if (auto self = weak.lock()) self->d_->addRecord(bluetoothUUID, setupCompleted, makeActive, key);
  });
}

// Waits for the queue, so the links are closed and the waiting work is gone when it returns. Sends
// that were still waiting get no report.
void LinkEngine::shutdown() {
  Private* p = d_.get();
  auto self = shared_from_this();
  p->queue->sync([p, self] {
    // Set first, so that frames which still arrive while the channels are being closed are dropped
    // by their handlers.
    p->stopped = true;
    for (auto& [id, client] : p->clients) client.channel->close();
    for (auto& [id, peer] : p->peers) peer.channel->close();
    p->clients.clear();
    p->peers.clear();
    // Parts and sends point at each other, so clearing the queues alone would leave them in
    // memory. This breaks the cycle and stops their timers.
    p->releaseUnreportedSends();
    p->queues.clear();
    for (auto& [key, end] : p->streamEnds)
      if (end.timer) end.timer->cancel();
    p->streamEnds.clear();
    p->outgoingTransfers.clear();
    p->incomingTransfers.clear();
    if (p->pendingSwitch && p->pendingSwitch->timer) p->pendingSwitch->timer->cancel();
    p->pendingSwitch.reset();
  });
}

}  // namespace platform::messaging
