// The phone migrator on a fake phone: a whole migration, the busy answer, consent, the
// wrist device's report, the account-plus-device notifier and the passcode's lifetime.
#include <gtest/gtest.h>

#include "MigratorFixture.h"
#include "daemons/registry/migration/KXMigrationKeyPusher.h"

namespace quellind::migrator::testing {
namespace {

TEST(PhoneMigrator, MigrationMovesTheWristDeviceHere) {
  MigratorFixture f;
  // Set so that the end of the test can show that a successful migration clears it.
  f.migrator->setPasscode("4711");
  f.migrate();

  ASSERT_EQ(f.outcomes.size(), 1u);
  EXPECT_FALSE(f.outcomes[0].has_value()) << f.outcomes[0]->localizedDescription();
  auto device = f.device();
  EXPECT_TRUE(device->isPaired());
  EXPECT_FALSE(device->isArchived());
  EXPECT_TRUE(device->isActive());
  EXPECT_EQ(device->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid(), kNewBluetoothID);
  // The fixture starts the count at 2, so 3 shows that it was raised exactly once.
  EXPECT_EQ(device->property(reg::ZRDevicePropertyMigrationCount).valueOrNull().int64Value(), 3);
  EXPECT_EQ(f.phone.migrationRequests, 1);
  EXPECT_TRUE(f.phone.daemonsEnabled);
  // The old store went through quarantine and was then deleted under the pairing identifier; an
  // entry left here would mean data that is still set aside.
  EXPECT_TRUE(f.phone.quarantined.empty());
  EXPECT_EQ(f.phone.deleted, std::set<Uuid>{kPairingID});
  EXPECT_EQ(f.phone.messagingPaired, std::set<Uuid>{kNewBluetoothID});
  EXPECT_FALSE(f.phone.inCheckState);
  // On success the trigger file stays in place, unlike the daemons and the check state, which are
  // back as they were.
  EXPECT_TRUE(f.phone.triggerFile);
  EXPECT_EQ(f.phone.recoveryMovedTo, kNewBluetoothID);
  EXPECT_EQ(f.phone.advisorDevice, kPairingID);
  // A lower bound, because the test requires that messages are redelivered but not how often.
  EXPECT_GE(f.phone.redeliveries, 1);
  // Over: no archive, not busy, the Migrating vote withdrawn, told once each.
  EXPECT_FALSE(f.archiveExists());
  EXPECT_FALSE(f.migrator->isBusy());
  EXPECT_EQ(f.election->statusCode(), ZRPairedDeviceRegistryStatusCodeReady);
  EXPECT_EQ(f.metrics.size(), 1u);
  EXPECT_EQ(f.unpairReasons, std::vector<std::uint64_t>{0});
  EXPECT_FALSE(f.migrator->hasPasscode());
  // One request metric for each of the 17 steps.
  ASSERT_EQ(f.requestMetrics.size(), 17u);
  EXPECT_EQ(f.requestMetrics.front(), "companiontransaction.KXSagaTransactionRequestMigration 0");
  EXPECT_EQ(f.requestMetrics.back(), "companiontransaction.KXSagaTransactionUpdatePairedsync 0");
}

// The metric-observation switch holds the migration five minutes before the daemons
// come back, then lets it finish.
TEST(PhoneMigrator, SleepAfterRVXWaitsFiveMinutesBeforeTheEnd) {
  MigratorFixture f;
  // The migrator asks for the switch by key while it runs, so the key has to be in the set before
  // migrate().
  f.switches.insert(kKXSleepAfterRVXKey);
  f.migrate();
  EXPECT_TRUE(f.outcomes.empty());
  EXPECT_FALSE(f.phone.daemonsEnabled);
  // Stops one second short of the limit, at 299 of the 300 seconds, and then takes the last one,
  // so both a wait that is too short and one that is too long fail the test.
  f.clock.advance(kKXSleepAfterRVXSeconds - 1);
  EXPECT_TRUE(f.outcomes.empty());
  f.clock.advance(1);
  ASSERT_EQ(f.outcomes.size(), 1u);
  EXPECT_FALSE(f.outcomes[0].has_value());
  EXPECT_TRUE(f.phone.daemonsEnabled);
}

TEST(PhoneMigrator, ASecondBeginWhileBusyIsRefusedAtOnce) {
  MigratorFixture f;
  f.phone.watchReports = false;  // the first migration waits for the wrist device
  f.migrate();
  ASSERT_TRUE(f.migrator->isBusy());
  EXPECT_EQ(f.election->statusCode(), ZRPairedDeviceRegistryStatusCodeMigrating);
  EXPECT_GT(f.pipe.use_count(), 1) << "the pipe is held while the migration runs";
  EXPECT_TRUE(f.archiveExists());
  // Remembered so that the check after the second begin proves that the refused one sent no
  // request of its own.
  int requests = f.phone.migrationRequests;

  f.migrate();
  // The first migration is still unanswered, so the single outcome is the refusal of the second.
  // The first one's own answer arrives later, as entry 1.
  ASSERT_EQ(f.outcomes.size(), 1u);
  ASSERT_TRUE(f.outcomes[0].has_value());
  EXPECT_TRUE(f.outcomes[0]->is(kKXPhoneMigratorErrorDomain, kKXMigrationInProgressCode));
  EXPECT_EQ(f.phone.migrationRequests, requests);

  // The first goes on and is answered once: the wrist device never reported.
  f.clock.advance(kKXWatchCompletionTimeout + 1);
  ASSERT_EQ(f.outcomes.size(), 2u);
  ASSERT_TRUE(f.outcomes[1].has_value());
  // Code 0 in this domain stands for a report that never came; a report of failure gives code 1,
  // as a later test shows.
  EXPECT_TRUE(f.outcomes[1]->is(kKXWaitForWatchCompletionErrorDomain, 0));
  EXPECT_FALSE(f.migrator->isBusy());
  EXPECT_EQ(f.pipe.use_count(), 1);
  // A failed migration leaves the last unpair reason alone, whereas the successful one in the
  // first test writes it once.
  EXPECT_TRUE(f.unpairReasons.empty());
}

TEST(PhoneMigrator, ConsentIsGivenWithItsDateAndWithdrawnOnlyWhereItWas) {
  MigratorFixture f;
  auto collection = f.history->deviceCollection();
  // Adds a second archived device without any consent property, so that withdrawing from everyone
  // meets one device to change and one to skip.
  collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{kOtherPairingID, reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyIsArchived,
                                                      reg::ZRDevicePropertyDiffType::set(Value(true))}})}}));
  // Both helpers look the device up again at each call, so they see the latest change. A property
  // that is missing reads as false or as no date.
  auto consent = [&](const Uuid& id) {
    return (*collection)[id]->property(reg::ZRDevicePropertyMigrationConsent).valueOrNull().boolValue();
  };
  auto date = [&](const Uuid& id) {
    return (*collection)[id]->property(reg::ZRDevicePropertyMigrationConsentDate).valueOrNull().asDate();
  };

  f.migrator->setMigrationConsent(true, kPairingID);
  EXPECT_TRUE(consent(kPairingID));
  auto first = date(kPairingID);
  ASSERT_TRUE(first.has_value());
  f.clock.advance(30);
  f.migrator->setMigrationConsent(true, kPairingID);
  // Consenting again renews the date. The clock moved 30 seconds; the bound of 29 leaves room for
  // rounding in the date's floating-point value.
  EXPECT_GT(date(kPairingID)->secondsSince(*first), 29.0);

  // Withdrawing from everyone skips the device that never consented.
  f.migrator->setMigrationConsent(false, std::nullopt);
  EXPECT_FALSE(consent(kPairingID));
  EXPECT_FALSE(consent(kOtherPairingID));
  EXPECT_FALSE(date(kOtherPairingID).has_value());
}

TEST(PhoneMigrator, MigratableDevicesSupportMigrationAndHoldTheFirstKeyRevision) {
  MigratorFixture f;
  struct Case {
    Uuid id;
    bool capable;
    std::optional<int> revision;
  };
  const Uuid a = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
  const Uuid b = *Uuid::parse("00000000-0000-4000-8000-00000000000B");
  const Uuid c = *Uuid::parse("00000000-0000-4000-8000-00000000000C");
  // Device a has the capability and revision 1, b has it but with revision 2, and c has revision 1
  // without the capability. Each of the last two misses one condition, so only a may be returned.
  for (const Case& d : {Case{a, true, 1}, Case{b, true, 2}, Case{c, false, 1}}) {
    reg::ZRDevicePropertyDiffs properties;
    if (d.capable) {
      properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(
          Value(platform::Array{Value(*Uuid::parse(migration::kKXMigrationKeyCapability))}));
    }
    if (d.revision) properties[reg::ZRDevicePropertyMigrationKeyRevision] = reg::ZRDevicePropertyDiffType::set(Value(*d.revision));
    f.history->deviceCollection()->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{d.id, reg::ZRDeviceDiffType::set(std::move(properties))}}));
  }
  auto devices = f.migrator->migratableDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->pairingID(), a);
}

TEST(PhoneMigrator, TheWristDevicesFirstReportWins) {
  MigratorFixture f;
  std::optional<Error> error;
  // Before any report the status is unknown, which the false result says; after the first report
  // the same call returns true.
  EXPECT_FALSE(f.migrator->getWatchMigrationCompletionStatus(error));
  int posts = 0;
  auto token = KXNotificationCenter::shared().addObserver(kKXMigrationCompletionRequestNotification, [&] { ++posts; });
  f.migrator->migrationCompletionRequestReceivedWithStatus(3);
  // This later success must neither replace the stored failure nor post a second notification.
  f.migrator->migrationCompletionRequestReceivedWithStatus(0);
  KXNotificationCenter::shared().removeObserver(token);
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(f.migrator->getWatchMigrationCompletionStatus(error));
  ASSERT_TRUE(error.has_value());
  // The reported status 3 is not passed on as the error code: a failure reads as code 1 in this
  // domain.
  EXPECT_TRUE(error->is(kKXWaitForWatchCompletionErrorDomain, 1));
}

TEST(PhoneMigrator, NotifierCallsItsWaitersOnceWhenAllThreeInputsArrived) {
  MigratorFixture f;
  std::vector<Uuid> heard, heardByRemoved;
  // A waiter is a shared pointer to a function because std::function objects cannot be compared
  // with each other; removal needs the same pointer that was registered.
  auto waiter = std::make_shared<std::function<void(const Uuid&)>>([&](const Uuid& id) { heard.push_back(id); });
  auto removed = std::make_shared<std::function<void(const Uuid&)>>([&](const Uuid& id) { heardByRemoved.push_back(id); });
  f.migrator->notifyWhenRVXSuppliesAccountPlusDevice(waiter);
  f.migrator->notifyWhenRVXSuppliesAccountPlusDevice(removed);
  f.migrator->removeNotifyWhenRVXSuppliesAccountPlusDevice(removed);
  f.migrator->rvxAccountPlusDeviceReceivedWithBTID(kNewBluetoothID);
  f.migrator->propertiesReceived();
  f.clock.runUntilIdle();
  // Two of the three inputs have arrived, so even a drained queue must not have called the waiter.
  EXPECT_TRUE(heard.empty());
  f.migrator->propertiesSent();
  EXPECT_TRUE(heard.empty());  // asynchronously, on the migrator's queue
  f.clock.runUntilIdle();
  EXPECT_EQ(heard, std::vector<Uuid>{kNewBluetoothID});
  EXPECT_TRUE(heardByRemoved.empty());
  // The flags outlive the notice until cleared: a new waiter hears at once, then not after clearing.
  f.migrator->notifyWhenRVXSuppliesAccountPlusDevice(waiter);
  f.clock.runUntilIdle();
  // The count goes from 1 to 2 without any new input, since the three flags are still set.
  EXPECT_EQ(heard.size(), 2u);
  f.migrator->clearPairingFlags();
  f.migrator->notifyWhenRVXSuppliesAccountPlusDevice(waiter);
  f.clock.runUntilIdle();
  EXPECT_EQ(heard.size(), 2u);
}

// The passcode a client gave is a user secret: it is handed out once and never outlives
// the migration it was given for, whatever its outcome.
TEST(PhoneMigrator, ThePasscodeIsClearedOnceUsed) {
  MigratorFixture f;
  f.migrator->setPasscode("2580");
  EXPECT_EQ(f.migrator->takePasscode(), "2580");
  // The first take empties the stored value, so a second caller gets nothing.
  EXPECT_EQ(f.migrator->takePasscode(), std::nullopt);

  f.migrator->setPasscode("2580");
  // Makes the migration fail after it has begun, so the passcode's removal is checked on the
  // failure path too, without anyone having taken it.
  f.phone.failQuarantine = true;
  f.migrate();
  ASSERT_EQ(f.outcomes.size(), 1u);
  EXPECT_TRUE(f.outcomes[0].has_value());
  EXPECT_FALSE(f.migrator->hasPasscode());
  EXPECT_EQ(f.migrator->lastMigrationRequestPhoneName(), std::nullopt);
}

}  // namespace
}  // namespace quellind::migrator::testing
