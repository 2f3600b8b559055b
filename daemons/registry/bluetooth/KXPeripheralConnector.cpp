/*
 * Keeps a connection to one Bluetooth peripheral while there is demand for it, with one live
 * manager per identifier handed out by the factory. update() is a state machine that goes from
 * kIdle through kWaiting, where the device is looked up, and kConnecting to kConnected, one step
 * per pass, queueing the next pass itself. Central callbacks and timers only trigger a pass; what
 * happens depends on the demand, the central handle and the peripheral's own state. Losing demand
 * or the central leads back to kIdle, and a failed or dropped connection gets there through
 * backOff().
 */
#include "daemons/registry/bluetooth/KXPeripheralConnector.h"

#include <algorithm>

#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Uuid;

KXPeripheralConnectorManagerFactory& KXPeripheralConnectorManagerFactory::sharedConnectorManagerFactory() {
  // Never destroyed: work on the engine's queue may still ask it while the process exits.
  static auto* factory = new KXPeripheralConnectorManagerFactory;
  return *factory;
}

std::shared_ptr<KXPeripheralConnectorManager> KXPeripheralConnectorManagerFactory::connectorManagerWithUuid(
    const Uuid& uuid) {
  bool reused = false;
  // The map holds weak references, so it keeps no manager alive. Callers asking for the same
  // identifier share the live manager, and an expired entry gives way to a new one.
  auto manager = kxLiveOrNew(
      connectorManagers_, uuid, [&] { return std::make_shared<KXPeripheralConnectorManager>(uuid); }, reused);
  KXLibraryLog().debug(reused ? "KXPeripheralConnectorManagerFactory: Reusing existing KXPeripheralConnectorManager %p "
                                "to manage BT peripheral %@"
                              : "KXPeripheralConnectorManagerFactory: Created new KXPeripheralConnectorManager %p to "
                                "manage BT peripheral %@",
                       static_cast<const void*>(manager.get()), uuid);
  return manager;
}

// Only looks: an unknown or expired identifier counts as not connected, and no manager is made to
// answer the question.
bool KXPeripheralConnectorManagerFactory::isConnected(const Uuid& uuid) {
  auto it = connectorManagers_.find(uuid);
  if (it == connectorManagers_.end()) return false;
  auto manager = it->second.lock();
  return manager && manager->isConnected();
}

KXPeripheralConnectorManager::KXPeripheralConnectorManager(const Uuid& uuid)
    : KXResourceManager(KXFactory::queue()), uuid_(uuid) {
  // The preference is in milliseconds and the member in seconds, so 1500 becomes 1.5. Without the
  // preference the member keeps its initial value.
  if (auto ms = KXFactory::integerPreference("connectPersistenceTimerDurationMilliseconds", kKXPreferencesDomain)) {
    connectPersistenceTimerDuration_ = static_cast<double>(*ms) / 1000.0;
  }
  KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: Managing BT peripheral %@ connect persistence timer %1.2f",
                       static_cast<const void*>(this), uuid_, connectPersistenceTimerDuration_);
}

KXPeripheralConnectorManager::~KXPeripheralConnectorManager() {
  if (connectPersistenceTimer_) connectPersistenceTimer_->cancel();
  // The reconnect timer's callback refers to the manager only weakly, so the timer can still be
  // pending at this point.
  if (reconnectTimer_) reconnectTimer_->cancel();
}

std::shared_ptr<KXResource> KXPeripheralConnectorManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXPeripheralConnector>(shared_from_this(), std::move(owner));
}

std::shared_ptr<KXPeripheralConnector> KXPeripheralConnectorManager::newConnectorWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::static_pointer_cast<KXPeripheralConnector>(newResourceWithDelegate(std::move(owner)));
}

void KXPeripheralConnectorManager::createResource() {
  // Demand has returned within the persistence period. Stopping the countdown first means a
  // connection that is still up can serve the new handle instead of being made again.
  if (connectPersistenceTimer_) {
    KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: Clearing persistence timer!", static_cast<const void*>(this));
    connectPersistenceTimer_->cancel();
    connectPersistenceTimer_.reset();
  }
  KXResourceManager::createResource();
  update();
}

void KXPeripheralConnectorManager::destroyResource() {
  setConnectPersistenceTimer();
  KXResourceManager::destroyResource();
  update();
}

// Replaces a running countdown, so the full period counts from the latest loss of demand. A forced
// disconnect gets no such period, only a queued pass; forceDisconnect_ stays set here because
// cancelPeripheralConnection() still has to read it.
void KXPeripheralConnectorManager::setConnectPersistenceTimer() {
  if (connectPersistenceTimer_) {
    connectPersistenceTimer_->cancel();
    connectPersistenceTimer_.reset();
  }
  if (forceDisconnect_) {
    KXLibraryLog().debug(
        "KXPeripheralConnectorManager[%p]: No more demand for connection. _forceDisconnect set. Skipping setting timer.",
        static_cast<const void*>(this));
    queuePass();
    return;
  }
  KXLibraryLog().debug(
      "KXPeripheralConnectorManager[%p]: No more demand for connection. Starting connection persistence timer %1.0f "
      "seconds.",
      static_cast<const void*>(this), connectPersistenceTimerDuration_);
  std::weak_ptr<KXPeripheralConnectorManager> weak =
      std::static_pointer_cast<KXPeripheralConnectorManager>(shared_from_this());
  // The timer keeps the manager while it runs: the persistence period has no handle.
  auto self = std::static_pointer_cast<KXPeripheralConnectorManager>(shared_from_this());
  connectPersistenceTimer_ = KXFactory::newTimer(connectPersistenceTimerDuration_, [self] {
    KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: Connection persistence timer timed out!",
                         static_cast<const void*>(self.get()));
    // The manager holds the timer and the callback holds the manager, so the timer must be dropped
    // here for the manager to be able to go away.
    if (self->connectPersistenceTimer_) self->connectPersistenceTimer_->cancel();
    self->connectPersistenceTimer_.reset();
    self->update();
  });
}

// Runs the next step from the queue instead of calling update() from within itself, so each pass
// finishes before the next begins. The strong capture keeps the manager until the pass has run.
void KXPeripheralConnectorManager::queuePass() {
  queue()->async([self = std::static_pointer_cast<KXPeripheralConnectorManager>(shared_from_this())] { self->update(); });
}

// Goes back to kIdle and arms one retry with a doubling wait: 0 becomes 1 second, then 2, then 4,
// until kMaxReconnectDelay caps it. Reaching kConnected, or an idle pass without demand, sets the
// wait back to 0.
void KXPeripheralConnectorManager::backOff() {
  state_ = kIdle;
  reconnectDelay_ = reconnectDelay_ == 0.0 ? 1.0 : std::min(reconnectDelay_ * 2.0, kMaxReconnectDelay);
  KXLibraryLog().info("KXPeripheralConnectorManager[%p]: reconnecting to %@ in %1.0f seconds",
                      static_cast<const void*>(this), uuid_, reconnectDelay_);
  if (reconnectTimer_) reconnectTimer_->cancel();
  std::weak_ptr<KXPeripheralConnectorManager> weak =
      std::static_pointer_cast<KXPeripheralConnectorManager>(shared_from_this());
  // The weak capture keeps a pending retry from holding the manager. The callback must clear
  // reconnectTimer_ before update(), because kIdle does nothing further while it is set.
  reconnectTimer_ = KXFactory::newTimer(reconnectDelay_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->reconnectTimer_.reset();
    self->update();
  });
}

void KXPeripheralConnectorManager::cancelPeripheralConnection(const std::shared_ptr<SJPeripheral>& peripheral) {
  if (central_ && central_->isAvailable() && central_->manager()) {
    KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: cancelPeripheralConnection %@ force=%@",
                         static_cast<const void*>(this), peripheral->identifier(), forceDisconnect_ ? "YES" : "NO");
    central_->manager()->cancelPeripheralConnection(peripheral, forceDisconnect_ ? SJCancelMode::Force : SJCancelMode::Plain);
  }
  // The force request is good for one call and is cleared even if the central was not up and
  // nothing was cancelled.
  forceDisconnect_ = false;
}

// The peripheral object can no longer be used, so the machine restarts from kIdle, whose pass
// drops it and, if there is still demand, looks the device up again.
void KXPeripheralConnectorManager::peripheralWasInvalidated() {
  state_ = kIdle;
  queuePass();
}

bool KXPeripheralConnectorManager::centralUp() const { return central_ && central_->isAvailable(); }

// One pass of the state machine. The local reference keeps the manager alive to the end of the
// pass, since releasing me_ in the idle branch may give up the last other one.
void KXPeripheralConnectorManager::update() {
  auto keep = shared_from_this();
  // Taken before a step can change state_, so lastState_ ends up as the state this pass started
  // in.
  const std::uint64_t began = state_;
  const bool needed = needsResourceWithExpiry();
  KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: update state %llu peripheral %@ connection %lld",
                       static_cast<const void*>(this), state_,
                       captivePeripheral_ ? captivePeripheral_->identifier().string() : std::string("none"),
                       captivePeripheral_ ? static_cast<long long>(captivePeripheral_->state()) : -1LL);
  switch (state_) {
    case kIdle:
      if (needed) {
        // A peripheral from an earlier attempt is dropped, so kWaiting takes a fresh one from the
        // discoverer.
        captivePeripheral_.reset();
        // While there is demand the manager holds a reference to itself; the idle pass without
        // demand gives it up.
        me_ = std::static_pointer_cast<KXPeripheralConnectorManager>(keep);
        if (reconnectTimer_) break;  // backing off: the timer runs the next pass
        auto factory = KXFactory::sharedFactory();
        if (!discoverer_) {
          // Shared by every discoverer: another owner's scan (a migration's, by proximity)
          // is joined as it is.
          if (!factory->discovererManager()->hasDiscoverers()) factory->setDiscovererShouldScanForProximity(false);
          discoverer_ = factory->newDiscovererWithDelegate(kxSelf<KXDiscovererDelegate>(this));
        }
        if (!central_) central_ = factory->agentManager()->newCentralManagerWithDelegate(kxSelf<KXResourceOwnerDelegate>(this));
        // With the central down the state stays kIdle and no pass is queued; a later pass that
        // finds it up moves on.
        if (centralUp()) {
          state_ = kWaiting;
          queuePass();
        }
      } else {
        // A connection still being set up is cancelled as well, or it could complete with nobody
        // wanting it. This has to come before central_ is released, because the cancel goes
        // through it.
        if (captivePeripheral_ && (captivePeripheral_->state() == SJPeripheralState::Connected ||
                                   captivePeripheral_->state() == SJPeripheralState::Connecting)) {
          cancelPeripheralConnection(captivePeripheral_);
        }
        if (reconnectTimer_) reconnectTimer_->cancel();
        reconnectTimer_.reset();
        // The next demand starts with a clean record, so its first failure waits 1 second again.
        reconnectDelay_ = 0.0;
        setAvailability(kKXBecomingAvailable, std::nullopt);
        central_.reset();
        discoverer_.reset();
        captivePeripheral_.reset();
        lastState_ = began;
        // Released last, after the other members have been cleared and lastState_ written.
        me_.reset();
        return;
      }
      break;
    case kWaiting:
      setAvailability(kKXBecomingAvailable, std::nullopt);
      if (centralUp() && needed) {
        if (!captivePeripheral_ && discoverer_) {
          auto devices = discoverer_->devices();
          if (auto it = devices.find(uuid_); it != devices.end()) {
            // A device whose peer is not an SJPeripheral gives null; the discoverer is then kept
            // and the state stays kWaiting. Once a peripheral is found the discoverer is released,
            // and a later idle pass makes a new one.
            captivePeripheral_ = std::dynamic_pointer_cast<SJPeripheral>(it->second->peer());
            if (captivePeripheral_) discoverer_.reset();
          }
        }
        if (captivePeripheral_ && centralUp()) {
          KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: connectPeripheral %@", static_cast<const void*>(this),
                               uuid_);
          central_->manager()->connectPeripheral(captivePeripheral_);
          // The request only starts the connection; the queued pass and later central callbacks
          // read the outcome from the peripheral's state.
          state_ = kConnecting;
          queuePass();
        }
      } else {
        state_ = kIdle;
        queuePass();
      }
      break;
    case kConnecting:
      setAvailability(kKXBecomingAvailable, std::nullopt);
      if (needed && centralUp() && captivePeripheral_) {
        switch (captivePeripheral_->state()) {
          case SJPeripheralState::Connected:
            KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: peripheral %@ has become connected",
                                 static_cast<const void*>(this), uuid_);
            reconnectDelay_ = 0.0;
            state_ = kConnected;
            // Availability is not announced yet: the queued pass checks the connection once more
            // in kConnected and announces it there.
            queuePass();
            break;
          case SJPeripheralState::Disconnected: backOff(); break;
          // Still in transition, so the state is kept and nothing is queued; the next central
          // callback for this peripheral runs another pass.
          default: break;
        }
      } else {
        state_ = kIdle;
        queuePass();
      }
      break;
    case kConnected:
      if (needed && centralUp() && captivePeripheral_) {
        if (captivePeripheral_->state() == SJPeripheralState::Connected) {
          setAvailability(kKXAvailable, std::nullopt);
        } else {
          KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: peripheral %@ has become disconnected",
                               static_cast<const void*>(this), uuid_);
          // Handles learn of the loss before the retry is armed, and they stay unavailable until a
          // later pass finds the peripheral connected again.
          setAvailability(kKXBecomingAvailable, std::nullopt);
          backOff();
        }
      } else {
        // Demand or the central has gone. The idle pass tells the two apart: without demand it
        // cancels the connection and releases everything, otherwise it starts again.
        state_ = kIdle;
        queuePass();
      }
      break;
  }
  lastState_ = began;
}

// Common end of the four central callbacks below. Events for other peripherals are dropped by
// identifier, and the name of the event serves only the log, since update() reads the peripheral's
// state itself.
void KXPeripheralConnectorManager::changedPeer(const std::shared_ptr<SJPeripheral>& peripheral, const char* what) {
  if (!peripheral || peripheral->identifier() != uuid_) return;
  KXLibraryLog().debug("KXPeripheralConnectorManager[%p]: received centralManager:%s: for peripheral %@",
                       static_cast<const void*>(this), what, uuid_);
  update();
}

void KXPeripheralConnectorManager::centralManagerDidConnectPeripheral(SJCentralManager&,
                                                                      const std::shared_ptr<SJPeripheral>& p) {
  changedPeer(p, "didConnectPeripheral");
}
void KXPeripheralConnectorManager::centralManagerDidDisconnectPeripheral(SJCentralManager&,
                                                                         const std::shared_ptr<SJPeripheral>& p,
                                                                         const std::optional<platform::Error>&) {
  changedPeer(p, "didDisconnectPeripheral");
}
// The error is not used: a failed attempt shows as a disconnected peripheral in kConnecting, and
// that leads to backOff().
void KXPeripheralConnectorManager::centralManagerDidFailToConnectPeripheral(SJCentralManager&,
                                                                            const std::shared_ptr<SJPeripheral>& p,
                                                                            const std::optional<platform::Error>&) {
  changedPeer(p, "didFailToConnectPeripheral");
}
void KXPeripheralConnectorManager::centralManagerDidUpdatePeripheralConnectionState(
    SJCentralManager&, const std::shared_ptr<SJPeripheral>& p) {
  changedPeer(p, "didUpdatePeripheralConnectionState");
}

}  // namespace quellind
