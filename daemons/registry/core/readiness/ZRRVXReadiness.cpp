/*
 * Holds the daemon's four messaging links and turns what they report into events and state on the
 * active pairing machine. The links are opened away from the daemon queue and stored back on it as
 * one complete set; after that, a service becoming available or unavailable re-reads the default
 * paired devices, and the class-C and class-D devices together decide between ready, indeterminate
 * and gone. Peers and the daemon context are locked at the moment of use, so an absent one turns
 * its step into a no-op or a default. The main entry points assert that they run on queue_, while
 * the migration callbacks move themselves onto it.
 */
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"

#include <utility>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/properties/ZRPeerRequestHandler.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "daemons/registry/core/sync-status/ZRConnectivityPublisher.h"
#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Uuid;
namespace reg = platform::registry;

namespace {

// The sentinel is cast to the unsigned type the device reports, so both sides are compared at the
// same width and signedness.
bool isPresent(std::uint64_t version) {
  return version != static_cast<std::uint64_t>(platform::messaging::kRVXVersionAbsent);
}

// One of the two versions is enough. A device with neither still counts as paired, but it cannot
// change the mismatch flag or start a compatibility transition.
bool hasVersion(const ZRImmutableRVXDevice& device) {
  return isPresent(device.maxCompatibilityVersion()) || isPresent(device.pairingProtocolVersion());
}

// Holds the machine it was made for, so a view kept past a slot switch still speaks of the
// machine it was taken from.
class ReadinessView final : public ZRReadinessMachine {
 public:
  // The machine must already have a state: state() dereferences it without a check, and
  // activeMachine() tests for it before making a view.
  explicit ReadinessView(std::shared_ptr<ZRActiveMachine> machine) : machine_(std::move(machine)) {}
  std::int64_t remotePairingVersion() const override { return state().remotePairingVersion(); }
  void setRemotePairingVersion(std::int64_t v) override { state().setRemotePairingVersion(v); }
  bool isPairingVersionMismatched() const override { return state().isPairingVersionMismatched(); }
  void setIsPairingVersionMismatched(bool m) override { state().setIsPairingVersionMismatched(m); }
  bool RVXAccountAndDevicePresent() const override { return state().RVXAccountAndDevicePresent(); }
  void setRVXAccountAndDevicePresent(bool p) override { state().setRVXAccountAndDevicePresent(p); }
  std::int64_t rvxDisconnectCounter() const override { return state().rvxDisconnectCounter(); }
  void setRvxDisconnectCounter(std::int64_t c) override { state().setRvxDisconnectCounter(c); }
  // Events go to the machine itself, while the accessors above read and write its state object.
  void processEvent(const std::string& event) override { machine_->processEvent(event); }

 private:
  // Fetched anew on each call rather than cached, so a view reads whatever state object its
  // machine has at that moment.
  ZRStateMachineState& state() const { return *machine_->state(); }
  std::shared_ptr<ZRActiveMachine> machine_;
};

}  // namespace

ZRRVXReadiness::ZRRVXReadiness(std::shared_ptr<platform::dispatch::Queue> queue, LinkFactory factory,
                               const std::shared_ptr<ZRDaemonContext>& context)
    : queue_(std::move(queue)), factory_(std::move(factory)), context_(context) {}

// ---- Peers -----------------------------------------------------------------------------------

std::shared_ptr<ZRReadinessMachine> ZRRVXReadiness::activeMachine() const {
  // Returns null when the context is gone, no machine is active or the machine has no state. Each
  // call makes a new view, so two results for the same machine are different pointers and must not
  // be compared to tell machines apart.
  auto context = context_.lock();
  auto machine = context ? context->activeMachine() : nullptr;
  if (!machine || !machine->state()) return nullptr;
  return std::make_shared<ReadinessView>(machine);
}

std::shared_ptr<ZRCompatibilityStateKeeper> ZRRVXReadiness::keeper() const {
  return peers_.compatibilityKeeper.lock();
}

// The property exchange has priority; the operations seam is asked only when there is no exchange,
// so one call never polls through both.
void ZRRVXReadiness::pollProperties() {
  auto context = context_.lock();
  if (!context) return;
  if (auto exchange = peers_.propertyExchange.lock()) {
    exchange->refreshPropertyCache();
  } else if (context->seams.operations) {
    context->seams.operations->pollProperties();
  }
}

// True while the full set of remote properties is still awaited. Without an exchange it is false,
// so callers that poll on it do nothing.
bool ZRRVXReadiness::initRemoteProperties() const {
  auto exchange = peers_.propertyExchange.lock();
  return exchange && exchange->initRemoteProperties();
}

void ZRRVXReadiness::setInitRemoteProperties(bool waiting) {
  if (auto exchange = peers_.propertyExchange.lock()) exchange->setInitRemoteProperties(waiting);
}

void ZRRVXReadiness::setConnectivityPublisherConnected(bool connected) {
  if (auto connectivity = peers_.connectivity.lock()) connectivity->setConnected(connected);
}

// Runs the block before returning when already on the queue, and later otherwise. Callers must
// therefore not rely on it having run, nor on it being deferred.
void ZRRVXReadiness::onQueue(std::function<void()> block) {
  if (queue_->isCurrent()) {
    block();
  } else {
    queue_->async(std::move(block));
  }
}

// ---- Links -----------------------------------------------------------------------------------

void ZRRVXReadiness::initRVXAsyncWithBlock(std::function<void()> block) {
  // The block never runs inside this call: with links present it is queued, and otherwise it
  // follows the creation of the links. If the tracker is destroyed while they are being opened,
  // the block is dropped without running.
  queue_->assertCurrent();
  // Testing class D is enough to know that all four exist, because storeLinks() keeps complete
  // sets only and invalidateLinks() clears them together.
  if (links_.classD) {
    ZRDaemonLog().log("RVX services exist; only disconnecting them");
    links_.classD->setDisconnected(true);
    links_.classC->setDisconnected(true);
    links_.classA->setDisconnected(true);
    links_.cloud->setDisconnected(true);
    if (block) queue_->async(std::move(block));
    return;
  }
  // A weak reference lets the tracker go away while the services open. The factory and queue are
  // copied so that the worker does not read members from another thread.
  std::weak_ptr<ZRRVXReadiness> weak = weak_from_this();
  auto factory = factory_;
  auto queue = queue_;
  // Opening the services can take a while; the registry daemon queue is not held for it.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)
      ->async([weak, factory = std::move(factory), queue = std::move(queue), block = std::move(block)]() mutable {
        // An empty factory gives an empty set, which storeLinks() then rejects as incomplete.
        ZRRVXLinkSet links = factory ? factory(weak) : ZRRVXLinkSet{};
        queue->async([weak, links = std::move(links), block = std::move(block)]() mutable {
          auto self = weak.lock();
          // No tracker is left to own the new links, so they are invalidated here instead of being
          // left open.
          if (!self) {
            // Class D is converted explicitly because the elements of a braced list in a range-for
            // must share one type.
            for (const auto& link : {links.cloud, links.classA, links.classC,
                                     std::shared_ptr<ZRRVXLink>(links.classD)}) {
              if (link) link->invalidate();
            }
            return;
          }
          self->storeLinks(std::move(links), block);
        });
      });
}

// Ends in one of three ways: the set loses to one already stored, is rejected as incomplete, or is
// kept. The block runs in all three, so its running does not mean that links exist.
void ZRRVXReadiness::storeLinks(ZRRVXLinkSet links, const std::function<void()>& block) {
  // Captures the parameter by reference, so it has to be called before links is moved into links_;
  // after the move it would find only empty pointers.
  auto invalidateAll = [&links] {
    for (const auto& link : {links.cloud, links.classA, links.classC, std::shared_ptr<ZRRVXLink>(links.classD)}) {
      if (link) link->invalidate();
    }
  };
  // Two initialisations started before either finishes each open a set. The first to get back to
  // the queue is stored; the second lands here and has its own links invalidated, leaving the
  // stored ones untouched.
  if (links_.classD) {
    ZRDaemonLog().log("Init race lost");
    invalidateAll();
  } else if (!links.complete()) {
    // A set with a link missing would leave the daemon half connected; it is not kept, so
    // the next creation can try again.
    ZRDaemonLog().error("Could not create the RVX links");
    invalidateAll();
  } else {
    links_ = std::move(links);
    ZRDaemonLog().log("Messaging links stored");
    // Reads links_ and not links, which the move has emptied. The keeper has its class-D link
    // before linksStored_ runs, so that hook can already count on it.
    if (auto found = keeper()) found->setClassDLink(links_.classD);
    if (linksStored_) linksStored_();
  }
  if (block) block();
}

// Afterwards links_ is empty, so the next initRVXAsyncWithBlock() opens a new set instead of only
// disconnecting the old one. A second call in a row returns early.
void ZRRVXReadiness::invalidateLinks() {
  queue_->assertCurrent();
  if (!links_.cloud && !links_.classA && !links_.classC && !links_.classD) return;
  // The links are taken out of links_, and the keeper is told to let go, before any of them is
  // invalidated. Code reached from invalidate() thus finds no links here instead of half-closed
  // ones.
  ZRRVXLinkSet links = std::move(links_);
  links_ = ZRRVXLinkSet{};
  if (auto found = keeper()) found->setClassDLink(nullptr);
  for (const auto& link : {links.cloud, links.classA, links.classC, std::shared_ptr<ZRRVXLink>(links.classD)}) {
    if (link) link->invalidate();
  }
  ZRDaemonLog().log("Messaging links invalidated");
}

// Lifts the hold that initRVXAsyncWithBlock() puts on existing links. Before a set is stored it
// does nothing, and the request is not remembered for later.
void ZRRVXReadiness::connectRVXDuringPairing() {
  queue_->assertCurrent();
  if (!links_.complete()) return;
  links_.cloud->setDisconnected(false);
  links_.classA->setDisconnected(false);
  links_.classC->setDisconnected(false);
  links_.classD->setDisconnected(false);
}

void ZRRVXReadiness::setCloudDisconnected(bool disconnected) {
  if (links_.cloud) links_.cloud->setDisconnected(disconnected);
}

// Covers classes A, C and D; the cloud link is held separately through setCloudDisconnected().
void ZRRVXReadiness::setPeerLinksDisconnected(bool disconnected) {
  for (const auto& link : {links_.classA, links_.classC, std::shared_ptr<ZRRVXLink>(links_.classD)}) {
    if (link) link->setDisconnected(disconnected);
  }
}

void ZRRVXReadiness::redeliverMessages() {
  if (!links_.classD) return;
  if (auto link = links_.classD->remoteObject()) link->redeliverMessages();
}

// The order is fixed: cloud, A, C, D. A missing link and a link held disconnected both give false,
// so with only C and D paired the result is {false, false, true, true}.
std::vector<bool> ZRRVXReadiness::defaultPairedDevices() const {
  auto has = [](const std::shared_ptr<ZRRVXLink>& link) { return link && link->defaultPairedDevice() != nullptr; };
  return {has(links_.cloud), has(links_.classA), has(links_.classC), has(links_.classD)};
}

std::optional<Uuid> ZRRVXReadiness::activePairedDeviceBluetoothID() const {
  auto link = links_.classD ? links_.classD->remoteObject() : nullptr;
  return link ? link->defaultPairedDeviceBTUUID() : std::nullopt;
}

std::optional<std::string> ZRRVXReadiness::cloudDeviceIdentifierForBTUUID(const Uuid& bluetoothUUID) const {
  auto cloud = links_.cloud ? links_.cloud->remoteObject() : nullptr;
  return cloud ? cloud->rvxDeviceIdentifierForBTUUID(bluetoothUUID) : std::nullopt;
}

// ---- Readiness -------------------------------------------------------------------------------

bool ZRRVXReadiness::_isRVXPairedAndConsistentWithRVXDevices(
    const std::vector<std::shared_ptr<ZRImmutableRVXDevice>>& devices) {
  // The first device supplies the identifier that all must share, and the loop visits it too, so
  // its default-paired flag is checked as well. Devices with identifiers X and X pass if both are
  // default paired; X and Y fail. Being connected is not required.
  if (devices.empty() || !devices.front() || !devices.front()->nsuuid()) return false;
  const auto& uuid = devices.front()->nsuuid();
  for (const auto& device : devices) {
    if (!device || !device->isDefaultPairedDevice() || device->nsuuid() != uuid) return false;
  }
  return true;
}

// Cloud and class A are read for the log only; readiness rests on class C and class D.
void ZRRVXReadiness::_isRVXReady() {
  queue_->assertCurrent();
  auto device = [](const std::shared_ptr<ZRRVXLink>& link) {
    return link ? link->defaultPairedDevice() : nullptr;
  };
  auto cloud = device(links_.cloud);
  auto classA = device(links_.classA);
  auto classC = device(links_.classC);
  auto classD = device(links_.classD);
  ZRDaemonLog().log("Cloud=%@ A=%@ C=%@ D=%@", cloud != nullptr, classA != nullptr, classC != nullptr,
                    classD != nullptr);
  // The switch tracker hears of the devices only when both links agree on one, and before the
  // readiness update below sends its events. The pairing ID passed on may be empty if the records
  // do not know the device.
  if (classC && classD && _isRVXPairedAndConsistentWithRVXDevices({classD, classC})) {
    if (auto tracker = peers_.switchProgress.lock()) {
      tracker->receivedRVXDevicesChangedNotification(pairingIDOfDefaultPairedDevice(*links_.classD));
    }
  }
  _updateRVXIsReadyWithClassCDevice(classC, classD);
}

// Agreeing devices mean ready. One device alone, or two that disagree, is indeterminate and leaves
// the account flag as it was. No device at all clears the flag. The last two outcomes share the
// tail that asks for a full property set again.
void ZRRVXReadiness::_updateRVXIsReadyWithClassCDevice(const std::shared_ptr<ZRImmutableRVXDevice>& classC,
                                                       const std::shared_ptr<ZRImmutableRVXDevice>& classD) {
  queue_->assertCurrent();
  auto context = context_.lock();
  if (!context) return;
  auto machine = activeMachine();
  auto keeper = peers_.compatibilityKeeper.lock();

  if (classC && classD && _isRVXPairedAndConsistentWithRVXDevices({classD, classC})) {
    if (keeper) keeper->logIfVersionsAreOverridden();
    ZRDaemonLog().log("RVX device versions: min %llu, max %llu, protocol %llu; ours: max %lld, min %lld",
                      classC->minCompatibilityVersion(), classC->maxCompatibilityVersion(),
                      classC->pairingProtocolVersion(), keeper ? keeper->maxPairingCompatibilityVersion() : 0,
                      keeper ? keeper->minPairingCompatibilityVersion() : 0);
    if (auto handler = peers_.peerRequestHandler.lock()) handler->updatePairedDevicePropertiesFromRVXDevice(*classC);

    if (machine) {
      // A present, nonzero maximum wins: 17 is stored as 17. With a maximum of 0 and a present
      // protocol version of 5, 5 is stored. In other cases the machine keeps the version it had.
      const std::uint64_t maxVersion = classC->maxCompatibilityVersion();
      if (isPresent(maxVersion) && maxVersion != 0) {
        machine->setRemotePairingVersion(static_cast<std::int64_t>(maxVersion));
      } else if (maxVersion == 0 && isPresent(classC->pairingProtocolVersion())) {
        machine->setRemotePairingVersion(static_cast<std::int64_t>(classC->pairingProtocolVersion()));
      }
    }
    // Comes after the remote version is stored and before the mismatch check, so whatever the
    // keeper reads from the machine in either call is current.
    if (keeper) keeper->updateLegacyPairingCompatibilityVersion();

    const bool versioned = hasVersion(*classC);
    if (versioned && machine) {
      // Without a keeper the versions count as matching, which also clears a mismatch recorded
      // earlier.
      const bool mismatched = keeper && keeper->isVersionMismatched();
      // Events are sent on a change only. The first mismatched pass sets the flag and queues the
      // event; further mismatched passes do nothing until a matching one clears the flag and
      // queues the opposite event.
      if (mismatched && !machine->isPairingVersionMismatched()) {
        machine->setIsPairingVersionMismatched(true);
        ZRDaemonLog().log("pairing version mismatch detected");
        queueEvent(machine, kZRPairingVersionMismatchEvent);
      } else if (!mismatched && machine->isPairingVersionMismatched()) {
        machine->setIsPairingVersionMismatched(false);
        ZRDaemonLog().log("pairing version match detected");
        queueEvent(machine, kZRPairingVersionMatchedEvent);
      }
    }

    ZRDaemonLog().log("Trace milestone 0x%x", kZRRVXReadyTraceCode);
    ZRDaemonLog().log("RVX account and device found");

    // Runs on the first ready pass and not again until the flag is cleared, which in this method
    // happens when both devices are gone. The coordinator is told before the machine processes the
    // event.
    if (machine && !machine->RVXAccountAndDevicePresent()) {
      if (context->seams.coordinator) context->seams.coordinator->accountAndDeviceReady();
      machine->processEvent(kZRRVXAccountAndDevicePresentEvent);
      // Set after the event, so code that runs within processEvent() still reads the flag as
      // false.
      machine->setRVXAccountAndDevicePresent(true);
      if (auto messages = context->seams.migrationMessages; messages && classD->nsuuid()) {
        messages->rvxAccountPlusDeviceReceivedWithBTID(*classD->nsuuid());
      }
      pollProperties();
    }
    // Separate from the first-ready poll above: while the full set is awaited, a ready pass polls
    // as long as both devices are connected.
    if (initRemoteProperties() && classC->isConnected() && classD->isConnected()) pollProperties();
    if (versioned && keeper) {
      keeper->requestKivraTransitionToCompatibilityState();
      keeper->RVXSetTrafficMode();
    }
    // Leaving here keeps the ready case away from the tail below, which would ask for the full set
    // again and unregister the local properties.
    return;
  }

  // The flag and the published connectivity stay as they are, so a moment in which just one link
  // reports its device does not look like a lost pairing. The tail below still runs.
  if (classC || classD) {
    ZRDaemonLog().log("RVX state is indeterminate (C=%@ D=%@); ignoring it", classC != nullptr, classD != nullptr);
  } else {
    // Clearing the flag lets the next ready pass announce the account and device again.
    if (machine) machine->setRVXAccountAndDevicePresent(false);
    ZRDaemonLog().log("No RVX account and device found");
    setConnectivityPublisherConnected(false);
  }
  // The next readiness sends the full property set.
  setInitRemoteProperties(true);
  if (auto exchange = peers_.propertyExchange.lock()) exchange->unregisterLocalPropertiesFromNotifications();
}

// The machine is captured, so the event reaches the one that was active when it was queued, even
// after a switch. Only the pointer to the event name is kept, so the name must outlive the queue,
// as a constant does.
void ZRRVXReadiness::queueEvent(const std::shared_ptr<ZRReadinessMachine>& machine, const char* event) {
  queue_->async([machine, event] { machine->processEvent(event); });
}

// Searches the device collection and returns the first paired record with this identifier; records
// that are not paired are skipped. pairingIDOfDefaultPairedDevice() asks the records' map instead
// and makes no paired check of its own.
std::optional<Uuid> ZRRVXReadiness::pairedPairingIDForBluetoothID(const Uuid& bluetoothID) {
  auto context = context_.lock();
  auto collection = context ? context->deviceCollection() : nullptr;
  if (!collection) return std::nullopt;
  for (const Uuid& pairingID : *collection) {
    auto record = (*collection)[pairingID];
    if (!record || !record->isPaired()) continue;
    if (record->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid() == bluetoothID) {
      return pairingID;
    }
  }
  return std::nullopt;
}

// The records' Bluetooth map, which learns each identifier as a pairing does.
std::optional<Uuid> ZRRVXReadiness::pairingIDOfDefaultPairedDevice(const ZRRVXLink& link) {
  auto device = link.defaultPairedDevice();
  auto records = peers_.records.lock();
  if (!device || !device->nsuuid() || !records) return std::nullopt;
  return records->pairingIDForBluetoothID(*device->nsuuid());
}

// ---- Link callbacks --------------------------------------------------------------------------

void ZRRVXReadiness::remoteObjectIsConnected(const void* link, bool connected) {
  // Links are recognised by address. Connection changes on the cloud and class-A links match
  // neither test and have no effect here.
  queue_->assertCurrent();
  auto context = context_.lock();
  if (!context || !link) return;
  const bool isClassD = links_.classD && links_.classD->identity() == link;
  const bool isClassC = links_.classC && links_.classC->identity() == link;
  if (isClassD) {
    // The tracker hears of connections only, while the sync advisor, the power assertion and the
    // publisher are told of drops too.
    if (auto tracker = peers_.switchProgress.lock(); connected && tracker) {
      tracker->receivedRVXConnectedNotification(pairingIDOfDefaultPairedDevice(*links_.classD));
    }
    if (context->seams.syncAdvisor) context->seams.syncAdvisor->setIsConnected(connected);
  }
  if (isClassC && initRemoteProperties()) pollProperties();
  if (isClassD) {
    if (auto assertion = peers_.syncPowerAssertion.lock()) assertion->setIsConnected(connected);
    setConnectivityPublisherConnected(connected);
    // Here -1 means that no starting count has been taken. The publisher's dropout count is then
    // stored once: with a count of 7, -1 becomes 7 and later callbacks leave it alone. Without a
    // publisher the start is 0.
    if (auto machine = activeMachine(); machine && machine->rvxDisconnectCounter() == -1) {
      auto connectivity = peers_.connectivity.lock();
      machine->setRvxDisconnectCounter(connectivity ? connectivity->dropoutCounter() : 0);
    }
  }
}

void ZRRVXReadiness::remoteObjectRVXServiceAvailable(const void* link,
                                                     const std::shared_ptr<ZRImmutableRVXDevice>& /*device*/) {
  // The readiness pass comes first, so the hook below sees its results. The hook is called for
  // class D alone, though a service on any link triggers the pass.
  _isRVXReady();
  if (activePairedDeviceReported_ && link && links_.classD && links_.classD->identity() == link) {
    activePairedDeviceReported_();
  }
}

// Clears nothing directly: the pass reads the devices again and decides whether this is a loss or
// just an indeterminate moment.
void ZRRVXReadiness::remoteObjectRVXServiceUnavailable(const void* /*link*/) { _isRVXReady(); }

void ZRRVXReadiness::remoteObjectDevicesChanged(const void* link) {
  queue_->assertCurrent();
  // Device list changes count only when they come from the cloud link.
  if (!link || !links_.cloud || links_.cloud->identity() != link) return;
  if (cloudDevicesChanged_) cloudDevicesChanged_();
}

// ---- The wrist device's requests and the traffic classes ------------------------------------

std::shared_ptr<ZRRemoteObjectTrafficClasses> ZRRVXReadiness::remoteObjectNeedsTrafficClasses(
    const std::shared_ptr<ZRRemoteObject>& link, const std::shared_ptr<ZRImmutableRVXDevice>& device) {
  // The keeper gets the base object's address, the same value identity() gives, so it can compare
  // the two.
  auto found = keeper();
  return found ? found->remoteObjectNeedsTrafficClasses(link.get(), device) : nullptr;
}

std::int64_t ZRRVXReadiness::maxPairingCompatibilityVersion() {
  auto found = keeper();
  return found ? found->maxPairingCompatibilityVersion() : 0;
}

std::int64_t ZRRVXReadiness::minPairingCompatibilityVersion() {
  auto found = keeper();
  return found ? found->minPairingCompatibilityVersion() : 0;
}

void ZRRVXReadiness::remoteObjectReceivedPropertyChanges(const std::shared_ptr<ZRRemoteObjectClassC>&,
                                                         const ZRPropertyDictionary& properties, bool isAllProperties,
                                                         const std::optional<Uuid>& fromRVXBTUUID) {
  if (auto handler = peers_.peerRequestHandler.lock()) {
    handler->receivedPropertyChanges(properties, isAllProperties, fromRVXBTUUID);
  }
}

void ZRRVXReadiness::remoteObjectReceivedPropertyRequestWithRequestIdentifier(
    const std::shared_ptr<ZRRemoteObjectClassC>&, const ZRRemoteObjectMessagePtr& requestIdentifier,
    const std::optional<Uuid>& fromRVXBTUUID) {
  if (auto handler = peers_.peerRequestHandler.lock()) {
    handler->receivedPropertyRequest(requestIdentifier, fromRVXBTUUID);
  }
}

void ZRRVXReadiness::remoteObjectReceivedUnpairRequest(const std::shared_ptr<ZRRemoteObjectClassD>&,
                                                       const ZRWillUnpairRequest& request,
                                                       const ZRRemoteObjectMessagePtr& requestIdentifier,
                                                       const std::optional<Uuid>& fromRVXBTUUID) {
  if (auto handler = peers_.peerRequestHandler.lock()) {
    handler->receivedUnpairRequest(request, requestIdentifier, fromRVXBTUUID);
  }
}

void ZRRVXReadiness::remoteObjectReceivedWatchMigrationCompletion(std::uint64_t status) {
  // The weak reference is locked only when the block runs, so a tracker destroyed in the meantime
  // ends in the log line below.
  onQueue([weak = weak_from_this(), status] {
    auto self = weak.lock();
    if (auto notices = self ? self->migrationNotices_.lock() : nullptr) {
      notices->remoteObjectReceivedWatchMigrationCompletion(status);
    } else {
      ZRDaemonLog().log("Watch migration completion (%llu); no migration entry points to act on it", status);
    }
  });
}

void ZRRVXReadiness::remoteObjectReceivedMigrationRequestWithShouldCancel(const std::shared_ptr<ZRRemoteObjectCloud>&,
                                                                          bool shouldCancel,
                                                                          MigrationResponseBlock responseBlock) {
  // The lambda is mutable so that the response block can be moved on to the entry points.
  onQueue([weak = weak_from_this(), shouldCancel, responseBlock = std::move(responseBlock)]() mutable {
    auto self = weak.lock();
    if (auto notices = self ? self->migrationNotices_.lock() : nullptr) {
      notices->remoteObjectReceivedMigrationRequestWithShouldCancel(shouldCancel, std::move(responseBlock));
      // Returning here keeps the answer below from being given as well, since the response block
      // has been handed over by now.
      return;
    }
    // The entry points answer 0 whatever they do; the sender is not left waiting either way.
    ZRDaemonLog().log("Migration request (cancel %{public}@); no migration entry points to act on it", shouldCancel);
    if (responseBlock) responseBlock(0);
  });
}

void ZRRVXReadiness::remoteObjectReceivedMigratedAwayWithAdvertisedName(const std::shared_ptr<ZRRemoteObjectCloud>&,
                                                                        const std::optional<std::string>& advertisedName,
                                                                        const std::optional<Uuid>& fromRVXBTUUID) {
  // The name and identifier arrive by reference and are copied, because the block may run after
  // the caller's values are gone.
  onQueue([weak = weak_from_this(), advertisedName, fromRVXBTUUID] {
    auto self = weak.lock();
    if (auto notices = self ? self->migrationNotices_.lock() : nullptr) {
      notices->remoteObjectReceivedMigratedAwayWithAdvertisedName(advertisedName, fromRVXBTUUID);
    } else {
      ZRDaemonLog().log("A wrist device migrated away; no migration entry points to act on it");
    }
  });
}

// ---- Switch progress -------------------------------------------------------------------------

void ZRRVXReadiness::switchProgressTrackerDidChangeProgressTo(std::uint64_t progress, const std::optional<Uuid>& switchID,
                                                              const std::optional<Uuid>& switchTargetDevice) {
  queue_->assertCurrent();
  switch (progress) {
    case ZRSwitchProgressSyncing: {
      auto found = keeper();
      auto uuid = found ? found->_activeDeviceBTRVXUUID() : std::nullopt;
      auto classD = links_.classD;
      // No mark matches nothing: a switch without a target still pings.
      if (unpairSwitchbackSkipDeviceID_ && switchTargetDevice == unpairSwitchbackSkipDeviceID_) {
        clearUnpairSwitchbackWatchBecameActiveAlertSkipDeviceID();
        ZRDaemonLog().log("Switch %@: skipping the became-active ping and notice after an unpair switch-back",
                          switchID);
      } else if (classD && uuid) {
        ZRDaemonLog().log("Switch %@: Pinging...", switchID);
        // The response block captures nothing, so an answer arriving after the tracker is gone
        // does no harm. The became-active notification is posted on an answer only, not when the
        // ping is sent.
        classD->sendPingRequestType(
            kZRUrgentPingType, kZRUrgentPingPriority, 0, kZRSwitchPingTimeout, *uuid,
            [](bool answered, double timeToPeer, double timeBack) {
              if (!answered) {
                ZRDaemonLog().log("Urgent ping failed or timed out");
                return;
              }
              platform::notify::post(reg::ZRPairedDeviceRegistryWatchDidBecomeActiveKarstNotification);
              // The bulletin service exists only on internal installs with bulletins on,
              // which this daemon has none of.
              ZRDaemonLog().log("No bulletin service for %{public}@", kZRActiveWatchChangedBulletinTitleKey);
              ZRDaemonLog().log("Urgent ping answered: to peer %.3f s, back %.3f s", timeToPeer, timeBack);
            });
      } else {
        ZRDaemonLog().error("Switch %@: cannot ping the active device (%{public}s)", switchID,
                            classD ? "no Bluetooth identifier" : "no class-D link");
      }
      // Stands outside the chain above, so on internal installs this ping goes out even when the
      // urgent one was skipped. Its answer is only logged.
      if (reg::ZRIsInternalInstall() && classD && uuid) {
        classD->sendPingRequestType(kZRDefaultPingType, kZRInternalPingPriority, 0, kZRSwitchPingTimeout, *uuid,
                                    [](bool answered, double timeToPeer, double timeBack) {
                                      ZRDaemonLog().log("Default ping answered %@: to peer %.3f s, back %.3f s",
                                                        answered, timeToPeer, timeBack);
                                    });
      }
      break;
    }
    case ZRSwitchProgressConnecting: {
      // Publishes what the class-D device says right now, so a link that is already up shows as
      // connected without waiting for another callback. No link or no device counts as not
      // connected.
      auto device = links_.classD ? links_.classD->defaultPairedDevice() : nullptr;
      setConnectivityPublisherConnected(device && device->isConnected());
      break;
    }
    case ZRSwitchProgressStartingSwitch:
      // Marks the old connection as gone from the start of the switch, until the connecting stage
      // or a class-D callback publishes again.
      setConnectivityPublisherConnected(false);
      break;
    default:
      break;
  }
}

}  // namespace quellind
