// What the registry daemon's components read and whom they call: the daemon's queue, the
// device history, the active slot's state machine and recovery manager, the published
// status code, the collaborators behind the seams, and the components themselves.
//
// Contract:
// - One context per daemon, made before anything else of it and filled in as init() makes
//   each part; a part not made (or not given) stays empty, and whoever reads it checks.
// - Read and changed on the registry daemon queue only. A component holds the context
//   weakly (the context holds the components) and reads it when it acts, so a slot that
//   installs another machine, or a collaborator replaced at start, is seen at once by
//   everyone.
// - The components are named here without their definitions: whoever calls one includes
//   its header and links its library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "daemons/registry/core/election/KXVeskRegistryStatusCodeElection.h"
#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/History.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {

class ZRStateMachineSlots;
class ZRUnpairFlowRunner;
class ZRUnpairTriggerFile;
class ZRRegistryDialogs;
class ZRPairingReports;
class ZRCompatibilityStateKeeper;
class ZRRVXReadiness;
class ZRPropertyExchange;
class ZRPeerRequestHandler;
class ZRDeviceRecords;
class ZRInitialSyncAssertion;
class ZRRVXPairedDeviceUpkeep;
class ZRDeviceSwitcher;
class ZRActiveDeviceAssertionManager;
class ZRPairingEntryPoints;
class ZRMigrationEntryPoints;
class ZRRecoveryStepControl;
class ZRDiscovery;
class ZRBluetoothEvents;
class ZRWatchSetupPusher;
class ZRSwitchProgressTracker;
class ZRVazudaBadger;
class ZRConnectivityPublisher;
class ZRSyncPowerAssertion;
class ZRPrognelSyncNotifier;
class ZRUlmaroPairingReporter;
class ZRPhoneMigrator;
namespace migration {
class KXDaemonMigrationKeys;
}

struct ZRDaemonContext {
  std::shared_ptr<platform::dispatch::Queue> queue;  // the registry daemon queue
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history;
  std::shared_ptr<KXVeskRegistryStatusCodeElection> election;
  // The collaborators, the active machine and the active recovery manager among them.
  ZRDaemonSeams seams;
  // Empty until the first unlock loads the store.
  std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore> secureProperties;

  // ---- The components ----
  std::shared_ptr<ZRStateMachineSlots> stateMachineSlots;
  std::shared_ptr<ZRUnpairFlowRunner> unpairFlowRunner;
  std::shared_ptr<ZRUnpairTriggerFile> unpairTriggerFile;
  std::shared_ptr<ZRRegistryDialogs> dialogs;
  std::shared_ptr<ZRPairingReports> pairingReports;
  std::shared_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;
  std::shared_ptr<ZRRVXReadiness> readiness;
  std::shared_ptr<ZRPropertyExchange> propertyExchange;
  std::shared_ptr<ZRPeerRequestHandler> peerRequestHandler;
  std::shared_ptr<ZRDeviceRecords> records;
  std::shared_ptr<ZRInitialSyncAssertion> initialSyncAssertion;
  std::shared_ptr<ZRRVXPairedDeviceUpkeep> rvxUpkeep;
  std::shared_ptr<ZRDeviceSwitcher> switcher;
  std::shared_ptr<ZRActiveDeviceAssertionManager> assertionManager;
  std::shared_ptr<ZRPairingEntryPoints> pairingEntryPoints;
  std::shared_ptr<ZRMigrationEntryPoints> migrationEntryPoints;
  std::shared_ptr<ZRRecoveryStepControl> recoveryStepControl;
  std::shared_ptr<ZRDiscovery> discovery;
  std::shared_ptr<ZRBluetoothEvents> bluetoothEvents;
  std::shared_ptr<ZRWatchSetupPusher> watchPusher;
  // The migration key's keychain-sync manager, pusher and auto-trigger.
  std::shared_ptr<migration::KXDaemonMigrationKeys> migrationKeys;

  // ---- What the daemon publishes about switches, syncs and its link ----
  std::shared_ptr<ZRSwitchProgressTracker> switchProgress;
  std::shared_ptr<ZRVazudaBadger> badger;
  std::shared_ptr<ZRConnectivityPublisher> connectivity;
  std::shared_ptr<ZRSyncPowerAssertion> syncPowerAssertion;
  std::shared_ptr<ZRPrognelSyncNotifier> syncNotifier;
  std::shared_ptr<ZRUlmaroPairingReporter> ulmaroReporter;
  // Files the device-services pairing report of a device with the daemon's secure
  // properties; empty until the daemon is made.
  std::function<void(const std::shared_ptr<const platform::registry::ZRMutableDevice>&)> submitUlmaroPairingReport;

  // ---- What the daemon was made with ----
  std::filesystem::path stateDirectory;  // the registry state directory under the device root
  std::shared_ptr<ZRPhoneMigrator> phoneMigrator;  // empty: migrations are refused
  // Where the active-device assertions live (the main queue). Empty: they are reached in
  // place, on the registry daemon queue.
  std::shared_ptr<platform::dispatch::Queue> assertionQueue;

  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection() const {
    return history ? history->deviceCollection() : nullptr;
  }
  const std::shared_ptr<ZRActiveMachine>& activeMachine() const { return seams.activeMachine; }
  const std::shared_ptr<ZRActiveRecoveryManager>& activeRecoveryManager() const { return seams.activeRecoveryManager; }
  // Invalid before the election exists.
  std::uint64_t statusCode() const { return election ? election->statusCode() : ZRPairedDeviceRegistryStatusCodeInvalid; }

  // Runs the block where the active-device assertions live and waits for it at most
  // kAssertionHopTimeoutSeconds: the registry queue never waits for the main queue without
  // bound. A block not run by then never runs, so what it would have read keeps its
  // default.
  static constexpr double kAssertionHopTimeoutSeconds = 5.0;
  void onAssertionQueue(const std::function<void()>& block) const;
  // The same hop to seams.assertions; nothing runs when there are none.
  void withActiveDeviceAssertions(const std::function<void(ZRActiveDeviceAssertions&)>& block) const;
};

}  // namespace quellind
