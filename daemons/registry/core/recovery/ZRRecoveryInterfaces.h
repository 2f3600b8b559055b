// What the recovery manager, the migration entry points and the recovery-step control
// need of the rest of the registry daemon: the phone migrator, whatever runs recovery
// steps, the observer of a recovery, and the daemon itself.
//
// All calls are made on the registry daemon queue, and every completion handed out here
// must be called once. The daemon implements ZRMigrationRecoveryDelegate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/seams/ZRRecoveryStep.h"
#include "daemons/registry/core/slots/ZRSlotInterfaces.h"
#include "platform/base/Error.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

class ZRStepRecoveryManager;

// The progress object handed to the migrator with each migration (one unit of work).
struct ZRMigrationProgress {
  std::int64_t totalUnitCount = 1;
  std::int64_t completedUnitCount = 0;
};

// The phone migrator's answer to a migration begun while another one runs. The entry points
// give the same answer to a begin-migration request made while one is in flight, so that a
// client sees one error for it whichever of the two turned the request away.
inline constexpr const char* kKXPhoneMigratorErrorDomain = platform::registry::kZRMigrationInProgressErrorDomain;
inline constexpr std::int64_t kKXMigrationInProgressCode = platform::registry::kZRMigrationInProgressErrorCode;
inline constexpr const char* kKXMigrationInProgressDescription = "Migration already in progress";
inline platform::Error KXMigrationInProgressError() {
  return platform::Error::withDescription(kKXPhoneMigratorErrorDomain, kKXMigrationInProgressCode,
                                          kKXMigrationInProgressDescription);
}

// The phone migrator: the few calls the entry points make of it.
class ZRPhoneMigrator : public ZRMigrationMessages {
 public:
  using Completion = std::function<void(const std::optional<platform::Error>& error)>;
  virtual ~ZRPhoneMigrator() = default;
  // Builds and runs the migration routing slip to the device. The implementation hands the
  // migrator the daemon's class-D and cloud links and its active state machine along with
  // the recovery manager and progress given here. The completion is called once with the
  // outcome, on any queue: the entry points hop back to the registry daemon queue.
  virtual void beginMigrationToDevice(const platform::Uuid& deviceID,
                                      const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager,
                                      const std::shared_ptr<ZRMigrationProgress>& progress, Completion completion) = 0;
  // Records (true) or clears the user's consent on the device's record.
  virtual void setMigrationConsent(bool consented, const platform::Uuid& deviceID) = 0;
  // The passcode for the next migration; none clears it.
  virtual void setPasscode(const std::optional<std::string>& passcode) = 0;
  virtual std::optional<std::string> lastMigrationRequestPhoneName() = 0;
  // The wrist device's report that its side of the migration ended.
  virtual void migrationCompletionRequestReceivedWithStatus(std::uint64_t status) = 0;
  // A migrator that runs no migration has nothing to do with the migration messages.
  void rvxAccountPlusDeviceReceivedWithBTID(const platform::Uuid& /*bluetoothID*/) override {}
  void propertiesReceived() override {}
  void propertiesSent() override {}
};

// Runs the steps of a recovery. Which steps can run, and how, is the runner's business;
// the manager only hands them over and keeps those that did not finish.
class ZRRecoveryStepRunner {
 public:
  using Completion = std::function<void(std::vector<std::shared_ptr<ZRRecoveryStep>> finished)>;
  virtual ~ZRRecoveryStepRunner() = default;
  // Runs the steps in order for the manager's pairing. `completion` must be called once,
  // on the queue the manager is used on, with the steps (the same objects) that ran to
  // their end: the manager drops those and keeps the others pending.
  virtual void runRecoverySteps(const std::optional<platform::Uuid>& deviceID,
                                const std::vector<std::shared_ptr<ZRRecoveryStep>>& steps, Completion completion) = 0;
};

// Told when a recovery begins and ends, on the manager's delegate queue.
class ZRRecoveryManagerObserver {
 public:
  virtual ~ZRRecoveryManagerObserver() = default;
  virtual void recoveryManagerDidBeginRecovery(const std::shared_ptr<ZRStepRecoveryManager>& manager) = 0;
  virtual void recoveryManagerDidEndRecovery(const std::shared_ptr<ZRStepRecoveryManager>& manager) = 0;
  virtual void recoveryManagerActiveStateDidChange(const std::shared_ptr<ZRStepRecoveryManager>& /*manager*/,
                                                   bool /*active*/) {}
};

// What only the daemon holds for the migration entry points: its recovery start.
// Everything else they read from the daemon context.
class ZRMigrationRecoveryDelegate {
 public:
  virtual ~ZRMigrationRecoveryDelegate() = default;

  // startRecovery (recovery of the active pairing, which unpairs it).
  virtual void startRecovery() = 0;
};

}  // namespace quellind
