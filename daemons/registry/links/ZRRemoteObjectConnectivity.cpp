// The connectivity half of ZRRemoteObject: the default-paired-device rule, the available and
// unavailable notices, the nearby and connected notices, holding the link disconnected, the
// device identifiers and the traffic classes.
#include <algorithm>
#include <mutex>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/links/ZRRemoteObject.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/RVXLocalPairing.h"

namespace quellind {

using platform::Error;
using platform::dispatch::Queue;
using platform::messaging::kRVXVersionAbsent;
using platform::messaging::RVXAccountList;
using platform::messaging::RVXDevice;
using platform::messaging::RVXDeviceList;
using platform::messaging::RVXService;

namespace {

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

}  // namespace

// ---- the default-paired-device queue's fields ------------------------------------------------

std::shared_ptr<ZRImmutableRVXDevice> ZRRemoteObject::defaultPairedDevice() const {
  std::shared_ptr<ZRImmutableRVXDevice> device;
  defaultPairedDeviceQueue_->sync([&] { device = disconnected_ ? nullptr : defaultPairedDevice_; });
  return device;
}

std::shared_ptr<ZRImmutableRVXDevice> ZRRemoteObject::rawDefaultPairedDevice() const {
  std::shared_ptr<ZRImmutableRVXDevice> device;
  defaultPairedDeviceQueue_->sync([&] { device = defaultPairedDevice_; });
  return device;
}

void ZRRemoteObject::setDefaultPairedDevice(std::shared_ptr<ZRImmutableRVXDevice> device) {
  auto self = shared_from_this();
  defaultPairedDeviceQueue_->async(
      [self, device = std::move(device)]() mutable { self->setDefaultPairedDeviceOnQueue(std::move(device)); });
}

void ZRRemoteObject::setDefaultPairedDeviceOnQueue(std::shared_ptr<ZRImmutableRVXDevice> device) {
  defaultPairedDeviceQueue_->assertCurrent();
  defaultPairedDevice_ = std::move(device);
  setRVXNearbyOnQueue(defaultPairedDevice_ && defaultPairedDevice_->isNearby());
  setRVXConnectedOnQueue(defaultPairedDevice_ && defaultPairedDevice_->isConnected());
}

bool ZRRemoteObject::isRVXNearby() const {
  bool nearby = false;
  defaultPairedDeviceQueue_->sync([&] { nearby = !disconnected_ && isRVXNearby_; });
  return nearby;
}

bool ZRRemoteObject::isRVXConnected() const {
  bool connected = false;
  defaultPairedDeviceQueue_->sync([&] { connected = !disconnected_ && isRVXConnected_; });
  return connected;
}

void ZRRemoteObject::setRVXNearby(bool nearby) {
  auto self = shared_from_this();
  defaultPairedDeviceQueue_->async([self, nearby] { self->setRVXNearbyOnQueue(nearby); });
}

void ZRRemoteObject::setRVXConnected(bool connected) {
  auto self = shared_from_this();
  defaultPairedDeviceQueue_->async([self, connected] { self->setRVXConnectedOnQueue(connected); });
}

void ZRRemoteObject::setRVXNearbyOnQueue(bool nearby) {
  defaultPairedDeviceQueue_->assertCurrent();
  isRVXNearby_ = nearby;
  ZRDaemonLog().debug("Nearby=%{public}@ for %{public}@", nearby, serviceName_);
  generateNearbyConnectedDelegateCalls();
}

void ZRRemoteObject::setRVXConnectedOnQueue(bool connected) {
  defaultPairedDeviceQueue_->assertCurrent();
  isRVXConnected_ = connected;
  ZRDaemonLog().debug("Connected=%{public}@ for %{public}@", connected, serviceName_);
  generateNearbyConnectedDelegateCalls();
}

void ZRRemoteObject::generateNearbyConnectedDelegateCalls() {
  defaultPairedDeviceQueue_->assertCurrent();
  const bool nearby = !disconnected_ && isRVXNearby_;
  const bool connected = !disconnected_ && isRVXConnected_;
  if (nearby != wasRVXNearby_) {
    wasRVXNearby_ = nearby;
    ZRDaemonLog().log("Announcing nearby=%{public}@ for %{public}@", nearby, serviceName_);
    forEachReceiver(true, [nearby](ZRRemoteObjectConnectivityObserver& receiver,
                                   const std::shared_ptr<ZRRemoteObject>& link) {
      receiver.remoteObjectIsNearby(link, nearby);
    });
  }
  if (connected != wasRVXConnected_) {
    wasRVXConnected_ = connected;
    ZRDaemonLog().log("Announcing connected=%{public}@ for %{public}@", connected, serviceName_);
    forEachReceiver(true, [connected](ZRRemoteObjectConnectivityObserver& receiver,
                                      const std::shared_ptr<ZRRemoteObject>& link) {
      receiver.remoteObjectIsConnected(link, connected);
    });
  }
}

bool ZRRemoteObject::isDisconnected() const {
  bool disconnected = false;
  defaultPairedDeviceQueue_->sync([&] { disconnected = disconnected_; });
  return disconnected;
}

void ZRRemoteObject::setDisconnected(bool disconnected) {
  auto self = shared_from_this();
  defaultPairedDeviceQueue_->async([self, disconnected] {
    if (disconnected != self->disconnected_) {
      self->disconnected_ = disconnected;
      ZRDaemonLog().log("Disconnected=%d, for %{public}@", disconnected ? 1 : 0, self->serviceName_);
      // The device is taken from the service as it is now, on the queue that takes the
      // service's notices. Taken on the client queue, a reading made just before a notice
      // could be stored after the notice's own, leaving the link without the device the
      // service has and with no notice left to announce it.
      self->rvxQueue_->async([self, disconnected] {
        auto service = self->service();
        self->fireRVXAvailableDelegateIfNeeded(
            service ? self->areAccountsAndDevicesPresent(service->accounts(), service->devices())
                    : self->rawDefaultPairedDevice());
        if (!disconnected) self->updateTrafficClassesOnQueue();
      });
    }
    self->generateNearbyConnectedDelegateCalls();
  });
}

bool ZRRemoteObject::isRVXConnectedNotification() const {
  bool announced = false;
  defaultPairedDeviceQueue_->sync([&] { announced = isRVXConnectedNotification_; });
  return announced;
}

void ZRRemoteObject::setIsRVXConnectedNotification(bool announced) {
  auto self = shared_from_this();
  defaultPairedDeviceQueue_->async([self, announced] { self->isRVXConnectedNotification_ = announced; });
}

bool ZRRemoteObject::hasAccounts() const {
  bool has = false;
  defaultPairedDeviceQueue_->sync([&] { has = hasAccounts_; });
  return has;
}

void ZRRemoteObject::setHasAccounts(bool hasAccounts) {
  auto self = shared_from_this();
  defaultPairedDeviceQueue_->async([self, hasAccounts] {
    if (self->hasAccounts_ != hasAccounts) self->hasAccounts_ = hasAccounts;
  });
}

std::optional<std::set<std::string>> ZRRemoteObject::deviceUniqueIdentifiers() const {
  std::optional<std::set<std::string>> identifiers;
  defaultPairedDeviceQueue_->sync([&] { identifiers = deviceUniqueIdentifiers_; });
  return identifiers;
}

void ZRRemoteObject::setDeviceUniqueIdentifiers(std::set<std::string> identifiers) {
  auto self = shared_from_this();
  defaultPairedDeviceQueue_->async([self, identifiers = std::move(identifiers)]() mutable {
    if (self->deviceUniqueIdentifiers_ && *self->deviceUniqueIdentifiers_ == identifiers) return;
    self->deviceUniqueIdentifiers_ = std::move(identifiers);
    self->forEachReceiver(false, [](ZRRemoteObjectConnectivityObserver& receiver,
                                    const std::shared_ptr<ZRRemoteObject>& link) {
      receiver.remoteObjectDevicesChanged(link);
    });
  });
}

bool ZRRemoteObject::isAlwaysConnected() const {
  bool always = false;
  rvxQueue_->sync([&] { always = alwaysConnected_; });
  return always;
}

void ZRRemoteObject::setIsAlwaysConnected(bool alwaysConnected) {
  auto self = shared_from_this();
  rvxQueue_->async([self, alwaysConnected] {
    self->alwaysConnected_ = alwaysConnected;
    if (alwaysConnected) self->resumeMessageDeliveryQueue();
  });
}

// ---- delegate and observers ----------------------------------------------------------------

std::shared_ptr<ZRRemoteObjectDelegate> ZRRemoteObject::delegate() const {
  std::shared_ptr<ZRRemoteObjectDelegate> delegate;
  delegateQueue_->sync([&] { delegate = delegate_.lock(); });
  return delegate;
}

void ZRRemoteObject::setDelegate(std::weak_ptr<ZRRemoteObjectDelegate> delegate) {
  auto self = shared_from_this();
  delegateQueue_->async([self, delegate = std::move(delegate)]() mutable { self->delegate_ = std::move(delegate); });
}

void ZRRemoteObject::addConnectivityObserver(std::weak_ptr<ZRRemoteObjectConnectivityObserver> observer) {
  auto self = shared_from_this();
  delegateQueue_->async([self, observer = std::move(observer)]() mutable {
    self->connectivityObservers_.push_back(std::move(observer));
    std::erase_if(self->connectivityObservers_, [](const auto& entry) { return entry.expired(); });
  });
}

void ZRRemoteObject::removeConnectivityObserver(const ZRRemoteObjectConnectivityObserver* observer) {
  delegateQueue_->sync([&] {
    auto it = std::find_if(connectivityObservers_.begin(), connectivityObservers_.end(),
                           [observer](const auto& entry) { return entry.lock().get() == observer; });
    if (it != connectivityObservers_.end()) connectivityObservers_.erase(it);
  });
}

std::vector<std::shared_ptr<ZRRemoteObjectConnectivityObserver>> ZRRemoteObject::connectivityObservers() const {
  std::vector<std::shared_ptr<ZRRemoteObjectConnectivityObserver>> live;
  delegateQueue_->sync([&] {
    for (const auto& entry : connectivityObservers_)
      if (auto observer = entry.lock()) live.push_back(std::move(observer));
  });
  return live;
}

void ZRRemoteObject::setConnectivityObservers(std::vector<std::weak_ptr<ZRRemoteObjectConnectivityObserver>> observers) {
  auto self = shared_from_this();
  delegateQueue_->async(
      [self, observers = std::move(observers)]() mutable { self->connectivityObservers_ = std::move(observers); });
}

void ZRRemoteObject::forEachReceiver(
    bool includeObservers,
    const std::function<void(ZRRemoteObjectConnectivityObserver&, const std::shared_ptr<ZRRemoteObject>&)>& call) {
  std::vector<std::weak_ptr<ZRRemoteObjectConnectivityObserver>> receivers;
  delegateQueue_->sync([&] {
    if (auto delegate = delegate_.lock()) receivers.push_back(std::static_pointer_cast<ZRRemoteObjectConnectivityObserver>(delegate));
    if (includeObservers)
      for (const auto& entry : connectivityObservers_) receivers.push_back(entry);
  });
  auto self = shared_from_this();
  for (auto& receiver : receivers) {
    clientQueue_->async([self, receiver, call] {
      if (auto live = receiver.lock()) call(*live, self);
    });
  }
}

// ---- evaluations ---------------------------------------------------------------------------

std::shared_ptr<ZRImmutableRVXDevice> ZRRemoteObject::areAccountsAndDevicesPresent(const RVXAccountList& accounts,
                                                                                   const RVXDeviceList& devices) {
  setHasAccounts(!accounts.empty());
  std::shared_ptr<ZRImmutableRVXDevice> result;
  for (const auto& device : devices) {
    if (!device->isDefaultPairedDevice()) continue;
    if (!accounts.empty() && (device->pairingProtocolVersion() != kRVXVersionAbsent ||
                              device->maxCompatibilityVersion() != kRVXVersionAbsent))
      result = ZRImmutableRVXDevice::initWithRVXDevice(device);
    break;
  }
  ZRDaemonLog().log("%{public}s: %{public}@", result ? "ready" : "not ready", serviceName_);
  return result;
}

void ZRRemoteObject::fireRVXAvailableDelegateIfNeeded(const std::shared_ptr<ZRImmutableRVXDevice>& device) {
  rvxQueue_->assertCurrent();
  setDefaultPairedDevice(device);
  bool disconnected = false, announced = false;
  defaultPairedDeviceQueue_->sync([&] {
    disconnected = disconnected_;
    announced = isRVXConnectedNotification_;
  });
  ZRDaemonLog().log("Evaluated %{public}@: device %@, announced %{public}@, disconnected %{public}@", serviceName_,
                    device, announced, disconnected);
  if (disconnected || !device) {
    if (announced) announceUnavailable();
    return;
  }
  announceAvailable(device);
}

void ZRRemoteObject::announceAvailable(const std::shared_ptr<ZRImmutableRVXDevice>& device) {
  setIsRVXConnectedNotification(true);
  forEachReceiver(true, [device](ZRRemoteObjectConnectivityObserver& receiver,
                                 const std::shared_ptr<ZRRemoteObject>& link) {
    receiver.remoteObjectRVXServiceAvailable(link, device);
  });
  // After the notices, so the owner hears of the device before its held messages run.
  resumeMessageDeliveryQueue();
}

void ZRRemoteObject::announceUnavailable() {
  setIsRVXConnectedNotification(false);
  if (!alwaysConnected_) suspendMessageDeliveryQueue();
  forEachReceiver(true, [](ZRRemoteObjectConnectivityObserver& receiver, const std::shared_ptr<ZRRemoteObject>& link) {
    receiver.remoteObjectRVXServiceUnavailable(link);
  });
}

void ZRRemoteObject::evaluateNearbyConnected(const std::shared_ptr<RVXService>& service) {
  setDefaultPairedDevice(areAccountsAndDevicesPresent(service->accounts(), service->devices()));
}

void ZRRemoteObject::serviceActiveAccountsChanged(const std::shared_ptr<RVXService>& service,
                                                  const RVXAccountList& accounts) {
  if (!isOwnService(service)) return;
  fireRVXAvailableDelegateIfNeeded(areAccountsAndDevicesPresent(accounts, service->devices()));
}

void ZRRemoteObject::serviceDevicesChanged(const std::shared_ptr<RVXService>& service, const RVXDeviceList& devices) {
  if (!isOwnService(service)) return;
  for (const auto& d : devices) {
    ZRDaemonLog().log(
        "Device %@ override %@ service %{public}@ name %@ build %{public}@ compatibility %lld-%lld pairing protocol "
        "%lld default %{public}@ active %{public}@ nearby %{public}@ connected %{public}@",
        d->nsuuid(), d->uniqueIDOverride(), d->service(), d->name(), d->productBuildVersion(),
        d->minCompatibilityVersion(), d->maxCompatibilityVersion(), d->pairingProtocolVersion(),
        d->isDefaultPairedDevice(), d->isActive(), d->isNearby(), d->isConnected());
  }
  fireRVXAvailableDelegateIfNeeded(areAccountsAndDevicesPresent(service->accounts(), devices));
  auto classes = trafficClasses();
  if (!classes || classes->empty()) updateTrafficClassesOnQueue();
  updateRVXDeviceUniqueIdentifiers();
}

void ZRRemoteObject::serviceNearbyDevicesChanged(const std::shared_ptr<RVXService>& service,
                                                 const RVXDeviceList& devices) {
  (void)devices;
  if (!this->service() || !service) return;  // invalidated
  evaluateNearbyConnected(service);
}

void ZRRemoteObject::serviceConnectedDevicesChanged(const std::shared_ptr<RVXService>& service,
                                                    const RVXDeviceList& devices) {
  (void)devices;
  if (!this->service() || !service) return;
  evaluateNearbyConnected(service);
}

void ZRRemoteObject::serviceDidSwitchActivePairedDevice(const std::shared_ptr<RVXService>& service,
                                                        const std::shared_ptr<RVXDevice>& device,
                                                        std::function<void()> acknowledgementBlock) {
  ZRDaemonLog().log("Active paired device switched on %{public}@: %{public}s", serviceName_,
                    device ? "ready" : "not ready");
  if (!isOwnService(service)) return;
  ZRDaemonLog().log("Acknowledging the switch on %{public}@", serviceName_);
  if (acknowledgementBlock) acknowledgementBlock();
  ZRDaemonLog().log("Acknowledged the switch on %{public}@", serviceName_);
  auto snapshot = ZRImmutableRVXDevice::initWithRVXDevice(device);
  forEachReceiver(true, [snapshot](ZRRemoteObjectConnectivityObserver& receiver,
                                   const std::shared_ptr<ZRRemoteObject>& link) {
    receiver.remoteObjectDefaultPairedDeviceDidChange(link, snapshot);
  });
  // The service tells of the switch on this queue; the notices are given here and now, in turn
  // with the service's other notices. Queued for later, they would run after notices that came
  // behind the switch and store the switched-to device over what those said.
  fireRVXAvailableDelegateIfNeeded(ZRImmutableRVXDevice::initWithRVXDevice(device));
  // The service reset the classes of both devices before telling of the switch, and the
  // classes asked for at that reset were the old default's: the new default's are asked for.
  updateTrafficClassesOnQueue();
}

void ZRRemoteObject::serviceAllowedTrafficClassifiersDidReset(const std::shared_ptr<RVXService>& service) {
  (void)service;
  ZRDaemonLog().log("Allowed traffic classifiers were reset on %{public}@", serviceName_);
  if (!this->service()) return;
  updateTrafficClassesOnQueue();
}

void ZRRemoteObject::updateRVXDeviceUniqueIdentifiers() {
  auto service = this->service();
  if (!service) return;
  std::set<std::string> identifiers;
  for (const auto& device : service->devices())
    if (device->uniqueIDOverride()) identifiers.insert(*device->uniqueIDOverride());
  setDeviceUniqueIdentifiers(std::move(identifiers));
}

// ---- traffic classes -----------------------------------------------------------------------

std::optional<std::set<std::string>> ZRRemoteObject::trafficClasses() const {
  auto device = defaultPairedDevice();
  if (!device) return std::nullopt;
  struct Answer {
    std::mutex mutex;
    std::set<std::string> classes;
  };
  auto answer = std::make_shared<Answer>();
  platform::dispatch::Semaphore done;
  std::string name = serviceName_;
  platform::messaging::RVXLocalPairingGetAllowedTrafficClassifiersForDevice(
      device->mutableRVXDevice(),
      [answer, done, name](const std::set<std::string>& classes, const std::optional<Error>& error) mutable {
        if (error)
          ZRDaemonLog().error("Getting the allowed traffic classes on %{public}@ failed: %{public}@", name,
                              error->description());
        {
          std::lock_guard lock(answer->mutex);
          answer->classes = classes;
        }
        done.signal();
      },
      Queue::global(platform::dispatch::QoS::Default));
  // The link service may never answer; a messaging queue blocked for good would stop every
  // send and report of this link.
  if (!done.wait(kZRTrafficClassesQueryTimeout)) {
    ZRDaemonLog().error("Getting the allowed traffic classes on %{public}@ timed out", serviceName_);
    return std::set<std::string>{};
  }
  std::lock_guard lock(answer->mutex);
  return answer->classes;
}

void ZRRemoteObject::updateTrafficClasses() {
  auto self = shared_from_this();
  rvxQueue_->async([self] { self->updateTrafficClassesOnQueue(); });
}

void ZRRemoteObject::updateTrafficClassesOnQueue() {
  rvxQueue_->assertCurrent();
  auto device = defaultPairedDevice();
  if (!device) return;
  std::weak_ptr<ZRRemoteObjectDelegate> weak = delegate();
  if (weak.expired()) return;
  auto self = shared_from_this();
  clientQueue_->async([self, weak, device] {
    auto delegate = weak.lock();
    if (!delegate) return;
    auto classes = delegate->remoteObjectNeedsTrafficClasses(self, device);
    if (!classes) return;
    self->rvxQueue_->async([self, device, classes = std::move(classes)] {
      // The classes were chosen for the device that was the default when asked. After a
      // switch in between they are the other device's (the check class of a device that is
      // not active, say), and would hold back all but the check messages of the new one
      // with no later notice to lift them: the new default's are asked for instead.
      auto now = self->defaultPairedDevice();
      if (now && now->nsuuid() != device->nsuuid()) return self->updateTrafficClassesOnQueue();
      self->updateTrafficClassesWithClassesOnQueue(classes);
    });
  });
}

void ZRRemoteObject::updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses> classes) {
  if (!classes) return;
  auto self = shared_from_this();
  rvxQueue_->async([self, classes = std::move(classes)] { self->updateTrafficClassesWithClassesOnQueue(classes); });
}

void ZRRemoteObject::updateTrafficClassesWithClassesOnQueue(
    const std::shared_ptr<ZRRemoteObjectTrafficClasses>& classes) {
  rvxQueue_->assertCurrent();
  auto device = defaultPairedDevice();
  if (!device) return;
  ZRDaemonLog().log("Setting traffic classes on %{public}@: %{public}@", serviceName_,
                    joined(classes->trafficClasses));
  std::string name = serviceName_;
  platform::messaging::RVXLocalPairingSetAllowedTrafficClassifiersForDevice(
      classes->trafficClasses, device->mutableRVXDevice(),
      [name](const std::optional<Error>& error) {
        if (error)
          ZRDaemonLog().error("Setting traffic classes on %{public}@ failed: %{public}@", name, error->description());
      },
      rvxQueue_);
  if (classes->shouldDropUnmatchingTraffic) {
    ZRDaemonLog().log("dropping unmatching traffic");
    platform::messaging::RVXLocalPairingDropAllMessagesWithoutAnyAllowedTrafficClassifier(
        device->mutableRVXDevice(),
        [name](const std::optional<Error>& error) {
          if (error)
            ZRDaemonLog().error("Dropping unmatching traffic on %{public}@ failed: %{public}@", name,
                                error->description());
        },
        rvxQueue_);
  }
}

}  // namespace quellind
