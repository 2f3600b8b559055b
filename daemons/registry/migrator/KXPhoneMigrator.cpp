#include "daemons/registry/migrator/KXPhoneMigrator.h"

#include "daemons/registry/core/reports/OWDVeskRegistryRequestReport.h"
#include "daemons/registry/foundation/preferences/ZRPreferences.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/migration/KXMigrationKeyPusher.h"
#include "daemons/registry/migration-pairing/KXSagaTransactionPairing.h"
#include "daemons/registry/workflows/KXDeviceCollectionTransactions.h"
#include "platform/base/Files.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::migrator {

using platform::Error;
using platform::Uuid;
using platform::Value;
using namespace workflows;
namespace reg = platform::registry;

namespace {

Error migratorError(std::int64_t code, const char* description) {
  return Error::withDescription(kKXPhoneMigratorErrorDomain, code, description);
}

// Domain and code only: a step's description may name the devices.
std::string outcomeText(const std::optional<Error>& error) {
  return error ? error->domain() + " " + std::to_string(error->code()) : std::string("success");
}

// The migrator as its steps reach it. The slip holds its service registry for as long as
// it lives, and the migrator holds the slip: held weakly here, a slip that stopped does not
// keep its migrator alive for ever.
class KXMigratorServices final : public KXPhoneMigrationCommitter,
                                 public KXWaitForWatchCompletionService,
                                 public KXRVXAccountPlusDeviceNotifier,
                                 public KXMigrationPasscodeSource {
 public:
  explicit KXMigratorServices(std::weak_ptr<KXPhoneMigrator> migrator) : migrator_(std::move(migrator)) {}
  void phoneMigrationCommitted() override {
    if (auto m = migrator_.lock()) m->phoneMigrationCommitted();
  }
  bool getWatchMigrationCompletionStatus(std::optional<Error>& error) override {
    auto m = migrator_.lock();
    return m && m->getWatchMigrationCompletionStatus(error);
  }
  void clearPairingFlags() override {
    if (auto m = migrator_.lock()) m->clearPairingFlags();
  }
  void notifyWhenRVXSuppliesAccountPlusDevice(Block block) override {
    if (auto m = migrator_.lock()) m->notifyWhenRVXSuppliesAccountPlusDevice(std::move(block));
  }
  void removeNotifyWhenRVXSuppliesAccountPlusDevice(const Block& block) override {
    if (auto m = migrator_.lock()) m->removeNotifyWhenRVXSuppliesAccountPlusDevice(block);
  }
  std::optional<std::string> takePasscode() override {
    auto m = migrator_.lock();
    return m ? m->takePasscode() : std::nullopt;
  }

 private:
  std::weak_ptr<KXPhoneMigrator> migrator_;
};

}  // namespace

std::shared_ptr<KXPhoneMigrator> KXPhoneMigrator::create(KXPhoneMigratorEnvironment environment) {
  return std::make_shared<KXPhoneMigrator>(Private{}, std::move(environment));
}

KXPhoneMigrator::KXPhoneMigrator(Private, KXPhoneMigratorEnvironment environment) : env_(std::move(environment)) {
  if (!env_.powerAssertion) env_.powerAssertion = ZRPowerAssertion::sharedInstance();
  env_.powerAssertion->addFragmentSetWithNames({kKXMigrationFragmentName}, std::nullopt);
}

// ---- Begin and end -------------------------------------------------------------------------

void KXPhoneMigrator::beginMigrationToDevice(const Uuid& pairingID, std::shared_ptr<KXProgress> progress,
                                             const ServiceFiller& services, Completion completion) {
  if (isBusy()) {
    ZRClientLog().error("KXPhoneMigrator: Migration already in progress");
    if (completion) completion(KXMigrationInProgressError());
    return;
  }
  watchMigrationComplete_ = false;
  watchMigrationCompleteError_.reset();
  counters_.migrationAttemptCounter += 1;
  powerAssertion_ = ZRPowerAssertionFragment::fragmentWithName(kKXMigrationFragmentName, env_.powerAssertion);
  if (!powerAssertion_) {
    // Without the fragment the migrator would not count as busy; a second begin could
    // then run a second slip over the first.
    ZRClientLog().error("KXPhoneMigrator: no power assertion fragment; not migrating");
    if (completion) completion(migratorError(kKXMigrationInProgressCode, "Migration could not hold its power assertion"));
    return;
  }
  if (env_.unlockManager) unlock_ = env_.unlockManager->newUnlockAssertionWithDelegate(weak_from_this());
  if (env_.takePipe) pipe_ = env_.takePipe(weak_from_this());
  startedBlock_ = std::move(completion);

  auto collection = env_.history->deviceCollection();
  KXMigrationSlipInputs inputs;
  inputs.pairingID = pairingID;
  if (auto device = (*collection)[pairingID]) {
    inputs.bluetoothID = device->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
    inputs.messagingIdentifier = messagingIdentifierOf(*device);
  }
  inputs.finalDiff = KXFinalMigrationDiff(*collection, pairingID);
  inputs.alwaysFail = testSwitch(kKXAlwaysFailMigrationKey);
  inputs.sleepAfterRVX = testSwitch(kKXSleepAfterRVXKey);
  inputs.phoneAdvertises = testSwitch(kKXMigrationPhoneAdvertisesKey);

  routingSlip_ = KXRoutingSlip::create(KXMigrationSlipEntries(inputs), KXMigrationTransactionClasses());
  adoptSlip(routingSlip_, std::move(progress));
  ZRClientLog().log("KXPhoneMigrator: beginning migration of %{public}@", pairingID);
  auto slip = routingSlip_;
  slip->resumeWithServiceRegistry(newServiceRegistry(services));
}

bool KXPhoneMigrator::routingSlipRequestsArchiving(KXRoutingSlip& slip) {
  if (slip.state() == KXRoutingSlipStateCompleted) {
    ZRClientLog().log("KXPhoneMigrator: Saga routing slip completed");
    finish(slip);
    return true;
  }
  ZRClientLog().log("KXPhoneMigrator: Archiving saga routing slip");
  if (!writeArchive(slip)) return false;
  auto entry = slip.currentEntry();
  if (entry && slip.state() == KXRoutingSlipStateInProcess && !slip.didFail()) {
    platform::files::testing::killPoint(kKXMigrationStepKillPointPrefix + entry->name());
  }
  return true;
}

void KXPhoneMigrator::adoptSlip(const KXRoutingSlipPtr& slip, std::shared_ptr<KXProgress> progress) {
  slip->setQueue(env_.queue);
  slip->setDelegate(weak_from_this());
  slip->setProgress(progress ? std::move(progress) : std::make_shared<KXProgress>());
  // One request metric per step, without a device, as the slip measures it.
  if (env_.submitRequestMetric) {
    slip->setRequestMetricHandler(env_.submitRequestMetric);
  } else {
    slip->setRequestMetricHandler([](const std::string& requestType, double seconds, int returnCode) {
      OWDVeskRegistryRequestReport::submitWithDevice(nullptr, requestType, seconds, static_cast<std::uint32_t>(returnCode));
    });
  }
}

void KXPhoneMigrator::routingSlipDidStop(KXRoutingSlip&) {
  // Nothing more runs in this process; the last archive written is what the next start
  // rolls back. Until then the phone is half migrated, so the migrator stays busy.
  ZRClientLog().error("KXPhoneMigrator: the migration stopped because its state could not be saved");
  // Nothing more runs here, so nothing is left for a SIGTERM to wait for.
  rollbackTransaction_.reset();
  if (auto block = std::move(startedBlock_)) {
    startedBlock_ = nullptr;
    block(migratorError(kKXMigrationNotSavedCode, "Migration stopped: its state could not be saved"));
  }
}

void KXPhoneMigrator::finish(KXRoutingSlip& slip) {
  removeArchive();
  auto error = getLastFirstError(slip);
  ZRClientLog().log("KXPhoneMigrator: migration ended: %{public}@", outcomeText(error));
  if (auto block = std::move(startedBlock_)) {
    startedBlock_ = nullptr;
    block(error);
  }
  if (env_.submitMetric) {
    env_.submitMetric(error, counters_);
  } else {
    OWDVeskRegistryMigrationReport::submitWithDeviceHistory(env_.history, error, counters_);
  }
  if (!error && env_.updateLastUnpairReason) env_.updateLastUnpairReason(0);
  release();
}

void KXPhoneMigrator::release() {
  // The slip is still on the stack of its own call; it goes once that call has returned.
  if (routingSlip_) env_.queue->async([slip = std::move(routingSlip_)] {});
  routingSlip_.reset();
  if (migratingStatusCodeVote_) migratingStatusCodeVote_->invalidate();
  migratingStatusCodeVote_.reset();
  powerAssertion_.reset();
  rollbackTransaction_.reset();
  unlock_.reset();
  pipe_.reset();
  passcode_.reset();
}

std::optional<Error> KXPhoneMigrator::getLastFirstError(const KXRoutingSlip& slip) {
  std::optional<Error> error;
  for (const auto& entry : slip) {
    if (!entry->errors().empty()) error = entry->errors().front();
  }
  return error;
}

// ---- Resume at start -----------------------------------------------------------------------

bool KXPhoneMigrator::resumeRollbackIfNeeded(const ServiceFiller& services) {
  ZRClientLog().log("KXPhoneMigrator: Unarchiving saga routing slip");
  if (!platform::files::fileExists(env_.archivePath)) return false;
  // The size first: an archive over the bound is not read at all.
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(env_.archivePath, sizeError);
  std::optional<Error> damage;
  KXRoutingSlipPtr slip;
  if (sizeError) {
    damage = Error::withDescription(platform::files::kErrorDomain, platform::files::kErrorIO, sizeError.message());
  } else if (size > KXRoutingSlip::kMaxArchiveBytes) {
    damage = Error::withDescription(platform::files::kErrorDomain, platform::files::kErrorIO,
                                    "an archive of " + std::to_string(size) + " bytes is over the limit of " +
                                        std::to_string(KXRoutingSlip::kMaxArchiveBytes));
  } else if (auto data = platform::files::readFile(env_.archivePath); !data.ok()) {
    damage = data.error();
  } else if (auto decoded = KXRoutingSlip::fromArchive(data.value(), KXMigrationTransactionClasses()); !decoded.ok()) {
    damage = decoded.error();
  } else {
    slip = std::move(decoded).value();
  }
  if (damage) {
    // Kept for whoever looks into the failed migration; no rollback can run from it.
    auto aside = platform::files::setAsideDamagedFile(env_.archivePath);
    if (aside.ok()) {
      ZRClientLog().error("KXPhoneMigrator: the routing slip archive is damaged (%@); set aside as %{public}@", *damage,
                          aside->string());
    } else {
      ZRClientLog().error("KXPhoneMigrator: the routing slip archive is damaged (%@) and cannot be set aside (%@)",
                          *damage, aside.error());
    }
    return false;
  }
  if (slip->state() != KXRoutingSlipStateInProcess) {
    ZRClientLog().log("KXPhoneMigrator: no interrupted migration to roll back");
    removeArchive();
    return false;
  }
  ZRClientLog().log("KXPhoneMigrator: Resuming migration saga routing slip (rollback)");
  routingSlip_ = slip;
  rollbackTransaction_ = ZROSTransaction::transactionWithName("migrationRollback");
  powerAssertion_ = ZRPowerAssertionFragment::fragmentWithName(kKXMigrationFragmentName, env_.powerAssertion);
  if (auto election = env_.election ? env_.election() : nullptr) {
    migratingStatusCodeVote_ = election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeMigrating);
  }
  adoptSlip(slip, nullptr);
  if (auto entry = slip->currentEntry()) {
    entry->errors().push_back(Error::withDescription(kKXMigratorErrorDomain, 0, "Migration was interrupted"));
  }
  slip->printDescription();
  slip->resumeWithServiceRegistry(newServiceRegistry(services));
  return true;
}

// ---- Archive -------------------------------------------------------------------------------

bool KXPhoneMigrator::writeArchive(const KXRoutingSlip& slip) {
  auto data = slip.archivedData();
  if (!data.ok()) {
    ZRClientLog().error("KXPhoneMigrator: could not archive the slip: %@", data.error());
    return false;
  }
  if (env_.writeArchive) return env_.writeArchive(data.value());
  auto status = platform::files::writeAtomically(env_.archivePath, data.value(), platform::files::DataProtection::None);
  if (!status.ok()) ZRClientLog().error("KXPhoneMigrator: could not write %@: %@", env_.archivePath.string(), status.error());
  return status.ok();
}

void KXPhoneMigrator::removeArchive() {
  if (!platform::files::fileExists(env_.archivePath)) return;
  auto status = platform::files::removeItem(env_.archivePath);
  if (!status.ok()) ZRClientLog().error("KXPhoneMigrator: could not remove the slip archive: %@", status.error());
}

// ---- Services ------------------------------------------------------------------------------

std::shared_ptr<KXStaticServiceRegistry> KXPhoneMigrator::newServiceRegistry(const ServiceFiller& services) {
  auto registry = std::make_shared<KXStaticServiceRegistry>();
  if (env_.addDaemonServices) env_.addDaemonServices(*registry);
  if (services) services(*registry);
  auto self = std::make_shared<KXMigratorServices>(weak_from_this());
  registry->addService<KXPhoneMigrationCommitter>(self, kKXServicePhoneMigrator);
  registry->addService<KXWaitForWatchCompletionService>(self, kKXServiceWaitForWatchCompletion);
  registry->addService<KXRVXAccountPlusDeviceNotifier>(self, kKXServiceRVXAccountPlusDeviceNotifier);
  registry->addService<KXMigrationPasscodeSource>(self, kKXServicePasscode);
  registry->addService<reg::ZRMutableDeviceCollection>(env_.history->deviceCollection(), kKXServiceDeviceCollection);
  if (env_.keymaster) registry->addService<migration::KXKeymaster>(env_.keymaster, kKXServiceMigrationKeymaster);
  return registry;
}

void KXPhoneMigrator::phoneMigrationCommitted() {
  auto election = env_.election ? env_.election() : nullptr;
  if (!election) return;
  migratingStatusCodeVote_ = election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeMigrating);
}

std::optional<std::string> KXPhoneMigrator::messagingIdentifierOf(const reg::ZRMutableDevice& device) const {
  auto store = env_.secureProperties ? env_.secureProperties() : nullptr;
  if (!store) return std::nullopt;
  auto value = store->securePropertyForValue(device.property(reg::ZRDevicePropertyMigrationRVXCloudIdentifier).valueOrNull());
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

bool KXPhoneMigrator::testSwitch(std::string_view key) const {
  if (env_.testSwitch) return env_.testSwitch(key);
  static const auto preferences = ZRPreferences::initWithDomain(kKXMigrationTestSwitchDomain);
  return preferences->objectForKeyedSubscript(key).boolValue();
}

std::optional<std::string> KXPhoneMigrator::takePasscode() {
  auto passcode = std::move(passcode_);
  passcode_.reset();
  return passcode;
}

std::vector<std::shared_ptr<const reg::ZRMutableDevice>> KXPhoneMigrator::migratableDevices() const {
  static const Uuid capability = *Uuid::parse(migration::kKXMigrationKeyCapability);
  std::vector<std::shared_ptr<const reg::ZRMutableDevice>> devices;
  auto collection = env_.history->deviceCollection();
  for (const Uuid& pairingID : *collection) {
    auto device = (*collection)[pairingID];
    if (device && device->supportsCapability(capability) &&
        device->property(reg::ZRDevicePropertyMigrationKeyRevision).valueOrNull().asInt64() == 1) {
      devices.push_back(device);
    }
  }
  return devices;
}

// ---- Consent and the wrist device's report ---------------------------------------------------

void KXPhoneMigrator::setMigrationConsent(bool consent, const std::optional<Uuid>& pairingID) {
  auto collection = env_.history->deviceCollection();
  std::vector<Uuid> targets = pairingID ? std::vector<Uuid>{*pairingID} : collection->allPairingIDs();
  for (const auto& target : targets) {
    auto device = (*collection)[target];
    if (!device) continue;
    bool has = device->property(reg::ZRDevicePropertyMigrationConsent).valueOrNull().boolValue();
    if (!consent && !has) continue;
    auto consentDiff =
        consent ? reg::ZRDevicePropertyDiffType::set(Value(true)) : reg::ZRDevicePropertyDiffType::remove();
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{target, reg::ZRDeviceDiffType::set({
                      {reg::ZRDevicePropertyMigrationConsent, consentDiff},
                      {reg::ZRDevicePropertyMigrationConsentDate, reg::ZRDevicePropertyDiffType::set(Value(platform::Date::now()))},
                  })}}));
  }
}

void KXPhoneMigrator::migrationCompletionRequestReceivedWithStatus(std::uint64_t status) {
  if (watchMigrationComplete_) {
    ZRClientLog().log("KXPhoneMigrator: ignoring a second completion report (%llu)", status);
    return;
  }
  watchMigrationComplete_ = true;
  if (status == 0) {
    watchMigrationCompleteError_.reset();
  } else {
    watchMigrationCompleteError_ = Error::withDescription(kKXWaitForWatchCompletionErrorDomain, 1,
                                                          "Watch migration failed on watch side");
  }
  KXNotificationCenter::shared().post(kKXMigrationCompletionRequestNotification);
}

bool KXPhoneMigrator::getWatchMigrationCompletionStatus(std::optional<Error>& error) {
  error = watchMigrationCompleteError_;
  return watchMigrationComplete_;
}

// ---- The account-plus-device notifier -------------------------------------------------------

void KXPhoneMigrator::rvxAccountPlusDeviceReceivedWithBTID(const Uuid& bluetoothID) {
  bluetoothUUIDReceivedWithAccountAndDevice_ = bluetoothID;
  evaluateNotifier();
}

void KXPhoneMigrator::propertiesReceived() {
  propertiesReceivedFlag_ = true;
  evaluateNotifier();
}

void KXPhoneMigrator::propertiesSent() {
  propertiesSentFlag_ = true;
  evaluateNotifier();
}

void KXPhoneMigrator::clearPairingFlags() {
  ZRClientLog().log("KXPhoneMigrator: Clearing Migration pairing flags");
  bluetoothUUIDReceivedWithAccountAndDevice_.reset();
  propertiesReceivedFlag_ = false;
  propertiesSentFlag_ = false;
}

void KXPhoneMigrator::notifyWhenRVXSuppliesAccountPlusDevice(Block block) {
  if (block) rvxAccountPlusDeviceBlocks_.push_back(std::move(block));
  evaluateNotifier();
}

void KXPhoneMigrator::removeNotifyWhenRVXSuppliesAccountPlusDevice(const Block& block) {
  if (!block) return;
  std::erase(rvxAccountPlusDeviceBlocks_, block);
}

void KXPhoneMigrator::resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) { evaluateNotifier(); }

void KXPhoneMigrator::evaluateNotifier() {
  if (rvxAccountPlusDeviceBlocks_.empty() || !propertiesReceivedFlag_ || !propertiesSentFlag_ ||
      !bluetoothUUIDReceivedWithAccountAndDevice_) {
    return;
  }
  auto blocks = std::move(rvxAccountPlusDeviceBlocks_);
  rvxAccountPlusDeviceBlocks_.clear();
  for (auto& block : blocks) {
    env_.queue->async([block, id = *bluetoothUUIDReceivedWithAccountAndDevice_] { (*block)(id); });
  }
}

}  // namespace quellind::migrator
