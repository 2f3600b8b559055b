/*
 * Turns saga steps into asynchronous requests to the root helper, and each answer into the step's
 * completion. A begin call reads its operand from the entry, looks the helper up in the service
 * registry and sends one request with a callback. The callback reports a failure on the entry
 * before it completes, because the slip learns from there that it must turn back. A missing helper
 * takes the same callback in a later block, so the completion still comes after the begin call has
 * returned.
 */
#include "daemons/registry/workflows/KXRootHelperTransactions.h"

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind::workflows {

using platform::Error;

namespace {
std::shared_ptr<KXRootHelperClient> rootHelper(const KXServiceRegistryPtr& registry) {
  return KXServiceOf<KXRootHelperClient>(registry, kKXServiceRootCommander);
}

// Without the client nothing would ever answer; the step fails as on a device without
// the helper instead of holding the slip.
Error rootHelperUnavailable() {
  return Error::withDescription(kKXRootHelperUnavailableErrorDomain, 5, "Root helper unavailable");
}
}  // namespace

// ---- daemons ----

void KXSagaTransactionSetDaemonsEnabled::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                          const KXServiceRegistryPtr& registry) {
  run(entry, registry, true);
}

void KXSagaTransactionSetDaemonsEnabled::beginRollback(const KXRoutingSlipEntryPtr& entry,
                                                       const KXServiceRegistryPtr& registry) {
  run(entry, registry, false);
}

// The operand names the forward state and a rollback asks for its opposite: false switches the
// daemons off, and the rollback switches them on and redelivers. An absent operand reads as false,
// so it also means off going forward.
void KXSagaTransactionSetDaemonsEnabled::run(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry,
                                             bool forward) {
  auto queue = entry->queue();
  if (!queue) return;
  bool enable = entry->boolOperand(kKXOperandSetDaemonsEnabled);
  if (!forward) enable = !enable;
  auto self = shared_from_this();
  // The answer is handled in a block of its own on the queue. The missing-helper path below can
  // therefore call finish directly without completing inside the begin call.
  auto finish = [self, entry, registry, queue, enable](const std::optional<Error>& error) {
    queue->async([self, entry, registry, enable, error] {
      if (error) {
        ZRClientLog().error("KXSagaTransactionSetDaemonsEnabled: switching daemons %@ failed: %@", enable ? "on" : "off",
                            *error);
        KXRecordError(entry, *error, true);
      } else if (enable) {
        if (auto classD = KXServiceOf<KXMigrationCompletionSender>(registry, kKXServiceRemoteObjectClassD)) {
          classD->redeliverMessages();
        }
      }
      // complete() is protected in KXTransaction, so this class may call it only through a pointer
      // to its own type, not through the base pointer that shared_from_this() gives.
      std::static_pointer_cast<KXSagaTransactionSetDaemonsEnabled>(self)->complete();
    });
  };
  auto helper = rootHelper(registry);
  if (!helper) {
    finish(rootHelperUnavailable());
    return;
  }
  helper->enableVeskDaemonsWithBool(enable, queue, finish);
}

// ---- quarantine ----

void KXSagaTransactionQuarantineFiles::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                        const KXServiceRegistryPtr& registry) {
  auto queue = entry->queue();
  if (!queue) return;
  auto helper = rootHelper(registry);
  auto self = std::static_pointer_cast<KXSagaTransactionQuarantineFiles>(shared_from_this());
  // Success completes here, a failure only through putBack(), so the run ends once either way.
  // Completing here after a failure would let the slip move on while files are still being put
  // back. With no helper the put-back fails as well, leaving two errors but one completion.
  auto answered = [self, entry, helper](const std::optional<Error>& error) {
    if (!error) {
      self->complete();
      return;
    }
    ZRClientLog().error("KXSagaTransactionQuarantineFiles: quarantine failed: %@", *error);
    entry->errors().push_back(*error);
    // What was set aside before the failure goes back at once; the slip does not roll
    // back the entry that failed.
    self->putBack(entry, helper);
  };
  auto store = entry->uuidOperand(kKXOperandZRDeviceIdentifier);
  // A store identifier that is absent or of another type ends in the same error as a missing
  // helper, and no request is sent.
  if (!helper || !store) {
    queue->async([answered] { answered(rootHelperUnavailable()); });
    return;
  }
  helper->quarantineDataWithStoreUUID(*store, std::nullopt, queue, answered);
}

void KXSagaTransactionQuarantineFiles::beginRollback(const KXRoutingSlipEntryPtr& entry,
                                                     const KXServiceRegistryPtr& registry) {
  putBack(entry, rootHelper(registry));
}

// Serves both the rollback and the clean-up after a failed quarantine. A failed put-back is
// recorded and the step still completes; otherwise the slip would wait on it and earlier entries
// would not get their rollback.
void KXSagaTransactionQuarantineFiles::putBack(const KXRoutingSlipEntryPtr& entry,
                                               const std::shared_ptr<KXRootHelperClient>& helper) {
  auto queue = entry->queue();
  if (!queue) return;
  auto self = std::static_pointer_cast<KXSagaTransactionQuarantineFiles>(shared_from_this());
  auto answered = [self, entry](const std::optional<Error>& error) {
    if (error) {
      ZRClientLog().error("KXSagaTransactionQuarantineFiles: put-back failed: %@", *error);
      entry->errors().push_back(*error);
    }
    self->complete();
  };
  auto store = entry->uuidOperand(kKXOperandZRDeviceIdentifier);
  if (!helper || !store) {
    queue->async([answered] { answered(rootHelperUnavailable()); });
    return;
  }
  helper->unquarantineDataWithStoreUUID(*store, std::nullopt, queue, answered);
}

// ---- deletion ----

void KXSagaTransactionDeleteQuarantinedFiles::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                               const KXServiceRegistryPtr& registry) {
  auto queue = entry->queue();
  if (!queue) return;
  auto self = shared_from_this();
  // A failed deletion leaves the old pairing's data on the phone; the step says so
  // rather than reporting it gone.
  auto answered = [self, entry](const std::optional<Error>& error) {
    if (error) {
      ZRClientLog().error("KXSagaTransactionDeleteQuarantinedFiles: deletion failed: %@", *error);
      KXRecordError(entry, *error, true);
    }
    std::static_pointer_cast<KXSagaTransactionDeleteQuarantinedFiles>(self)->complete();
  };
  auto helper = rootHelper(registry);
  auto store = entry->uuidOperand(kKXOperandZRDeviceIdentifier);
  if (!helper || !store) {
    queue->async([answered] { answered(rootHelperUnavailable()); });
    return;
  }
  helper->deleteQuarantinedDataWithStoreUUID(*store, queue, answered);
}

}  // namespace quellind::workflows
