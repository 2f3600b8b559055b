// Sends the migration key to the active paired wrist device, so that it can follow the
// user to a new phone: whenever the device is paired, supports migration keys, is not yet
// recorded as holding revision 1 of the key, and keychain sync is on. It sends again when
// the registry changes or the phone becomes unlocked. After each send it tags the
// device's Bluetooth peripheral as the user's wrist device and, five seconds later,
// forces a secure backup of the keychain, so that the key reaches the next phone.
//
// Contract:
// - Everything runs on the registry daemon queue given at creation (collection observer,
//   notification handlers, keychain-sync and key callbacks, the set-key answer, the
//   delayed backup start); only the backup itself runs on a utility-class global queue.
// - The key reaches the wrist device only over the key channel (the class-A messaging
//   link) while its default paired device is connected; it is never logged, only the
//   first six characters of its digest.
// - While the conditions hold the pusher holds the transaction "migrationKeyPusher" and
//   its two lock-state registrations; once they fail it holds nothing.
// - A device that accepts the key (answers without an error code) is recorded as holding
//   revision 1, which ends the pushes to it; a refused or unanswered request leaves the
//   record as it was, so the next reason sends again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "daemons/registry/bluetooth/KXResource.h"
#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "daemons/registry/migration/KXKeymaster.h"
#include "daemons/registry/migration/KXLockStateWatch.h"
#include "daemons/registry/migration/ZRKeychainSyncStatusManager.h"
#include "platform/base/Result.h"
#include "platform/notify/Notify.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {
class ZRRemoteObjectClassA;
}

namespace quellind::migration {

inline constexpr const char* kKXMigrationKeyCapability = platform::registry::ZRDeviceCapabilityMigrationKey;
inline constexpr std::int32_t kKXPushedMigrationKeyRevision = 1;
inline constexpr double kKXSecureBackupDelay = 5.0;

// Where the set-key request goes.
class KXMigrationKeyChannel {
 public:
  virtual ~KXMigrationKeyChannel() = default;
  // False while the link behind the channel is down.
  virtual bool hasLink() const { return true; }
  virtual bool defaultPairedDeviceIsConnected() const = 0;
  // `done` runs once, on any queue, whatever the outcome: accepted when the device
  // answered without an error code.
  virtual void sendSetKey(const platform::Uuid& bluetoothID, const platform::Data& key, std::int32_t revision,
                          std::function<void(bool accepted)> done) = 0;
};

// The class-A messaging link as the key channel.
class ZRClassAKeyChannel final : public KXMigrationKeyChannel {
 public:
  explicit ZRClassAKeyChannel(std::shared_ptr<ZRRemoteObjectClassA> link) : link_(std::move(link)) {}
  bool defaultPairedDeviceIsConnected() const override;
  void sendSetKey(const platform::Uuid& bluetoothID, const platform::Data& key, std::int32_t revision,
                  std::function<void(bool accepted)> done) override;

 private:
  std::shared_ptr<ZRRemoteObjectClassA> link_;
};

class KXMigrationKeyPusher final : public KXResourceOwnerDelegate,
                                   public ZRKeychainSyncStatusManagerObserver,
                                   public std::enable_shared_from_this<KXMigrationKeyPusher> {
 public:
  // Tags the peripherals of the identifiers, then calls `done`.
  using Tagger = std::function<void(const std::vector<platform::Uuid>& identifiers, std::function<void()> done)>;
  using BackupRunner = std::function<platform::Status()>;
  struct Hooks {
    Tagger tagger;        // none: the Bluetooth engine's peripheral processor
    BackupRunner backup;  // none: the keychain's secure backup
  };

  static std::shared_ptr<KXMigrationKeyPusher> initWithDeviceCollection(
      std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection, std::shared_ptr<KXKeymaster> keymaster,
      std::shared_ptr<ZRKeychainSyncStatusManager> keychainSyncStatusManager,
      std::shared_ptr<platform::dispatch::Queue> queue, Hooks hooks = {});
  ~KXMigrationKeyPusher() override;

  void setKeyChannel(std::shared_ptr<KXMigrationKeyChannel> channel);
  void update();

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void keychainSyncStatusDidChange(bool) override { update(); }

  bool isUIUnlocked() const;
  void sendMessageToWatch(const platform::Uuid& bluetoothID, std::function<void()> completion);
  void tagInBluetoothWatches(const std::vector<platform::Uuid>& identifiers, std::function<void()> completion);
  void forceSecureBackup();

  // What it holds, for the daemon's status and for tests.
  bool holdsTransaction() const { return transaction_ != nullptr; }
  bool holdsKey() const { return key_ != nullptr; }
  bool sendingTheKey() const { return sendingTheKey_; }
  bool holdsBackupTransaction() const { return transactionForBackup_ != nullptr; }
  bool registeredForNotifications() const { return lockStates_.registered(); }

  struct Private {};
  KXMigrationKeyPusher(Private, std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection,
                       std::shared_ptr<KXKeymaster> keymaster, std::shared_ptr<ZRKeychainSyncStatusManager> manager,
                       std::shared_ptr<platform::dispatch::Queue> queue, Hooks hooks);

 private:
  void collectionDidChange(const platform::registry::ZRDeviceCollectionDiff& diff);
  void recordPushedRevision(const platform::Uuid& bluetoothID);
  void updateOnce();
  void registerForNotifications();
  void unregisterForNotifications();

  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection_;
  std::shared_ptr<KXKeymaster> keymaster_;
  std::shared_ptr<ZRKeychainSyncStatusManager> keychainSyncStatusManager_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  Hooks hooks_;
  std::shared_ptr<KXMigrationKeyChannel> keyChannel_;
  std::shared_ptr<KXResource> key_;
  std::shared_ptr<ZROSTransaction> transaction_;
  std::shared_ptr<ZROSTransaction> transactionForBackup_;
  bool backupRunning_ = false;
  std::optional<platform::Uuid> lastActiveDeviceID_;
  bool sendingTheKey_ = false;
  bool flagsUpdatedForcePush_ = false;
  KXUpdateRunner updates_;
  KXLockStateWatch lockStates_{{"KXMigrationKeyPusher: notify_registery_dispatch UI Unlock notification ***FAILED*** and returned %ld",
                                 "KXMigrationKeyPusher: notify_registery_dispatch keybag notification ***FAILED*** and returned %ld",
                                 "KXMigrationKeyPusher: notify_get_state UI Unlocked ***FAILED*** and returned %ld"}};
};

}  // namespace quellind::migration
