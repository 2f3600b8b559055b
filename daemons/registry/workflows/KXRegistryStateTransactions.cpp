#include "daemons/registry/workflows/KXRegistryStateTransactions.h"

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind::workflows {

using platform::Error;

void KXRecordError(const KXRoutingSlipEntryPtr& entry, const Error& error, bool persist) {
  entry->errors().push_back(error);
  if (persist) entry->persist();
}

void KXCannotRollbackTransaction::beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) {
  auto queue = entry->queue();
  if (!queue) return;
  auto self = std::static_pointer_cast<KXCannotRollbackTransaction>(shared_from_this());
  queue->async([self, entry] {
    KXRecordError(entry, Error::withDescription(self->rollbackErrorDomain(), 0, "Unable to rollback"), true);
    self->complete();
  });
}

// ---- busy check ----

void KXSagaTransactionCheckIfVeskRegistryIsBusy::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                                  const KXServiceRegistryPtr& registry) {
  auto election = KXServiceOf<KXVeskRegistryStatusCodeElection>(registry, kKXServiceStatusCodeElection);
  // Without an election nobody can say the registry is free, so it counts as busy.
  auto status = election ? election->statusCode() : ZRPairedDeviceRegistryStatusCodeInvalid;
  if (status == ZRPairedDeviceRegistryStatusCodeReady) {
    if (auto migrator = KXServiceOf<KXPhoneMigrationCommitter>(registry, kKXServicePhoneMigrator)) {
      migrator->phoneMigrationCommitted();
    }
  } else {
    KXRecordError(entry, Error::withDescription(kKXCheckIfBusyErrorDomain, 0, "VeskRegistry is busy"), true);
  }
  completeLater(entry);
}

// ---- check state ----

void KXSagaTransactionSwitchToCheckState::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                           const KXServiceRegistryPtr& registry) {
  run(entry, registry, true);
}

void KXSagaTransactionSwitchToCheckState::beginRollback(const KXRoutingSlipEntryPtr& entry,
                                                        const KXServiceRegistryPtr& registry) {
  run(entry, registry, false);
}

void KXSagaTransactionSwitchToCheckState::run(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry,
                                              bool forward) {
  entry_ = entry;
  bool enter = entry->boolOperand(kKXOperandShouldSwitchToCheckState);
  auto machine = KXServiceOf<KXPuppetStateMachine>(registry, kKXServiceStateMachine);
  switchToMigrationCheckState(forward ? enter : !enter, machine);
  completeLater(entry);
}

void KXSagaTransactionSwitchToCheckState::switchToMigrationCheckState(
    bool enter, const std::shared_ptr<KXPuppetStateMachine>& machine) {
  ZRClientLog().log("KXSagaTransactionSwitchToCheckState: switchToMigrationCheckState:%@ stateMachine:%p",
                    enter ? "YES" : "NO", static_cast<const void*>(machine.get()));
  if (!machine) return;
  if (enter) {
    machine->setPuppetState(kKXMigrationCheckState,
                            std::static_pointer_cast<KXSagaTransactionSwitchToCheckState>(shared_from_this()));
  } else if (machine->currentStateName() == kKXMigrationCheckState || machine->hasPuppetDelegate()) {
    machine->exitPuppetModeWithEvent(kKXMigrationJumpEvent);
  }
}

// ---- unpair trigger file ----

namespace {
// A refused write is the step's failure: the unpair that the file stands for would
// otherwise be lost (or run) without anyone knowing.
void writeTriggerFile(const KXRoutingSlipEntryPtr& entry, ZRUnpairTrigger& file, bool create) {
  file.createUnpairTriggerFile(create);
  // The file itself tells whether the change was made: the writer reports nothing.
  if (file.unpairTriggerFileDoesNotExist() != create) return;
  auto error = Error::withDescription(kKXCreateUnpairTriggerFileErrorDomain, 1,
                                      create ? "Unable to create unpair trigger file"
                                             : "Unable to remove unpair trigger file");
  ZRClientLog().error("KXSagaTransactionCreateUnpairTriggerFile: %@", error);
  KXRecordError(entry, error, true);
}
}  // namespace

void KXSagaTransactionCreateUnpairTriggerFile::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                                const KXServiceRegistryPtr& registry) {
  auto file = KXServiceOf<ZRUnpairTrigger>(registry, kKXServiceUnpairTriggerFile);
  bool create = entry->boolOperand(kKXOperandShouldCreateUnpairTriggerFile);
  if (file) {
    bool present = !file->unpairTriggerFileDoesNotExist();
    entry->setOperand(kKXOperandOldUnpairTriggerFileState,
                      std::make_shared<KXSagaOperandNumber>(platform::Value(std::int64_t{present ? 1 : 0})));
    // The old state is on disk before the file changes, so a rollback after a stop of the
    // daemon can put it back; a slip that cannot record it stops before the change.
    if (entry->persist()) writeTriggerFile(entry, *file, create);
  }
  completeLater(entry);
}

void KXSagaTransactionCreateUnpairTriggerFile::beginRollback(const KXRoutingSlipEntryPtr& entry,
                                                             const KXServiceRegistryPtr& registry) {
  auto file = KXServiceOf<ZRUnpairTrigger>(registry, kKXServiceUnpairTriggerFile);
  auto memo = entry->operands().find(kKXOperandOldUnpairTriggerFileState);
  if (file && memo != entry->operands().end() && memo->second) {
    writeTriggerFile(entry, *file, entry->boolOperand(kKXOperandOldUnpairTriggerFileState));
  }
  completeLater(entry);
}

// ---- recovery steps ----

void KXSagaTransactionMigrateRecoveryManager::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                               const KXServiceRegistryPtr& registry) {
  auto manager = KXServiceOf<ZRActiveRecoveryManager>(registry, kKXServiceRecoveryManager);
  auto bluetoothID = entry->uuidOperand(kKXOperandSindralID);
  // Without the new identity there is nothing to move the steps to; handing the steps an
  // empty identifier would bind them to no device at all.
  if (manager && bluetoothID) {
    // The manager does this on its own queue and waits for it, which is never this one.
    manager->migrateRecoveryManagerQSWithBTUUID(*bluetoothID);
    if (!manager->writeRecoveryDatabase()) ZRDaemonLog().error("Could not save the migrated recovery steps");
  } else if (!bluetoothID) {
    ZRClientLog().error("KXSagaTransactionMigrateRecoveryManager: no Bluetooth identifier, steps left as they are");
  }
  completeLater(entry);
}

// ---- paired sync ----

void KXSagaTransactionUpdatePairedsync::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                         const KXServiceRegistryPtr& registry) {
  if (auto advisor = KXServiceOf<ZRSyncAdvisor>(registry, kKXServicePairedSyncAdvisor)) {
    advisor->setActiveDeviceID(entry->uuidOperand(kKXOperandZRDeviceIdentifier));
    advisor->forceRefreshPairedSyncStatus();
  }
  completeLater(entry);
}

// ---- system app ----

namespace {
KXQueuePtr& mainQueueOverride() {
  static KXQueuePtr queue;
  return queue;
}
}  // namespace

void KXSagaTransactionWendrilController::setMainQueueForTesting(KXQueuePtr queue) { mainQueueOverride() = std::move(queue); }

void KXSagaTransactionWendrilController::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                          const KXServiceRegistryPtr& registry) {
  run(entry, registry, true);
}

void KXSagaTransactionWendrilController::beginRollback(const KXRoutingSlipEntryPtr& entry,
                                                       const KXServiceRegistryPtr& registry) {
  run(entry, registry, false);
}

void KXSagaTransactionWendrilController::run(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry,
                                             bool forward) {
  auto queue = entry->queue();
  if (!queue) return;
  auto self = std::static_pointer_cast<KXSagaTransactionWendrilController>(shared_from_this());
  auto controller = KXServiceOf<KXSystemAppController>(registry, kKXServiceWendrilController);
  // Without a controller, or should it never answer, the step fails instead of holding
  // the slip for ever.
  auto done = std::make_shared<bool>(false);  // touched on the slip's queue only
  auto finish = [self, entry, done](std::optional<Error> error) {
    if (*done) return;
    *done = true;
    if (error) KXRecordError(entry, *error, true);
    self->complete();
  };
  if (!controller) {
    queue->async([finish] {
      finish(Error::withDescription(kKXWendrilControllerErrorDomain, 0, "No system-app controller"));
    });
    return;
  }
  bool shutdown = entry->boolOperand(kKXOperandShutdownWendril);
  if (!forward) shutdown = !shutdown;
  queue->after(kKXSystemAppSwitchTimeout, [finish] {
    finish(Error::withDescription(kKXWendrilControllerErrorDomain, 1, "System-app switch timed out"));
  });
  auto mainQueue = mainQueueOverride() ? mainQueueOverride() : platform::dispatch::Queue::main();
  mainQueue->async([controller, shutdown, queue, finish] {
    controller->switchSystemApp(shutdown, queue, [queue, finish] { queue->async([finish] { finish(std::nullopt); }); });
  });
}

}  // namespace quellind::workflows
