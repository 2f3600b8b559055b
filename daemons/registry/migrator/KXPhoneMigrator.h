// The phone migrator: moves a wrist device paired with another phone onto this one by
// running the migration routing slip, and keeps that slip archived while it runs so that a
// migration cut short by a stop of the daemon is rolled back at the next start.
//
// Contract:
// - Made, called and run on the registry daemon queue (environment.queue): the slip, its
//   steps and the notifier's callbacks all run there; the migrator takes no lock.
// - Busy exactly while the "migrationSaga" power-assertion fragment is held: from begin (or
//   a resumed rollback) until the slip finishes. A begin while busy is answered at once
//   with error 111 and changes nothing.
// - The caller of begin hears once, when the slip has finished: no error after a complete
//   run, else the first error of the last entry that holds errors.
// - The archive ("MigrationRoutingSlip.archive") exists only while a slip is unfinished.
//   When it cannot be written the slip stops where it is: the caller is told at once and
//   the migrator stays busy, and the next start rolls back from the last archive written.
//   An archive that start cannot read (damaged, or over the bounds of a slip) is set aside
//   as "<name>.damaged" and nothing is rolled back.
// - The passcode a client gave for a migration lives only until that migration is over:
//   the step that takes it clears it, and the end of the migration clears what is left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/bluetooth/KXResource.h"
#include "daemons/registry/core/recovery/ZRRecoveryInterfaces.h"
#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"
#include "daemons/registry/core/reports/OWDVeskRegistryMigrationReport.h"
#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "daemons/registry/migration/KXKeymaster.h"
#include "daemons/registry/migrator/KXMigrationRoutingSlip.h"
#include "daemons/registry/workflows/KXRoutingSlip.h"
#include "daemons/registry/workflows/KXSagaTransactions.h"
#include "daemons/registry/workflows/KXWorkflowServices.h"
#include "platform/base/Error.h"
#include "platform/registry/History.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind::migrator {

// The migrator's error domain and its in-progress error are declared with its interface
// (ZRRecoveryInterfaces.h): the migration entry points answer with that error too.
inline constexpr std::int64_t kKXMigrationNotSavedCode = 112;
inline constexpr const char* kKXMigratorErrorDomain = "com.orvek.veskregistry.saga.migrator";
inline constexpr const char* kKXMigrationFragmentName = "migrationSaga";
inline constexpr const char* kKXRoutingSlipArchiveName = "MigrationRoutingSlip.archive";

// Passed while a step has been started and the slip has archived its place, once per
// forward step: "quellind:migration-step:<entry name>".
inline constexpr const char* kKXMigrationStepKillPointPrefix = "quellind:migration-step:";

// A step that wants the passcode given for this migration takes it (once).
class KXMigrationPasscodeSource {
 public:
  virtual ~KXMigrationPasscodeSource() = default;
  virtual std::optional<std::string> takePasscode() = 0;
};
inline constexpr const char* kKXServicePasscode = "KXSagaTransactionGetPasscodePasscode";

struct KXPhoneMigratorEnvironment {
  std::shared_ptr<platform::dispatch::Queue> queue;  // the registry daemon queue
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history;
  std::filesystem::path archivePath;
  // Read when a vote is cast (the daemon's election may be made after the migrator).
  std::function<std::shared_ptr<KXVeskRegistryStatusCodeElection>()> election;
  std::shared_ptr<ZRPowerAssertion> powerAssertion;  // empty: the shared one
  std::shared_ptr<migration::KXKeymaster> keymaster;
  std::shared_ptr<migration::KXUnlockAssertionManager> unlockManager;  // empty: none taken
  // The store that resolves the device's messaging identifier; empty or none: unknown.
  std::function<std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore>()> secureProperties;
  // The daemon's collaborators, put in every service registry the migrator builds.
  std::function<void(workflows::KXStaticServiceRegistry&)> addDaemonServices;
  // A test switch of the preference domain; empty: read from the domain.
  std::function<bool(std::string_view key)> testSwitch;
  // Writes the archive; false when it could not. Empty: atomically to archivePath.
  std::function<bool(const platform::Data&)> writeArchive;
  // The outcome to the metric record; empty: the migration metric record.
  std::function<void(const std::optional<platform::Error>&, ZRMigrationCounters&)> submitMetric;
  // A hold on the migration's scalable pipe ("com.orvek.ep"), kept from begin to end; empty
  // or none: no pipe.
  std::function<std::shared_ptr<void>(std::weak_ptr<KXResourceOwnerDelegate> owner)> takePipe;
  // Each step's request metric; empty: the request metric record.
  workflows::KXRequestMetricHandler submitRequestMetric;
  // Tells the daemon a migration succeeded (reason 0).
  std::function<void(std::uint64_t reason)> updateLastUnpairReason;
};

class KXPhoneMigrator final : public workflows::KXRoutingSlipDelegate,
                              public workflows::KXPhoneMigrationCommitter,
                              public workflows::KXWaitForWatchCompletionService,
                              public workflows::KXRVXAccountPlusDeviceNotifier,
                              public KXMigrationPasscodeSource,
                              public KXResourceOwnerDelegate,
                              public std::enable_shared_from_this<KXPhoneMigrator> {
 public:
  using Completion = std::function<void(const std::optional<platform::Error>& error)>;
  using ServiceFiller = std::function<void(workflows::KXStaticServiceRegistry&)>;

  static std::shared_ptr<KXPhoneMigrator> create(KXPhoneMigratorEnvironment environment);

  // Starts a migration of the device. `services` adds what belongs to this migration (the
  // links, the recovery manager, the state machine) to the slip's service registry.
  void beginMigrationToDevice(const platform::Uuid& pairingID, std::shared_ptr<workflows::KXProgress> progress,
                              const ServiceFiller& services, Completion completion);
  // At daemon start: rolls back a migration that was cut short; true when it did.
  bool resumeRollbackIfNeeded(const ServiceFiller& services);

  // Gives or withdraws consent; no device: every device of the collection.
  void setMigrationConsent(bool consent, const std::optional<platform::Uuid>& pairingID);
  void migrationCompletionRequestReceivedWithStatus(std::uint64_t status);
  bool isBusy() const { return powerAssertion_ != nullptr; }
  // The devices that can be moved here, in collection order: those that support
  // migration and hold the first revision of the migration key, as the daemon's restore
  // check counts them.
  std::vector<std::shared_ptr<const platform::registry::ZRMutableDevice>> migratableDevices() const;
  void setPasscode(std::optional<std::string> passcode) { passcode_ = std::move(passcode); }
  bool hasPasscode() const { return passcode_.has_value(); }
  std::optional<std::string> lastMigrationRequestPhoneName() const { return std::nullopt; }
  const std::shared_ptr<migration::KXKeymaster>& keymaster() const { return env_.keymaster; }

  // ---- The notifier's inputs ----
  void rvxAccountPlusDeviceReceivedWithBTID(const platform::Uuid& bluetoothID);
  void propertiesReceived();
  void propertiesSent();

  // The first error of the last entry that holds errors, or none.
  static std::optional<platform::Error> getLastFirstError(const workflows::KXRoutingSlip& slip);
  const workflows::KXRoutingSlipPtr& routingSlip() const { return routingSlip_; }

  // KXPhoneMigrationCommitter
  void phoneMigrationCommitted() override;
  // KXWaitForWatchCompletionService
  bool getWatchMigrationCompletionStatus(std::optional<platform::Error>& error) override;
  // KXRVXAccountPlusDeviceNotifier
  void clearPairingFlags() override;
  void notifyWhenRVXSuppliesAccountPlusDevice(Block block) override;
  void removeNotifyWhenRVXSuppliesAccountPlusDevice(const Block& block) override;
  // KXMigrationPasscodeSource
  std::optional<std::string> takePasscode() override;
  // KXResourceOwnerDelegate
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>& resource) override;
  // KXRoutingSlipDelegate
  bool routingSlipRequestsArchiving(workflows::KXRoutingSlip& slip) override;
  void routingSlipEntryDidCompleteTransaction(workflows::KXRoutingSlip&, const workflows::KXRoutingSlipEntryPtr&) override {}
  void routingSlipEntryDidCompleteRollback(workflows::KXRoutingSlip&, const workflows::KXRoutingSlipEntryPtr&) override {}
  void routingSlipDidStop(workflows::KXRoutingSlip& slip) override;

  struct Private {};
  KXPhoneMigrator(Private, KXPhoneMigratorEnvironment environment);

 private:
  std::shared_ptr<workflows::KXStaticServiceRegistry> newServiceRegistry(const ServiceFiller& services);
  void adoptSlip(const workflows::KXRoutingSlipPtr& slip, std::shared_ptr<workflows::KXProgress> progress);
  std::optional<std::string> messagingIdentifierOf(const platform::registry::ZRMutableDevice& device) const;
  bool testSwitch(std::string_view key) const;
  bool writeArchive(const workflows::KXRoutingSlip& slip);
  void removeArchive();
  void finish(workflows::KXRoutingSlip& slip);
  void release();
  void evaluateNotifier();

  KXPhoneMigratorEnvironment env_;
  ZRMigrationCounters counters_;
  std::optional<std::string> passcode_;
  workflows::KXRoutingSlipPtr routingSlip_;
  Completion startedBlock_;
  std::shared_ptr<ZRPowerAssertionFragment> powerAssertion_;
  // Held while an interrupted migration is rolled back at start: a SIGTERM then waits for
  // the rollback, which a stop in its middle would leave with the machine neither held
  // nor handed back.
  std::shared_ptr<ZROSTransaction> rollbackTransaction_;
  std::shared_ptr<migration::KXUnlockAssertion> unlock_;
  std::shared_ptr<void> pipe_;
  std::shared_ptr<KXVeskRegistryStatusCodeVote> migratingStatusCodeVote_;
  std::vector<Block> rvxAccountPlusDeviceBlocks_;
  std::optional<platform::Uuid> bluetoothUUIDReceivedWithAccountAndDevice_;
  bool propertiesReceivedFlag_ = false;
  bool propertiesSentFlag_ = false;
  bool watchMigrationComplete_ = false;
  std::optional<platform::Error> watchMigrationCompleteError_;
};

}  // namespace quellind::migrator
