/*
 * Runs the phone's side of the app sync: it keeps an install state for each paired device, notes
 * catalogue changes in those states, exchanges messages with the wrist devices and answers clients
 * over IPC. start() wires the parts together in a fixed order. After that, notifications, device
 * changes, messages and client requests lead to refresh(), processPending() or a device's
 * connection, which does the installing. Work from other threads hops onto queue_, so members such
 * as initialSyncAsked_, keptEvents_ and installer_ have no lock, while states_ and observers_ are
 * used under mutex_. Stored callbacks hold the daemon weakly and do nothing once it has gone.
 */
#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <utility>

#include "daemons/app-install/Companion/Daemon/BXLReunionSync.h"
#include "daemons/app-install/Companion/Daemon/BXLSyncExchanges.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLNotices.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/device/DeviceProperties.h"
#include "platform/launch/Transaction.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/mediasync/FKConnection.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace braxil {

using platform::Dictionary;
using platform::Error;
using platform::Value;
namespace ipc = platform::ipc;
namespace messaging = platform::messaging;
namespace appcatalog = platform::appcatalog;
namespace peer = platform::messaging::peer;

namespace {

// The daemon's own app sync sends: each message is its dictionary's bytes, sent as data to
// the default paired device with the options its send chose, or to the one device a send
// made within toDevice() is for (a reunion asks that device, whichever is active). Answers
// leave through respondAppSync, beside the sending device's connection.
class BXLAppSyncTransport final : public peer::Transport {
 public:
  explicit BXLAppSyncTransport(std::weak_ptr<messaging::RVXService> service) : service_(std::move(service)) {}
  // The service is held weakly, so the endpoint that owns this transport does not prolong its
  // life; once it has gone, a send fails with NotSent. The destination is read at the moment of
  // sending, on the sending thread.
  platform::Result<std::string> send(std::uint16_t, platform::Data payload, const peer::SendOptions& options) override {
    auto service = service_.lock();
    if (!service) return peer::peerError(peer::PeerError::NotSent, "the app sync service is closed");
    const std::string destination = destination_ ? *destination_ : std::string(messaging::RVXDefaultPairedDevice);
    return service->sendData(payload, {destination}, options.priority, peer::RVXTransport::sendOptions(options));
  }
  // The sends `send` makes on this thread go to `destination` (an RVXCopyIDForDevice).
  template <class F>
  static auto toDevice(const std::string& destination, F&& send) {
    // The destructor puts the former destination back however `send` ends, so scopes may nest:
    // toDevice(B) within toDevice(A) sends to B, and afterwards A counts again. Only a pointer is
    // kept, so the string must outlive the call. A send put off until after this returns would
    // miss the destination and go to the default device.
    struct Scope {
      const std::string* previous;
      ~Scope() { destination_ = previous; }
    } scope{std::exchange(destination_, &destination)};
    return send();
  }
  platform::Result<std::string> respond(const peer::Envelope&, platform::Data, std::int64_t, double) override {
    return peer::peerError(peer::PeerError::NotSent, "the daemon answers through its connections");
  }

 private:
  std::weak_ptr<messaging::RVXService> service_;
  // One pointer per thread, so a scope open on one thread does not redirect the sends of another.
  // Null means that no scope is open.
  static inline thread_local const std::string* destination_ = nullptr;
};

}  // namespace

BXLDaemon::Environment BXLDaemon::Environment::production() {
  // In production the daemon's queue is the main queue, the same one
  // performUninstallationCleanup() uses to end the process after its reply.
  return {platform::dispatch::Queue::main(), BXLDeviceManager::createOverRegistry(),
          BXLRVXSocketManager::createOverSocketService(),
          BXLQuilletInstallQueue::create(platform::apps::RHVSystemService::sharedService())};
}

std::shared_ptr<BXLDaemon> BXLDaemon::create(Environment environment) {
  auto daemon = std::make_shared<BXLDaemon>(Private{}, std::move(environment));
  // The process's shared managers are the daemon's, for as long as it lives.
  if (daemon->devices_) BXLDeviceManager::setSharedManager(daemon->devices_);
  if (daemon->socketManager_) BXLRVXSocketManager::setSharedSocketManager(daemon->socketManager_);
  // This one needs no check: when the environment brings no install queue, the constructor makes
  // one.
  BXLQuilletInstallQueue::setSharedInstaller(daemon->quillet_);
  return daemon;
}

// Only stores what it is given. The wiring waits for start(), because weak_from_this() yields
// nothing usable until make_shared has finished building the object.
BXLDaemon::BXLDaemon(Private, Environment environment)
    : queue_(std::move(environment.queue)),
      quillet_(environment.quillet ? std::move(environment.quillet)
                                   : BXLQuilletInstallQueue::create(platform::apps::RHVSystemService::sharedService())),
      devices_(std::move(environment.devices)),
      socketManager_(std::move(environment.socketManager)) {}

// The order of the steps matters. refresh() dereferences catalogue_ and connections_, and messages
// may only arrive once connections_ exists, so the delegate is added to appSync_ after it is made.
// The environment must bring a device manager, since its delegate is set here without a check.
void BXLDaemon::start() {
  // The folders come before the catalogue, whose file lies in the data folder. A folder that
  // cannot be made is logged and the start goes on.
  for (const auto& folder : {BXLDataDirectoryURL(), BXLLogDirectoryURL()}) {
    if (auto made = platform::files::createDirectory(folder, platform::files::Intermediates::Create); !made) {
      BXLLog().error("Could not make %@: %@", folder.string(), made.error());
    }
  }
  catalogue_.emplace(BXLDataDirectoryURL() / "AvailableApps.plist");
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  // Each connection gets a copy of this callback from the factory below and reports the progress
  // of its installs through it. The daemon passes the numbers on to the observing clients
  // unchanged.
  installProgress_ = [weak](const std::string& watch, double fraction, std::uint64_t phase) {
    if (auto self = weak.lock()) {
      self->tellObservers([&](auto& client) {
        client.send(BXLDeviceConnectionDelegate::kUpdateInstallProgress, watch, fraction, phase);
      });
    }
  };
  appSync_ = std::make_shared<messaging::RVXService>(kBXLAppSyncService);
  answers_ = std::make_shared<platform::messaging::peer::Endpoint<BXLAppSyncProtocol>>(
      platform::messaging::peer::Side::Phone, queue_);
  answers_->setTransport(std::make_shared<BXLAppSyncTransport>(appSync_));
  // Reunion requests leave through post() and carry no closure of their own, so their answers
  // arrive here. The request's identifier goes along as inReplyTo, which lets the connection tell
  // which request was answered. connections_ is assigned further down, but no answer can come
  // before appSync_ has its delegate.
  answers_->onAnswer(BXLAppSyncProtocol::kReunionRequest,
                     [weak](const platform::messaging::peer::Envelope& envelope,
                            platform::Result<std::shared_ptr<BXLAppSyncRecord>> answer) {
                       auto self = weak.lock();
                       if (!self) return;
                       if (!answer.ok()) {
                         return BXLLog().error("Dropping an app sync answer from %@ that is no dictionary", envelope.fromID);
                       }
                       // Every answer changes the records of the device that sent it.
                       if (auto connection = self->connections_->connectionForSender(envelope.fromID)) {
                         connection->reunionAnswered((*answer)->values, envelope.inReplyTo, envelope.fromID);
                       }
                     });
  // The function given here sends one reunion request and returns the message's identifier, or
  // nothing when no request went out. The send and time-out callbacks later hand that same
  // identifier to reunions_->failed(), so it has to be the one the service uses.
  reunions_ = BXLReunionRequests::create(queue_, [weak](const std::string& pairingID, std::uint64_t) -> std::optional<std::string> {
    auto self = weak.lock();
    auto device = self ? self->deviceOf(pairingID) : nullptr;
    if (!device) return std::nullopt;
    // Posted: its answer comes to onAnswer(), which the reunion requests match by identifier.
    auto sent = BXLAppSyncTransport::toDevice(messaging::RVXCopyIDForDevice(device->rvxDevice()), [&] {
      return self->answers_->post(BXLAppSyncProtocol::kReunionRequest,
                                  BXLAppSyncRecord{Dictionary{{"T", Value(kBXLReunionRequestType)}}}, true);
    });
    if (!sent) {
      BXLLog().error("Could not send the reunion request to %@: %@", device->rvxDeviceIdentifier(), sent.error());
      return std::nullopt;
    }
    return *sent;
  });
  // A removal is a pair: the pairing ID, which finds the state, and the wrist app's identifier,
  // which finds the app in it. stateFor() only looks up, so a removal whose device has no state is
  // passed over.
  removals_ = BXLPendingRemovals::create(queue_, [weak](const BXLPendingRemovals::Removal& removal) {
    auto self = weak.lock();
    auto state = self ? self->stateFor(removal.first) : nullptr;
    auto app = state ? state->app(removal.second) : std::nullopt;
    // Sent again only while it is still to be removed and the wrist can be reached.
    std::string identifier;
    if (!app || app->status != kBXLInstallStatusRemovalPending || !self->deviceIsReachable(identifier)) return;
    self->sendRemoval(state, *app);
  });
  // The factory runs while the manager holds its mutex, so it must not ask the manager for a
  // connection. It gives the new connection a weak pointer to the daemon, which avoids a cycle:
  // the daemon owns the manager and the manager owns the connections.
  connections_ = BXLCompanionSyncConnectionManager::create(
      devices_, appSync_, queue_,
      [weak](const std::shared_ptr<BXLDevice>& device) -> std::shared_ptr<BXLCompanionSyncConnection> {
        auto self = weak.lock();
        if (!self) return nullptr;
        return BXLCompanionSyncConnection::create(device, self->weak_from_this(), self->installProgress_);
      },
      [weak] {
        if (auto self = weak.lock()) self->refresh();
      });
  devices_->setDelegate(connections_);
  // The socket goes to the device these records hold to be the active paired one.
  if (socketManager_) socketManager_->setActivePairedDeviceSource(devices_);
  appSync_->addDelegate(weak_from_this(), queue_);
  // Comes after setDelegate(), so that devices new in this first list can be reported to
  // connections_ and get their connections.
  updateDevices();
  // An app that comes or goes on the phone leads to a rescan. If a name cannot be followed the
  // daemon still starts, and it meets such changes at its next refresh() from another cause.
  for (const char* name : {appcatalog::kLSApplicationRegisteredNotification, appcatalog::kLSApplicationUnregisteredNotification}) {
    auto registration = platform::notify::registerDispatch(name, queue_, [weak](platform::notify::Token) {
      if (auto self = weak.lock()) self->refresh();
    });
    if (registration.status != platform::notify::StatusCode::Ok) BXLLog().error("Cannot follow %{public}@", std::string(name));
  }
  // Trust changes go through profileTrustChanged(), which gathers a burst into one rescan, rather
  // than to refresh() directly.
  for (const char* name : {platform::codesign::kProfileTrustSetNotification, platform::codesign::kProfileTrustRevokedNotification}) {
    auto registration = platform::notify::registerDispatch(name, queue_, [weak, name](platform::notify::Token) {
      BXLLog().debug("Got karst notification %s", name);
      if (auto self = weak.lock()) self->profileTrustChanged();
    });
    if (registration.status != platform::notify::StatusCode::Ok) BXLLog().error("Cannot follow %{public}@", std::string(name));
  }
  auto registry = platform::registry::ZRPairedDeviceRegistry::create();
  // The refresh is queued because it works on members that belong to queue_. The queued block
  // holds the daemon strongly, so the daemon lives until that refresh is over.
  platform::Status observing = registry->startObservingChanges([weak](const std::string&) {
    auto self = weak.lock();
    if (!self) return;
    // The records take the registry's newer word; one the registry lacked may be made now.
    self->devices_->registryDidChange();
    self->queue_->async([self] { self->refresh(); });
  });
  if (!observing) BXLLog().error("Cannot follow the registry: %@", observing.error());
  registry_ = registry;
  // Scans the catalogue and makes the states before the coordinator gets its delegate, so that a
  // sync session has something to work on.
  refresh();
  coordinator_ = platform::pairedsync::PSYSyncCoordinator::syncCoordinatorWithServiceName(kBXLPairedSyncService);
  coordinator_->setDelegate(weak_from_this(), queue_);
  initialSync_ = platform::pairedsync::PSYInitialSyncStateObserver::create(weak_from_this());
  performReunionSync("daemon start");
}

// Answers true while it is not known whether the device has finished its initial sync. The first
// call for a pairing asks the observer and returns true; further calls return true without asking
// twice; once the pairing is in initialSyncCompleted_, calls return false. A pairing ID that does
// not parse, or no observer, counts as unrestricted. The members used have no lock, so this
// belongs on queue_.
bool BXLDaemon::syncingIsRestricted(const std::shared_ptr<BXLKivraState>& state, const std::string& reason) {
  auto pairing = platform::Uuid::parse(state->pairingID());
  if (initialSync_ == nullptr || !pairing) return false;
  // The key is the parsed identifier written out again, not the state's own text, so that it
  // matches the keys initialSyncStateObserverSyncDidComplete() files.
  std::string key = pairing->string();
  if (initialSyncCompleted_.count(key)) return false;
  // The answer comes back here and runs the pending work again; meanwhile nothing goes out,
  // and the daemon's queue is never held waiting for the coordinator (started on demand).
  if (initialSyncAsked_.count(key)) return true;
  // The number tells an open question from an older one for the same pairing. Suppose question 1
  // was answered and erased, and question 2 is now open: when the time-out of question 1 fires, it
  // finds 2 under the key, not 1, and returns.
  std::uint64_t ask = ++initialSyncAsks_;
  initialSyncAsked_[key] = ask;
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  // Only the answer (or the time-out) of this very question counts.
  auto answered = [weak, key, ask, state, reason](bool completed, const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!self) return;
    auto asked = self->initialSyncAsked_.find(key);
    if (asked == self->initialSyncAsked_.end() || asked->second != ask) return;
    self->initialSyncAsked_.erase(asked);
    // The time-out below passes false together with an error, so it takes this branch as well. A
    // coordinator that stays silent therefore ends with the device marked as completed and its
    // pending work running.
    if (error) {
      // A failed question must not hold installs back.
      BXLLog().error("requestSyncStateForPairingIdentifier for %@ returned error %@", key, *error);
      completed = true;
    }
    // The question has been erased by now, so the next call of syncingIsRestricted() may ask
    // afresh. Until then, the observer's word that the sync is complete can lift the restriction.
    if (!completed) {
      return BXLLog().log("Not processing pending state because device %@ has not completed its initial sync.", key);
    }
    // Filed before the pending work runs. If that work asks syncingIsRestricted() again, it must
    // get false; otherwise it would open a new question and hold itself back.
    self->initialSyncCompleted_.insert(key);
    if (auto device = self->devices_->deviceForPairingID(*platform::Uuid::parse(key))) device->setSyncingIsRestricted(false);
    self->processPending(state, reason);
  };
  if (auto device = devices_->deviceForPairingID(*pairing)) device->setSyncingIsRestricted(true);
  // The answer hops onto queue_, as `answered` changes members that have no lock. It also means
  // that an answer given during this very call is handled only after the function has returned
  // true.
  initialSync_->requestSyncStateForPairingIdentifier(*pairing, [weak, answered](bool completed, std::optional<Error> error) {
    auto self = weak.lock();
    if (!self) return;
    BXLDispatchAsyncInTransaction(self->queue_, [answered, completed, error] { answered(completed, error); });
  });
  // The time-out is never called off. When the question has been answered before, the check of the
  // ask number turns it into a no-op. Until it fires, its closure keeps the state alive.
  queue_->after(30, [answered] {
    answered(false, BXL_ERROR(kBXLErrorNoReply, "The coordinator did not answer in time"));
  });
  return true;
}

// The observer's own report that a device is done, needing no question. It is noted even when no
// device record or state is found, so that a state made later for this pairing is not restricted.
void BXLDaemon::initialSyncStateObserverSyncDidComplete(const platform::Uuid& pairingID) {
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  BXLDispatchAsyncInTransaction(queue_, [weak, pairingID] {
    auto self = weak.lock();
    if (!self) return;
    std::string id = pairingID.string();
    BXLLog().log("syncDidComplete for UUID: %@", id);
    self->initialSyncCompleted_.insert(id);
    auto device = self->devices_ ? self->devices_->deviceForPairingID(pairingID) : nullptr;
    if (device) device->setSyncingIsRestricted(false);
    auto state = device ? self->stateFor(id) : nullptr;
    if (!state) return BXLLog().error("Failed to find BXLDevice for pairing ID %@", id);
    self->processPending(state, "syncDidComplete was called");
  });
}

// Nothing comes back without an active device, and also when recordOf() lacks the pairing ID or
// the store path. Callers treat both cases as having no active device.
std::optional<BXLDaemon::ActiveDevice> BXLDaemon::activeDevice() {
  auto device = devices_ ? devices_->currentActivePairedDevice() : nullptr;
  if (!device) return std::nullopt;
  auto record = recordOf(device);
  if (record) record->isActive = true;
  return record;
}

void BXLDaemon::initialSyncStateObserverClientCanRetryFailedRequests() {
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  BXLDispatchAsyncInTransaction(queue_, [weak] {
    auto self = weak.lock();
    if (!self || !self->devices_) return;
    for (const auto& device : self->pairedDevices()) {
      // Devices that have completed their initial sync have nothing to ask again. The others have
      // their pending work looked at once more. A question that is still open is not doubled,
      // since syncingIsRestricted() returns early for it.
      if (device.pairingID.empty() || self->initialSyncCompleted_.count(device.pairingID)) continue;
      BXLLog().log("The sync coordinator is back: asking again whether %@ has completed its initial sync", device.pairingID);
      if (auto state = self->stateFor(device.pairingID)) self->processPending(state, "the sync coordinator is back");
    }
  });
}

// Looks up only; stateForDevice() is what makes a state. It takes mutex_, which is not recursive,
// so it must not be called with the lock held.
std::shared_ptr<BXLKivraState> BXLDaemon::stateFor(const std::string& pairingID) {
  std::lock_guard lock(mutex_);
  if (auto it = states_.find(pairingID); it != states_.end()) return it->second;
  return nullptr;
}

// Needs the registry's device, a pairing ID and a store path that is not empty, because a state is
// filed under the first and made from the second. If one is missing, the device is treated as
// having no record. A missing serial number only leaves its field empty. isActive is left to the
// caller.
std::optional<BXLDaemon::ActiveDevice> BXLDaemon::recordOf(const std::shared_ptr<BXLDevice>& device) {
  auto zr = device ? device->zrDevice() : nullptr;
  if (!zr) return std::nullopt;
  auto id = device->pairingID();
  auto store = zr->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath);
  const std::string* path = store.valueOrNull().asString();
  if (!id || !path || path->empty()) return std::nullopt;
  ActiveDevice record;
  record.device = device;
  record.pairingID = id->string();
  record.storePath = *path;
  record.osVersion = device->osVersion();
  record.serialNumber = device->serialNumber().value_or("");
  return record;
}

// The result is built anew on each call, so it follows devices that come, go or become active.
// Devices without a full record are left out.
std::vector<BXLDaemon::ActiveDevice> BXLDaemon::pairedDevices() {
  if (!devices_) return {};
  // The devices the messaging service lists now; those that left it are tombstones.
  std::vector<ActiveDevice> devices;
  auto active = devices_->currentActivePairedDevice();
  for (const auto& device : devices_->allDevices()) {
    if (device->isTombstone()) continue;
    auto record = recordOf(device);
    if (!record) continue;
    // Compares the devices themselves, not their pointers, so two record objects for one device
    // still match.
    record->isActive = active && *active == *device;
    devices.push_back(std::move(*record));
  }
  return devices;
}

bool BXLDaemon::supportsBraxilSync(const std::optional<std::string>& osVersion) {
  return BXLDevice::supportsBraxilSync(osVersion);
}

// Returns the filed state or makes and files one; a device whose system does not support the sync
// gets null. The state is created with mutex_ held, so its change callback must not fire during
// creation: it leads to tellObservers(), which takes the same lock.
std::shared_ptr<BXLKivraState> BXLDaemon::stateForDevice(const ActiveDevice& device) {
  if (!supportsBraxilSync(device.osVersion)) {
    BXLLog().log("Not getting state for device that does not support Braxil sync.");
    return nullptr;
  }
  // Made under the lock: two first requests for one device cannot make two states.
  std::lock_guard lock(mutex_);
  if (auto it = states_.find(device.pairingID); it != states_.end()) return it->second;
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  std::string pairingID = device.pairingID;
  BXLKivraState::Device about;
  // These functions look the device up whenever the state asks, so their answers follow a switch
  // of the active device. They capture the daemon weakly and the pairing ID by value, since
  // `device` is a reference that ends with this call. The OS version is given only while this
  // device is the active one.
  about.isActive = [weak, pairingID] {
    auto self = weak.lock();
    auto active = self ? self->activeDevice() : std::nullopt;
    return active && active->pairingID == pairingID;
  };
  about.osVersion = [weak, pairingID]() -> std::optional<std::string> {
    auto self = weak.lock();
    auto active = self ? self->activeDevice() : std::nullopt;
    return active && active->pairingID == pairingID ? active->osVersion : std::nullopt;
  };
  // Unlike the OS version above, this is answered for any listed paired device, active or not. A
  // pairing that is no longer listed gives an empty dictionary.
  about.metricsInfo = [weak, pairingID]() -> Dictionary {
    auto self = weak.lock();
    if (!self) return {};
    for (const auto& paired : self->pairedDevices()) {
      if (paired.pairingID != pairingID) continue;
      return Dictionary{{"osVersion", Value(paired.osVersion.value_or(""))},
                        {"watchSerial", Value(paired.serialNumber)},
                        {"watchGUID", Value(pairingID)},
                        {"model", Value(paired.device->model())},
                        {"watchSize", Value(paired.device->watchSize())}};
    }
    return {};
  };
  auto state = BXLKivraState::create(
      device.pairingID, device.storePath,
      [weak](const Dictionary& changed) {
        if (auto self = weak.lock()) {
          self->tellObservers([&](auto& client) { client.send(BXLDeviceConnectionDelegate::kUpdatedInstallState, changed); });
          // An app that left its pending status may have been the last one.
          self->queue_->async([weak] {
            if (auto self = weak.lock()) self->releaseKeptEventsWhenNothingPending();
          });
        }
      },
      std::move(about));
  // A failed creation is not filed in states_, so the next request for the device tries again.
  if (!state) {
    BXLLog().error("No install state for %@", device.pairingID);
    return nullptr;
  }
  states_[device.pairingID] = state;
  return state;
}

std::shared_ptr<BXLKivraState> BXLDaemon::stateForDevice(const std::shared_ptr<BXLDevice>& device) {
  auto record = recordOf(device);
  return record ? stateForDevice(*record) : nullptr;
}

// Gathers a burst of trust notices into one rescan. The first notice sets the flag and schedules
// the evaluation; those that follow while the flag is set are dropped, because the scheduled
// rescan will see their changes too. With the delay of 1.0, notices at 0, 0.2 and 0.9 lead to a
// single rescan at about 1.0.
void BXLDaemon::profileTrustChanged() {
  if (trustChangeEvaluationPending_) {
    return BXLLog().debug("Deflected trust changed notification since one is already pending");
  }
  BXLLog().log("Trust change evaluation pending");
  trustChangeEvaluationPending_ = true;
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  // The scheduled evaluation keeps the daemon alive until it has run.
  auto transaction = platform::launch::createTransaction("com.orvek.braxild.trust-change");
  queue_->after(1.0, [weak, transaction]() mutable {
    transaction.reset();
    auto self = weak.lock();
    if (!self) return;
    // Cleared before refresh(), so a notice that comes from now on schedules its own evaluation
    // instead of being dropped.
    self->trustChangeEvaluationPending_ = false;
    BXLLog().log("Re-evaluating trusted apps");
    self->refresh();
  });
}

// The step most events lead to: rescan the catalogue, note what changed in the devices' states,
// then let the active device's connection work through what is pending. It uses catalogue_ and
// connections_ without a check, so both must have been set by start().
void BXLDaemon::refresh() {
  auto changes = catalogue_->rescan();
  if (changes.rebuild) {
    BXLLog().log("Posting BXLApplicationsUpdatedKarstNotification because database changed");
    (void)platform::notify::post(kBXLAppsUpdatedNotification);
    performReunionSync("database updated");
  }
  // Every paired device has its state; one that is not the active device hears only of
  // updated apps (it catches up on the rest at its reunion).
  std::shared_ptr<BXLKivraState> state;
  std::shared_ptr<BXLCompanionSyncConnection> active;
  // Asking for the connection also makes it, and with it the state, for a device that had none.
  // Devices that get no connection or have no state are skipped. At most one device is the active
  // one, so `state` and `active` belong together.
  for (const auto& device : pairedDevices()) {
    auto connection = connections_->connectionForDevice(device.device);
    auto made = connection ? connection->kivraState() : nullptr;
    if (!made) continue;
    if (device.isActive) {
      state = made;
      active = connection;
    } else if (!changes.updated.empty()) {
      // No callback is passed, so noting the updates starts no work for a device that is not
      // active.
      made->noteNewApps({}, changes.updated, {}, nullptr);
    }
  }
  if (!state) {
    BXLLog().log("No active paired device; nothing to install");
    return;
  }
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  // Builds the callback a state calls once it has noted a change. It queues the work instead of
  // running it within the state's own call. Only the pointer `reason` is captured, so pass string
  // literals; a temporary string would be gone by the time it is read.
  auto processLater = [weak, active](const char* reason) {
    return [weak, active, reason] {
      if (auto self = weak.lock()) self->queue_->async([active, reason] { active->processPendingState(reason); });
    };
  };
  if (changes.appsChanged()) state->noteNewApps(changes.added, changes.updated, changes.removed, processLater("apps changed"));
  if (changes.trustChanged()) {
    state->noteTrustChanged(changes.trustAdded, changes.trustRemoved, processLater("trust changed"));
  }
  // Runs even when the scan found no change, so that work left from earlier gets another chance,
  // for instance after a device came back.
  active->processPendingState("catalogue looked at");
}

// Goes through the connection of the state's own pairing, which need not be the active device. The
// kept session notices are looked at afterwards, because this work may have settled the last
// pending app.
void BXLDaemon::processPending(const std::shared_ptr<BXLKivraState>& state, const std::string& reason) {
  if (auto connection = connections_ ? connections_->connectionForPairingID(state->pairingID()) : nullptr) {
    connection->processPendingState(reason);
  }
  releaseKeptEventsWhenNothingPending();
}

// Takes over the ownership of a session's end notice; dropping the last reference is what lets it
// go. As the pointer itself is null, testing `event` for null would say nothing about whether a
// notice is held. The check at the end lets it go at once when no work is pending.
void BXLDaemon::keepEventWhileWorkIsPending(std::shared_ptr<void> event) {
  // The notice is held by ownership alone: its pointer is null.
  BXLLog().log("A sync session has ended; its notice is kept while work for the watch is pending");
  keptEvents_.push_back(std::move(event));
  releaseKeptEventsWhenNothingPending();
}

// Lets go of all kept notices together once the active device's state has no pending app. It is
// tried when a notice is added, after pending work was processed and after a state change. With
// two apps pending, the change that settles the first keeps the notices, and the change that
// settles the second finds an empty list and clears them.
void BXLDaemon::releaseKeptEventsWhenNothingPending() {
  if (keptEvents_.empty()) return;
  // Without the active device's state the daemon cannot tell what is left: the event stays.
  auto device = activeDevice();
  auto state = device ? stateFor(device->pairingID) : nullptr;
  if (!state) return BXLLog().log("No install state of an active watch yet; the session's end is kept");
  const auto pending = state->pendingApps();
  if (!pending.empty()) {
    return BXLLog().log("Keeping the session's end while %zu apps are pending for %@", pending.size(), device->pairingID);
  }
  BXLLog().log("Nothing pending for %@; the session's end is taken", device->pairingID);
  keptEvents_.clear();
}

// Without a connection the wish is recorded in the state, so the reunion is not lost and can be
// made up for later.
void BXLDaemon::performReunionSyncFor(const std::shared_ptr<BXLKivraState>& state, const std::string& reason) {
  auto connection = connections_ ? connections_->connectionForPairingID(state->pairingID()) : nullptr;
  if (!connection) {
    state->setNeedsReunionSync(true);
    return BXLLog().error("No device record for %@; the reunion waits", state->pairingID());
  }
  connection->performReunionSyncWithReason(reason);
}

std::shared_ptr<BXLInstallQueue> BXLDaemon::installQueueFor(const std::string& pairingID) {
  auto connection = connections_ ? connections_->connectionForPairingID(pairingID) : nullptr;
  return connection ? connection->installQueue() : nullptr;
}

// Hands the install to the active device's connection. Without one, `completion` is called before
// this returns, with 0 and an error, so a caller must be ready for it to run inside the call. An
// empty `completion` is allowed.
void BXLDaemon::installOne(const std::string& watch, BXLCompanionSyncConnection::InstallResult completion,
                           std::optional<Dictionary> profileInfo) {
  auto connection = connections_ ? connections_->connectionForActivePairedDevice() : nullptr;
  if (!connection) {
    if (completion) completion(0, BXL_ERROR(kBXLErrorNoSuchDevice, BXLFormat("No state for device %s", "")));
    return;
  }
  connection->installWatchApp(watch, nullptr, std::move(completion), std::move(profileInfo));
}

void BXLDaemon::sendRemoval(const std::shared_ptr<BXLKivraState>& state, const BXLKivraApp& app) {
  if (auto connection = connections_ ? connections_->connectionForPairingID(state->pairingID()) : nullptr) {
    connection->sendRemoval(app);
  }
}

// Called by a connection when its device comes into or out of reach. The reachability is read when
// the block runs, so after a quick change back and forth the latest value decides. The block owns
// the connection until then.
void BXLDaemon::connectionReachabilityChanged(const std::shared_ptr<BXLCompanionSyncConnection>& connection) {
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  BXLDispatchAsyncInTransaction(queue_, [weak, connection] {
    auto self = weak.lock();
    if (!self) return;
    // Every paired device with the app sync catches up with what changed while it was away.
    const auto& device = connection->device();
    if (device->isReachable()) {
      connection->performReunionSyncWithReason("device " + device->rvxDeviceIdentifier() + " became reachable");
    }
    // The active device's pending work is looked at whichever device changed, and also when a
    // device went out of reach.
    if (auto active = self->connections_->connectionForActivePairedDevice()) {
      active->processPendingState("device connection changed");
    }
  });
}

bool BXLDaemon::isActiveDevice(const std::shared_ptr<BXLDevice>& device) {
  auto active = activeDevice();
  auto pairing = device->pairingID();
  return active && pairing && active->pairingID == pairing->string();
}

// Gives true to its first caller and false to the rest for the daemon's lifetime, so what depends
// on it happens once. The flag has no lock, so it belongs on queue_.
bool BXLDaemon::takeSentinelResume() {
  if (sentinelResumed_) return false;
  sentinelResumed_ = true;
  return true;
}

// `identifier` is filled in even when the device is out of reach, and is left as it was when there
// is no active device. The result alone says whether a message can get through.
bool BXLDaemon::deviceIsReachable(std::string& identifier) {
  auto device = devices_ ? devices_->currentActivePairedDevice() : nullptr;
  if (!device) return false;
  identifier = device->rvxDeviceIdentifier();
  return device->isReachable();
}

// Reads the app's settings file from the device's pairing store. The domain is the team ID, a dot
// and the app's identifier: team "T1" and app "a.b" give "T1.a.b", and no team gives ".a.b". An
// unknown app or device, an unreadable file and a file that holds no dictionary all give an empty
// result, so a caller cannot tell them from an app without settings.
Dictionary BXLDaemon::preferencesForApplication(const std::string& pairingID, const std::string& watch) {
  auto app = catalogue_ ? catalogue_->kivraAppWithBundleID(watch) : std::nullopt;
  if (!app) return {};
  for (const auto& device : pairedDevices()) {
    if (device.pairingID != pairingID) continue;
    auto domain = platform::SyncedDomainAccessor::make(app->teamID.value_or("") + "." + watch, pairingID, device.storePath);
    if (!domain) return {};
    auto data = platform::files::readFile(domain->path());
    if (!data.ok()) return {};
    auto parsed = platform::plist::decode(*data);
    const Dictionary* settings = parsed ? parsed->asDictionary() : nullptr;
    return settings ? *settings : Dictionary{};
  }
  return {};
}

// Called for each delivered message. removals_ knows only the identifiers of removals, so other
// messages end at the first check. For a removal, delivery is what counts as done; no answer is
// awaited.
void BXLDaemon::serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<messaging::RVXService>&,
                                                                    const std::shared_ptr<messaging::RVXAccount>&,
                                                                    const std::string& identifier,
                                                                    const messaging::RVXMessageContext&) {
  auto removal = removals_ ? removals_->delivered(identifier) : std::nullopt;
  if (!removal) return;
  auto state = stateFor(removal->first);
  auto app = state ? state->app(removal->second) : std::nullopt;
  // The status is checked again because it may have changed while the message was under way. An
  // app that was asked for again in the meantime keeps its newer status.
  if (app && app->status == kBXLInstallStatusRemovalPending) {
    (void)state->setStatus(app->watchAppBundleID, app->companionAppBundleID, kBXLInstallStatusNotInstalled);
  }
}

// The coordinator waits for syncDidComplete(). Each early return below calls it; an initial or
// migration session goes on to install the built-in apps, and checkSessionInstalls() completes it
// once those are there.
void BXLDaemon::syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>&,
                                                const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) {
  using platform::pairedsync::SyncSessionType;
  BXLLog().log("Beginning a %{public}@ sync session", platform::pairedsync::PSYSyncSessionTypeString(session->syncSessionType()));
  // Comes first so that the state and the connection of the session's device exist and know the
  // present catalogue.
  refresh();
  auto device = activeDevice();
  auto state = device ? stateFor(device->pairingID) : nullptr;
  auto connection = state ? connections_->connectionForPairingID(state->pairingID()) : nullptr;
  if (!state || !connection) {
    BXLLog().error("No install state for the session's device; completing sync");
    return session->syncDidComplete();
  }
  if (session->syncSessionType() == SyncSessionType::Reunion) {
    // The reunion itself runs with the wrist device's app daemon, not inside the session.
    state->setNeedsReunionSync(true);
    processPending(state, "reunion sync session");
    return session->syncDidComplete();
  }
  if (session->syncSessionType() == SyncSessionType::Initial) {
    if (state->isNewWatch()) {
      BXLLog().log("Setting up new watch");
      state->dumpCurrentStateToLog();
      if (state->initiallyInstallAllApps()) {
        BXLLog().log("Installing all available apps.");
        if (connection) connection->installAllApplications();
      } else if (connection) {
        connection->markAllApplicationsAsRemoved();
      }
    } else {
      // A watch restored from a backup holds none of the apps it had.
      BXLLog().log("Backup restored state:");
      state->dumpCurrentStateToLog();
      (void)state->markInstalledAsPending();
      // The new install identifiers are made before the pending work runs, so that the installs it
      // starts carry them.
      state->regenerateAllUniqueInstallIDs();
      processPending(state, "backup restored");
    }
  } else if (session->syncSessionType() == SyncSessionType::Migration) {
    // After a migration the statuses stay as they are. The state gets new install identifiers and
    // is marked as needing a reunion, which is not started from here.
    state->regenerateAllUniqueInstallIDs();
    state->setNeedsReunionSync(true);
  } else {
    BXLLog().log("Unhandled sync session type: %lu (%@)", static_cast<unsigned long>(session->syncSessionType()),
                 platform::pairedsync::PSYSyncSessionTypeString(session->syncSessionType()));
    return session->syncDidComplete();
  }
  // A newer session's installer takes over from one still waiting.
  auto installer = std::make_shared<SessionInstaller>();
  installer->session = session;
  installer->pairingID = state->pairingID();
  // The callback below compares its own installer with installer_. Once a newer session has
  // replaced it, the older answer no longer counts and cannot complete the wrong session.
  installer_ = installer;
  std::vector<std::string> builtIns;
  // Only the built-in apps are asked for here, and only they hold the session open. Other apps are
  // installed on their own time through the pending work.
  for (const auto& [watch, app] : catalogue_->allAvailableApps()) {
    if (app.isBuiltIn) builtIns.push_back(watch);
  }
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  connection->installSystemApplications(builtIns,
                     [weak, installer](const std::optional<Error>& error, const std::set<std::string>& installing) {
                       auto self = weak.lock();
                       if (!self || self->installer_ != installer) return;
                       // On an error `pending` stays without a value, and checkSessionInstalls()
                       // then completes the session at once. A failed request thus does not leave
                       // the coordinator waiting.
                       if (error) {
                         BXLLog().error("installSystemApplicationsWithBundleIDs error = %@", *error);
                       } else {
                         BXLLog().log("installSystemApplicationsWithBundleIDs kivra is installing apps %@",
                                      Value(BXLIdentifierArray({installing.begin(), installing.end()})));
                         installer->pending = installing;
                       }
                       installer->answered = true;
                       // Apps the wrist device reported installed before this answer came
                       // count as done already.
                       self->checkSessionInstalls();
                     });
}

void BXLDaemon::dumpState() {
  BXLLog().log("Got USR2; dumping state");
  auto device = activeDevice();
  if (auto state = device ? stateFor(device->pairingID) : nullptr) state->dumpCurrentStateToLog();
}

// Follows the same order as the connection manager: the active device first, when its pairing
// matches, and only then the search by pairing ID, which could meet a tombstone of the same
// pairing.
std::shared_ptr<BXLDevice> BXLDaemon::deviceOf(const std::string& pairingID) {
  auto pairing = platform::Uuid::parse(pairingID);
  if (!pairing || !devices_) return nullptr;
  auto device = devices_->currentActivePairedDevice();
  if (!device || device->pairingID() != *pairing) device = devices_->deviceForPairingID(*pairing);
  return device;
}

// Uses stateForDevice(), not stateFor(), so that the state is made if this is the first time the
// device is needed. A device that does not support the sync gives no state, and the reunion is
// skipped.
void BXLDaemon::performReunionSync(const std::string& reason) {
  auto device = activeDevice();
  auto state = device ? stateForDevice(*device) : nullptr;
  if (!state) return BXLLog().log("No active paired device for a reunion sync because %@", reason);
  performReunionSyncFor(state, reason);
}

// Success needs nothing here, since a removal is settled by its delivery. For a failure the
// identifier is offered to the parts that send messages: the removals first, then the endpoint,
// and the reunion requests only when the endpoint did not take it. A failure without an error gets
// one, so that a waiting reply handler has something to report.
void BXLDaemon::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<messaging::RVXService>&,
                                                           const std::shared_ptr<messaging::RVXAccount>&,
                                                           const std::string& identifier, bool success,
                                                           const std::optional<Error>& error) {
  if (success) return;
  if (removals_) removals_->failed(identifier);
  if (answers_ && answers_->fail(identifier, error ? *error : BXL_ERROR(kBXLErrorSendFailed, "The message was not delivered"))) {
    return;
  }
  if (reunions_) reunions_->failed(identifier);
}

// The caller gets the daemon's own no-reply error with the service's error beneath it. Removals
// are not told, as they wait for delivery and not for an answer.
void BXLDaemon::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<messaging::RVXService>&,
                                                           const std::shared_ptr<messaging::RVXAccount>&,
                                                           const std::string& identifier, const Error& error) {
  if (answers_ && answers_->fail(identifier, BXL_ERROR(kBXLErrorNoReply, "No reply in time", error))) return;
  if (reunions_) reunions_->failed(identifier);
}

// Incoming data takes one of two ways: an answer goes to the endpoint, which finds the request it
// belongs to, and anything else goes to the connection of the sending device. The answer is looked
// for first because it needs no "T", which the second way insists on.
void BXLDaemon::serviceAccountIncomingData(const std::shared_ptr<messaging::RVXService>&,
                                           const std::shared_ptr<messaging::RVXAccount>&, const platform::Data& data,
                                           const std::string& fromID, const messaging::RVXMessageContext& context) {
  if (!BXLIsBinaryPropertyList(data)) {
    return BXLLog().error("Dropping an app sync message from %@ that is no binary property list", fromID);
  }
  if (!context.incomingResponseIdentifier.empty()) {
    // An answer is matched by its request's identifier alone, whatever its "T".
    platform::messaging::peer::Envelope envelope;
    envelope.type = kBXLAppSyncReplyType;
    envelope.isResponse = true;
    envelope.payload = data;
    envelope.identifier = context.identifier;
    envelope.inReplyTo = context.incomingResponseIdentifier;
    // The sender has to be filled in: the handler for reunion answers finds the device's
    // connection by it.
    envelope.fromID = fromID;
    (void)answers_->receive(envelope);
    return;
  }
  auto parsed = platform::plist::decode(data);
  const Dictionary* message = parsed ? parsed->asDictionary() : nullptr;
  // The type is only tested for here. A missing "T", or one that is no unsigned integer, drops the
  // message; the connection gets the whole dictionary and reads the type itself. `message` points
  // into `parsed`, which lives until the handler has returned.
  auto type = message ? (*message)["T"].asUInt64() : std::nullopt;
  if (!type) return BXLLog().error("Dropping an app sync message from %@ without a type", fromID);
  // Every message changes the records of the device that sent it, whichever is active.
  if (auto connection = connections_->connectionForSender(fromID)) connection->handleIncomingMessage(*message, context, fromID);
}

// Errors of installs the user did not start show nothing. Four of the daemon's own error codes
// have a plain alert in any build; other errors only lead to a prompt for a bug report, and that
// only in internal builds.
void BXLDaemon::showAlertForError(const Error& error, const std::string& appName, const std::string& watch,
                                  bool userInitiated) {
  if (!userInitiated) return;
  if (error.domain() == kBXLErrorDomain) {
    switch (error.code()) {
      case kBXLErrorInstallationUnavailable:
        return BXLShowInstallationUnavailableAlert();
      case kBXLErrorCannotDownload:
        return BXLShowCannotDownloadAlert(appName);
      case kBXLErrorNotCompatible:
        return BXLShowNotCompatibleAlert(appName);
      case kBXLErrorBlocked:
        return BXLShowBlockedAppAlert(appName);
      default:
        break;
    }
  }
  if (!BXLIsInternalBuild()) return;
  namespace device = platform::device;
  // ctime_r writes at most 26 bytes for a four-digit year, which fit into 32, and ends the text
  // with a newline. It is taken off so that the report keeps one line per entry. If the conversion
  // fails, the time is left empty.
  std::time_t now = std::time(nullptr);
  char when[32] = {};
  if (const char* text = ::ctime_r(&now, when); !text) when[0] = 0;
  std::string time = when;
  if (!time.empty() && time.back() == '\n') time.pop_back();
  std::string watchProduct, watchVersion, watchBuild, watchID;
  // Without an active device, or without its messaging record, the watch's fields stay empty and
  // the report is still offered.
  auto active = devices_ ? devices_->currentActivePairedDevice() : nullptr;
  if (auto rvx = active ? active->rvxDevice() : nullptr) {
    watchProduct = rvx->productName();
    watchVersion = rvx->productVersion();
    watchBuild = rvx->productBuildVersion();
    watchID = rvx->uniqueID();
  }
  auto answer = [](const char* key) { return device::TBGetStringAnswer(key).value_or(""); };
  std::string description = BXLFormat(
      "Steps to reproduce:\n\n\n\nAuto-Gathered Info:\nApp Name: %s\nBundle ID: %s\nTime: %s\nCompanion: %s %s (%s)\n"
      "Watch: %s (%s) %s (%s)\nRVX ID: %s\nError: %s",
      appName.c_str(), watch.c_str(), time.c_str(), answer("ProductType").c_str(), answer("ProductVersion").c_str(),
      answer(device::kPropertyBuildVersion).c_str(), watchProduct.c_str(), "Unknown", watchVersion.c_str(), watchBuild.c_str(),
      watchID.c_str(), error.description().c_str());
  BXLPromptForBugReport(
      BXLFormat("INTERNAL-ONLY MESSAGE: Installation of %s failed", appName.c_str()),
      BXLFormat("%s failed to install on your Orvek Watch.\n\nPlease file a bug! It's quick and easy.", appName.c_str()),
      BXLFormat("Failed to install %s on Orvek Watch: %s:%ld", appName.c_str(), error.domain().c_str(),
                static_cast<long>(error.code())),
      description);
}

// Sends a message to the default paired device. Its "T" selects the matching message of the
// protocol, and that decides how it leaves: as a request with a reply handler, as a post when an
// answer may come but nobody waits, or as a plain send. `reply` hears of a failure to encode, to
// match or to send before this returns. For a message kind that has no answer, a successful send
// does not call it.
void BXLDaemon::sendAppSync(const Dictionary& message, std::int64_t priority, const char* description, ReplyHandler reply) {
  auto bytes = platform::plist::encode(Value(message), platform::plist::Format::Binary);
  if (!bytes) {
    if (reply) reply(BXL_ERROR(kBXLErrorNotWritten, BXLFormat("Could not encode the %s", description)), Dictionary{});
    return;
  }
  // The message of the phone's the dictionary's "T" names leaves with this send's priority.
  peer::PerSend perSend;
  perSend.priority = priority;
  const auto type = message["T"].asUInt64();
  // Three outcomes are kept apart: empty means that no message of the protocol matched, an error
  // means that one matched but could not be sent, and a string is the identifier of the sent
  // message.
  std::optional<platform::Result<std::string>> sent;
  peer::forEachMessage<BXLAppSyncProtocol>([&](const auto& m) {
    using M = std::remove_cvref_t<decltype(m)>;
    // Each message of the protocol is visited, so once one has been sent the rest are passed over.
    // The side is checked along with the type, so that a message meant for the phone is not chosen
    // for sending to the watch.
    if (sent || !type || *type != m.type || !peer::receives(peer::Side::Device, m.sender)) return;
    if constexpr (M::kAnswered) {
      if (reply) {
        using Options = peer::Endpoint<BXLAppSyncProtocol>::RequestOptions;
        // The bytes encoded above are sent as they are. `what` copies the description, because the
        // answer comes after this call and the caller's pointer need not last that long. Only an
        // answer that cannot be decoded gets a new error; others are passed on unchanged.
        sent = answers_->requestBytes(
            m, *bytes,
            [reply, what = std::string(description)](platform::Result<std::shared_ptr<BXLAppSyncRecord>> answer) {
              if (answer.ok()) return reply(std::nullopt, (*answer)->values);
              if (peer::isPeerError(answer.error(), peer::PeerError::Undecodable)) {
                return reply(BXL_ERROR(kBXLErrorGeneral, BXLFormat("The answer to the %s is no dictionary", what.c_str())),
                             Dictionary{});
              }
              reply(answer.error(), Dictionary{});
            },
            Options{.perSend = perSend});
      } else {
        sent = answers_->post(m, BXLAppSyncRecord{message}, false, perSend);
      }
    } else {
      sent = answers_->send(m, BXLAppSyncRecord{message}, perSend);
    }
  });
  if (!sent) {
    BXLLog().error("The %@ is no message the phone sends", std::string(description));
    if (reply) reply(BXL_ERROR(kBXLErrorNotWritten, BXLFormat("The %s is no app sync message", description)), Dictionary{});
    return;
  }
  if (!*sent) {
    BXLLog().error("Could not send the %@: %@", std::string(description), sent->error());
    if (reply) reply(BXL_ERROR(kBXLErrorSendFailed, BXLFormat("Could not send the %s", description), sent->error()), Dictionary{});
  }
}

// Answers go to the device that asked, whichever is active. A failure is only logged, as nobody on
// this side waits for the result.
void BXLDaemon::respondAppSync(const Dictionary& answer, const messaging::RVXMessageContext& context,
                               const std::string& fromID, std::int64_t priority, const char* description) {
  auto bytes = platform::plist::encode(Value(answer), platform::plist::Format::Binary);
  if (!bytes) return BXLLog().error("Could not encode %@", std::string(description));
  Dictionary options{{messaging::RVXSendMessageOptionTimeoutKey, Value(kBXLAppSyncTimeout)}};
  // The identifier ties the answer to the watch's request. Without one the message leaves as an
  // ordinary message.
  if (!context.outgoingResponseIdentifier.empty()) {
    options.set(messaging::RVXSendMessageOptionPeerResponseIdentifierKey, Value(context.outgoingResponseIdentifier));
  }
  auto sent = appSync_->sendData(*bytes, {fromID}, priority, options);
  if (!sent) BXLLog().error("Could not send %@: %@", std::string(description), sent.error());
}

// Returns nothing when the request may go ahead. sendAppSync() has no parameter for a device and
// sends to the default one, so a request that names another pairing has to be refused. With P
// active, an empty ID and P pass, while Q gives an error.
std::optional<Error> BXLDaemon::activeDeviceError(const std::string& pairingID) {
  auto device = activeDevice();
  if (device && (pairingID.empty() || pairingID == device->pairingID)) return std::nullopt;
  return BXL_ERROR(kBXLErrorNoSuchDevice, BXLFormat("No sync connection found for device with pairing ID %s", pairingID.c_str()));
}

// Completes the session once its built-in apps are installed. Before the install request has been
// answered it does nothing, since the set of apps to wait for is not known yet.
void BXLDaemon::checkSessionInstalls() {
  auto installer = installer_;
  if (!installer || !installer->answered) return;
  // Installed apps are struck from the set, so each call waits only for the rest. With A and B
  // pending and A installed, B remains and the session stays open; a later call that finds B
  // installed empties the set. A set without a value, left by a failed request, skips the waiting.
  if (installer->pending) {
    auto state = stateFor(installer->pairingID);
    for (auto it = installer->pending->begin(); it != installer->pending->end();) {
      if (state && state->installStatusForApp(*it) == kBXLInstallStatusInstalled) {
        it = installer->pending->erase(it);
      } else {
        ++it;
      }
    }
    if (!installer->pending->empty()) return;
  }
  BXLLog().log("no more apps to install, completing sync");
  // Reset before completing, so that a call made from within syncDidComplete() finds no installer
  // and does not complete the session twice. The local copy keeps the session alive for the last
  // line.
  installer_.reset();
  installer->session->syncDidComplete();
}

void BXLDaemon::updateDevices() {
  // Hands over the service's full list each time, for changes of devices and of connections alike;
  // working out the difference is left to the device manager.
  if (devices_ && appSync_) devices_->updatedRVXDevices(appSync_->devices());
}

void BXLDaemon::serviceDevicesChanged(const std::shared_ptr<messaging::RVXService>&, const messaging::RVXDeviceList&) {
  updateDevices();
}

void BXLDaemon::serviceConnectedDevicesChanged(const std::shared_ptr<messaging::RVXService>&, const messaging::RVXDeviceList&) {
  updateDevices();
}

void BXLDaemon::serviceDidSwitchActivePairedDevice(const std::shared_ptr<messaging::RVXService>&,
                                                   const std::shared_ptr<messaging::RVXDevice>& device,
                                                   std::function<void()> acknowledgementBlock) {
  BXLLog().log("Active paired device switched to %@", device ? device->uniqueID() : std::string("none"));
  updateDevices();
  // Acknowledged only after the records were updated, so that whoever waits for the switch finds
  // the new list in place.
  if (acknowledgementBlock) acknowledgementBlock();
}

Dictionary BXLDaemon::installedApplications(const std::shared_ptr<BXLKivraState>& state) {
  // Every app the catalogue or the device's state knows: the catalogue's client form of it
  // (when the phone still has it), with the state's status beside.
  Dictionary result;
  auto records = state->appStates();
  std::map<std::string, BXLApplication> catalogue;
  if (catalogue_) catalogue = catalogue_->allAvailableApps();
  // A set joins the identifiers of both sources, so an app known to both gets one entry. An app
  // found only in the catalogue has status 0; one found only in the state has no catalogue details
  // but still gets its status and companion.
  std::set<std::string> watches;
  for (const auto& [watch, record] : records) watches.insert(watch);
  for (const auto& [watch, app] : catalogue) watches.insert(watch);
  for (const auto& watch : watches) {
    auto record = records.find(watch);
    std::uint64_t status = record == records.end() ? 0 : record->second.installStatus();
    std::int64_t exported = BXLExportedAppStateForStatus(status);
    Dictionary entry;
    std::string companion;
    if (auto app = catalogue.find(watch); app != catalogue.end()) {
      entry = app->second.externalDictionary(exported, record == records.end() ? std::nullopt : record->second.uniqueInstallID());
      companion = app->second.companionAppBundleID;
    }
    // The state's companion identifier goes before the catalogue's. These keys are set last, so
    // they replace whatever the catalogue's form brought under the same names. With neither
    // source, the companion is an empty string.
    if (record != records.end() && record->second.companionAppBundleID()) companion = *record->second.companionAppBundleID();
    entry.set(kBXLCompanionAppKey, Value(companion));
    entry.set(kBXLInstallStateKey, Value(exported));
    entry.set(kBXLInstallStatusKey, Value(status));
    result.set(watch, Value(std::move(entry)));
  }
  return result;
}

// Sends a message to each observing client. The connections are gathered under the lock and the
// sending is done after it is released, so a message that leads back to code taking mutex_ does
// not deadlock. Connections that have gone are dropped along the way, and when none remain the
// transaction held for observers ends.
void BXLDaemon::tellObservers(const std::function<void(ipc::Client<BXLDeviceConnectionDelegate>&)>& message) {
  std::vector<std::shared_ptr<ipc::Connection>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end();) {
      if (auto connection = it->second.lock(); connection && !connection->isInvalidated()) {
        live.push_back(connection);
        ++it;
      } else {
        it = observers_.erase(it);
      }
    }
    if (observers_.empty()) observerTransaction_.reset();
  }
  for (const auto& connection : live) {
    auto client = ipc::Client<BXLDeviceConnectionDelegate>::weak(connection);
    message(client);
  }
}

namespace {

// The code-signing identifier of a client; nothing when its connection is gone or its
// signature names none.
std::optional<std::string> clientSigningIdentifier(const std::weak_ptr<ipc::Connection>& connection) {
  auto peer = connection.lock();
  if (!peer) {
    BXLLog().error("Could not get the signing identifier of a client: its connection is gone");
    return std::nullopt;
  }
  auto identifier = platform::codesign::signingIdentifier(*peer);
  if (!identifier) BXLLog().error("Could not get the signing identifier of pid %d", peer->processIdentifier());
  return identifier;
}

Error noStateError(const std::string& pairingID) {
  return BXL_ERROR(kBXLErrorNoSuchDevice, BXLFormat("No state for device %s", pairingID.c_str()));
}

}  // namespace

// Builds the object that serves one client connection. It is exported on that very connection, so
// the handlers hold the connection weakly; a strong pointer would make a cycle and neither would
// be freed.
std::shared_ptr<ipc::Service<BXLDeviceConnectionService>> BXLDaemon::makeService(std::weak_ptr<ipc::Connection> connection) {
  using S = BXLDeviceConnectionService;
  auto service = std::make_shared<ipc::Service<S>>();
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  service->on(S::kFetchInstalledApplications, ipc::weakly(weak, &BXLDaemon::fetchInstalledApplications));
  service->on(S::kFetchApplicationWithContainingApplicationBundleID,
              ipc::weakly(weak, &BXLDaemon::fetchApplicationsOfCompanionApp));
  // The handlers that ask who the client is hold its connection.
  service->on(S::kInstallApplication, [weak, connection](ipc::RequestFor<S::kInstallApplication> request, std::string watch,
                                                         Dictionary profileInfo, std::string pairingID) {
    auto self = weak.lock();
    // The client gets an error even when the daemon has gone, so that its request does not stay
    // without a reply.
    if (!self) return request.replyError(noStateError(pairingID), std::uint64_t{0});
    self->installApplication(connection, std::move(request), std::move(watch), std::move(profileInfo), std::move(pairingID));
  });
  service->on(S::kInstallApplicationForQuillet, ipc::weakly(weak, &BXLDaemon::installApplicationForQuillet));
  service->on(S::kRemoveApplication, ipc::weakly(weak, &BXLDaemon::removeApplication));
  // Bound without a daemon pointer, as the clean-up uses none of the daemon's members.
  service->on(S::kPerformUninstallationCleanup, &BXLDaemon::performUninstallationCleanup);
  service->on(S::kFetchWatchAppBundleIDForCompanionAppBundleID, ipc::weakly(weak, &BXLDaemon::fetchWatchAppBundleID));
  service->on(S::kFetchInstalledCompatibleApplications,
              ipc::weakly(weak, &BXLDaemon::fetchInstalledCompatibleApplications));
  service->on(S::kFetchInfoForApplication, ipc::weakly(weak, &BXLDaemon::fetchInfoForApplication));
  service->on(S::kFetchWatchAppBundleURL, ipc::weakly(weak, &BXLDaemon::fetchWatchAppBundleURL));
  service->on(S::kActiveComplications, ipc::weakly(weak, &BXLDaemon::activeComplications));
  service->on(S::kGetAlwaysInstall, ipc::weakly(weak, &BXLDaemon::alwaysInstall));
  service->on(S::kFetchInstalledComplications, ipc::weakly(weak, &BXLDaemon::fetchInstalledComplications));
  service->on(S::kInstallProvisioningProfile, ipc::weakly(weak, &BXLDaemon::installProvisioningProfile));
  service->on(S::kRemoveProvisioningProfile, ipc::weakly(weak, &BXLDaemon::removeProvisioningProfile));
  service->on(S::kFetchProvisioningProfiles, ipc::weakly(weak, &BXLDaemon::fetchProvisioningProfiles));
  service->on(S::kFetchProvisioningProfilesForApplication,
              ipc::weakly(weak, &BXLDaemon::fetchProvisioningProfilesForApplication));
  service->on(S::kUpdatePreferences, ipc::weakly(weak, &BXLDaemon::updatePreferences));
  service->on(S::kInstallAllApplications, ipc::weakly(weak, &BXLDaemon::installAllApplications));
  service->on(S::kCancelPendingInstallations, ipc::weakly(weak, &BXLDaemon::cancelPendingInstallations));
  service->on(S::kRetryPendingAppInstallations, [weak, connection](std::string pairingID) {
    if (auto self = weak.lock()) self->retryPendingAppInstallations(connection, std::move(pairingID));
  });
  service->on(S::kEnableObservers, [weak, connection] {
    if (auto self = weak.lock()) self->enableObservers(connection);
  });
  service->on(S::kDisableObservers, [weak, connection] {
    if (auto self = weak.lock()) self->disableObservers(connection);
  });
  return service;
}

// An empty pairing ID stands for the active device. The state is only looked up and not made, so a
// paired device without one gives null, which most callers report as an error.
std::shared_ptr<BXLKivraState> BXLDaemon::requestedState(const std::string& pairingID) {
  std::string id = pairingID;
  if (id.empty()) {
    auto device = activeDevice();
    if (!device) return nullptr;
    id = device->pairingID;
  }
  return stateFor(id);
}

void BXLDaemon::fetchInstalledApplications(ipc::RequestFor<BXLDeviceConnectionService::kFetchInstalledApplications> request,
                                           std::string pairingID) {
  auto state = requestedState(pairingID);
  if (!state) return request.replyError(noStateError(pairingID), Dictionary{});
  request.reply(installedApplications(state));
}

// Lists the wrist apps of one companion app on the active device, each with its exported state.
// Apps whose exported state is 0 are left out. Without a state the answer is an empty dictionary
// and not an error.
void BXLDaemon::fetchApplicationsOfCompanionApp(
    ipc::RequestFor<BXLDeviceConnectionService::kFetchApplicationWithContainingApplicationBundleID> request,
    std::string companion) {
  Dictionary result;
  if (auto state = requestedState("")) {
    for (const auto& [watch, app] : state->apps()) {
      std::int64_t exported = BXLExportedAppStateForStatus(app.status);
      if (app.companionAppBundleID == companion && exported != 0) result.set(watch, Value(exported));
    }
  }
  request.reply(result);
}

void BXLDaemon::installApplication(const std::weak_ptr<ipc::Connection>& connection,
                                   ipc::RequestFor<BXLDeviceConnectionService::kInstallApplication> request,
                                   std::string watch, Dictionary profileInfo, std::string pairingID) {
  auto state = requestedState(pairingID);
  if (!state) return request.replyError(noStateError(pairingID), std::uint64_t{0});
  // A beta app is installed by the distribution app, which asks with its own request or,
  // signed as itself, with this one; anybody else's request hands the app over to it.
  if (auto app = catalogue_->kivraAppWithBundleID(watch);
      app && app->isBetaApp && clientSigningIdentifier(connection) != kBXLQuilletBundleID) {
    // A client whose signing identifier cannot be read counts as somebody else, as an empty value
    // is unequal to the identifier. The reply goes out without waiting for the outcome of the
    // handed-over install.
    quillet_->installWatchApp(*app);
    return request.reply(std::uint64_t{1});
  }
  // A client without profiles sends an empty dictionary. installOne() is given no value in that
  // case, not an empty one.
  std::optional<Dictionary> profiles;
  if (!profileInfo.empty()) profiles = std::move(profileInfo);
  installOne(
      watch,
      [request](std::uint64_t result, const std::optional<Error>& error) {
        if (error) return request.replyError(*error, result);
        request.reply(result);
      },
      std::move(profiles));
}

// Does not check for a beta app as installApplication() does: handing the app to the distribution
// app again would send the request back to where it came from.
void BXLDaemon::installApplicationForQuillet(
    ipc::RequestFor<BXLDeviceConnectionService::kInstallApplicationForQuillet> request, std::string watch, Dictionary,
    std::string pairingID) {
  auto state = requestedState(pairingID);
  if (!state) return request.replyError(noStateError(pairingID), std::uint64_t{0});
  BXLLog().log("Requested by %@ for app %@ %s", std::string(kBXLQuilletBundleID), watch, "with the beta-app flag");
  installOne(watch, [request](std::uint64_t result, const std::optional<Error>& error) {
    if (error) return request.replyError(*error, result);
    request.reply(result);
  });
}

// Tries to call off an install first and sends a removal only if there was none to call off. An
// app the state does not know is an error. The reply does not wait for the watch; the status stays
// pending until the removal message is delivered.
void BXLDaemon::removeApplication(ipc::RequestFor<BXLDeviceConnectionService::kRemoveApplication> request,
                                  std::string watch, std::string pairingID) {
  auto state = requestedState(pairingID);
  if (!state) return request.replyError(noStateError(pairingID), std::uint64_t{0});
  auto app = state->app(watch);
  if (!app) {
    return request.replyError(BXL_ERROR(kBXLErrorNoSuchApp, BXLFormat("No wrist app %s", watch.c_str())), std::uint64_t{0});
  }
  // An install still to come or under way is called off instead; its end cleans up.
  auto queue = installQueueFor(state->pairingID());
  if (queue && queue->cancelInstall(watch)) return request.reply(std::uint64_t{10});
  (void)state->setStatus(watch, app->companionAppBundleID, kBXLInstallStatusRemovalPending);
  // The app is read again because `app` still holds the status from before. The pending status is
  // set before sending, as the delivery callback changes only apps that have it.
  sendRemoval(state, *state->app(watch));
  request.reply(std::uint64_t{4});
}

// Empties the data folder and removes the staging folder, going on after a failure so that as much
// as possible is removed. What could not be removed is collected and reported in a single error.
void BXLDaemon::performUninstallationCleanup(
    ipc::RequestFor<BXLDeviceConnectionService::kPerformUninstallationCleanup> request) {
  BXLLog().log("Performing the clean-up after the companion app's removal");
  std::vector<std::string> left;
  // The data folder itself stays: it is the folder this process holds for its single
  // instance.
  std::error_code ec;
  const auto data = BXLDataDirectoryURL();
  // Both the iterator and remove_all report through error codes, so nothing throws. An error of
  // the iteration itself ends the loop, while one entry that cannot be removed is noted and the
  // next one is tried.
  for (auto it = std::filesystem::directory_iterator(data, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code removing;
    std::filesystem::remove_all(it->path(), removing);
    if (removing) left.push_back(it->path().string() + ": " + removing.message());
  }
  // A data folder that does not exist has nothing to clean and does not count as a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) left.push_back(data.string() + ": " + ec.message());
  std::error_code staging;
  // This folder goes as a whole. remove_all reports no error for a path that does not exist.
  std::filesystem::remove_all(BXLStagingDirectoryURL(), staging);
  if (staging) left.push_back(BXLStagingDirectoryURL().string() + ": " + staging.message());
  if (left.empty()) {
    request.reply();
  } else {
    std::string list;
    for (const auto& entry : left) list += (list.empty() ? "" : ", ") + entry;
    BXLLog().error("The clean-up left %@", list);
    request.replyError(BXL_ERROR(kBXLErrorGeneral, BXLFormat("Could not remove %s", list.c_str())));
  }
  // What this process still holds in memory (the catalogue, the devices' install queues)
  // would write the removed state back: it ends once the answer is out.
  platform::dispatch::Queue::main()->async([] {
    BXLLog().log("Ending after the clean-up");
    platform::dispatch::stopMain();
  });
}

void BXLDaemon::fetchWatchAppBundleID(
    ipc::RequestFor<BXLDeviceConnectionService::kFetchWatchAppBundleIDForCompanionAppBundleID> request,
    std::string companion) {
  auto app = catalogue_ ? catalogue_->kivraAppForCompanionAppBundleID(companion) : std::nullopt;
  if (!app) {
    return request.replyError(
        BXL_ERROR(kBXLErrorNoSuchApp, BXLFormat("No watch app found for companion app bundle ID %s", companion.c_str())),
        std::string());
  }
  request.reply(app->bundleIdentifier);
}

void BXLDaemon::fetchInstalledCompatibleApplications(
    ipc::RequestFor<BXLDeviceConnectionService::kFetchInstalledCompatibleApplications> request, std::string pairingID) {
  auto state = requestedState(pairingID);
  if (!state) return request.replyError(noStateError(pairingID), Dictionary{});
  auto device = activeDevice();
  std::optional<std::string> osVersion;
  if (device && (pairingID.empty() || pairingID == device->pairingID)) osVersion = device->osVersion;
  // The version has to be that of the state's own device. The record of the same pairing in the
  // paired list takes the place of the value taken from the active device, so a request for a
  // device that is not active is judged by that device's system.
  for (const auto& paired : pairedDevices()) {
    if (paired.pairingID == state->pairingID()) osVersion = paired.osVersion;
  }
  Dictionary all = installedApplications(state);
  Dictionary compatible;
  for (const auto& [watch, app] : catalogue_->allAvailableApps()) {
    // An app is listed only if it fits the OS version and has an entry in the list of
    // applications.
    if (app.isCompatibleWithOSVersion(osVersion) && all.find(watch)) compatible.set(watch, all[watch]);
  }
  request.reply(compatible);
}

void BXLDaemon::fetchInfoForApplication(ipc::RequestFor<BXLDeviceConnectionService::kFetchInfoForApplication> request,
                                        std::string watch, std::string pairingID) {
  auto state = requestedState(pairingID);
  if (!state) return request.replyError(noStateError(pairingID), Dictionary{});
  // The app must be in the phone's catalogue. One that only the device's state still knows is
  // refused here, although fetchInstalledApplications() lists it.
  if (!catalogue_->kivraAppWithBundleID(watch)) {
    return request.replyError(BXL_ERROR(kBXLErrorNoSuchApp, BXLFormat("No watch app found with bundle ID %s", watch.c_str())),
                              Dictionary{});
  }
  const Dictionary all = installedApplications(state);
  const Dictionary* entry = all[watch].asDictionary();
  request.reply(entry ? *entry : Dictionary{});
}

void BXLDaemon::fetchWatchAppBundleURL(ipc::RequestFor<BXLDeviceConnectionService::kFetchWatchAppBundleURL> request,
                                       std::string watch) {
  auto app = catalogue_->kivraAppWithBundleID(watch);
  if (!app || app->TivolenAppURL.empty()) {
    return request.replyError(
        BXL_ERROR(kBXLErrorNoSuchApp, BXLFormat("No watch app found with bundle ID %s", watch.c_str())), std::string());
  }
  request.reply(app->TivolenAppURL.string());
}

void BXLDaemon::activeComplications(ipc::RequestFor<BXLDeviceConnectionService::kActiveComplications> request,
                                    std::string pairingID) {
  for (const auto& device : pairedDevices()) {
    // Without a pairing ID the active device is taken, otherwise the one named. The loop ends with
    // the first match.
    if (pairingID.empty() ? !device.isActive : device.pairingID != pairingID) continue;
    auto domain = platform::SyncedDomainAccessor::make(kBXLActiveComplicationsDomain, device.pairingID, device.storePath);
    if (!domain) break;
    (void)domain->synchronize();
    // Read after synchronize(), so that the value reflects what is stored now. A missing value or
    // one that is no array gives an empty array, as does a device that is not found; the client
    // never gets an error from here.
    const Value list = domain->copyValue(kBXLActiveComplicationsKey);
    return request.reply(list.asArray() ? *list.asArray() : platform::Array{});
  }
  request.reply(platform::Array{});
}

void BXLDaemon::alwaysInstall(ipc::RequestFor<BXLDeviceConnectionService::kGetAlwaysInstall> request,
                              std::string pairingID) {
  auto state = requestedState(pairingID);
  // Without a state the answer is false, so a client cannot tell an unknown device from one with
  // the setting off.
  request.reply(state ? state->alwaysInstallApps() : false);
}

void BXLDaemon::fetchInstalledComplications(
    ipc::RequestFor<BXLDeviceConnectionService::kFetchInstalledComplications> request, std::string pairingID) {
  auto state = requestedState(pairingID);
  if (!state) return request.replyError(noStateError(pairingID), Dictionary{});
  Dictionary complications;
  // Lists each available app that has a complication, installed or not; the exported state beside
  // it tells the client which it is.
  for (const auto& [watch, app] : catalogue_->allAvailableApps()) {
    if (!app.hasComplication()) continue;
    complications.set(watch, Value(app.externalComplicationDictionary(BXLExportedAppStateForStatus(state->installStatusForApp(watch)))));
  }
  request.reply(complications);
}

// The profile and preference requests share this shape: refuse a device that is not the active
// one, send the message, and reply to the client when the watch has answered. The client therefore
// waits for the watch, or for the send's failure or time-out.
void BXLDaemon::installProvisioningProfile(
    ipc::RequestFor<BXLDeviceConnectionService::kInstallProvisioningProfile> request, platform::Data profile,
    std::string pairingID) {
  BXLLog().log("Requested: install provisioning profile (%zu bytes)", profile.size());
  if (auto refused = activeDeviceError(pairingID)) return request.replyError(*refused, false);
  sendAppSync(BXLProfileInstallMessage(profile), 300, "install profile",
              [request](const std::optional<Error>& error, const Dictionary& reply) {
                // The outcome function looks at both the sending error and the watch's answer, so
                // a refusal by the watch reaches the client as an error too.
                if (auto failed = BXLProfileInstallOutcome(error, reply)) return request.replyError(*failed, false);
                request.reply(true);
              });
}

void BXLDaemon::removeProvisioningProfile(
    ipc::RequestFor<BXLDeviceConnectionService::kRemoveProvisioningProfile> request, std::string profileID,
    std::string pairingID) {
  BXLLog().log("Requested for profile ID %@", profileID);
  if (auto refused = activeDeviceError(pairingID)) return request.replyError(*refused, false);
  sendAppSync(BXLProfileRemoveMessage(profileID), 300, "remove profile",
              [request](const std::optional<Error>& error, const Dictionary& reply) {
                if (auto failed = BXLProfileRemoveOutcome(error, reply)) return request.replyError(*failed, false);
                request.reply(true);
              });
}

// A template because the two requests that list profiles have different types but the same reply.
// The closure keeps a copy of the request, as the answer comes later. Without a value, `watch`
// names no app. Error replies carry an empty optional instead of a dictionary.
template <class ProfilesRequest>
void BXLDaemon::listProfiles(ProfilesRequest request, const std::optional<std::string>& watch,
                             const std::string& pairingID) {
  if (auto refused = activeDeviceError(pairingID)) {
    return request.replyError(*refused, std::optional<Dictionary>());
  }
  sendAppSync(BXLProfileListMessage(watch), 300, "get profile list",
              [request](const std::optional<Error>& error, const Dictionary& reply) {
                auto listed = BXLProfileListOutcome(error, reply);
                if (!listed.ok()) return request.replyError(listed.error(), std::optional<Dictionary>());
                request.reply(listed.value());
              });
}

void BXLDaemon::fetchProvisioningProfiles(
    ipc::RequestFor<BXLDeviceConnectionService::kFetchProvisioningProfiles> request, std::string pairingID) {
  BXLLog().log("Requested: fetch provisioning profiles");
  listProfiles(request, std::nullopt, pairingID);
}

void BXLDaemon::fetchProvisioningProfilesForApplication(
    ipc::RequestFor<BXLDeviceConnectionService::kFetchProvisioningProfilesForApplication> request, std::string watch,
    std::string pairingID) {
  BXLLog().log("Requested for bundle ID %@: fetch provisioning profiles", watch);
  listProfiles(request, watch, pairingID);
}

void BXLDaemon::updatePreferences(ipc::RequestFor<BXLDeviceConnectionService::kUpdatePreferences> request,
                                  std::string watch, Dictionary preferences, std::string pairingID) {
  BXLLog().log("Requested for app %@: update preferences", watch);
  if (auto refused = activeDeviceError(pairingID)) return request.replyError(*refused, false);
  sendAppSync(BXLPreferencesMessage(watch, preferences), 300, "update preferences",
              [request](const std::optional<Error>& error, const Dictionary& reply) {
                if (auto failed = BXLPreferencesOutcome(error, reply)) return request.replyError(*failed, false);
                request.reply(true);
              });
}

void BXLDaemon::installAllApplications() {
  auto state = requestedState("");
  if (!state || !catalogue_) return BXLLog().error("No active device to install all apps on");
  if (auto connection = connections_->connectionForPairingID(state->pairingID())) connection->installAllApplications();
}

void BXLDaemon::cancelPendingInstallations() {
  auto state = requestedState("");
  if (!state) return BXLLog().error("No active device to cancel installs on");
  // The connection does the cancelling when there is one. Without it, the pending entries are
  // cleared in the state directly, so that they do not come back as work later.
  if (auto connection = connections_->connectionForPairingID(state->pairingID())) {
    connection->cancelPendingInstallations();
  } else {
    (void)state->clearPendingInstallations();
  }
}

// Retrying means a reunion with the active device, so a pairing ID that names another is turned
// down. The request has no reply, which is why a refusal is only logged. The client is looked up
// only to be named in the log and the reason; if it has gone, the retry still runs.
void BXLDaemon::retryPendingAppInstallations(const std::weak_ptr<ipc::Connection>& connection, std::string pairingID) {
  auto device = activeDevice();
  auto peer = connection.lock();
  std::string client = peer ? BXLFormat("pid %d", peer->processIdentifier()) : std::string("Unknown client");
  if (!device || (!pairingID.empty() && device->pairingID != pairingID)) {
    return BXLLog().error("pairingID %@ not the current device: %@", pairingID, client);
  }
  performReunionSync("retryPendingAppInstallations for " + client);
}

void BXLDaemon::enableObservers(const std::weak_ptr<ipc::Connection>& connection) {
  auto peer = connection.lock();
  if (!peer) return;
  BXLLog().log("Enabling observers on %d", peer->processIdentifier());
  std::lock_guard lock(mutex_);
  // Keyed by the connection's address, so enabling twice leaves one entry. The map holds it weakly
  // and does not keep a client's connection open. One transaction serves all observers: it is made
  // for the first and ends with the last.
  observers_[peer.get()] = peer;
  if (!observerTransaction_) {
    observerTransaction_ = platform::launch::createKeepAliveTransaction("com.orvek.braxild.observerActive");
  }
}

// If the connection has gone there is no address to erase by; tellObservers() drops such an entry
// at the next message.
void BXLDaemon::disableObservers(const std::weak_ptr<ipc::Connection>& connection) {
  auto peer = connection.lock();
  if (!peer) return;
  std::lock_guard lock(mutex_);
  observers_.erase(peer.get());
  if (observers_.empty()) observerTransaction_.reset();
}

// A client without the entitlement is turned away before a service is made for it.
bool BXLDaemon::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  if (!connection->hasEntitlement(kBXLConnectEntitlement)) {
    BXLLog().error("Process %d is missing %@ entitlement so rejecting connection attempt.", connection->processIdentifier(),
                   std::string(kBXLConnectEntitlement));
    return false;
  }
  // The queue and the service are set before resume(), because requests may arrive from then on.
  // Running the handlers on queue_ is what lets them use the daemon's members that have no lock.
  connection->setQueue(queue_);
  ipc::Service<BXLDeviceConnectionService>::exportOn(*connection, makeService(connection));
  connection->resume();
  return true;
}

}  // namespace braxil
