// The registry daemon's components, which the daemon alone owns. Each one is given the
// peers it calls when the daemon wires it (its constructor or its setPeers()), held
// weakly, so none of them reads another from a shared bag and the libraries link only
// what they call.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/registry/Device.h"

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

struct ZRDaemonComponents {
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
  std::filesystem::path stateDirectory;            // the registry state directory under the device root
  std::shared_ptr<ZRPhoneMigrator> phoneMigrator;  // empty: migrations are refused
};

}  // namespace quellind
