/*
 * Simulates a radio shared by several devices: adverts, scans, links, GATT requests, pairings and
 * pipes live in one Air::State, and events go out through session sinks. A client opens a session,
 * attaches it to a named device and sends commands, which Air::handle gives to a short-lived
 * Engine. The Engine changes the state, tells the sessions concerned and replies. Requests that a
 * peripheral must answer stay pending until an answer, a timeout or a lost link ends them. No lock
 * guards the state, and timers and deferred steps run on the air's queue, so outside calls must be
 * serialised with it.
 */
#include "platform/bluetooth/Air.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/crypto/Random.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/Types.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

namespace {

constexpr std::size_t kBondKeyLength = 32;

// The bond key as the device file keeps it; nothing when it is not even-length hex.
std::optional<Data> keyFromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  Data out;
  // The even length checked above keeps hex[i + 1] in range. The high digit comes first: "a7"
  // gives 10, then 10 * 16 + 7 = 167.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (char c : {hex[i], hex[i + 1]}) {
      int n = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (n < 0) return std::nullopt;
      value = value * 16 + n;
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

auto& airLog() {
  static auto& log = log::Logger::get("platform.bluetooth", "air");
  return log;
}

using SessionId = Air::SessionId;

// Names one station. The number comes from the client and means something only within its session,
// so both parts are compared: station 1 of two sessions is two stations.
struct StationKey {
  SessionId session = 0;
  std::uint64_t station = 0;
  auto operator<=>(const StationKey&) const = default;
};

// With a value set, the air answers reads itself and the owner never hears of them. Without one,
// each permitted read goes to the owning station as a request.
struct CharEntry {
  Uuid uuid;
  std::uint32_t properties = 0;
  std::uint32_t permissions = 0;
  std::optional<Data> value;
};

struct ServiceEntry {
  StationKey owner;
  Uuid uuid;
  bool primary = true;
  std::vector<CharEntry> characteristics;
};

// The timer repeats the advert for scans that accept duplicates. It has to be cancelled before the
// entry is erased or its timer replaced, as stopAdvertising and advertise do.
struct Advert {
  Dictionary data;
  std::shared_ptr<dispatch::TimerSource> timer;
};

struct Endpoint {
  StationKey owner;
  std::int64_t type = 0;
  std::int64_t priority = 0;
};

// Kept per peer. The initiator's enabled flag decides in pair whether the pairing runs out of
// band, and key is what this side then presents without being prompted.
struct OobSetting {
  bool enabled = false;
  std::optional<Data> key;
};

// A device outlives its sessions: the entry stays when the last one closes, so a later attach
// under the same name finds its identity and bonds in memory. Only the identifier, the earlier
// identifiers and the bonds are written to disk by save; the rest lasts as long as the air.
struct Device {
  std::string name;
  Uuid id;
  // Identifiers given up by renewals, oldest first. ghostBond looks for them among a peer's bonds.
  std::vector<Uuid> previous;
  std::vector<BondRecord> bonds;
  bool powered = true;
  bool resetting = false;
  std::int64_t rssi = -50;
  bool acceptsConnections = true;
  SJIOCapability capability = SJIOCapability::KeyboardDisplay;
  Data localOOB;
  std::set<SessionId> sessions;
  std::map<StationKey, Advert> adverts;
  std::vector<ServiceEntry> services;
  // Numbers the service database. A client gets it from discover and sends it with each GATT
  // request; target refuses any other number. If services found at generation 1 are then removed,
  // the number becomes 2, and requests carrying 1 fail until the client discovers again.
  std::uint64_t generation = 1;
  std::map<Uuid, OobSetting> oob;
  std::map<std::string, Endpoint> endpoints;

  // Power alone is not enough: a powered device with no session attached is offline here, although
  // state() still says PoweredOn.
  bool online() const { return powered && !resetting && !sessions.empty(); }
  SJManagerState state() const {
    // Resetting hides the power setting, so a device switched off or on during a restart keeps
    // reporting Resetting until the restart ends.
    if (resetting) return SJManagerState::Resetting;
    return powered ? SJManagerState::PoweredOn : SJManagerState::PoweredOff;
  }
  bool bondedWith(const Uuid& peer) const {
    return std::any_of(bonds.begin(), bonds.end(), [&](const BondRecord& b) { return b.identifier == peer; });
  }
};

// An empty services or peers list means no filter on that point. seen holds the advertisers
// already reported to this scan, so that one without duplicates hears of each once.
struct Scan {
  Uuid device;
  std::vector<Uuid> services;
  bool allowDuplicates = false;
  std::vector<Uuid> peers;
  std::set<Uuid> seen;
};

// The subscriber is a station and not a whole device, so two managers on one device subscribe
// separately and each gets its own notification.
struct Subscription {
  StationKey central;
  Uuid service;
  Uuid characteristic;
  auto operator<=>(const Subscription&) const = default;
};

// Runs one way, from central to peripheral. It exists from the first connect request and stays
// unconnected while an end is offline. wanting holds the stations of the central that asked for
// it; when the last of them withdraws, the link is dropped.
struct Link {
  Uuid central;
  Uuid peripheral;
  bool connected = false;
  std::set<StationKey> wanting;
  std::set<Subscription> subscriptions;
};

// A read or write waiting for the peripheral's answer. finishRequest takes it out of the map
// before calling reply, so the reply runs at most once.
struct PendingRequest {
  Air::Reply reply;
  std::shared_ptr<dispatch::TimerSource> timer;
  SessionId owner = 0;  // the peripheral's session that must answer
  Uuid central;
  Uuid peripheral;
};

struct Answer {
  bool accept = false;
  Dictionary data;
};

// A missing answer means that side has not spoken yet, while an answer with accept false is a
// refusal that ends the pairing. passkey is drawn only when oob is false.
struct Pairing {
  Uuid initiator;
  Uuid responder;
  bool oob = false;
  bool initiatorDisplays = true;  // else the responder shows the passkey, the initiator enters it
  std::int64_t passkey = 0;
  std::optional<Answer> initiatorAnswer;
  std::optional<Answer> responderAnswer;
  std::shared_ptr<dispatch::TimerSource> timer;
};

// a holds the lower identifier and b the higher, because updatePipes builds pipes only in that
// order. The stations are recorded so that an endpoint that changes hands makes its old pipe
// stale.
struct Pipe {
  Uuid a;
  Uuid b;
  std::string name;
  StationKey stationA;
  StationKey stationB;
};

struct Session {
  Air::Sink sink;
  Uuid device;  // null until attached
};

// Gives the same key whichever side asks, so two devices share at most one pairing at a time.
std::pair<Uuid, Uuid> orderedPair(const Uuid& x, const Uuid& y) { return x < y ? std::pair{x, y} : std::pair{y, x}; }

// A missing argument reads as null, so handlers need to check only the type and not the count. The
// result may refer into args and must not be used after that element is moved out.
const Value& arg(const Array& args, std::size_t index) { return index < args.size() ? args[index] : Value::null(); }

std::optional<Uuid> uuidArg(const Array& args, std::size_t index) {
  const Value& v = arg(args, index);
  if (auto u = v.asUuid()) return u;
  if (auto s = v.asString()) return Uuid::parse(*s);
  return std::nullopt;
}

// Entries that are not UUIDs are skipped, and anything but an array gives an empty list. Callers
// such as scan take an empty list as no filter.
std::vector<Uuid> uuidList(const Value& value) {
  std::vector<Uuid> out;
  if (const Array* a = value.asArray()) {
    for (const Value& v : *a) {
      if (auto u = v.asUuid()) out.push_back(*u);
    }
  }
  return out;
}

Array uuidArray(const std::vector<Uuid>& uuids) {
  Array out;
  for (const Uuid& u : uuids) out.emplace_back(u);
  return out;
}

Error invalid(std::string what) { return makeError(kSJErrorInvalidParameters, std::move(what)); }

Data freshOOBData() {
  Uuid random = Uuid::random();
  return Data(random.bytes().begin(), random.bytes().end());
}

std::int64_t freshPasskey() {
  Uuid random = Uuid::random();
  const auto& bytes = random.bytes();
  std::uint32_t n = 0;
  // Joins four random bytes, highest first, and keeps the last six decimal digits, so the result
  // lies between 0 and 999999. The bytes 00 0F 42 41 make 1000001, which gives passkey 1. Leading
  // zeros are not kept; showing them is up to whoever displays the number.
  for (int i = 0; i < 4; ++i) n = (n << 8) | bytes[static_cast<std::size_t>(i)];
  return static_cast<std::int64_t>(n % 1000000);
}

std::filesystem::path deviceFile(const std::string& name) {
  return files::devicePath("/var/mobile/Library/Bluetooth/Hosts/" + name + ".json");
}

const char* roleName(SJPeerRole role) { return role == SJPeerRole::Central ? "central" : "peripheral"; }

}  // namespace

// The counters start at 1 and only rise, so a number is not given out twice while the air lives,
// and 0 is free to mean no request. The Engine relies on std::map keeping references to entries
// valid while other entries are added or erased; another container would break it.
struct Air::State {
  std::map<SessionId, Session> sessions;
  SessionId nextSession = 1;
  std::map<Uuid, Device> devices;
  std::map<std::string, Uuid> byName;
  std::map<StationKey, Scan> scans;
  std::map<std::pair<Uuid, Uuid>, Link> links;  // (central, peripheral)
  std::map<std::uint64_t, PendingRequest> pending;
  std::uint64_t nextRequest = 1;
  std::map<std::pair<Uuid, Uuid>, Pairing> pairings;  // ordered pair
  std::map<std::uint64_t, Pipe> pipes;
  std::uint64_t nextPipe = 1;
};

namespace {

// All the air's behaviour, as free functions over its state with the air for timers.
class Engine {
 public:
  // Holds references only, so one can be made for each call. It must not outlive that call.
  Engine(Air& air, Air::State& s) : air_(air), s_(s) {}

  // Gives null for an unknown session and for one that is not attached yet.
  Device* deviceOf(SessionId session) {
    auto it = s_.sessions.find(session);
    if (it == s_.sessions.end() || it->second.device.isNull()) return nullptr;
    auto d = s_.devices.find(it->second.device);
    return d == s_.devices.end() ? nullptr : &d->second;
  }
  Device* device(const Uuid& id) {
    auto d = s_.devices.find(id);
    return d == s_.devices.end() ? nullptr : &d->second;
  }

  // The sink runs inside this call, often in the middle of a loop over the state. A sink that
  // called back into the air from there could invalidate the caller's iterators, so it should hand
  // the message on and return. Messages for a session that is gone are dropped.
  void send(SessionId session, const std::string& name, Array args) {
    auto it = s_.sessions.find(session);
    if (it != s_.sessions.end() && it->second.sink) it->second.sink(name, std::move(args));
  }
  void sendToDevice(const Device& d, const std::string& name, const Array& args) {
    for (SessionId session : d.sessions) send(session, name, args);
  }

  // ---- persistence ----

  void save(const Device& d) {
    // The key names and shapes have to match what load checks. Failures are logged and not
    // returned, so a change in memory stands even when the file could not be written.
    Dictionary record;
    record.set("identifier", Value(d.id.string()));
    Array previous;
    for (const Uuid& u : d.previous) previous.emplace_back(u.string());
    record.set("previousIdentifiers", Value(previous));
    Array bonds;
    for (const BondRecord& b : d.bonds) {
      Dictionary bond{{"identifier", Value(b.identifier.string())}, {"name", Value(b.name)}};
      // The file is its owner's alone (writeAtomically), as the key needs.
      if (!b.key.empty()) bond.set("key", Value(hexString(b.key)));
      bonds.emplace_back(std::move(bond));
    }
    record.set("pairedPeers", Value(bonds));
    auto text = json::encode(Value(record), true);
    if (!text.ok()) {
      airLog().error("Cannot encode the record of %{public}@: %@", d.name, text.error());
      return;
    }
    auto path = deviceFile(d.name);
    if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made.ok()) {
      airLog().error("Cannot make %{public}@: %@", path.parent_path().string(), made.error());
      return;
    }
    auto written = files::writeAtomically(path, dataFromString(*text), files::DataProtection::None);
    if (!written.ok()) airLog().error("Cannot write %{public}@: %@", path.string(), written.error());
  }

  // Reads the record of a device; nothing when there is none or it is damaged (which is
  // set aside and reported).
  std::optional<Device> load(const std::string& name) {
    auto path = deviceFile(name);
    auto data = files::readFile(path);
    if (!data.ok()) {
      // A missing file is normal for a name used for the first time, so only other read failures
      // are logged.
      if (!data.error().is(files::kErrorDomain, files::kErrorNotFound)) {
        airLog().error("Cannot read %{public}@: %@", path.string(), data.error());
      }
      return std::nullopt;
    }
    auto parsed = json::decode(stringFromData(*data));
    std::optional<Device> d;
    if (parsed.ok() && parsed->isDictionary()) {
      const Value& v = *parsed;
      auto id = Uuid::parse(v["identifier"].stringValue());
      const Array* previous = v["previousIdentifiers"].asArray();
      const Array* bonds = v["pairedPeers"].asArray();
      // Both lists must be present even when empty. save writes them each time, so a record
      // without them counts as damaged.
      if (id && !id->isNull() && previous && bonds) {
        d.emplace();
        d->name = name;
        d->id = *id;
        // One bad entry spoils the whole record: with two sound bonds and one malformed, nothing
        // is loaded and the file is set aside.
        bool good = true;
        for (const Value& p : *previous) {
          auto u = Uuid::parse(p.stringValue());
          if (!u) good = false;
          else d->previous.push_back(*u);
        }
        for (const Value& b : *bonds) {
          auto u = Uuid::parse(b["identifier"].stringValue());
          // save leaves the key out when it is empty, so an absent key reads back as empty data. A
          // key that is present must be proper hex.
          auto key = b["key"].isNull() ? std::optional<Data>(Data{}) : keyFromHex(b["key"].stringValue());
          if (!u || !b["name"].isString() || !key) good = false;
          else d->bonds.push_back({*u, b["name"].stringValue(), *key});
        }
        if (!good) d.reset();
      }
    }
    if (!d) {
      // The caller cannot tell damage from a missing file: attach then makes a fresh identity and
      // saves it at the same path.
      auto aside = files::setAsideDamagedFile(path);
      if (aside.ok()) {
        airLog().error("The record %{public}@ is damaged; set aside as %{public}@", path.string(), aside->string());
      } else {
        airLog().error("The record %{public}@ is damaged and cannot be set aside: %@", path.string(), aside.error());
      }
    }
    return d;
  }

  // ---- attach ----

  Result<Array> attach(SessionId session, const Array& args) {
    const std::string* name = arg(args, 0).asString();
    if (!name || !Host::isValidName(*name)) return invalid("attach needs a valid host name");
    // A host that names no capability can type and display.
    auto capability = SJIOCapability::KeyboardDisplay;
    if (!arg(args, 1).isNull()) {
      auto given = arg(args, 1).asInt64();
      // given is empty when the argument is no integer, and an empty optional differs from any
      // number. The one test therefore refuses wrong types too, and the dereference below has a
      // value.
      if (given != static_cast<std::int64_t>(SJIOCapability::DisplayOnly) &&
          given != static_cast<std::int64_t>(SJIOCapability::KeyboardDisplay)) {
        return invalid("attach needs a known input and output capability");
      }
      capability = static_cast<SJIOCapability>(*given);
    }
    auto& entry = s_.sessions[session];
    // An attached session keeps its device until it closes; moving it would leave its scans,
    // adverts and links tied to the first one.
    if (!entry.device.isNull()) return invalid("this session is already attached");
    Uuid id;
    auto known = s_.byName.find(*name);
    if (known != s_.byName.end()) {
      // A device belongs to the connection that attached it: another one must not read its
      // out-of-band data or control its power.
      if (!s_.devices.at(known->second).sessions.empty()) {
        return makeError(kSJErrorDeviceInUse, "the device " + *name + " belongs to another connection");
      }
      id = known->second;
    } else {
      Device d;
      // The file is read only when the name is new to this air. Later attaches use the entry in
      // memory and keep its power setting and out-of-band data.
      if (auto loaded = load(*name)) {
        d = std::move(*loaded);
      } else {
        d.name = *name;
        d.id = Uuid::random();
        save(d);
      }
      d.localOOB = freshOOBData();
      id = d.id;
      s_.byName[*name] = id;
      s_.devices.emplace(id, std::move(d));
    }
    entry.device = id;
    Device& d = s_.devices.at(id);
    d.capability = capability;
    // Must be read before the session is inserted, because that insertion is what brings a powered
    // device online.
    bool wasOnline = d.online();
    d.sessions.insert(session);
    Array reply = identityArgs(d);
    // Posted to the queue and not run here, since coming online sends link and pipe events, which
    // would otherwise go out before this call has returned its reply. The device is looked up
    // again because its session may have closed by then.
    if (!wasOnline && d.online()) air_.queue()->async(weakly([id](Engine& e) {
      if (Device* dev = e.device(id); dev && dev->online()) e.cameOnline(*dev);
    }));
    return reply;
  }

  // The attach reply and the identity event after a restart share this order, so a change here
  // affects both messages.
  Array identityArgs(const Device& d) {
    return {Value(d.id), Value(static_cast<std::int64_t>(d.state())), wire::bondsToValue(d.bonds), Value(d.localOOB),
            Value(uuidArray(d.previous))};
  }

  // Wraps work for a timer or the queue. Timers sit in the air's own state, so a strong pointer in
  // their handlers would keep the air alive for ever; with a weak one, work that comes too late
  // does nothing. Handlers should capture identifiers and not references, since the entries may be
  // gone when they run.
  template <typename F>
  std::function<void()> weakly(F f) {
    std::weak_ptr<Air> weak = air_.shared_from_this();
    return [weak, f = std::move(f)] {
      auto air = weak.lock();
      if (!air) return;
      Engine e(*air, air->internalState());
      f(e);
    };
  }

  // ---- advertising and scanning ----

  static bool matches(const Scan& scan, const Device& advertiser, const Advert& advert) {
    // Both filters must pass, but one shared service is enough: a scan for services 1 and 2 finds
    // an advertiser offering 2 and 3, and not one offering only 3.
    if (!scan.peers.empty() && std::find(scan.peers.begin(), scan.peers.end(), advertiser.id) == scan.peers.end()) {
      return false;
    }
    if (scan.services.empty()) return true;
    auto advertised = uuidList(advert.data.get(kSJAdvertisementDataServiceUUIDsKey));
    return std::any_of(scan.services.begin(), scan.services.end(), [&](const Uuid& u) {
      return std::find(advertised.begin(), advertised.end(), u) != advertised.end();
    });
  }

  // periodic is true for timer ticks and false when a scan or an advert has just begun. Without
  // duplicates, ticks are ignored and an advertiser is reported once per scan, so an advert
  // restarted with new data is not reported again to the same scan. With duplicates, each tick
  // reports. A device does not hear its own adverts.
  void report(const StationKey& key, Scan& scan, const Device& advertiser, const Advert& advert, bool periodic) {
    if (scan.device == advertiser.id || !matches(scan, advertiser, advert)) return;
    if (periodic ? !scan.allowDuplicates : (!scan.allowDuplicates && scan.seen.count(advertiser.id))) return;
    scan.seen.insert(advertiser.id);
    Dictionary reported;
    if (const Value* name = advert.data.find(kSJAdvertisementDataLocalNameKey)) {
      reported.set(kSJAdvertisementDataLocalNameKey, *name);
    }
    if (const Value* services = advert.data.find(kSJAdvertisementDataServiceUUIDsKey)) {
      reported.set(kSJAdvertisementDataServiceUUIDsKey, *services);
    }
    reported.set(kSJAdvertisementDataIsConnectable, Value(true));
    send(key.session, "discovered",
         {Value(key.station), Value(advertiser.id), Value(reported), Value(advertiser.rssi), Value(advertiser.name)});
  }

  // The timer knows its device and advert only by key, so both are looked up each time. A tick
  // that was already queued when the advert stopped finds nothing and ends.
  void tick(const Uuid& deviceId, const StationKey& advertKey) {
    Device* d = device(deviceId);
    if (!d || !d->online()) return;
    auto advert = d->adverts.find(advertKey);
    if (advert == d->adverts.end()) return;
    for (auto& [key, scan] : s_.scans) {
      Device* scanner = device(scan.device);
      if (scanner && scanner->online()) report(key, scan, *d, advert->second, true);
    }
  }

  Result<Array> advertise(Device& d, const StationKey& key, const Array& args) {
    // The arguments are all checked before the current advert is touched, so a refused call leaves
    // it running unchanged.
    const Dictionary* data = arg(args, 1).asDictionary();
    if (!data) return invalid("advertising needs a data dictionary");
    Dictionary stored;
    if (const Value* name = data->find(kSJAdvertisementDataLocalNameKey)) {
      if (!name->isString()) return invalid("the local name must be a string");
      stored.set(kSJAdvertisementDataLocalNameKey, *name);
    }
    if (const Value* services = data->find(kSJAdvertisementDataServiceUUIDsKey)) {
      const Array* list = services->asArray();
      if (!list || std::any_of(list->begin(), list->end(), [](const Value& v) { return !v.isUuid(); })) {
        return invalid("the service UUIDs must be an array of UUIDs");
      }
      stored.set(kSJAdvertisementDataServiceUUIDsKey, *services);
    }
    double interval = 1.0;
    if (const Value* units = data->find(kSJAdvertisementDataIntervalKey)) {
      auto n = units->asInt64();
      if (!n || *n <= 0) return invalid("the advertising interval must be a positive integer");
      // Each unit counts 0.000625 seconds, with a floor of 0.02: a value of 160 gives 0.1 seconds,
      // while anything below 32 is raised to 0.02.
      interval = std::max(0.02, static_cast<double>(*n) * 0.000625);
    }
    auto existing = d.adverts.find(key);
    // The old timer has to be cancelled here, before its pointer is overwritten, or it could go on
    // ticking beside the new one.
    if (existing != d.adverts.end() && existing->second.timer) existing->second.timer->cancel();
    Advert& advert = d.adverts[key];
    advert.data = std::move(stored);
    advert.timer = dispatch::TimerSource::create(air_.queue());
    Uuid id = d.id;
    advert.timer->setEventHandler(weakly([id, key](Engine& e) { e.tick(id, key); }));
    advert.timer->scheduleRepeating(interval, interval);
    advert.timer->start();
    // Scans already running hear of the advert at once; the timer's first tick comes only after a
    // full interval.
    for (auto& [scanKey, scan] : s_.scans) {
      Device* scanner = device(scan.device);
      if (scanner && scanner->online()) report(scanKey, scan, d, advert, false);
    }
    return Array{};
  }

  void stopAdvertising(Device& d, const StationKey& key) {
    auto it = d.adverts.find(key);
    if (it == d.adverts.end()) return;
    if (it->second.timer) it->second.timer->cancel();
    d.adverts.erase(it);
  }

  Result<Array> scan(Device& d, const StationKey& key, const Array& args) {
    Scan scan;
    scan.device = d.id;
    scan.services = uuidList(arg(args, 1));
    scan.allowDuplicates = arg(args, 2).boolValue();
    scan.peers = uuidList(arg(args, 3));
    // A new scan replaces the station's earlier one together with its seen set, so advertisers
    // already known are reported afresh.
    s_.scans[key] = std::move(scan);
    // The reports have to work on the stored scan. On a copy, the advertisers marked as seen would
    // be forgotten and reported again.
    Scan& stored = s_.scans[key];
    for (auto& [id, advertiser] : s_.devices) {
      if (!advertiser.online()) continue;
      for (auto& [advertKey, advert] : advertiser.adverts) report(key, stored, advertiser, advert, false);
    }
    return Array{};
  }

  // ---- links ----

  Array linkEvent(const Device& peer, SJPeerRole peerRole, SJPeripheralState state, const std::optional<Error>& error) {
    return {Value(peer.id), Value(roleName(peerRole)), Value(static_cast<std::int64_t>(state)),
            wire::optionalError(error), Value(peer.name)};
  }

  // Connects a waiting link once both ends are online and does nothing otherwise. If the peer
  // refuses, each waiting station is told and the link is erased, so the caller must not touch
  // link afterwards.
  void establish(Link& link) {
    Device* c = device(link.central);
    Device* p = device(link.peripheral);
    if (!c || !p || !c->online() || !p->online() || link.connected) return;
    if (!p->acceptsConnections) {
      // Copied out because the erase below destroys link, and its fields with it.
      auto key = std::pair{link.central, link.peripheral};
      Error error = makeError(kSJErrorConnectionFailed, "The peer refused the connection");
      for (const StationKey& station : link.wanting) {
        send(station.session, "connectFailed", {Value(station.station), Value(p->id), error.toValue()});
      }
      s_.links.erase(key);
      return;
    }
    link.connected = true;
    sendToDevice(*c, "link", linkEvent(*p, SJPeerRole::Peripheral, SJPeripheralState::Connected, std::nullopt));
    sendToDevice(*p, "link", linkEvent(*c, SJPeerRole::Central, SJPeripheralState::Connected, std::nullopt));
  }

  // Ends a link; each side that is still online hears it with its error.
  void dropLink(const std::pair<Uuid, Uuid>& key, const std::optional<Error>& centralError,
                const std::optional<Error>& peripheralError) {
    auto it = s_.links.find(key);
    if (it == s_.links.end()) return;
    // The link leaves the map before anyone is told, so the clean-up below already sees the
    // devices as unconnected and a second drop finds nothing. The moved copy keeps the data that
    // the events need.
    Link link = std::move(it->second);
    s_.links.erase(it);
    failRequests(link.central, link.peripheral, makeError(kSJErrorNotConnected, "The link went away"));
    failPairing(link.central, link.peripheral, makeError(kSJErrorConnectionLost, "The link went away"));
    Device* c = device(link.central);
    Device* p = device(link.peripheral);
    if (p) {
      // The owner hears the end of each subscription as if the central had unsubscribed.
      // Subscriptions to a characteristic no longer published have no owner and are passed over.
      for (const Subscription& sub : link.subscriptions) {
        if (auto owner = ownerOf(*p, sub.service, sub.characteristic)) {
          send(owner->session, "subscription",
               {Value(owner->station), Value(link.central), Value(sub.service), Value(sub.characteristic), Value(false)});
        }
      }
    }
    // The central hears of the end even if the link was still waiting, since one of its stations
    // asked for it. The peripheral hears only if the link was connected, because it was never told
    // of a waiting one.
    if (c && p && c->online()) {
      sendToDevice(*c, "link", linkEvent(*p, SJPeerRole::Peripheral, SJPeripheralState::Disconnected, centralError));
    }
    if (c && p && p->online() && link.connected) {
      sendToDevice(*p, "link", linkEvent(*c, SJPeerRole::Central, SJPeripheralState::Disconnected, peripheralError));
    }
  }

  Result<Array> connect(Device& d, const StationKey& key, const Array& args) {
    auto peer = uuidArg(args, 1);
    if (!peer || *peer == d.id) return invalid("connect needs a peer identifier other than this device's");
    auto linkKey = std::pair{d.id, *peer};
    auto it = s_.links.find(linkKey);
    if (it != s_.links.end()) {
      // Further stations join the existing link and get its present state in the reply; no second
      // link event is sent.
      it->second.wanting.insert(key);
      return Array{Value(static_cast<std::int64_t>(it->second.connected ? SJPeripheralState::Connected
                                                                          : SJPeripheralState::Connecting))};
    }
    Device* p = device(*peer);
    // Checked before a link is made, so a refusal comes back as the reply to this call. Without
    // the check, establish would report it as an event and erase the link.
    if (p && p->online() && !p->acceptsConnections) {
      return makeError(kSJErrorConnectionFailed, "The peer refused the connection");
    }
    Link& link = s_.links[linkKey];
    link.central = d.id;
    link.peripheral = *peer;
    link.wanting.insert(key);
    if (p && p->online()) {
      establish(link);
      return Array{Value(static_cast<std::int64_t>(SJPeripheralState::Connected))};
    }
    // An unknown or offline peer is no error. The request waits without a time limit until
    // cameOnline connects it or it is cancelled.
    return Array{Value(static_cast<std::int64_t>(SJPeripheralState::Connecting))};
  }

  Result<Array> cancel(Device& d, const StationKey& key, const Array& args) {
    auto peer = uuidArg(args, 1);
    if (!peer) return invalid("cancel needs a peer identifier");
    bool force = arg(args, 2).boolValue();
    auto linkKey = std::pair{d.id, *peer};
    auto it = s_.links.find(linkKey);
    if (it == s_.links.end()) return Array{};
    it->second.wanting.erase(key);
    // If stations 1 and 2 both want the link, a plain cancel from 1 leaves it up for 2, while
    // force drops it for both. Cancelling a link that does not exist succeeds.
    if (!it->second.wanting.empty() && !force) return Array{};
    dropLink(linkKey, std::nullopt, std::nullopt);
    return Array{};
  }

  // The direction counts: a link from one device to the other says nothing about one the opposite
  // way.
  Link* connectedLink(const Uuid& central, const Uuid& peripheral) {
    auto it = s_.links.find({central, peripheral});
    return it != s_.links.end() && it->second.connected ? &it->second : nullptr;
  }

  // ---- GATT ----

  std::optional<StationKey> ownerOf(const Device& p, const Uuid& service, const Uuid& characteristic) {
    for (const ServiceEntry& s : p.services) {
      if (s.uuid != service) continue;
      for (const CharEntry& c : s.characteristics) {
        if (c.uuid == characteristic) return s.owner;
      }
    }
    return std::nullopt;
  }

  // When several services share a UUID, the first published one that has the characteristic wins,
  // and ownerOf searches in the same order. The pointer is good only until the device's services
  // change.
  const CharEntry* findCharacteristic(const Device& p, const Uuid& service, const Uuid& characteristic,
                                      StationKey* owner = nullptr) {
    for (const ServiceEntry& s : p.services) {
      if (s.uuid != service) continue;
      for (const CharEntry& c : s.characteristics) {
        if (c.uuid == characteristic) {
          if (owner) *owner = s.owner;
          return &c;
        }
      }
    }
    return nullptr;
  }

  Result<Array> addService(Device& d, const StationKey& key, const Array& args) {
    const Value& v = arg(args, 1);
    auto uuid = v["uuid"].asUuid();
    const Array* chars = v["characteristics"].asArray();
    if (!uuid || !chars) return invalid("a service needs a UUID and characteristics");
    // Built completely before it is added, so a bad characteristic leaves nothing half published.
    ServiceEntry entry;
    entry.owner = key;
    entry.uuid = *uuid;
    entry.primary = v["primary"].boolValue(true);
    for (const Value& c : *chars) {
      auto cu = c["uuid"].asUuid();
      if (!cu) return invalid("a characteristic needs a UUID");
      CharEntry ce;
      ce.uuid = *cu;
      ce.properties = static_cast<std::uint32_t>(c["properties"].uint64Value());
      ce.permissions = static_cast<std::uint32_t>(c["permissions"].uint64Value());
      if (const Data* value = c["value"].asData()) ce.value = *value;
      // The air answers reads of a cached value itself, so a write, which only the owner would
      // see, could never change what is read.
      if (ce.value && (ce.properties & (kSJPropertyWrite | kSJPropertyWriteWithoutResponse))) {
        return invalid("a characteristic with a cached value must be read-only");
      }
      entry.characteristics.push_back(std::move(ce));
    }
    d.services.push_back(std::move(entry));
    return Array{};
  }

  void removeServices(Device& d, const StationKey& key) {
    auto before = d.services.size();
    std::erase_if(d.services, [&](const ServiceEntry& s) { return s.owner == key; });
    // When nothing was removed the generation must stay as it is, or clients would have to
    // discover again for no reason.
    if (d.services.size() == before) return;
    ++d.generation;
    for (auto& [linkKey, link] : s_.links) {
      if (link.peripheral != d.id) continue;
      // Runs after the services are gone, since ownerOf has to search what is left. A subscription
      // survives if another service still publishes the same pair of UUIDs.
      std::erase_if(link.subscriptions,
                    [&](const Subscription& sub) { return !ownerOf(d, sub.service, sub.characteristic); });
    }
  }

  Result<Array> discover(Device& d, const Array& args) {
    auto peer = uuidArg(args, 1);
    if (!peer) return invalid("discovery needs a peer identifier");
    Device* p = device(*peer);
    if (!connectedLink(d.id, *peer) || !p) return makeError(kSJErrorNotConnected, "The peripheral is not connected");
    Array services;
    for (const ServiceEntry& s : p->services) {
      Array chars;
      for (const CharEntry& c : s.characteristics) {
        chars.emplace_back(Dictionary{{"uuid", Value(c.uuid)}, {"properties", Value(std::uint64_t{c.properties})}});
      }
      services.emplace_back(
          Dictionary{{"uuid", Value(s.uuid)}, {"primary", Value(s.primary)}, {"characteristics", Value(chars)}});
    }
    // The generation goes with the list because the client must send it back in each later request
    // on these characteristics.
    return Array{Value(p->generation), Value(services)};
  }

  // The pointers lead into the peripheral's service list, so a target is for use within the
  // current command and not for keeping.
  struct GattTarget {
    Device* peripheral = nullptr;
    const CharEntry* characteristic = nullptr;
    StationKey owner;
    Uuid service;
  };

  // Checks the link, the database generation and the characteristic of a GATT request.
  Result<GattTarget> target(Device& d, const Array& args) {
    auto peer = uuidArg(args, 1);
    auto generation = arg(args, 2).asUInt64();
    auto service = uuidArg(args, 3);
    auto characteristic = uuidArg(args, 4);
    if (!peer || !generation || !service || !characteristic) return invalid("malformed GATT request");
    GattTarget t;
    t.peripheral = device(*peer);
    // The checks run from the broadest to the narrowest. The generation comes before the
    // characteristic, so a client with an outdated list is told to discover again and not that an
    // attribute is missing.
    if (!t.peripheral || !connectedLink(d.id, *peer)) {
      return makeError(kSJErrorNotConnected, "The peripheral is not connected");
    }
    if (*generation != t.peripheral->generation) return makeATTError(kSJATTDatabaseOutOfSync);
    t.characteristic = findCharacteristic(*t.peripheral, *service, *characteristic, &t.owner);
    if (!t.characteristic) return makeATTError(kSJATTAttributeNotFound);
    t.service = *service;
    return t;
  }

  void startRequest(const Device& central, const GattTarget& t, const std::string& event, Array extra, Air::Reply reply) {
    // The entry is stored and its timer started before the request goes out, so even an answer
    // that arrives at once finds something to complete.
    std::uint64_t id = s_.nextRequest++;
    PendingRequest& pending = s_.pending[id];
    pending.reply = std::move(reply);
    pending.owner = t.owner.session;
    pending.central = central.id;
    pending.peripheral = t.peripheral->id;
    pending.timer = dispatch::TimerSource::create(air_.queue());
    pending.timer->setEventHandler(weakly([id](Engine& e) {
      e.finishRequest(id, makeError(kSJErrorTransactionTimedOut, "The peripheral did not answer in time"));
    }));
    pending.timer->scheduleOnce(Air::kRequestTimeoutSeconds);
    pending.timer->start();
    // The owner must send the request number back in respond; the peripheral's side knows the
    // request by nothing else.
    Array args{Value(t.owner.station), Value(id), Value(central.id), Value(t.service), Value(t.characteristic->uuid)};
    for (Value& v : extra) args.push_back(std::move(v));
    send(t.owner.session, event, std::move(args));
  }

  // A pending request ends here whether by answer, timeout, lost link or closed session. Whichever
  // comes first erases the entry, and later ones find nothing. The entry goes before the reply is
  // called, so that a reply which starts new work does not meet the finished request.
  void finishRequest(std::uint64_t id, Result<Array> result) {
    auto it = s_.pending.find(id);
    if (it == s_.pending.end()) return;
    PendingRequest pending = std::move(it->second);
    s_.pending.erase(it);
    if (pending.timer) pending.timer->cancel();
    if (pending.reply) pending.reply(std::move(result));
  }

  void failRequests(const Uuid& central, const Uuid& peripheral, const Error& error) {
    // The numbers are collected first because finishRequest erases from the map being walked.
    std::vector<std::uint64_t> ids;
    for (auto& [id, p] : s_.pending) {
      if (p.central == central && p.peripheral == peripheral) ids.push_back(id);
    }
    for (auto id : ids) finishRequest(id, error);
  }

  // There is no separate encryption state: a link counts as encrypted when the peripheral holds a
  // bond with the central. The central's own bond list is not consulted.
  bool encryptedLink(const Device& peripheral, const Uuid& central) { return peripheral.bondedWith(central); }

  void read(Device& d, const Array& args, Air::Reply reply) {
    auto t = target(d, args);
    if (!t.ok()) return reply(t.error());
    const CharEntry& c = *t->characteristic;
    // The property and one of the two read permissions are both required. This comes before the
    // encryption check, so pairing is suggested only for a characteristic that could be read after
    // it.
    if (!(c.properties & kSJPropertyRead) ||
        !(c.permissions & (kSJPermissionReadable | kSJPermissionReadEncryptionRequired))) {
      return reply(makeATTError(kSJATTReadNotPermitted));
    }
    if ((c.permissions & kSJPermissionReadEncryptionRequired) && !encryptedLink(*t->peripheral, d.id)) {
      return reply(makeATTError(kSJATTInsufficientEncryption));
    }
    // A read from an offset continues a long value (a blob read).
    const std::int64_t offset = arg(args, 5).int64Value(0);
    if (c.value) {
      // An offset equal to the size is allowed and gives empty data, which tells the reader that
      // the value has ended. For 20 bytes, offset 18 gives two bytes, 20 gives none and 21 is an
      // error.
      if (offset < 0 || static_cast<std::uint64_t>(offset) > c.value->size()) {
        return reply(makeATTError(kSJATTInvalidOffset));
      }
      return reply(Array{Value(Data(c.value->begin() + offset, c.value->end()))});
    }
    startRequest(d, *t, "readRequest", {Value(offset)}, std::move(reply));
  }

  void write(Device& d, Array& args, Air::Reply reply) {
    auto t = target(d, args);
    if (!t.ok()) return reply(t.error());
    const Data* value = arg(args, 5).asData();
    bool withResponse = arg(args, 6).boolValue(true);
    // This check also proves that args has an element 5, which the move below depends on. After
    // that move, value must not be read.
    if (!value) return reply(invalid("a write needs a value"));
    const CharEntry& c = *t->characteristic;
    std::uint32_t needed = withResponse ? kSJPropertyWrite : kSJPropertyWriteWithoutResponse;
    // The property needed depends on the kind of write: a characteristic that allows only writes
    // without response refuses one that asks for it, and the other way round.
    if (!(c.properties & needed) || c.value ||
        !(c.permissions & (kSJPermissionWriteable | kSJPermissionWriteEncryptionRequired))) {
      return reply(makeATTError(kSJATTWriteNotPermitted));
    }
    if ((c.permissions & kSJPermissionWriteEncryptionRequired) && !encryptedLink(*t->peripheral, d.id)) {
      return reply(makeATTError(kSJATTInsufficientEncryption));
    }
    // The value moves on from the command: large writes are not copied on the way.
    Array event;
    event.push_back(std::move(args[5]));
    if (!withResponse) {
      // Request number 0 tells the owner that no answer is expected. Real requests start at 1, so
      // an answer to 0 would match nothing. The central gets its reply at once and no timer runs.
      Array request{Value(t->owner.station), Value(std::uint64_t{0}), Value(d.id), Value(t->service), Value(c.uuid)};
      request.push_back(std::move(event[0]));
      send(t->owner.session, "writeRequest", std::move(request));
      return reply(Array{});
    }
    startRequest(d, *t, "writeRequest", std::move(event), std::move(reply));
  }

  Result<Array> respond(SessionId session, Array& args) {
    auto id = arg(args, 0).asUInt64();
    auto result = arg(args, 1).asInt64();
    if (!id || !result) return invalid("malformed answer");
    auto it = s_.pending.find(*id);
    // An answer may come after the timeout has already ended the request, so an unknown number is
    // passed over without an error. Answers from a session other than the owner's are ignored in
    // the same way.
    if (it == s_.pending.end() || it->second.owner != session) return Array{};
    if (*result != kSJATTSuccess) {
      finishRequest(*id, makeATTError(*result));
    } else {
      Array answer;
      // An answer without bytes completes the request with empty data, so the reply holds one data
      // element whenever it succeeds.
      answer.push_back(args.size() > 2 && args[2].isData() ? std::move(args[2]) : Value(Data{}));
      finishRequest(*id, std::move(answer));
    }
    return Array{};
  }

  Result<Array> setNotify(Device& d, const StationKey& key, const Array& args) {
    auto t = target(d, args);
    if (!t.ok()) return t.error();
    if (!(t->characteristic->properties & (kSJPropertyNotify | kSJPropertyIndicate))) {
      return makeATTError(kSJATTRequestNotSupported);
    }
    bool enabled = arg(args, 5).boolValue();
    // Cannot be null here, because target has just checked the same link.
    Link* link = connectedLink(d.id, t->peripheral->id);
    Subscription sub{key, t->service, t->characteristic->uuid};
    // Only a real change is passed on: subscribing twice, or ending a subscription that does not
    // exist, succeeds without telling the owner.
    bool changed = enabled ? link->subscriptions.insert(sub).second : link->subscriptions.erase(sub) > 0;
    if (changed) {
      send(t->owner.session, "subscription",
           {Value(t->owner.station), Value(d.id), Value(t->service), Value(t->characteristic->uuid), Value(enabled)});
    }
    return Array{};
  }

  Result<Array> updateValue(Device& d, const StationKey& key, const Array& args) {
    auto service = uuidArg(args, 1);
    auto characteristic = uuidArg(args, 2);
    const Data* value = arg(args, 3).asData();
    if (!service || !characteristic || !value) return invalid("malformed value update");
    StationKey owner;
    // findCharacteristic fills in owner, so it has to stand on the left of the comparison. A
    // station may update only what it published itself, even on its own device.
    if (!findCharacteristic(d, *service, *characteristic, &owner) || owner != key) {
      return invalid("the characteristic is not published by this manager");
    }
    std::vector<Uuid> only = uuidList(arg(args, 4));
    for (auto& [linkKey, link] : s_.links) {
      if (link.peripheral != d.id || !link.connected) continue;
      // An empty list means all subscribed centrals; otherwise those not named in it are passed
      // over.
      if (!only.empty() && std::find(only.begin(), only.end(), link.central) == only.end()) continue;
      for (const Subscription& sub : link.subscriptions) {
        if (sub.service == *service && sub.characteristic == *characteristic) {
          send(sub.central.session, "notification",
               {Value(sub.central.station), Value(d.id), Value(*service), Value(*characteristic), Value(*value)});
        }
      }
    }
    return Array{Value(true)};
  }

  // ---- pairing ----

  SJPeerRole roleOf(const Uuid& self, const Uuid& peer) {
    // The result is the peer's role as self sees it: when self is the central of the link, the
    // peer is the peripheral. If links run both ways, this first check decides.
    if (connectedLink(self, peer)) return SJPeerRole::Peripheral;
    if (connectedLink(peer, self)) return SJPeerRole::Central;
    return SJPeerRole::Unknown;
  }

  void pairingEvent(const Device& to, const Device& peer, const std::string& name, Array extra) {
    Array args{Value(peer.id)};
    for (Value& v : extra) args.push_back(std::move(v));
    sendToDevice(to, name, args);
  }

  void failPairing(const Uuid& x, const Uuid& y, const Error& error) {
    // x and y may refer into the very entry that is erased below, as when evaluate passes its
    // fields, so they are read only here.
    auto it = s_.pairings.find(orderedPair(x, y));
    if (it == s_.pairings.end()) return;
    Pairing p = std::move(it->second);
    s_.pairings.erase(it);
    if (p.timer) p.timer->cancel();
    Device* i = device(p.initiator);
    Device* r = device(p.responder);
    if (i && r) {
      if (i->online()) pairingEvent(*i, *r, "pairingFailed", {error.toValue()});
      if (r->online()) pairingEvent(*r, *i, "pairingFailed", {error.toValue()});
    }
  }

  // Renewing an identity clears the device's own bonds but not those its peers hold. If a peer
  // bonded with identifier 1 and the device now uses 2, with 1 among its previous ones, this
  // returns 1.
  std::optional<Uuid> ghostBond(const Device& holder, const Device& peer) {
    for (const Uuid& old : peer.previous) {
      if (holder.bondedWith(old)) return old;
    }
    return std::nullopt;
  }

  Result<Array> pair(Device& d, const Array& args) {
    auto peer = uuidArg(args, 0);
    Device* x = peer ? device(*peer) : nullptr;
    if (!x || !x->online() || roleOf(d.id, x->id) == SJPeerRole::Unknown) {
      return makeError(kSJErrorNotConnected, "Pairing needs a connected peer");
    }
    auto key = orderedPair(d.id, x->id);
    // A pairing already under way goes on undisturbed: asking again, from either side, succeeds
    // and neither restarts the timer nor changes the passkey.
    if (s_.pairings.count(key)) return Array{};
    auto ghostHere = ghostBond(d, *x);
    auto ghostThere = ghostBond(*x, d);
    // The side that still holds the old bond learns which identifier it stands under and can
    // unpair it; a side without one hears only a plain refusal. The call itself succeeds, since
    // the outcome travels as an event.
    if (ghostHere || ghostThere) {
      auto alreadyPaired = [](const Uuid& old) {
        Dictionary details{{kLocalizedDescriptionKey, Value("The peer is already paired under another identifier")},
                           {kSJPreviousPeerIdentifierKey, Value(old.string())}};
        return Error(kSJInternalErrorDomain, kSJInternalErrorAlreadyPaired, details);
      };
      Error plain = makeError(kSJErrorPairingFailed, "The peer refused to pair");
      pairingEvent(d, *x, "pairingFailed", {(ghostHere ? alreadyPaired(*ghostHere) : plain).toValue()});
      pairingEvent(*x, d, "pairingFailed", {(ghostThere ? alreadyPaired(*ghostThere) : plain).toValue()});
      return Array{};
    }
    // The initiator's setting alone chooses the method. The responder's stored setting matters
    // only once out of band has been chosen.
    auto oobSetting = d.oob.find(x->id);
    const bool oob = oobSetting != d.oob.end() && oobSetting->second.enabled;
    const bool initiatorTypes = d.capability == SJIOCapability::KeyboardDisplay;
    const bool responderTypes = x->capability == SJIOCapability::KeyboardDisplay;
    // Two sides that can only display would each show a number with nobody able to type it.
    // Out-of-band pairing needs no typing, so it is exempt.
    if (!oob && !initiatorTypes && !responderTypes) {
      Error error = makeError(kSJErrorPairingFailed, "Neither side can enter a passkey");
      pairingEvent(d, *x, "pairingFailed", {error.toValue()});
      pairingEvent(*x, d, "pairingFailed", {error.toValue()});
      return Array{};
    }
    Pairing& p = s_.pairings[key];
    p.initiator = d.id;
    p.responder = x->id;
    p.oob = oob;
    // The side that can type enters what the other shows; when both can, the initiator shows.
    p.initiatorDisplays = responderTypes;
    p.timer = dispatch::TimerSource::create(air_.queue());
    Uuid a = d.id, b = x->id;
    p.timer->setEventHandler(weakly([a, b](Engine& e) {
      e.failPairing(a, b, makeError(kSJErrorPairingTimedOut, "The pairing was not answered in time"));
    }));
    p.timer->scheduleOnce(Air::kPairingTimeoutSeconds);
    p.timer->start();
    // A side that enabled out-of-band pairing with its key answers for itself and is not
    // prompted.
    if (p.oob) {
      for (Device* side : {&d, x}) {
        Device* other = side == &d ? x : &d;
        auto setting = side->oob.find(other->id);
        if (setting != side->oob.end() && setting->second.key) {
          Answer answer{true, Dictionary{{kSJPairingDataOOBTemporaryKey, Value(*setting->second.key)}}};
          (side == &d ? p.initiatorAnswer : p.responderAnswer) = std::move(answer);
        }
      }
    } else {
      // Drawn before the prompts below, since the displaying side's event carries it.
      p.passkey = freshPasskey();
    }
    for (Device* side : {&d, x}) {
      Device* other = side == &d ? x : &d;
      bool initiator = side == &d;
      if (p.oob && (initiator ? p.initiatorAnswer : p.responderAnswer)) continue;
      // True for exactly one of the two sides. With a responder that can only display,
      // initiatorDisplays is false, so the responder shows the passkey and the initiator is asked
      // to enter it.
      const bool displays = initiator == p.initiatorDisplays;
      SJPairingType type = p.oob ? SJPairingType::OutOfBand
                                 : displays ? SJPairingType::PasskeyDisplay : SJPairingType::PasskeyEntry;
      // The entering side gets null in place of the passkey; sending it would make the comparison
      // by the user pointless.
      Value passkey = type == SJPairingType::PasskeyDisplay ? Value(p.passkey) : Value();
      pairingEvent(*side, *other, "pairingRequest",
                   {Value(roleName(roleOf(side->id, other->id))), Value(static_cast<std::int64_t>(type)), passkey});
    }
    // When both sides hold stored keys, both answers are already in and no answer command will
    // follow, so the pairing has to be judged here.
    evaluate(key);
    return Array{};
  }

  Result<Array> answer(Device& d, const Array& args) {
    auto peer = uuidArg(args, 0);
    if (!peer) return invalid("an answer needs a peer identifier");
    auto key = orderedPair(d.id, *peer);
    auto it = s_.pairings.find(key);
    // An answer to a pairing that has ended, for instance by timeout, is accepted and dropped.
    if (it == s_.pairings.end()) return Array{};
    Answer a;
    a.accept = arg(args, 2).boolValue();
    if (const Dictionary* data = arg(args, 3).asDictionary()) a.data = *data;
    (it->second.initiator == d.id ? it->second.initiatorAnswer : it->second.responderAnswer) = std::move(a);
    evaluate(key);
    return Array{};
  }

  // Judges a pairing after each answer. A refusal from either side ends it at once; otherwise it
  // waits until the answers it needs are in. On a match both devices get the same new key, and on
  // a mismatch both hear the same failure.
  void evaluate(const std::pair<Uuid, Uuid>& key) {
    auto it = s_.pairings.find(key);
    if (it == s_.pairings.end()) return;
    Pairing& p = it->second;
    if ((p.initiatorAnswer && !p.initiatorAnswer->accept) || (p.responderAnswer && !p.responderAnswer->accept)) {
      return failPairing(p.initiator, p.responder, makeError(kSJErrorPairingRejected, "The pairing was declined"));
    }
    bool matched = false;
    if (p.oob) {
      if (!p.initiatorAnswer || !p.responderAnswer) return;
      const Data* mine = p.initiatorAnswer->data.get(kSJPairingDataOOBTemporaryKey).asData();
      const Data* theirs = p.responderAnswer->data.get(kSJPairingDataOOBTemporaryKey).asData();
      // Two empty keys are equal but prove nothing, so an empty key never matches.
      matched = mine && theirs && !mine->empty() && *mine == *theirs;
    } else {
      // The displaying side only has to not decline; the entering side must type the
      // passkey shown.
      const auto& entering = p.initiatorDisplays ? p.responderAnswer : p.initiatorAnswer;
      const auto& displaying = p.initiatorDisplays ? p.initiatorAnswer : p.responderAnswer;
      // Only the entering side is waited for. The pairing can therefore finish before the
      // displaying side has answered at all.
      if (!entering) return;
      auto entered = entering->data.get(kSJPairingDataPasskey).asInt64();
      matched = entered && *entered == p.passkey;
      // If the displaying side has answered and names a passkey, that must be right as well.
      // Leaving it out is fine.
      if (displaying) {
        const Value& shown = displaying->data.get(kSJPairingDataPasskey);
        if (!shown.isNull() && shown.asInt64() != std::optional<std::int64_t>(p.passkey)) matched = false;
      }
    }
    if (!matched) {
      return failPairing(p.initiator, p.responder,
                         makeError(kSJErrorPairingFailed, "The two sides did not present the same key"));
    }
    // One key for the bond, held by both sides.
    auto bondKey = crypto::randomBytes(kBondKeyLength);
    if (!bondKey.ok()) {
      return failPairing(p.initiator, p.responder, makeError(kSJErrorPairingFailed, "No key could be made for the bond"));
    }
    // p refers into the entry about to be erased, so its contents are moved out first and only
    // done is used from here on.
    Pairing done = std::move(p);
    s_.pairings.erase(it);
    if (done.timer) done.timer->cancel();
    Device* i = device(done.initiator);
    Device* r = device(done.responder);
    if (!i || !r) return;
    addBond(*i, *r, *bondKey);
    addBond(*r, *i, *bondKey);
    pairingEvent(*i, *r, "pairingComplete", {wire::bondsToValue(i->bonds)});
    pairingEvent(*r, *i, "pairingComplete", {wire::bondsToValue(r->bonds)});
    // Comes after both bonds are in place, because a pipe needs each device to hold a bond with
    // the other.
    updatePipes();
  }

  // Replaces an earlier bond with the same peer, so there is one per identifier, and writes the
  // record straight away.
  void addBond(Device& holder, const Device& peer, const Data& key) {
    std::erase_if(holder.bonds, [&](const BondRecord& b) { return b.identifier == peer.id; });
    holder.bonds.push_back({peer.id, peer.name, key});
    save(holder);
  }

  Result<Array> unpair(Device& d, const Array& args) {
    auto peer = uuidArg(args, 0);
    if (!peer) return invalid("unpairing needs a peer identifier");
    // The out-of-band setting goes even when there is no bond to remove.
    d.oob.erase(*peer);
    if (!d.bondedWith(*peer)) return Array{};
    // Only this side forgets: the peer keeps its bond and is not told. Pipes between the two still
    // close, since they need the bond on both sides.
    std::erase_if(d.bonds, [&](const BondRecord& b) { return b.identifier == *peer; });
    save(d);
    sendToDevice(d, "unpaired", {Value(*peer), wire::bondsToValue(d.bonds)});
    updatePipes();
    return Array{};
  }

  // ---- pipes ----

  void closePipe(std::uint64_t id, const Uuid& closer, const std::optional<Error>& closerError,
                 const std::optional<Error>& otherError) {
    auto it = s_.pipes.find(id);
    if (it == s_.pipes.end()) return;
    // Taken out of the map before the events go out, so closing the same pipe twice tells nobody a
    // second time.
    Pipe pipe = std::move(it->second);
    s_.pipes.erase(it);
    for (auto [side, station] : {std::pair{pipe.a, pipe.stationA}, std::pair{pipe.b, pipe.stationB}}) {
      Device* d = device(side);
      if (!d || !d->online()) continue;
      send(station.session, "pipeDisconnected",
           {Value(station.station), Value(id), wire::optionalError(side == closer ? closerError : otherError)});
    }
  }

  // Brings the set of pipes in line with endpoints, bonds and power: a pipe of a name
  // runs between two online devices that both registered it and hold bonds with each
  // other.
  void updatePipes() {
    Error lost = makeError(kSJErrorConnectionLost, "The pipe's peer went away");
    std::vector<std::uint64_t> stale;
    for (auto& [id, pipe] : s_.pipes) {
      Device* a = device(pipe.a);
      Device* b = device(pipe.b);
      bool keep = a && b && a->online() && b->online() && a->bondedWith(b->id) && b->bondedWith(a->id);
      if (keep) {
        auto ea = a->endpoints.find(pipe.name);
        auto eb = b->endpoints.find(pipe.name);
        keep = ea != a->endpoints.end() && eb != b->endpoints.end() && ea->second.owner == pipe.stationA &&
               eb->second.owner == pipe.stationB;
      }
      if (!keep) stale.push_back(id);
    }
    // The null identifier matches neither side, so both ends hear that the connection was lost.
    // Closing the stale pipes first also lets the loop below open a new one for the same name,
    // with a new number.
    for (auto id : stale) closePipe(id, Uuid(), std::nullopt, lost);
    for (auto& [ida, a] : s_.devices) {
      if (!a.online()) continue;
      for (auto& [name, ea] : a.endpoints) {
        for (auto& [idb, b] : s_.devices) {
          // Requiring ida < idb visits each pair of devices once. Without it, every pipe would be
          // considered from both ends and a device would be paired with itself.
          if (!(ida < idb) || !b.online() || !a.bondedWith(idb) || !b.bondedWith(ida)) continue;
          auto eb = b.endpoints.find(name);
          if (eb == b.endpoints.end()) continue;
          Pipe wanted{ida, idb, name, {}, {}};
          bool exists = std::any_of(s_.pipes.begin(), s_.pipes.end(), [&wanted](const auto& entry) {
            return entry.second.a == wanted.a && entry.second.b == wanted.b && entry.second.name == wanted.name;
          });
          if (exists) continue;
          std::uint64_t id = s_.nextPipe++;
          s_.pipes[id] = Pipe{ida, idb, name, ea.owner, eb->second.owner};
          send(ea.owner.session, "pipeConnected", {Value(ea.owner.station), Value(id), Value(name), Value(idb)});
          send(eb->second.owner.session, "pipeConnected",
               {Value(eb->second.owner.station), Value(id), Value(name), Value(ida)});
        }
      }
    }
  }

  Result<Array> registerEndpoint(Device& d, const StationKey& key, const Array& args) {
    const std::string* name = arg(args, 1).asString();
    if (!name || name->empty()) return invalid("an endpoint needs a name");
    auto existing = d.endpoints.find(*name);
    std::optional<Error> error;
    if (existing != d.endpoints.end() && existing->second.owner != key) {
      error = makeError(kSJErrorEndpointInUse, "Another manager registered the endpoint");
    } else {
      // The same station may register again: its entry is updated and, as the owner stays the
      // same, a running pipe is kept.
      d.endpoints[*name] = Endpoint{key, arg(args, 2).int64Value(), arg(args, 3).int64Value()};
    }
    // A name already taken is reported in this event while the command itself succeeds. It is sent
    // before updatePipes, so a station hears of its registration before any pipe on it connects.
    send(key.session, "endpointRegistered", {Value(key.station), Value(*name), wire::optionalError(error)});
    if (!error) updatePipes();
    return Array{};
  }

  void unregisterEndpoint(Device& d, const StationKey& key, const std::string& name, bool tell) {
    auto it = d.endpoints.find(name);
    // A station cannot take away an endpoint that another one registered; such a request does
    // nothing.
    if (it == d.endpoints.end() || it->second.owner != key) return;
    d.endpoints.erase(it);
    std::vector<std::uint64_t> ids;
    for (auto& [id, pipe] : s_.pipes) {
      if (pipe.name == name && (pipe.stationA == key || pipe.stationB == key)) ids.push_back(id);
    }
    // The peer gets an error, while the side that unregistered sees a close without one.
    for (auto id : ids) closePipe(id, d.id, std::nullopt, makeError(kSJErrorConnectionLost, "The peer closed the pipe"));
    if (tell) send(key.session, "endpointUnregistered", {Value(key.station), Value(name)});
  }

  Result<Array> pipeSend(SessionId session, Array& args) {
    auto id = arg(args, 0).asUInt64();
    const Data* data = arg(args, 1).asData();
    if (!id || !data) return invalid("malformed pipe data");
    auto it = s_.pipes.find(*id);
    if (it == s_.pipes.end()) return makeError(kSJErrorNotConnected, "The pipe is not connected");
    const Pipe& pipe = it->second;
    const StationKey* to = nullptr;
    // The sender is recognised by its session, and the data goes to the station at the other end.
    // A session at neither end is refused.
    if (pipe.stationA.session == session) to = &pipe.stationB;
    else if (pipe.stationB.session == session) to = &pipe.stationA;
    if (!to) return invalid("the pipe is not this session's");
    Array event{Value(to->station), Value(*id)};
    event.push_back(std::move(args[1]));  // the bytes move on, uncopied
    send(to->session, "pipeData", std::move(event));
    return Array{};
  }

  // ---- power, restart, departure ----

  // Removes everything that stations matching `owned` had on the air. Remote sides that
  // are online hear of lost links and pipes.
  void removeOwned(Device& d, const std::function<bool(const StationKey&)>& owned) {
    for (auto it = s_.scans.begin(); it != s_.scans.end();) {
      it = owned(it->first) ? s_.scans.erase(it) : std::next(it);
    }
    // The keys are collected first because stopAdvertising erases from the map being walked.
    // Services and endpoints below are handled in the same way.
    std::vector<StationKey> adverts;
    for (auto& [key, advert] : d.adverts) {
      if (owned(key)) adverts.push_back(key);
    }
    for (const auto& key : adverts) stopAdvertising(d, key);
    std::set<StationKey> serviceOwners;
    for (const ServiceEntry& s : d.services) {
      if (owned(s.owner)) serviceOwners.insert(s.owner);
    }
    for (const auto& key : serviceOwners) removeServices(d, key);
    std::vector<std::pair<StationKey, std::string>> endpoints;
    for (auto& [name, e] : d.endpoints) {
      if (owned(e.owner)) endpoints.emplace_back(e.owner, name);
    }
    for (auto& [key, name] : endpoints) unregisterEndpoint(d, key, name, false);
    std::vector<std::pair<Uuid, Uuid>> unwanted;
    for (auto& [key, link] : s_.links) {
      // Walks all links and not just this device's; owned stations can only appear on links where
      // their device is the central, so the others are left unchanged.
      std::erase_if(link.wanting, owned);
      std::erase_if(link.subscriptions, [&](const Subscription& sub) { return owned(sub.central); });
      // A link that nobody wants any more is dropped only where this device is the central. Links
      // that other devices hold to it stay up.
      if (link.central == d.id && link.wanting.empty()) unwanted.push_back(key);
    }
    for (const auto& key : unwanted) dropLink(key, std::nullopt, std::nullopt);
  }

  // The device leaves the air for a while (powered off, restarting, or its last session
  // gone): its links, pairings, pipes and everything its stations did end.
  // The device is already marked offline, so that only its peers hear of lost links; its
  // own stations clean up when they hear its new state.
  void goOffline(Device& d, const Error& ownError, const std::set<SessionId>& sessions) {
    // sessions is passed in because closeSession has already taken its session out of the device,
    // yet that session's stations must still be cleared away.
    Error lost = makeError(kSJErrorConnectionLost, "The peer went away");
    std::vector<std::pair<Uuid, Uuid>> keys;
    for (auto& [key, link] : s_.links) {
      if (link.central == d.id || link.peripheral == d.id) keys.push_back(key);
    }
    for (const auto& key : keys) dropLink(key, lost, lost);
    std::vector<std::pair<Uuid, Uuid>> pairings;
    for (auto& [key, p] : s_.pairings) {
      if (p.initiator == d.id || p.responder == d.id) pairings.push_back(key);
    }
    for (const auto& [x, y] : pairings) {
      auto it = s_.pairings.find({x, y});
      if (it == s_.pairings.end()) continue;
      Pairing p = std::move(it->second);
      s_.pairings.erase(it);
      if (p.timer) p.timer->cancel();
      Device* i = device(p.initiator);
      Device* r = device(p.responder);
      if (!i || !r) continue;
      pairingEvent(*i, *r, "pairingFailed", {(i == &d ? ownError : lost).toValue()});
      pairingEvent(*r, *i, "pairingFailed", {(r == &d ? ownError : lost).toValue()});
    }
    std::vector<std::uint64_t> pipes;
    for (auto& [id, pipe] : s_.pipes) {
      if (pipe.a == d.id || pipe.b == d.id) pipes.push_back(id);
    }
    for (auto id : pipes) closePipe(id, d.id, ownError, lost);
    removeOwned(d, [&](const StationKey& key) { return sessions.count(key.session) > 0; });
    // Clears whatever removeOwned left, and the generation rises even if there were no services. A
    // client that reconnects therefore has to discover again.
    d.services.clear();
    ++d.generation;
  }

  void cameOnline(Device& d) {
    std::vector<std::pair<Uuid, Uuid>> waiting;
    for (auto& [key, link] : s_.links) {
      if ((link.peripheral == d.id || link.central == d.id) && !link.connected) waiting.push_back(key);
    }
    // establish erases a refused link, so the keys are gathered first and each is looked up again
    // before use.
    for (const auto& key : waiting) {
      auto it = s_.links.find(key);
      if (it != s_.links.end()) establish(it->second);
    }
    updatePipes();
  }

  void setPowered(Device& d, bool powered) {
    // Setting the power to what it already is sends no event and ends no link.
    if (d.powered == powered) return;
    if (!powered) {
      // Read before powered changes. goOffline has to run with the flag already cleared, so that
      // this device's own stations are not sent a link event for each loss.
      bool wasOnline = d.online();
      d.powered = false;
      if (wasOnline) goOffline(d, makeError(kSJErrorPoweredOff, "Bluetooth was powered off"), d.sessions);
      sendToDevice(d, "state", {Value(static_cast<std::int64_t>(d.state()))});
      return;
    }
    d.powered = true;
    // The state goes out before any link or pipe event, so stations know the radio is on when
    // connections appear. During a restart the device is still offline and the restart's last step
    // does this work.
    sendToDevice(d, "state", {Value(static_cast<std::int64_t>(d.state()))});
    if (d.online()) cameOnline(d);
  }

  void restart(Device& d, bool renewIdentity) {
    bool wasOnline = d.online();
    // Set before goOffline for the same reason as in setPowered: the device must already count as
    // offline.
    d.resetting = true;
    if (wasOnline) goOffline(d, makeError(kSJErrorStackReset, "The Bluetooth stack restarted"), d.sessions);
    sendToDevice(d, "state", {Value(static_cast<std::int64_t>(SJManagerState::Resetting))});
    Uuid id = d.id;
    if (renewIdentity) {
      // From here d refers to a moved-from device that the next line destroys, so only moved may
      // be used. The links had to end before this, as they are stored under the old identifier.
      Device moved = std::move(d);
      s_.devices.erase(id);
      moved.previous.push_back(moved.id);
      moved.id = Uuid::random();
      moved.bonds.clear();
      moved.oob.clear();
      // The sessions and the name must both point at the new identifier, or deviceOf and the next
      // attach would look for a device that no longer exists.
      for (SessionId session : moved.sessions) s_.sessions[session].device = moved.id;
      s_.byName[moved.name] = moved.id;
      save(moved);
      id = moved.id;
      s_.devices.emplace(id, std::move(moved));
      updatePipes();
    }
    // The restart ends in a later step on the queue, after the Resetting state has been sent. The
    // identity event then carries the new state, the bonds and fresh out-of-band data, ahead of
    // any link event from cameOnline.
    air_.queue()->async(weakly([id](Engine& e) {
      Device* dev = e.device(id);
      if (!dev) return;
      dev->resetting = false;
      dev->localOOB = freshOOBData();
      e.sendToDevice(*dev, "identity", e.identityArgs(*dev));
      if (dev->online()) e.cameOnline(*dev);
    }));
  }

  void closeSession(SessionId session) {
    Device* d = deviceOf(session);
    if (d) {
      if (d->sessions.size() == 1 && d->online()) {
        // Copied before the session is erased: the erase takes the device offline, and goOffline
        // still needs to know whose stations to remove.
        std::set<SessionId> sessions = d->sessions;
        d->sessions.erase(session);
        goOffline(*d, makeError(kSJErrorStackReset, "The device left"), sessions);
      } else {
        removeOwned(*d, [&](const StationKey& key) { return key.session == session; });
        d->sessions.erase(session);
      }
    }
    // Collects requests still waiting for this session's answer whose links did not end above.
    // Without this their centrals would wait for the timeout.
    std::vector<std::uint64_t> ids;
    for (auto& [id, p] : s_.pending) {
      if (p.owner == session) ids.push_back(id);
    }
    for (auto id : ids) finishRequest(id, makeError(kSJErrorConnectionLost, "The peripheral went away"));
    // Comes last because the steps above still look the session up, and its sink may receive
    // events until then.
    s_.sessions.erase(session);
  }

  // What a device has going on the air, by its host name: for the programs and tests that
  // check a device stopped advertising, scanning or asking for a connection. Read only.
  Result<Array> activity(const Array& args) {
    auto named = s_.byName.find(arg(args, 0).stringValue());
    if (named == s_.byName.end()) return invalid("no device of that name is on the air");
    const Uuid& id = named->second;
    const Device* d = device(id);
    if (!d) return invalid("no device of that name is on the air");
    std::int64_t scanning = 0;
    for (const auto& [key, scan] : s_.scans) scanning += scan.device == id ? 1 : 0;
    std::int64_t connectRequests = 0;
    std::int64_t connections = 0;
    for (const auto& [ends, link] : s_.links) {
      // The key holds central first and peripheral second. A connection counts for either end, but
      // a waiting request counts only for the central that made it.
      if (ends.first != id && ends.second != id) continue;
      if (link.connected) {
        ++connections;
      } else if (ends.first == id && !link.wanting.empty()) {
        ++connectRequests;
      }
    }
    Dictionary status;
    status.set("advertising", Value(static_cast<std::int64_t>(d->adverts.size())));
    status.set("scanning", Value(scanning));
    status.set("connectRequests", Value(connectRequests));
    status.set("connections", Value(connections));
    return Array{Value(std::move(status))};
  }

  // ---- dispatch ----

  void handle(SessionId session, const std::string& method, Array& args, Air::Reply reply) {
    // These two work before a session is attached; activity in particular names its device by
    // argument and needs no attachment at all.
    if (method == "attach") return reply(attach(session, args));
    if (method == "activity") return reply(activity(args));
    Device* d = deviceOf(session);
    if (!d) return reply(invalid("the session is not attached"));
    // Most station commands carry the station number first. The device-wide ones use that argument
    // for something else and ignore key.
    StationKey key{session, arg(args, 0).uint64Value()};

    // Controls and bookkeeping work whatever the power.
    if (method == "setPowered") return setPowered(*d, arg(args, 0).boolValue()), reply(Array{});
    if (method == "restart") return restart(*d, false), reply(Array{});
    // The device may have moved to a new entry after this call, so d must not be used again; only
    // the reply follows.
    if (method == "renewIdentity") return restart(*d, true), reply(Array{});
    if (method == "setSignalStrength") return d->rssi = arg(args, 0).int64Value(-50), reply(Array{});
    if (method == "setAcceptsConnections") return d->acceptsConnections = arg(args, 0).boolValue(), reply(Array{});
    if (method == "closeStation") {
      removeOwned(*d, [&](const StationKey& k) { return k == key; });
      return reply(Array{});
    }
    if (method == "stopScan") return s_.scans.erase(key), reply(Array{});
    if (method == "stopAdvertising") return stopAdvertising(*d, key), reply(Array{});
    if (method == "removeServices") return removeServices(*d, key), reply(Array{});
    if (method == "unregisterEndpoint") {
      unregisterEndpoint(*d, key, arg(args, 1).stringValue(), true);
      return reply(Array{});
    }
    if (method == "setOOB") {
      auto peer = uuidArg(args, 0);
      if (!peer) return reply(invalid("out-of-band setting needs a peer identifier"));
      OobSetting setting{arg(args, 1).boolValue(), std::nullopt};
      if (const Data* k = arg(args, 2).asData()) setting.key = *k;
      d->oob[*peer] = setting;
      return reply(Array{});
    }
    if (method == "unpair") return reply(unpair(*d, args));
    if (method == "respond") return reply(respond(session, args));

    // The commands below act over the radio, so they fail here while the device is off or
    // restarting. The ones above had to come first, or a device that was switched off could not be
    // switched on again.
    if (!d->online()) return reply(makeError(kSJErrorNotPoweredOn, "Bluetooth is not powered on"));
    if (method == "scan") return reply(scan(*d, key, args));
    if (method == "connect") return reply(connect(*d, key, args));
    if (method == "cancel") return reply(cancel(*d, key, args));
    if (method == "discover") return reply(discover(*d, args));
    if (method == "read") return read(*d, args, std::move(reply));
    if (method == "write") return write(*d, args, std::move(reply));
    if (method == "notify") return reply(setNotify(*d, key, args));
    if (method == "addService") return reply(addService(*d, key, args));
    if (method == "advertise") return reply(advertise(*d, key, args));
    if (method == "updateValue") return reply(updateValue(*d, key, args));
    if (method == "pair") return reply(pair(*d, args));
    if (method == "answer") return reply(answer(*d, args));
    if (method == "registerEndpoint") return reply(registerEndpoint(*d, key, args));
    if (method == "pipeSend") return reply(pipeSend(session, args));
    reply(invalid("unknown command " + method));
  }

 private:
  Air& air_;
  Air::State& s_;
};

}  // namespace

// The air has to be owned by a shared pointer, since weakly calls shared_from_this; on an air made
// any other way that call would throw.
std::shared_ptr<Air> Air::create(std::shared_ptr<dispatch::Queue> queue) {
  return std::make_shared<Air>(Private{}, std::move(queue));
}

Air::Air(Private, std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)), state_(std::make_unique<State>()) {}

// Only stops the timers. Pending replies are not called and no events are sent, so clients that
// need an ending should close their sessions first.
Air::~Air() {
  for (auto& [id, d] : state_->devices) {
    for (auto& [key, advert] : d.adverts) {
      if (advert.timer) advert.timer->cancel();
    }
  }
  for (auto& [id, p] : state_->pending) {
    if (p.timer) p.timer->cancel();
  }
  for (auto& [key, p] : state_->pairings) {
    if (p.timer) p.timer->cancel();
  }
}

// The session can receive nothing from a device until attach has tied it to one. Numbers are not
// reused, so messages for a closed session cannot reach a newer one.
Air::SessionId Air::openSession(Sink sink) {
  SessionId id = state_->nextSession++;
  state_->sessions[id].sink = std::move(sink);
  return id;
}

void Air::closeSession(SessionId session) {
  Engine(*this, *state_).closeSession(session);
}

void Air::handle(SessionId session, const std::string& method, Array args, Reply reply) {
  // An empty reply is replaced by one that does nothing, so the handlers can call it without
  // checking.
  if (!reply) reply = [](Result<Array>) {};
  Engine(*this, *state_).handle(session, method, args, std::move(reply));
}

}  // namespace platform::bluetooth
