/*
 * Changes the live device collection in undoable steps and waits for changes to show up in it. The
 * steps share no memory: one stores a diff as an operand on the routing slip entry, and the apply
 * step reads it from there, so the work can go on from the persisted slip. Both applying and
 * waiting try a diff on a copy of the collection first, one to work out the inverse, the other to
 * see whether anything would still change.
 */
#include "daemons/registry/workflows/KXDeviceCollectionTransactions.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::workflows {

using platform::Error;
using platform::registry::ZRChangeTypeSet;
using platform::registry::ZRDeviceCollectionDiff;
using platform::registry::ZRDeviceDiffs;
using platform::registry::ZRDeviceDiffType;
using platform::registry::ZRDevicePropertyDiffs;
using platform::registry::ZRDevicePropertyDiffType;
using platform::registry::ZRMutableDevice;

namespace {
// Callers have to allow for null, and each does so in its own way: the diff builder treats the
// device as unknown, applying leaves out the change, and waiting ends at once.
KXDeviceCollectionPtr collectionOf(const KXServiceRegistryPtr& registry) {
  return KXServiceOf<platform::registry::ZRMutableDeviceCollection>(registry, kKXServiceDeviceCollection);
}

std::shared_ptr<KXSagaOperandDiff> diffOperand(KXDiffPtr diff) { return std::make_shared<KXSagaOperandDiff>(std::move(diff)); }
}  // namespace

// ---- the update diff ----

KXDiffPtr KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::diffToUpdateBluetoothId(
    const platform::registry::ZRMutableDeviceCollection* collection, const std::optional<platform::Uuid>& bluetoothID,
    const platform::Uuid& pairingID, const platform::Date& now) {
  auto activeID = collection ? collection->activeDeviceID() : std::nullopt;
  std::shared_ptr<const ZRMutableDevice> record = collection ? (*collection)[pairingID] : nullptr;

  ZRDevicePropertyDiffs propertyDiffs;
  // A device missing from the collection is treated like an inactive one and gets the activation
  // changes too.
  if (!record || !record->isActive()) propertyDiffs = ZRMutableDevice::diffsToActivate(true, now);
  if (bluetoothID) {
    // Set without comparing it to the stored value, so a given identifier always yields a
    // non-empty diff, even for a device that is already active.
    propertyDiffs[platform::registry::ZRDevicePropertyBluetoothIdentifier] =
        ZRDevicePropertyDiffType::set(platform::Value(*bluetoothID), ZRChangeTypeSet);
  }
  ZRDeviceDiffs deviceDiffs;
  if (!propertyDiffs.empty()) deviceDiffs[pairingID] = ZRDeviceDiffType::set(std::move(propertyDiffs), ZRChangeTypeSet);
  // Skipped when the device being updated is itself the active one; otherwise this entry would
  // replace the activation stored under the same key. With an old active device and a new one, the
  // result has two entries: the new is activated, the old deactivated and cleared.
  if (activeID && *activeID != pairingID) {
    auto deactivate = ZRMutableDevice::diffsToActivate(false, now);
    for (auto& [key, change] : ZRMutableDevice::diffsToClearStatusCodeAndCompatibilityState()) deactivate[key] = change;
    deviceDiffs[*activeID] = ZRDeviceDiffType::set(std::move(deactivate), ZRChangeTypeSet);
  }
  // Reached with nothing to do when the device is already active, no identifier was given and no
  // other device is active.
  if (deviceDiffs.empty()) return nullptr;
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(deviceDiffs));
}

void KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                                             const KXServiceRegistryPtr& registry) {
  auto queue = entry->queue();
  if (!queue) return;
  auto bluetoothID = entry->uuidOperand(kKXOperandSindralID);
  auto pairingID = entry->uuidOperand(kKXOperandZRDeviceIdentifier);
  auto collection = collectionOf(registry);
  // No pairing identifier means there is no device to update: the same failure as a
  // diff with nothing in it.
  KXDiffPtr diff = pairingID ? diffToUpdateBluetoothId(collection.get(), bluetoothID, *pairingID, platform::Date::now())
                             : nullptr;
  // The block holds a strong reference, so the transaction lives until the queue has run it.
  auto self = std::static_pointer_cast<KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice>(shared_from_this());
  queue->async([self, entry, diff] {
    if (diff) {
      // The diff is stored and persisted before complete() is called, so it is on the entry by the
      // time this step reports its end.
      entry->setOperand(kKXOperandTransactionDiff, diffOperand(diff));
      entry->persist();
    } else {
      KXRecordError(entry, Error::withDescription(kKXUpdateDeviceErrorDomain, 0, "Missing operand"), true);
    }
    self->complete();
  });
}

// ---- apply ----

void KXSagaTransactionApplyDiff::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                  const KXServiceRegistryPtr& registry) {
  // On a repeat after the memo was recorded, the whole block is skipped. That also protects the
  // stored inverse: calculated again from a changed collection, it would come out empty.
  if (!entry->boolOperand(kKXOperandTransactionCompleted)) {
    auto collection = collectionOf(registry);
    auto diff = entry->diffOperand(kKXOperandTransactionDiff);
    auto explicitInverse = entry->diffOperand(kKXOperandRollbackDiff);
    // The way back is on disk before the change is made: a daemon stopped right after the
    // change then still undoes it, and undoing a change that was never made changes nothing.
    if (collection && !explicitInverse) {
      // The inverse is the difference leading from the changed copy back to the present state. If
      // the diff turns a property from false to true, the inverse sets it to false. An explicit
      // rollback diff makes this calculation unnecessary.
      auto after = collection->copy();
      after->applyDiff(diff);
      entry->setOperand(kKXOperandCalculatedRollbackDiff,
                        diffOperand(platform::registry::ZRMutableDeviceCollection::diffFrom(after.get(), *collection)));
    }
    // Stored by the same persist() as the inverse, so the memo does not reach the disk without the
    // way back.
    entry->setOperand(kKXOperandTransactionCompleted, std::make_shared<KXSagaOperandNumber>(platform::Value(true)));
    // A slip that cannot record the change stops here, and so does the change.
    if (entry->persist() && collection) collection->applyDiff(diff);
  }
  completeLater(entry);
}

void KXSagaTransactionApplyDiff::beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) {
  if (entry->boolOperand(kKXOperandTransactionCompleted)) {
    auto inverse = entry->diffOperand(kKXOperandRollbackDiff);
    // An inverse supplied with the slip takes precedence; the calculated one is the fallback.
    if (!inverse) inverse = entry->diffOperand(kKXOperandCalculatedRollbackDiff);
    if (auto collection = collectionOf(registry)) collection->applyDiff(inverse);
    // Cleared only after the inverse was applied: a stop in between leaves the memo and the
    // inverse in place, and the rollback can run again. Once both are cleared, a new
    // beginTransaction applies the diff afresh.
    entry->setOperand(kKXOperandCalculatedRollbackDiff, nullptr);
    entry->setOperand(kKXOperandTransactionCompleted, nullptr);
    entry->persist();
  }
  completeLater(entry);
}

// ---- wait ----

void KXSagaTransactionWaitForDeviceCollectionChanges::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                                       const KXServiceRegistryPtr& registry) {
  // Kept as members because the observer and the timer call back later without them.
  entry_ = entry;
  registry_ = registry;
  // Reset for a new run, whereas observing_ is not: the observer from an earlier run is still
  // registered, and a second one would double the checks.
  finished_ = false;
  auto queue = entry->queue();
  if (!queue) return;
  // Weak, because the collection never lets go of its observers; a strong reference would keep
  // this transaction alive as long as the collection.
  std::weak_ptr<KXSagaTransactionWaitForDeviceCollectionChanges> weak =
      std::static_pointer_cast<KXSagaTransactionWaitForDeviceCollectionChanges>(shared_from_this());
  auto collection = collectionOf(registry);
  if (collection && !observing_) {
    observing_ = true;
    // On the slip's queue, where the entry and the collection are touched.
    collection->addObserverQueue(queue, [weak](const KXDiffPtr&) {
      if (auto self = weak.lock()) self->check();
    });
  }
  // Without this operand no timer is set, and the wait has no end of its own. A timer that fires
  // after the wait is over is ignored by finish().
  auto timeout = (*entry)[kKXOperandWaitingTimeout];
  if (auto* seconds = std::get_if<platform::Value>(&timeout)) {
    queue->after(seconds->doubleValue(), [weak] {
      if (auto self = weak.lock()) self->finish(true);
    });
  }
  // The collection may hold the diff already, in which case no change would come to trigger the
  // observer. Registering first means that a change just before this call is not missed.
  check();
}

void KXSagaTransactionWaitForDeviceCollectionChanges::check() {
  if (finished_ || !entry_) return;
  auto collection = collectionOf(registry_);
  if (collection) {
    auto trial = collection->copy();
    trial->applyDiff(entry_->diffOperand(kKXOperandWaitingDiff));
    // A difference means that part of the diff is still outstanding. For example, if the diff sets
    // a property to true and the collection has false, the copy differs and the wait goes on; once
    // it is true, both are equal.
    if (!(*trial == *collection)) return;
  }
  auto queue = entry_->queue();
  if (!queue) return;
  auto self = std::static_pointer_cast<KXSagaTransactionWaitForDeviceCollectionChanges>(shared_from_this());
  // Several checks may each queue a finish, and the timer may get in between; whichever runs first
  // on the queue decides the outcome.
  queue->async([self] { self->finish(false); });
}

void KXSagaTransactionWaitForDeviceCollectionChanges::finish(bool timedOut) {
  if (finished_) return;
  // Set before complete() or the rollback, so that a call arriving from within them returns at
  // once.
  finished_ = true;
  if (!timedOut) {
    complete();
    return;
  }
  KXRecordError(entry_, Error::withDescription(kKXWaitForDeviceCollectionChangesErrorDomain, 0, "Timeout"), true);
  // A time-out ends in the rollback path with the error already recorded, and complete() is not
  // called here.
  beginRollback(entry_, registry_);
}

}  // namespace quellind::workflows
