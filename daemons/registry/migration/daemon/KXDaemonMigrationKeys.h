// The migration key's components as the registry daemon holds them: the keychain-sync
// status manager, the key pusher and the migration auto-trigger, sharing the phone
// migrator's keymaster, and the UDID tracker of the start-up restore check.
//
// Contract:
// - Made in the daemon's environment, before the daemon: the keychain-sync manager at
//   once (the daemon's seams answer from it), the tracker at its first question (the
//   restore check at start-up). start() makes the pusher, once the daemon's context has
//   a history; the auto-trigger follows on the first-unlock queue, behind the load of the
//   secure properties.
// - Everything runs on the registry daemon queue given at creation. The context is read
//   there and only when a component acts, so links made, replaced or torn down later are
//   the ones used: the pusher's key channel is the class-A link of the moment, the
//   trigger's cloud the cloud link of the moment; none while the links are down.
// - The daemon is told of every change of the keychain-sync state (its observer).
// - The daemon keeps this object for its life. start() takes the daemon's components it
//   calls (peers), held weakly, and has readiness tell it when the cloud link's device
//   list changes.
#pragma once

#include <functional>
#include <memory>

#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"
#include "daemons/registry/migration/KXMigrationAutoTrigger.h"
#include "daemons/registry/migration/KXMigrationKeyPusher.h"
#include "daemons/registry/migration/KXUDIDTracker.h"
#include "daemons/registry/migration/ZRKeychainSyncStatusManager.h"
#include "platform/dispatch/Queue.h"

namespace quellind {
class ZRRVXReadiness;
class ZRActiveDeviceAssertionManager;
class ZRMigrationEntryPoints;
class ZRPairingEntryPoints;
class ZRUnpairFlowRunner;
}

namespace quellind::migrator {
class KXPhoneMigrator;
}

namespace platform::pairedsync {
class PSYInitialSyncStateObserver;
}

namespace quellind::migration {

// The daemon's components the pusher and the trigger call, held weakly; one left empty
// is skipped (no links: no key channel and no cloud; no entry points: no migration or
// unpair from the trigger).
struct KXDaemonMigrationKeysPeers {
  std::weak_ptr<ZRRVXReadiness> readiness;
  std::weak_ptr<ZRActiveDeviceAssertionManager> assertionManager;
  std::weak_ptr<ZRMigrationEntryPoints> migrationEntryPoints;
  std::weak_ptr<ZRPairingEntryPoints> pairingEntryPoints;
  std::weak_ptr<ZRUnpairFlowRunner> unpairFlowRunner;
};

struct KXDaemonMigrationKeysEnvironment {
  std::shared_ptr<platform::dispatch::Queue> queue;             // the registry daemon queue
  std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue;  // targets `queue`
  // The daemon's context and its components, once the daemon exists.
  std::function<std::shared_ptr<ZRDaemonContext>()> context;
  std::function<KXDaemonMigrationKeysPeers()> peers;
  // The daemon's phone migrator, whose keymaster the pusher and the trigger share.
  std::function<std::shared_ptr<migrator::KXPhoneMigrator>()> migrator;
  // The daemon's own reaction to a change of the keychain-sync state.
  std::function<void(bool enabled)> keychainSyncStatusDidChange;
  // For tests: the initial-sync state the trigger asks. Empty: a client of the sync
  // coordinator's service of the trigger's own, which also hears of resets and completions.
  std::shared_ptr<ZRInitialSyncStateSource> initialSyncState;
  // For tests: the pusher's tagging and backup, and the phone's identifier.
  KXMigrationKeyPusher::Hooks pusherHooks;
  KXUDIDSource udidSource;
};

class KXDaemonMigrationKeys final : public std::enable_shared_from_this<KXDaemonMigrationKeys> {
 public:
  static std::shared_ptr<KXDaemonMigrationKeys> create(KXDaemonMigrationKeysEnvironment environment);

  // What the daemon's seams answer from.
  std::shared_ptr<ZRKeychainSyncStatus> keychainSyncSeam() const;
  std::shared_ptr<ZRUDIDTracker> udidTrackerSeam() const;

  // On the registry daemon queue, once the daemon exists. A second call does nothing.
  void start();
  // A new set of messaging links was stored: the pusher and the auto-trigger take the
  // class-A and cloud links again (after detachLinks) and look again.
  void linksChanged();
  // A recovery began: the pusher lets go of its key channel and the auto-trigger of its
  // cloud link until linksChanged.
  void detachLinks();
  // The cloud messaging service's device list changed (readiness tells it, once started).
  void checkIfShouldRetryMigrationWhenRVXDevicesChange();

  const std::shared_ptr<ZRKeychainSyncStatusManager>& keychainSyncStatusManager() const { return keychainSync_; }
  const std::shared_ptr<KXMigrationKeyPusher>& keyPusher() const { return pusher_; }
  const std::shared_ptr<KXMigrationAutoTrigger>& autoTrigger() const { return trigger_; }

  struct Private {};
  KXDaemonMigrationKeys(Private, KXDaemonMigrationKeysEnvironment environment);

 private:
  class SyncObserver;
  class AssertionObserver;
  class TriggerSyncDelegate;
  void makeAutoTrigger();
  KXAutoTriggerServices autoTriggerServices();

  KXDaemonMigrationKeysEnvironment env_;
  std::shared_ptr<ZRKeychainSyncStatusManager> keychainSync_;
  std::shared_ptr<SyncObserver> syncObserver_;
  std::shared_ptr<ZRUDIDTracker> udidTracker_;
  std::weak_ptr<ZRDaemonContext> context_;
  KXDaemonMigrationKeysPeers peers_;
  std::shared_ptr<KXMigrationKeyPusher> pusher_;
  std::shared_ptr<KXMigrationAutoTrigger> trigger_;
  std::shared_ptr<AssertionObserver> assertionObserver_;
  std::shared_ptr<TriggerSyncDelegate> syncDelegate_;
  std::shared_ptr<platform::pairedsync::PSYInitialSyncStateObserver> syncStateObserver_;
  bool started_ = false;
};

}  // namespace quellind::migration
