// The transactions that change the registry daemon's own state around a migration: claim
// the registry, hold the state machine in its check state, set the unpair trigger file,
// move the recovery steps to the new Bluetooth identity, point the paired-sync advisor at
// the migrated device and switch the system app.
#pragma once

#include <memory>
#include <string>

#include "daemons/registry/workflows/KXSagaTransactions.h"
#include "daemons/registry/workflows/KXWorkflowServices.h"

namespace quellind::workflows {

inline constexpr const char* kKXOperandShouldSwitchToCheckState = "shouldSwitchToCheckState";
inline constexpr const char* kKXOperandShouldCreateUnpairTriggerFile = "shouldCreateUnpairTriggerFile";
inline constexpr const char* kKXOperandOldUnpairTriggerFileState = "oldUnpairTriggerFileState";
inline constexpr const char* kKXOperandShutdownWendril = "shutdownWendril";

inline constexpr const char* kKXMigrationCheckState = "migrationCheckState";
inline constexpr const char* kKXMigrationJumpEvent = "migrationJumpToCompatibilityUpdateState";

inline constexpr const char* kKXCheckIfBusyErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionCheckIfVeskRegistryIsBusyErrorDomain";
inline constexpr const char* kKXCreateUnpairTriggerFileErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionCreateUnpairTriggerFile";
inline constexpr const char* kKXUpdatePairedsyncErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionUpdatePairedsyncErrorDomain";
inline constexpr const char* kKXWendrilControllerErrorDomain = "com.orvek.veskregistry.saga.KXSagaTransactionWendrilController";

// The system-app switch gives up waiting for the controller's answer after this long.
inline constexpr double kKXSystemAppSwitchTimeout = 60.0;

class KXSagaTransactionCheckIfVeskRegistryIsBusy final : public KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionCheckIfVeskRegistryIsBusy";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

// While the machine is a puppet this object is its delegate (held weakly by the machine,
// kept alive by the slip) and ignores the events it is offered.
class KXSagaTransactionSwitchToCheckState final : public KXTransaction, public KXPuppetDelegate {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionSwitchToCheckState";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
  void stateMachineDidReceiveEvent(const std::string&) override {}

 private:
  void run(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry, bool forward);
  void switchToMigrationCheckState(bool enter, const std::shared_ptr<KXPuppetStateMachine>& machine);
  KXRoutingSlipEntryPtr entry_;
};

class KXSagaTransactionCreateUnpairTriggerFile final : public KXTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionCreateUnpairTriggerFile";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

class KXSagaTransactionMigrateRecoveryManager final : public KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionMigrateRecoveryManager";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

class KXSagaTransactionUpdatePairedsync final : public KXCannotRollbackTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionUpdatePairedsync";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 protected:
  const char* rollbackErrorDomain() const override { return kKXUpdatePairedsyncErrorDomain; }
};

// Asks the system-app controller, from the main queue, to switch the system app.
class KXSagaTransactionWendrilController final : public KXTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionWendrilController";
  // The queue the switch is started from: the main queue unless a test gives another.
  static void setMainQueueForTesting(KXQueuePtr queue);
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 private:
  void run(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry, bool forward);
};

}  // namespace quellind::workflows
