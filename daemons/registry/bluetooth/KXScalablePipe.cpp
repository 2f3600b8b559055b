/*
 * Keeps a named pipe endpoint registered with the Bluetooth stack and a device added to local
 * pairing for as long as handles ask for them. For the endpoint, handle changes and stack
 * callbacks both end in update(), which compares what the live handles want with the stack's state
 * and registers, registers again or unregisters. Stack callbacks first settle the manager's own
 * flags and availability, then go on to the handles' owners. For pairing, the first handle starts
 * an asynchronous call whose outcome is stored and answers later handles until a reset. The flags
 * have no lock, so the code must stay on the factory queue.
 */
#include "daemons/registry/bluetooth/KXScalablePipe.h"

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/messaging/RVXLocalPairing.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Error;

// The function-local static is built on first use, and the language guarantees one construction
// even if several threads arrive together.
KXScalablePipeManagerManagerFactory& KXScalablePipeManagerManagerFactory::sharedPipeManagerManagerFactory() {
  static KXScalablePipeManagerManagerFactory factory;
  return factory;
}

// The map holds weak pointers, so an entry does not keep its manager alive; callers must hold the
// returned pointer. For example, a request with type 1 makes a manager, and a second request for
// the same name with type 2 while it lives returns the same object with requestedType_ 2 and type_
// still 1. type_ follows when the next handle is added and update() runs.
std::shared_ptr<KXScalablePipeManagerManager> KXScalablePipeManagerManagerFactory::pipeManagerManagerWithName(
    const std::string& name, std::int64_t type, std::int64_t priority) {
  bool reused = false;
  auto manager = kxLiveOrNew(
      pipeManagers_, name, [&] { return std::make_shared<KXScalablePipeManagerManager>(name, type, priority); }, reused);
  // A new manager already took these values in its constructor, so just the reused one has to be
  // told.
  if (reused) manager->setRequestedTypeAndPriority(type, priority);
  KXLibraryLog().debug(reused ? "KXScalablePipeManagerManagerFactory: Reusing existing KXScalablePipeManagerManager %p to "
                                "manage pipe %@"
                              : "KXScalablePipeManagerManagerFactory: Created new KXScalablePipeManagerManager %p to "
                                "manage pipe %@",
                       static_cast<const void*>(manager.get()), name);
  return manager;
}

KXScalablePipeManagerManager::KXScalablePipeManagerManager(std::string name, std::int64_t type, std::int64_t priority)
    : KXResourceManager(KXFactory::queue()),
      name_(std::move(name)),
      type_(type),
      priority_(priority),
      requestedType_(type),
      requestedPriority_(priority) {}

// Stores the request without calling update(), so an endpoint already registered keeps its type
// until a handle made with the new values is added.
void KXScalablePipeManagerManager::setRequestedTypeAndPriority(std::int64_t type, std::int64_t priority) {
  requestedType_ = type;
  requestedPriority_ = priority;
}

// The handle copies the request into const fields, so a later request cannot change what an
// earlier handle stands for.
std::shared_ptr<KXResource> KXScalablePipeManagerManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXScalablePipeManager>(shared_from_this(), std::move(owner), requestedType_,
                                                 requestedPriority_);
}

// Each visited handle overwrites the result, so the last one wins; this relies on handles being
// enumerated in the order they were made. With live handles (1, 5) and (2, 9) the answer is (2,
// 9), and once the second is gone it is (1, 5) again.
std::pair<std::int64_t, std::int64_t> KXScalablePipeManagerManager::wantedTypeAndPriority() const {
  std::optional<std::pair<std::int64_t, std::int64_t>> newest;
  enumerateResourcesAs<KXScalablePipeManager>(
      [&](const std::shared_ptr<KXScalablePipeManager>& h) { newest = std::pair(h->type(), h->priority()); });
  return newest.value_or(std::pair(requestedType_, requestedPriority_));
}

std::shared_ptr<KXResource> KXScalablePipeManagerManager::newResourceWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  auto handle = KXResourceManager::newResourceWithDelegate(std::move(owner));
  // A handle made while the pipe is already connected must be given the flag here, because
  // setIsConnected() on the manager passes on changes alone. The flag is read after the base call,
  // so it includes whatever adding the handle changed.
  std::static_pointer_cast<KXScalablePipeManager>(handle)->setIsConnected(isConnected_);
  return handle;
}

std::shared_ptr<KXScalablePipeManager> KXScalablePipeManagerManager::newManagerWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::static_pointer_cast<KXScalablePipeManager>(newResourceWithDelegate(std::move(owner)));
}

// Copies a change of connection into the live handles. Owners are not called from here; they hear
// of the pipe through the connect and disconnect callbacks.
void KXScalablePipeManagerManager::setIsConnected(bool connected) {
  if (connected == isConnected_) return;
  isConnected_ = connected;
  enumerateResourcesAs<KXScalablePipeManager>(
      [&](const std::shared_ptr<KXScalablePipeManager>& h) { h->setIsConnected(connected); });
}

// The stack object has to be in manager_ before update() runs, since update() returns without
// registering when there is none. kxSelf needs this object to be owned by a shared_ptr already,
// which is why the work cannot move to the constructor.
void KXScalablePipeManagerManager::createResource() {
  KXResourceManager::createResource();
  manager_ = SJScalablePipeManager::create(kxSelf<SJScalablePipeManagerDelegate>(this), queue(),
                                           KXFactory::sharedFactory()->stackHost());
  update();
}

void KXScalablePipeManagerManager::destroyResource() {
  KXResourceManager::destroyResource();
  // Tests the request rather than the confirmation, so a registration the stack has not answered
  // yet is withdrawn too.
  if (didRequestEndpoint_) {
    didRequestEndpoint_ = false;
    KXLibraryLog().info("KXScalablePipeManagerManager: unregistering endpoint %@", name_);
    if (manager_) manager_->unregisterEndpoint(name_);
  }
  endpointIsRegistered_ = false;
  setIsConnected(false);
  // manager() hands out shared pointers, so the stack object may outlive the reset below; without
  // a delegate it no longer calls back here.
  if (manager_) manager_->setDelegate({});
  manager_.reset();
}

// Brings the registration in line with the live handles and the stack's state. It may be called
// repeatedly: with nothing changed and the stack powered on, it does nothing.
void KXScalablePipeManagerManager::update() {
  if (needsResource()) {
    // The wanted values are stored even while there is no stack object, so the first registration
    // already uses them.
    const auto [type, priority] = wantedTypeAndPriority();
    const bool changed = type != type_ || priority != priority_;
    type_ = type;
    priority_ = priority;
    if (!manager_) return;
    if (manager_->state() == SJManagerState::PoweredOn) {
      // Set at the request, not at the answer, so a second handle added before the stack replies
      // does not register the name twice.
      if (!didRequestEndpoint_) {
        didRequestEndpoint_ = true;
        KXLibraryLog().info("KXScalablePipeManagerManager: registering endpoint %@", name_);
        manager_->registerEndpoint(name_, type_, priority_);
      } else if (changed) {
        // The stack takes a registration by the endpoint's own manager as its new type.
        KXLibraryLog().info("KXScalablePipeManagerManager: registering endpoint %@ again as type %d", name_, type_);
        manager_->registerEndpoint(name_, type_, priority_);
      }
      return;
    }
    // Forgetting the request makes the next powered-on update register from scratch. A handle's
    // connected flag is dropped with it.
    didRequestEndpoint_ = false;
    endpointIsRegistered_ = false;
    setIsConnected(false);
    auto [availability, error] = availabilityForStackState(manager_->state(), kKXScalablePipeManagerErrorDomain);
    // Powered on is handled above: here "available" cannot come from the table.
    setAvailability(availability, error);
  } else if (manager_ && endpointIsRegistered_) {
    // didRequestEndpoint_ stays set until the stack confirms. If a handle appears in between,
    // update() does not register yet; scalablePipeManagerDidUnregisterEndpoint clears the flag and
    // its own update() registers again.
    endpointIsRegistered_ = false;
    if (manager_->state() == SJManagerState::PoweredOn) manager_->unregisterEndpoint(name_);
  }
}

void KXScalablePipeManagerManager::forEachOwner(const std::function<void(SJScalablePipeManagerDelegate&)>& call) {
  enumerateResourcesAs<KXScalablePipeManager>([&](const std::shared_ptr<KXScalablePipeManager>& h) {
    // The local shared_ptr keeps the owner alive during the call; a handle whose owner yields no
    // pipe delegate is skipped.
    if (auto owner = h->pipeOwner()) call(*owner);
  });
}

void KXScalablePipeManagerManager::scalablePipeManagerDidUpdateState(SJScalablePipeManager& manager) {
  // Runs before the owners are told, so an owner that looks at its handle from the callback finds
  // flags that match the new state.
  update();
  forEachOwner([&](SJScalablePipeManagerDelegate& owner) { owner.scalablePipeManagerDidUpdateState(manager); });
}

void KXScalablePipeManagerManager::scalablePipeManagerDidRegisterEndpoint(SJScalablePipeManager& manager,
                                                                          const std::string& name,
                                                                          const std::optional<Error>& error) {
  // Answers for other names leave this manager's state alone but still reach the owners below.
  if (name == name_) {
    if (error) {
      KXLibraryLog().error("KXScalablePipeManagerManager: registering %@ failed %@", name, *error);
      // didRequestEndpoint_ stays set after a failure, so update() does not retry while the stack
      // stays powered on and the wanted type and priority stay the same.
      setAvailability(kKXWillNotBecomeAvailable, error);
    } else {
      endpointIsRegistered_ = true;
      setAvailability(kKXAvailable, std::nullopt);
    }
  }
  forEachOwner(
      [&](SJScalablePipeManagerDelegate& owner) { owner.scalablePipeManagerDidRegisterEndpoint(manager, name, error); });
}

void KXScalablePipeManagerManager::scalablePipeManagerDidUnregisterEndpoint(SJScalablePipeManager& manager,
                                                                            const std::string& name) {
  if (name == name_) {
    // Both flags must be cleared before update(), which otherwise takes the endpoint as requested
    // and skips the new registration.
    didRequestEndpoint_ = false;
    endpointIsRegistered_ = false;
    setAvailability(kKXBecomingAvailable, std::nullopt);
    update();
  }
  forEachOwner([&](SJScalablePipeManagerDelegate& owner) { owner.scalablePipeManagerDidUnregisterEndpoint(manager, name); });
}

void KXScalablePipeManagerManager::scalablePipeManagerPipeDidConnect(SJScalablePipeManager& manager,
                                                                     const std::shared_ptr<SJPipe>& pipe) {
  // A callback from a stack object other than the current one, or for another pipe name, does not
  // touch the flag, though owners still receive it.
  if (&manager == manager_.get() && pipe->name() == name_) setIsConnected(true);
  forEachOwner([&](SJScalablePipeManagerDelegate& owner) { owner.scalablePipeManagerPipeDidConnect(manager, pipe); });
}

void KXScalablePipeManagerManager::scalablePipeManagerPipeDidDisconnect(SJScalablePipeManager& manager,
                                                                        const std::shared_ptr<SJPipe>& pipe,
                                                                        const std::optional<Error>& error) {
  if (&manager == manager_.get() && pipe->name() == name_) setIsConnected(false);
  forEachOwner(
      [&](SJScalablePipeManagerDelegate& owner) { owner.scalablePipeManagerPipeDidDisconnect(manager, pipe, error); });
}

// ---- concurrent pipe ----

ZRConcurrentPipeManager::ZRConcurrentPipeManager(KXLocalPairingAdd addPairedDevice)
    : KXResourceManager(KXFactory::queue()), addPairedDevice_(std::move(addPairedDevice)) {
  // Without a supplied function the default looks up the factory's bond key at call time. With a
  // key it uses the overload that takes one and returns; with no factory or no key it falls
  // through to the overload without.
  if (!addPairedDevice_) {
    addPairedDevice_ = [](const platform::Uuid& device, std::function<void(const std::optional<Error>&)> completion,
                          std::shared_ptr<platform::dispatch::Queue> queue) {
      auto factory = KXFactory::sharedFactory();
      if (auto key = factory ? factory->stackHost()->bondKey(device) : std::nullopt) {
        return platform::messaging::RVXLocalPairingAddPairedDevice(device, *key, std::move(completion),
                                                                   std::move(queue));
      }
      platform::messaging::RVXLocalPairingAddPairedDevice(device, std::move(completion), std::move(queue));
    };
  }
}

std::shared_ptr<KXResource> ZRConcurrentPipeManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<ZRConcurrentPipe>(shared_from_this(), std::move(owner));
}

std::shared_ptr<ZRConcurrentPipe> ZRConcurrentPipeManager::newRVXPairingToUUID(const platform::Uuid& uuid,
                                                                               std::weak_ptr<KXResourceOwnerDelegate> owner) {
  if (uuid_ && *uuid_ != uuid) return nullptr;
  // Must be set before the handle is made, because createResource() reads it and makes no pairing
  // call without it. A second request for the same device passes the check above and shares the
  // manager.
  uuid_ = uuid;
  return std::static_pointer_cast<ZRConcurrentPipe>(newResourceWithDelegate(std::move(owner)));
}

// Resetting forgets the device and both outcomes. Raising the generation also cuts off a call in
// flight: one started at generation 0 finds 1 when it completes, and its answer is dropped.
void ZRConcurrentPipeManager::setUuid(const std::optional<platform::Uuid>& uuid) {
  if (uuid) return;
  uuid_.reset();
  rvxIsPaired_ = false;
  rvxPairingFailureError_.reset();
  ++generation_;
}

void ZRConcurrentPipeManager::createResource() {
  KXResourceManager::createResource();
  // Outcomes are kept when the last handle goes, so a new first handle is answered from them
  // without another pairing call.
  if (rvxIsPaired_) {
    setAvailability(kKXAvailable, std::nullopt);
    return;
  }
  if (rvxPairingFailureError_) {
    setAvailability(kKXWillNotBecomeAvailable, rvxPairingFailureError_);
    return;
  }
  if (!uuid_) return;
  ZRClientLog().info("Calling RVX RVXLocalPairingAddPairedDevice %@", *uuid_);
  // A weak pointer keeps the pending completion from prolonging the manager's life.
  std::weak_ptr<ZRConcurrentPipeManager> weak = std::static_pointer_cast<ZRConcurrentPipeManager>(shared_from_this());
  addPairedDevice_(
      *uuid_,
      [weak, generation = generation_, uuid = *uuid_](const std::optional<Error>& error) {
        ZRClientLog().info("RVX RVXLocalPairingAddPairedDevice %@ completed with error %@", uuid, error);
        auto self = weak.lock();
        // An answer for a manager that was reset meanwhile belongs to nobody.
        if (!self || self->generation_ != generation) return;
        if (error) {
          // The outcome is stored even if no handle is left, for the next createResource() to use;
          // availability is touched just while a handle needs it.
          self->rvxPairingFailureError_ = error;
          if (self->needsResource()) self->setAvailability(kKXWillNotBecomeAvailable, error);
        } else {
          self->rvxIsPaired_ = true;
          if (self->needsResource()) self->setAvailability(kKXAvailable, std::nullopt);
        }
      },
      queue());
}

}  // namespace quellind
