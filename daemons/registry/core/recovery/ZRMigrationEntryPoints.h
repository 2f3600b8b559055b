// The registry daemon's side of moving a paired wrist device from another phone to this
// one: the requests with which the companion application starts a migration, gives
// consent and a passcode and asks about keychain sync and the last migration request;
// the two migration characteristic requests, answered without data; and the notices of
// the messaging links (the watch moved away, the watch finished its migration, the cloud
// asks to start or stop advertising). The migration itself is the phone migrator's.
//
// Contract:
// - Made and used only on the registry daemon queue; the queued part of a migration
//   start runs on the delayed pairing-request queue (which targets it), and the
//   migrator's completion is brought back to it.
// - Begin migration: a device whose record holds no true migration consent is refused at
//   once with kZRMigrationErrorNoConsent (1100), even while another migration runs.
//   While one migration start holds the "migrationRetryWrapper" power-assertion fragment,
//   a second request is answered at once, on the registry daemon queue and never from
//   within the call, with the phone migrator's own KXMigrationInProgressError() (domain
//   "com.orvek.KXPhoneMigrator", 111); it starts nothing and leaves the running migration,
//   its fragment and its assertion as they are. An accepted request waits on the delayed pairing-request queue; if the
//   status code is not Ready (2) when it runs, it is answered with
//   kZRMigrationErrorBusy (1101) and the fragment goes. Otherwise every active-device
//   assertion is released and one is taken for the device ("VeskRegistry.migration"),
//   the device is made active by a forced switch (type 2; its failure does not stop the
//   migration) and the migrator runs. A migrator error with code 8, whatever its domain,
//   starts the recovery (unpair) of the active pairing before the client is told. Then
//   all assertions are released, the client is answered with the migrator's outcome and
//   the fragment goes.
// - Consent: true first asks the daemon to leave stand-alone mode; consent is passed to
//   the migrator only for archived records. Every request is answered.
// - Migrated away: the first record (in collection order) whose advertised name equals
//   the notice's has its unpair lightened and requested; a notice without a name, or with
//   a name no record has, is logged and ignored. The cloud link cannot tell which device
//   sent the notice; a sender, when given, is only logged.
// - Logs never carry the passcode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/recovery/ZRRecoveryInterfaces.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRStateMachineSlots;
class ZRDiscovery;
class ZRUnpairFlowRunner;
class ZRPairingEntryPoints;

inline constexpr const char* kZRMigrationErrorDomain = "com.orvek.VeskRegistry";
inline constexpr std::int64_t kZRMigrationErrorNoConsent = 1100;
inline constexpr std::int64_t kZRMigrationErrorBusy = 1101;
inline constexpr const char* kZRMigrationErrorNoConsentDescription = "Consent not given for migration";
inline constexpr const char* kZRMigrationErrorBusyDescription = "VeskRegistry is busy";

inline constexpr const char* kZRMigrationFragmentName = "migrationRetryWrapper";
inline constexpr const char* kZRMigrationAssertionProcessName = "VeskRegistry.migration";
inline constexpr std::uint64_t kZRMigrationSwitchType = 2;
inline constexpr std::int64_t kZRMigrationFatalWatchErrorCode = 8;
inline constexpr const char* kZRStopAdvertisingNotification = "com.orvek.veskregistry.rvxplugin.stopadvertising";
inline constexpr const char* kZRStartAdvertisingNotification = "com.orvek.veskregistry.rvxplugin.startadvertising";

class ZRMigrationEntryPoints : public ZRMigrationLinkNotices,
                               public std::enable_shared_from_this<ZRMigrationEntryPoints> {
 public:
  using ErrorReply = std::function<void(const std::optional<platform::Error>&)>;

  // The context's queue is the registry daemon queue, which `delayedPairingRequestQueue`
  // targets; the context is held weakly and read at each call. `powerAssertion` books the
  // migration fragment (the shared assertion in the daemon; none books nothing).
  static std::shared_ptr<ZRMigrationEntryPoints> create(const std::shared_ptr<ZRDaemonContext>& context,
                                                        std::shared_ptr<platform::dispatch::Queue> delayedPairingRequestQueue,
                                                        std::shared_ptr<ZRPowerAssertion> powerAssertion,
                                                        std::weak_ptr<ZRMigrationRecoveryDelegate> delegate);

  // What it calls beyond the context. The components are held weakly (the daemon owns
  // them and it); one left empty is skipped. No migrator: migrations are refused.
  struct Peers {
    std::weak_ptr<ZRStateMachineSlots> stateMachineSlots;
    std::weak_ptr<ZRDiscovery> discovery;
    std::weak_ptr<ZRUnpairFlowRunner> unpairFlowRunner;
    std::weak_ptr<ZRPairingEntryPoints> pairingEntryPoints;
    std::shared_ptr<ZRPhoneMigrator> phoneMigrator;
    // Files the device-services pairing report of the active device after a migration.
    std::function<void(const std::shared_ptr<const platform::registry::ZRMutableDevice>&)> submitUlmaroPairingReport;
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  // Requests of the public service.
  void hlnBeginMigrationWithDeviceID(const std::optional<platform::Uuid>& deviceID, ErrorReply reply);
  void hlnGetMigrationPairingCharacteristicReadData(std::function<void(const std::optional<platform::Data>&)> reply);
  void hlnPutMigrationChallengeCharacteristicWriteData(const platform::Data& data, std::function<void(bool)> reply);

  // Requests of the private service.
  void hlnBeginMigrationWithDeviceIDPasscode(const std::optional<platform::Uuid>& deviceID,
                                             const std::optional<std::string>& passcode, std::function<void()> reply);
  void hlnSetMigrationConsented(bool consented, const std::optional<platform::Uuid>& deviceID,
                                std::function<void()> reply);
  void hlnIsKeychainEnabled(std::function<void(bool)> reply);
  void hlnGetLastMigrationRequestPhoneName(std::function<void(const std::optional<std::string>&)> reply);

  // Link callbacks, which readiness hands over. `sender` is the sending device's Bluetooth
  // UUID when the link knows it.
  void remoteObjectReceivedMigratedAwayWithAdvertisedName(const std::optional<std::string>& advertisedName,
                                                          const std::optional<platform::Uuid>& sender) override;
  void remoteObjectReceivedWatchMigrationCompletion(std::uint64_t status) override;
  void remoteObjectReceivedMigrationRequestWithShouldCancel(bool shouldCancel,
                                                            std::function<void(std::int32_t)> responseBlock) override;

  // Adds the requests above to the table, in the services' wire form.
  void registerRequests(ZRServiceTable& table);

  bool isMigrationInProgress() const { return migrationInProgress_; }
  // Past its wait for the first settle: the migration holds its device active.
  bool isMigrationRunning() const { return migrationRunning_; }
  const std::optional<std::string>& migrationAssertion() const { return migrationAssertion_; }

  struct Private {};
  ZRMigrationEntryPoints(Private, const std::shared_ptr<ZRDaemonContext>& context,
                         std::shared_ptr<platform::dispatch::Queue> delayedPairingRequestQueue,
                         std::shared_ptr<ZRPowerAssertion> powerAssertion,
                         std::weak_ptr<ZRMigrationRecoveryDelegate> delegate);

 private:
  void runQueuedMigration(const platform::Uuid& deviceID, const std::shared_ptr<ZRMigrationProgress>& progress,
                          ErrorReply reply);
  void startMigration(const platform::Uuid& deviceID, const std::shared_ptr<ZRMigrationProgress>& progress,
                      ErrorReply reply);
  void migrationDidComplete(const std::optional<platform::Error>& error, ErrorReply reply);
  void endMigration();

  // The recovery manager of the device (through the slots when there are any).
  std::shared_ptr<ZRSlotRecoveryManager> recoveryManagerForDeviceID(const platform::Uuid& deviceID) const;
  // Removes the steps that talk to the wrist device or delete its accounts and payment cards.
  void lightenUnpair(const std::shared_ptr<ZRSlotRecoveryManager>& manager) const;
  // Lets the flow runner look for requested unpairs again, and runs them.
  void unpairRequested() const;
  // Without a migrator the switch is not made: it would leave the phone on a watch that
  // was never moved to it. The completion is answered either way.
  void switchActiveDevice(const platform::Uuid& deviceID, bool force, std::uint64_t switchType,
                          std::function<void(const std::optional<platform::Error>&)> completion) const;

  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> delayedPairingRequestQueue_;
  std::shared_ptr<ZRPowerAssertion> powerAssertion_;
  std::weak_ptr<ZRMigrationRecoveryDelegate> delegate_;
  // Held from the acceptance of a begin-migration request until that migration ends.
  // migrationInProgress_ says the same, also when no fragment could be booked.
  std::shared_ptr<ZRPowerAssertionFragment> migrationFragment_;
  bool migrationInProgress_ = false;
  bool migrationRunning_ = false;
  std::optional<std::string> migrationAssertion_;
};

}  // namespace quellind
