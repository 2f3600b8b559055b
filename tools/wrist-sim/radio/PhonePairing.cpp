/*
 * Runs one pairing attempt from the wrist device's end as a chain of radio callbacks, where the
 * end of one step starts the next: scan, connect, find the service, find its characteristic, write
 * the strategy record or read the migration record, then pair. moving() chooses between the write
 * and the read, and both ways meet again in askToPair(). stage_ holds the place in the chain; a
 * callback that comes at the wrong stage or for another peer changes nothing. Errors go to fail(),
 * which settles the outcome once: Paired and Failed are final.
 */
#include "tools/wrist-sim/radio/PhonePairing.h"

#include "platform/log/Log.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "tools/wrist-sim/migration/MigrationSide.h"
#include "tools/wrist-sim/radio/RadioPresence.h"

namespace wristsim {

using namespace platform;
using namespace platform::bluetooth;

namespace {

auto& centralLog() { return log::Logger::get("com.orvek.wristsim", "central"); }

const char* stageName(PhonePairing::Stage stage) {
  switch (stage) {
    case PhonePairing::Stage::Scanning: return "scanning";
    case PhonePairing::Stage::Connecting: return "connecting";
    case PhonePairing::Stage::Writing: return "writing";
    case PhonePairing::Stage::Pairing: return "pairing";
    case PhonePairing::Stage::Paired: return "paired";
    case PhonePairing::Stage::Failed: return "failed";
  }
  // Reached only by a value outside the enum. As the switch has no default, a compiler that warns
  // about unhandled enumerators can point here when a Stage is added.
  return "?";
}

}  // namespace

std::shared_ptr<PhonePairing> PhonePairing::start(Request request, std::shared_ptr<Host> host,
                                                  std::shared_ptr<dispatch::Queue> queue) {
  // weak_from_this() is empty until a shared_ptr owns the object, so the central manager is made
  // here and not in the constructor. Only weak pointers to the attempt are handed out, so the
  // caller has to keep the returned one for as long as the attempt should run. Scanning waits for
  // the PoweredOn report.
  auto pairing = std::make_shared<PhonePairing>(Private{}, std::move(request), std::move(host), std::move(queue));
  pairing->central_ = SJCentralManager::create(pairing->weak_from_this(), pairing->queue_, pairing->host_);
  centralLog().log("Looking for the phone advertising \"%{public}@\"", pairing->request_.advertisedName);
  return pairing;
}

PhonePairing::PhonePairing(Private, Request request, std::shared_ptr<Host> host, std::shared_ptr<dispatch::Queue> queue)
    : request_(std::move(request)), host_(std::move(host)), queue_(std::move(queue)) {}

// Either pointer can be null here: agent_ is fetched at the first PoweredOn report, which may
// never have come.
PhonePairing::~PhonePairing() {
  if (agent_) agent_->setDelegate({});
  if (central_) {
    central_->setDelegate({});
    if (central_->isScanning()) central_->stopScan();
  }
}

// The enum values go out as they are, so renumbering them changes what the phone reads.
// Simultaneous with Passcode gives 'V', 'E', 'S', 'K', 1, 2.
Data PhonePairing::strategyRecord(Strategy strategy, Style style) {
  return Data{'V', 'E', 'S', 'K', static_cast<std::uint8_t>(strategy), static_cast<std::uint8_t>(style)};
}

// A lost link reads "central=failed:the-link-went-away shown-passkey=none". The passkey is not
// cleared when the pairing ends, so the last one shown stays in the line.
std::string PhonePairing::status() const {
  std::string text = std::string("central=") + stageName(stage_);
  if (stage_ == Stage::Failed) text += ":" + failure_;
  text += " shown-passkey=" + (shownPasskey_ ? std::to_string(*shownPasskey_) : std::string("none"));
  return text;
}

// The first outcome wins: a link that drops after Paired does not turn success into failure, and a
// second error does not replace the first reason. stage_ changes before request_.ended runs, so a
// failure raised from inside that call returns at the check.
void PhonePairing::fail(const std::string& reason) {
  if (stage_ == Stage::Paired || stage_ == Stage::Failed) return;
  centralLog().error("Pairing with the phone failed: %{public}@", reason);
  stage_ = Stage::Failed;
  if (request_.ended && phone_) request_.ended(phone_->identifier(), false);
  // The status line is one word per field.
  failure_ = reason;
  for (char& c : failure_) {
    if (c == ' ') c = '-';
  }
}

// Compares identifiers, not pointers, because the central manager hands over peripherals and the
// pairing agent hands over peers. Until a phone is discovered the answer is false.
bool PhonePairing::isPhone(const std::shared_ptr<SJPeer>& peer) const {
  return peer && phone_ && peer->identifier() == phone_->identifier();
}

void PhonePairing::centralManagerDidUpdateState(SJCentralManager& manager) {
  if (manager.state() != SJManagerState::PoweredOn) {
    // The radio's restart ends a link in the middle; an attempt that had not connected
    // yet simply scans again.
    if (stage_ != Stage::Scanning) fail("the radio went away");
    return;
  }
  // The agent is fetched once and its delegate set before the scan starts, so it is in place when
  // askToPair() needs it.
  if (!agent_) {
    agent_ = manager.sharedPairingAgent();
    agent_->setDelegate(std::weak_ptr<SJPairingAgentDelegate>(shared_from_this()));
  }
  if (stage_ == Stage::Scanning) {
    // A phone taking a device over advertises without the service: its name finds it.
    manager.scanForPeripheralsWithServices(moving() ? std::nullopt
                                                    : std::optional(std::vector<Uuid>{*Uuid::parse(kPairingServiceUUID)}));
  }
}

void PhonePairing::centralManagerDidDiscoverPeripheral(SJCentralManager& manager,
                                                       const std::shared_ptr<SJPeripheral>& peripheral,
                                                       const Dictionary& advertisement, std::int64_t) {
  // Discoveries can still arrive after the scan was told to stop; the first match has moved the
  // stage on, so they cannot replace phone_.
  if (stage_ != Stage::Scanning) return;
  const Value& name = advertisement.get(kSJAdvertisementDataLocalNameKey);
  if (!name.isString() || name.stringValue() != request_.advertisedName) return;
  centralLog().log("Found the phone %{public}@; connecting", peripheral->identifier());
  manager.stopScan();
  // phone_ and the stage are set before the connect call because the connection callbacks are
  // matched against both.
  phone_ = peripheral;
  phone_->setDelegate(std::weak_ptr<SJPeripheralDelegate>(shared_from_this()));
  stage_ = Stage::Connecting;
  manager.connectPeripheral(phone_);
}

void PhonePairing::centralManagerDidConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>& peripheral) {
  if (!isPhone(peripheral) || stage_ != Stage::Connecting) return;
  // Writing covers the whole exchange before the pairing: both discoveries, and the read of the
  // migration record when moving() holds.
  stage_ = Stage::Writing;
  peripheral->discoverServices(std::vector<Uuid>{*Uuid::parse(kPairingServiceUUID)});
}

void PhonePairing::centralManagerDidFailToConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>& p,
                                                            const std::optional<Error>& error) {
  if (isPhone(p)) fail("cannot connect: " + (error ? error->localizedDescription() : std::string("no reason")));
}

void PhonePairing::centralManagerDidDisconnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>& p,
                                                         const std::optional<Error>&) {
  if (isPhone(p)) fail("the link went away");
}

void PhonePairing::peripheralDidDiscoverServices(const std::shared_ptr<SJPeripheral>& peripheral,
                                                 const std::optional<Error>& error) {
  if (!isPhone(peripheral) || stage_ != Stage::Writing) return;
  // Discovery asked for the pairing service alone, so the first entry is taken without comparing
  // its UUID. The empty check has to come first, as front() on an empty vector is undefined.
  auto service = peripheral->services().empty() ? nullptr : peripheral->services().front();
  if (error || !service) return fail("the phone has no pairing service");
  peripheral->discoverCharacteristics(
      std::vector<Uuid>{*Uuid::parse(moving() ? kMigrationReadCharacteristicUUID : kSwitchModesCharacteristicUUID)}, service);
}

void PhonePairing::peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<SJPeripheral>& peripheral,
                                                                  const std::shared_ptr<SJService>& service,
                                                                  const std::optional<Error>& error) {
  if (!isPhone(peripheral) || stage_ != Stage::Writing) return;
  if (moving()) {
    auto record = service ? service->characteristicWithUuid(*Uuid::parse(kMigrationReadCharacteristicUUID)) : nullptr;
    if (error || !record) return fail("the phone offers no migration record");
    // The value comes back through peripheralDidUpdateValueForCharacteristic, which carries the
    // move on from here.
    peripheral->readValueForCharacteristic(record);
    return;
  }
  auto characteristic = service ? service->characteristicWithUuid(*Uuid::parse(kSwitchModesCharacteristicUUID)) : nullptr;
  // Without it the phone is not available to pair.
  if (error || !characteristic) return fail("the phone offers no switch-modes characteristic");
  // The test flags swap the record: garbageRecord sends eight bytes where a record has six, and
  // outOfRangeRecord keeps the four letters but sends 255 where 1 or 2 is defined. With both set,
  // outOfRangeRecord wins, being applied last.
  Data record = request_.garbageRecord ? dataFromString("garbage!") : strategyRecord(request_.strategy, request_.style);
  if (request_.outOfRangeRecord) record = {'V', 'E', 'S', 'K', 0xFF, 0xFF};
  // Written with a response because the pairing request hangs on the phone's answer:
  // peripheralDidWriteValueForCharacteristic either asks to pair or fails with the phone's error.
  peripheral->writeValue(record, characteristic, SJWriteType::WithResponse);
}

void PhonePairing::peripheralDidWriteValueForCharacteristic(const std::shared_ptr<SJPeripheral>& peripheral,
                                                            const std::shared_ptr<SJCharacteristic>&,
                                                            const std::optional<Error>& error) {
  if (!isPhone(peripheral) || stage_ != Stage::Writing) return;
  if (error) return fail("the strategy write failed: " + error->localizedDescription());
  askToPair();
}

void PhonePairing::peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<SJPeripheral>& peripheral,
                                                             const std::shared_ptr<SJCharacteristic>& characteristic,
                                                             const std::optional<Error>& error) {
  if (!isPhone(peripheral) || stage_ != Stage::Writing || !moving()) return;
  if (error || !characteristic || !characteristic->value()) return fail("the migration record could not be read");
  auto plaintext = request_.openMigrationRecord(*characteristic->value());
  ::registry::protocol::ZRPBBTMigrationOOBRead record;
  // The order matters: the plaintext has to exist before it is parsed, and the record has to be
  // parsed before its key is looked at. An empty key counts as a record that does not open.
  if (!plaintext || !record.readFromData(*plaintext) || !record.oobKey() || record.oobKey()->empty()) {
    return fail("the migration record does not open");
  }
  // Replaces a key given in the request, so that askToPair() and the later prompt both use the
  // phone's. askToPair() enables it only for Style::OutOfBand.
  request_.oobKey = record.oobKey();
  askToPair();
}

void PhonePairing::askToPair() {
  if (!agent_) return fail("no pairing agent");
  // Set before pairPeer(), since the pairing callbacks ignore what arrives at another stage. The
  // out-of-band key likewise has to be enabled before the request goes out.
  stage_ = Stage::Pairing;
  if (request_.style == Style::OutOfBand) {
    if (!request_.oobKey) return fail("no out-of-band key");
    agent_->setOOBPairingEnabled(phone_, true, request_.oobKey);
  }
  centralLog().log("Asking the phone %{public}@ to pair (%{public}@)", phone_->identifier(),
                   std::string(request_.style == Style::OutOfBand ? "out of band" : "passcode"));
  agent_->pairPeer(phone_);
}

void PhonePairing::pairingAgentPeerDidRequestPairing(SJPairingAgent& agent, const std::shared_ptr<SJPeer>& peer,
                                                     std::int64_t type, std::optional<std::int64_t> passkey) {
  // A passkey prompt is accepted by sending the radio's own number back, an out-of-band prompt by
  // sending the key. Other prompts get no answer from here.
  if (!isPhone(peer) || stage_ != Stage::Pairing) return;
  if (type == static_cast<std::int64_t>(SJPairingType::PasskeyDisplay) && passkey) {
    // The user reads it off this device's screen; it stays out of the log.
    centralLog().log("Showing a passkey for the phone");
    shownPasskey_ = passkey;
    agent.respondToPairingRequest(peer, type, true, {{kSJPairingDataPasskey, Value(*passkey)}});
  } else if (type == static_cast<std::int64_t>(SJPairingType::OutOfBand) && request_.oobKey) {
    agent.respondToPairingRequest(peer, type, true, {{kSJPairingDataOOBTemporaryKey, Value(*request_.oobKey)}});
  }
}

void PhonePairing::pairingAgentPeerDidCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer) {
  // From here on fail() does nothing, so request_.ended hears of this attempt once.
  if (!isPhone(peer) || stage_ != Stage::Pairing) return;
  centralLog().log("Paired with the phone %{public}@", peer->identifier());
  stage_ = Stage::Paired;
  if (request_.ended) request_.ended(peer->identifier(), true);
}

void PhonePairing::pairingAgentPeerDidFailToCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer,
                                                            const std::optional<Error>& error) {
  if (!isPhone(peer) || stage_ != Stage::Pairing) return;
  // Goes through fail() so that request_.ended also hears of the failure and the reason reaches
  // status().
  fail(error ? error->localizedDescription() : std::string("the pairing failed"));
}

}  // namespace wristsim
