/*
 * Shares one stack central manager and one stack peripheral manager among several owners.
 * createResource() makes the stack object with the resource manager itself as delegate, and
 * destroyResource() quiets and releases it. In between, state callbacks are turned into an
 * availability, and forEachOwner() repeats stack callbacks to the owners behind the live handles.
 * Events are not filtered by owner, so an owner also hears of work another one started. The
 * central and peripheral halves follow the same pattern and differ in what they must stop on the
 * way down.
 */
#include "daemons/registry/bluetooth/KXStackManagers.h"

#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Error;

// An error accompanies just the states that rule the resource out, so callers can hand both parts
// straight to setAvailability(). `domain` matters for those errors alone and tells which manager a
// code came from.
std::pair<KXResourceAvailability, std::optional<Error>> availabilityForStackState(SJManagerState state,
                                                                                  const char* domain) {
  switch (state) {
    case SJManagerState::PoweredOn: return {kKXAvailable, std::nullopt};
    case SJManagerState::PoweredOff:
      return {kKXWillNotBecomeAvailable, Error::withDescription(domain, 2, "Bluetooth is powered off")};
    case SJManagerState::Unsupported:
      return {kKXWillNotBecomeAvailable, Error::withDescription(domain, 3, "Bluetooth is not supported")};
    case SJManagerState::Unauthorized:
      return {kKXWillNotBecomeAvailable, Error::withDescription(domain, 4, "Bluetooth is unauthorized")};
    // Remaining states count as passing ones and carry no error. A state added to the enum later
    // would land here too, without a compiler warning.
    default: return {kKXBecomingAvailable, std::nullopt};
  }
}

// ---- central ----

KXCentralManagerManager::KXCentralManagerManager(std::shared_ptr<platform::dispatch::Queue> queue,
                                                 std::shared_ptr<Host> host)
    : KXResourceManager(std::move(queue)), host_(std::move(host)) {}

// The downcast holds because makeResource() below builds this handle type; the two have to change
// together.
std::shared_ptr<KXCentralManager> KXCentralManagerManager::newManagerWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::static_pointer_cast<KXCentralManager>(newResourceWithDelegate(std::move(owner)));
}

// The owner is passed on as a weak pointer, so making a handle does not by itself keep its owner
// alive.
std::shared_ptr<KXResource> KXCentralManagerManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXCentralManager>(shared_from_this(), std::move(owner));
}

void KXCentralManagerManager::createResource() {
  KXResourceManager::createResource();
  // The same host_ serves each creation, so the stack object can be dropped and made again over
  // this manager's life. kxSelf needs a shared_ptr to this object to exist already, which rules
  // out creating it in the constructor.
  manager_ = SJCentralManager::create(kxSelf<SJCentralManagerDelegate>(this), queue(), host_);
}

// Stops activity before letting go: handles give out shared pointers to the stack object, so
// resetting manager_ does not guarantee that it dies here.
void KXCentralManagerManager::destroyResource() {
  KXResourceManager::destroyResource();
  if (manager_) {
    if (manager_->isScanning()) manager_->stopScan();
    // Cleared after the scan is stopped, so that a stack object someone still holds has no
    // delegate here to call.
    manager_->setDelegate({});
  }
  manager_.reset();
}

// Handles whose owner is gone or does not implement the central protocol give no owner and are
// passed over. The local shared_ptr holds the owner for the length of its callback.
void KXCentralManagerManager::forEachOwner(const std::function<void(SJCentralManagerDelegate&)>& call) {
  enumerateResourcesAs<KXCentralManager>([&](const std::shared_ptr<KXCentralManager>& handle) {
    if (auto owner = handle->centralOwner()) call(*owner);
  });
}

// Sets the availability before calling the owners, so the manager already reflects the new state
// when an owner asks from its callback. For PoweredOff that is kKXWillNotBecomeAvailable with code
// 2 in the central domain; for PoweredOn it is kKXAvailable with no error.
void KXCentralManagerManager::centralManagerDidUpdateState(SJCentralManager& manager) {
  auto [availability, error] = availabilityForStackState(manager.state(), kKXCentralManagerErrorDomain);
  setAvailability(availability, error);
  forEachOwner([&](SJCentralManagerDelegate& owner) {
    KXLibraryLog().debug("Calling centralManagerDidUpdateState: on %@[%p] with %@", "owner",
                         static_cast<const void*>(&owner),
                         KXPairingAgentManager::stringFromSJManagerState(static_cast<std::int64_t>(manager.state())));
    owner.centralManagerDidUpdateState(manager);
  });
}

// Scanning belongs to the shared stack object, so an owner also receives peripherals found by a
// scan that another owner started and has to pick out its own.
void KXCentralManagerManager::centralManagerDidDiscoverPeripheral(SJCentralManager& manager,
                                                                  const std::shared_ptr<SJPeripheral>& peripheral,
                                                                  const platform::Dictionary& advertisement,
                                                                  std::int64_t rssi) {
  forEachOwner([&](SJCentralManagerDelegate& owner) {
    owner.centralManagerDidDiscoverPeripheral(manager, peripheral, advertisement, rssi);
  });
}

// Connection events leave the availability alone, which follows the stack's state and not any
// single peripheral.
void KXCentralManagerManager::centralManagerDidConnectPeripheral(SJCentralManager& manager,
                                                                 const std::shared_ptr<SJPeripheral>& peripheral) {
  KXLibraryLog().debug("KXCentralManagerManager: didConnectPeripheral %@", peripheral->identifier());
  forEachOwner([&](SJCentralManagerDelegate& owner) { owner.centralManagerDidConnectPeripheral(manager, peripheral); });
}

// The error is passed on as received and does not become the manager's own; one failed connection
// says nothing about the stack for other owners.
void KXCentralManagerManager::centralManagerDidFailToConnectPeripheral(SJCentralManager& manager,
                                                                       const std::shared_ptr<SJPeripheral>& peripheral,
                                                                       const std::optional<Error>& error) {
  forEachOwner([&](SJCentralManagerDelegate& owner) {
    owner.centralManagerDidFailToConnectPeripheral(manager, peripheral, error);
  });
}

// The handles stay valid after a disconnect, and nothing here reconnects; that is left to the
// owners.
void KXCentralManagerManager::centralManagerDidDisconnectPeripheral(SJCentralManager& manager,
                                                                    const std::shared_ptr<SJPeripheral>& peripheral,
                                                                    const std::optional<Error>& error) {
  KXLibraryLog().debug("KXCentralManagerManager: didDisconnectPeripheral %@", peripheral->identifier());
  forEachOwner([&](SJCentralManagerDelegate& owner) {
    owner.centralManagerDidDisconnectPeripheral(manager, peripheral, error);
  });
}

// Passes on the peripheral without a state value, so an owner reads the new state from the object
// itself.
void KXCentralManagerManager::centralManagerDidUpdatePeripheralConnectionState(
    SJCentralManager& manager, const std::shared_ptr<SJPeripheral>& peripheral) {
  KXLibraryLog().debug("KXCentralManagerManager: didUpdatePeripheralConnectionState %@", peripheral->identifier());
  forEachOwner([&](SJCentralManagerDelegate& owner) {
    owner.centralManagerDidUpdatePeripheralConnectionState(manager, peripheral);
  });
}

// The cast is unchecked and relies on handles of this type being made by
// KXCentralManagerManager::makeResource() alone.
std::shared_ptr<KXCentralManagerManager> KXCentralManager::managerManager() const {
  return std::static_pointer_cast<KXCentralManagerManager>(resourceManager());
}

// Asks the resource manager on each call instead of keeping a copy, so a handle does not hold on
// to a stack object that has been released.
std::shared_ptr<SJCentralManager> KXCentralManager::manager() const { return managerManager()->manager(); }

// ---- peripheral ----

KXPeripheralManagerManager::KXPeripheralManagerManager(std::shared_ptr<platform::dispatch::Queue> queue,
                                                       std::shared_ptr<Host> host)
    : KXResourceManager(std::move(queue)), host_(std::move(host)) {}

// Relies on makeResource() below in the same way as the central half: a different handle type
// there would make this cast invalid.
std::shared_ptr<KXPeripheralManager> KXPeripheralManagerManager::newManagerWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::static_pointer_cast<KXPeripheralManager>(newResourceWithDelegate(std::move(owner)));
}

std::shared_ptr<KXResource> KXPeripheralManagerManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXPeripheralManager>(shared_from_this(), std::move(owner));
}

// The base class step comes first, then the stack object is made with this manager as its delegate
// and the manager's own queue for callbacks.
void KXPeripheralManagerManager::createResource() {
  KXResourceManager::createResource();
  manager_ = SJPeripheralManager::create(kxSelf<SJPeripheralManagerDelegate>(this), queue(), host_);
}

// Undoes what owners left on the shared object: advertising first, then the published services,
// then the delegate. It does not track who added what, which works because teardown comes when no
// handle is left.
void KXPeripheralManagerManager::destroyResource() {
  KXResourceManager::destroyResource();
  if (manager_) {
    if (manager_->isAdvertising()) manager_->stopAdvertising();
    // Takes down the services of all owners at once; an owner that returns later meets a new stack
    // object and has to add its services again.
    manager_->removeAllServices();
    manager_->setDelegate({});
  }
  manager_.reset();
}

// Peripheral counterpart of the central loop, with the same skipping of handles that yield no
// delegate.
void KXPeripheralManagerManager::forEachOwner(const std::function<void(SJPeripheralManagerDelegate&)>& call) {
  enumerateResourcesAs<KXPeripheralManager>([&](const std::shared_ptr<KXPeripheralManager>& handle) {
    if (auto owner = handle->peripheralOwner()) call(*owner);
  });
}

// Same order as the central half: availability first, then owners. The error codes are the same,
// so the domain is what tells a peripheral failure from a central one.
void KXPeripheralManagerManager::peripheralManagerDidUpdateState(SJPeripheralManager& manager) {
  auto [availability, error] = availabilityForStackState(manager.state(), kKXPeripheralManagerErrorDomain);
  setAvailability(availability, error);
  forEachOwner([&](SJPeripheralManagerDelegate& owner) { owner.peripheralManagerDidUpdateState(manager); });
}

// A service added by one owner is reported to the others as well, so an owner compares `service`
// with its own before acting. A failure is passed on and leaves the availability as it was.
void KXPeripheralManagerManager::peripheralManagerDidAddService(SJPeripheralManager& manager,
                                                                const std::shared_ptr<SJService>& service,
                                                                const std::optional<Error>& error) {
  forEachOwner([&](SJPeripheralManagerDelegate& owner) { owner.peripheralManagerDidAddService(manager, service, error); });
}

// Advertising is also shared, so the result may concern a start requested by another owner.
void KXPeripheralManagerManager::peripheralManagerDidStartAdvertising(SJPeripheralManager& manager,
                                                                      const std::optional<Error>& error) {
  forEachOwner([&](SJPeripheralManagerDelegate& owner) { owner.peripheralManagerDidStartAdvertising(manager, error); });
}

// The same request object goes to the owners in turn. Nothing here matches it to the owner of the
// characteristic or answers it, so replying is up to the owner that recognises it.
void KXPeripheralManagerManager::peripheralManagerDidReceiveReadRequest(SJPeripheralManager& manager,
                                                                        const std::shared_ptr<SJATTRequest>& request) {
  forEachOwner(
      [&](SJPeripheralManagerDelegate& owner) { owner.peripheralManagerDidReceiveReadRequest(manager, request); });
}

// The batch is passed on whole and in the order received, not split by owner, so one vector can be
// seen by several of them.
void KXPeripheralManagerManager::peripheralManagerDidReceiveWriteRequests(
    SJPeripheralManager& manager, const std::vector<std::shared_ptr<SJATTRequest>>& requests) {
  forEachOwner(
      [&](SJPeripheralManagerDelegate& owner) { owner.peripheralManagerDidReceiveWriteRequests(manager, requests); });
}

// Subscriptions are not recorded here. An owner added after a central subscribed gets no replay of
// the event.
void KXPeripheralManagerManager::peripheralManagerCentralDidSubscribeToCharacteristic(
    SJPeripheralManager& manager, const std::shared_ptr<SJCentral>& central,
    const std::shared_ptr<SJCharacteristic>& characteristic) {
  forEachOwner([&](SJPeripheralManagerDelegate& owner) {
    owner.peripheralManagerCentralDidSubscribeToCharacteristic(manager, central, characteristic);
  });
}

void KXPeripheralManagerManager::peripheralManagerCentralDidUnsubscribeFromCharacteristic(
    SJPeripheralManager& manager, const std::shared_ptr<SJCentral>& central,
    const std::shared_ptr<SJCharacteristic>& characteristic) {
  forEachOwner([&](SJPeripheralManagerDelegate& owner) {
    owner.peripheralManagerCentralDidUnsubscribeFromCharacteristic(manager, central, characteristic);
  });
}

// Carries no hint of whose update was held back, so an owner with queued updates has to try its
// own again.
void KXPeripheralManagerManager::peripheralManagerIsReadyToUpdateSubscribers(SJPeripheralManager& manager) {
  forEachOwner([&](SJPeripheralManagerDelegate& owner) { owner.peripheralManagerIsReadyToUpdateSubscribers(manager); });
}

// Unchecked cast, valid as long as KXPeripheralManagerManager::makeResource() is what builds these
// handles.
std::shared_ptr<KXPeripheralManagerManager> KXPeripheralManager::managerManager() const {
  return std::static_pointer_cast<KXPeripheralManagerManager>(resourceManager());
}

// Looked up on each call; the result is null once the resource manager has released the stack
// object, so callers have to test it.
std::shared_ptr<SJPeripheralManager> KXPeripheralManager::manager() const { return managerManager()->manager(); }

}  // namespace quellind
