/*
 * Mirrors the radio's state for one device and routes traffic between a transport and the
 * registered stations. Commands go out through transport_; events come back on queue_, update the
 * mirror (state, identity, bonds, links, peer names), and then go either to every live station or
 * to the one whose id is the first argument. mutex_ guards the mirror and is released before a
 * station or the transport is called. create() must build the object, because start() needs
 * shared_from_this() and opens the transport that every command uses.
 */
#include <algorithm>
#include <cstdlib>

#include "platform/bluetooth/Radio.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

namespace {
auto& hostLog() {
  static auto& log = log::Logger::get("platform.bluetooth", "host");
  return log;
}
constexpr double kAttachRetrySeconds = 1.0;
}  // namespace

namespace wire {

// The key is left out when empty, and bondsFromValue turns a missing key back into empty Data, so
// a bond without a key survives the round trip.
Value bondsToValue(const std::vector<BondRecord>& bonds) {
  Array out;
  for (const BondRecord& b : bonds) {
    Dictionary bond{{"identifier", Value(b.identifier)}, {"name", Value(b.name)}};
    if (!b.key.empty()) bond.set("key", Value(b.key));
    out.emplace_back(std::move(bond));
  }
  return Value(out);
}

// Entries without a readable identifier are skipped, and a value that is not an array gives an
// empty list.
std::vector<BondRecord> bondsFromValue(const Value& value) {
  std::vector<BondRecord> out;
  if (const Array* a = value.asArray()) {
    for (const Value& v : *a) {
      if (auto id = v["identifier"].asUuid()) {
        const Data* key = v["key"].asData();
        out.push_back({*id, v["name"].stringValue(), key ? *key : Data{}});
      }
    }
  }
  return out;
}

// Null on the wire means no error; errorFrom reads it back the same way.
Value optionalError(const std::optional<Error>& error) { return error ? error->toValue() : Value(); }

std::optional<Error> errorFrom(const Value& value) {
  if (value.isNull()) return std::nullopt;
  return Error::fromValue(value);
}

}  // namespace wire

// Accepts 1 to 64 ASCII letters, digits, dots, underscores and hyphens, with no leading dot:
// "phone-2" passes, while ".phone" and "my phone" fail. The bytes of a non-ASCII character lie
// outside the ranges and fail too.
bool Host::isValidName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::shared_ptr<Host> Host::create(std::shared_ptr<Radio> radio, std::string name, SJIOCapability capability) {
  if (!radio || !isValidName(name)) {
    hostLog().error("Refusing Bluetooth host name %{public}@", name);
    return nullptr;
  }
  auto host = std::make_shared<Host>(Private{}, std::move(radio), std::move(name), capability);
  host->start();
  return host;
}

std::shared_ptr<Host> Host::shared() {
  // Never destroyed: stack objects may outlive static destruction at exit.
  static auto* host = new std::shared_ptr<Host>([] {
    // A variable that is unset or fails isValidName falls back to "phone", so create() is not
    // refused because of the name.
    const char* env = std::getenv("BLUETOOTH_HOST_NAME");
    std::string name = env && isValidName(env) ? env : "phone";
    return create(Radio::processDefault(), name);
  }());
  return *host;
}

Host::Host(Private, std::shared_ptr<Radio> radio, std::string name, SJIOCapability capability)
    : radio_(std::move(radio)),
      name_(std::move(name)),
      capability_(capability),
      queue_(dispatch::Queue::serial("platform.bluetooth.host." + name_)) {}

// transport_ is still null if start() did not run.
Host::~Host() {
  if (transport_) transport_->close();
}

void Host::start() {
  transport_ = radio_->openTransport();
  // The transport belongs to this object and keeps the callbacks, so a strong pointer in them
  // would form a cycle and the destructor would not run.
  std::weak_ptr<Host> weak = shared_from_this();
  // The transport is started before attach() because replies need the queue given here.
  transport_->start(
      queue_,
      [weak](const std::string& name, Array args) {
        if (auto self = weak.lock()) self->handleEvent(name, std::move(args));
      },
      [weak] {
        if (auto self = weak.lock()) self->transportLost();
      });
  attach();
}

void Host::attach() {
  std::weak_ptr<Host> weak = shared_from_this();
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // Numbers the attempts so that only the newest reply counts. If the radio is lost while
    // attempt 3 is pending, attempt 4 starts; the reply to 3 then finds 3 != 4 and neither applies
    // an identity nor schedules a retry.
    generation = ++attachGeneration_;
  }
  transport_->command("attach", {Value(name_), Value(static_cast<std::int64_t>(capability_))}, [weak, generation](Result<Array> result) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (generation != self->attachGeneration_) return;
    }
    if (!result.ok()) {
      hostLog().error("Bluetooth host %{public}@ could not reach the radio: %@", self->name_, result.error());
      // Failure is retried after a pause for as long as the host lives; the weak pointer lets a
      // pending retry lapse with it.
      self->queue_->after(kAttachRetrySeconds, [weak] {
        if (auto again = weak.lock()) again->attach();
      });
      return;
    }
    self->applyIdentity(*result);
  });
}

// Takes identifier, state, bonds and out-of-band data, in that order. The first two are required,
// and without them nothing is changed; the last two may be missing. Serves both the attach reply
// and the "identity" event.
void Host::applyIdentity(const Array& args) {
  auto id = args.size() > 0 ? args[0].asUuid() : std::nullopt;
  auto state = args.size() > 1 ? args[1].asInt64() : std::nullopt;
  if (!id || !state) {
    hostLog().error("Bluetooth host %{public}@ got a malformed identity", name_);
    return;
  }
  bool changed;
  {
    std::lock_guard lock(mutex_);
    identifier_ = *id;
    // The bond list is replaced whole, not merged.
    bonds_ = wire::bondsFromValue(args.size() > 2 ? args[2] : Value());
    for (const BondRecord& b : bonds_) {
      // A name already held wins over the bond's. operator[] also creates the entry, so
      // knowsPeer() is true for a bonded peer even when its name is empty.
      if (knownPeers_[b.identifier].empty()) knownPeers_[b.identifier] = b.name;
    }
    if (args.size() > 3 && args[3].isData()) localOOB_ = *args[3].asData();
    // Compared before setStateLocked overwrites state_, so that stations hear of a state only when
    // it differs.
    changed = state_ != static_cast<SJManagerState>(*state);
    setStateLocked(static_cast<SJManagerState>(*state));
  }
  if (changed) broadcast("state", {Value(*state)});
}

// Call with mutex_ held. Links do not outlast PoweredOn: in any other state the map is emptied and
// linkRole() answers Unknown.
void Host::setStateLocked(SJManagerState state) {
  state_ = state;
  if (state != SJManagerState::PoweredOn) links_.clear();
}

void Host::transportLost() {
  hostLog().error("Bluetooth host %{public}@ lost the radio; the stack is resetting", name_);
  {
    std::lock_guard lock(mutex_);
    // Stored before the broadcast, so a station that asks state() during the event already sees
    // Resetting.
    setStateLocked(SJManagerState::Resetting);
  }
  broadcast("state", {Value(static_cast<std::int64_t>(SJManagerState::Resetting))});
  attach();
}

// Collects strong pointers under the lock and calls the stations after releasing it, so a station
// may call back into methods that take mutex_, and none is destroyed during its call.
void Host::broadcast(const std::string& name, const Array& args) {
  std::vector<std::shared_ptr<Station>> stations;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : stations_) {
      if (auto s = weak.lock()) stations.push_back(std::move(s));
    }
  }
  for (auto& s : stations) s->radioEvent(name, args);
}

// Handles events on queue_. The mirror is updated before an event is passed on, so a station that
// queries the host while handling it sees the new values.
void Host::handleEvent(const std::string& name, Array args) {
  const Value& first = args.empty() ? Value::null() : args[0];
  if (name == "state") {
    auto state = first.asInt64();
    if (!state) return;
    {
      std::lock_guard lock(mutex_);
      setStateLocked(static_cast<SJManagerState>(*state));
    }
    return broadcast(name, args);
  }
  if (name == "identity") {
    applyIdentity(args);
    return;
  }
  if (name == "link") {
    auto peer = first.asUuid();
    // The arguments read here are the peer, its role, the link state and, at index 4, its name; a
    // shorter event is dropped.
    if (!peer || args.size() < 5) return;
    {
      std::lock_guard lock(mutex_);
      auto state = static_cast<SJPeripheralState>(args[2].int64Value());
      SJPeerRole role = args[1].stringValue() == "central" ? SJPeerRole::Central : SJPeerRole::Peripheral;
      // Only Connected and Disconnected change the map; the states in between leave the entry as
      // it is.
      if (state == SJPeripheralState::Connected) links_[*peer] = role;
      else if (state == SJPeripheralState::Disconnected) links_.erase(*peer);
      if (knownPeers_[*peer].empty()) knownPeers_[*peer] = args[4].stringValue();
    }
    return broadcast(name, args);
  }
  if (name == "pairingComplete" || name == "unpaired") {
    if (args.size() > 1) {
      std::lock_guard lock(mutex_);
      // The event carries the complete new bond list, so isBondedWith() is already right when a
      // delegate hears of the pairing or unpairing.
      bonds_ = wire::bondsFromValue(args[1]);
    }
    return broadcast(name, args);
  }
  if (name == "pairingRequest" || name == "pairingFailed") return broadcast(name, args);
  if (name == "discovered" && args.size() > 4) {
    if (auto peer = args[1].asUuid()) {
      // The advertised local name is preferred to the name at index 4, and the result replaces the
      // stored one, unlike the link and bond paths, which only fill an empty name. The event then
      // goes on to its station below.
      std::string advertised = args[2][kSJAdvertisementDataLocalNameKey].stringValue();
      std::lock_guard lock(mutex_);
      knownPeers_[*peer] = advertised.empty() ? args[4].stringValue() : advertised;
    }
  }
  // Everything else is addressed to one station.
  std::shared_ptr<Station> station;
  {
    std::lock_guard lock(mutex_);
    // The first argument is the id that addStation returned. A station that was removed or has
    // expired gives no match, and the event is dropped.
    auto it = stations_.find(first.uint64Value());
    if (it != stations_.end()) station = it->second.lock();
  }
  if (station) station->radioEvent(name, std::move(args));
}

Uuid Host::identifier() const {
  std::lock_guard lock(mutex_);
  return identifier_;
}

SJManagerState Host::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::vector<BondRecord> Host::bonds() const {
  std::lock_guard lock(mutex_);
  return bonds_;
}

// Nothing is returned both for an unbonded peer and for a bond without a key; isBondedWith() tells
// the two apart.
std::optional<Data> Host::bondKey(const Uuid& peer) const {
  std::lock_guard lock(mutex_);
  for (const BondRecord& b : bonds_) {
    if (b.identifier == peer && !b.key.empty()) return b.key;
  }
  return std::nullopt;
}

bool Host::isBondedWith(const Uuid& peer) const {
  std::lock_guard lock(mutex_);
  for (const BondRecord& b : bonds_) {
    if (b.identifier == peer) return true;
  }
  return false;
}

std::optional<Data> Host::localOOBData() const {
  std::lock_guard lock(mutex_);
  return localOOB_;
}

std::string Host::nameOfPeer(const Uuid& peer) const {
  std::lock_guard lock(mutex_);
  auto it = knownPeers_.find(peer);
  return it == knownPeers_.end() ? std::string() : it->second;
}

bool Host::knowsPeer(const Uuid& peer) const {
  std::lock_guard lock(mutex_);
  return knownPeers_.count(peer) > 0;
}

// Tags keep the order in which they were first set, and a repeated tag is ignored.
void Host::setTag(const Uuid& peer, const std::string& tag) {
  std::lock_guard lock(mutex_);
  auto& tags = tags_[peer];
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
}

std::vector<std::string> Host::tagsOfPeer(const Uuid& peer) const {
  std::lock_guard lock(mutex_);
  auto it = tags_.find(peer);
  return it == tags_.end() ? std::vector<std::string>{} : it->second;
}

SJPeerRole Host::linkRole(const Uuid& peer) const {
  std::lock_guard lock(mutex_);
  auto it = links_.find(peer);
  return it == links_.end() ? SJPeerRole::Unknown : it->second;
}

// Sent without a reply handler, like the four commands below: the caller does not learn the
// outcome here.
void Host::setPowered(bool powered) { command("setPowered", {Value(powered)}); }
void Host::restartStack() { command("restart", {}); }
void Host::setSignalStrength(std::int64_t rssi) { command("setSignalStrength", {Value(rssi)}); }
void Host::setAcceptsConnections(bool accepts) { command("setAcceptsConnections", {Value(accepts)}); }
void Host::renewIdentity() { command("renewIdentity", {}); }

// Ids count upwards, so a late event for a removed station cannot reach a newer one. The pointer
// is weak: registering does not keep the station alive.
std::uint64_t Host::addStation(std::weak_ptr<Station> station) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = nextStation_++;
  stations_[id] = std::move(station);
  return id;
}

void Host::removeStation(std::uint64_t station) {
  {
    std::lock_guard lock(mutex_);
    // Erased before the radio is told, so events still on their way find no station.
    stations_.erase(station);
  }
  command("closeStation", {Value(station)});
}

namespace {
RadioTransport::Reply answerOn(std::shared_ptr<dispatch::Queue> queue, std::function<void(Result<Array>)> reply) {
  // No reply for the transport either: it then sends the command one way, and the air's
  // side logs a failure.
  if (!reply) return nullptr;
  // Without a queue the reply runs wherever the transport delivers it; with one it is posted
  // there.
  return [queue, reply](Result<Array> result) {
    if (!queue) return reply(std::move(result));
    // The lambda is mutable so that the result can be moved into the reply; otherwise it would be
    // const and copied.
    queue->async([reply, result = std::move(result)]() mutable { reply(std::move(result)); });
  };
}
}  // namespace

void Host::command(const std::string& method, Array args, std::shared_ptr<dispatch::Queue> queue,
                   std::function<void(Result<Array>)> reply) {
  transport_->command(method, std::move(args), answerOn(std::move(queue), std::move(reply)));
}

// Sends bytes as the argument at index place, which the caller has reserved in args;
// SJPeripheral::writeValue uses it for the written value.
void Host::command(const std::string& method, Array args, std::size_t place, const Data& bytes,
                   std::shared_ptr<dispatch::Queue> queue, std::function<void(Result<Array>)> reply) {
  transport_->commandWithBytes(method, std::move(args), place, bytes,
                               answerOn(std::move(queue), std::move(reply)));
}

// Picks the radio once per process: the bus when a session bus address is set and not empty,
// otherwise one inside this process. Later changes to the environment have no effect.
std::shared_ptr<Radio> Radio::processDefault() {
  static auto* radio = new std::shared_ptr<Radio>([]() -> std::shared_ptr<Radio> {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus && *bus) return BusRadio::create();
    return InProcessRadio::create();
  }());
  return *radio;
}

}  // namespace platform::bluetooth
