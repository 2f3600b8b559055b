/*
 * Turns scan, connect and cancel calls into commands for the host, and turns the answers and
 * events that come back into peripheral state changes and delegate callbacks. Events enter through
 * handleRadioEvent; link changes go on to linkChanged and radio state changes to hostStateChanged,
 * which ends open links through linkChanged as well. One map holds a single peripheral object per
 * identifier, and a set of requested identifiers helps decide whether a lost link is told as a
 * failed connection or as a disconnection. Nothing here locks, so calls, answers and events must
 * run on the same queue.
 */
#include "platform/bluetooth/CentralManager.h"

#include "platform/bluetooth/PairingAgent.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

namespace {
auto& centralLog() {
  static auto& log = log::Logger::get("platform.bluetooth", "central");
  return log;
}
}  // namespace

// The relay and the station are set up after construction because the relay needs a shared_ptr to
// the manager, which does not exist while the constructor runs. The first state report is queued
// rather than made here, so the caller already holds the manager when the delegate hears of it.
std::shared_ptr<SJCentralManager> SJCentralManager::create(std::weak_ptr<SJCentralManagerDelegate> delegate,
                                                           std::shared_ptr<dispatch::Queue> queue,
                                                           std::shared_ptr<Host> host) {
  if (!host) host = Host::shared();
  auto manager = std::make_shared<SJCentralManager>(Private{}, std::move(delegate), std::move(queue), std::move(host));
  manager->relay_ = std::make_shared<StationRelay<SJCentralManager>>(manager, manager->queue_);
  manager->station_ = manager->host_->addStation(manager->relay_);
  manager->later([](SJCentralManager& m) { m.hostStateChanged(m.host_->state()); });
  return manager;
}

SJCentralManager::SJCentralManager(Private, std::weak_ptr<SJCentralManagerDelegate> delegate,
                                   std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<Host> host)
    : delegate_(std::move(delegate)), queue_(std::move(queue)), host_(std::move(host)) {}

SJCentralManager::~SJCentralManager() { host_->removeStation(station_); }

template <typename F>
void SJCentralManager::later(F f) {
  // The queued work holds the manager weakly: it neither keeps it alive nor runs once it is gone.
  // While f runs, self pins the manager, so a callback that drops the last outside reference
  // cannot destroy it midway.
  queue_->async([weak = weak_from_this(), f = std::move(f)] {
    if (auto self = weak.lock()) f(*self);
  });
}

// Finds or makes the one peripheral object for an identifier, so callers can compare pointers. An
// object made before its name was known asks the host again on each lookup until it has one.
std::shared_ptr<SJPeripheral> SJCentralManager::peripheralFor(const Uuid& identifier) {
  auto& p = peripherals_[identifier];
  if (!p) {
    p = std::make_shared<SJPeripheral>(SJPeripheral::Private{}, identifier, host_->nameOfPeer(identifier),
                                       weak_from_this(), host_, queue_, station_);
  } else if (p->name().empty()) {
    p->setName(host_->nameOfPeer(identifier));
  }
  return p;
}

void SJCentralManager::scanForPeripheralsWithServices(std::optional<std::vector<Uuid>> serviceUuids,
                                                      SJScanOptions options) {
  if (state_ != SJManagerState::PoweredOn) {
    centralLog().error("Scan requested while Bluetooth is not powered on; ignored");
    return;
  }
  scanning_ = true;
  Array services;
  // A missing list and an empty list both end up as an empty array, which asks for every
  // advertising peripheral.
  for (const Uuid& u : serviceUuids.value_or(std::vector<Uuid>{})) services.emplace_back(u);
  Array peers;
  for (const Uuid& u : options.peers) peers.emplace_back(u);
  host_->command("scan", {Value(station_), Value(services), Value(options.allowDuplicates), Value(peers)});
}

void SJCentralManager::stopScan() {
  if (!scanning_) return;
  scanning_ = false;
  host_->command("stopScan", {Value(station_)});
}

void SJCentralManager::connectPeripheral(const std::shared_ptr<SJPeripheral>& given) {
  if (!given) return;
  // The given object may come from another manager. Its identifier is mapped to this manager's own
  // object, and only that one changes state and reaches the delegate.
  auto peripheral = peripheralFor(given->identifier());
  if (state_ != SJManagerState::PoweredOn) {
    // Even an immediate refusal goes through the queue, so the delegate is not called from inside
    // connectPeripheral.
    later([peripheral](SJCentralManager& m) {
      if (auto d = m.delegate()) {
        d->centralManagerDidFailToConnectPeripheral(m, peripheral,
                                                    makeError(kSJErrorNotPoweredOn, "Bluetooth is not powered on"));
      }
    });
    return;
  }
  requested_.insert(peripheral->identifier());
  if (peripheral->state() == SJPeripheralState::Disconnected) {
    peripheral->setState(SJPeripheralState::Connecting);
    later([peripheral](SJCentralManager& m) {
      if (auto d = m.delegate()) d->centralManagerDidUpdatePeripheralConnectionState(m, peripheral);
    });
  }
  std::weak_ptr<SJCentralManager> weak = weak_from_this();
  // A pending attempt can wait without limit, so its answer holds the manager weakly; the
  // peripheral is kept alive until the answer is dropped.
  host_->command("connect", {Value(station_), Value(peripheral->identifier())}, queue_,
                 [weak, peripheral](Result<Array> result) {
                   auto self = weak.lock();
                   if (!self) return;
                   if (!result.ok()) {
                     self->requested_.erase(peripheral->identifier());
                     auto old = peripheral->state();
                     peripheral->setState(SJPeripheralState::Disconnected);
                     auto d = self->delegate();
                     if (old != SJPeripheralState::Disconnected && d) {
                       d->centralManagerDidUpdatePeripheralConnectionState(*self, peripheral);
                     }
                     if (d) d->centralManagerDidFailToConnectPeripheral(*self, peripheral, result.error());
                     return;
                   }
                   auto state = static_cast<SJPeripheralState>(result->empty() ? 0 : (*result)[0].int64Value());
                   // The answer and a link event may both report the same connection. Whichever
                   // comes second finds the state unchanged in linkChanged and is dropped, so
                   // didConnect comes once.
                   if (state == SJPeripheralState::Connected) self->linkChanged(peripheral, state, std::nullopt);
                 });
}

void SJCentralManager::cancelPeripheralConnection(const std::shared_ptr<SJPeripheral>& given, SJCancelMode mode) {
  if (!given) return;
  auto peripheral = peripheralFor(given->identifier());
  // The request is forgotten before any early return. An attempt cancelled while Connecting
  // therefore ends in didDisconnect, not didFailToConnect.
  requested_.erase(peripheral->identifier());
  if (peripheral->state() == SJPeripheralState::Disconnected || state_ != SJManagerState::PoweredOn) return;
  if (peripheral->state() == SJPeripheralState::Connected) {
    peripheral->setState(SJPeripheralState::Disconnecting);
    later([peripheral](SJCentralManager& m) {
      if (auto d = m.delegate()) d->centralManagerDidUpdatePeripheralConnectionState(m, peripheral);
    });
  }
  std::weak_ptr<SJCentralManager> weak = weak_from_this();
  host_->command("cancel", {Value(station_), Value(peripheral->identifier()), Value(mode == SJCancelMode::Force)},
                 queue_, [weak, peripheral](Result<Array>) {
                   // The air reports a link it ends before it answers; when another
                   // manager of this device still wants the link, no link event comes
                   // and this manager's view ends here.
                   auto self = weak.lock();
                   if (self && peripheral->state() != SJPeripheralState::Disconnected) {
                     self->linkChanged(peripheral, SJPeripheralState::Disconnected, std::nullopt);
                   }
                 });
}

std::vector<std::shared_ptr<SJPeripheral>> SJCentralManager::retrievePeripheralsWithIdentifiers(
    const std::vector<Uuid>& identifiers) {
  std::vector<std::shared_ptr<SJPeripheral>> out;
  for (const Uuid& id : identifiers) {
    // The check comes first because peripheralFor would create an entry for any identifier, known
    // or not.
    if (peripherals_.count(id) || host_->knowsPeer(id)) out.push_back(peripheralFor(id));
  }
  return out;
}

std::shared_ptr<SJPairingAgent> SJCentralManager::sharedPairingAgent() {
  if (!agent_) {
    std::weak_ptr<SJCentralManager> weak = weak_from_this();
    agent_ = std::make_shared<SJPairingAgent>(
        SJPairingAgent::Private{}, host_, queue_,
        [weak](const Uuid& id, SJPeerRole role) -> std::shared_ptr<SJPeer> {
          auto self = weak.lock();
          if (!self || role == SJPeerRole::Central) return nullptr;
          if (role == SJPeerRole::Unknown && !self->peripherals_.count(id)) return nullptr;
          return self->peripheralFor(id);
        });
  }
  return agent_;
}

// Applies a new link state and tells the delegate: first the general state update, then the
// specific callback. Repeated states end at the first check.
void SJCentralManager::linkChanged(const std::shared_ptr<SJPeripheral>& peripheral, SJPeripheralState state,
                                   const std::optional<Error>& error) {
  auto old = peripheral->state();
  if (old == state) return;
  peripheral->setState(state);
  // Read before the erase below, since the choice of callback depends on it. Connecting to
  // Disconnected with a request and an error gives didFailToConnect; the same step without an
  // error, or from Connected, gives didDisconnect.
  bool requested = requested_.count(peripheral->identifier()) > 0;
  if (state == SJPeripheralState::Disconnected) {
    requested_.erase(peripheral->identifier());
    peripheral->forgetServices();
  }
  auto d = delegate();
  if (!d) return;
  d->centralManagerDidUpdatePeripheralConnectionState(*this, peripheral);
  if (state == SJPeripheralState::Connected) {
    d->centralManagerDidConnectPeripheral(*this, peripheral);
  } else if (state == SJPeripheralState::Disconnected) {
    if (old == SJPeripheralState::Connecting && requested && error) {
      d->centralManagerDidFailToConnectPeripheral(*this, peripheral, error);
    } else {
      d->centralManagerDidDisconnectPeripheral(*this, peripheral, error);
    }
  }
}

void SJCentralManager::hostStateChanged(SJManagerState state) {
  if (state == SJManagerState::Unknown || (reported_ && state == state_)) return;
  if (state != SJManagerState::PoweredOn) {
    scanning_ = false;
    Error error = state == SJManagerState::PoweredOff ? makeError(kSJErrorPoweredOff, "Bluetooth was powered off")
                                                      : makeError(kSJErrorStackReset, "The Bluetooth stack restarted");
    for (auto& [id, p] : peripherals_) {
      if (p->state() == SJPeripheralState::Disconnected) continue;
      // Marks every pending attempt as requested, so that linkChanged, which also gets an error
      // here, reports it as failed rather than disconnected.
      if (p->state() == SJPeripheralState::Connecting) requested_.insert(id);
      linkChanged(p, SJPeripheralState::Disconnected, error);
    }
    requested_.clear();
  }
  state_ = state;
  reported_ = true;
  if (auto d = delegate()) d->centralManagerDidUpdateState(*this);
}

void SJCentralManager::handleRadioEvent(const std::string& name, const Array& args) {
  // An argument past the end reads as null, so short events fall into the checks below instead of
  // reading out of bounds.
  auto at = [&](std::size_t i) -> const Value& { return i < args.size() ? args[i] : Value::null(); };
  if (name == "state") return hostStateChanged(static_cast<SJManagerState>(at(0).int64Value()));
  if (name == "link") {
    auto peer = at(0).asUuid();
    // Link events that name the peer in another role are not for this class, and those outside
    // PoweredOn are dropped so that no link appears while the radio is down.
    if (!peer || at(1).stringValue() != "peripheral" || state_ != SJManagerState::PoweredOn) return;
    return linkChanged(peripheralFor(*peer), static_cast<SJPeripheralState>(at(2).int64Value()),
                       wire::errorFrom(at(3)));
  }
  if (name == "connectFailed") {
    auto peer = at(1).asUuid();
    if (!peer) return;
    auto p = peripheralFor(*peer);
    requested_.insert(*peer);
    linkChanged(p, SJPeripheralState::Disconnected, wire::errorFrom(at(2)));
    return;
  }
  if (name == "discovered") {
    auto peer = at(1).asUuid();
    const Dictionary* advertisement = at(2).asDictionary();
    // Reports still under way when the scan stopped are dropped here.
    if (!scanning_ || !peer || !advertisement) return;
    auto p = peripheralFor(*peer);
    if (auto local = advertisement->find(kSJAdvertisementDataLocalNameKey); local && local->isString()) {
      p->setName(local->stringValue());
    }
    if (auto d = delegate()) d->centralManagerDidDiscoverPeripheral(*this, p, *advertisement, at(3).int64Value());
    return;
  }
  if (name == "notification") {
    auto peer = at(1).asUuid();
    auto service = at(2).asUuid();
    auto characteristic = at(3).asUuid();
    const Data* value = at(4).asData();
    // Uses find, not peripheralFor, so a notification from a peer without an entry is ignored
    // instead of creating one.
    auto it = peer ? peripherals_.find(*peer) : peripherals_.end();
    if (it == peripherals_.end() || !service || !characteristic || !value) return;
    it->second->receiveNotification(*service, *characteristic, *value);
    return;
  }
  // Every other event belongs to pairing. Until sharedPairingAgent has been called there is no
  // agent, and such events are dropped.
  if (agent_) agent_->handleRadioEvent(name, args);
}

}  // namespace platform::bluetooth
