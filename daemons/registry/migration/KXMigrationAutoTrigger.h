// Starts migrations without a user action. While the registry holds migratable wrist
// devices it watches the phone's lock state, the cloud messaging service's accounts, the
// registry's status, the active device's initial sync, active-device assertions and the
// migration consent on device records. When the phone becomes usable, or something
// forces a new attempt, it makes sure the migration key is there, asks the migratable
// wrist devices over the cloud messaging service to advertise (at most once a day each),
// scans for them for five seconds, asks the registry to migrate the most recently paired
// one that showed up, and reacts to the outcome with consent changes, alerts and, after a
// messaging-pairing failure, an unpair.
//
// Contract:
// - Everything runs on the registry daemon queue given at creation: the collection
//   observer, the lock-state handlers, the sync-state answers, the discovery timer, the
//   key and discoverer callbacks, the advertising-request timer and the outcomes. Only the
//   migration and unpair requests go out on a utility-class global queue.
// - What the trigger needs of the rest of the daemon comes through KXAutoTriggerServices
//   (the migrator, the registry's status and assertions, the registry client's migrate
//   and unpair, the alerts, the initial-sync state) and the cloud through
//   KXMigrationCloud; the daemon wires them.
// - The last advertising request answered by each wrist device is kept in the preference
//   domain "com.orvek.quellind" under "lastAdvertisingNotificationDate.<messaging id>"
//   (seconds since 2001-01-01 as a double).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "daemons/registry/migration/KXKeymaster.h"
#include "daemons/registry/migration/KXLockStateWatch.h"
#include "platform/dispatch/PersistentTimer.h"
#include "platform/dispatch/Source.h"
#include "platform/notify/Notify.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {
class ZRRemoteObjectCloud;
}

namespace quellind::migration {

inline constexpr const char* kKXAutoTriggerPreferencesDomain = "com.orvek.quellind";
inline constexpr const char* kKXLastAdvertisingDateKey = "lastAdvertisingNotificationDate";
inline constexpr const char* kKXAdvertisingRequestTimerIdentifier =
    "com.orvek.veskregistry.migrationautotrigger.advertisingrequestmessage";
inline constexpr double kKXAdvertisingRequestInterval = 86400.0;
inline constexpr double kKXMigrationConsentLifetime = 86400.0;
inline constexpr double kKXDiscoveryWindow = 5.0;
inline constexpr double kKXScanThrottle = 60.0;
inline constexpr double kKXMigrationFailedAlertDelay = 120.0;
inline constexpr const char* kKXMigrationFailedAlert = "MigrationFailed";
inline constexpr const char* kKXMigrationFailedPermanentlyAlert = "MigrationFailedPermanentlyForThisWatch";
inline constexpr const char* kKXPairingStepErrorDomain = "com.orvek.veskregistry.saga.KXSagaTransactionPairing";
inline constexpr const char* kKXPairRVXStepErrorDomain = "com.orvek.veskregistry.saga.KXSagaTransactionPairRVXDevice";
inline constexpr std::int64_t kKXPairingStepTimeoutDiscoveringCharacteristics = 9;

// The cloud messaging service as the trigger uses it.
class KXMigrationCloud {
 public:
  virtual ~KXMigrationCloud() = default;
  virtual bool hasAccounts() const = 0;
  // The messaging identifiers of the devices the service knows; none before its first list.
  virtual std::optional<std::set<std::string>> deviceUniqueIdentifiers() const = 0;
  // The cloud migration request (not a cancel); `response` once, on any queue, with the
  // send or response error, or the answering device's code.
  virtual void sendMigrationRequest(const std::set<std::string>& destinations,
                                    std::function<void(const std::optional<platform::Error>&, std::int32_t)> response) = 0;
};

class ZRCloudMigrationChannel final : public KXMigrationCloud {
 public:
  explicit ZRCloudMigrationChannel(std::shared_ptr<ZRRemoteObjectCloud> link) : link_(std::move(link)) {}
  bool hasAccounts() const override;
  std::optional<std::set<std::string>> deviceUniqueIdentifiers() const override;
  void sendMigrationRequest(const std::set<std::string>& destinations,
                            std::function<void(const std::optional<platform::Error>&, std::int32_t)> response) override;

 private:
  std::shared_ptr<ZRRemoteObjectCloud> link_;
};

struct KXAutoTriggerServices {
  using Device = std::shared_ptr<const platform::registry::ZRMutableDevice>;
  // The migrator: its migratable devices in its order, whether it is busy, its keymaster,
  // and consent changes (no pairing ID: every device).
  std::function<std::vector<Device>()> migratableDevices;
  std::function<bool()> migratorIsBusy;
  std::shared_ptr<KXKeymaster> keymaster;
  std::function<void(bool consent, const std::optional<platform::Uuid>& pairingID)> setMigrationConsent;
  // The registry: its status code, whether an active-device assertion is held, and the
  // registry client's migrate (completion with its error) and unpair requests.
  std::function<std::int64_t()> statusCode;
  std::function<bool()> hasActiveAssertion;
  std::function<void(const platform::Uuid& pairingID, std::function<void(const std::optional<platform::Error>&)>)>
      beginMigration;
  std::function<void(const platform::Uuid& pairingID)> unpair;
  // Resets, enables and presents the named repeating alert when it is due.
  std::function<void(const std::string& alert)> presentAlert;
  // The initial-sync state service: whether the device has completed its initial sync.
  std::function<void(const platform::Uuid& pairingID, std::function<void(bool completed, const std::optional<platform::Error>&)>)>
      requestInitialSyncState;
};

class KXMigrationAutoTrigger final : public KXResourceOwnerDelegate,
                                     public KXDiscovererDelegate,
                                     public std::enable_shared_from_this<KXMigrationAutoTrigger> {
 public:
  static std::shared_ptr<KXMigrationAutoTrigger> initWithDeviceCollection(
      std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection, KXAutoTriggerServices services,
      std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore> secureProperties,
      std::shared_ptr<platform::dispatch::Queue> queue);
  ~KXMigrationAutoTrigger() override;

  void setCloud(std::shared_ptr<KXMigrationCloud> cloud);
  void checkIfShouldRetryMigrationWhenRVXDevicesChange();
  void update();
  bool hasMigrationConsent(const platform::Uuid& pairingID) const;
  void queryDeviceSyncStatusIfNeeded();
  void activeDeviceAssertionManagerChangedState();
  void initialSyncStateObserverClientCanRetryFailedRequests();
  void syncDidResetForPairingIdentifier(const platform::Uuid& pairingID);
  void initialSyncDidCompleteForPairingIdentifier(const platform::Uuid& pairingID);

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void discovererDeviceDidBecomeDisplayable(KXDiscoverer& discoverer, const std::shared_ptr<KXDevice>& device) override;

  bool startMigrationOnMRUIfWatchWasFound();
  // 0 success, 1 Bluetooth pairing timed out discovering characteristics, 2 any other
  // error, 3 the messaging service's pairing failed.
  static int failureTypeWithError(const std::optional<platform::Error>& error);
  static bool isDateAgedMoreThan(const std::optional<platform::Date>& date, double seconds);
  bool isUIUnlocked() const;
  bool registeredForNotifications() const { return lockStates_.registered(); }

  // Advertising requests.
  std::optional<std::string> cloudIdentifierForDevice(const platform::registry::ZRMutableDevice& device) const;
  void setLastMessageSendDate(const std::optional<platform::Date>& date, const std::vector<KXAutoTriggerServices::Device>& devices);
  bool hasMessageTimeIntervalExpired(double interval, const std::string& cloudIdentifier) const;
  double nextMessageSendInterval() const;
  void sendMessageToAvailableWatchesWithInterval(double interval);
  void sendMessageToWatches(const std::vector<KXAutoTriggerServices::Device>& devices);
  void setShouldClearAdvertisingIntervalTimeouts(bool value);
  void advertisingRequestTimeout();

  // What it holds, for tests and the daemon's status.
  bool holdsTransaction() const { return transaction_ != nullptr; }
  bool isScanning() const { return discoverer_ != nullptr; }
  bool holdsKey() const { return key_ != nullptr; }
  bool didntHaveTheKey() const { return didntHaveTheKey_; }
  const std::shared_ptr<platform::dispatch::PersistentTimer>& advertisingRequestTimer() const {
    return advertisingRequestTimer_;
  }

  struct Private {};
  KXMigrationAutoTrigger(Private, std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection,
                         KXAutoTriggerServices services,
                         std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore> secureProperties,
                         std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  void updateOnce();
  void collectionDidChange(const platform::registry::ZRDeviceCollectionDiff& diff);
  void syncStateAnswered(const platform::Uuid& pairingID, bool completed, const std::optional<platform::Error>& error);
  void startWatchScan();
  void startScan();
  void setTimerDuration(double seconds, std::function<void()> block);
  void cancelTimer();
  // `consentAtRequest`: the date of the device's consent when the request went out.
  void migrationDidEnd(const platform::Uuid& pairingID, const std::optional<platform::Error>& error,
                       std::optional<double> consentAtRequest);
  std::optional<double> consentDateOf(const platform::Uuid& pairingID) const;
  void registerForNotifications();
  void unregisterForNotifications();
  std::vector<KXAutoTriggerServices::Device> migratableDevices() const;

  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection_;
  KXAutoTriggerServices services_;
  std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore> secureProperties_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<KXMigrationCloud> cloud_;
  std::shared_ptr<ZROSTransaction> transaction_;
  std::shared_ptr<ZROSTransaction> retryAlertTransaction_;
  std::shared_ptr<KXResource> key_;
  std::shared_ptr<KXDiscoverer> discoverer_;
  std::shared_ptr<platform::dispatch::TimerSource> currentTimer_;
  std::shared_ptr<platform::dispatch::PersistentTimer> advertisingRequestTimer_;
  KXLockStateWatch lockStates_{
      {"KXMigrationAutoTrigger: notify_registery_dispatch UI Unlocked notification ***FAILED*** and returned %ld",
       "KXMigrationAutoTrigger: notify_registery_dispatch keybag notification ***FAILED*** and returned %ld",
       "KXMigrationAutoTrigger: notify_get_state UI Unlocked ***FAILED*** and returned %ld"}};
  bool hadAccounts_ = false;
  bool didntHaveTheKey_ = false;
  bool aWatchWasDiscovered_ = false;
  bool flagsUpdatedForceMigration_ = false;
  bool flagsUpdatedForceMigrationMessage_ = false;
  bool shouldClearAdvertisingIntervalTimeouts_ = false;
  bool hasSwitchAssertion_ = false;
  std::optional<platform::Uuid> lastActiveDevice_;
  std::optional<platform::Uuid> currentDeviceForSyncState_;
  bool syncStateKnown_ = false;
  bool syncStatePending_ = false;
  bool needsSync_ = false;
  std::optional<platform::Date> lastMigrationScanDate_;
  KXUpdateRunner updates_;
};

}  // namespace quellind::migration
