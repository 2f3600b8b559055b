#include "daemons/registry/migration/KXMigrationAutoTrigger.h"

#include <algorithm>

#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/links/ZRRemoteObjectCloud.h"
#include "daemons/registry/migration/KXLockStateWatch.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::migration {

using platform::Date;
using platform::Error;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;
using Device = KXAutoTriggerServices::Device;

namespace {

std::string dateKey(const std::string& cloudIdentifier) {
  return std::string(kKXLastAdvertisingDateKey) + "." + cloudIdentifier;
}

std::optional<Uuid> bluetoothIDOf(const reg::ZRMutableDevice& device) {
  return device[reg::ZRDevicePropertyBluetoothIdentifier].valueOrNull().asUuid();
}

}  // namespace

// ---- the cloud link as the trigger's cloud ----

bool ZRCloudMigrationChannel::hasAccounts() const { return link_ && link_->hasAccounts(); }

std::optional<std::set<std::string>> ZRCloudMigrationChannel::deviceUniqueIdentifiers() const {
  return link_ ? link_->deviceUniqueIdentifiers() : std::nullopt;
}

void ZRCloudMigrationChannel::sendMigrationRequest(
    const std::set<std::string>& destinations,
    std::function<void(const std::optional<Error>&, std::int32_t)> response) {
  link_->sendMigrationRequestToDestinations(destinations, false, nullptr, std::move(response));
}

// ---- creation ----

KXMigrationAutoTrigger::KXMigrationAutoTrigger(Private, std::shared_ptr<reg::ZRMutableDeviceCollection> collection,
                                               KXAutoTriggerServices services,
                                               std::shared_ptr<reg::ZRSecureDevicePropertyStore> secureProperties,
                                               std::shared_ptr<platform::dispatch::Queue> queue)
    : collection_(std::move(collection)),
      services_(std::move(services)),
      secureProperties_(std::move(secureProperties)),
      queue_(std::move(queue)) {}

std::shared_ptr<KXMigrationAutoTrigger> KXMigrationAutoTrigger::initWithDeviceCollection(
    std::shared_ptr<reg::ZRMutableDeviceCollection> collection, KXAutoTriggerServices services,
    std::shared_ptr<reg::ZRSecureDevicePropertyStore> secureProperties, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto trigger = std::make_shared<KXMigrationAutoTrigger>(Private{}, collection, std::move(services),
                                                          std::move(secureProperties), queue);
  std::weak_ptr<KXMigrationAutoTrigger> weak = trigger;
  collection->addObserverQueue(queue, [weak](const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
    auto self = weak.lock();
    if (self && diff) self->collectionDidChange(*diff);
  });
  trigger->queryDeviceSyncStatusIfNeeded();
  trigger->activeDeviceAssertionManagerChangedState();
  return trigger;
}

KXMigrationAutoTrigger::~KXMigrationAutoTrigger() {
  unregisterForNotifications();
  if (currentTimer_) currentTimer_->cancel();
  if (advertisingRequestTimer_) advertisingRequestTimer_->invalidate();
}

void KXMigrationAutoTrigger::setCloud(std::shared_ptr<KXMigrationCloud> cloud) {
  cloud_ = std::move(cloud);
  update();
}

void KXMigrationAutoTrigger::checkIfShouldRetryMigrationWhenRVXDevicesChange() {
  flagsUpdatedForceMigration_ = true;
  update();
}

std::vector<Device> KXMigrationAutoTrigger::migratableDevices() const {
  return services_.migratableDevices ? services_.migratableDevices() : std::vector<Device>{};
}

bool KXMigrationAutoTrigger::isUIUnlocked() const { return lockStates_.isUIUnlocked(); }

void KXMigrationAutoTrigger::registerForNotifications() {
  std::weak_ptr<KXMigrationAutoTrigger> weak = weak_from_this();
  lockStates_.registerAll(queue_, [weak] {
    ZRClientLog().log("KXMigrationAutoTrigger: lock state notification received");
    if (auto self = weak.lock()) self->update();
  });
}

void KXMigrationAutoTrigger::unregisterForNotifications() { lockStates_.unregisterAll(); }

bool KXMigrationAutoTrigger::isDateAgedMoreThan(const std::optional<Date>& date, double seconds) {
  if (!date) return true;
  double age = Date::now().secondsSince(*date);
  return age > seconds || age < 0;
}

// ---- the decision ----

void KXMigrationAutoTrigger::update() {
  updates_.run([this] { updateOnce(); });
}

void KXMigrationAutoTrigger::updateOnce() {
  const auto [uiUnlocked, becameUIUnlocked, lockState, becameUnlocked] = lockStates_.readEdges();
  const bool hasAccounts = cloud_ && cloud_->hasAccounts();
  const bool accountsAppeared = hasAccounts && !hadAccounts_;

  if (platform::keybag::state().unlockedSinceBoot && shouldClearAdvertisingIntervalTimeouts_) {
    shouldClearAdvertisingIntervalTimeouts_ = false;
    setLastMessageSendDate(std::nullopt, migratableDevices());
  }
  const auto devices = migratableDevices();
  if (devices.empty()) {
    didntHaveTheKey_ = false;
    discoverer_.reset();
    transaction_.reset();
    key_.reset();
    unregisterForNotifications();
    if (advertisingRequestTimer_) advertisingRequestTimer_->invalidate();
    advertisingRequestTimer_.reset();
    return;
  }
  registerForNotifications();
  // Watching for a migratable device is a state that lasts as long as the device does, not
  // work a SIGTERM must wait for: it keeps the daemon up but never holds its end back (the
  // migration it starts holds its own transactions).
  if (!transaction_) transaction_ = ZROSTransaction::keepAliveTransactionWithName("migrationAutoTrigger");

  const bool usable = lockState == kKXLockStateUnlocked || (lockState == kKXLockStateNoPasscode && uiUnlocked);
  bool needsSync = false;
  if (currentDeviceForSyncState_ && (!syncStateKnown_ || needsSync_)) {
    auto record = (*collection_)[*currentDeviceForSyncState_];
    needsSync = record && record->isPaired() && !record->isArchived();
  }
  const bool heldBack = needsSync || hasSwitchAssertion_;
  if (!usable || heldBack) {
    if (discoverer_) {
      ZRClientLog().log("KXMigrationAutoTrigger: %s, aborting discovery",
                        hasSwitchAssertion_ ? "Busy" : (needsSync ? "Needs Sync" : "Locked"));
      discoverer_.reset();
      // The attempt this scan was for was not made: it is owed to the first update that
      // finds the phone usable and nothing holding it back.
      flagsUpdatedForceMigration_ = true;
    }
    cancelTimer();
    key_.reset();
    didntHaveTheKey_ = false;
  }
  const std::int64_t status = services_.statusCode ? services_.statusCode() : 0;
  const bool busy = services_.migratorIsBusy && services_.migratorIsBusy();
  if ((status != 0 && status != 2) || busy || !hasAccounts) {
    ZRClientLog().log("KXMigrationAutoTrigger: not now (status %lld, busy %d, accounts %d, forced %d)",
                      static_cast<long long>(status), busy, hasAccounts,
                      flagsUpdatedForceMigration_ || flagsUpdatedForceMigrationMessage_);
    return;
  }
  // A scan begun now would be dropped by the next update that still finds the hold, and
  // with it the reason it was begun for (a consent, the accounts, a wrist's answer): the
  // reasons wait, unspent, for the update that finds the hold gone.
  if (heldBack) {
    ZRClientLog().log("KXMigrationAutoTrigger: held back (%s), forced %d", hasSwitchAssertion_ ? "Busy" : "Needs Sync",
                      flagsUpdatedForceMigration_ || flagsUpdatedForceMigrationMessage_ || accountsAppeared);
    return;
  }

  const bool forced = flagsUpdatedForceMigration_ || flagsUpdatedForceMigrationMessage_ || accountsAppeared;
  if (usable && (forced || didntHaveTheKey_)) {
    flagsUpdatedForceMigration_ = false;
    hadAccounts_ = hasAccounts;
  } else if (lockState == kKXLockStateNoPasscode) {
    if (!becameUIUnlocked || !isDateAgedMoreThan(lastMigrationScanDate_, kKXScanThrottle)) return;
  } else {
    if (!becameUnlocked || !isDateAgedMoreThan(lastMigrationScanDate_, kKXScanThrottle)) return;
  }

  if (!key_ && services_.keymaster) {
    key_ = services_.keymaster->newResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(shared_from_this()));
  }
  if (!key_ || key_->availability() != kKXAvailable) {
    didntHaveTheKey_ = true;
    return;
  }
  auto resource = std::dynamic_pointer_cast<KXKeyResource>(key_);
  if (!resource || !resource->key().key()) {
    didntHaveTheKey_ = true;
    return;
  }
  didntHaveTheKey_ = false;
  lastMigrationScanDate_ = Date::now();

  if (!discoverer_) {
    aWatchWasDiscovered_ = false;
    startScan();
  } else if (flagsUpdatedForceMigration_ || flagsUpdatedForceMigrationMessage_) {
    startScan();
  }
  sendMessageToAvailableWatchesWithInterval(kKXAdvertisingRequestInterval);
  const double next = nextMessageSendInterval();
  if (next > 0 && !advertisingRequestTimer_) {
    std::weak_ptr<KXMigrationAutoTrigger> weak = shared_from_this();
    advertisingRequestTimer_ = platform::dispatch::PersistentTimer::create(next, kKXAdvertisingRequestTimerIdentifier, [weak] {
      if (auto self = weak.lock()) self->advertisingRequestTimeout();
    });
    advertisingRequestTimer_->setMinimumEarlyFireProportion(1.0);
    advertisingRequestTimer_->schedule(queue_);
  } else if (next <= 0 && advertisingRequestTimer_) {
    ZRClientLog().log("Canceling the advertising request timer");
    advertisingRequestTimer_->invalidate();
    advertisingRequestTimer_.reset();
  }
}

void KXMigrationAutoTrigger::startScan() {
  std::weak_ptr<KXMigrationAutoTrigger> weak = shared_from_this();
  setTimerDuration(kKXDiscoveryWindow, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->startMigrationOnMRUIfWatchWasFound();
    self->discoverer_.reset();
  });
  startWatchScan();
  if (flagsUpdatedForceMigrationMessage_) {
    flagsUpdatedForceMigrationMessage_ = false;
    setLastMessageSendDate(std::nullopt, migratableDevices());
  }
}

// ---- initial-sync state ----

void KXMigrationAutoTrigger::queryDeviceSyncStatusIfNeeded() {
  auto active = collection_->activeDeviceID();
  if (active != currentDeviceForSyncState_) {
    currentDeviceForSyncState_ = active;
    syncStateKnown_ = false;
    syncStatePending_ = false;
  }
  if (!currentDeviceForSyncState_ || syncStateKnown_ || syncStatePending_ || !services_.requestInitialSyncState) return;
  syncStatePending_ = true;
  std::weak_ptr<KXMigrationAutoTrigger> weak = weak_from_this();
  auto queue = queue_;
  const Uuid device = *currentDeviceForSyncState_;
  services_.requestInitialSyncState(device, [weak, queue, device](bool completed, const std::optional<Error>& error) {
    queue->async([weak, device, completed, error] {
      if (auto self = weak.lock()) self->syncStateAnswered(device, completed, error);
    });
  });
}

void KXMigrationAutoTrigger::syncStateAnswered(const Uuid& pairingID, bool completed, const std::optional<Error>& error) {
  if (syncStatePending_ && currentDeviceForSyncState_ == pairingID) {
    if (error) {
      syncStateKnown_ = false;
    } else {
      syncStateKnown_ = true;
      needsSync_ = !completed;
    }
    update();
    syncStatePending_ = false;
    return;
  }
  syncStatePending_ = false;
  if (!error) queryDeviceSyncStatusIfNeeded();
}

void KXMigrationAutoTrigger::initialSyncStateObserverClientCanRetryFailedRequests() { queryDeviceSyncStatusIfNeeded(); }

void KXMigrationAutoTrigger::syncDidResetForPairingIdentifier(const Uuid& pairingID) {
  if (pairingID != currentDeviceForSyncState_) return;
  syncStateKnown_ = false;
  queryDeviceSyncStatusIfNeeded();
}

void KXMigrationAutoTrigger::initialSyncDidCompleteForPairingIdentifier(const Uuid& pairingID) {
  if (pairingID != currentDeviceForSyncState_) return;
  syncStateKnown_ = true;
  syncStatePending_ = false;
  needsSync_ = false;
  update();
}

void KXMigrationAutoTrigger::activeDeviceAssertionManagerChangedState() {
  const bool held = services_.hasActiveAssertion && services_.hasActiveAssertion();
  std::weak_ptr<KXMigrationAutoTrigger> weak = weak_from_this();
  queue_->async([weak, held] {
    auto self = weak.lock();
    if (!self) return;
    self->hasSwitchAssertion_ = self->collection_->activeDeviceID() ? held : false;
    self->update();
  });
}

// ---- discovery and the start of a migration ----

void KXMigrationAutoTrigger::startWatchScan() {
  if (discoverer_) return;
  auto factory = KXFactory::sharedFactory();
  if (!factory) return;
  std::vector<Uuid> identifiers;
  for (const auto& device : migratableDevices()) {
    if (auto id = bluetoothIDOf(*device)) identifiers.push_back(*id);
  }
  factory->setDiscovererDeviceUUIDs(identifiers);
  factory->setDiscovererShouldScanForProximity(true);
  discoverer_ = factory->newDiscovererWithDelegate(std::weak_ptr<KXDiscovererDelegate>(shared_from_this()));
}

void KXMigrationAutoTrigger::setTimerDuration(double seconds, std::function<void()> block) {
  cancelTimer();
  if (!block) return;
  currentTimer_ = platform::dispatch::TimerSource::create(queue_);
  std::weak_ptr<KXMigrationAutoTrigger> weak = shared_from_this();
  currentTimer_->setEventHandler([weak, block] {
    auto self = weak.lock();
    if (!self) return;
    self->currentTimer_.reset();
    block();
  });
  currentTimer_->scheduleOnce(seconds, 0.0);
  currentTimer_->start();
}

void KXMigrationAutoTrigger::cancelTimer() {
  if (currentTimer_) currentTimer_->cancel();
  currentTimer_.reset();
}

void KXMigrationAutoTrigger::discovererDeviceDidBecomeDisplayable(KXDiscoverer&, const std::shared_ptr<KXDevice>&) {
  if (aWatchWasDiscovered_) return;
  aWatchWasDiscovered_ = true;
  startMigrationOnMRUIfWatchWasFound();
  // The discoverer may be the caller of this very callback.
  auto held = std::move(discoverer_);
  queue_->async([held] {});
}

bool KXMigrationAutoTrigger::startMigrationOnMRUIfWatchWasFound() {
  if (!discoverer_ && !aWatchWasDiscovered_) return false;
  std::set<Uuid> displayable;
  if (discoverer_) {
    for (const auto& device : discoverer_->displayableDevices()) displayable.insert(device->uuid());
  }
  if (displayable.empty()) return false;
  auto devices = migratableDevices();
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    auto dateOf = [](const Device& d) {
      return (*d)[reg::ZRDevicePropertyPairedDate].valueOrNull().asDate().value_or(Date{-1e18});
    };
    return dateOf(a).secondsSinceReferenceDate > dateOf(b).secondsSinceReferenceDate;
  });
  bool dispatched = false;
  std::weak_ptr<KXMigrationAutoTrigger> weak = shared_from_this();
  for (const auto& device : devices) {
    auto bluetoothID = bluetoothIDOf(*device);
    auto pairingID = device->pairingID();
    if (!bluetoothID || !pairingID || !displayable.count(*bluetoothID) || !services_.beginMigration) continue;
    dispatched = true;
    auto queue = queue_;
    auto begin = services_.beginMigration;
    const auto consentAt = consentDateOf(*pairingID);
    platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async([weak, queue, begin, id = *pairingID, consentAt] {
      begin(id, [weak, queue, id, consentAt](const std::optional<Error>& error) {
        queue->async([weak, id, error, consentAt] {
          if (auto self = weak.lock()) self->migrationDidEnd(id, error, consentAt);
        });
      });
    });
  }
  return dispatched;
}

int KXMigrationAutoTrigger::failureTypeWithError(const std::optional<Error>& error) {
  if (!error) return 0;
  if (error->is(kKXPairingStepErrorDomain, kKXPairingStepTimeoutDiscoveringCharacteristics)) return 1;
  if (error->domain() == kKXPairRVXStepErrorDomain) return 3;
  return 2;
}

void KXMigrationAutoTrigger::migrationDidEnd(const Uuid& pairingID, const std::optional<Error>& error,
                                             std::optional<double> consentAtRequest) {
  // The user may consent while the request is out (the request refused for want of the
  // consent that was on its way): that consent is a newer choice, whose change forced an
  // attempt of its own, and withdrawing it here, or telling of a failure, would undo it.
  const int type = failureTypeWithError(error);
  if ((type == 0 || type == 2) && consentDateOf(pairingID) != consentAtRequest && hasMigrationConsent(pairingID)) {
    ZRClientLog().log("KXMigrationAutoTrigger: consent given again since the request for %{public}@; kept", pairingID);
    return;
  }
  auto withdraw = [this, &pairingID] {
    if (services_.setMigrationConsent) services_.setMigrationConsent(false, pairingID);
  };
  switch (type) {
    case 0: withdraw(); break;
    case 1: break;  // consent stays: the next forced or unlock-driven attempt tries again
    case 2: {
      withdraw();
      retryAlertTransaction_ = ZROSTransaction::transactionWithName("retryMigrationAlert");
      std::weak_ptr<KXMigrationAutoTrigger> weak = shared_from_this();
      queue_->after(kKXMigrationFailedAlertDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->services_.presentAlert) self->services_.presentAlert(kKXMigrationFailedAlert);
        self->retryAlertTransaction_.reset();
      });
      break;
    }
    default: {
      if (services_.presentAlert) services_.presentAlert(kKXMigrationFailedPermanentlyAlert);
      withdraw();
      if (auto unpair = services_.unpair) {
        platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async([unpair, pairingID] { unpair(pairingID); });
      }
      break;
    }
  }
}

std::optional<double> KXMigrationAutoTrigger::consentDateOf(const Uuid& pairingID) const {
  auto device = (*collection_)[pairingID];
  if (!device) return std::nullopt;
  auto date = (*device)[reg::ZRDevicePropertyMigrationConsentDate].valueOrNull().asDate();
  if (!date) return std::nullopt;
  return date->secondsSinceReferenceDate;
}

bool KXMigrationAutoTrigger::hasMigrationConsent(const Uuid& pairingID) const {
  auto device = (*collection_)[pairingID];
  if (!device || !(*device)[reg::ZRDevicePropertyMigrationConsent].valueOrNull().asBool().value_or(false)) return false;
  auto date = (*device)[reg::ZRDevicePropertyMigrationConsentDate].valueOrNull().asDate();
  if (!date) return false;
  double age = Date::now().secondsSince(*date);
  return age >= 0 && age <= kKXMigrationConsentLifetime;
}

// ---- the collection ----

void KXMigrationAutoTrigger::collectionDidChange(const reg::ZRDeviceCollectionDiff& diff) {
  auto active = collection_->activeDeviceID();
  if (active != lastActiveDevice_) {
    lastActiveDevice_ = active;
    queryDeviceSyncStatusIfNeeded();
    activeDeviceAssertionManagerChangedState();
    update();
  }
  for (const auto& [pairingID, change] : diff.deviceDiffs()) {
    const auto& deviceDiff = change->diff();
    if (!deviceDiff || (!(*deviceDiff)[reg::ZRDevicePropertyMigrationConsent] &&
                        !(*deviceDiff)[reg::ZRDevicePropertyMigrationConsentDate])) {
      continue;
    }
    if (hasMigrationConsent(pairingID)) {
      setShouldClearAdvertisingIntervalTimeouts(true);
      flagsUpdatedForceMigrationMessage_ = true;
      update();
      return;
    }
    update();
  }
}

// ---- advertising requests ----

std::optional<std::string> KXMigrationAutoTrigger::cloudIdentifierForDevice(const reg::ZRMutableDevice& device) const {
  auto reference = device[reg::ZRDevicePropertyMigrationRVXCloudIdentifier].value();
  if (!reference || !secureProperties_) return std::nullopt;
  auto value = secureProperties_->securePropertyForValue(*reference);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

void KXMigrationAutoTrigger::setLastMessageSendDate(const std::optional<Date>& date, const std::vector<Device>& devices) {
  auto& defaults = platform::UserDefaults::shared();
  for (const auto& device : devices) {
    auto identifier = cloudIdentifierForDevice(*device);
    if (!identifier) continue;
    Value value = date ? Value(date->secondsSinceReferenceDate) : Value();
    if (!defaults.setAppValue(dateKey(*identifier), std::move(value), kKXAutoTriggerPreferencesDomain).ok()) {
      ZRClientLog().error("KXMigrationAutoTrigger: could not store the advertising date of %{public}@", *identifier);
    }
  }
}

bool KXMigrationAutoTrigger::hasMessageTimeIntervalExpired(double, const std::string& cloudIdentifier) const {
  auto stored = platform::UserDefaults::shared().copyAppValue(dateKey(cloudIdentifier), kKXAutoTriggerPreferencesDomain);
  if (!stored.isNumber()) return true;
  double age = Date::now().secondsSinceReferenceDate - stored.asDouble().value_or(0);
  // An answer stored this very instant locks the device out too; otherwise an answer that
  // comes back within the same clock tick would ask the device again at once, for ever.
  return !(age >= 0 && age < kKXAdvertisingRequestInterval);
}

double KXMigrationAutoTrigger::nextMessageSendInterval() const {
  double next = -1;
  auto known = cloud_ ? cloud_->deviceUniqueIdentifiers() : std::nullopt;
  for (const auto& device : migratableDevices()) {
    auto identifier = cloudIdentifierForDevice(*device);
    if (!identifier || !known || !known->count(*identifier)) continue;
    auto stored = platform::UserDefaults::shared().copyAppValue(dateKey(*identifier), kKXAutoTriggerPreferencesDomain);
    double remaining = stored.isNumber()
                           ? kKXAdvertisingRequestInterval -
                                 (Date::now().secondsSinceReferenceDate - stored.asDouble().value_or(0))
                           : 0;
    if (remaining <= 0) return 0;
    if (next < 0 || remaining < next) next = remaining;
  }
  return next;
}

void KXMigrationAutoTrigger::sendMessageToAvailableWatchesWithInterval(double interval) {
  auto known = cloud_ ? cloud_->deviceUniqueIdentifiers() : std::nullopt;
  std::vector<Device> asked;
  for (const auto& device : migratableDevices()) {
    auto identifier = cloudIdentifierForDevice(*device);
    if (!identifier) continue;
    if (!hasMessageTimeIntervalExpired(interval, *identifier)) {
      ZRClientLog().log("KXMigrationAutoTrigger: not asking %{public}@ because of lockout time interval", *identifier);
    } else if (!known || !known->count(*identifier)) {
      ZRClientLog().log("KXMigrationAutoTrigger: not asking %{public}@, not in cloud identifiers list yet", *identifier);
    } else {
      asked.push_back(device);
    }
  }
  sendMessageToWatches(asked);
}

void KXMigrationAutoTrigger::sendMessageToWatches(const std::vector<Device>& devices) {
  std::set<std::string> identifiers;
  for (const auto& device : devices) {
    if (auto identifier = cloudIdentifierForDevice(*device)) identifiers.insert(*identifier);
  }
  if (identifiers.empty() || !cloud_) {
    ZRClientLog().error("No cloud identifiers found! Migration advertising request not sent.");
    return;
  }
  std::weak_ptr<KXMigrationAutoTrigger> weak = shared_from_this();
  auto queue = queue_;
  cloud_->sendMigrationRequest(identifiers, [weak, queue, devices](const std::optional<Error>& error, std::int32_t) {
    if (error) return;
    queue->async([weak, devices] {
      auto self = weak.lock();
      if (!self) return;
      self->setLastMessageSendDate(Date::now(), devices);
      self->flagsUpdatedForceMigration_ = true;
      self->update();
    });
  });
}

void KXMigrationAutoTrigger::setShouldClearAdvertisingIntervalTimeouts(bool value) {
  ZRClientLog().log("KXMigrationAutoTrigger: setShouldClearAdvertisingIntervalTimeouts:%s", value ? "YES" : "NO");
  shouldClearAdvertisingIntervalTimeouts_ = value;
  update();
}

void KXMigrationAutoTrigger::advertisingRequestTimeout() {
  std::weak_ptr<KXMigrationAutoTrigger> weak = shared_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    ZRClientLog().log("%f seconds advertising timeout expired", kKXAdvertisingRequestInterval);
    self->advertisingRequestTimer_.reset();
    self->update();
  });
}

}  // namespace quellind::migration
