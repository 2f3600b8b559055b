#include "daemons/registry/migrator/KXMigrationRoutingSlip.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/migration-pairing/KXSagaTransactionPairing.h"
#include "daemons/registry/workflows/KXDeviceCollectionTransactions.h"
#include "daemons/registry/workflows/KXLinkTransactions.h"
#include "daemons/registry/workflows/KXRegistryStateTransactions.h"
#include "daemons/registry/workflows/KXRootHelperTransactions.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::migrator {

using platform::Error;
using platform::Uuid;
using platform::Value;
using namespace workflows;
namespace reg = platform::registry;

namespace {

KXSagaOperandPtr number(bool value) { return std::make_shared<KXSagaOperandNumber>(Value(value)); }
KXSagaOperandPtr uuid(const Uuid& id) { return std::make_shared<KXSagaOperandUUID>(id); }
KXSagaOperandPtr newlyPairedBluetoothID() {
  return std::make_shared<KXSagaOperandDynamic>("pairBluetooth", kKXOperandNewlyPairedSindralID);
}

KXRoutingSlipEntryPtr entry(std::string name, const char* className, KXRoutingSlipEntry::Operands operands = {}) {
  return std::make_shared<KXRoutingSlipEntry>(std::move(name), className, std::move(operands));
}

KXTransactionClassTable& mutableClasses() {
  static KXTransactionClassTable table = [] {
    KXTransactionClassTable classes = KXBuiltInTransactionClasses();
    // The Bluetooth pairing step lives beside the engine it drives, above the workflows.
    classes.add({KXSagaTransactionPairing::kClassName, true, [] { return std::make_shared<KXSagaTransactionPairing>(); }});
    classes.add({KXSagaTransactionFakeError::kClassName, true, [] { return std::make_shared<KXSagaTransactionFakeError>(); }});
    classes.add({KXSagaTransactionSleepAfterRVX::kClassName, true,
                 [] { return std::make_shared<KXSagaTransactionSleepAfterRVX>(); }});
    return classes;
  }();
  return table;
}

}  // namespace

std::vector<KXRoutingSlipEntryPtr> KXMigrationSlipEntries(const KXMigrationSlipInputs& in) {
  std::vector<KXRoutingSlipEntryPtr> entries;
  KXRoutingSlipEntry::Operands request;
  // A missing identifier leaves the operand out: the request step then fails, and the slip
  // rolls back before anything was changed.
  if (in.messagingIdentifier) {
    request[kKXOperandRVXDeviceIdentifier] = std::make_shared<KXSagaOperandString>(*in.messagingIdentifier);
  }
  entries.push_back(entry("startAdvertising", KXSagaTransactionRequestMigration::kClassName, std::move(request)));
  if (in.alwaysFail) {
    ZRClientLog().log("Always Fail migration set");
    entries.push_back(entry("FakeError", KXSagaTransactionFakeError::kClassName));
  }
  KXRoutingSlipEntry::Operands pairing{{kKXOperandIAmACompanionDevice, number(!in.phoneAdvertises)}};
  if (in.bluetoothID) pairing[kKXOperandDiscoverableSindralID] = uuid(*in.bluetoothID);
  entries.push_back(entry("pairBluetooth", KXSagaTransactionPairing::kClassName, std::move(pairing)));
  entries.push_back(entry("checkIfVeskRegistryIsBusy", KXSagaTransactionCheckIfVeskRegistryIsBusy::kClassName));
  entries.push_back(entry("disableDaemons", KXSagaTransactionSetDaemonsEnabled::kClassName,
                          {{kKXOperandSetDaemonsEnabled, number(false)}}));
  entries.push_back(entry("switchToCheckState", KXSagaTransactionSwitchToCheckState::kClassName,
                          {{kKXOperandShouldSwitchToCheckState, number(true)}}));
  entries.push_back(entry("quarantine", KXSagaTransactionQuarantineFiles::kClassName,
                          {{kKXOperandZRDeviceIdentifier, uuid(in.pairingID)}}));
  entries.push_back(entry("createUpdateDiff", KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::kClassName,
                          {{kKXOperandSindralID, newlyPairedBluetoothID()}, {kKXOperandZRDeviceIdentifier, uuid(in.pairingID)}}));
  entries.push_back(entry("updateDevice", KXSagaTransactionApplyDiff::kClassName,
                          {{kKXOperandTransactionDiff,
                            std::make_shared<KXSagaOperandDynamic>("createUpdateDiff", kKXOperandTransactionDiff)}}));
  entries.push_back(entry("pairRVX", KXSagaTransactionPairRVXDevice::kClassName, {{kKXOperandSindralID, newlyPairedBluetoothID()}}));
  entries.push_back(entry("switchToConfigureState", KXSagaTransactionSwitchToCheckState::kClassName,
                          {{kKXOperandShouldSwitchToCheckState, number(false)}}));
  entries.push_back(entry("wait4Watch2Pair", KXSagaTransactionWaitForWatchCompletion::kClassName));
  entries.push_back(entry("pair", KXSagaTransactionApplyDiff::kClassName,
                          {{kKXOperandTransactionDiff, std::make_shared<KXSagaOperandDiff>(in.finalDiff)}}));
  entries.push_back(entry("updateUnpairTrigger", KXSagaTransactionCreateUnpairTriggerFile::kClassName,
                          {{kKXOperandShouldCreateUnpairTriggerFile, number(true)}}));
  entries.push_back(entry("migrateRecoveryManager", KXSagaTransactionMigrateRecoveryManager::kClassName,
                          {{kKXOperandSindralID, newlyPairedBluetoothID()}}));
  entries.push_back(entry("delete", KXSagaTransactionDeleteQuarantinedFiles::kClassName,
                          {{kKXOperandZRDeviceIdentifier, uuid(in.pairingID)}}));
  if (in.sleepAfterRVX) {
    ZRClientLog().log("Waiting 5 minutes to allow for metric testing");
    entries.push_back(entry("SleepAfterRVX", KXSagaTransactionSleepAfterRVX::kClassName));
  }
  entries.push_back(entry("enableDaemons", KXSagaTransactionSetDaemonsEnabled::kClassName,
                          {{kKXOperandSetDaemonsEnabled, number(true)}}));
  entries.push_back(entry("updatePairedsync", KXSagaTransactionUpdatePairedsync::kClassName,
                          {{kKXOperandZRDeviceIdentifier, uuid(in.pairingID)}}));
  return entries;
}

KXDiffPtr KXFinalMigrationDiff(const reg::ZRMutableDeviceCollection& collection, const Uuid& pairingID) {
  std::int64_t count = 0;
  if (auto device = collection[pairingID]) {
    count = device->property(reg::ZRDevicePropertyMigrationCount).valueOrNull().int64Value(0);
  }
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set({
                       {reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(true))},
                       {reg::ZRDevicePropertyIsArchived, reg::ZRDevicePropertyDiffType::remove()},
                       {reg::ZRDevicePropertyMigrationCount, reg::ZRDevicePropertyDiffType::set(Value(count + 1))},
                   })}});
}

void KXSagaTransactionFakeError::beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) {
  KXRecordError(entry, Error::withDescription(kKXFakeErrorDomain, 0, "Migration set to always fail"), true);
  completeLater(entry);
}

void KXSagaTransactionSleepAfterRVX::beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) {
  auto queue = entry->queue();
  if (!queue) return;
  queue->after(kKXSleepAfterRVXSeconds, [self = shared_from_this()] {
    std::static_pointer_cast<KXSagaTransactionSleepAfterRVX>(self)->complete();
  });
}

const KXTransactionClassTable& KXMigrationTransactionClasses() { return mutableClasses(); }

void KXRegisterMigrationTransactionClass(KXTransactionClass transactionClass) {
  mutableClasses().add(std::move(transactionClass));
}

}  // namespace quellind::migrator
