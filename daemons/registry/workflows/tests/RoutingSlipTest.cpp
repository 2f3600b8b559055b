/*
 * Tests how a routing slip runs its entries forward, rolls them back, archives itself and resumes
 * from an archive. A typical test scripts steps by entry name in the harness journal, adopts a
 * slip, starts it, and compares journal calls, owner events, progress and state with expected
 * values. A restart is played with two harnesses: the first leaves bytes in its owner's stateFile,
 * the second adopts the slip decoded from them. Steps reach the journal through one process-wide
 * pointer, so the first harness must be gone before the second is built. The expected lists are in
 * running order, so a step started early or twice shows up as well.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "SlipFixture.h"
#include "daemons/registry/workflows/KXSagaOperand.h"
#include "platform/launch/Transaction.h"
#include "platform/log/CaptureSink.h"

namespace quellind::workflows {
namespace {

using testing::entry;
using testing::FakeIrreversibleStep;
using testing::SlipHarness;
using Calls = std::vector<std::string>;

// Entries of the default class FakeStep without operands, in the order of the names, which is the
// order the slip is given them in.
std::vector<KXRoutingSlipEntryPtr> entriesNamed(std::initializer_list<const char*> names) {
  std::vector<KXRoutingSlipEntryPtr> entries;
  for (const char* name : names) entries.push_back(entry(name));
  return entries;
}

TEST(RoutingSlip, RunsEveryEntryInOrderAndCompletes) {
  platform::log::CaptureSink capture;
  SlipHarness h;
  h.adopt(KXRoutingSlip::create(entriesNamed({"a", "b", "c"}), testing::fakeClasses()));
  std::vector<std::string> metrics;
  // Set before start(), since the metrics of the run are reported while start() drains the queue.
  h.slip->setRequestMetricHandler([&](const std::string& type, double, int code) {
    metrics.push_back(type + "=" + std::to_string(code));
  });
  h.start();

  EXPECT_EQ(h.journal.calls, (Calls{"forward:a", "forward:b", "forward:c"}));
  EXPECT_EQ(h.owner->events, (Calls{"done:a", "done:b", "done:c"}));
  // The metric type carries the class of the step and not the entry name, so three different
  // entries give three equal strings. Code 0 stands for a run without error.
  EXPECT_EQ(metrics, (Calls{"companiontransaction.FakeStep=0", "companiontransaction.FakeStep=0",
                            "companiontransaction.FakeStep=0"}));
  EXPECT_EQ(h.slip->state(), KXRoutingSlipStateCompleted);
  EXPECT_FALSE(h.slip->didFail());
  EXPECT_EQ(h.progress->totalUnitCount, 3);
  EXPECT_EQ(h.progress->completedUnitCount, 3);
  EXPECT_TRUE(capture.containsFormat("Saga transaction completed execution without errors."));

  // Archived on InProcess, on each of the two index moves and on Completed.
  EXPECT_EQ(h.owner->archiveRequests, 4);
  auto stored = KXRoutingSlip::fromArchive(*h.owner->stateFile, testing::fakeClasses());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value()->state(), KXRoutingSlipStateCompleted);

  // A completed slip resumed again starts nothing.
  h.start();
  // Still the three calls of the first run: the journal belongs to the harness and is not reset
  // between starts.
  EXPECT_EQ(h.journal.calls.size(), 3u);
  EXPECT_EQ(h.slip->transactionReferenceCount(), 0u);
}

// A step that fails in a live run gets no beginRollback call of its own, yet the owner is told
// that it rolled back. With "b" failing, the journal holds only rollback:a, while the events hold
// rolledBack:b and then rolledBack:a.
TEST(RoutingSlip, FailureRollsBackEarlierEntriesNewestFirst) {
  struct Case {
    // Index into names of the entry whose forward run fails. The expected progress is computed
    // from it too.
    int failing;
    Calls calls;
    Calls events;
  };
  const Case cases[] = {
      {0, {"forward:a"}, {"rolledBack:a"}},
      {1, {"forward:a", "forward:b", "rollback:a"}, {"done:a", "rolledBack:b", "rolledBack:a"}},
      {3,
       {"forward:a", "forward:b", "forward:c", "forward:d", "rollback:c", "rollback:b", "rollback:a"},
       {"done:a", "done:b", "done:c", "rolledBack:d", "rolledBack:c", "rolledBack:b", "rolledBack:a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    SlipHarness h;
    const char* names[] = {"a", "b", "c", "d"};
    h.journal.scripts[names[c.failing]].failForward = true;
    // "a" is rolled back last, so in the third case its error comes after the other rollbacks, and
    // the slip must still reach Completed.
    h.journal.scripts["a"].failRollback = c.failing == 3;  // rollback errors only accumulate
    h.adopt(KXRoutingSlip::create(entriesNamed({"a", "b", "c", "d"}), testing::fakeClasses()));
    h.start();

    EXPECT_EQ(h.journal.calls, c.calls);
    EXPECT_EQ(h.owner->events, c.events);
    EXPECT_EQ(h.slip->state(), KXRoutingSlipStateCompleted);
    EXPECT_TRUE(h.slip->didFail());
    // Entries 0 to f run forward, which is f + 1 units, and the f entries before the failing one
    // are rolled back. That gives 1, 3 and 7 units for f = 0, 1 and 3; entries never reached are
    // not counted.
    EXPECT_EQ(h.progress->totalUnitCount, 2 * c.failing + 1);
    EXPECT_EQ(h.progress->completedUnitCount, h.progress->totalUnitCount);
    // The rollback walks the index down and leaves it on the first entry, even when that entry is
    // the one that failed.
    EXPECT_EQ(h.slip->transactionIndex(), 0);
  }
}

// The step's own success does not outweigh the cancellation. The slip puts a cancelled error on
// "b" and treats it as failed, so "c" never starts and only "a" is asked to roll back.
TEST(RoutingSlip, CancellationSeenAfterASuccessfulStepFailsThatStep) {
  SlipHarness h;
  h.adopt(KXRoutingSlip::create(entriesNamed({"a", "b", "c"}), testing::fakeClasses()));
  std::vector<int> codes;
  h.slip->setRequestMetricHandler([&](const std::string&, double, int code) { codes.push_back(code); });
  // Cancel while "b" runs: after "a" is done, before "b" completes.
  h.owner->failArchiving = false;
  // start() would run the clock until idle and leave no moment to cancel in. The resume is queued
  // by hand and the clock stepped until the second call is in the journal; the assertion ends the
  // test if work runs out before that.
  h.queue->async([&] { h.slip->resumeWithServiceRegistry(std::make_shared<KXStaticServiceRegistry>()); });
  while (h.journal.calls.size() < 2) ASSERT_TRUE(h.clock.runOne());
  h.progress->cancel();
  h.clock.runUntilIdle();

  EXPECT_EQ(h.journal.calls, (Calls{"forward:a", "forward:b", "rollback:a"}));
  auto b = (*h.slip)["b"];
  ASSERT_EQ(b->errors().size(), 1u);
  EXPECT_TRUE(b->errors()[0].is(kKXRoutingSlipErrorDomain, kKXRoutingSlipErrorCancelled));
  EXPECT_EQ(b->errors()[0].localizedDescription(), "transaction cancelled");
  EXPECT_FALSE(h.progress->cancellable);
  // "b" itself succeeded, so its metric says so; the rollback of "a" runs failing.
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 1}));
}

// Covers what an archive must carry over a restart: the index, the state, operands given at
// creation and operands added during the run.
TEST(RoutingSlip, RestartReadsTheArchiveBackAndRollsBackFromTheInterruptedEntry) {
  // Declared outside the block so that the bytes outlive the first harness. That harness must be
  // destroyed before the next is built, because its destructor clears the shared journal pointer.
  platform::Data stateFile;
  {
    SlipHarness before;
    before.journal.scripts["c"].hang = true;  // the daemon stops while "c" runs
    KXRoutingSlipEntry::Operands operands{{"dest", std::make_shared<KXSagaOperandString>("cloud-dest-1")}};
    auto entries = entriesNamed({"a", "b", "c", "d"});
    // Replaces the plain "b" with one of the same class that has an operand, to see a constant
    // come back from the archive.
    entries[1] = entry("b", testing::FakeStep::kClassName, operands);
    before.adopt(KXRoutingSlip::create(entries, testing::fakeClasses()));
    before.start();
    ASSERT_EQ(before.journal.calls, (Calls{"forward:a", "forward:b", "forward:c"}));
    (*before.slip)["b"]->setOperand("published", std::make_shared<KXSagaOperandNumber>(true));
    // The operand is set after the archive made on the move to "c", so the bytes are copied only
    // once persist() has succeeded.
    ASSERT_TRUE((*before.slip)["b"]->persist());
    stateFile = *before.owner->stateFile;
  }

  SlipHarness after;
  auto restored = KXRoutingSlip::fromArchive(stateFile, testing::fakeClasses());
  ASSERT_TRUE(restored.ok()) << restored.error().description();
  auto slip = restored.value();
  // Index 2 is "c", the entry that was running when the archive was made.
  EXPECT_EQ(slip->transactionIndex(), 2);
  EXPECT_EQ(slip->state(), KXRoutingSlipStateInProcess);
  // The decoded slip holds no daemon transaction: the count describes a running process and starts
  // again at zero.
  EXPECT_EQ(slip->transactionReferenceCount(), 0u);
  EXPECT_EQ((*slip)["b"]->stringOperand("dest"), "cloud-dest-1");
  EXPECT_TRUE((*slip)["b"]->boolOperand("published"));

  // The owner marks the interrupted entry, so the resume is a rollback.
  slip->currentEntry()->errors().push_back(
      platform::Error::withDescription("test.owner", 0, "Migration was interrupted"));
  after.adopt(slip);
  after.start();

  // Unlike a failure in a live run, the interrupted entry does get a rollback call. It is the
  // current entry at resume and already has an error, and how far its forward run came is not
  // known.
  EXPECT_EQ(after.journal.calls, (Calls{"rollback:c", "rollback:b", "rollback:a"}));
  EXPECT_EQ(after.owner->events, (Calls{"rolledBack:c", "rolledBack:b", "rolledBack:a"}));
  EXPECT_EQ(slip->state(), KXRoutingSlipStateCompleted);
  EXPECT_TRUE(slip->didFail());
}

// The unknown class is not an error at creation or decoding. It shows only when the slip reaches
// the entry and has to make its step, and then it fails like any other entry.
TEST(RoutingSlip, UnknownArchivedClassFailsItsEntryInsteadOfHanging) {
  platform::Data stateFile;
  {
    SlipHarness before;
    // Holds the first run at "b", so that "c" is first reached by the harness that reads the
    // archive.
    before.journal.scripts["b"].hang = true;
    before.adopt(KXRoutingSlip::create({entry("a"), entry("b"), entry("c", "SomeClassOfAnotherBuild")},
                                       testing::fakeClasses()));
    before.start();
    stateFile = *before.owner->stateFile;
  }
  // A later build resumes without errors: "b" runs forward again, then "c" cannot start.
  SlipHarness after;
  auto slip = KXRoutingSlip::fromArchive(stateFile, testing::fakeClasses()).value();
  after.adopt(slip);
  after.start();

  // forward:a is missing because it went into the journal of the first harness. "b" has no script
  // in this one, so its second forward run completes. "c" leaves no call, since no step could be
  // made for it.
  EXPECT_EQ(after.journal.calls, (Calls{"forward:b", "rollback:b", "rollback:a"}));
  auto c = (*slip)["c"];
  ASSERT_EQ(c->errors().size(), 1u);
  EXPECT_TRUE(c->errors()[0].is(kKXRoutingSlipErrorDomain, kKXRoutingSlipErrorUnknownClass));
  EXPECT_EQ(slip->state(), KXRoutingSlipStateCompleted);
  EXPECT_TRUE(slip->didFail());
}

TEST(RoutingSlip, ClassesComeOnlyFromTheTableItIsGiven) {
  // A class the process has (a real saga step) but the slip's table does not name is
  // not made from an archive: the entry fails.
  SlipHarness h;
  h.adopt(KXRoutingSlip::create({entry("a"), entry("b", "KXSagaTransactionClearAppData")}, testing::fakeClasses()));
  h.start();
  // "b" has no line in the journal, because the failure comes before a step object exists, and the
  // rollback starts at the entry before it.
  EXPECT_EQ(h.journal.calls, (Calls{"forward:a", "rollback:a"}));
  EXPECT_TRUE((*h.slip)["b"]->errors().at(0).is(kKXRoutingSlipErrorDomain, kKXRoutingSlipErrorUnknownClass));
}

// If the second end of "a" were taken for the end of "b", the slip would move on while "b" still
// runs. Exactly three calls, three events and three units show that it was dropped.
TEST(RoutingSlip, ASecondCompletionOfOneRunIsIgnored) {
  SlipHarness h;
  h.journal.scripts["a"].completeTwice = true;
  h.adopt(KXRoutingSlip::create(entriesNamed({"a", "b", "c"}), testing::fakeClasses()));
  h.start();
  EXPECT_EQ(h.journal.calls, (Calls{"forward:a", "forward:b", "forward:c"}));
  EXPECT_EQ(h.owner->events, (Calls{"done:a", "done:b", "done:c"}));
  EXPECT_EQ(h.progress->completedUnitCount, 3);
}

// A step may start only after the move to it is stored. When the write fails, the slip neither
// goes on to "b" nor rolls "a" back; it stops and leaves the decision to the next start.
TEST(RoutingSlip, FailedArchiveWriteStopsTheSlip) {
  SlipHarness h;
  h.adopt(KXRoutingSlip::create(entriesNamed({"a", "b", "c"}), testing::fakeClasses()));
  // Queued by hand so that the test can step in after "a" has begun and before its completion is
  // handled.
  h.queue->async([&] { h.slip->resumeWithServiceRegistry(std::make_shared<KXStaticServiceRegistry>()); });
  while (h.journal.calls.empty()) ASSERT_TRUE(h.clock.runOne());
  auto lastGood = *h.owner->stateFile;
  h.owner->failArchiving = true;  // the disk fills up while "a" runs
  h.clock.runUntilIdle();

  // "a" still completes, but the archive for the move to "b" is refused, so forward:b must not
  // appear.
  EXPECT_EQ(h.journal.calls, (Calls{"forward:a"}));
  EXPECT_TRUE(h.slip->stopped());
  EXPECT_EQ(h.owner->events.back(), "stopped");
  // What is on disk is the slip at "a", which the next start rolls back.
  auto stored = KXRoutingSlip::fromArchive(lastGood, testing::fakeClasses()).value();
  EXPECT_EQ(stored->transactionIndex(), 0);
  EXPECT_EQ(stored->state(), KXRoutingSlipStateInProcess);
}

// The archive for InProcess comes before the first step, so a refusal there means that no work has
// been done at all.
TEST(RoutingSlip, SlipWhoseFirstArchiveFailsStartsNothing) {
  SlipHarness other;
  other.adopt(KXRoutingSlip::create(entriesNamed({"a"}), testing::fakeClasses()));
  // Must follow adopt(), which makes a new owner with failArchiving off; before it there is no
  // owner to set it on.
  other.owner->failArchiving = true;
  other.start();
  EXPECT_TRUE(other.journal.calls.empty());
  EXPECT_EQ(other.owner->events, (Calls{"stopped"}));
}

// Creation reorders the entries by the rollback flag of their class in the table, keeping the
// order within each group. Given pair, delete, enable, sync, where delete and sync are
// irreversible, the slip holds pair, enable, delete, sync.
TEST(RoutingSlip, StepsThatCannotRollBackRunAfterEveryStepThatCan) {
  SlipHarness h;
  h.journal.scripts["enable"].failForward = true;
  h.adopt(KXRoutingSlip::create({entry("pair"), entry("delete", FakeIrreversibleStep::kClassName), entry("enable"),
                                 entry("sync", FakeIrreversibleStep::kClassName)},
                                testing::fakeClasses()));
  // Read before the start, to show that the order is settled by create() and not while running.
  std::vector<std::string> order;
  for (const auto& e : *h.slip) order.push_back(e->name());
  EXPECT_EQ(order, (Calls{"pair", "enable", "delete", "sync"}));

  h.start();
  // "enable" fails before anything irreversible has run.
  EXPECT_EQ(h.journal.calls, (Calls{"forward:pair", "forward:enable", "rollback:pair"}));
}

TEST(RoutingSlip, RunningSlipHoldsTheDaemonAndIgnoresAnotherResume) {
  // Counts the live launch transactions named "saga". The list is not tied to one harness, so a
  // slip left over from elsewhere in the process would be counted too.
  auto sagas = [] {
    auto names = platform::launch::liveTransactionNames();
    return std::count(names.begin(), names.end(), "saga");
  };
  {
    SlipHarness h;
    h.journal.scripts["delete"].hang = true;
    h.adopt(KXRoutingSlip::create({entry("a"), entry("delete", FakeIrreversibleStep::kClassName)}, testing::fakeClasses()));
    h.start();
    // Once an irreversible step is running, the progress no longer offers cancellation, as that
    // step could not be undone.
    EXPECT_FALSE(h.progress->cancellable);
    EXPECT_EQ(sagas(), 1);

    h.start();  // a step is running: nothing new starts
    EXPECT_EQ(h.journal.calls, (Calls{"forward:a", "forward:delete"}));
    EXPECT_EQ(sagas(), 1);
  }
  // The daemon is released when the slip completes.
  SlipHarness quick;
  quick.adopt(KXRoutingSlip::create(entriesNamed({"a"}), testing::fakeClasses()));
  quick.start();
  EXPECT_EQ(quick.slip->state(), KXRoutingSlipStateCompleted);
  // The count covers both slips, so the hung one must have let go of its transaction as well when
  // its harness was destroyed at the end of the block.
  EXPECT_EQ(sagas(), 0);
}

// Lookup by name and execution are separate: the name leads to the last entry that has it, while
// the run goes by position and skips neither.
TEST(RoutingSlip, DuplicateNamesFindTheLaterEntryAndBothRun) {
  SlipHarness h;
  auto first = entry("same");
  auto second = entry("same");
  h.adopt(KXRoutingSlip::create({first, second}, testing::fakeClasses()));
  EXPECT_EQ((*h.slip)["same"], second);
  // An unknown name gives a null entry, so a caller must check before using the result.
  EXPECT_EQ((*h.slip)["missing"], nullptr);
  h.start();
  EXPECT_EQ(h.journal.calls, (Calls{"forward:same", "forward:same"}));
}

TEST(RoutingSlip, NamesAndTimebase) {
  EXPECT_STREQ(KXRoutingSlipStateName(0), "KXRoutingSlipStateNotStarted");
  EXPECT_STREQ(KXRoutingSlipStateName(2), "KXRoutingSlipStateCompleted");
  EXPECT_STREQ(KXRoutingSlipStateName(9), "unknown");
  // 1000 * 125 / 3 is 41666.67, and the fraction is cut off, not rounded up.
  EXPECT_EQ(KXTicksToNanoseconds(1000, 125, 3), 41666u);
  // A zero denominator answers 0 instead of dividing by it.
  EXPECT_EQ(KXTicksToNanoseconds(1000, 1, 0), 0u);
}

// A slip of more entries than any workflow has is refused before its entries are made; one
// at the bound still reads back.
TEST(RoutingSlipEdges, ASlipOverTheEntryBoundIsRefused) {
  // The last accepted count, the first refused one and one far beyond.
  for (std::size_t count : {KXRoutingSlip::kMaxEntries, KXRoutingSlip::kMaxEntries + 1, std::size_t{10'000}}) {
    SCOPED_TRACE(count);
    std::vector<KXRoutingSlipEntryPtr> entries;
    auto one = testing::entry("step");
    // One object referred to over and over: a small archive standing for a huge slip.
    entries.assign(count, one);
    auto slip = KXRoutingSlip::create(entries, testing::fakeClasses());
    // Archiving does not apply the bound; the refusal comes only when the bytes are read back.
    auto data = slip->archivedData();
    ASSERT_TRUE(data.ok());
    auto read = KXRoutingSlip::fromArchive(*data, testing::fakeClasses());
    if (count <= KXRoutingSlip::kMaxEntries) {
      ASSERT_TRUE(read.ok()) << read.error().description();
      EXPECT_EQ(read.value()->entries().size(), count);
    } else {
      ASSERT_FALSE(read.ok());
      // The message is checked so that a failure for some other reason does not pass for the entry
      // bound.
      EXPECT_NE(read.error().description().find("over the limit"), std::string::npos) << read.error().description();
    }
  }
  platform::Data huge(KXRoutingSlip::kMaxArchiveBytes + 1, 0);
  EXPECT_FALSE(KXRoutingSlip::fromArchive(huge, testing::fakeClasses()).ok());
}

}  // namespace
}  // namespace quellind::workflows

namespace quellind::workflows {
namespace {

// With no entry there is no step and no error, so the slip must reach Completed without a current
// entry to work on.
TEST(RoutingSlipEdges, EmptySlipCompletesAtOnce) {
  testing::SlipHarness h;
  h.adopt(KXRoutingSlip::create({}, testing::fakeClasses()));
  h.start();
  EXPECT_EQ(h.slip->state(), KXRoutingSlipStateCompleted);
  EXPECT_FALSE(h.slip->didFail());
}

TEST(RoutingSlipEdges, ArchivedIndexOutsideTheEntriesIsBroughtBackOntoThem) {
  // An archive whose index points past the end, as a damaged file could hold.
  class Damaged final : public platform::archive::Codable {
   public:
    // Borrows the class name of the slip, so that the archive is decoded as a KXRoutingSlip. The
    // keys written below must be the ones its decoder reads.
    std::string_view className() const override { return KXRoutingSlip::kClassName; }
    void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
      std::vector<KXRoutingSlipEntryPtr> entries{testing::entry("a"), testing::entry("b")};
      coder.encodeArrayOfObjects("entries", entries);
      // There are two entries, so the valid indices are 0 and 1, and 7 is brought down to 1.
      coder.encodeInt64("transactionIndex", 7);
      coder.encodeBool("didFail", true);
      coder.encodeUInt64("state", KXRoutingSlipStateInProcess);
    }
  };
  auto data = platform::archive::KeyedArchiver::archivedData(Damaged()).value();
  testing::SlipHarness h;
  auto slip = KXRoutingSlip::fromArchive(data, testing::fakeClasses()).value();
  EXPECT_EQ(slip->transactionIndex(), 1);
  // Needs the corrected index: currentEntry() is "b" here, and its error turns the resume into a
  // rollback that begins with "b".
  slip->currentEntry()->errors().push_back(platform::Error::withDescription("test.owner", 0, "interrupted"));
  h.adopt(slip);
  h.start();
  EXPECT_EQ(h.journal.calls, (std::vector<std::string>{"rollback:b", "rollback:a"}));
}

}  // namespace
}  // namespace quellind::workflows
