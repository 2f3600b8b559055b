/*
 * Plays the wrist device as a radio peripheral: it publishes one service, advertises it, serves
 * reads and writes on its characteristics and answers pairing prompts. After start(), a PoweredOn
 * report leads to publish(), the added service leads to advertiseIfWanted(), and a loss of power
 * clears serviceAdded_ so that the next PoweredOn runs the chain again. Wishes and values set from
 * outside are stored, so they may come before the radio is ready for them. A prompt that arrives
 * before its key or passkey waits in pendingPrompt_ until the setter supplies it.
 */
#include "tools/wrist-sim/radio/RadioPresence.h"

#include <algorithm>

#include "platform/log/Log.h"

namespace wristsim {

using namespace platform;
using namespace platform::bluetooth;

namespace {
auto& radioLog() { return log::Logger::get("com.orvek.wristsim", "radio"); }
}  // namespace

// Returns null when the host cannot be made, so the caller has to check. The radio stays idle
// until start(), which creates the peripheral manager.
std::shared_ptr<RadioPresence> RadioPresence::create(Config config, std::shared_ptr<dispatch::Queue> queue) {
  auto radio = config.radio ? config.radio : Radio::processDefault();
  // A wrist device can show a passkey but has no keyboard: the phone always types it.
  auto host = Host::create(radio, config.hostName, SJIOCapability::DisplayOnly);
  if (!host) return nullptr;
  return std::make_shared<RadioPresence>(Private{}, std::move(config), std::move(host), std::move(queue));
}

RadioPresence::RadioPresence(Private, Config config, std::shared_ptr<Host> host, std::shared_ptr<dispatch::Queue> queue)
    : config_(std::move(config)), host_(std::move(host)), queue_(std::move(queue)) {}

RadioPresence::~RadioPresence() {
  // manager_ is null when start() was never called.
  if (manager_) manager_->setDelegate({});
}

// The object must already be owned by a shared_ptr, as it is after create(): shared_from_this()
// throws otherwise. The handlers are stored before the manager exists so that its first state
// report finds them.
void RadioPresence::start(AttachedHandler attached, AdvertisingHandler advertising) {
  attached_ = std::move(attached);
  advertising_ = std::move(advertising);
  manager_ = SJPeripheralManager::create(weak_from_this(), queue_, host_);
  agent_ = manager_->sharedPairingAgent();
  agent_->setDelegate(std::weak_ptr<SJPairingAgentDelegate>(shared_from_this()));
}

// The key is kept after use and answers later out-of-band prompts too. Clearing it with nullopt
// leaves a waiting prompt waiting.
void RadioPresence::setOOBKey(std::optional<Data> key) {
  oobKey_ = std::move(key);
  answerPendingPrompt();
}

// Serves prompts that ask this device to enter a passkey. One it has to display comes with the
// prompt itself and never uses passkey_.
void RadioPresence::setPasskey(std::optional<std::int64_t> passkey) {
  passkey_ = passkey;
  answerPendingPrompt();
}

std::string RadioPresence::radioStatus() const {
  // Tells "none", no write so far, from "empty", a write of zero bytes. The bonds are counted from
  // the host at the time of the call.
  return "switch-modes=" + (switchModes_ ? (switchModes_->empty() ? std::string("empty") : hexString(*switchModes_))
                                         : std::string("none")) +
         " pushes=" + std::to_string(pushes_) + " bonds=" + std::to_string(host_->bonds().size()) +
         " last-pairing=" + lastPairing_ +
         " display-passkey=" + (shownPasskey_ ? std::to_string(*shownPasskey_) : std::string("none"));
}

void RadioPresence::pairingAgentPeerDidRequestPairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer,
                                                      std::int64_t type, std::optional<std::int64_t> passkey) {
  radioLog().log("Pairing prompt %{public}@ from %{public}@",
                 stringFromPairingType(type).value_or("?"), peer->identifier());
  // Set whatever the mode, so a prompt left unanswered by Silent still counts as a pairing under
  // way until the agent reports its end.
  pairingUnderWay_ = true;
  switch (pairingMode_) {
    case PairingMode::Silent: return;
    case PairingMode::Refuse: agent_->respondToPairingRequest(peer, type, false, {}); return;
    case PairingMode::Disconnect:
      // Off the radio in the middle of the pairing; the stack comes back by itself.
      host_->restartStack();
      return;
    case PairingMode::Accept: break;
  }
  if (type == static_cast<std::int64_t>(SJPairingType::PasskeyDisplay)) {
    // Shown on the device's screen (radio-status), never written to the log.
    shownPasskey_ = passkey;
    // The passkey came with the prompt, so this type is answered at once and never waits in
    // pendingPrompt_.
    Dictionary data;
    if (passkey) data.set(kSJPairingDataPasskey, Value(*passkey));
    agent_->respondToPairingRequest(peer, type, true, data);
    return;
  }
  // There is one slot: a new prompt replaces one still waiting. If the key or passkey is already
  // known, the call below answers immediately.
  pendingPrompt_ = Prompt{peer, type};
  answerPendingPrompt();
}

// Called when a prompt arrives and again by both setters. It returns with the prompt still stored
// while the value for its type is missing; setting a passkey, for example, does not release a
// prompt that waits for an out-of-band key. Types that need neither are accepted with empty data.
void RadioPresence::answerPendingPrompt() {
  if (!pendingPrompt_ || !agent_) return;
  const auto type = pendingPrompt_->type;
  Dictionary data;
  if (type == static_cast<std::int64_t>(SJPairingType::OutOfBand)) {
    if (!oobKey_) return;  // waits for the key
    data.set(kSJPairingDataOOBTemporaryKey, Value(*oobKey_));
  } else if (type == static_cast<std::int64_t>(SJPairingType::PasskeyEntry)) {
    if (!passkey_) return;  // waits for the passkey
    data.set(kSJPairingDataPasskey, Value(*passkey_));
  }
  // The peer is copied out and the slot cleared before the answer goes out, so a setter called in
  // the course of the answer finds no prompt and cannot answer it twice.
  auto peer = pendingPrompt_->peer;
  pendingPrompt_.reset();
  agent_->respondToPairingRequest(peer, type, true, data);
}

void RadioPresence::pairingAgentPeerDidCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer) {
  radioLog().log("Paired with %{public}@", peer->identifier());
  pairingUnderWay_ = false;
  pendingPrompt_.reset();
  shownPasskey_.reset();
  lastPairing_ = "complete";
  // Observers run last, so one that asks for radioStatus() already reads "complete" and no display
  // passkey.
  for (const auto& observer : pairingObservers_) observer(peer->identifier(), true);
}

void RadioPresence::pairingAgentPeerDidFailToCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer,
                                                             const std::optional<Error>& error) {
  radioLog().log("Pairing with %{public}@ failed: %@", peer->identifier(), error);
  pairingUnderWay_ = false;
  // Drops a prompt that was still waiting, so a key that arrives late is not sent for a pairing
  // that has ended.
  pendingPrompt_.reset();
  shownPasskey_.reset();
  lastPairing_ = "fail";
  for (const auto& observer : pairingObservers_) observer(peer->identifier(), false);
}

// Read when advertising starts; an advertisement already running was built with the earlier name.
void RadioPresence::setLocalName(std::string name) { localName_ = std::move(name); }
// Read when publish() builds the service, so a value set later waits for the next publish.
void RadioPresence::setInfo(Data info) { info_ = std::move(info); }

void RadioPresence::setAdvertising(bool on) {
  // The wish is remembered even when it cannot be met yet: before start() there is no manager, and
  // peripheralManagerDidAddService() takes it up once the service is there.
  wantAdvertising_ = on;
  if (!manager_) return;
  if (on) {
    advertiseIfWanted();
  } else if (manager_->isAdvertising()) {
    std::weak_ptr<RadioPresence> weak = weak_from_this();
    // Tells this stop from a later start. If starts_ is 1 here and advertising resumes before the
    // completion runs, starts_ is 2 by then, the two differ and offAir_ stays false. The weak
    // pointer lets the completion run after this object is gone.
    const std::uint64_t start = starts_;
    manager_->stopAdvertising([weak, start] {
      auto self = weak.lock();
      // A start since this stop has the device on the air again.
      if (self && self->starts_ == start) self->offAir_ = true;
    });
    radioLog().log("Stopped advertising");
  }
}

// Before start() this answers false and state() answers Unknown; the identifier comes from the
// host and is there from creation.
bool RadioPresence::isAdvertising() const { return manager_ && manager_->isAdvertising(); }
SJManagerState RadioPresence::state() const { return manager_ ? manager_->state() : SJManagerState::Unknown; }
Uuid RadioPresence::identifier() const { return host_->identifier(); }

void RadioPresence::peripheralManagerDidUpdateState(SJPeripheralManager& manager) {
  auto state = manager.state();
  radioLog().log("Radio state %{public}@ (host %{public}@ %{public}@)",
                 stringFromManagerState(static_cast<std::int64_t>(state)).value_or("?"), host_->name(),
                 host_->identifier());
  // The attached handler runs once, on the first state report of whatever kind, so it does not
  // mean that the radio is on.
  if (!reportedAttach_) {
    reportedAttach_ = true;
    if (attached_) attached_(host_->identifier());
  }
  if (state == SJManagerState::PoweredOn) {
    publish();
  } else {
    serviceAdded_ = false;  // the stack dropped it
  }
}

void RadioPresence::publish() {
  // A repeated PoweredOn must not add the service a second time. The flag falls when the radio
  // leaves PoweredOn.
  if (serviceAdded_) return;
  auto service = SJService::create(config_.serviceUUID, true);
  // Info gets its value here, and the read handler has no branch of its own for it. The mailbox is
  // created without one because its contents change: its reads are answered from mailbox_.
  auto info = SJCharacteristic::create(*Uuid::parse(kInfoCharacteristicUUID), kSJPropertyRead, info_,
                                       kSJPermissionReadable);
  mailboxCharacteristic_ = SJCharacteristic::create(
      *Uuid::parse(kMailboxCharacteristicUUID),
      kSJPropertyRead | kSJPropertyWrite | kSJPropertyWriteWithoutResponse | kSJPropertyNotify, std::nullopt,
      kSJPermissionReadable | kSJPermissionWriteable);
  auto switchModes = SJCharacteristic::create(*Uuid::parse(kSwitchModesCharacteristicUUID),
                                              kSJPropertyWrite | kSJPropertyNotify, std::nullopt, kSJPermissionWriteable);
  auto push = SJCharacteristic::create(*Uuid::parse(kPushCharacteristicUUID), kSJPropertyWrite, std::nullopt,
                                       kSJPermissionWriteable);
  std::vector<std::shared_ptr<SJCharacteristic>> characteristics{info, mailboxCharacteristic_, switchModes, push};
  // The handlers decide what a central may do: a read handler alone gives a readable
  // characteristic without write permission. Those registered after this point are missing from
  // the service until the next publish.
  for (const auto& [uuid, extra] : extras_) {
    std::uint64_t properties = 0;
    std::uint64_t permissions = 0;
    if (extra.handlers.read) {
      properties |= kSJPropertyRead;
      permissions |= kSJPermissionReadable;
    }
    if (extra.handlers.write) {
      properties |= kSJPropertyWrite;
      permissions |= kSJPermissionWriteable;
    }
    characteristics.push_back(SJCharacteristic::create(uuid, properties, std::nullopt, permissions));
  }
  service->setCharacteristics(characteristics);
  manager_->addService(service);
}

void RadioPresence::peripheralManagerDidAddService(SJPeripheralManager&, const std::shared_ptr<SJService>& service,
                                                   const std::optional<Error>& error) {
  // serviceAdded_ stays false, so nothing is advertised. The advertising handler gets this error
  // as well as those from the start of advertising.
  if (error) {
    radioLog().error("Cannot publish service %{public}@: %@", service->uuid(), *error);
    if (advertising_) advertising_(error);
    return;
  }
  serviceAdded_ = true;
  radioLog().log("Published service %{public}@", service->uuid());
  advertiseIfWanted();
}

void RadioPresence::advertiseIfWanted() {
  // Whichever of the wish and the service comes last starts the advertisement, as setAdvertising()
  // and peripheralManagerDidAddService() both end up here. With a condition missing, the call does
  // nothing.
  if (!wantAdvertising_ || !serviceAdded_ || manager_->state() != SJManagerState::PoweredOn) return;
  Dictionary data{{kSJAdvertisementDataLocalNameKey, Value(localName_)},
                  {kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(config_.serviceUUID)})}};
  // Off the air no more from the moment the air may carry the advertisement.
  ++starts_;
  offAir_ = false;
  manager_->startAdvertising(data);
}

void RadioPresence::peripheralManagerDidStartAdvertising(SJPeripheralManager&, const std::optional<Error>& error) {
  if (error) {
    radioLog().error("Cannot advertise: %@", *error);
  } else {
    radioLog().log("Advertising \"%{public}@\" with service %{public}@", localName_, config_.serviceUUID);
  }
  // Runs for success too, with no error set.
  if (advertising_) advertising_(error);
}

void RadioPresence::addCharacteristic(const Uuid& uuid, ExtraCharacteristic handlers) {
  // Registering a UUID again replaces its handlers and forgets the value kept for reads in parts.
  // Extras are looked up before the built-in characteristics in the read and write handlers.
  extras_[uuid] = Extra{std::move(handlers), {}};
}

void RadioPresence::peripheralManagerDidReceiveReadRequest(SJPeripheralManager& manager,
                                                           const std::shared_ptr<SJATTRequest>& request) {
  if (auto extra = extras_.find(request->characteristic()->uuid()); extra != extras_.end() && extra->second.handlers.read) {
    // A long value is read in parts. The handler is asked at offset 0 and its value kept, so the
    // later parts come from the same value even if the handler would now return another. A handler
    // that returns nothing leaves the request unanswered.
    if (request->offset() == 0) {
      auto value = extra->second.handlers.read();
      if (!value) return;
      extra->second.lastRead = std::move(*value);
    }
    const Data& value = extra->second.lastRead;
    // An offset equal to the size is valid and yields an empty part. For a 30-byte value, offset
    // 22 returns the last 8 bytes, 30 returns none and 31 is refused. The sign is checked first
    // because the cast would turn a negative offset into a huge one.
    if (request->offset() < 0 || static_cast<std::size_t>(request->offset()) > value.size()) {
      manager.respondToRequest(request, kSJATTInvalidOffset);
      return;
    }
    request->setValue(Data(value.begin() + request->offset(), value.end()));
    manager.respondToRequest(request, kSJATTSuccess);
    return;
  }
  if (request->characteristic()->uuid() != mailboxCharacteristic_->uuid()) {
    manager.respondToRequest(request, kSJATTReadNotPermitted);
    return;
  }
  if (request->offset() < 0 || static_cast<std::size_t>(request->offset()) > mailbox_.size()) {
    manager.respondToRequest(request, kSJATTInvalidOffset);
    return;
  }
  request->setValue(Data(mailbox_.begin() + request->offset(), mailbox_.end()));
  radioLog().log("Central %{public}@ read the mailbox (%zu bytes)", request->central()->identifier(),
                 mailbox_.size());
  manager.respondToRequest(request, kSJATTSuccess);
}

void RadioPresence::peripheralManagerDidReceiveWriteRequests(SJPeripheralManager& manager,
                                                             const std::vector<std::shared_ptr<SJATTRequest>>& requests) {
  if (requests.empty()) return;
  // The first request's characteristic picks the branch for the whole batch, and the batch gets
  // one response, addressed to that first request if it expects any.
  const auto& target = requests.front()->characteristic()->uuid();
  if (auto extra = extras_.find(target); extra != extras_.end() && extra->second.handlers.write) {
    Data value;
    for (const auto& request : requests) {
      // Joins the parts: 18 bytes at offset 0 and 4 at offset 18 make 22. A part that starts
      // earlier cuts off what lies beyond its offset; one that starts past the end is appended
      // without a gap, and a negative offset counts as 0.
      value.resize(std::min(value.size(), static_cast<std::size_t>(std::max<std::int64_t>(request->offset(), 0))));
      value.insert(value.end(), request->value().begin(), request->value().end());
    }
    // The handler sees the joined value once, and its status becomes the response. No status means
    // no response.
    auto status = extra->second.handlers.write(value);
    if (status && requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), *status);
    return;
  }
  if (target == *Uuid::parse(kSwitchModesCharacteristicUUID) || target == *Uuid::parse(kPushCharacteristicUUID)) {
    // Checked before anything is recorded, so a refused write changes neither switchModes_ nor
    // pushes_.
    if (garbageWrites_) {
      radioLog().log("Refusing the write to %{public}@ as garbage", target);
      if (requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), kSJATTUnlikelyError);
      return;
    }
    for (const auto& request : requests) {
      // A push is counted and its bytes are not kept; for switch modes the latest request's bytes
      // replace the earlier ones.
      if (target == *Uuid::parse(kPushCharacteristicUUID)) {
        ++pushes_;
      } else {
        switchModes_ = request->value();
      }
      radioLog().log("Central %{public}@ wrote %zu bytes to %{public}@", request->central()->identifier(),
                     request->value().size(), target);
    }
    if (requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), kSJATTSuccess);
    return;
  }
  // The requests of one call succeed or fail together: check them all first.
  for (const auto& request : requests) {
    if (request->characteristic()->uuid() != mailboxCharacteristic_->uuid()) {
      if (requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), kSJATTWriteNotPermitted);
      return;
    }
    if (request->offset() < 0 || static_cast<std::size_t>(request->offset()) > mailbox_.size()) {
      if (requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), kSJATTInvalidOffset);
      return;
    }
  }
  for (const auto& request : requests) {
    // A write ends the mailbox where its own bytes end: 3 bytes at offset 4 of a 10-byte mailbox
    // leave 7. At offset 0 it replaces the contents, at the current size it appends.
    mailbox_.resize(static_cast<std::size_t>(request->offset()));
    mailbox_.insert(mailbox_.end(), request->value().begin(), request->value().end());
    radioLog().log("Central %{public}@ wrote %zu bytes to the mailbox", request->central()->identifier(),
                   request->value().size());
  }
  if (requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), kSJATTSuccess);
  // Sends the whole mailbox once per batch, after the writer has its response.
  manager.updateValue(mailbox_, mailboxCharacteristic_);
}

void RadioPresence::peripheralManagerCentralDidSubscribeToCharacteristic(
    SJPeripheralManager&, const std::shared_ptr<SJCentral>& central,
    const std::shared_ptr<SJCharacteristic>& characteristic) {
  // Subscribers are logged and not stored; the mailbox update names the characteristic and no
  // central.
  radioLog().log("Central %{public}@ subscribed to %{public}@", central->identifier(), characteristic->uuid());
}

}  // namespace wristsim
