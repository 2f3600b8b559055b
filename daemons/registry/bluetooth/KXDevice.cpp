#include "daemons/registry/bluetooth/KXDevice.h"

#include "daemons/registry/bluetooth/KXCharacteristicWriter.h"
#include "daemons/registry/bluetooth/KXDeviceCollection.h"
#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Date;
using platform::Dictionary;
using platform::Error;

std::atomic<std::uint64_t> KXDevice::retryCount_{0};

namespace {

constexpr double kScannedLifetime = 5.0;
constexpr double kPairingRequestLifetime = 60.0;

bool isRecent(const std::optional<Date>& date, double seconds) {
  if (!date) return false;
  double age = Date::now().secondsSince(*date);
  return age >= 0 && age <= seconds;
}

bool inWindow(std::optional<std::int64_t> rssi, const char* key, std::int64_t fallback) {
  std::int64_t value = rssi.value_or(0);
  std::int64_t minimum = KXFactory::integerPreference(key, kKXPlatformPreferencesDomain).value_or(fallback);
  return minimum < value && value <= 20;
}

Error pairingCancelledError() {
  return Error::withDescription(kKXTarnwickErrorDomain, kKXPairingCancelledCode, "Pairing cancelled");
}

}  // namespace

// ---- KXDeviceInfo ----

KXDeviceInfo::KXDeviceInfo(std::shared_ptr<SJPeer> peer) : peer_(std::move(peer)), uuid_(peer_->identifier()) {}

std::shared_ptr<KXDevice> KXDeviceInfo::newPeripheralDeviceWithAdvertisementData(const Dictionary& advertisementData,
                                                                                 std::optional<std::int64_t> rssi) {
  auto device = KXDevice::newDeviceWithInfo(shared_from_this(), advertisementData, rssi);
  device_ = device;
  return device;
}

std::shared_ptr<KXDevice> KXDeviceInfo::newCentralDevice() {
  auto device = KXDevice::newDeviceWithInfo(shared_from_this());
  device_ = device;
  return device;
}

const std::shared_ptr<KXPeripheralObserverFactory>& KXDeviceInfo::peripheralFactory() {
  if (!peripheralFactory_) {
    if (auto peripheral = std::dynamic_pointer_cast<SJPeripheral>(peer_)) {
      peripheralFactory_ = KXPeripheralObserverFactory::initWithPeripheral(peripheral);
    }
  }
  return peripheralFactory_;
}

std::shared_ptr<KXResource> KXDeviceInfo::newConnectorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  auto device = device_.lock();
  if (!device) return nullptr;
  if (!connectors_) {
    if (device->isPeripheral() && peripheralFactory()) {
      connectors_ = peripheralFactory()->connectorManager();
    } else {
      connectors_ = std::make_shared<KXNullResourceManager>(KXFactory::queue());
    }
  }
  return connectors_->newResourceWithDelegate(std::move(owner));
}

void KXDeviceInfo::reset() {
  peripheralFactory_.reset();
  peer_.reset();
  connectors_.reset();
}

bool KXDeviceInfo::isPairing() const {
  auto device = device_.lock();
  return device && device->isPairing();
}

void KXDeviceInfo::devicePeerDidInvalidate(KXDevice&, std::shared_ptr<SJPeer> peer) {
  auto keep = shared_from_this();
  if (peer_) reset();
  if (auto collection = delegate_.lock()) collection->deviceInfoPeerDidInvalidate(*this, peer);
}

void KXDeviceInfo::deviceDidDeallocate() {
  if (auto collection = delegate_.lock()) collection->deviceInfoDeviceDidDeallocate(*this);
  reset();
}

void KXDeviceInfo::devicePairingFailure() {
  if (auto collection = delegate_.lock()) collection->deviceInfoPairingFailure(*this);
}

void KXDeviceInfo::devicePairingSuccess() {
  if (auto collection = delegate_.lock()) collection->deviceInfoPairingSuccess(*this);
}

// ---- KXDevice ----

KXDevice::KXDevice(Private, std::shared_ptr<KXDeviceInfo> info)
    : info_(std::move(info)), isPeripheral_(info_->peer() && info_->peer()->isPeripheral()) {
  KXLifecycleLog().debug("init %@[%p]", "KXDevice", static_cast<const void*>(this));
}

KXDevice::~KXDevice() {
  KXLifecycleLog().debug("dealloc %@[%p]", "KXDevice", static_cast<const void*>(this));
  if (pairingTimer_) pairingTimer_->cancel();
  info_->deviceDidDeallocate();
}

std::shared_ptr<KXDevice> KXDevice::newDeviceWithInfo(const std::shared_ptr<KXDeviceInfo>& info,
                                                      const Dictionary& advertisementData,
                                                      std::optional<std::int64_t> rssi) {
  auto device = std::make_shared<KXDevice>(Private{}, info);
  device->updateWithPeripheral(std::dynamic_pointer_cast<SJPeripheral>(info->peer()), advertisementData, rssi);
  return device;
}

std::shared_ptr<KXDevice> KXDevice::newDeviceWithInfo(const std::shared_ptr<KXDeviceInfo>& info) {
  auto device = std::make_shared<KXDevice>(Private{}, info);
  device->updateWithPeer(info->peer());
  return device;
}

bool KXDevice::isInRangeWithRSSI(std::optional<std::int64_t> rssi) { return inWindow(rssi, "MinimumRSSIValue", -80); }

bool KXDevice::isProximateWithRSSI(std::optional<std::int64_t> rssi) {
  return inWindow(rssi, "MinimumProxRSSIValue", -53);
}

std::optional<std::string> KXDevice::stringFromSJPairingType(std::int64_t type) { return stringFromPairingType(type); }

std::optional<std::string> KXDevice::stringFromPairingPhase(std::uint64_t phase) {
  switch (phase) {
    case 0: return "KXPairingPhaseIdle";
    case 1: return "KXPairingPhaseWaitForAgent";
    case 2: return "KXPairingPhaseConnect";
    case 3: return "KXPairingPhaseStartToPair";
    default: return std::nullopt;
  }
}

bool KXDevice::displayable() const { return (isInRangeWithRSSI(rssi_) || !isPeripheral_) && !name_.empty(); }

bool KXDevice::proximate() const { return (isProximateWithRSSI(rssi_) || !isPeripheral_) && !name_.empty(); }

void KXDevice::updateDates() {
  auto now = Date::now();
  if (displayable()) {
    lastDisplayableDate_ = now;
    displayableName_ = name_;
    displayableRSSI_ = rssi_;
  }
  if (proximate()) lastProximateDate_ = now;
}

void KXDevice::updateWithPeripheral(const std::shared_ptr<SJPeripheral>& peripheral, const Dictionary& advertisementData,
                                    std::optional<std::int64_t> rssi) {
  std::string name;
  if (const auto* local = advertisementData.get(kSJAdvertisementDataLocalNameKey).asString()) {
    name = *local;
  } else if (peripheral) {
    name = peripheral->name();
  }
  if (!isInRangeWithRSSI(rssi)) return;
  name_ = std::move(name);
  rssi_ = rssi;
  lastDiscoveredDate_ = Date::now();
  updateDates();
}

bool KXDevice::updateWithPeer(const std::shared_ptr<SJPeer>& peer) {
  if (peer && peer->isPeripheral()) name_ = peer->name();
  lastPairingRequestDate_ = Date::now();
  updateDates();
  return true;
}

bool KXDevice::isExpired() {
  if (!peer()) return true;
  if (isPairing()) return false;
  if (KXPeripheralConnectorManagerFactory::sharedConnectorManagerFactory().isConnected(uuid())) {
    lastDiscoveredDate_ = Date::now();
    return false;
  }
  if (lastDiscoveredDate_) {
    if (!isRecent(lastDiscoveredDate_, kScannedLifetime)) return true;
    if (!lastPairingRequestDate_) return false;
    return !isRecent(lastPairingRequestDate_, kPairingRequestLifetime);
  }
  if (!lastPairingRequestDate_) return true;
  return !isRecent(lastPairingRequestDate_, kPairingRequestLifetime);
}

bool KXDevice::isDisplayabilityExpired() {
  if (isExpired()) return true;
  if (isPairing()) return false;
  return !isRecent(lastDisplayableDate_, kScannedLifetime);
}

bool KXDevice::isProximateExpired() {
  if (isDisplayabilityExpired()) return true;
  if (isPairing()) return false;
  return !isRecent(lastProximateDate_, kScannedLifetime);
}

std::shared_ptr<KXPeripheralObserver> KXDevice::newObserverWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  auto& factory = info_->peripheralFactory();
  return factory ? factory->newObserverWithDelegate(std::move(owner)) : nullptr;
}

void KXDevice::writeData(const platform::Data& data, std::function<void()> begin,
                         std::function<void(const std::optional<Error>&)> completion) {
  auto observer = newObserverWithDelegate({});
  if (!observer) {
    // A central that connected to us has no characteristics of ours to write.
    if (completion) {
      KXFactory::queue()->async([completion] {
        completion(makeError(kSJErrorNotConnected, "The device is not a peripheral of this phone"));
      });
    }
    return;
  }
  auto writer =
      KXCharacteristicWriter::initWithPeripheral(observer, kKXPairingServiceUUID, kKXSwitchModesCharacteristicUUID);
  writer->writeData(data, std::move(begin), std::move(completion));
}

std::string KXDevice::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("KXDevice[") + address + "] " + uuid().string() + " name=" + name_;
}

// ---- pairing ----

void KXDevice::later(std::function<void(KXDevice&)> work) {
  KXFactory::queue()->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

bool KXDevice::isOwnPeer(const std::shared_ptr<SJPeer>& peer) const { return peer && peer->identifier() == uuid(); }

bool KXDevice::hasPairer() const { return pairers_ && pairers_->hasPairer(); }

const std::shared_ptr<KXPairerList>& KXDevice::pairers() {
  if (!pairers_) pairers_ = std::make_shared<KXPairerList>(info_, weak_from_this());
  return pairers_;
}

double KXDevice::pairingTimeoutSeconds() const {
  if (!enableOOBPairing_) return 120.0;
  const auto& value = parameters_.get("bluetoothTimeout");
  return value.isNumber() ? value.doubleValue() : 14.0;
}

std::shared_ptr<KXPairer> KXDevice::newPairerWithDelegate(std::shared_ptr<KXPairerDelegate> delegate,
                                                          std::optional<Dictionary> parameters) {
  if (hasPairer()) {
    KXLibraryLog().error("newPairer called when pairing or ending pairing");
    return nullptr;
  }
  auto pairer = pairers()->newPairerWithDelegate(std::move(delegate), std::move(parameters));
  if (pairer && !isPairing()) {
    later([](KXDevice& d) {
      if (!d.isPairing()) d.updateAndEnterState(KXPairingPhase::KXPairingPhaseWaitForAgent);
    });
  }
  return pairer;
}

void KXDevice::setEnableOOBPairing(bool enable) {
  if (enable == enableOOBPairing_) return;
  enableOOBPairing_ = enable;
  enableOOBPairingIsSet_ = false;
  update();
}

void KXDevice::forceDisconnect() {
  if (auto connector = std::dynamic_pointer_cast<KXPeripheralConnector>(pairingConnector_)) {
    connector->setPeripheralConnectorShouldForceDisconnect();
    connector->peripheralWasInvalidated();
  }
}

void KXDevice::updateAndEnterState(std::optional<KXPairingPhase> requested) {
  auto keep = shared_from_this();
  using P = KXPairingPhase;
  if (requested && *requested != pairingPhase_) {
    KXLibraryLog().debug("%@: KXDevice updateAndEnterState %@ --> %@", uuid(),
                         stringFromPairingPhase(static_cast<std::uint64_t>(pairingPhase_)),
                         stringFromPairingPhase(static_cast<std::uint64_t>(*requested)));
    if (pairingPhase_ == P::KXPairingPhaseIdle) {
      if (pairingTimer_) pairingTimer_->cancel();
      std::weak_ptr<KXDevice> weak = keep;
      pairingTimer_ = KXFactory::newTimer(pairingTimeoutSeconds(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->pairingTimer_.reset();
        self->cancelPairingWithError(Error(kKXSindralErrorDomain, kKXPairingTimeoutCode,
                                           Dictionary{{"string", platform::Value("pairing timeout")}}));
      });
    }
    switch (*requested) {
      case P::KXPairingPhaseIdle:
        if (pairingTimer_) pairingTimer_->cancel();
        pairingTimer_.reset();
        endingPairing_ = true;
        runEndingSteps();
        break;
      case P::KXPairingPhaseWaitForAgent: break;
      case P::KXPairingPhaseConnect:
        if (isPeripheral_) {
          if (!enableOOBPairingIsSet_ && agent_ && agent_->agent()) {
            enableOOBPairingIsSet_ = true;
            KXLibraryLog().debug("%@: setOOBPairingEnabled %@", uuid(), enableOOBPairing_);
            agent_->agent()->setOOBPairingEnabled(peer(), enableOOBPairing_);
          }
          pairingConnector_ = info_->newConnectorWithDelegate(weak_from_this());
        } else {
          pairingConnector_ = KXFactory::sharedFactory()->newNullResourceWithDelegate(weak_from_this());
        }
        KXLibraryLog().debug("Grabbed pairing connector %@[%p]", pairingConnector_ ? pairingConnector_->className() : "none",
                             static_cast<const void*>(pairingConnector_.get()));
        break;
      case P::KXPairingPhaseStartToPair:
        if (isPeripheral_) {
          if (agent_ && agent_->agent() && peer()) {
            KXLibraryLog().info("%@: pairPeer", uuid());
            agent_->agent()->pairPeer(peer());
          }
          pairers()->didBeginToPair();
        }
        break;
    }
    pairingPhase_ = *requested;
  }

  // Settle.
  me_ = (isPairing() || hasPairer()) ? keep : nullptr;
  if (!hasPairer()) {
    if (pairingConnector_) pairingConnector_->invalidate();
    pairingConnector_.reset();
    if (pipe_) pipe_->invalidate();
    pipe_.reset();
  }
  if (pairingPhase_ != P::KXPairingPhaseIdle) {
    if (!pipe_ && hasPairer()) {
      pipe_ = pairers()->newEndpointWithDelegate(weak_from_this());
      if (!pipe_) {
        later([](KXDevice& d) {
          d.cancelPairingWithError(
              Error::withDescription(kKXTarnwickErrorDomain, kKXPipeCreationFailedCode, "Pipe creation failed"));
        });
      }
    }
    if (!agent_) {
      enableOOBPairingIsSet_ = false;
      agent_ = KXFactory::sharedFactory()->agentManager()->newAgentWithDelegate(weak_from_this(), isPeripheral_);
    }
    if (!agent_->isAvailable() && pairingPhase_ == P::KXPairingPhaseStartToPair) {
      pairingError_ = Error::withDescription(kKXTarnwickErrorDomain, kKXBluetoothRestartedCode, "Bluetooth restarted");
      later([](KXDevice& d) { d.cancelPairingWithError(d.pairingError_); });
    }
    if (agent_->isAvailable()) {
      if (pairingPhase_ == P::KXPairingPhaseWaitForAgent) {
        later([](KXDevice& d) { d.updateAndEnterState(P::KXPairingPhaseConnect); });
      }
      if (pairingPhase_ == P::KXPairingPhaseConnect && pipe_ && pipe_->isAvailable() && pairingConnector_ &&
          pairingConnector_->isAvailable()) {
        later([](KXDevice& d) { d.updateAndEnterState(P::KXPairingPhaseStartToPair); });
      }
    }
    if (pairingPhase_ == P::KXPairingPhaseStartToPair) pairers()->update();
  } else {
    agent_.reset();
    if (!hasPairer()) pipe_.reset();
  }
  if (hasPairer()) {
    if (agent_ && agent_->isAvailable() && pendingPairingRequest_) {
      pendingPairingRequest_ = false;
      later([](KXDevice& d) { d.pairers()->requestWithType(d.lastPairingRequestType_, d.lastPairingRequestPasskey_); });
    }
  } else if (isPairing()) {
    later([](KXDevice& d) {
      d.cancelPairingWithError(Error::withDescription(kKXRegistryErrorDomain, kKXPairerDeallocatedCode,
                                                      "Pairing aborted because the KXPairer object deallocated"));
    });
  }
}

void KXDevice::cancelPairingWithError(const std::optional<Error>& error) {
  if (endingPairing_ || pairingPhase_ == KXPairingPhase::KXPairingPhaseIdle) return;
  auto keep = shared_from_this();
  KXLibraryLog().info("Call to cancelPairingWithError: %@", error);
  pairingError_ = error;
  endingPairing_ = true;
  if (error) {
    ++retryCount_;
    forceDisconnect();
  } else if (auto peripheral = std::dynamic_pointer_cast<SJPeripheral>(peer())) {
    peripheral->tag("IsOrvekWatch");
  }
  updateAndEnterState(KXPairingPhase::KXPairingPhaseIdle);
}

void KXDevice::runEndingSteps() {
  auto keep = shared_from_this();
  if (pairingTimer_) pairingTimer_->cancel();
  pairingTimer_.reset();
  const bool wasPairing = isPairing();
  auto error = pairingError_;
  pairingError_.reset();
  if (error) {
    forceDisconnect();
    if (pairingConnector_) pairingConnector_->invalidate();
    pairingConnector_.reset();
    if (pipe_) pipe_->invalidate();
    pipe_.reset();
  }
  pendingPairingRequest_ = false;
  lastDiscoveredDate_.reset();
  lastPairingRequestDate_.reset();
  lastDisplayableDate_.reset();
  lastProximateDate_.reset();
  endingPairing_ = false;
  me_.reset();
  if (wasPairing) pairers()->completedWithError(error);
  info_->devicePeerDidInvalidate(*this, info_->peer());
  if (wasPairing) {
    later([error](KXDevice& d) {
      if (error) {
        d.info_->devicePairingFailure();
      } else {
        d.info_->devicePairingSuccess();
      }
    });
  }
}

void KXDevice::reset() {
  auto keep = shared_from_this();
  if (!pairingError_) {
    pairingError_ = Error(kKXTarnwickResetErrorDomain, kKXPairerResetCode,
                          Dictionary{{"localizedString", platform::Value("KXPairer reset")}});
  }
  pairingPhase_ = KXPairingPhase::KXPairingPhaseIdle;
  endingPairing_ = true;
  forceDisconnect();
  if (pairingConnector_) pairingConnector_->invalidate();
  pairingConnector_.reset();
  if (pipe_) pipe_->invalidate();
  pipe_.reset();
  runEndingSteps();
}

void KXDevice::pairingAgentPeerDidRequestPairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer,
                                                 std::int64_t type, std::optional<std::int64_t> passkey) {
  if (!isOwnPeer(peer)) return;
  lastPairingRequestDate_ = Date::now();
  pendingPairingRequest_ = true;
  lastPairingRequestType_ = type;
  lastPairingRequestPasskey_ = passkey;
  update();
}

void KXDevice::pairingAgentPeerDidCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer) {
  if (isOwnPeer(peer)) cancelPairingWithError(std::nullopt);
}

void KXDevice::pairingAgentPeerDidFailToCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer,
                                                        const std::optional<Error>& error) {
  if (!isOwnPeer(peer)) return;
  // A failure is never a success, even when the stack gives no reason.
  cancelPairingWithError(error ? error : std::optional<Error>(makeError(kSJErrorPairingFailed, "Pairing failed")));
}

// ---- KXPairerList ----

KXPairerList::KXPairerList(std::shared_ptr<KXDeviceInfo> info, std::weak_ptr<KXDevice> device)
    : delegate_(std::move(device)), info_(std::move(info)) {}

std::shared_ptr<KXPairer> KXPairerList::newPairerWithDelegate(std::shared_ptr<KXPairerDelegate> delegate,
                                                              std::optional<Dictionary> parameters) {
  auto device = delegate_.lock();
  if (!device || pairer_.lock()) return nullptr;
  device->setParameters(parameters.value_or(Dictionary{}));
  auto pairer = KXPairer::initWithDevice(device, std::move(delegate), shared_from_this());
  pairer_ = pairer;
  update();
  return pairer;
}

void KXPairerList::update() {
  auto keep = shared_from_this();
  auto pairer = pairer_.lock();
  const bool live = pairer != nullptr;
  if (live != hasPairer_) {
    hasPairer_ = live;
    if (live) {
      me_ = keep;
      strongDelegate_ = delegate_.lock();
      if (strongDelegate_) strongDelegate_->pairerListDidBecomeNonEmpty();
    } else {
      if (auto device = delegate_.lock()) device->pairerListDidBecomeEmpty();
      me_.reset();
      strongDelegate_.reset();
    }
  }
  if (pairer) pairer->update();
}

void KXPairerList::reset() {
  if (auto pairer = pairer_.lock()) pairer->reset();
  update();
}

std::shared_ptr<KXResource> KXPairerList::newEndpointWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  auto pairer = pairer_.lock();
  return pairer ? pairer->newEndpointWithDelegate(std::move(owner)) : nullptr;
}

void KXPairerList::requestWithType(std::int64_t type, std::optional<std::int64_t> passkey) {
  if (auto pairer = pairer_.lock()) pairer->requestWithType(type, passkey);
}

void KXPairerList::didBeginToPair() {
  if (auto pairer = pairer_.lock()) pairer->didBeginToPair();
}

void KXPairerList::completedWithError(const std::optional<Error>& error) {
  if (auto pairer = pairer_.lock()) pairer->completedWithError(error);
  reset();
}

// ---- KXPairer ----

std::shared_ptr<KXPairer> KXPairer::initWithDevice(std::shared_ptr<KXDevice> device,
                                                   std::shared_ptr<KXPairerDelegate> delegate,
                                                   std::shared_ptr<KXPairerList> list) {
  auto pairer = std::make_shared<KXPairer>(Private{});
  pairer->device_ = std::move(device);
  pairer->delegate_ = std::move(delegate);
  pairer->pairerList_ = std::move(list);
  KXLifecycleLog().debug("init %@[%p]", "KXPairer", static_cast<const void*>(pairer.get()));
  pairer->agent_ = KXFactory::sharedFactory()->agentManager()->newAgentWithDelegate(
      std::weak_ptr<KXResourceOwnerDelegate>(pairer), pairer->device_->isPeripheral());
  if (!pairer->device_->isPeripheral()) {
    KXFactory::queue()->async([weak = std::weak_ptr<KXPairer>(pairer)] {
      auto self = weak.lock();
      if (self && self->delegate_) self->delegate_->pairerDidBeginToPair(*self);
    });
  }
  return pairer;
}

KXPairer::~KXPairer() {
  KXLifecycleLog().debug("dealloc %@[%p]", "KXPairer", static_cast<const void*>(this));
  pairerList_->removePairer();
}

void KXPairer::respondWithType(std::int64_t type, bool accept, std::optional<Dictionary> data) {
  KXLibraryLog().info("Tarnwick KXPairer respondWithType:accept:data: called");
  type_ = type;
  accept_ = accept;
  data_ = std::move(data);
  shouldRespond_ = true;
  update();
}

void KXPairer::update() {
  if (!shouldRespond_) return;
  const auto& connector = device_->pairingConnector();
  const auto& pipe = device_->pipe();
  if (!agent_ || !agent_->isAvailable() || !connector || !connector->isAvailable() || !pipe || !pipe->isAvailable() ||
      device_->pairingPhase() != KXPairingPhase::KXPairingPhaseStartToPair || !agent_->agent() || !device_->peer()) {
    return;
  }
  shouldRespond_ = false;
  // The data holds the passkey or the out-of-band key: it stays out of the log.
  KXLibraryLog().info("Tarnwick KXPairer responding to %@ type=%@ accept=%@ data=%@", device_->uuid(),
                      KXDevice::stringFromSJPairingType(type_), accept_, data_ ? "present" : "nil");
  agent_->agent()->respondToPairingRequest(device_->peer(), type_, accept_, data_.value_or(Dictionary{}));
}

void KXPairer::invalidateWithError(const std::optional<Error>& error) {
  if (error) {
    KXLibraryLog().error("Tarnwick KXPairer invalidateWithError: called with error %@", *error);
  } else {
    KXLibraryLog().info("Tarnwick KXPairer invalidateWithError: called with no error");
  }
  auto keep = shared_from_this();
  device_->cancelPairingWithError(error ? *error : pairingCancelledError());
}

std::shared_ptr<KXResource> KXPairer::newEndpointWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  if (!delegate_) return nullptr;
  KXLibraryLog().debug("Calling pairer:newEndpointWithDelegate: with pairer %p", static_cast<const void*>(this));
  return delegate_->pairerNewEndpointWithDelegate(*this, std::move(owner));
}

void KXPairer::requestWithType(std::int64_t type, std::optional<std::int64_t> passkey) {
  if (!delegate_) return;
  KXLibraryLog().debug("Calling pairer:requestWithType: with pairer %p with type %@ passkey %@",
                       static_cast<const void*>(this), KXDevice::stringFromSJPairingType(type),
                       passkey ? "present" : "nil");
  delegate_->pairerRequestWithType(*this, type, passkey);
}

void KXPairer::didBeginToPair() {
  if (!delegate_) return;
  KXLibraryLog().debug("Calling pairerDidBeginToPair: with pairer %p", static_cast<const void*>(this));
  delegate_->pairerDidBeginToPair(*this);
}

void KXPairer::completedWithError(const std::optional<Error>& error) {
  auto keep = shared_from_this();
  auto delegate = std::move(delegate_);
  delegate_.reset();
  if (!delegate) return;
  if (error) {
    KXLibraryLog().error("Calling pairer:completedWithError: with pairer %p with error %@", static_cast<const void*>(this),
                         *error);
  } else {
    KXLibraryLog().info("Calling pairer:completedWithError: with pairer %p with no error", static_cast<const void*>(this));
  }
  delegate->pairerCompletedWithError(*this, error);
}

}  // namespace quellind
