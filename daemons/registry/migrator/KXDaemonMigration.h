// The phone migrator as the registry daemon holds it: its migration entry points and its
// launch reach it through ZRPhoneMigrator and ZRMigration, and the migration's steps reach
// the daemon's own objects through small adapters registered under the steps' service
// names, each built over the daemon's context.
//
// Contract:
// - Made before the daemon (in its environment) and used on the registry daemon queue.
//   The context is read when a migration begins or is resumed, never before: the daemon
//   makes its parts after the migrator exists, and a slot switch installs another state
//   machine or recovery manager at any time.
// - The adapters read the context when a step calls them, so a link or machine replaced
//   while a migration runs is the one the next step uses.
// - A collaborator the context does not have yet is left out of the registry; the step
//   that needs it then fails (or skips, where it can) as it does without one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/recovery/ZRRecoveryInterfaces.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/migrator/KXPhoneMigrator.h"
#include "daemons/registry/migrator/ZRRepeatingAlertEngine.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {
class ZRRootCommander;
class ZRRegistryDialogs;
class ZRPropertyExchange;
class ZRRVXReadiness;
}

namespace quellind::migrator {

// What the daemon gives the migrator besides its context: each is asked when needed.
struct KXDaemonAccess {
  std::function<std::shared_ptr<ZRDaemonContext>()> context;
  std::function<std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore>()> secureProperties;
  // The text of a string key of the daemon's table ("" when it has none).
  std::function<std::string(const std::string& key)> localize;
  // The daemon's dialogs, which keep the reason of a migration's unpair; none: only logged.
  std::function<std::shared_ptr<ZRRegistryDialogs>()> dialogs;
  // The daemon's property exchange, which awaits the wrist device's properties afresh.
  std::function<std::shared_ptr<ZRPropertyExchange>()> propertyExchange;
  // The daemon's readiness, whose links carry the migration's messages of the moment.
  std::function<std::shared_ptr<ZRRVXReadiness>()> readiness;
};

// The migration's pairing takes down every messaging link of the daemon but the cloud one,
// which carries the migration's own messages, and the wrist device's properties are then
// awaited afresh. Reads the daemon's context when asked; a slip's registry holds it, so it
// must not hold the migrator.
class KXDaemonServiceDisconnection final : public workflows::KXServiceDisconnection {
 public:
  KXDaemonServiceDisconnection(std::function<std::shared_ptr<ZRDaemonContext>()> context,
                               std::function<std::shared_ptr<ZRPropertyExchange>()> propertyExchange)
      : context_(std::move(context)), propertyExchange_(std::move(propertyExchange)) {}
  void setServiceDisconnectionWithBool(bool disconnect) override;

 private:
  std::function<std::shared_ptr<ZRDaemonContext>()> context_;
  std::function<std::shared_ptr<ZRPropertyExchange>()> propertyExchange_;
};

class KXDaemonPhoneMigrator final : public ZRPhoneMigrator,
                                    public ZRMigration,
                                    public std::enable_shared_from_this<KXDaemonPhoneMigrator> {
 public:
  static std::shared_ptr<KXDaemonPhoneMigrator> create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                       std::filesystem::path stateDirectory,
                                                       std::shared_ptr<ZRRootCommander> rootCommander,
                                                       KXDaemonAccess access);

  // ZRPhoneMigrator
  void beginMigrationToDevice(const platform::Uuid& deviceID,
                              const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager,
                              const std::shared_ptr<ZRMigrationProgress>& progress, Completion completion) override;
  void setMigrationConsent(bool consented, const platform::Uuid& deviceID) override;
  void setPasscode(const std::optional<std::string>& passcode) override;
  std::optional<std::string> lastMigrationRequestPhoneName() override { return std::nullopt; }
  void migrationCompletionRequestReceivedWithStatus(std::uint64_t status) override;
  // ZRMigration
  bool resumeRollbackIfNeeded() override;

  // The messaging service's and the property exchange's news, for the migration's wait.
  void rvxAccountPlusDeviceReceivedWithBTID(const platform::Uuid& bluetoothID) override;
  void propertiesReceived() override;
  void propertiesSent() override;

  // The migrator itself, made at the first use once the context has a history.
  std::shared_ptr<KXPhoneMigrator> migrator();
  // The repeating alerts, whose retry gives consent again through this migrator.
  const std::shared_ptr<ZRRepeatingAlertEngine>& alertEngine() const { return alertEngine_; }

  struct Private {};
  KXDaemonPhoneMigrator(Private, std::shared_ptr<platform::dispatch::Queue> queue, std::filesystem::path stateDirectory,
                        std::shared_ptr<ZRRootCommander> rootCommander, KXDaemonAccess access);

 private:
  void addDaemonServices(workflows::KXStaticServiceRegistry& registry);
  KXPhoneMigrator::ServiceFiller servicesFor(std::shared_ptr<ZRActiveRecoveryManager> recoveryManager);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::filesystem::path stateDirectory_;
  std::shared_ptr<ZRRootCommander> rootCommander_;
  KXDaemonAccess access_;
  std::shared_ptr<KXPhoneMigrator> migrator_;
  std::shared_ptr<ZRRepeatingAlertEngine> alertEngine_;
};

}  // namespace quellind::migrator
