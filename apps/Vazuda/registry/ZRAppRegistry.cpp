#include "apps/Vazuda/registry/ZRAppRegistry.h"

#include <set>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Errors.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

namespace reg = platform::registry;
using platform::Value;
using platform::ui::NSNotificationCenter;

namespace {

// Returned by reference so that callers can fill and empty it. Nothing here locks it, so making,
// using and resetting the shared registry have to happen on one thread.
std::shared_ptr<ZRAppRegistryInterface>& sharedSlot() {
  static std::shared_ptr<ZRAppRegistryInterface> shared;
  return shared;
}

// An empty maker means the daemon's registry is used, as makeShared() checks.
ZRAppRegistryInterface::Maker& sharedMaker() {
  static ZRAppRegistryInterface::Maker maker;
  return maker;
}

// The daemon publishes its status on the active record while it is not plain "ready"; of
// those the app follows the move of a device here (the unpair and the pairing it drives
// itself, and follows by their own notices).
std::int64_t statusOf(const std::shared_ptr<reg::ZRMutableDeviceCollection>& collection) {
  // No collection, no active identifier, or an identifier without a record all count as ready. So
  // does any status code other than migrating.
  auto active = collection ? collection->activeDeviceID() : std::nullopt;
  auto record = active ? (*collection)[*active] : nullptr;
  if (record && record->property(reg::ZRDevicePropertyStatusCode).valueOrNull().uint64Value(0) ==
                    static_cast<std::uint64_t>(ZRRegistryStatusMigrating)) {
    return ZRRegistryStatusMigrating;
  }
  return ZRRegistryStatusReady;
}

// A null device gives an empty dictionary, so a handler may find no device key in a notification.
platform::Dictionary deviceInfo(const ZRDevice& device) {
  platform::Dictionary info;
  if (device) info.set(ZRPairedDeviceRegistryDeviceKey, Value(ZRDeviceIDString(device)));
  return info;
}

}  // namespace

namespace {
// The app's own registry is the daemon's; only a test chooses another.
std::shared_ptr<ZRAppRegistryInterface> makeShared() {
  if (auto& maker = sharedMaker()) return maker();
  return std::make_shared<ZRAppRegistry>(reg::ZRPairedDeviceRegistry::create());
}
}  // namespace

// The first call makes the registry and waits for its first read. If the instance was already
// started without waiting, it is returned as it stands, perhaps before its first read has landed.
std::shared_ptr<ZRAppRegistryInterface> ZRAppRegistryInterface::sharedInstance() {
  auto& shared = sharedSlot();
  if (!shared) {
    shared = makeShared();
    // The slot is filled before starting, because start() posts notifications while it runs. A
    // handler that asks for the shared instance then gets this one, not a second one.
    shared->start();
  }
  return shared;
}

std::shared_ptr<ZRAppRegistryInterface> ZRAppRegistryInterface::sharedInstanceStartedWithoutWaiting() {
  auto& shared = sharedSlot();
  if (!shared) {
    shared = makeShared();
    shared->startWithoutWaiting();
  }
  return shared;
}

// Empties the slot alone. Whoever still holds the old registry keeps it alive, and the next
// request for the shared instance makes a new one.
void ZRAppRegistryInterface::resetSharedInstance() { sharedSlot().reset(); }

void ZRAppRegistryInterface::setSharedInstanceMaker(Maker maker) {
  sharedMaker() = std::move(maker);
  // Dropping the current instance makes the new maker count from the next request on.
  sharedSlot().reset();
}

ZRAppRegistry::ZRAppRegistry(std::shared_ptr<reg::ZRPairedDeviceRegistry> client)
    : client_(std::move(client)), calls_(platform::dispatch::Queue::serial("vazuda.registry-calls")) {}

// The returned function may be called off the main queue and after this object is gone, so it
// filters by name first, then hops to the main queue and checks the weak reference there.
std::function<void(const std::string&)> ZRAppRegistry::follower() {
  std::weak_ptr<ZRAppRegistry> weak = weak_from_this();
  return [weak](const std::string& name) {
    if (name != reg::ZRDevicesUpdateCounterNotifyNotification && name != reg::ZRRestartedKarstNotification &&
        name != reg::ZRPairedDeviceRegistryDeviceDidPairKarstNotification &&
        name != reg::ZRPairedDeviceRegistryDeviceDidUnpairKarstNotification) {
      return;
    }
    platform::dispatch::Queue::main()->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      // A registry that did not answer at launch (still starting, or too busy to answer in
      // time) is asked again when it speaks up: its word that it started or changed is the
      // sign it answers now. Without this the app would wait for it for good.
      if (self->status_ == ZRRegistryStatusInvalid) {
        self->refresh();
        return;
      }
      // The client's own collection is taken here without asking the daemon for a read. The copy
      // comes before the status because statusOf() reads the new copy, and a status handler should
      // find both up to date.
      self->takeCollection(self->client_->localCollection());
      self->setStatus(statusOf(self->collection_));
    });
  };
}

// The callback captures nothing of this object, so it can outlive it. When the daemon names no
// pairing identifier, the notification still goes out, with an empty dictionary.
void ZRAppRegistry::setUpCallbacks() {
  // The daemon's call for a passcode arrives on the client's queue; the pages hear it on
  // the main queue. The code itself is not passed on: the user types what the wrist shows.
  client_->setClientCallbacks({[](const std::optional<platform::Uuid>& pairingID, std::optional<std::int64_t>) {
                                 platform::dispatch::Queue::main()->async([pairingID] {
                                   platform::Dictionary info;
                                   if (pairingID) info.set(kZRPairedDeviceRegistryDevice, Value(*pairingID));
                                   NSNotificationCenter::defaultCenter().postNotificationName(
                                       kZRPairedDeviceRegistryDeviceNeedsPasscode, nullptr, std::move(info));
                                 });
                               },
                               {}});
}

// A second call does not register twice, but it does read again. If following failed, observing_
// stays false and the next call tries once more.
void ZRAppRegistry::start() {
  if (!observing_ && !startingToFollow_) {
    setUpCallbacks();
    auto started = client_->startObservingChanges(follower());
    observing_ = started.ok();
    if (!started.ok()) mgb_vazuda_log().error("Cannot follow the registry: %@", started.error());
  }
  // Read at once: the caller decides from this copy.
  takeRead(client_->catchUp());
}

// Does the work of start() on calls_ and returns at once. Called again while following is on or
// being set up, it comes down to a refresh.
void ZRAppRegistry::startWithoutWaiting() {
  if (observing_ || startingToFollow_) {
    refresh();
    return;
  }
  setUpCallbacks();
  // Covers the time between the request to follow and its answer, when observing_ is still false,
  // so that neither start method registers a second time.
  startingToFollow_ = true;
  // Following the changes is asked for before the read, on the same queue, as start()
  // does it: a change made after the read is then never missed.
  std::weak_ptr<ZRAppRegistry> weak = weak_from_this();
  // The block holds the client strongly and this object weakly: the call can finish on a live
  // client even if the registry is released meanwhile.
  calls_->async([weak, client = client_, follow = follower()] {
    auto started = client->startObservingChanges(follow);
    platform::dispatch::Queue::main()->async([weak, started = std::move(started)] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared on failure too, or a later start would take following to be still on its way and
      // never ask again.
      self->startingToFollow_ = false;
      self->observing_ = started.ok();
      if (!started.ok()) mgb_vazuda_log().error("Cannot follow the registry: %@", started.error());
    });
  });
  refresh();
}

// The read may wait for the daemon, so it runs on calls_ behind the requests queued before it. The
// result is taken in on the main queue.
void ZRAppRegistry::refresh() {
  std::weak_ptr<ZRAppRegistry> weak = weak_from_this();
  calls_->async([weak, client = client_] {
    auto read = client->catchUp();
    platform::dispatch::Queue::main()->async([weak, read = std::move(read)] {
      if (auto self = weak.lock()) self->takeRead(read);
    });
  });
}

// A failed read leaves the last collection in place and changes the status to invalid, which is
// what makes follower() ask again at the daemon's next notice. Both outcomes release those waiting
// for the first read, so a silent daemon does not hold them up.
void ZRAppRegistry::takeRead(const platform::Result<std::shared_ptr<reg::ZRMutableDeviceCollection>>& read) {
  if (!read.ok()) {
    mgb_vazuda_log().error("Registry did not answer: %@", read.error());
    setStatus(ZRRegistryStatusInvalid);
    firstReadLanded();
    return;
  }
  // The waiting blocks run last, so they find the copy and the status already set.
  takeCollection(read.value());
  setStatus(statusOf(collection_));
  firstReadLanded();
}

// Sends one call on calls_ and brings its outcome to the main queue. With thenRead, the collection
// is read in the same block, before any later request can run, and is taken in before the answer
// is told. The answer is told even if this object is gone by then.
void ZRAppRegistry::request(Call call, std::function<void(const std::optional<platform::Error>&)> answered, bool thenRead) {
  std::weak_ptr<ZRAppRegistry> weak = weak_from_this();
  calls_->async([weak, client = client_, call = std::move(call), answered = std::move(answered), thenRead] {
    auto error = call(*client);
    std::optional<platform::Result<std::shared_ptr<reg::ZRMutableDeviceCollection>>> read;
    // The read follows a failed call as well, so the copy shows what the daemon holds after the
    // attempt.
    if (thenRead) read.emplace(client->catchUp());
    platform::dispatch::Queue::main()->async([weak, error = std::move(error), read = std::move(read), answered] {
      auto self = weak.lock();
      if (self && read) self->takeRead(*read);
      if (answered) answered(error);
    });
  });
}

// For requests whose caller takes no completion: a failure leaves a log line and nothing else.
void ZRAppRegistry::requestLogged(Call call, std::string what) {
  request(std::move(call), [what = std::move(what)](const std::optional<platform::Error>& error) {
    if (error) mgb_vazuda_log().error("%@ failed: %@", what, *error);
  });
}

// Replaces the copy, then tells what changed in a fixed order: pairings and unpairings, failed
// pairings, compatibility states, the active device, the change handlers, and last the general
// update. Handlers run inside this call, on the caller's thread, and already read the new copy. A
// null collection changes nothing.
void ZRAppRegistryInterface::takeCollection(std::shared_ptr<reg::ZRMutableDeviceCollection> collection) {
  if (!collection) return;
  auto previous = collection_;
  // Copied so that what happens later to the collection passed in does not alter the state the
  // next comparison starts from.
  collection_ = collection->copy();
  ++generation_;
  auto& center = NSNotificationCenter::defaultCenter();
  // A missing collection or record counts as not paired, so a paired record that disappears is
  // told as an unpairing.
  auto pairedIn = [](const std::shared_ptr<reg::ZRMutableDeviceCollection>& c, const platform::Uuid& id) {
    if (!c) return false;
    auto device = (*c)[id];
    return device && device->isPaired();
  };
  // The first collection is where the app starts from, not a change.
  std::set<platform::Uuid> ids;
  // Both sets are needed to see arrivals and departures: with A and B before and B and C now, the
  // loops visit A, B and C once each. Without a previous collection the set stays empty, and the
  // loops below do nothing.
  if (previous) {
    ids.insert(previous->begin(), previous->end());
    ids.insert(collection_->begin(), collection_->end());
  }
  for (const auto& id : ids) {
    const bool before = pairedIn(previous, id), now = pairedIn(collection_, id);
    if (before == now) continue;
    // The passcode pairing has succeeded, so its device is no longer followed for a failure.
    if (now && passcodeTarget_ == id) passcodeTarget_.reset();
    // For an unpairing the earlier record is sent, because the current collection may no longer
    // have it.
    ZRDevice device = now ? ZRDevice((*collection_)[id]->copy()) : ZRDevice((*previous)[id]->copy());
    center.postNotificationName(now ? ZRPairedDeviceRegistryDeviceDidPairNotification
                                    : ZRPairedDeviceRegistryDeviceDidUnpairNotification,
                                nullptr, deviceInfo(device));
  }
  // A pairing that fails is undone by the registry: the record being paired (made active
  // for the pairing, or the one this app asked to pair by passkey; never paired) keeps the
  // pairing's error when the registry undoes it as an unpair, or the active one leaves the
  // collection. Either is that device failing to pair. The record asked for by passkey
  // may also leave while its pairing goes on: the registry clears the unpaired records it
  // found as it starts the pairing's own discovery and brings that one back, under the
  // same pairing identifier, once it finds the wrist again; so it is still followed, and
  // only its error or its leaving after that error tells of a failure.
  auto pairingErrorIn = [](const std::shared_ptr<reg::ZRMutableDeviceCollection>& c,
                           const platform::Uuid& id) -> std::optional<Value> {
    if (!c) return std::nullopt;
    auto device = (*c)[id];
    if (!device) return std::nullopt;
    auto error = device->property(reg::ZRDevicePropertyLastPairingError);
    if (!error.hasValue()) return std::nullopt;
    return *error.value();
  };
  for (const auto& id : ids) {
    auto before = previous ? (*previous)[id] : nullptr;
    if (!(*collection_)[id]) {
      const bool target = passcodeTarget_ == id;
      // A paired record that leaves was told as an unpairing in the loop above, so it is not told
      // as a failed pairing too.
      if (!before || before->isPaired()) {
        if (target) passcodeTarget_.reset();
        continue;
      }
      auto error = pairingErrorIn(previous, id);
      // The passkey device left without an error and was not active, so it may come back:
      // passcodeTarget_ stays set and nothing is posted.
      if (target && !error && !before->isActive()) continue;
      if (target) passcodeTarget_.reset();
      // An unpaired record that was neither active nor the passkey device, such as one merely
      // discovered, goes without a notice.
      if (!(before->isActive() || target)) continue;
      auto info = deviceInfo(ZRDevice(before->copy()));
      // The error key is present only if the record carried an error, so a handler must cope
      // without it.
      if (error) info.set(ZRPairedDeviceRegistryErrorKey, *error);
      center.postNotificationName(ZRPairedDeviceRegistryDeviceDidFailToPairNotification, nullptr, std::move(info));
      continue;
    }
    auto now = pairingErrorIn(collection_, id);
    // An error counts when it is new or differs from the one before. If a record shows the same
    // error in two collections, the second says nothing. A record that was absent before has no
    // earlier error, so its first one counts.
    if (!now || now == pairingErrorIn(previous, id)) continue;
    // Told once: the record leaving afterwards is the same failure.
    if (passcodeTarget_ == id) passcodeTarget_.reset();
    auto info = deviceInfo(ZRDevice((*collection_)[id]->copy()));
    info.set(ZRPairedDeviceRegistryErrorKey, *now);
    center.postNotificationName(ZRPairedDeviceRegistryDeviceDidFailToPairNotification, nullptr, std::move(info));
  }
  for (const auto& id : ids) {
    auto now = (*collection_)[id];
    if (!now) continue;
    const auto state = now->property(reg::ZRDevicePropertyCompatibilityState);
    // previous is not null here, because ids is empty without it. The record itself can be new,
    // and then any state it has counts as entered.
    auto before = (*previous)[id];
    if (!state.hasValue() || (before && before->property(reg::ZRDevicePropertyCompatibilityState).value() == state.value())) {
      continue;
    }
    auto info = deviceInfo(ZRDevice(now->copy()));
    // Handlers get the low 16 bits, as compatibilityState() returns them: 0x10005 is passed on as
    // 5.
    info.set(ZRPairedDeviceRegistryCompatibilityStateKey, Value(static_cast<std::int64_t>(state.value()->uint64Value(0) & 0xFFFF)));
    center.postNotificationName(ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, std::move(info));
  }
  // Being paired is not asked for, so a record made active for its pairing counts here, although
  // getActivePairedDevice() does not return it yet.
  auto activeIn = [](const std::shared_ptr<reg::ZRMutableDeviceCollection>& c) -> std::optional<platform::Uuid> {
    if (!c) return std::nullopt;
    for (const auto& id : *c) {
      if ((*c)[id]->isActive()) return id;
    }
    return std::nullopt;
  };
  const auto wasActive = activeIn(previous), isActive = activeIn(collection_);
  // The device that steps down is told before the one that takes over: a change from A to B posts
  // inactive for A, then active for B. A change from A to none posts the first alone.
  if (previous && wasActive != isActive) {
    if (wasActive) {
      // The old device may have left the collection altogether; its last known record is then sent
      // instead.
      auto old = (*collection_)[*wasActive] ? ZRDevice((*collection_)[*wasActive]->copy())
                                            : ZRDevice((*previous)[*wasActive]->copy());
      center.postNotificationName(ZRPairedDeviceRegistryDeviceDidBecomeInactive, nullptr, deviceInfo(old));
    }
    if (isActive) {
      center.postNotificationName(ZRPairedDeviceRegistryDeviceDidBecomeActive, nullptr,
                                  deviceInfo(ZRDevice((*collection_)[*isActive]->copy())));
    }
  }
  // Copied first: a handler may add or remove handlers while it runs; one removed by an
  // earlier handler of this change is not called.
  if (auto diff = reg::ZRMutableDeviceCollection::diffFrom(previous.get(), *collection_); !diff->empty()) {
    // The copied map shares ownership of the handlers, so one that removes itself is not destroyed
    // while it runs. The first collection is not held back here, as it is for the notices above:
    // its difference is taken against null.
    const auto handlers = changeHandlers_;
    for (const auto& [token, handler] : handlers) {
      if (changeHandlers_.contains(token)) (*handler)(*diff);
    }
  }
  // Posted for every collection taken in, even one without a difference. TRVSyncedChoices retries
  // its waiting choices on this notice, and by now the copy it reads is the new one.
  center.postNotificationName(ZRPairedDeviceRegistryDevicesDidUpdateNotification);
}

// Tokens count up and are not reused. An empty handler still gets a token, but nothing is stored
// for it, and removing that token later does nothing.
ZRChangeHandlerToken ZRAppRegistryInterface::addChangeHandler(ZRChangeHandler handler) {
  const auto token = nextChangeHandler_++;
  if (handler) changeHandlers_.emplace(token, std::make_shared<const ZRChangeHandler>(std::move(handler)));
  return token;
}

void ZRAppRegistryInterface::removeChangeHandler(ZRChangeHandlerToken token) { changeHandlers_.erase(token); }

// Runs the block at once, inside this call, if the first read has landed. Otherwise it is kept and
// run in the order of asking. A failed read counts as landed, so the block must check the status
// before relying on devices.
void ZRAppRegistryInterface::whenFirstReadLanded(std::function<void()> landed) {
  if (!landed) return;
  if (firstReadLanded_) {
    landed();
    return;
  }
  waitingForFirstRead_.push_back(std::move(landed));
}

void ZRAppRegistryInterface::firstReadLanded() {
  if (firstReadLanded_) return;
  firstReadLanded_ = true;
  // Taken out first: what runs may ask to be told again, and is then told at once.
  auto waiting = std::move(waitingForFirstRead_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before the blocks
  // run.
  waitingForFirstRead_.clear();
  for (auto& landed : waiting) landed();
}

// Setting the same status again posts nothing. The field changes before the notice goes out, so a
// handler that asks for the status reads the new one.
void ZRAppRegistryInterface::setStatus(std::int64_t status) {
  if (status == status_) return;
  status_ = status;
  NSNotificationCenter::defaultCenter().postNotificationName(ZRPairedDeviceRegistryStatusDidChange, nullptr,
                                                            {{ZRPairedDeviceRegistryStatusKey, Value(status)}});
}

// Hands out copies, so a caller keeps a fixed picture of each device while the registry moves on.
// Before the first successful read the list is empty.
std::vector<ZRDevice> ZRAppRegistryInterface::getAllDevices() const {
  std::vector<ZRDevice> out;
  if (!collection_) return out;
  for (const auto& id : *collection_) out.push_back((*collection_)[id]->copy());
  return out;
}

std::vector<ZRDevice> ZRAppRegistryInterface::getPairedDevices() const {
  std::vector<ZRDevice> out;
  for (auto& device : getAllDevices()) {
    if (device->isPaired()) out.push_back(device);
  }
  return out;
}

// Null while the active record is still being paired, since unpaired records are filtered out
// first.
ZRDevice ZRAppRegistryInterface::getActivePairedDevice() const {
  for (auto& device : getPairedDevices()) {
    if (device->isActive()) return device;
  }
  return nullptr;
}

namespace {
bool canMoveHere(const ZRDevice& device) {
  // Parsed once and dereferenced unchecked, which relies on the constant being a well-formed
  // identifier.
  static const platform::Uuid capability = *platform::Uuid::parse(reg::ZRDeviceCapabilityMigrationKey);
  // All four conditions have to hold. A missing key revision reads as 0 and rules the device out,
  // as does any revision other than 1.
  return device->isArchived() && !device->isPaired() && device->supportsCapability(capability) &&
         device->property(reg::ZRDevicePropertyMigrationKeyRevision).valueOrNull().int64Value(0) == 1;
}
// A record without the property counts as not consented.
bool consented(const ZRDevice& device) {
  return device->property(reg::ZRDevicePropertyMigrationConsent).valueOrNull().boolValue();
}
}  // namespace

// Together with getPendingMigrationDevices() this splits the movable devices by consent, so a
// device is in one list or the other, not both.
std::vector<ZRDevice> ZRAppRegistryInterface::getMigrationDevices() const {
  std::vector<ZRDevice> out;
  for (auto& device : getAllDevices()) {
    if (canMoveHere(device) && !consented(device)) out.push_back(device);
  }
  return out;
}

std::vector<ZRDevice> ZRAppRegistryInterface::getPendingMigrationDevices() const {
  std::vector<ZRDevice> out;
  for (auto& device : getAllDevices()) {
    if (canMoveHere(device) && consented(device)) out.push_back(device);
  }
  return out;
}

// 0 stands both for no active paired device and for one that has recorded no state.
std::uint16_t ZRAppRegistryInterface::compatibilityState() const {
  auto active = getActivePairedDevice();
  if (!active) return 0;
  return static_cast<std::uint16_t>(
      active->property(reg::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0) & 0xFFFF);
}

// This and the maximum below come from the system's version information, not from the copy, so
// they do not depend on a read having landed.
std::int64_t ZRAppRegistryInterface::minPairingCompatibilityVersion() const {
  return reg::ZRPairingCompatibilityVersionInfo::systemVersions()->minPairingCompatibilityVersion();
}

std::int64_t ZRAppRegistryInterface::maxPairingCompatibilityVersion() const {
  return reg::ZRPairingCompatibilityVersionInfo::systemVersions()->maxPairingCompatibilityVersion();
}

// Finds unpaired and archived records too; null means the copy has no such record.
ZRDevice ZRAppRegistryInterface::deviceForPairingID(const platform::Uuid& pairingID) const {
  if (!collection_) return nullptr;
  auto device = (*collection_)[pairingID];
  return device ? ZRDevice(device->copy()) : nullptr;
}

namespace {
using P = reg::ZRPublicService;
// The error a call answered (its refusal, or the error its reply led with), or none.
std::optional<platform::Error> errorOf(const platform::Status& status) {
  return status.ok() ? std::nullopt : std::optional<platform::Error>(status.error());
}
}  // namespace

// Queued even when called on the main queue, so a caller never hears its answer before its own
// call has returned.
void ZRAppRegistryInterface::complete(ZRCompletion completion, std::optional<platform::Error> error) {
  if (!completion) return;
  platform::dispatch::Queue::main()->async([completion = std::move(completion), error] { completion(error); });
}

// The arguments are captured by value because the call runs later on calls_. The completion hears
// how the request was answered; how the pairing itself ends is told by the notices
// takeCollection() posts.
void ZRAppRegistry::companionOOBDiscoverAndPairWithName(const std::string& name, const platform::Data& key,
                                                        const platform::Dictionary& options, ZRCompletion begun) {
  request([name, key, options](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.service().call(P::kCompanionOOBPair, name, key, reg::ZROptions(options)));
  }, std::move(begun));
}

// A null device is not refused here, unlike in the passcode pairing: the request goes out without
// an identifier.
void ZRAppRegistry::unpairWithDevice(const ZRDevice& device, const platform::Dictionary& options, ZRCompletion begun) {
  auto id = device ? device->pairingID() : std::nullopt;
  request([id, options](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.service().call(P::kUnpair, id, reg::ZROptions(options)));
  }, std::move(begun));
}

void ZRAppRegistry::companionPasscodePairWithDevice(const ZRDevice& device, const platform::Dictionary& options,
                                                    ZRCompletion begun) {
  auto id = device ? device->pairingID() : std::nullopt;
  // The request names a device: without one there is nothing to ask.
  if (!id) {
    // The refusal still arrives through the completion, and later on the main queue, so callers
    // handle it like an answer from the daemon.
    complete(std::move(begun), platform::ipc::makeError(platform::ipc::ErrorCode::ArgumentsRefused,
                                                        "a passcode pairing needs the device's pairing identifier"));
    return;
  }
  // Followed from the moment it is asked, so that a change the pairing brings before the
  // answer comes is already told as this device's.
  passcodeTarget_ = id;
  std::weak_ptr<ZRAppRegistry> weak = weak_from_this();
  request([id, options](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.service().call(P::kCompanionPasscodePair, *id, reg::ZROptions(options)));
  }, [weak, id, begun = std::move(begun)](const std::optional<platform::Error>& error) {
    auto self = weak.lock();
    // The target is dropped only if it is still this device. If pairing was asked for A and then
    // for B before A's answer came, A's error must leave B followed.
    if (self && error && self->passcodeTarget_ == id) self->passcodeTarget_.reset();
    if (begun) begun(error);
  });
}

void ZRAppRegistry::notifyPasscode(std::int64_t passcode, const ZRDevice& device) {
  auto id = device ? device->pairingID() : std::nullopt;
  // A one-way message whose answer nobody awaits. It still goes through calls_, so it leaves after
  // the requests made before it.
  calls_->async([client = client_, passcode, id] { client->service().send(P::kNotifyPasscode, reg::ZRPasscodeNumber(passcode), id); });
}

void ZRAppRegistry::beginDiscovery() {
  requestLogged([](reg::ZRPairedDeviceRegistry& client) { return errorOf(client.service().call(P::kBeginDiscovery)); },
                "Begin discovery");
}

void ZRAppRegistry::endDiscovery() {
  requestLogged([](reg::ZRPairedDeviceRegistry& client) { return errorOf(client.service().call(P::kEndDiscovery)); },
                "End discovery");
}

// The read that follows also posts the inactive and active notices, so those handlers run before
// the completion. A null device sends the request without an identifier.
void ZRAppRegistry::setActivePairedDevice(const ZRDevice& device, ZRCompletion completed) {
  auto id = device ? device->pairingID() : std::nullopt;
  // The switch answers once it has ended: the collection read after it has the new active
  // device, and the copy takes it in before the completion runs.
  request([id](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.service().call(P::kSwitchActiveDevice, id, false));
  }, std::move(completed), true);
}

void ZRAppRegistry::abortPairingWithReason(const std::string& reason) {
  requestLogged([reason](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.service().call(P::kAbortPairing, reason));
  }, "Abort pairing");
}

void ZRAppRegistry::notifyPairingShouldContinue() {
  calls_->async([client = client_] { client->service().send(P::kPairingShouldContinue); });
}

// Changes nothing in the app's copy. compatibilityState() goes on returning the old value until a
// collection with the new one is taken in.
void ZRAppRegistry::enterCompatibilityStateForDevice(std::uint16_t state, const platform::Uuid& pairingID) {
  calls_->async([client = client_, state, pairingID] {
    client->service().send(P::kEnterCompatibilityState, reg::ZRCount(state), pairingID);
  });
}

void ZRAppRegistry::setPairingClientCrashMonitoringSuspended(bool suspended) {
  requestLogged([suspended](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(suspended ? client.service().call(P::kSuspendPairingClientCrashMonitoring)
                             : client.service().call(P::kResumePairingClientCrashMonitoring));
  }, suspended ? "Suspending the pairing client crash monitoring" : "Resuming the pairing client crash monitoring");
}

void ZRAppRegistry::pairingClientDidEnterPhase(const std::string& phase) {
  requestLogged([phase](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.service().call(P::kPairingClientDidEnterPhase, phase));
  }, "Pairing client phase " + phase);
}

void ZRAppRegistry::retriggerUnpairInfoDialog() {
  // Counts the times this was asked for, whether or not the call then succeeds.
  ++retriggers_;
  requestLogged([](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.service().call(P::kRetriggerUnpairInfoDialog));
  }, "Retrigger of the unpair-info dialog");
}

void ZRAppRegistry::startWatchSetupPush() {
  requestLogged([](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.privateService().call(reg::ZRPrivateService::kStartWatchSetupPush));
  }, "Start of the watch set-up push");
}

// The collection is read again before the completion runs. If consent was recorded, the device has
// by then moved from getMigrationDevices() to getPendingMigrationDevices().
void ZRAppRegistry::setMigrationConsented(bool consented, const platform::Uuid& pairingID, ZRCompletion completed) {
  request([consented, pairingID](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.privateService().call(reg::ZRPrivateService::kSetMigrationConsented, consented,
                                                std::optional<platform::Uuid>(pairingID)));
  }, [pairingID, completed = std::move(completed)](const std::optional<platform::Error>& error) {
    if (error) mgb_vazuda_log().error("Migration consent for %@ not taken: %@", pairingID.string(), *error);
    if (completed) completed(error);
  }, true);
}

void ZRAppRegistry::stopWatchSetupPush() {
  requestLogged([](reg::ZRPairedDeviceRegistry& client) {
    return errorOf(client.privateService().call(reg::ZRPrivateService::kStopWatchSetupPush));
  }, "Stop of the watch set-up push");
}

void ZRAppRegistry::submitServerRequestReport(const std::string& requestType, double durationSeconds, std::uint32_t code) {
  calls_->async([client = client_, requestType, durationSeconds, code] {
    // The answer comes to a callback, so calls_ is not held until the report is taken, and a
    // refused report is only logged.
    client->privateService().call(reg::ZRPrivateService::kSubmitServerRequestReport, requestType,
                                  reg::ZRSeconds(durationSeconds), reg::ZRCount(code),
                                  [requestType](const auto& result) {
                                    if (auto error = errorOf(result)) {
                                      mgb_vazuda_log().error("Server request report %@ not taken: %@", requestType, *error);
                                    }
                                  });
  });
}

// Looks at all devices, so it also returns an active record that is not paired yet, where
// getActivePairedDevice() gives null. A null registry gives null as well.
ZRDevice TRVActivePairedDevice(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  if (!registry) return nullptr;
  for (auto& device : registry->getAllDevices()) {
    if (device->isActive()) return device;
  }
  return nullptr;
}

namespace {

// Nothing to follow and nobody to ask: a request with a completion hears that no registry
// takes it, the others are dropped.
class ZRNoRegistry final : public ZRAppRegistryInterface {
 public:
  // No read will ever come, so the first one is declared landed right away. A screen that waits
  // for it then goes on at once and finds no devices.
  ZRNoRegistry() { firstReadLanded(); }
  void start() override {}
  void refresh() override {}
  void companionOOBDiscoverAndPairWithName(const std::string&, const platform::Data&, const platform::Dictionary&,
                                           ZRCompletion begun) override {
    refuse(std::move(begun));
  }
  void unpairWithDevice(const ZRDevice&, const platform::Dictionary&, ZRCompletion begun) override {
    refuse(std::move(begun));
  }
  void companionPasscodePairWithDevice(const ZRDevice&, const platform::Dictionary&, ZRCompletion begun) override {
    refuse(std::move(begun));
  }
  void notifyPasscode(std::int64_t, const ZRDevice&) override {}
  void beginDiscovery() override {}
  void endDiscovery() override {}
  void setActivePairedDevice(const ZRDevice&, ZRCompletion completed) override { refuse(std::move(completed)); }
  void abortPairingWithReason(const std::string&) override {}
  void notifyPairingShouldContinue() override {}
  void enterCompatibilityStateForDevice(std::uint16_t, const platform::Uuid&) override {}
  void setPairingClientCrashMonitoringSuspended(bool) override {}
  void pairingClientDidEnterPhase(const std::string&) override {}
  void retriggerUnpairInfoDialog() override {}
  void startWatchSetupPush() override {}
  void stopWatchSetupPush() override {}
  void setMigrationConsented(bool, const platform::Uuid&, ZRCompletion completed) override {
    refuse(std::move(completed));
  }
  void submitServerRequestReport(const std::string&, double, std::uint32_t) override {}

 private:
  // Goes through complete(), so the refusal comes on the main queue after the caller has returned,
  // as a real registry's answer would. An empty completion is ignored.
  void refuse(ZRCompletion completion) {
    complete(std::move(completion),
             platform::ipc::makeError(platform::ipc::ErrorCode::ConnectionInvalid, "no registry was handed to this screen"));
  }
};

}  // namespace

// Every caller gets the same object. It takes in no collection, so its device lists stay empty and
// its lookups give null.
std::shared_ptr<ZRAppRegistryInterface> ZRNoAppRegistry() {
  // Never destroyed: a screen that outlives the process's statics may still ask it.
  static auto* none = new std::shared_ptr<ZRAppRegistryInterface>(std::make_shared<ZRNoRegistry>());
  return *none;
}

// A null device, a missing name and a name that is not a string all give an empty string.
std::string ZRDeviceName(const ZRDevice& device) {
  if (!device) return {};
  auto name = device->property(reg::ZRDevicePropertyName);
  return name.hasValue() && name.value()->isString() ? name.value()->stringValue() : std::string();
}

// Empty when there is no device or it has no pairing identifier, so an empty result must not be
// used to match two devices.
std::string ZRDeviceIDString(const ZRDevice& device) {
  auto id = device ? device->pairingID() : std::nullopt;
  return id ? id->string() : std::string();
}

// Asked through the registry, where the name is read straight from the record, so the result
// depends on the registry passed in. An unresolved or non-string value gives an empty string.
std::string ZRDeviceUDIDString(const ZRDevice& device, ZRAppRegistryInterface& registry) {
  auto udid = registry.resolvedProperty(device, reg::ZRDevicePropertyUDID);
  return udid && udid->isString() ? udid->stringValue() : std::string();
}

// Runs on the calling thread and not through calls_, so it does not wait for queued requests, but
// the caller waits for the client's answer. No value means there was no device or the client
// failed, and the failure is logged.
std::optional<platform::Value> ZRAppRegistry::resolvedProperty(const ZRDevice& device, const std::string& key) {
  if (!device) return std::nullopt;
  auto resolved = client_->resolvedProperty(*device, key);
  if (!resolved.ok()) {
    mgb_vazuda_log().log("Could not read %{public}@ of %@: %@", key, ZRDeviceIDString(device), resolved.error());
    return std::nullopt;
  }
  return resolved.value();
}

}  // namespace vazuda
