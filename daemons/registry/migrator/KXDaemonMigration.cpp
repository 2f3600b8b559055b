#include "daemons/registry/migrator/KXDaemonMigration.h"

#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/bluetooth/KXScalablePipe.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/migration-pairing/KXSagaTransactionPairing.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/roothelper/ZRRootCommander.h"
#include "daemons/registry/workflows/KXLinkServices.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind::migrator {

using platform::Error;
using platform::Uuid;
using namespace workflows;
namespace reg = platform::registry;
namespace msg = platform::messaging;

namespace {

constexpr const char* kKXMigrationPipeName = "com.orvek.ep";
using ContextSource = std::function<std::shared_ptr<ZRDaemonContext>()>;

// ---- Adapters over the daemon's objects ----

// The puppet mode of the daemon's active machine, which a slot switch replaces at any time.
// A machine without the pairing states (a stand-in) has none and is left as it is.
class PuppetAdapter final : public KXPuppetStateMachine {
 public:
  explicit PuppetAdapter(ContextSource context) : context_(std::move(context)) {}
  void setPuppetState(const std::string& stateName, std::weak_ptr<KXPuppetDelegate> delegate) override {
    auto machine = this->machine();
    if (!machine) return;
    forwarder_ = std::make_shared<Forwarder>(std::move(delegate));
    machine->setPuppetState(stateName, forwarder_);
  }
  // A machine the daemon has not resumed yet (a migration rolled back at start-up) is in
  // the state it stored: the step that held it there is the one to release it.
  std::string currentStateName() const override {
    auto machine = this->machine();
    if (!machine) return std::string();
    auto name = machine->currentStateName();
    return name.empty() ? machine->stateName() : name;
  }
  bool hasPuppetDelegate() const override {
    auto machine = this->machine();
    return machine && machine->hasPuppetDelegate();
  }
  void exitPuppetModeWithEvent(const std::string& event) override {
    if (auto machine = this->machine()) machine->exitPuppetModeWithEvent(event);
    forwarder_.reset();
  }

 private:
  // The migration's step hears only the event; the machine names itself as well.
  class Forwarder final : public ZRStateMachinePuppetDelegate {
   public:
    explicit Forwarder(std::weak_ptr<KXPuppetDelegate> delegate) : delegate_(std::move(delegate)) {}
    void stateMachineDidReceiveEvent(ZRActiveMachine&, const std::string& event) override {
      if (auto delegate = delegate_.lock()) delegate->stateMachineDidReceiveEvent(event);
    }
    std::string className() const override { return "KXSagaTransactionSwitchToCheckState"; }

   private:
    std::weak_ptr<KXPuppetDelegate> delegate_;
  };
  std::shared_ptr<ZRActiveMachine> machine() const {
    auto context = context_();
    return context ? context->seams.activeMachine : nullptr;
  }
  ContextSource context_;
  std::shared_ptr<Forwarder> forwarder_;  // the machine holds it weakly
};

// The messaging service's local pairing of this process. It has no separate "forget":
// deleting the paired device is what forgets it.
class LocalPairingAdapter final : public KXRVXLocalPairing {
 public:
  void stopForDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    msg::RVXLocalPairingStopForDevice(d, std::move(c), std::move(q));
  }
  void addPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    // The migration's Bluetooth pairing made the bond: its key goes with the add.
    auto factory = KXFactory::sharedFactory();
    if (auto key = factory ? factory->stackHost()->bondKey(d) : std::nullopt) {
      return msg::RVXLocalPairingAddPairedDevice(d, *key, std::move(c), std::move(q));
    }
    msg::RVXLocalPairingAddPairedDevice(d, std::move(c), std::move(q));
  }
  void connectPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    msg::RVXLocalPairingConnectPairedDevice(d, std::move(c), std::move(q));
  }
  void setupCompletedForPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    msg::RVXLocalPairingSetupCompletedForPairedDevice(d, std::move(c), std::move(q));
  }
  void unpairStartForDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    msg::RVXLocalPairingUnpairStartForDevice(d, std::move(c), std::move(q));
  }
  void deletePairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    msg::RVXLocalPairingDeletePairedDevice(d, std::move(c), std::move(q));
  }
  void unpairForDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    msg::RVXLocalPairingUnpairForDevice(d, std::move(c), std::move(q));
  }
  void forgetPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    msg::RVXLocalPairingDeletePairedDevice(d, std::move(c), std::move(q));
  }
};

template <typename Link>
std::shared_ptr<Link> linkOf(const std::shared_ptr<ZRRVXLink>& link) {
  return link ? std::dynamic_pointer_cast<Link>(link->remoteObject()) : nullptr;
}

}  // namespace

std::shared_ptr<KXDaemonPhoneMigrator> KXDaemonPhoneMigrator::create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                                     std::filesystem::path stateDirectory,
                                                                     std::shared_ptr<ZRRootCommander> rootCommander,
                                                                     KXDaemonAccess access) {
  auto self = std::make_shared<KXDaemonPhoneMigrator>(Private{}, std::move(queue), std::move(stateDirectory),
                                                      std::move(rootCommander), std::move(access));
  ZRRepeatingAlertEngineEnvironment alerts;
  alerts.localize = self->access_.localize;
  // The "MigrationFailed" retry: consent again for every device, on the registry queue.
  alerts.retryMigration = [weak = std::weak_ptr<KXDaemonPhoneMigrator>(self), queue = self->queue_] {
    queue->async([weak] {
      auto owner = weak.lock();
      auto migrator = owner ? owner->migrator() : nullptr;
      if (migrator) migrator->setMigrationConsent(true, std::nullopt);
    });
  };
  self->alertEngine_ = ZRRepeatingAlertEngine::create(std::move(alerts));
  return self;
}

KXDaemonPhoneMigrator::KXDaemonPhoneMigrator(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                             std::filesystem::path stateDirectory,
                                             std::shared_ptr<ZRRootCommander> rootCommander, KXDaemonAccess access)
    : queue_(std::move(queue)),
      stateDirectory_(std::move(stateDirectory)),
      rootCommander_(std::move(rootCommander)),
      access_(std::move(access)) {}

std::shared_ptr<KXPhoneMigrator> KXDaemonPhoneMigrator::migrator() {
  if (migrator_) return migrator_;
  auto context = access_.context ? access_.context() : nullptr;
  if (!context || !context->history) return nullptr;
  auto unlockManager = migration::KXUnlockAssertionManager::initWithQueue(queue_);
  std::weak_ptr<ZRDaemonContext> weakContext = context;
  auto keymaster = migration::KXKeymaster::initWithKeyName(
      "migration", true, unlockManager,
      [weakContext] {
        auto context = weakContext.lock();
        auto collection = context ? context->deviceCollection() : nullptr;
        return collection && collection->paired();
      },
      queue_);

  KXPhoneMigratorEnvironment env;
  env.queue = queue_;
  env.history = context->history;
  env.archivePath = stateDirectory_ / kKXRoutingSlipArchiveName;
  env.election = [weakContext] {
    auto context = weakContext.lock();
    return context ? context->election : nullptr;
  };
  env.keymaster = keymaster;
  env.unlockManager = unlockManager;
  env.secureProperties = access_.secureProperties;
  std::weak_ptr<KXDaemonPhoneMigrator> weak = weak_from_this();
  env.addDaemonServices = [weak](KXStaticServiceRegistry& registry) {
    if (auto self = weak.lock()) self->addDaemonServices(registry);
  };
  env.takePipe = [](std::weak_ptr<KXResourceOwnerDelegate> owner) -> std::shared_ptr<void> {
    // The pipe lives on the Bluetooth engine's queue and host; without the engine there is none.
    if (!KXFactory::sharedFactory()) return nullptr;
    auto manager = KXScalablePipeManagerManagerFactory::sharedPipeManagerManagerFactory().pipeManagerManagerWithName(
        kKXMigrationPipeName, 1, 1);
    return manager ? manager->newManagerWithDelegate(std::move(owner)) : nullptr;
  };
  env.updateLastUnpairReason = [dialogsOf = access_.dialogs](std::uint64_t reason) {
    if (auto dialogs = dialogsOf ? dialogsOf() : nullptr) dialogs->updateLastUnpairReason(reason);
  };
  migrator_ = KXPhoneMigrator::create(std::move(env));
  return migrator_;
}

void KXDaemonPhoneMigrator::addDaemonServices(KXStaticServiceRegistry& registry) {
  ContextSource context = access_.context;
  registry.addService<KXPuppetStateMachine>(std::make_shared<PuppetAdapter>(context), kKXServiceStateMachine);
  if (rootCommander_) {
    registry.addService<KXRootHelperClient>(rootCommander_, kKXServiceRootCommander);
  }
  registry.addService<KXRVXLocalPairing>(std::make_shared<LocalPairingAdapter>(), kKXServiceRVXLocalPairing);
  // Made with the pairing coordinator, on the registry daemon queue.
  if (auto factory = KXFactory::sharedFactory()) registry.addService<KXFactory>(factory, kKXServiceBluetoothFactory);
  registry.addService<KXServiceDisconnection>(std::make_shared<KXDaemonServiceDisconnection>(context, access_.propertyExchange),
                                              kKXServiceSetServiceDisconnection);
  // Each slip gets its own registry, filled as it starts: the objects the daemon put in
  // its context by then are the ones its steps see.
  auto daemon = context ? context() : nullptr;
  if (daemon) {
    if (daemon->election) {
      registry.addService<KXVeskRegistryStatusCodeElection>(daemon->election, kKXServiceStatusCodeElection);
    }
    if (daemon->seams.unpairTriggerFile) {
      registry.addService<ZRUnpairTrigger>(daemon->seams.unpairTriggerFile, kKXServiceUnpairTriggerFile);
    }
    if (daemon->seams.syncAdvisor) registry.addService<ZRSyncAdvisor>(daemon->seams.syncAdvisor, kKXServicePairedSyncAdvisor);
  }
  if (auto readiness = daemon && access_.readiness ? access_.readiness() : nullptr) {
    const auto& links = readiness->links();
    if (auto cloud = linkOf<ZRRemoteObjectCloud>(links.cloud)) {
      registry.addService<KXCloudMigrationSender>(std::make_shared<KXCloudLinkSender>(cloud), kKXServiceRemoteObjectCloud);
    }
    if (auto classD = linkOf<ZRRemoteObjectClassD>(links.classD)) {
      registry.addService<KXMigrationCompletionSender>(std::make_shared<KXClassDLinkSender>(classD),
                                                       kKXServiceRemoteObjectClassD);
    }
  }
}

KXPhoneMigrator::ServiceFiller KXDaemonPhoneMigrator::servicesFor(std::shared_ptr<ZRActiveRecoveryManager> recoveryManager) {
  return [recoveryManager = std::move(recoveryManager)](KXStaticServiceRegistry& registry) {
    if (recoveryManager) {
      registry.addService<ZRActiveRecoveryManager>(recoveryManager, kKXServiceRecoveryManager);
    }
  };
}

// ---- ZRPhoneMigrator and ZRMigration ----------------------------------------------------------

void KXDaemonPhoneMigrator::beginMigrationToDevice(const Uuid& deviceID,
                                                   const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager,
                                                   const std::shared_ptr<ZRMigrationProgress>& progress,
                                                   Completion completion) {
  auto migrator = this->migrator();
  if (!migrator) {
    if (completion) completion(reg::zrGetPairingError(reg::kZRPairingErrorInternal));
    return;
  }
  auto slipProgress = std::make_shared<KXProgress>();
  migrator->beginMigrationToDevice(
      deviceID, slipProgress, servicesFor(recoveryManager),
      [progress, slipProgress, completion = std::move(completion)](const std::optional<Error>& error) {
        if (progress) progress->completedUnitCount = progress->totalUnitCount;
        if (completion) completion(error);
      });
}

bool KXDaemonPhoneMigrator::resumeRollbackIfNeeded() {
  auto migrator = this->migrator();
  if (!migrator) return false;
  auto context = access_.context ? access_.context() : nullptr;
  return migrator->resumeRollbackIfNeeded(servicesFor(context ? context->activeRecoveryManager() : nullptr));
}

void KXDaemonPhoneMigrator::setMigrationConsent(bool consented, const Uuid& deviceID) {
  if (auto migrator = this->migrator()) migrator->setMigrationConsent(consented, deviceID);
}

void KXDaemonPhoneMigrator::setPasscode(const std::optional<std::string>& passcode) {
  if (auto migrator = this->migrator()) migrator->setPasscode(passcode);
}

void KXDaemonPhoneMigrator::migrationCompletionRequestReceivedWithStatus(std::uint64_t status) {
  if (auto migrator = this->migrator()) migrator->migrationCompletionRequestReceivedWithStatus(status);
}

void KXDaemonPhoneMigrator::rvxAccountPlusDeviceReceivedWithBTID(const Uuid& bluetoothID) {
  if (auto migrator = this->migrator()) migrator->rvxAccountPlusDeviceReceivedWithBTID(bluetoothID);
}

void KXDaemonPhoneMigrator::propertiesReceived() {
  if (auto migrator = this->migrator()) migrator->propertiesReceived();
}

void KXDaemonPhoneMigrator::propertiesSent() {
  if (auto migrator = this->migrator()) migrator->propertiesSent();
}

void KXDaemonServiceDisconnection::setServiceDisconnectionWithBool(bool disconnect) {
  ZRDaemonLog().log("Service disconnection=%@ requested by Migration", std::string(disconnect ? "YES" : "NO"));
  auto context = context_ ? context_() : nullptr;
  if (!context) return;
  if (auto exchange = propertyExchange_ ? propertyExchange_() : nullptr; disconnect && exchange) {
    exchange->setInitRemoteProperties(true);
  }
  if (auto links = context->seams.links) {
    links->setCloudDisconnected(false);
    links->setPeerLinksDisconnected(disconnect);
  }
}

}  // namespace quellind::migrator
