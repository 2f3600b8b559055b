// The daemon's collaborators as the registry-state, root-helper, device-collection and
// link transactions reach them: small interfaces, registered by the slip's owner under the
// service names below, so that each transaction can run against fakes and the daemon can
// be restructured without touching them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/roothelper/ZRRootCommander.h"
#include "daemons/registry/workflows/KXRoutingSlip.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace quellind::workflows {

using KXErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;
using KXQueuePtr = std::shared_ptr<platform::dispatch::Queue>;

// ---- service names ----
inline constexpr const char* kKXServiceStatusCodeElection = "KXVeskRegistryStatusCodeElection";
inline constexpr const char* kKXServicePhoneMigrator = "KXPhoneMigrator";
inline constexpr const char* kKXServiceStateMachine = "KXSagaServiceNameZRStateMachine";
inline constexpr const char* kKXServiceUnpairTriggerFile = "KXSagaServiceNameZRCreateUnpairTriggerFile";
inline constexpr const char* kKXServiceRecoveryManager = "ZRRecoveryManager";
inline constexpr const char* kKXServicePairedSyncAdvisor = "ZRPairedSyncAdvisor";
inline constexpr const char* kKXServiceWendrilController = "KXWendrilController";
inline constexpr const char* kKXServiceRootCommander = "ZRRootCommander";
inline constexpr const char* kKXServiceDeviceCollection = "ZRMutableDeviceCollection";
inline constexpr const char* kKXServiceRVXAccountPlusDeviceNotifier = "KXSagaServiceNameRVXAccountPlusDeviceNotifier";
inline constexpr const char* kKXServiceSetServiceDisconnection = "KXSagaServiceNameSetServiceDisconnection";
inline constexpr const char* kKXServiceRVXLocalPairing = "KXSagaServiceNameRVXLocalPairing";
inline constexpr const char* kKXServiceBluetoothUnpairer = "KXSagaServiceNameBluetoothUnpairer";

// The pairing identifier of the migrated device, shared by several themes.
inline constexpr const char* kKXOperandZRDeviceIdentifier = "zrDeviceIdentifier";

// ---- registry state ----
// The busy check reads the daemon's own status-code election
// (KXVeskRegistryStatusCodeElection), the trigger-file step the daemon's unpair trigger
// (ZRUnpairTrigger), the recovery step the recovery manager of the migrated pairing
// (ZRActiveRecoveryManager) and the paired-sync step the daemon's advisor (ZRSyncAdvisor),
// each registered under its service name.

class KXPhoneMigrationCommitter {
 public:
  virtual ~KXPhoneMigrationCommitter() = default;
  // The migrator votes Migrating for the rest of the migration.
  virtual void phoneMigrationCommitted() = 0;
};

class KXPuppetDelegate {
 public:
  virtual ~KXPuppetDelegate() = default;
  virtual void stateMachineDidReceiveEvent(const std::string& event) = 0;
};

// The pairing state machine's puppet mode.
class KXPuppetStateMachine {
 public:
  virtual ~KXPuppetStateMachine() = default;
  // Holds the delegate weakly; enters the named state unless it is the current one.
  virtual void setPuppetState(const std::string& stateName, std::weak_ptr<KXPuppetDelegate> delegate) = 0;
  virtual std::string currentStateName() const = 0;
  virtual bool hasPuppetDelegate() const = 0;
  virtual void exitPuppetModeWithEvent(const std::string& event) = 0;
};

class KXSystemAppController {
 public:
  virtual ~KXSystemAppController() = default;
  virtual void switchSystemApp(bool shutdown, KXQueuePtr queue, std::function<void()> done) = 0;
};

// ---- root helper ----
// The steps reach the root helper through KXRootHelperClient (ZRRootCommander.h), which the
// daemon's ZRRootCommander is.

// ---- messaging and Bluetooth links ----

// The migrator as the one that learns when the messaging service has the wrist device's
// account and device. A registered block is called once, on the migrator's queue, with the
// Bluetooth UUID that came with them, and then dropped.
class KXRVXAccountPlusDeviceNotifier {
 public:
  using Block = std::shared_ptr<std::function<void(const platform::Uuid&)>>;
  virtual ~KXRVXAccountPlusDeviceNotifier() = default;
  virtual void clearPairingFlags() = 0;
  virtual void notifyWhenRVXSuppliesAccountPlusDevice(Block block) = 0;
  virtual void removeNotifyWhenRVXSuppliesAccountPlusDevice(const Block& block) = 0;
};

class KXServiceDisconnection {
 public:
  virtual ~KXServiceDisconnection() = default;
  // true disconnects the messaging services but the cloud one; false reconnects them.
  virtual void setServiceDisconnectionWithBool(bool disconnect) = 0;
};

// The messaging service's local pairing; every call completes once, on the queue given.
class KXRVXLocalPairing {
 public:
  virtual ~KXRVXLocalPairing() = default;
  virtual void stopForDevice(const platform::Uuid& device, KXQueuePtr queue, KXErrorCompletion completion) = 0;
  virtual void addPairedDevice(const platform::Uuid& device, KXQueuePtr queue, KXErrorCompletion completion) = 0;
  virtual void connectPairedDevice(const platform::Uuid& device, KXQueuePtr queue, KXErrorCompletion completion) = 0;
  virtual void setupCompletedForPairedDevice(const platform::Uuid& device, KXQueuePtr queue,
                                             KXErrorCompletion completion) = 0;
  virtual void unpairStartForDevice(const platform::Uuid& device, KXQueuePtr queue, KXErrorCompletion completion) = 0;
  virtual void deletePairedDevice(const platform::Uuid& device, KXQueuePtr queue, KXErrorCompletion completion) = 0;
  virtual void unpairForDevice(const platform::Uuid& device, KXQueuePtr queue, KXErrorCompletion completion) = 0;
  virtual void forgetPairedDevice(const platform::Uuid& device, KXQueuePtr queue, KXErrorCompletion completion) = 0;
};

// Starts a mass unpairer for the UUIDs; `finished` gets the UUIDs it saw unpaired, once,
// on any queue.
class KXBluetoothUnpairer {
 public:
  virtual ~KXBluetoothUnpairer() = default;
  virtual void unpairDevices(const std::set<platform::Uuid>& devices,
                             std::function<void(const std::set<platform::Uuid>& unpaired)> finished) = 0;
};

// Appends the error to the entry and, when asked, has the slip archived.
void KXRecordError(const KXRoutingSlipEntryPtr& entry, const platform::Error& error, bool persist);

// The collaborator registered under the name, or none (also without a registry).
template <typename T>
std::shared_ptr<T> KXServiceOf(const KXServiceRegistryPtr& registry, const char* name) {
  return registry ? registry->service<T>(name) : nullptr;
}

// A step that cannot be undone: its rollback records "Unable to rollback" (code 0 of the
// class's domain), persists and completes, so that the slip's rollback goes on.
class KXCannotRollbackTransaction : public KXTransaction {
 public:
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;

 protected:
  virtual const char* rollbackErrorDomain() const = 0;
};

}  // namespace quellind::workflows
