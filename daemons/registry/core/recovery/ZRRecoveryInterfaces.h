// What the recovery manager, the migration entry points and the recovery-step control
// need of the rest of the registry daemon: the phone migrator, whatever runs recovery
// steps, the observer of a recovery, and the daemon itself.
//
// All calls are made on the registry daemon queue, and every completion handed out here
// must be called once. The lead implements ZRMigrationRecoveryDelegate inside the daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "daemons/registry/core/seams/ZRRecoveryStep.h"
#include "daemons/registry/core/slots/ZRSlotInterfaces.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

class ZRStepRecoveryManager;

// The progress object handed to the migrator with each migration (one unit of work).
struct ZRMigrationProgress {
  std::int64_t totalUnitCount = 1;
  std::int64_t completedUnitCount = 0;
};

// The phone migrator: the few calls the entry points make of it.
class ZRPhoneMigrator {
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

// What the migration entry points and the recovery-step control ask of the daemon.
class ZRMigrationRecoveryDelegate {
 public:
  virtual ~ZRMigrationRecoveryDelegate() = default;

  // The history's current collection (never empty in a running daemon).
  virtual std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> deviceCollection() = 0;
  // The status-code election's outcome (2 is Ready).
  virtual std::uint64_t statusCode() = 0;
  // None while the launch continuation has not made it yet.
  virtual std::shared_ptr<ZRPhoneMigrator> phoneMigrator() = 0;
  // _switchActiveDeviceWithDeviceID:forceZRSwitch:switchType:completion:; the completion
  // arrives on the registry daemon queue.
  virtual void switchActiveDevice(const platform::Uuid& deviceID, bool force, std::uint64_t switchType,
                                  std::function<void(const std::optional<platform::Error>&)> completion) = 0;
  // Runs the block synchronously where the active-device assertion manager lives (the
  // main queue), and returns when it has run.
  virtual void withActiveDeviceAssertions(const std::function<void(ZRActiveDeviceAssertions&)>& block) = 0;
  // startRecovery (recovery of the active pairing, which unpairs it).
  virtual void startRecovery() = 0;
  // _getRecoveryManagerForDeviceID: the active slot's manager when the device is active,
  // else the manager of its paired slot; none when there is none.
  virtual std::shared_ptr<ZRSlotRecoveryManager> recoveryManagerForDeviceID(const platform::Uuid& deviceID) = 0;
  // lightenUnpair: removes the steps that talk to the wrist device or delete its accounts
  // and payment cards.
  virtual void lightenUnpair(const std::shared_ptr<ZRSlotRecoveryManager>& manager) = 0;
  // Clears nothingNeedsToBeUnpaired.
  virtual void clearNothingNeedsToBeUnpaired() = 0;
  // unpairIfNeededWithBlock: with no block.
  virtual void unpairIfNeeded() = 0;
  // The keychain-sync status manager's `enabled`.
  virtual bool isKeychainEnabled() = 0;
  // submitPairingReportWithDevice:andSecurePropertyStore: with the daemon's secure store.
  virtual void submitUlmaroPairingReport(const std::shared_ptr<const platform::registry::ZRMutableDevice>& device) = 0;
  // Posts the system notification of that name.
  virtual void postNotification(const std::string& name) = 0;
  // checkAndDisableStandAloneMode.
  virtual void checkAndDisableStandAloneMode() = 0;
  // The recovery manager of the active slot; none before the first slot is installed.
  virtual std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() = 0;
  // The registry state directory as the daemon itself hands it to the obliterate step
  // ("/var/mobile/Library/DeviceRegistry.state").
  virtual std::string deviceRegistryStatePath() = 0;
};

}  // namespace quellind
