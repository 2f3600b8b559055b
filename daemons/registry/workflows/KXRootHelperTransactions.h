// The transactions that reach the privileged root helper: switch the companion daemons
// on or off, set a pairing's sync data aside (and put it back), delete what was set aside.
#pragma once

#include "daemons/registry/workflows/KXSagaTransactions.h"
#include "daemons/registry/workflows/KXWorkflowServices.h"

namespace quellind::workflows {

inline constexpr const char* kKXOperandSetDaemonsEnabled = "setDaemonsEnabled";

inline constexpr const char* kKXDeleteQuarantinedFilesErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionDeleteQuarantinedFilesErrorDomain";
inline constexpr const char* kKXRootHelperUnavailableErrorDomain = "com.orvek.veskregistry.saga.ZRRootCommander";

// Whichever direction turns the daemons on also has the class-D link deliver again what
// it held while they were off. A refused switch fails the step (or is recorded by the
// rollback, which still completes).
class KXSagaTransactionSetDaemonsEnabled final : public KXTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionSetDaemonsEnabled";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 private:
  void run(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry, bool forward);
};

class KXSagaTransactionQuarantineFiles final : public KXTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionQuarantineFiles";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 private:
  void putBack(const KXRoutingSlipEntryPtr& entry, const std::shared_ptr<KXRootHelperClient>& helper);
};

class KXSagaTransactionDeleteQuarantinedFiles final : public KXCannotRollbackTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionDeleteQuarantinedFiles";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 protected:
  const char* rollbackErrorDomain() const override { return kKXDeleteQuarantinedFilesErrorDomain; }
};

}  // namespace quellind::workflows
