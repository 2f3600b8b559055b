// A migration that fails, or is cut short by a stop of the daemon, leaves the phone as it
// was: every step that ran is undone, newest first, and nothing is left behind.
#include <gtest/gtest.h>

#include "MigratorFixture.h"

namespace quellind::migrator::testing {
namespace {

struct PhoneBefore {
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection;
  std::uint64_t statusCode;
};

PhoneBefore snapshot(MigratorFixture& f) { return {f.history->deviceCollection()->copy(), f.election->statusCode()}; }

// Every change recorded as done was undone, in the reverse order, and the phone's state
// is what it was before the migration.
void expectPhoneAsItWas(MigratorFixture& f, const PhoneBefore& before) {
  std::vector<std::string> done, undone;
  for (const auto& line : f.phone.journal) {
    if (line.starts_with("do:")) done.push_back(line.substr(3));
    if (line.starts_with("undo:")) undone.push_back(line.substr(5));
  }
  std::reverse(done.begin(), done.end());
  EXPECT_EQ(undone, done);
  EXPECT_TRUE(*f.history->deviceCollection() == *before.collection) << f.history->deviceCollection()->description();
  EXPECT_TRUE(f.phone.daemonsEnabled);
  EXPECT_TRUE(f.phone.quarantined.empty());
  EXPECT_TRUE(f.phone.deleted.empty());
  EXPECT_TRUE(f.phone.messagingPaired.empty());
  EXPECT_TRUE(f.phone.bonded.empty());
  EXPECT_FALSE(f.phone.linksDisconnected);
  EXPECT_FALSE(f.phone.inCheckState);
  EXPECT_FALSE(f.phone.triggerFile);
  EXPECT_FALSE(f.archiveExists());
  EXPECT_FALSE(f.migrator->isBusy());
  EXPECT_EQ(f.election->statusCode(), before.statusCode);
}

TEST(MigrationRollback, AFailureAtEachStepUndoesTheStepsBeforeIt) {
  struct Case {
    const char* step;
    std::function<void(MigratorFixture&)> inject;
    const char* domain;
    std::int64_t code;
  };
  std::shared_ptr<KXVeskRegistryStatusCodeVote> pairingVote;
  const Case cases[] = {
      {"startAdvertising", [](MigratorFixture& f) { f.knowMessagingID = false; }, kKXRequestMigrationErrorDomain, 4},
      {"FakeError", [](MigratorFixture& f) { f.switches.insert(kKXAlwaysFailMigrationKey); }, kKXFakeErrorDomain, 0},
      {"pairBluetooth", [](MigratorFixture& f) { f.phone.failBluetooth = true; },
       "com.orvek.veskregistry.saga.KXSagaTransactionPairing", 8},
      {"checkIfVeskRegistryIsBusy",
       [&](MigratorFixture& f) { pairingVote = f.election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodePairing); },
       kKXCheckIfBusyErrorDomain, 0},
      {"disableDaemons", [](MigratorFixture& f) { f.phone.failDisable = true; }, "test.phone", 9},
      {"quarantine", [](MigratorFixture& f) { f.phone.failQuarantine = true; }, "test.phone", 9},
      {"pairRVX", [](MigratorFixture& f) { f.phone.failConnect = true; }, kKXPairRVXDeviceErrorDomain, 1},
      {"wait4Watch2Pair", [](MigratorFixture& f) { f.phone.watchStatus = 5; }, kKXWaitForWatchCompletionErrorDomain, 1},
      {"updateUnpairTrigger", [](MigratorFixture& f) { f.phone.failTrigger = true; }, kKXCreateUnpairTriggerFileErrorDomain, 1},
      {"enableDaemons", [](MigratorFixture& f) { f.phone.failEnables = 1; }, "test.phone", 9},
      {"delete", [](MigratorFixture& f) { f.phone.failDelete = true; }, "test.phone", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    pairingVote.reset();
    MigratorFixture f;
    c.inject(f);
    auto before = snapshot(f);
    f.migrate();

    ASSERT_EQ(f.outcomes.size(), 1u);
    ASSERT_TRUE(f.outcomes[0].has_value());
    EXPECT_TRUE(f.outcomes[0]->is(c.domain, c.code)) << f.outcomes[0]->domain() << " " << f.outcomes[0]->code();
    EXPECT_EQ(f.metrics.size(), 1u);
    EXPECT_TRUE(f.unpairReasons.empty());
    expectPhoneAsItWas(f, before);
  }
}

// The daemon stops at each step: nothing after the last archived state runs, and the next
// start rolls the migration back from the archive alone.
TEST(MigrationRollback, ARestartAfterAStopAtEachStepRollsBack) {
  // How many times a whole migration archives its slip.
  int total = 0;
  {
    MigratorFixture reference;
    reference.migrate();
    ASSERT_EQ(reference.outcomes.size(), 1u);
    ASSERT_FALSE(reference.outcomes[0].has_value());
    total = reference.archiveWrites;
  }
  ASSERT_GT(total, 17);

  int resumedRuns = 0;
  for (int write = 1; write <= total; ++write) {
    SCOPED_TRACE("stopped at archive write " + std::to_string(write));
    MigratorFixture f;
    auto before = snapshot(f);
    f.dieAtArchiveWrite = write;
    f.migrate();
    auto slip = f.migrator->routingSlip();
    ASSERT_NE(slip, nullptr);
    auto entry = slip->currentEntry();
    std::string stoppedIn = entry ? entry->name() : "";
    // Past this point the steps that cannot be undone have run: a rollback cannot bring
    // the phone back, which is why they run last.
    if (stoppedIn == "migrateRecoveryManager" || stoppedIn == "delete" || stoppedIn == "updatePairedsync") break;
    ASSERT_EQ(f.outcomes.size(), 1u);
    ASSERT_TRUE(f.outcomes[0].has_value());
    EXPECT_TRUE(f.outcomes[0]->is(kKXPhoneMigratorErrorDomain, kKXMigrationNotSavedCode));
    EXPECT_TRUE(f.migrator->isBusy());

    // Stopped between bonding and archiving the new identifier: the archive cannot name
    // the bond, so no rollback can remove it.
    if (stoppedIn == "pairBluetooth" && !f.phone.bonded.empty()) {
      std::erase(f.phone.journal, std::string("do:bond"));
      f.phone.bonded.clear();
    }
    f.restart();
    bool resumed = false;
    f.queue->async([&] { resumed = f.migrator->resumeRollbackIfNeeded(nullptr); });
    f.clock.runUntilIdle();
    EXPECT_EQ(resumed, write > 1);  // before the first write nothing is on disk, and nothing ran
    if (resumed) {
      ++resumedRuns;
      ASSERT_EQ(f.metrics.size(), 1u);
      ASSERT_TRUE(f.metrics[0].has_value());
      EXPECT_TRUE(f.metrics[0]->is(kKXMigratorErrorDomain, 0));
    }
    EXPECT_EQ(f.outcomes.size(), 1u);  // a resumed rollback has no caller
    expectPhoneAsItWas(f, before);
  }
  EXPECT_GT(resumedRuns, 12);
}

// A finished slip is removed; a damaged one (unreadable, or over the bounds of a slip) is
// set aside for whoever looks into the failed migration. Neither rolls anything back.
TEST(MigrationRollback, AFinishedArchiveIsRemovedAndADamagedOneSetAsideWithoutRollback) {
  std::vector<KXRoutingSlipEntryPtr> tooMany(KXRoutingSlip::kMaxEntries + 1,
                                             std::make_shared<KXRoutingSlipEntry>("step", "", KXRoutingSlipEntry::Operands{}));
  const struct {
    const char* name;
    platform::Data data;
    bool damaged;
  } cases[] = {
      {"finished", KXRoutingSlip::create({}, KXMigrationTransactionClasses())->archivedData().value(), false},
      {"garbage", platform::Data{'n', 'o', 'p', 'e'}, true},
      {"too many entries", KXRoutingSlip::create(tooMany, KXMigrationTransactionClasses())->archivedData().value(), true},
      {"too large", platform::Data(KXRoutingSlip::kMaxArchiveBytes + 1, 'x'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MigratorFixture f;
    auto path = f.dir.path() / kKXRoutingSlipArchiveName;
    ASSERT_TRUE(platform::files::writeAtomically(path, c.data, platform::files::DataProtection::None).ok());
    bool resumed = true;
    f.queue->async([&] { resumed = f.migrator->resumeRollbackIfNeeded(nullptr); });
    f.clock.runUntilIdle();
    EXPECT_FALSE(resumed);
    EXPECT_FALSE(f.archiveExists());
    EXPECT_FALSE(f.migrator->isBusy());
    EXPECT_TRUE(f.metrics.empty());
    auto aside = platform::files::readFile(path.string() + ".damaged");
    EXPECT_EQ(aside.ok(), c.damaged);
    if (c.damaged && aside.ok()) {
      EXPECT_EQ(*aside, c.data);
    }
  }
}

}  // namespace
}  // namespace quellind::migrator::testing
