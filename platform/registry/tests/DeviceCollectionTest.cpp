/*
 * Checks how a device collection takes in diffs, computes them and reports them. Several tests
 * build collections from literal records through the shared fixtures, apply a diff and compare the
 * result with a second collection built from the expected records, so building and comparing both
 * rest on applyDiff. diffFrom is tested as the inverse of applyDiff, and parseDiff as a filter for
 * one property. Observers added with a null queue are called before applyDiff returns, while the
 * one with a real queue gets its call when the manual clock is run.
 */
#include "platform/registry/DeviceCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/ManualClock.h"
#include "platform/registry/tests/Fixtures.h"

namespace platform::registry {
namespace {

using testing::collectionOf;
using testing::oneDeviceDiff;
using testing::Records;
using testing::removeDevice;
using testing::roundTrip;
using testing::uuidN;

TEST(RegistryCollection, ApplyDiffCreatesChangesAndRemovesRecords) {
  auto collection = collectionOf({{uuidN(1), {{"a", Value(1)}, {"b", Value(2)}}}, {uuidN(2), {{"a", Value(1)}}}});

  // Record 1 goes from a=1, b=2 to b=2, c=3: a is removed, c is added although the record's own
  // change type is update, and b stays because the diff does not mention it.
  ZRDeviceDiffs diffs;
  diffs.emplace(uuidN(1), ZRDeviceDiffType::set({{"a", ZRDevicePropertyDiffType::remove()},
                                                 {"c", ZRDevicePropertyDiffType::set(3)}},
                                                ZRChangeTypeUpdate));
  diffs.emplace(uuidN(2), ZRDeviceDiffType::remove());
  diffs.emplace(uuidN(3), ZRDeviceDiffType::initWithDiff(nullptr, ZRChangeTypeSet));  // an empty record
  diffs.emplace(uuidN(4), ZRDeviceDiffType::remove());                                // not there: nothing
  collection->applyDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs)));

  EXPECT_EQ(*collection, *collectionOf({{uuidN(1), {{"b", Value(2)}, {"c", Value(3)}}}, {uuidN(3), {}}}));
  // The IDs come back in ascending order, 1 then 3, and iterating the collection yields these IDs
  // rather than the records.
  EXPECT_EQ(collection->allPairingIDs(), (std::vector<Uuid>{uuidN(1), uuidN(3)}));
  std::vector<Uuid> enumerated(collection->begin(), collection->end());
  EXPECT_EQ(enumerated, collection->allPairingIDs());
  // The records were given no pairing ID property, so this ID comes from the record's place in the
  // collection.
  EXPECT_EQ((*collection)[uuidN(1)]->pairingID(), uuidN(1));
  EXPECT_EQ((*collection)[uuidN(2)], nullptr);
}

TEST(RegistryCollection, ActiveDeviceAndPaired) {
  // Paired and active sit on different records: paired() is satisfied by one paired record, while
  // the active device is found by its own flag and need not be paired.
  auto collection = collectionOf({{uuidN(1), {{ZRDevicePropertyIsPaired, Value(true)}}},
                                  {uuidN(2), {{ZRDevicePropertyIsActive, Value(true)}}}});
  EXPECT_TRUE(collection->paired());
  EXPECT_EQ(collection->activeDeviceID(), uuidN(2));
  EXPECT_EQ(collection->activeDevice(), (*collection)[uuidN(2)]);

  // Here the paired flag is present but false and the active flag is missing altogether; both have
  // to read as no.
  auto none = collectionOf({{uuidN(1), {{ZRDevicePropertyIsPaired, Value(false)}}}});
  EXPECT_FALSE(none->paired());
  EXPECT_EQ(none->activeDeviceID(), std::nullopt);
  EXPECT_EQ(none->activeDevice(), nullptr);
}

// Applying diffFrom(a, b) to a gives b, for a table of collection pairs.
TEST(RegistryCollection, DiffFromTurnsOneCollectionIntoTheOther) {
  // The cases cover changed, added and dropped properties, a value that changes type under the
  // same key, records that appear or vanish, and nested values. Eight cases give 64 ordered pairs,
  // so each difference is tried in both directions.
  const Records empty;
  const Records one{{uuidN(1), {{"name", Value("x")}, {"n", Value(1)}}}};
  const Records changed{{uuidN(1), {{"name", Value("y")}, {"extra", Value(Array{Value(1)})}}}};
  const Records typeChange{{uuidN(1), {{"name", Value(5)}, {"n", Value(1)}}}};
  const Records two{{uuidN(1), {{"name", Value("x")}, {"n", Value(1)}}}, {uuidN(2), {{"a", Value(true)}}}};
  const Records other{{uuidN(3), {{"a", Value(Date{1.0})}}}};
  // A record without properties is not the same as no record: going from the empty case to this
  // one must create record 1, and the way back must remove it.
  const Records emptyRecord{{uuidN(1), {}}};
  const Records nested{{uuidN(2), {{"d", Value(Dictionary{{"k", Value(uuidN(9))}})}}}};
  const std::vector<Records> table{empty, one, changed, typeChange, two, other, emptyRecord, nested};

  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = 0; j < table.size(); ++j) {
      auto a = collectionOf(table[i]);
      auto b = collectionOf(table[j]);
      auto diff = ZRMutableDeviceCollection::diffFrom(a.get(), *b);
      // The diff goes to a copy, which leaves a as the untouched starting point.
      auto turned = a->copy();
      turned->applyDiff(diff);
      EXPECT_EQ(*turned, *b) << "from case " << i << " to case " << j << ": " << diff->description();
      // On the diagonal the diff must have no entries at all. A diff that set equal values again
      // would pass the comparison above and is caught here.
      if (i == j) {
        EXPECT_TRUE(diff->empty()) << "case " << i << " against itself";
      }
    }
    // A null starting collection stands for nothing being there, so the diff carries the complete
    // target and can rebuild it from a fresh collection.
    auto full = ZRMutableDeviceCollection::diffFrom(nullptr, *collectionOf(table[i]));
    auto rebuilt = ZRMutableDeviceCollection::create();
    rebuilt->applyDiff(full);
    EXPECT_EQ(*rebuilt, *collectionOf(table[i])) << "full diff of case " << i;
  }
}

TEST(RegistryCollection, DiffFromChangesOnlyWhatDiffers) {
  auto a = collectionOf({{uuidN(1), {{"same", Value(1)}, {"gone", Value(2)}, {"changed", Value(3)}}}});
  auto b = collectionOf({{uuidN(1), {{"same", Value(1)}, {"changed", Value(4)}, {"new", Value(5)}}}});
  // Three of the four keys differ: gone is removed, changed goes from 3 to 4 and new is added. The
  // key same holds 1 on both sides and must be missing from the diff, hence the count of 3.
  auto diff = ZRMutableDeviceCollection::diffFrom(a.get(), *b);
  auto deviceDiff = (*diff)[uuidN(1)];
  // ASSERT ends the test on a null pointer, which the lines below would otherwise dereference.
  ASSERT_NE(deviceDiff, nullptr);
  ASSERT_NE(deviceDiff->diff(), nullptr);
  EXPECT_EQ(deviceDiff->diff()->propertyDiffs().size(), 3u);
  EXPECT_EQ((*deviceDiff->diff())["same"], nullptr);
  EXPECT_EQ((*deviceDiff->diff())["gone"]->changeType(), ZRChangeTypeRemove);
}

TEST(RegistryCollection, ParseDiffReportsEachRecordThatChangesTheProperty) {
  ZRDeviceDiffs diffs;
  diffs.emplace(uuidN(1), ZRDeviceDiffType::set({{ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(true)}}));
  diffs.emplace(uuidN(2), ZRDeviceDiffType::set({{ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::remove()}}));
  diffs.emplace(uuidN(3), ZRDeviceDiffType::set({{ZRDevicePropertyName, ZRDevicePropertyDiffType::set("n")}}));
  diffs.emplace(uuidN(4), ZRDeviceDiffType::remove());
  diffs.emplace(uuidN(5), ZRDeviceDiffType::set({{ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(false, ZRChangeTypeUpdate)}},
                                                ZRChangeTypeUpdate));
  ZRDeviceCollectionDiff diff(std::move(diffs));

  std::vector<std::pair<Uuid, std::optional<Value>>> calls;
  ZRMutableDeviceCollection::parseDiff(diff, ZRDevicePropertyIsPaired,
                                       [&](const Uuid& id, const std::optional<Value>& value) { calls.emplace_back(id, value); });
  // Records 1, 2 and 5 touch the paired property and are reported in ID order, with nullopt for
  // the removal in record 2. Record 3 changes another property. Record 4 is removed as a whole,
  // which parseDiff does not report, so a caller that tracks a property has to look for removed
  // records separately.
  const std::vector<std::pair<Uuid, std::optional<Value>>> expected{
      {uuidN(1), Value(true)}, {uuidN(2), std::nullopt}, {uuidN(5), Value(false)}};
  EXPECT_EQ(calls, expected);
}

TEST(RegistryCollection, ObserversSeeEveryChangeIncludingInPlaceRecordChanges) {
  auto collection = ZRMutableDeviceCollection::create();
  std::vector<std::string> seen;
  collection->addObserverQueue(nullptr, [&](const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
    seen.push_back("first " + diff->description());
  });
  collection->addObserverQueue(nullptr, [&](const std::shared_ptr<const ZRDeviceCollectionDiff>&) { seen.push_back("second"); });

  collection->applyDiff(oneDeviceDiff(uuidN(1), {{"n", ZRDevicePropertyDiffType::set(1)}}));
  // One change gives one call to each observer, in the order in which they were added.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "second");

  // A diff applied to a record in place reaches the observers as that record's change.
  seen.clear();
  std::shared_ptr<const ZRDeviceCollectionDiff> observed;
  // This third observer keeps the diff and adds nothing to seen, so the change below still leaves
  // two strings there.
  collection->addObserverQueue(nullptr, [&](const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) { observed = diff; });
  // The shared pointer keeps the record alive after the collection drops it, which the last part
  // of this test relies on.
  auto device = (*collection)[uuidN(1)];
  device->applyDiff(ZRDeviceDiff::initWithDiffPropertyDiffs({{"n", ZRDevicePropertyDiffType::set(2)}}));
  ASSERT_NE(observed, nullptr);
  EXPECT_EQ(*observed, *oneDeviceDiff(uuidN(1), {{"n", ZRDevicePropertyDiffType::set(2)}}));
  EXPECT_EQ(seen.size(), 2u);

  // Empty diffs change nothing and are not observed.
  seen.clear();
  collection->applyDiff(std::make_shared<ZRDeviceCollectionDiff>());
  collection->applyDiff(nullptr);
  device->applyDiff(std::make_shared<ZRDeviceDiff>());
  EXPECT_TRUE(seen.empty());

  // A record removed from the collection no longer speaks for it.
  collection->applyDiff(removeDevice(uuidN(1)));
  seen.clear();
  device->applyDiff(ZRDeviceDiff::initWithDiffPropertyDiffs({{"n", ZRDevicePropertyDiffType::set(3)}}));
  EXPECT_TRUE(seen.empty());
  // The late change must not bring the record back into the collection either.
  EXPECT_EQ(collection->count(), 0u);
}

TEST(RegistryCollection, ObserverMayApplyAnotherDiff) {
  auto collection = ZRMutableDeviceCollection::create();
  int calls = 0;
  collection->addObserverQueue(nullptr, [&](const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
    ++calls;
    // The applyDiff inside this callback reports its own diff to the same observer. That second
    // diff carries no paired property, so parseDiff makes no callback for it and the chain ends:
    // calls is 2, once for the pairing and once for the follow-up.
    ZRMutableDeviceCollection::parseDiff(*diff, ZRDevicePropertyIsPaired, [&](const Uuid& id, const std::optional<Value>& v) {
      if (v && v->boolValue()) {
        collection->applyDiff(oneDeviceDiff(id, {{ZRDevicePropertyKeychainTurnedOff, ZRDevicePropertyDiffType::set(true)}}));
      }
    });
  });
  collection->applyDiff(oneDeviceDiff(uuidN(1), {{ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(true)}}));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE((*collection)[uuidN(1)]->property(ZRDevicePropertyKeychainTurnedOff).valueOrNull().boolValue());
}

TEST(RegistryCollection, ObserverWithAQueueIsCalledThere) {
  // Queued work waits until the test runs the clock, so the state before and after delivery can
  // both be checked.
  dispatch::testing::ManualClock clock;
  auto queue = dispatch::Queue::serial("registry.test.observer");
  auto collection = ZRMutableDeviceCollection::create();
  bool onQueue = false;
  int calls = 0;
  collection->addObserverQueue(queue, [&](const std::shared_ptr<const ZRDeviceCollectionDiff>&) {
    onQueue = queue->isCurrent();
    ++calls;
  });
  collection->applyDiff(oneDeviceDiff(uuidN(1), {{"n", ZRDevicePropertyDiffType::set(1)}}));
  EXPECT_EQ(calls, 0) << "delivered asynchronously";
  clock.runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onQueue);
}

TEST(RegistryCollection, CopyAndArchiveRoundTripAreIndependentAndEqual) {
  // The records are written with ID 2 first, while the collection orders them by ID.
  auto collection = collectionOf({{uuidN(2), {{ZRDevicePropertyIsPaired, Value(true)}, {"name", Value("b")}}},
                                  {uuidN(1), {{"name", Value("a")}}}});
  auto copied = collection->copy();
  EXPECT_EQ(*copied, *collection);
  (*copied)[uuidN(1)]->applyDiff(ZRDeviceDiff::initWithDiffPropertyDiffs({{"name", ZRDevicePropertyDiffType::set("z")}}));
  // The copy has records of its own: changing name to z there leaves a in the original.
  EXPECT_EQ((*collection)[uuidN(1)]->property("name").value(), Value("a"));

  auto back = roundTrip(*collection);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(*back.value(), *collection);
  EXPECT_EQ(back.value()->allPairingIDs(), collection->allPairingIDs());
  EXPECT_EQ((*back.value())[uuidN(2)]->pairingID(), uuidN(2));
}

}  // namespace
}  // namespace platform::registry
