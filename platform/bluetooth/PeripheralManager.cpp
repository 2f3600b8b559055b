/*
 * Publishes GATT services on a simulated device, advertises them and carries centrals' reads and
 * writes to a delegate. Calls go down to the host as named commands tagged with the station
 * number. Events come back through a relay that moves them onto the manager's queue, where
 * handleRadioEvent sorts them into state, link, request and subscription handling and passes the
 * rest to the pairing agent. The service list, the connected set and the advertising flag have no
 * lock: they rely on everything running on that one queue.
 */
#include "platform/bluetooth/PeripheralManager.h"

#include "platform/bluetooth/PairingAgent.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

namespace {
auto& peripheralLog() {
  static auto& log = log::Logger::get("platform.bluetooth", "peripheral");
  return log;
}
Error notPoweredOn() { return makeError(kSJErrorNotPoweredOn, "Bluetooth is not powered on"); }
}  // namespace

std::shared_ptr<SJPeripheralManager> SJPeripheralManager::create(std::weak_ptr<SJPeripheralManagerDelegate> delegate,
                                                                 std::shared_ptr<dispatch::Queue> queue,
                                                                 std::shared_ptr<Host> host) {
  if (!host) host = Host::shared();
  auto manager =
      std::make_shared<SJPeripheralManager>(Private{}, std::move(delegate), std::move(queue), std::move(host));
  // The relay and later() need a weak pointer to the manager, which exists only once make_shared
  // has returned, so these steps cannot move into the constructor. The host takes the station
  // weakly; relay_ is what keeps it alive.
  manager->relay_ = std::make_shared<StationRelay<SJPeripheralManager>>(manager, manager->queue_);
  manager->station_ = manager->host_->addStation(manager->relay_);
  // Queued rather than called directly, so the delegate hears nothing before create() has
  // returned. If the host's state is still Unknown, this does nothing and the first report comes
  // with a later "state" event.
  manager->later([](SJPeripheralManager& m) { m.hostStateChanged(m.host_->state()); });
  return manager;
}

SJPeripheralManager::SJPeripheralManager(Private, std::weak_ptr<SJPeripheralManagerDelegate> delegate,
                                         std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<Host> host)
    : delegate_(std::move(delegate)), queue_(std::move(queue)), host_(std::move(host)) {}

SJPeripheralManager::~SJPeripheralManager() { host_->removeStation(station_); }

// Runs f on the manager's queue with a reference that stays valid for the whole call. The weak
// capture means queued work does not keep the manager alive; if it is gone by then, f is dropped.
template <typename F>
void SJPeripheralManager::later(F f) {
  queue_->async([weak = weak_from_this(), f = std::move(f)] {
    if (auto self = weak.lock()) f(*self);
  });
}

// Gives the same object for the same identifier throughout the manager's life, so owners can
// compare centrals by pointer. The name is asked for only when the object is made.
std::shared_ptr<SJCentral> SJPeripheralManager::centralFor(const Uuid& identifier) {
  auto& c = centrals_[identifier];
  if (!c) c = std::make_shared<SJCentral>(identifier, host_->nameOfPeer(identifier));
  return c;
}

// A null service is ignored without a callback. Without power the failure is still delivered
// asynchronously, so the delegate is not re-entered from inside this call.
void SJPeripheralManager::addService(const std::shared_ptr<SJService>& service) {
  if (!service) return;
  if (state_ != SJManagerState::PoweredOn) {
    return later([service](SJPeripheralManager& m) {
      if (auto d = m.delegate()) d->peripheralManagerDidAddService(m, service, notPoweredOn());
    });
  }
  Array characteristics;
  for (const auto& c : service->characteristics()) {
    Dictionary entry{{"uuid", Value(c->uuid())},
                     {"properties", Value(std::uint64_t{c->properties()})},
                     {"permissions", Value(std::uint64_t{c->permissions()})}};
    // The key is left out when there is no value, which keeps a characteristic served by the stack
    // distinct from one whose reads and writes become requests.
    if (c->value()) entry.set("value", Value(*c->value()));
    characteristics.emplace_back(std::move(entry));
  }
  Dictionary encoded{{"uuid", Value(service->uuid())},
                     {"primary", Value(service->isPrimary())},
                     {"characteristics", Value(characteristics)}};
  std::weak_ptr<SJPeripheralManager> weak = weak_from_this();
  host_->command("addService", {Value(station_), Value(encoded)}, queue_, [weak, service](Result<Array> result) {
    auto self = weak.lock();
    if (!self) return;
    std::optional<Error> error;
    // The service joins the list before the delegate hears of it, so updateValue already accepts
    // its characteristics inside that callback. Until this reply arrives, updateValue returns
    // false for them.
    if (result.ok()) self->services_.push_back(service);
    else error = result.error();
    if (auto d = self->delegate()) d->peripheralManagerDidAddService(*self, service, error);
  });
}

void SJPeripheralManager::removeAllServices() {
  // Emptied at once, without waiting for the air: a request already on its way then finds no
  // characteristic and is answered with kSJATTAttributeNotFound.
  services_.clear();
  host_->command("removeServices", {Value(station_)});
}

void SJPeripheralManager::startAdvertising(const Dictionary& advertisementData) {
  if (state_ != SJManagerState::PoweredOn) {
    return later([](SJPeripheralManager& m) {
      if (auto d = m.delegate()) d->peripheralManagerDidStartAdvertising(m, notPoweredOn());
    });
  }
  std::weak_ptr<SJPeripheralManager> weak = weak_from_this();
  host_->command("advertise", {Value(station_), Value(advertisementData)}, queue_, [weak](Result<Array> result) {
    auto self = weak.lock();
    if (!self) return;
    std::optional<Error> error;
    if (result.ok()) self->advertising_ = true;
    else error = result.error();
    if (auto d = self->delegate()) d->peripheralManagerDidStartAdvertising(*self, error);
  });
}

void SJPeripheralManager::stopAdvertising() {
  advertising_ = false;
  host_->command("stopAdvertising", {Value(station_)});
}

void SJPeripheralManager::stopAdvertising(std::function<void()> stopped) {
  advertising_ = false;
  // The result is ignored, so the callback runs after a failed command too. It holds no reference
  // to the manager and runs even if the manager has been destroyed meanwhile.
  host_->command("stopAdvertising", {Value(station_)}, queue_,
                 [stopped = std::move(stopped)](Result<Array>) { if (stopped) stopped(); });
}

void SJPeripheralManager::respondToRequest(const std::shared_ptr<SJATTRequest>& request, std::int64_t result) {
  if (!request || !request->expectsResponse()) return;
  // A write's answer needs no value: the written bytes do not travel back.
  Array args{Value(request->identifier()), Value(result)};
  // A read's value goes along whatever the result, so a read sends three arguments and a write
  // two.
  if (request->isRead()) args.emplace_back(request->value());
  host_->command("respond", std::move(args));
}

bool SJPeripheralManager::updateValue(const Data& value, const std::shared_ptr<SJCharacteristic>& characteristic,
                                      const std::optional<std::vector<std::shared_ptr<SJCentral>>>& centrals) {
  if (!characteristic || state_ != SJManagerState::PoweredOn) return false;
  auto service = characteristic->service();
  // Compares objects, not just UUIDs: a second characteristic object with the same UUIDs as a
  // published one is refused.
  if (!service || ownCharacteristic(service->uuid(), characteristic->uuid()) != characteristic) return false;
  // Stays none when no list was given. A given list is sent as an array even if it ends up empty,
  // for example when it held only null entries, so it does not turn into a notification to
  // everyone.
  Value only;
  if (centrals) {
    Array ids;
    for (const auto& c : *centrals) {
      if (c) ids.emplace_back(c->identifier());
    }
    only = Value(ids);
  }
  host_->command("updateValue",
                 {Value(station_), Value(service->uuid()), Value(characteristic->uuid()), Value(value), only});
  // True means the command was handed to the host; no reply is requested, so it says nothing about
  // delivery.
  return true;
}

std::shared_ptr<SJPairingAgent> SJPeripheralManager::sharedPairingAgent() {
  if (!agent_) {
    std::weak_ptr<SJPeripheralManager> weak = weak_from_this();
    // The manager owns the agent, so the lookup holds the manager weakly; a strong pointer would
    // form a cycle and neither would be freed. Peers in a role other than Central are not resolved
    // here.
    agent_ = std::make_shared<SJPairingAgent>(SJPairingAgent::Private{}, host_, queue_,
                                              [weak](const Uuid& id, SJPeerRole role) -> std::shared_ptr<SJPeer> {
                                                auto self = weak.lock();
                                                if (!self || role != SJPeerRole::Central) return nullptr;
                                                return self->centralFor(id);
                                              });
  }
  return agent_;
}

std::shared_ptr<SJCharacteristic> SJPeripheralManager::ownCharacteristic(const Uuid& service,
                                                                         const Uuid& characteristic) const {
  for (const auto& s : services_) {
    if (s->uuid() == service) {
      // The search goes on when a service matches but lacks the characteristic, so several
      // services sharing a UUID are all looked through.
      if (auto c = s->characteristicWithUuid(characteristic)) return c;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<SJCentral>> SJPeripheralManager::connectedCentrals() const {
  std::vector<std::shared_ptr<SJCentral>> centrals;
  for (const Uuid& id : connected_) {
    if (auto it = centrals_.find(id); it != centrals_.end()) centrals.push_back(it->second);
  }
  return centrals;
}

void SJPeripheralManager::centralLinkChanged(const Uuid& central, SJPeripheralState state,
                                             const std::optional<Error>& error) {
  if (state == SJPeripheralState::Connected) {
    // The insertion doubles as the duplicate check: a second Connected for the same central
    // inserts nothing and causes no second callback.
    if (state_ != SJManagerState::PoweredOn || !connected_.insert(central).second) return;
    if (auto d = delegate()) d->peripheralManagerCentralDidConnect(*this, centralFor(central));
  } else if (state == SJPeripheralState::Disconnected) {
    // A link this manager never reported up is not reported down either.
    if (connected_.erase(central) == 0) return;
    if (auto d = delegate()) d->peripheralManagerCentralDidDisconnect(*this, centralFor(central), error);
  }
}

void SJPeripheralManager::hostStateChanged(SJManagerState state) {
  // The call queued by create() and an event from the air may carry the same state; the second one
  // is dropped here.
  if (state == SJManagerState::Unknown || (reported_ && state == state_)) return;
  if (state != SJManagerState::PoweredOn) {
    services_.clear();
    advertising_ = false;
    Error error = state == SJManagerState::PoweredOff ? makeError(kSJErrorPoweredOff, "Bluetooth was powered off")
                                                      : makeError(kSJErrorStackReset, "The Bluetooth stack restarted");
    // Loops over a copy because centralLinkChanged erases from connected_, which would invalidate
    // the iterator. During these callbacks state() still returns the old state. A link-down event
    // arriving afterwards finds the central already erased and is not reported twice.
    for (const Uuid& central : std::set<Uuid>(connected_)) {
      centralLinkChanged(central, SJPeripheralState::Disconnected, error);
    }
  }
  // Set before the callback, so a delegate told of PoweredOn can add services and start
  // advertising right there.
  state_ = state;
  reported_ = true;
  if (auto d = delegate()) d->peripheralManagerDidUpdateState(*this);
}

void SJPeripheralManager::handleRadioEvent(const std::string& name, Array& args) {
  // Missing arguments read as a null value, so a short event cannot index past the end.
  auto at = [&](std::size_t i) -> const Value& { return i < args.size() ? args[i] : Value::null(); };
  if (name == "state") return hostStateChanged(static_cast<SJManagerState>(at(0).int64Value()));
  if (name == "link") {
    // Links in which this device is the central belong to its central managers.
    auto peer = at(0).asUuid();
    if (peer && at(1).stringValue() == "central") {
      centralLinkChanged(*peer, static_cast<SJPeripheralState>(at(2).int64Value()), wire::errorFrom(at(3)));
    }
    return;
  }
  if (name == "readRequest" || name == "writeRequest") {
    // Zero marks a write that wants no answer: it gets no not-found reply below, and its request
    // is made with id != 0 as false.
    std::uint64_t id = at(1).uint64Value();
    auto central = at(2).asUuid();
    auto service = at(3).asUuid();
    auto uuid = at(4).asUuid();
    if (!central || !service || !uuid) return;
    auto characteristic = ownCharacteristic(*service, *uuid);
    if (!characteristic) {
      // Removed while the request travelled.
      if (id) host_->command("respond", {Value(id), Value(std::int64_t{kSJATTAttributeNotFound}), Value()});
      return;
    }
    auto d = delegate();
    if (name == "readRequest") {
      auto request = std::make_shared<SJATTRequest>(id, centralFor(*central), characteristic, at(5).int64Value(),
                                                    Data{}, true, true);
      if (d) d->peripheralManagerDidReceiveReadRequest(*this, request);
      else peripheralLog().info("A read request reached a peripheral manager without a delegate");
    } else {
      // The value is the event's own: it moves into the request rather than being copied.
      Data* value = args.size() > 5 ? args[5].asData() : nullptr;
      auto request = std::make_shared<SJATTRequest>(id, centralFor(*central), characteristic, 0,
                                                    value ? std::move(*value) : Data{}, id != 0);
      if (d) d->peripheralManagerDidReceiveWriteRequests(*this, {request});
    }
    return;
  }
  // The manager stores no subscriptions; it only passes the change on, so without a delegate the
  // event has no effect here.
  if (name == "subscription") {
    auto central = at(1).asUuid();
    auto service = at(2).asUuid();
    auto uuid = at(3).asUuid();
    if (!central || !service || !uuid) return;
    auto characteristic = ownCharacteristic(*service, *uuid);
    auto d = delegate();
    if (!characteristic || !d) return;
    if (at(4).boolValue()) d->peripheralManagerCentralDidSubscribeToCharacteristic(*this, centralFor(*central), characteristic);
    else d->peripheralManagerCentralDidUnsubscribeFromCharacteristic(*this, centralFor(*central), characteristic);
    return;
  }
  // Pairing events count only once sharedPairingAgent() has been called; before that they are
  // dropped.
  if (agent_) agent_->handleRadioEvent(name, args);
}

}  // namespace platform::bluetooth
