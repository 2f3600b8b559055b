// The migration slip's entries are its stored format: names, classes and operands must
// stand exactly as an interrupted migration's archive expects them.
#include <gtest/gtest.h>

#include "MigratorFixture.h"
#include "daemons/registry/migration-pairing/KXSagaTransactionPairing.h"
#include "daemons/registry/workflows/KXDeviceCollectionTransactions.h"

namespace quellind::migrator::testing {
namespace {

// Checks what KXMigrationSlipEntries builds from a small set of inputs against fixed names, class
// names and operands. The class names are also looked up in KXMigrationTransactionClasses, the
// table that a slip is created and read back with. The last test fills in an operand by hand,
// archives the slip, reads it back and applies the diff it carries to a device collection. The
// helper here keeps the entries' order, so comparing its result checks positions as well as names.
std::vector<std::string> names(const std::vector<KXRoutingSlipEntryPtr>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry->name());
  return out;
}

// Builds plain inputs with a final diff made from an empty collection. The test switches and the
// advertising role keep their defaults; a test changes them on its own copy, so no setting leaks
// into another case.
KXMigrationSlipInputs inputs() {
  KXMigrationSlipInputs in;
  in.pairingID = kPairingID;
  in.bluetoothID = kOldBluetoothID;
  in.messagingIdentifier = kMessagingID;
  in.finalDiff = KXFinalMigrationDiff(*reg::ZRMutableDeviceCollection::create(), kPairingID);
  return in;
}

const std::vector<std::string> kListed = {
    "startAdvertising", "pairBluetooth",  "checkIfVeskRegistryIsBusy", "disableDaemons", "switchToCheckState",
    "quarantine",       "createUpdateDiff", "updateDevice",            "pairRVX",        "switchToConfigureState",
    "wait4Watch2Pair",  "pair",           "updateUnpairTrigger",       "migrateRecoveryManager", "delete",
    "enableDaemons",    "updatePairedsync"};

// The Bluetooth pairing step is not among the workflows' own classes; an archived slip
// names it all the same, so the migration's table makes it, able to roll back.
TEST(MigrationSlipContent, TheTableMakesThePairingStepByItsArchivedName) {
  // Shows that the lookup below succeeds through the migration's own table and not through the
  // built-in one.
  EXPECT_EQ(workflows::KXBuiltInTransactionClasses().find(workflows::KXSagaTransactionPairing::kClassName), nullptr);
  const auto* found = KXMigrationTransactionClasses().find(workflows::KXSagaTransactionPairing::kClassName);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->canRollback);
  // The object made must report the same name it was found under, or a slip archived from it would
  // name a different class.
  EXPECT_EQ(found->make()->className(), workflows::KXSagaTransactionPairing::kClassName);
}

TEST(MigrationSlipContent, EntriesAndTestSwitches) {
  struct Case {
    bool alwaysFail, sleep;
    std::vector<std::string> expected;
  };
  // Takes the list by value, so the shared list stays unchanged. The new name lands directly
  // before the given one: "FakeError" before "pairBluetooth" gives startAdvertising, FakeError,
  // pairBluetooth. If that name were absent, std::find would return the end and the new one would
  // be appended.
  auto with = [](std::vector<std::string> list, const char* name, const char* before) {
    list.insert(std::find(list.begin(), list.end(), before), name);
    return list;
  };
  const Case cases[] = {
      {false, false, kListed},
      {true, false, with(kListed, "FakeError", "pairBluetooth")},
      {false, true, with(kListed, "SleepAfterRVX", "enableDaemons")},
  };
  for (const auto& c : cases) {
    auto in = inputs();
    in.alwaysFail = c.alwaysFail;
    in.sleepAfterRVX = c.sleep;
    auto entries = KXMigrationSlipEntries(in);
    EXPECT_EQ(names(entries), c.expected);
    // Covers the entries added by the switches too, which the class map further down does not
    // list.
    for (const auto& entry : entries) {
      EXPECT_NE(KXMigrationTransactionClasses().find(entry->transactionClassName()), nullptr) << entry->name();
    }
  }
  auto entries = KXMigrationSlipEntries(inputs());
  // Three classes serve two entries each: KXSagaTransactionSetDaemonsEnabled,
  // KXSagaTransactionSwitchToCheckState and KXSagaTransactionApplyDiff. The class name alone
  // therefore does not identify a step; the entry name and its operands do.
  const std::map<std::string, std::string> classes = {
      {"startAdvertising", "KXSagaTransactionRequestMigration"},
      {"pairBluetooth", "KXSagaTransactionPairing"},
      {"checkIfVeskRegistryIsBusy", "KXSagaTransactionCheckIfVeskRegistryIsBusy"},
      {"disableDaemons", "KXSagaTransactionSetDaemonsEnabled"},
      {"switchToCheckState", "KXSagaTransactionSwitchToCheckState"},
      {"quarantine", "KXSagaTransactionQuarantineFiles"},
      {"createUpdateDiff", "KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice"},
      {"updateDevice", "KXSagaTransactionApplyDiff"},
      {"pairRVX", "KXSagaTransactionPairRVXDevice"},
      {"switchToConfigureState", "KXSagaTransactionSwitchToCheckState"},
      {"wait4Watch2Pair", "KXSagaTransactionWaitForWatchCompletion"},
      {"pair", "KXSagaTransactionApplyDiff"},
      {"updateUnpairTrigger", "KXSagaTransactionCreateUnpairTriggerFile"},
      {"migrateRecoveryManager", "KXSagaTransactionMigrateRecoveryManager"},
      {"delete", "KXSagaTransactionDeleteQuarantinedFiles"},
      {"enableDaemons", "KXSagaTransactionSetDaemonsEnabled"},
      {"updatePairedsync", "KXSagaTransactionUpdatePairedsync"},
  };
  // The map's at() throws for an unknown name, so an entry added to the slip fails here until its
  // class is written down above.
  for (const auto& entry : entries) EXPECT_EQ(entry->transactionClassName(), classes.at(entry->name()));
}

// What is deleted, moved or published for good runs after everything that can still fail.
TEST(MigrationSlipContent, StepsThatCannotBeUndoneRunLast) {
  auto in = inputs();
  // Needed for the comparison with "SleepAfterRVX": for an absent name the position helper returns
  // the size of the list, which no entry's position can exceed.
  in.sleepAfterRVX = true;
  auto slip = KXRoutingSlip::create(KXMigrationSlipEntries(in), KXMigrationTransactionClasses());
  auto order = names(slip->entries());
  auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  for (const char* last : {"migrateRecoveryManager", "delete", "updatePairedsync"}) {
    EXPECT_GT(at(last), at("enableDaemons")) << last;
    EXPECT_GT(at(last), at("SleepAfterRVX")) << last;
  }
  EXPECT_EQ(order.back(), "updatePairedsync");
}

TEST(MigrationSlipContent, OperandsAndTheirRoundTrip) {
  auto collection = reg::ZRMutableDeviceCollection::create();
  // Starts the device at a migration count of 4, so the 5 expected at the end proves that the
  // stored count was read and raised, not set to a constant.
  collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{kPairingID, reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyMigrationCount,
                                                 reg::ZRDevicePropertyDiffType::set(Value(4))}})}}));
  auto in = inputs();
  // Replaces the diff from the helper, which was computed from an empty collection and so knows
  // nothing of the count of 4.
  in.finalDiff = KXFinalMigrationDiff(*collection, kPairingID);
  auto slip = KXRoutingSlip::create(KXMigrationSlipEntries(in), KXMigrationTransactionClasses());
  EXPECT_EQ((*slip)["startAdvertising"]->stringOperand(kKXOperandRVXDeviceIdentifier), kMessagingID);
  EXPECT_TRUE((*slip)["pairBluetooth"]->boolOperand(kKXOperandIAmACompanionDevice));
  EXPECT_EQ((*slip)["pairBluetooth"]->uuidOperand(kKXOperandDiscoverableSindralID), kOldBluetoothID);
  // This operand is what separates the two entries of the same class: false for disableDaemons,
  // true for enableDaemons.
  EXPECT_FALSE((*slip)["disableDaemons"]->boolOperand(kKXOperandSetDaemonsEnabled));
  EXPECT_TRUE((*slip)["enableDaemons"]->boolOperand(kKXOperandSetDaemonsEnabled));
  EXPECT_EQ((*slip)["delete"]->uuidOperand(kKXOperandZRDeviceIdentifier), kPairingID);

  (*slip)["pairBluetooth"]->setOperand(kKXOperandNewlyPairedSindralID, std::make_shared<KXSagaOperandUUID>(kNewBluetoothID));
  auto back = KXRoutingSlip::fromArchive(slip->archivedData().value(), KXMigrationTransactionClasses()).value();
  // These entries were never given the identifier directly, and they read it under another key,
  // kKXOperandSindralID. Finding it here shows that their tie to the pairing entry's result
  // survives the archive; a resumed migration depends on that.
  for (const char* reader : {"createUpdateDiff", "pairRVX", "migrateRecoveryManager"}) {
    EXPECT_EQ((*back)[reader]->uuidOperand(kKXOperandSindralID), kNewBluetoothID) << reader;
  }
  // The final diff pairs the device, unarchives it and counts this migration.
  auto target = collection->copy();
  target->applyDiff((*back)["pair"]->diffOperand(kKXOperandTransactionDiff));
  auto device = (*target)[kPairingID];
  EXPECT_TRUE(device->isPaired());
  EXPECT_FALSE(device->isArchived());
  // 4 before the migration plus this one gives 5.
  EXPECT_EQ(device->property(reg::ZRDevicePropertyMigrationCount).valueOrNull().int64Value(), 5);

  // Told that the phone advertises, the pairing step takes the other role.
  in.phoneAdvertises = true;
  auto advertising = KXRoutingSlip::create(KXMigrationSlipEntries(in), KXMigrationTransactionClasses());
  EXPECT_FALSE((*advertising)["pairBluetooth"]->boolOperand(kKXOperandIAmACompanionDevice));
}

}  // namespace
}  // namespace quellind::migrator::testing
