/*
 * Checks the history that records the changes of a device collection as numbered entries. Changes
 * reach it through the history's own applyDiff, through its collection or through a record in
 * place, and all three ways produce entries. The state after an entry can be asked for in any
 * order, and the working set that lookups fill must stay bounded and may be purged without
 * changing an answer. Compaction drops the oldest entries while the numbering and the switch count
 * go on. The virtual clock gives entries known dates, and buildSampleHistory supplies the states
 * to compare with.
 */
#include "platform/registry/History.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/ManualClock.h"
#include "platform/registry/tests/Fixtures.h"

namespace platform::registry {
namespace {

using testing::oneDeviceDiff;
using testing::removeDevice;
using testing::roundTrip;
using testing::uuidN;

// The test framework builds a new fixture object for each test, so entry numbers start at 0 and
// the clock at the same time in all of them.
class RegistryHistory : public ::testing::Test {
 protected:
  // Dates of entries follow the virtual clock.
  dispatch::testing::ManualClock clock_{1'700'000'000.0};
  // Declared after the clock, so virtual time is in place when the history is created and still
  // there when this member is destroyed.
  std::shared_ptr<ZRDeviceCollectionHistory> history_ = ZRDeviceCollectionHistory::create();

  // Records the change first and moves the clock afterwards, so the first entry carries the start
  // time and the next ones follow a second apart: entry 3 is dated start plus 3.
  void apply(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
    history_->applyDiff(diff);
    clock_.advance(1.0);
  }

  // A sequence with pairing, switching, edits in place and a removal, recording the
  // collection after each change.
  std::vector<std::shared_ptr<ZRMutableDeviceCollection>> buildSampleHistory() {
    std::vector<std::shared_ptr<ZRMutableDeviceCollection>> states;
    // Copies, because deviceCollection() hands out the live collection, which the later steps go
    // on changing.
    auto record = [&] { states.push_back(history_->deviceCollection()->copy()); };
    // Taken once, so the dates stored in properties stay at the start time while the dates of the
    // entries move on.
    const Date now = Date::now();
    apply(oneDeviceDiff(uuidN(1), {{ZRDevicePropertyAdvertisedName, ZRDevicePropertyDiffType::set("one")}}));
    record();
    auto pairAndActivate = ZRMutableDevice::diffsToPair(true, now);
    // Pairing and activation go into one diff, so they make a single entry, number 1, which is the
    // first switch.
    pairAndActivate.merge(ZRMutableDevice::diffsToActivate(true, now));
    apply(oneDeviceDiff(uuidN(1), pairAndActivate));
    record();
    apply(oneDeviceDiff(uuidN(2), {{ZRDevicePropertyAdvertisedName, ZRDevicePropertyDiffType::set("two")}}));
    record();
    // Deactivating record 1 and activating record 2 in one diff gives a single entry, number 3,
    // which counts as one switch.
    ZRDeviceDiffs switchDiffs;
    switchDiffs.emplace(uuidN(1), ZRDeviceDiffType::set(ZRMutableDevice::diffsToActivate(false, now)));
    auto activateTwo = ZRMutableDevice::diffsToActivate(true, now);
    activateTwo.merge(ZRMutableDevice::diffsToPair(true, now));
    switchDiffs.emplace(uuidN(2), ZRDeviceDiffType::set(activateTwo));
    apply(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(switchDiffs)));
    record();
    (*history_->deviceCollection())[uuidN(2)]->applyDiff(
        ZRDeviceDiff::initWithDiffPropertyDiffs({{ZRDevicePropertyRSSI, ZRDevicePropertyDiffType::set(-40)}}));
    // The edit above does not go through apply, so the clock is moved here to keep the entries a
    // second apart.
    clock_.advance(1.0);
    record();
    apply(removeDevice(uuidN(1)));
    record();
    return states;
  }
};

TEST_F(RegistryHistory, EveryChangeBecomesTheNextEntry) {
  EXPECT_EQ(history_->nextIndex(), 0u);
  // An index that has no entry yet gives null.
  EXPECT_EQ((*history_)[0], nullptr);
  EXPECT_FALSE(history_->dirty());

  // Read before apply, which moves the clock once the entry is recorded.
  const Date first = Date::now();
  auto diff = oneDeviceDiff(uuidN(1), {{"n", ZRDevicePropertyDiffType::set(1)}});
  apply(diff);
  EXPECT_EQ(history_->nextIndex(), 1u);
  EXPECT_TRUE(history_->dirty());
  auto entry = (*history_)[0];
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->index(), 0u);
  // Compares pointers: the entry keeps the very diff object that was applied.
  EXPECT_EQ(entry->diff(), diff);
  EXPECT_EQ(entry->date(), first);
  EXPECT_EQ((*history_)[1], nullptr);

  // A diff applied straight to the collection, or to a record in place, is recorded too;
  // one without entries is not.
  history_->setDirty(false);
  history_->deviceCollection()->applyDiff(oneDeviceDiff(uuidN(2), {{"n", ZRDevicePropertyDiffType::set(2)}}));
  (*history_->deviceCollection())[uuidN(1)]->applyDiff(
      ZRDeviceDiff::initWithDiffPropertyDiffs({{"n", ZRDevicePropertyDiffType::remove()}}));
  history_->applyDiff(std::make_shared<ZRDeviceCollectionDiff>());
  // Entry 0 from above, one entry for the collection diff and one for the record edit make 3.
  EXPECT_EQ(history_->nextIndex(), 3u);
  EXPECT_TRUE(history_->dirty());
  // The record's own diff arrives wrapped in a collection diff that names record 1, just as if it
  // had been applied from outside.
  EXPECT_EQ(*(*history_)[2]->diff(), *oneDeviceDiff(uuidN(1), {{"n", ZRDevicePropertyDiffType::remove()}}));
}

TEST_F(RegistryHistory, EntryStatesMatchTheCollectionAfterEachChangeInAnyLookupOrder) {
  auto states = buildSampleHistory();
  ASSERT_EQ(history_->nextIndex(), states.size());

  // Forwards, backwards, and a mix that jumps about and asks for entry 4 twice in a row, so that a
  // lookup which depended on the previous one would show up.
  const std::vector<std::uint64_t> orders[] = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {3, 0, 4, 4, 1, 5, 2}};
  for (const auto& order : orders) {
    // Drops the remembered states, so that one order cannot profit from what the order before it
    // left behind.
    history_->purgeWorkingSet();
    EXPECT_EQ(history_->workingSetSize(), 0u);
    for (std::uint64_t index : order) {
      auto entry = (*history_)[index];
      ASSERT_NE(entry, nullptr);
      ASSERT_NE(entry->state(), nullptr);
      EXPECT_EQ(*entry->state(), *states[index]) << "entry " << index;
    }
  }
  EXPECT_EQ(*history_->deviceCollection(), *states.back());
}

TEST_F(RegistryHistory, WalkingALongHistoryKeepsTheWorkingSetSmall) {
  // Entry i sets n to i, so the value found in a state tells which entry that state belongs to.
  for (int i = 0; i < 300; ++i) apply(oneDeviceDiff(uuidN(1), {{"n", ZRDevicePropertyDiffType::set(i)}}));
  for (std::uint64_t i = 0; i < history_->nextIndex(); ++i) {
    auto device = (*(*history_)[i]->state())[uuidN(1)];
    ASSERT_NE(device, nullptr) << "entry " << i;
    ASSERT_EQ(device->property("n").value(), Value(static_cast<int>(i))) << "entry " << i;
  }
  // The bound allows one state per checkpoint interval, rounded down, plus two more, rather than
  // one for each of the 300 entries.
  EXPECT_LE(history_->workingSetSize(), 300 / ZRDeviceCollectionHistory::kCheckpointInterval + 2);
  history_->purgeWorkingSet();
  EXPECT_EQ(history_->workingSetSize(), 0u);
  // With the working set empty, the state of entry 150 has to be worked out again.
  EXPECT_EQ((*history_)[150]->state()->operator[](uuidN(1))->property("n").value(), Value(150));
}

TEST_F(RegistryHistory, TheWorkingSetStaysBoundedHoweverLongTheHistory) {
  for (int i = 0; i < 2000; ++i) apply(oneDeviceDiff(uuidN(1), {{"n", ZRDevicePropertyDiffType::set(i)}}));
  // Steps of 7 from 0 to 1995 make 286 lookups spread over the whole history. The limit checked
  // afterwards is a constant and does not grow with the number of entries.
  for (std::uint64_t i = 0; i < history_->nextIndex(); i += 7) {
    ASSERT_EQ((*(*history_)[i]->state())[uuidN(1)]->property("n").value(), Value(static_cast<int>(i)));
  }
  EXPECT_LE(history_->workingSetSize(), ZRDeviceCollectionHistory::kMaxWorkingSet);
}

// Compaction keeps the numbering, the newest entries and their states, and what the
// switch counter says; only the folded entries go.
TEST_F(RegistryHistory, CompactionFoldsTheOldestEntriesAndKeepsIndicesAndSwitchCount) {
  auto states = buildSampleHistory();  // 6 entries, switches at entries 1 and 3
  // These become entries 6 to 9 and bring the total to 10.
  for (int i = 0; i < 4; ++i) apply(oneDeviceDiff(uuidN(2), {{"n", ZRDevicePropertyDiffType::set(i)}}));
  // Padding that keeps states as long as the history. These four are not compared; entry 7 is
  // checked against stateOf7 instead.
  for (int i = 0; i < 4; ++i) states.push_back(nullptr);
  // This collection, the state of entry 7 and the date of the second switch are taken before
  // compaction, as values that it must not change.
  const auto collectionBefore = history_->deviceCollection()->copy();
  const auto stateOf7 = (*history_)[7]->state();
  const Date secondSwitch = (*history_)[3]->date();
  history_->setDirty(false);

  // Asking to keep 20 of 10 entries folds nothing and does not mark the history as dirty.
  EXPECT_EQ(history_->compactKeepingLast(20), 0u);
  EXPECT_FALSE(history_->dirty());
  // Keeping 7 of 10 entries folds 3, namely 0, 1 and 2. The next index stays at 10, so the count
  // is 10 - 3 = 7.
  EXPECT_EQ(history_->compactKeepingLast(7), 3u);
  EXPECT_TRUE(history_->dirty());
  EXPECT_EQ(history_->firstIndex(), 3u);
  EXPECT_EQ(history_->nextIndex(), 10u);
  EXPECT_EQ(history_->entryCount(), 7u);
  // A folded index gives null, just like one past the end.
  EXPECT_EQ((*history_)[2], nullptr);
  ASSERT_NE((*history_)[3], nullptr);
  // This state still contains what entries 0 to 2 did, such as the name of record 1, so their
  // combined result has to survive the folding.
  EXPECT_EQ(*(*history_)[3]->state(), *states[3]);
  EXPECT_EQ(*(*history_)[5]->state(), *states[5]);
  EXPECT_EQ(*(*history_)[7]->state(), *stateOf7);
  EXPECT_EQ(*history_->deviceCollection(), *collectionBefore);
  // The first switch was entry 1 and is folded, so its device can no longer be told, yet it still
  // counts: the switch in entry 3 keeps its number 2.
  EXPECT_EQ(history_->switchIndex(), 2u);
  EXPECT_EQ(history_->deviceIDAtSwitchIndex(1), std::nullopt);
  Date date;
  EXPECT_EQ(history_->deviceIDAtSwitchIndex(2, &date), uuidN(2));
  EXPECT_EQ(date, secondSwitch);

  // New entries go on from the old numbering.
  apply(oneDeviceDiff(uuidN(2), {{"n", ZRDevicePropertyDiffType::set(99)}}));
  EXPECT_EQ((*history_)[10]->index(), 10u);

  // Read back: same numbering, base, entries and states.
  EXPECT_EQ(history_->compactKeepingLast(2), 6u);
  auto back = roundTrip(*history_);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(*back.value(), *history_);
  EXPECT_EQ(back.value()->firstIndex(), 9u);
  EXPECT_EQ(back.value()->nextIndex(), 11u);
  EXPECT_EQ(back.value()->switchIndex(), 2u);
  EXPECT_EQ(*(*back.value())[9]->state(), *(*history_)[9]->state());
  EXPECT_EQ(*back.value()->deviceCollection(), *history_->deviceCollection());
}

TEST_F(RegistryHistory, HistoryObserversRunBeforeCollectionObserversAndSeeTheNewIndex) {
  std::vector<std::string> order;
  history_->addObserverQueue(nullptr, [&](const std::shared_ptr<const ZRDeviceCollectionHistoryEntry>& entry) {
    order.push_back("history " + std::to_string(entry->index()) + " next " + std::to_string(history_->nextIndex()));
    // The collection already holds the change when a history observer runs, so the entry's state
    // and the live collection agree here.
    EXPECT_EQ(*entry->state(), *history_->deviceCollection());
  });
  history_->deviceCollection()->addObserverQueue(nullptr, [&](const std::shared_ptr<const ZRDeviceCollectionDiff>&) {
    order.push_back("collection next " + std::to_string(history_->nextIndex()));
  });
  apply(oneDeviceDiff(uuidN(1), {{"n", ZRDevicePropertyDiffType::set(1)}}));
  (*history_->deviceCollection())[uuidN(1)]->applyDiff(
      ZRDeviceDiff::initWithDiffPropertyDiffs({{"n", ZRDevicePropertyDiffType::set(2)}}));
  // Entry 0 comes with next index 1, so the numbering has moved on before the first observer is
  // called. The same order holds for the edit of a record in place.
  const std::vector<std::string> expected{"history 0 next 1", "collection next 1", "history 1 next 2",
                                          "collection next 2"};
  EXPECT_EQ(order, expected);
}

TEST_F(RegistryHistory, SwitchesAreNumberedFromOne) {
  EXPECT_EQ(history_->switchIndex(), 0u);
  // Number 0 stands for no switch, so it names no device, and neither does a number above the
  // current count.
  EXPECT_EQ(history_->deviceIDAtSwitchIndex(0), std::nullopt);
  // Both dates are worked out before the history is built, because building it moves the clock.
  // The switches are the second and fourth changes, made 1 and 3 seconds after the start.
  const Date firstSwitch = Date::now().addingSeconds(1);  // the second change of the sample
  const Date secondSwitch = Date::now().addingSeconds(3);
  buildSampleHistory();
  EXPECT_EQ(history_->switchIndex(), 2u);
  Date date;
  EXPECT_EQ(history_->deviceIDAtSwitchIndex(1, &date), uuidN(1));
  EXPECT_EQ(date, firstSwitch);
  EXPECT_EQ(history_->deviceIDAtSwitchIndex(2, &date), uuidN(2));
  EXPECT_EQ(date, secondSwitch);
  EXPECT_EQ(history_->deviceIDAtSwitchIndex(3), std::nullopt);
}

TEST_F(RegistryHistory, AHistoryWithSeveralDevicesIsReadBackUnchanged) {
  buildSampleHistory();
  auto back = roundTrip(*history_);
  ASSERT_TRUE(back.ok()) << back.error().description();
  const auto& loaded = back.value();
  EXPECT_EQ(*loaded, *history_);
  // Reading back does not count as a change. The two histories compare equal although the original
  // has been marked dirty by its changes, so the flag plays no part in equality.
  EXPECT_FALSE(loaded->dirty());
  EXPECT_EQ(loaded->nextIndex(), history_->nextIndex());
  EXPECT_EQ(loaded->switchIndex(), history_->switchIndex());
  for (std::uint64_t i = 0; i < history_->nextIndex(); ++i) {
    EXPECT_EQ(*(*loaded)[i]->state(), *(*history_)[i]->state()) << "entry " << i;
    EXPECT_EQ((*loaded)[i]->date(), (*history_)[i]->date());
  }

  // The loaded history keeps recording.
  loaded->applyDiff(oneDeviceDiff(uuidN(3), {{"n", ZRDevicePropertyDiffType::set(1)}}));
  // The change went to the loaded history alone, so the original's next index serves as the
  // baseline for the one new entry.
  EXPECT_EQ(loaded->nextIndex(), history_->nextIndex() + 1);
  EXPECT_TRUE(loaded->dirty());
  EXPECT_NE((*loaded->deviceCollection())[uuidN(3)], nullptr);
}

TEST_F(RegistryHistory, ReadingRefusesDamagedArchivesAndOtherRoots) {
  buildSampleHistory();
  auto data = ZRKeyedArchiver::secureArchivedDataWithRootObject(*history_);
  ASSERT_TRUE(data.ok());
  // The reads below allow the history class alone as their root.
  const archive::ClassSet historyOnly = archive::ClassSet::of<ZRDeviceCollectionHistory>();

  // Cut to the first half: the read has to fail as a whole rather than give back a shorter
  // history.
  Data truncated(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(data->size() / 2));
  EXPECT_FALSE(ZRKeyedUnarchiver::secureUnarchiveObjectOfClasses<ZRDeviceCollectionHistory>(historyOnly, truncated).ok());
  // Having no bytes at all is an error too and does not count as an empty history.
  EXPECT_FALSE(ZRKeyedUnarchiver::secureUnarchiveObjectOfClasses<ZRDeviceCollectionHistory>(historyOnly, Data{}).ok());

  auto store = ZRKeyedArchiver::secureArchivedDataWithRootObject(ZRSecureDevicePropertyStore());
  ASSERT_TRUE(store.ok());
  // This archive is intact but holds another class, so the read is refused because of the class
  // and says so in its error code.
  auto wrongRoot = ZRKeyedUnarchiver::secureUnarchiveObjectOfClasses<ZRDeviceCollectionHistory>(historyOnly, *store);
  ASSERT_FALSE(wrongRoot.ok());
  EXPECT_EQ(wrongRoot.error().code(), archive::kErrorClassNotAllowed);
}

}  // namespace
}  // namespace platform::registry
