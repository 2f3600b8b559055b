#include "daemons/registry/migration-pairing/KXSagaTransactionPairing.h"

#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/migration/cipher/KXMigrationCipher.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "platform/base/UserDefaults.h"
#include "platform/bluetooth/Types.h"

namespace quellind::workflows {

using platform::Data;
using platform::Error;
using platform::Uuid;
using ::registry::protocol::ZRPBBTMigrationChallengeWrite;
using ::registry::protocol::ZRPBBTMigrationOOBRead;

namespace {

Error pairingError(std::int64_t code, std::string description) {
  return Error::withDescription(kKXSagaTransactionPairingErrorDomain, code, std::move(description));
}

bool boolPreference(std::string_view key, std::string_view domain) {
  return platform::UserDefaults::shared().copyAppValue(key, domain).asBool().value_or(false);
}

std::optional<std::string> phoneNameFromDeviceQuery() {
  quellind::ZRFileDevicePropertyQuery query;
  query.refresh();
  auto answer = query.answer("UserAssignedDeviceName");
  if (!answer || !answer->asString()) return std::nullopt;
  return *answer->asString();
}

// Releases on a later turn of the queue what may still be running the current callback.
void releaseLater(const std::shared_ptr<platform::dispatch::Queue>& queue, std::shared_ptr<void> held) {
  if (!held || !queue) return;
  queue->async([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace

std::shared_ptr<KXSagaTransactionPairing> KXSagaTransactionPairing::self() {
  return std::static_pointer_cast<KXSagaTransactionPairing>(shared_from_this());
}

bool KXSagaTransactionPairing::alreadyPaired() const {
  return entry_ && entry_->uuidOperand(kKXOperandNewlyPairedSindralID).has_value();
}

bool KXSagaTransactionPairing::isAdvertiserRole() const {
  return entry_ && !entry_->boolOperand(kKXOperandIAmACompanionDevice);
}

bool KXSagaTransactionPairing::startedPairing() const {
  if (alreadyPaired()) return true;
  if (isAdvertiserRole()) return !pairers_.empty();
  for (const auto& entry : readers_) {
    if (entry->pairer) return true;
  }
  return false;
}

bool KXSagaTransactionPairing::isReadingCharacteristic() const {
  for (const auto& entry : readers_) {
    if (entry->reader && !entry->reader->readData()) return true;
  }
  return false;
}

std::shared_ptr<migration::KXKeyResource> KXSagaTransactionPairing::key() const {
  return std::dynamic_pointer_cast<migration::KXKeyResource>(sharedKey_);
}

void KXSagaTransactionPairing::start(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) {
  registry_ = registry;
  factory_ = KXServiceOf<KXFactory>(registry, kKXServiceBluetoothFactory);
  entry_ = entry;
  if (factory_ && !fakePipeManager_) fakePipeManager_ = std::make_shared<KXNullResourceManager>(KXFactory::queue());
}

void KXSagaTransactionPairing::beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) {
  start(entry, registry);
  if (!factory_) {
    // A run without the engine ends at once.
    ZRClientLog().error("KXSagaTransactionPairing: %{public}@", "no Bluetooth factory");
    recordError(pairingError(kKXPairingErrorTimeoutOutsidePairing, "Timeout"));
    completeLater(entry);
    return;
  }
  chooseAdvertisingName();
  ZRClientLog().log("KXSagaTransactionPairing: Setting transaction timeout of %1.0f seconds", timeouts_.transaction);
  armTransactionTimer();
  setState(kPairing);
}

void KXSagaTransactionPairing::beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) {
  start(entry, registry);
  setState(kRollingBack);
}

void KXSagaTransactionPairing::chooseAdvertisingName() {
  std::optional<std::string> name;
  if (!boolPreference("ShouldNotDiscoverWithName", kKXMigrationPreferencesDomain) &&
      boolPreference("RVXAdvertiseMigrationWithNameEnabled", kKXMigrationPreferencesDomain)) {
    auto configured = platform::UserDefaults::shared().copyAppValue("RVXAdvertiseMigrationName", kKXMessagingPreferencesDomain);
    name = configured.asString() ? *configured.asString() : std::string(kKXDefaultMigrationAdvertisingName);
  }
  if (advertisingNameChosen_ && name == advertisingName_) return;
  advertisingNameChosen_ = true;
  advertisingName_ = name;
  if (factory_) factory_->setAdvertisingName(name);
}

void KXSagaTransactionPairing::armTransactionTimer() {
  std::weak_ptr<KXSagaTransactionPairing> weak = self();
  if (globalTimer_) globalTimer_->cancel();
  globalTimer_ = KXFactory::newTimer(timeouts_.transaction, [weak] {
    if (auto strong = weak.lock()) strong->timedOut();
  });
}

void KXSagaTransactionPairing::armPairingTimer() {
  std::weak_ptr<KXSagaTransactionPairing> weak = self();
  if (pairingTimer_) pairingTimer_->cancel();
  pairingTimer_ = KXFactory::newTimer(timeouts_.pairing, [weak] {
    if (auto strong = weak.lock()) strong->timedOut();
  });
}

void KXSagaTransactionPairing::setState(std::uint64_t state) {
  if (state == state_) return;
  ZRClientLog().log("Changing KXSagaTransactionPairing state from %d -> %d", static_cast<int>(state_), static_cast<int>(state));
  state_ = state;
  auto queue = KXFactory::queue();
  if (state != kPairing) {
    for (auto* timer : {&globalTimer_, &pairingTimer_}) {
      if (*timer) (*timer)->cancel();
      timer->reset();
    }
  }
  if (state != kPaired) {
    for (const auto& pairer : pairers_) releaseLater(queue, pairer);
    pairers_.clear();
    pairingDevices_.clear();
  }
  releaseLater(queue, std::move(unpairer_));
  releaseLater(queue, std::move(discoverer_));
  sharedKey_.reset();
  // Once the pairing is over, the key it was for is no longer offered.
  if (state != kPairing) withdrawKey();
  if (state == kRollingBack || state == kEnded) {
    for (const auto& entry : readers_) releaseLater(queue, entry);
    readers_.clear();
    connector_.reset();
    connectorManager_.reset();
    if (advertiser_) {
      releaseLater(queue, std::move(advertiser_));
      // Other advertisers of the phone announce the pairing service again.
      if (factory_) factory_->setDontAdvertiseWithServiceUUID(false);
    }
    releaseLater(queue, std::move(oobKeyGenerator_));
  }
  update();
  if (state == kEnded || state == kPaired) completeLater(entry_);
}

void KXSagaTransactionPairing::update() {
  if (state_ == kPairing) {
    updatePairing();
  } else if (state_ == kRollingBack) {
    updateRollingBack();
  }
}

void KXSagaTransactionPairing::updatePairing() {
  if (!disconnector_) {
    disconnector_ = KXServiceOf<KXServiceDisconnection>(registry_, kKXServiceSetServiceDisconnection);
    if (disconnector_) {
      disconnected_ = true;
      disconnector_->setServiceDisconnectionWithBool(true);
    }
  }
  if (!notifier_) {
    notifier_ = KXServiceOf<KXRVXAccountPlusDeviceNotifier>(registry_, kKXServiceRVXAccountPlusDeviceNotifier);
    if (notifier_) notifier_->clearPairingFlags();
  }
  if (auto paired = entry_->uuidOperand(kKXOperandNewlyPairedSindralID)) {
    // Paired by an earlier run: only keep the link; the timer ends this run.
    connectUp(*paired);
    return;
  }
  if (!sharedKey_) {
    auto keymaster = KXServiceOf<migration::KXKeymaster>(registry_, kKXServiceMigrationKeymaster);
    if (!keymaster) return;
    // The new handle may report at once; it is held before anything can ask again.
    sharedKey_ = keymaster->newResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(self()));
  }
  if (isAdvertiserRole()) {
    updateAdvertising();
    return;
  }
  if (sharedKey_ && sharedKey_->isAvailable() && !discoverer_ && readers_.empty() && pairers_.empty()) startDiscovery();
}

void KXSagaTransactionPairing::updateAdvertising() {
  if (!pairingTimer_) armPairingTimer();
  if (!sharedKey_ || !sharedKey_->isAvailable()) return;
  factory_->setAdvertiserNotAvailableToPair(startedPairing());
  factory_->setDontAdvertiseWithServiceUUID(true);
  if (!advertiser_) {
    factory_->setAdvertisingName(advertisingName_);
    factory_->setFastAdvertising(false);
    advertiser_ = factory_->newAdvertiserWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(self()));
  }
  if (!oobKeyGenerator_) oobKeyGenerator_ = factory_->newKeyGeneratorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(self()));
  if (oobKeyGenerator_ && oobKeyGenerator_->isAvailable()) {
    const auto& current = oobKeyGenerator_->key();
    if (!oobKey_) oobKey_ = current;
    if (oobKey_ && current && *oobKey_ != *current) {
      recordError(pairingError(kKXPairingErrorOOBKeyChanged, "OOB key changed"));
      setState(kRollingBack);
      return;
    }
    if (oobKey_) offerKey();
  }
  // The migration's registry names no ready-to-pair listener.
  calledReadyToPair_ = true;
}

void KXSagaTransactionPairing::offerKey() {
  if (keyOffered_ || !factory_) return;
  keyOffered_ = true;
  std::weak_ptr<KXSagaTransactionPairing> weak = self();
  // Sealed at each read, so that the envelope carries the read's time slot.
  factory_->addAdvertisedCharacteristic(
      kKXMigrationReadCharacteristicUUID, false,
      [weak](std::function<void(std::optional<Data>)> reply) {
        auto strong = weak.lock();
        auto resource = strong ? strong->key() : nullptr;
        if (!strong || !strong->oobKey_ || !resource || strong->state_ != kPairing) {
          reply(std::nullopt);
          return;
        }
        ZRPBBTMigrationOOBRead record;
        record.setOobKey(strong->oobKey_);
        record.setChallenge(migration::KXMigrationCipher::randomData(16));
        auto bytes = record.data();
        reply(resource->key().encryptPayload(Data(bytes.begin(), bytes.end())));
      },
      nullptr);
}

void KXSagaTransactionPairing::withdrawKey() {
  if (!keyOffered_) return;
  keyOffered_ = false;
  if (factory_) factory_->removeAdvertisedCharacteristic(kKXMigrationReadCharacteristicUUID);
}

void KXSagaTransactionPairing::advertiserDeviceDidAppear(KXAdvertiser&, const std::shared_ptr<KXDevice>&) {
  if (state_ == kPairing) update();
}

void KXSagaTransactionPairing::advertiserReceivedPairingRequestForDevice(KXAdvertiser&,
                                                                         const std::shared_ptr<KXDevice>& device) {
  if (boolPreference(kKXIgnoreBTPairingRequestKey, kKXMigrationPreferencesDomain)) {
    ZRClientLog().log("KXSagaTransactionPairing: ************* Debug/Test Mode! Ignoring Bluetooth Pairing Requests!");
    return;
  }
  if (!device || startedPairing() || !pairingTimer_ || !isAdvertiserRole()) return;
  auto pairer = device->newPairerWithDelegate(self());
  if (!pairer) return;
  pairers_.insert(pairer);
  pairingDevices_.insert(device);
}

void KXSagaTransactionPairing::startDiscovery() {
  auto discoverable = entry_->uuidOperand(kKXOperandDiscoverableSindralID);
  factory_->setDiscovererDeviceUUIDs(discoverable ? std::optional<std::vector<Uuid>>(std::vector<Uuid>{*discoverable})
                                                  : std::nullopt);
  factory_->setDiscovererShouldScanForProximity(false);
  discoverer_ = factory_->newDiscovererWithDelegate(std::weak_ptr<KXDiscovererDelegate>(self()));
  if (!discoverer_) return;
  std::weak_ptr<KXSagaTransactionPairing> weak = self();
  for (const auto& device : discoverer_->displayableDevices()) {
    KXFactory::queue()->async([weak, discoverer = discoverer_, device] {
      if (auto strong = weak.lock()) strong->discovererDeviceDidBecomeDisplayable(*discoverer, device);
    });
  }
}

void KXSagaTransactionPairing::connectUp(const Uuid& uuid) {
  if (connector_) return;
  if (!connectorManager_) {
    connectorManager_ = KXPeripheralConnectorManagerFactory::sharedConnectorManagerFactory().connectorManagerWithUuid(uuid);
  }
  if (connectorManager_) connector_ = connectorManager_->newConnectorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(self()));
}

void KXSagaTransactionPairing::discovererDeviceDidBecomeDisplayable(KXDiscoverer&, const std::shared_ptr<KXDevice>& device) {
  if (state_ != kPairing || alreadyPaired() || !globalTimer_ || !device) return;
  auto discoverable = entry_->uuidOperand(kKXOperandDiscoverableSindralID);
  // With the identifier known, the name proves nothing: anyone may advertise it.
  bool matches = discoverable ? device->uuid() == *discoverable
                              : advertisingName_ && !advertisingName_->empty() && *advertisingName_ == device->name();
  if (!matches || strangers_.count(device->uuid())) return;
  for (const auto& entry : readers_) {
    if (entry->device && entry->device->uuid() == device->uuid()) return;
  }
  connectUp(device->uuid());
  auto observer = device->newObserverWithDelegate({});
  auto reader = KXCharacteristicReader::initWithDelegate(std::weak_ptr<KXCharacteristicReaderDelegate>(self()),
                                                         timeouts_.read, observer, kKXPairingServiceUUID,
                                                         kKXMigrationReadCharacteristicUUID);
  auto entry = std::make_shared<ReaderEntry>();
  entry->reader = reader;
  entry->device = device;
  readers_.push_back(entry);
  // Scanning stops; the discoverer may be the caller of this very callback.
  releaseLater(KXFactory::queue(), std::move(discoverer_));
}

KXSagaTransactionPairing::ReaderEntryPtr KXSagaTransactionPairing::entryForReader(const KXCharacteristicReader& reader) const {
  for (const auto& entry : readers_) {
    if (entry->reader.get() == &reader) return entry;
  }
  return nullptr;
}

KXSagaTransactionPairing::ReaderEntryPtr KXSagaTransactionPairing::entryForPairer(const KXPairer& pairer) const {
  for (const auto& entry : readers_) {
    if (entry->pairer.get() == &pairer) return entry;
  }
  return nullptr;
}

void KXSagaTransactionPairing::characteristicReaderDidRead(KXCharacteristicReader& reader, const Data& data) {
  if (state_ != kPairing) return;
  auto entry = entryForReader(reader);
  if (!entry) {
    ZRClientLog().log("Could not locate pairing reader entry for read response");
    return;
  }
  auto keyResource = key();
  auto plaintext = keyResource ? keyResource->key().decryptPayload(data) : std::nullopt;
  ZRPBBTMigrationOOBRead record;
  if (!plaintext || !record.readFromData(*plaintext)) {
    ZRClientLog().log("Could not decrypt OOB key in read response");
    // A device found by name alone may be any device that took the name: it is passed
    // over from now on and the search goes on, so that it cannot end the migration.
    if (!entry_->uuidOperand(kKXOperandDiscoverableSindralID)) {
      strangers_.insert(entry->device->uuid());
      std::erase(readers_, entry);
      releaseLater(KXFactory::queue(), entry);
      update();
      return;
    }
    failWithError(pairingError(kKXPairingErrorCouldNotDecrypt, "Could not decrypt payload"));
    return;
  }
  for (const auto& other : readers_) {
    if (other != entry) releaseLater(KXFactory::queue(), other);
  }
  readers_ = {entry};
  if (!watchReadFirstTime_) {
    watchReadFirstTime_ = true;
    chooseAdvertisingName();
    ZRClientLog().log("KXSagaTransactionPairing: First read received from watch, resetting transaction timeout of %1.0f seconds",
                      timeouts_.transaction);
    armTransactionTimer();
  }
  if (record.errorCode() != 0) {
    bool fatal = record.errorIsFatal();
    auto error = pairingError(fatal ? kKXPairingErrorWatchFatalError : kKXPairingErrorWatchError,
                              fatal ? "Watch returned FATAL error code" : "Watch returned error code");
    error.userInfo().set(kKXPairingWatchErrorCodeKey, platform::Value(static_cast<std::int64_t>(record.errorCode())));
    failWithError(error);
    return;
  }
  writeChallenge(entry, record);
}

void KXSagaTransactionPairing::writeChallenge(const ReaderEntryPtr& entry, const ZRPBBTMigrationOOBRead& record) {
  auto observer = entry->device->newObserverWithDelegate({});
  entry->writer = KXCharacteristicWriter::initWithPeripheral(observer, kKXPairingServiceUUID,
                                                             kKXMigrationWriteCharacteristicUUID);
  releaseLater(KXFactory::queue(), std::move(entry->reader));
  const auto& sharedKey = key()->key();
  ZRPBBTMigrationChallengeWrite challenge;
  challenge.setChallenge(record.challenge().value_or(Data{}));
  auto name = phoneName_ ? phoneName_() : phoneNameFromDeviceQuery();
  if (name) challenge.setEncryptedPhoneName(sharedKey.encryptPayload(Data(name->begin(), name->end())));
  auto bytes = challenge.data();
  auto sealed = bytes.empty() ? std::nullopt : sharedKey.encryptPayload(Data(bytes.begin(), bytes.end()));
  if (!sealed) {
    ZRClientLog().log("Could not archive challenge response for write");
    return;
  }
  entry->oobKey = record.oobKey();
  std::weak_ptr<KXSagaTransactionPairing> weak = self();
  entry->writer->writeData(*sealed, timeouts_.write, nullptr, [weak, entry](const std::optional<Error>& error) {
    if (auto strong = weak.lock()) strong->challengeWritten(entry, error);
  });
}

void KXSagaTransactionPairing::challengeWritten(const ReaderEntryPtr& entry, const std::optional<Error>& error) {
  if (state_ != kPairing) return;
  if (error) {
    ZRClientLog().log("Characteristic write of challenge failed with error %@", *error);
    failWithError(*error);
    return;
  }
  entry->device->setEnableOOBPairing(true);
  armPairingTimer();
  update();
  entry->pairer = entry->device->newPairerWithDelegate(self());
  if (!entry->pairer) ZRClientLog().error("KXSagaTransactionPairing: no pairer for %{public}@", entry->device->uuid());
}

void KXSagaTransactionPairing::characteristicReaderDidFailWithError(KXCharacteristicReader& reader, const Error&) {
  if (auto entry = entryForReader(reader)) {
    std::erase(readers_, entry);
    releaseLater(KXFactory::queue(), entry);
  }
  // Discovery starts again once nothing is read or paired any more.
  update();
}

void KXSagaTransactionPairing::pairerRequestWithType(KXPairer& pairer, std::int64_t type, std::optional<std::int64_t>) {
  if (state_ != kPairing) return;
  if (type == static_cast<std::int64_t>(platform::bluetooth::SJPairingType::OutOfBand)) {
    if (!pairingTimer_ || alreadyPaired()) return;
    std::optional<Data> oobKey = oobKey_;
    if (!isAdvertiserRole()) {
      auto entry = entryForPairer(pairer);
      oobKey = entry ? entry->oobKey : std::nullopt;
    }
    if (!oobKey) return;
    pairer.respondWithType(type, true, platform::Dictionary{{platform::bluetooth::kSJPairingDataOOBTemporaryKey,
                                                              platform::Value(*oobKey)}});
  } else if (type == static_cast<std::int64_t>(platform::bluetooth::SJPairingType::PasskeyDisplay) ||
             type == static_cast<std::int64_t>(platform::bluetooth::SJPairingType::PasskeyEntry)) {
    pairer.invalidateWithError(pairingError(kKXPairingErrorWrongPairingType, "Wrong Bluetooth pairing type received"));
  }
}

void KXSagaTransactionPairing::pairerCompletedWithError(KXPairer& pairer, const std::optional<Error>& error) {
  if (state_ != kPairing) return;
  auto held = pairer.shared_from_this();
  auto device = pairer.device();
  if (auto entry = entryForPairer(pairer)) {
    std::erase(readers_, entry);
    releaseLater(KXFactory::queue(), entry);
  }
  if (error) {
    pairers_.erase(held);
    pairingDevices_.erase(device);
    recordError(*error);
    setState(kRollingBack);
    return;
  }
  pairers_.insert(held);
  pairingDevices_.insert(device);
  entry_->setOperand(kKXOperandNewlyPairedSindralID, std::make_shared<KXSagaOperandUUID>(device->uuid()));
  entry_->persist();
  connector_ = device->pairingConnector();
  setState(kPaired);
}

std::shared_ptr<KXResource> KXSagaTransactionPairing::pairerNewEndpointWithDelegate(
    KXPairer&, std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return fakePipeManager_ ? fakePipeManager_->newResourceWithDelegate(std::move(owner)) : nullptr;
}

void KXSagaTransactionPairing::updateRollingBack() {
  // The messaging services come back whoever took them away: this run, or one before a
  // restart. Left disconnected, the phone would lose its wrist device after a failure.
  if (!disconnector_ || disconnected_) {
    auto disconnector =
        disconnector_ ? disconnector_ : KXServiceOf<KXServiceDisconnection>(registry_, kKXServiceSetServiceDisconnection);
    disconnector_ = disconnector;
    disconnected_ = false;
    if (disconnector) disconnector->setServiceDisconnectionWithBool(false);
  }
  auto paired = entry_->uuidOperand(kKXOperandNewlyPairedSindralID);
  if (!paired) {
    setState(kEnded);
    return;
  }
  if (!unpairer_) {
    unpairer_ = KXMassUnpairer::initWithDelegate(std::weak_ptr<KXMassUnpairerDelegate>(self()), std::set<Uuid>{*paired});
  }
}

void KXSagaTransactionPairing::unpairerDidFinishUnpairingDevices(KXMassUnpairer&, const std::set<Uuid>& devices) {
  if (state_ != kRollingBack) return;
  auto paired = entry_->uuidOperand(kKXOperandNewlyPairedSindralID);
  if (!paired || devices.count(*paired)) {
    entry_->setOperand(kKXOperandNewlyPairedSindralID, nullptr);
  } else {
    entry_->errors().push_back(
        pairingError(kKXPairingErrorCouldNotUnpair, "Bluetooth was not able to unpair device " + paired->string() + " during rollback"));
  }
  entry_->persist();
  setState(kEnded);
}

void KXSagaTransactionPairing::recordError(const Error& error) { KXRecordError(entry_, error, true); }

void KXSagaTransactionPairing::failWithError(const Error& error) {
  ZRClientLog().log("KXSagaTransactionPairing: failWithError: %@", error);
  if (factory_) factory_->setAdvertiserNotAvailableToPair(true);
  recordError(error);
  std::vector<std::shared_ptr<KXPairer>> pairers(pairers_.begin(), pairers_.end());
  for (const auto& entry : readers_) {
    if (entry->pairer) pairers.push_back(entry->pairer);
  }
  // The state moves first, so the pairers' own endings are not taken as new failures.
  if (state_ == kPairing) {
    setState(kRollingBack);
  } else if (state_ == kRollingBack) {
    setState(kEnded);
  }
  for (const auto& pairer : pairers) pairer->invalidateWithError(error);
  pairers_.clear();
  pairingDevices_.clear();
}

void KXSagaTransactionPairing::timedOut() {
  ZRClientLog().log("Migration Bluetooth pairing timed out- logging error and rolling back");
  if (state_ == kPairing && isReadingCharacteristic()) {
    failWithError(pairingError(kKXPairingErrorTimeoutDiscoveringCharacteristics, "Timeout discovering characteristics"));
  } else {
    failWithError(pairingError(state_ == kPairing ? kKXPairingErrorTimeout : kKXPairingErrorTimeoutOutsidePairing, "Timeout"));
  }
}

}  // namespace quellind::workflows
