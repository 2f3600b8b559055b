// The transactions that work on the registry's live device collection: build the diff
// that makes the migrated device the active one with its new Bluetooth identifier, apply a
// diff so that it can be undone exactly, and wait until the collection holds a diff.
#pragma once

#include <memory>
#include <optional>

#include "daemons/registry/workflows/KXSagaTransactions.h"
#include "daemons/registry/workflows/KXWorkflowServices.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind::workflows {

inline constexpr const char* kKXOperandTransactionDiff = "transactionDiff";
inline constexpr const char* kKXOperandRollbackDiff = "rollbackDiff";
inline constexpr const char* kKXOperandCalculatedRollbackDiff = "calculatedRollbackDiff";
inline constexpr const char* kKXOperandTransactionCompleted = "transactionCompleted";
inline constexpr const char* kKXOperandWaitingDiff = "deviceCollectionWaitingTransactionDiff";
inline constexpr const char* kKXOperandWaitingTimeout = "deviceCollectionWaitingTransactionTimeout";

inline constexpr const char* kKXUpdateDeviceErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice";
inline constexpr const char* kKXWaitForDeviceCollectionChangesErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionWaitForDeviceCollectionChanges";

using KXDeviceCollectionPtr = std::shared_ptr<platform::registry::ZRMutableDeviceCollection>;

class KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice final : public KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

  // Activates the device (unless it is active), gives it the Bluetooth identifier when
  // one is given, and deactivates the previously active device, clearing its status
  // code and compatibility state; none when there is nothing to change.
  static KXDiffPtr diffToUpdateBluetoothId(const platform::registry::ZRMutableDeviceCollection* collection,
                                           const std::optional<platform::Uuid>& bluetoothID,
                                           const platform::Uuid& pairingID, const platform::Date& now);
};

// Applies "transactionDiff" once; the memo "transactionCompleted" makes both directions
// safe to repeat after a restart.
class KXSagaTransactionApplyDiff final : public KXTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionApplyDiff";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

// Waits until applying the awaited diff to the collection would change nothing, with an
// optional time-out. Completes once: the collection keeps its observers for ever, so
// changes after the end are ignored.
class KXSagaTransactionWaitForDeviceCollectionChanges final : public KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionWaitForDeviceCollectionChanges";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 private:
  void check();
  void finish(bool timedOut);

  KXRoutingSlipEntryPtr entry_;
  KXServiceRegistryPtr registry_;
  bool observing_ = false;
  bool finished_ = false;  // touched on the slip's queue only
};

}  // namespace quellind::workflows
