#include <gtest/gtest.h>

#include "TransactionFixture.h"
#include "daemons/registry/workflows/KXDeviceCollectionTransactions.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::workflows::device_collection_transactions {
namespace {

using platform::Value;
using platform::registry::ZRChangeTypeSet;
using platform::registry::ZRDeviceCollectionDiff;
using platform::registry::ZRDeviceDiffType;
using platform::registry::ZRDevicePropertyBluetoothIdentifier;
using platform::registry::ZRDevicePropertyDiffType;
using platform::registry::ZRDevicePropertyIsActive;
using platform::registry::ZRMutableDevice;
using platform::registry::ZRMutableDeviceCollection;
using testing::TransactionTest;
using testing::uuidOperand;

const platform::Uuid kMigrated = *platform::Uuid::parse("11111111-2222-4333-8444-555555555555");
const platform::Uuid kOther = *platform::Uuid::parse("66666666-7777-4888-9999-AAAAAAAAAAAA");
const platform::Uuid kBluetoothID = *platform::Uuid::parse("BBBBBBBB-CCCC-4DDD-8EEE-FFFFFFFFFFFF");

KXDiffPtr setProperty(const platform::Uuid& device, const std::string& key, Value value) {
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{device, ZRDeviceDiffType::set({{key, ZRDevicePropertyDiffType::set(std::move(value))}})}});
}

KXSagaOperandPtr diffOperand(KXDiffPtr diff) { return std::make_shared<KXSagaOperandDiff>(std::move(diff)); }

class DeviceCollection : public TransactionTest {
 protected:
  void SetUp() override { registry->addService<ZRMutableDeviceCollection>(collection, kKXServiceDeviceCollection); }
  void addDevice(const platform::Uuid& id, bool active) {
    collection->applyDiff(setProperty(id, ZRDevicePropertyIsActive, Value(active)));
  }
  std::shared_ptr<ZRMutableDeviceCollection> collection = ZRMutableDeviceCollection::create();
  const platform::Date now = platform::Date::fromUnixTime(1.9e9);
};

TEST_F(DeviceCollection, UpdateDiffActivatesTheDeviceAndDeactivatesTheOther) {
  addDevice(kMigrated, false);
  addDevice(kOther, true);
  auto diff = KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::diffToUpdateBluetoothId(collection.get(),
                                                                                            kBluetoothID, kMigrated, now);
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->deviceDiffs().size(), 2u);
  auto migrated = (*diff)[kMigrated];
  auto other = (*diff)[kOther];
  ASSERT_TRUE(migrated && other);
  EXPECT_EQ(migrated->changeType(), ZRChangeTypeSet);
  EXPECT_EQ(other->changeType(), ZRChangeTypeSet);

  auto expectedMigrated = ZRMutableDevice::diffsToActivate(true, now);
  expectedMigrated[ZRDevicePropertyBluetoothIdentifier] = ZRDevicePropertyDiffType::set(Value(kBluetoothID));
  EXPECT_EQ(*migrated, *ZRDeviceDiffType::set(expectedMigrated));
  auto expectedOther = ZRMutableDevice::diffsToActivate(false, now);
  for (auto& [key, change] : ZRMutableDevice::diffsToClearStatusCodeAndCompatibilityState()) expectedOther[key] = change;
  EXPECT_EQ(*other, *ZRDeviceDiffType::set(expectedOther));
}

TEST_F(DeviceCollection, UpdateDiffForTheActiveDevice) {
  addDevice(kMigrated, true);
  // With an identifier: only the identifier changes.
  auto diff = KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::diffToUpdateBluetoothId(collection.get(),
                                                                                            kBluetoothID, kMigrated, now);
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, *setProperty(kMigrated, ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothID)));

  // Without: nothing to change, and the step fails with "Missing operand".
  prepare({{kKXOperandZRDeviceIdentifier, uuidOperand(kMigrated)}});
  forward(make(KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::kClassName));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(hasError(kKXUpdateDeviceErrorDomain, 0));
  EXPECT_EQ(step->operands().count(kKXOperandTransactionDiff), 0u);
}

TEST_F(DeviceCollection, UpdateStoresItsDiffForTheNextEntry) {
  addDevice(kMigrated, false);
  prepare({{kKXOperandZRDeviceIdentifier, uuidOperand(kMigrated)}, {kKXOperandSindralID, uuidOperand(kBluetoothID)}});
  forward(make(KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::kClassName));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(step->errors().empty());
  auto diff = step->diffOperand(kKXOperandTransactionDiff);
  ASSERT_TRUE(diff);
  EXPECT_TRUE((*diff)[kMigrated]);
  ASSERT_TRUE(h.owner->stateFile);
}

TEST_F(DeviceCollection, ApplyWithComputedInverseRestoresTheCollection) {
  addDevice(kMigrated, false);
  addDevice(kOther, true);
  auto before = collection->copy();
  auto change = KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::diffToUpdateBluetoothId(collection.get(),
                                                                                              kBluetoothID, kMigrated, now);
  prepare({{kKXOperandTransactionDiff, diffOperand(change)}});
  forward(make(KXSagaTransactionApplyDiff::kClassName));
  auto after = collection->copy();
  EXPECT_FALSE(*after == *before);
  EXPECT_TRUE(step->diffOperand(kKXOperandCalculatedRollbackDiff));
  EXPECT_EQ(number(kKXOperandTransactionCompleted)->boolValue(), true);

  // A second forward run, as after a restart before the slip moved on, applies nothing.
  collection->applyDiff(setProperty(kOther, "note", Value(std::string("touched"))));
  auto touched = collection->copy();
  forward(make(KXSagaTransactionApplyDiff::kClassName));
  EXPECT_TRUE(*collection == *touched);

  collection->applyDiff(setProperty(kOther, "note", Value()));
  rollback(make(KXSagaTransactionApplyDiff::kClassName));
  EXPECT_TRUE(*collection == *before);
  EXPECT_EQ(step->operands().count(kKXOperandCalculatedRollbackDiff), 0u);
  EXPECT_EQ(step->operands().count(kKXOperandTransactionCompleted), 0u);
  // Rolled back once: a second rollback changes nothing.
  collection->applyDiff(setProperty(kOther, "note", Value(std::string("again"))));
  auto again = collection->copy();
  rollback(make(KXSagaTransactionApplyDiff::kClassName));
  EXPECT_TRUE(*collection == *again);
  EXPECT_EQ(completions(), 4);
  EXPECT_TRUE(step->errors().empty());
}

TEST_F(DeviceCollection, ApplyWithExplicitInverseUsesIt) {
  addDevice(kMigrated, false);
  prepare({{kKXOperandTransactionDiff, diffOperand(setProperty(kMigrated, "isPaired", Value(true)))},
           {kKXOperandRollbackDiff, diffOperand(setProperty(kMigrated, "note", Value(std::string("undone"))))}});
  forward(make(KXSagaTransactionApplyDiff::kClassName));
  EXPECT_EQ(step->operands().count(kKXOperandCalculatedRollbackDiff), 0u);
  EXPECT_TRUE((*collection)[kMigrated]->isPaired());
  rollback(make(KXSagaTransactionApplyDiff::kClassName));
  EXPECT_EQ((*collection)[kMigrated]->property("note").valueOrNull(), Value(std::string("undone")));
  EXPECT_TRUE((*collection)[kMigrated]->isPaired());
}

TEST_F(DeviceCollection, RollbackOfAnApplyThatNeverRanChangesNothing) {
  addDevice(kMigrated, false);
  auto before = collection->copy();
  prepare({{kKXOperandTransactionDiff, diffOperand(setProperty(kMigrated, "isPaired", Value(true)))}});
  rollback(make(KXSagaTransactionApplyDiff::kClassName));
  EXPECT_TRUE(*collection == *before);
  EXPECT_EQ(completions(), 1);
}

TEST_F(DeviceCollection, WaitCompletesOnceWhenTheDiffIsThere) {
  addDevice(kMigrated, false);
  auto awaited = setProperty(kMigrated, "isPaired", Value(true));
  prepare({{kKXOperandWaitingDiff, diffOperand(awaited)},
           {kKXOperandWaitingTimeout, std::make_shared<KXSagaOperandNumber>(Value(30.0))}});
  auto transaction = make(KXSagaTransactionWaitForDeviceCollectionChanges::kClassName);
  forward(transaction);
  EXPECT_EQ(completions(), 0);
  collection->applyDiff(setProperty(kMigrated, "note", Value(std::string("unrelated"))));
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 0);
  collection->applyDiff(awaited);
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 1);
  // Later changes and the time-out's moment leave it alone: the observer stays with the
  // collection, yet the run has ended.
  collection->applyDiff(setProperty(kMigrated, "note", Value(std::string("later"))));
  h.clock.advance(31);
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(step->errors().empty());
}

TEST_F(DeviceCollection, WaitTimesOutAndRollsItselfBack) {
  addDevice(kMigrated, false);
  prepare({{kKXOperandWaitingDiff, diffOperand(setProperty(kMigrated, "isPaired", Value(true)))},
           {kKXOperandWaitingTimeout, std::make_shared<KXSagaOperandNumber>(Value(30.0))}});
  auto transaction = make(KXSagaTransactionWaitForDeviceCollectionChanges::kClassName);  // the slip keeps it
  forward(transaction);
  h.clock.advance(29);
  EXPECT_EQ(completions(), 0);
  h.clock.advance(2);
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(hasError(kKXWaitForDeviceCollectionChangesErrorDomain, 0));
  // The awaited change coming late does not complete it again.
  collection->applyDiff(setProperty(kMigrated, "isPaired", Value(true)));
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 1);
}

TEST_F(DeviceCollection, WaitForADiffAlreadyThereEndsAtOnce) {
  addDevice(kMigrated, true);
  prepare({{kKXOperandWaitingDiff, diffOperand(setProperty(kMigrated, ZRDevicePropertyIsActive, Value(true)))}});
  forward(make(KXSagaTransactionWaitForDeviceCollectionChanges::kClassName));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(step->errors().empty());
}

}  // namespace
}  // namespace quellind::workflows::device_collection_transactions
