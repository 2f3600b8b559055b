/*
 * Sends migration requests through a service table, and watch notices straight to the entry
 * points, and checks what reaches the fake migrator, switcher, assertions and unpair flows. An
 * accepted begin request is marked in progress and takes a power fragment at once, then waits on
 * the delayed queue; its start checks the registry status, switches the active device and calls
 * the migrator. The fake migrator keeps the completion until the test calls complete(), and the
 * outcome travels back over the registry queue. Queued work moves only when the manual clock runs,
 * so a check placed before runUntilIdle() sees just what happened inside the request itself.
 */
#include <gtest/gtest.h>

#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/core/recovery/tests/RecoveryFakes.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "platform/log/CaptureSink.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing::migration_entry_points {
namespace {

using platform::Array;
using platform::Error;
using platform::Value;
namespace steps = ZRRecoverySteps;

// Hands out the same ID for every assertion and ignores the ID on release, so live is a plain
// balance of creations and releases.
class CountingPowerManagement final : public ZRPowerManagement {
 public:
  platform::Result<platform::launch::PowerAssertionId> createAssertion(const platform::Dictionary&) override {
    ++live;
    return platform::launch::PowerAssertionId{1};
  }
  platform::Status releaseAssertion(platform::launch::PowerAssertionId) override {
    --live;
    return platform::ok();
  }
  int live = 0;
};

// The delegate is built on this fixture's own registry queue, so that the tests can suspend the
// delayed queue above it and compare the current queue with it.
class MigrationTest : public RecoveryTest {
 protected:
  void SetUp() override {
    // The fragment name is registered before any request can be served, because a begin request
    // takes this fragment while it is still being handled.
    power_->addFragmentSetWithNames({kZRMigrationFragmentName}, std::nullopt);
    entryPoints_->registerRequests(table_);
    // Only this record passes the begin check: it is archived and carries consent. kWatchB below
    // is its counterpart, paired and without consent, and its Bluetooth identifier is what a
    // migrated-away notice from that watch is matched against.
    delegate_->addRecord(kWatchA, {{reg::ZRDevicePropertyMigrationConsent, Value(true)},
                                   {reg::ZRDevicePropertyIsArchived, Value(true)},
                                   {reg::ZRDevicePropertyAdvertisedName, Value("Watch A")}});
    delegate_->addRecord(kWatchB, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch B")},
                                   {reg::ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothB)},
                                   {reg::ZRDevicePropertyIsPaired, Value(true)}});
    // Lets the work queued by the setup finish, so that later checks made before the clock runs
    // see only the effects of the test's own request.
    clock_.runUntilIdle();
  }

  // Sends a begin-migration request through the table; the answer lands in the slot.
  std::shared_ptr<std::optional<Array>> begin(const std::optional<Uuid>& deviceID) {
    // The slot is shared with the callback because the answer may come long after begin() has
    // returned. An empty optional means not answered yet, which differs from an answer holding an
    // empty array.
    auto answer = std::make_shared<std::optional<Array>>();
    // A missing device ID travels as an explicit null, so the request still has its one argument.
    table_.serve("hlnBeginMigrationWithDeviceIDCompletion", Array{deviceID ? Value(*deviceID) : Value::null()},
                 [answer](Array values) {
                   EXPECT_FALSE(answer->has_value()) << "answered twice";
                   *answer = std::move(values);
                 });
    return answer;
  }
  // Gives nullopt for a migration that succeeded. A missing answer, or one that doesn't hold
  // exactly one value, becomes the error ("test", -1), so a test that expects success can't pass
  // by accident.
  static std::optional<Error> errorOf(const std::shared_ptr<std::optional<Array>>& answer) {
    EXPECT_TRUE(answer->has_value());
    if (!answer->has_value() || (*answer)->size() != 1) return Error("test", -1);
    return reg::decodeError((**answer)[0]);
  }
  // Asks the power assertion for its live fragments. It must turn true within an accepted request
  // and false again once that request has been answered, whether with success or an error.
  bool holdsFragment() { return !power_->snapshot().liveFragmentNames.empty(); }

  std::shared_ptr<CountingPowerManagement> powerManagement_ = std::make_shared<CountingPowerManagement>();
  std::shared_ptr<ZRPowerAssertion> power_ = ZRPowerAssertion::create(powerManagement_);
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  // Built over queue_, so its blocks run on the registry queue. Suspending it holds back a
  // migration's start while the registry queue itself goes on working and can still answer other
  // requests.
  std::shared_ptr<platform::dispatch::Queue> delayed_ = platform::dispatch::Queue::serial(
      "delayPairing", platform::dispatch::QoS::Default, queue_);
  std::shared_ptr<FakeRecoveryDelegate> delegate_ = std::make_shared<FakeRecoveryDelegate>(queue_);
  // This initializer reads delegate_, delayed_ and power_, so those members have to stay declared
  // above it. The peers are set before any request is registered in SetUp.
  std::shared_ptr<ZRMigrationEntryPoints> entryPoints_ = [this] {
    auto points = ZRMigrationEntryPoints::create(delegate_->context, delayed_, power_, delegate_);
    points->setPeers(delegate_->peers());
    return points;
  }();
  ZRServiceTable table_;
};

TEST_F(MigrationTest, AcceptedMigrationSwitchesRunsTheMigratorAndAnswersItsOutcome) {
  // Pid 77 stands for a client that already keeps the active device. The migration has to clear
  // this assertion before it switches.
  delegate_->assertions->takeAssertionForPairingID(kWatchB, 77, "other client");
  auto active = ZRStepRecoveryManager::getManagerWithStatePath(stateFile("recoveryState.bin"));
  delegate_->setActiveManager(active);
  delegate_->switchError = Error("test.switch", 12345);  // a failed switch does not stop it

  auto answer = begin(kWatchA);
  // Checked before the clock runs: the request marks the migration and takes the fragment right
  // away, so there is no gap between accepting the request and its queued start.
  EXPECT_FALSE(answer->has_value());
  EXPECT_TRUE(entryPoints_->isMigrationInProgress());
  EXPECT_TRUE(holdsFragment());
  clock_.runUntilIdle();

  ASSERT_EQ(delegate_->switches.size(), 1u);
  EXPECT_EQ(delegate_->switches[0].deviceID, kWatchA);
  EXPECT_TRUE(delegate_->switches[0].force);
  EXPECT_EQ(delegate_->switches[0].type, 2u);
  // The fake switcher notes how many assertions were held when it was called. With the other
  // client's still there the count would be 2; a count of 1 means that one was released and the
  // migration's own was taken, both before the switch.
  EXPECT_EQ(delegate_->switches[0].assertionsHeld, 1u) << "the other client's assertion went first";
  ASSERT_TRUE(entryPoints_->migrationAssertion().has_value());
  EXPECT_EQ(delegate_->assertions->held, std::vector<std::string>{*entryPoints_->migrationAssertion()});
  // FakeAssertions builds identifiers as counter, pairing ID, pid and name, so this fragment shows
  // that the assertion was taken with pid 0 under a name that starts with VeskRegistry.migration.
  EXPECT_NE(entryPoints_->migrationAssertion()->find("-0-VeskRegistry.migration"), std::string::npos);
  ASSERT_EQ(delegate_->migrator->begun, std::vector<Uuid>{kWatchA});
  // The manager in the active slot when the migration starts is handed on to the migrator as the
  // same object, not as a copy loaded from the state file.
  EXPECT_EQ(delegate_->migrator->recoveryManagers[0], active);
  EXPECT_EQ(delegate_->migrator->lastProgress->totalUnitCount, 1);

  // The completion is called directly from the test, outside any queue, as a migrator with its own
  // threads might do.
  delegate_->migrator->complete(std::nullopt);
  EXPECT_FALSE(answer->has_value()) << "the completion is brought back to the registry queue";
  clock_.runUntilIdle();
  // Once the answer is out, everything the migration took must be gone: its assertion, the
  // in-progress mark and the power fragment.
  EXPECT_EQ(errorOf(answer), std::nullopt);
  EXPECT_TRUE(delegate_->assertions->held.empty());
  EXPECT_FALSE(entryPoints_->isMigrationInProgress());
  EXPECT_FALSE(holdsFragment());
  EXPECT_TRUE(delegate_->calls.empty()) << "no recovery for a success";
}

// Consent is checked before the in-progress state: these requests get code 1100 and not the
// migrator's code 111, although a migration is running.
TEST_F(MigrationTest, NoConsentIsRefusedAtOnceEvenWhileAnotherMigrationRuns) {
  delegate_->addRecord(kWatchC, {{reg::ZRDevicePropertyMigrationConsent, Value(false)}});
  auto first = begin(kWatchA);
  clock_.runUntilIdle();
  ASSERT_EQ(delegate_->migrator->begun.size(), 1u);

  // The four ways to lack consent: a record without the property, a record with the property set
  // to false, an ID without a record, and no ID at all.
  for (const std::optional<Uuid>& id : {std::optional<Uuid>(kWatchB), std::optional<Uuid>(kWatchC),
                                        std::optional<Uuid>(Uuid::random()), std::optional<Uuid>()}) {
    auto refused = begin(id);
    // The clock has not run since begin(), so errorOf() finding a value here proves that the
    // refusal is given inside the request.
    auto error = errorOf(refused);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->is("com.orvek.VeskRegistry", 1100));
    EXPECT_EQ(error->localizedDescription(), "Consent not given for migration");
  }
  clock_.runUntilIdle();
  EXPECT_EQ(delegate_->switches.size(), 1u);
  EXPECT_EQ(delegate_->migrator->begun.size(), 1u);
  // The refusals must not use up the running migration's answer, which stays open until its own
  // completion comes.
  EXPECT_FALSE(first->has_value());
}

// The auto-trigger asks once for every wrist device it finds: the request that loses must
// still be answered, with the migrator's own error, and leave the winner alone.
TEST_F(MigrationTest, ARequestWhileOneIsInFlightIsAnsweredWithTheMigratorsErrorAndLeavesItAlone) {
  struct Case {
    const char* stage;
    bool startWaits;  // the first start still waits on the delayed pairing-request queue
  };
  // Covers both halves of a migration's life. In "queued" the first start is held back on the
  // suspended queue and the migrator knows nothing of it; in "migrating" the migrator has already
  // been called.
  for (const Case& c : {Case{"queued", true}, Case{"migrating", false}}) {
    SCOPED_TRACE(c.stage);
    // The fakes live through both passes, so counts are taken relative to this one: it is 0 on the
    // first pass and 1 on the second.
    const std::size_t begunBefore = delegate_->migrator->begun.size();
    if (c.startWaits) delayed_->suspend();
    auto first = begin(kWatchA);
    clock_.runUntilIdle();
    const auto assertionsBefore = delegate_->assertions->held;
    const auto switchesBefore = delegate_->switches.size();

    bool onRegistryQueue = false;
    auto second = std::make_shared<std::optional<Array>>();
    // Sent by hand and not through begin(), because the queue has to be read at the moment the
    // answer arrives.
    table_.serve("hlnBeginMigrationWithDeviceIDCompletion", Array{Value(kWatchA)}, [&, second](Array values) {
      onRegistryQueue = platform::dispatch::Queue::current() == queue_.get();
      *second = std::move(values);
    });
    EXPECT_FALSE(second->has_value()) << "never answered from within the request";
    clock_.runUntilIdle();
    auto error = errorOf(second);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->is("com.orvek.KXPhoneMigrator", 111));
    EXPECT_EQ(error->localizedDescription(), "Migration already in progress");
    EXPECT_TRUE(onRegistryQueue);

    EXPECT_FALSE(first->has_value());
    EXPECT_TRUE(entryPoints_->isMigrationInProgress());
    EXPECT_TRUE(holdsFragment());
    // The losing request must neither take an assertion nor release all of them, since the second
    // would drop the one the winner depends on.
    EXPECT_EQ(delegate_->assertions->held, assertionsBefore);
    EXPECT_EQ(delegate_->switches.size(), switchesBefore);
    // On the queued pass this is 0 + 0 = 0, as the start is still held back; on the migrating pass
    // it is 1 + 1 = 2, the first pass's migration and this one's.
    EXPECT_EQ(delegate_->migrator->begun.size(), begunBefore + (c.startWaits ? 0 : 1));

    if (c.startWaits) {
      delayed_->resume();
      clock_.runUntilIdle();
    }
    ASSERT_EQ(delegate_->migrator->begun.size(), begunBefore + 1) << "the first one runs, only it";
    delegate_->migrator->complete(std::nullopt);
    clock_.runUntilIdle();
    EXPECT_EQ(errorOf(first), std::nullopt);
    EXPECT_FALSE(entryPoints_->isMigrationInProgress());
    EXPECT_FALSE(holdsFragment());
  }

  // Once the first has ended, the next request runs.
  auto third = begin(kWatchA);
  clock_.runUntilIdle();
  // One migration from each of the two passes above and this one; the two losing requests added
  // none.
  EXPECT_EQ(delegate_->migrator->begun.size(), 3u);
  delegate_->migrator->complete(std::nullopt);
  clock_.runUntilIdle();
  EXPECT_EQ(errorOf(third), std::nullopt);
}

// A migration that ends leaves the record paired and unarchived with its consent still on
// it. A request that comes just after it (another client's, or the auto-trigger's for the
// same device) must not start a second migration over the pairing the first one made.
TEST_F(MigrationTest, ARequestJustAfterTheDeviceMovedHereIsRefusedAndStartsNothing) {
  auto first = begin(kWatchA);
  clock_.runUntilIdle();
  ASSERT_EQ(delegate_->migrator->begun.size(), 1u);
  // addRecord applies a diff, so only these two properties change and the consent from SetUp stays
  // on the record. The refusal below therefore comes from the record no longer being archived,
  // although it has the same code and text as missing consent.
  delegate_->addRecord(kWatchA, {{reg::ZRDevicePropertyIsArchived, Value(false)}, {reg::ZRDevicePropertyIsPaired, Value(true)}});
  delegate_->migrator->complete(std::nullopt);
  clock_.runUntilIdle();
  EXPECT_EQ(errorOf(first), std::nullopt);
  const auto switches = delegate_->switches.size();

  auto late = begin(kWatchA);
  auto error = errorOf(late);
  ASSERT_TRUE(error.has_value()) << "answered at once";
  EXPECT_TRUE(error->is("com.orvek.VeskRegistry", 1100));
  EXPECT_EQ(error->localizedDescription(), "Consent not given for migration");
  clock_.runUntilIdle();
  EXPECT_EQ(delegate_->migrator->begun.size(), 1u);
  EXPECT_EQ(delegate_->switches.size(), switches);
  EXPECT_FALSE(entryPoints_->isMigrationInProgress());
  EXPECT_FALSE(holdsFragment());
}

// The status is read when the queued start runs and not when the request arrives, so a begin
// request is taken even though the registry is already busy.
TEST_F(MigrationTest, BusyStatusWhenTheQueuedStartRunsGives1101AndALaterRequestIsAcceptedAgain) {
  for (std::uint64_t status : {std::uint64_t{5}, std::uint64_t{3}}) {
    SCOPED_TRACE(status);
    delegate_->setStatus(status);
    // With the queue suspended, the empty answer below shows that the request itself did not
    // refuse.
    delayed_->suspend();
    auto answer = begin(kWatchA);
    EXPECT_FALSE(answer->has_value()) << "waits on the delayed pairing-request queue";
    delayed_->resume();
    clock_.runUntilIdle();
    auto error = errorOf(answer);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->is("com.orvek.VeskRegistry", 1101));
    EXPECT_EQ(error->localizedDescription(), "VeskRegistry is busy");
    EXPECT_FALSE(holdsFragment());
    EXPECT_TRUE(delegate_->switches.empty());
    // Both counters only ever grow, so a sum of 0 rules out even an assertion that was taken and
    // then released again.
    EXPECT_EQ(delegate_->assertions->counter + delegate_->assertions->releaseAllCalls, 0)
        << "no assertion for a busy registry";
    EXPECT_TRUE(delegate_->migrator->begun.empty());
  }

  // Reaching the migrator now also shows that the two refused starts cleared the in-progress
  // state; otherwise this request would get the migrator's code 111.
  delegate_->setStatus(2);
  auto accepted = begin(kWatchA);
  clock_.runUntilIdle();
  EXPECT_EQ(delegate_->migrator->begun.size(), 1u);
  EXPECT_FALSE(accepted->has_value());
}

// The code alone decides: 8 starts recovery under a foreign domain too, while 7 from the
// migrator's own domain does not. The record is never unarchived here, so each pass can begin
// again with the same device.
TEST_F(MigrationTest, MigratorErrorCode8StartsRecoveryWhateverItsDomain) {
  struct Case {
    Error error;
    bool recovers;
  };
  const std::vector<Case> cases = {
      {Error::withDescription("com.orvek.KXPhoneMigrator", 8, "fatal"), true},
      {Error("some.other.domain", 8), true},
      {Error("com.orvek.KXPhoneMigrator", 7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.description());
    delegate_->calls.clear();
    auto answer = begin(kWatchA);
    clock_.runUntilIdle();
    delegate_->migrator->complete(c.error);
    clock_.runUntilIdle();
    // The client gets the migrator's error unchanged, whether or not a recovery is started because
    // of it.
    EXPECT_EQ(errorOf(answer), c.error);
    EXPECT_EQ(delegate_->calls, c.recovers ? std::vector<std::string>{"startRecovery"} : std::vector<std::string>{});
    EXPECT_TRUE(delegate_->assertions->held.empty());
    EXPECT_FALSE(entryPoints_->isMigrationInProgress());
  }
}

// Two separate decisions are checked. Whether the record is archived decides if the consent
// reaches the migrator; whether consent is given decides if stand-alone mode is left, even without
// a record or a device ID.
TEST_F(MigrationTest, ConsentIsPassedOnOnlyForArchivedRecordsAndAlwaysAnswered) {
  struct Case {
    bool consent;
    std::optional<Uuid> deviceID;
    bool passedOn;
    bool leavesStandAlone;
  };
  const std::vector<Case> cases = {
      {true, kWatchA, true, true},          // archived
      {false, kWatchA, true, false},        // archived, consent withdrawn
      {true, kWatchB, false, true},         // paired, not archived
      {true, Uuid::random(), false, true},  // no record
      {true, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceID ? c.deviceID->string() : "none");
    delegate_->migrator->consents.clear();
    delegate_->calls.clear();
    // Set again on every pass, so that each case starts in stand-alone mode whatever the case
    // before it did.
    delegate_->setStandAlone();
    bool answered = false;
    table_.serve("hlnSetMigrationConsentedForDeviceIDWithBlock",
                 Array{Value(c.consent), c.deviceID ? Value(*c.deviceID) : Value::null()}, [&](Array values) {
                   answered = true;
                   EXPECT_TRUE(values.empty());
                 });
    // No clock run comes before this check, so the answer has to be given inside the request, and
    // it carries no values.
    EXPECT_TRUE(answered);
    ASSERT_EQ(delegate_->migrator->consents.size(), c.passedOn ? 1u : 0u);
    if (c.passedOn) {
      EXPECT_EQ(delegate_->migrator->consents[0].consented, c.consent);
    }
    EXPECT_EQ(delegate_->calls, c.leavesStandAlone ? std::vector<std::string>{"standAloneLeft"}
                                                   : std::vector<std::string>{});
  }
}

TEST_F(MigrationTest, SmallRequestsAnswerInTheirWireForm) {
  // These requests are expected to answer before serve() on the table returns. A missing answer is
  // turned into the text "unanswered", which equals none of the expected arrays.
  auto serve = [this](const std::string& method, Array arguments) {
    std::optional<Array> answer;
    table_.serve(method, arguments, [&](Array values) { answer = std::move(values); });
    EXPECT_TRUE(answer.has_value()) << method;
    return answer.value_or(Array{Value("unanswered")});
  };
  // The characteristic requests answer none and false, whatever was written.
  EXPECT_EQ(serve("hlnGetMigrationPairingCharacteristicReadDataWithCompletion", {}), Array{Value::null()});
  EXPECT_EQ(serve("hlnPutMigrationChallengeCharacteristicWriteDataCompletion", {Value(platform::Data{1, 2, 3})}),
            Array{Value(false)});

  // The switch is flipped between two requests to show that the state is asked for each time and
  // not remembered from the first answer.
  delegate_->keychain->enabled = false;
  EXPECT_EQ(serve("hlnIsKeychainEnabledWithBlock", {}), Array{Value(false)});
  delegate_->keychain->enabled = true;
  EXPECT_EQ(serve("hlnIsKeychainEnabledWithBlock", {}), Array{Value(true)});

  EXPECT_EQ(serve("hlnGetLastMigrationRequestPhoneNameWithCompletion", {}), Array{Value::null()});
  delegate_->migrator->phoneName = "Old Phone";
  EXPECT_EQ(serve("hlnGetLastMigrationRequestPhoneNameWithCompletion", {}), Array{Value("Old Phone")});

  // Begin with passcode: passcode first, then consent, with no archived check; the
  // passcode never reaches the log.
  platform::log::CaptureSink capture;
  // With private values shown, a passcode that was logged even as a private argument would turn up
  // in the capture. The setting is global, so it is turned back off right after the request.
  platform::log::setShowPrivate(true);
  EXPECT_EQ(serve("hlnBeginMigrationWithDeviceIDPasscodeWithBlock", {Value(kWatchB), Value("123456")}), Array{});
  platform::log::setShowPrivate(false);
  EXPECT_EQ(delegate_->migrator->passcodes, std::vector<std::optional<std::string>>{std::string("123456")});
  ASSERT_EQ(delegate_->migrator->consents.size(), 1u);
  EXPECT_TRUE(delegate_->migrator->consents[0].consented);
  EXPECT_EQ(delegate_->migrator->consents[0].deviceID, kWatchB);
  EXPECT_FALSE(capture.containsMessage("123456"));
}

// A notice has to match a record by advertised name and also come from that record's Bluetooth
// identifier. kWatchB satisfies both; kWatchC below shares only the name.
TEST_F(MigrationTest, MigratedAwayLightensAndRequestsTheUnpairOfTheFirstMatchingRecord) {
  auto manager = ZRStepRecoveryManager::getManagerWithStatePath(stateFile("recoveryManager-B.plist"));
  manager->addRecoveryStep(steps::backup(kWatchB));
  manager->addRecoveryStep(steps::remoteUnpair(std::string("Watch B"), kBluetoothB));
  // Binding the manager to kWatchB ties the pending steps to the device that the notice names.
  delegate_->setActiveManager(manager, kWatchB);
  delegate_->addRecord(kWatchC, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch B")}});  // later in order

  entryPoints_->remoteObjectReceivedMigratedAwayWithAdvertisedName(std::string("Watch B"), kBluetoothB);
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"unpairIfNeeded"}));
  EXPECT_TRUE(manager->isRecoveryRequested());
  // The watch belongs to another phone now: it is not asked to unpair.
  EXPECT_FALSE(manager->stepOfClass("ZRRecoveryStepRemoteUnpair"));
  // Only the remote unpair is taken out of the plan; another step is still there to be run.
  EXPECT_TRUE(manager->stepOfClass(manager->steps().front()->className()));
  // A second manager loaded from the same path sees only what was written, so the request would
  // survive a restart of the daemon.
  EXPECT_TRUE(ZRStepRecoveryManager::getManagerWithStatePath(manager->recoveryStepsPath())->isRecoveryRequested())
      << "the request is on disk";
}

// The notice unpairs the watch it names, so it counts only from that watch: one without a
// sender, or sent by another device, unpairs nothing.
TEST_F(MigrationTest, MigratedAwayFromAnotherDeviceOrWithoutSenderUnpairsNothing) {
  auto manager = ZRStepRecoveryManager::getManagerWithStatePath(stateFile("recoveryManager-B.plist"));
  delegate_->setActiveManager(manager, kWatchB);
  // The name matches kWatchB in both notices. The first has no sender, and the second comes from
  // an identifier that is not the one on kWatchB's record.
  entryPoints_->remoteObjectReceivedMigratedAwayWithAdvertisedName(std::string("Watch B"), std::nullopt);
  entryPoints_->remoteObjectReceivedMigratedAwayWithAdvertisedName(std::string("Watch B"), kBluetoothC);
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_FALSE(manager->isRecoveryRequested());
}

// The sender is kWatchB's own identifier each time, so it is the name alone that fails to match.
TEST_F(MigrationTest, MigratedAwayWithNoMatchOrNoNameUnpairsNothing) {
  delegate_->addRecord(kWatchC, {});  // a record without an advertised name
  platform::log::CaptureSink capture;
  entryPoints_->remoteObjectReceivedMigratedAwayWithAdvertisedName(std::string("Somebody else's watch"), kBluetoothB);
  entryPoints_->remoteObjectReceivedMigratedAwayWithAdvertisedName(std::string("watch b"), kBluetoothB);  // exact
  entryPoints_->remoteObjectReceivedMigratedAwayWithAdvertisedName(std::nullopt, kBluetoothB);
  EXPECT_TRUE(delegate_->calls.empty());
  // The two names without a match are logged, including "watch b", which differs only in case. The
  // notice without a name does not add a third message.
  EXPECT_EQ(capture.countFormat("Migrated-away device %@ not found"), 2u);
}

TEST_F(MigrationTest, WatchNoticesReachTheMigratorReporterAndNotifications) {
  // Posts go to this in-process center so that they can be counted. It is global, so it is taken
  // out again before the test ends.
  auto center = platform::notify::useInProcess();
  // The only record marked active, and so the one whose ID the logged pairing report must carry.
  delegate_->addRecord(kWatchC, {{reg::ZRDevicePropertyIsActive, Value(true)}});
  platform::log::CaptureSink capture;
  entryPoints_->remoteObjectReceivedWatchMigrationCompletion(3);
  EXPECT_EQ(delegate_->migrator->statuses, std::vector<std::uint64_t>{3});
  // No report service here: the active device's report is only logged.
  EXPECT_TRUE(capture.containsMessage("Device-services pairing report of " + kWatchC.string()));

  std::vector<std::int32_t> responses;
  // The flag chooses the notification: true posts stopadvertising, false posts startadvertising.
  // Both are answered with 0.
  entryPoints_->remoteObjectReceivedMigrationRequestWithShouldCancel(true, [&](std::int32_t r) { responses.push_back(r); });
  entryPoints_->remoteObjectReceivedMigrationRequestWithShouldCancel(false, [&](std::int32_t r) { responses.push_back(r); });
  EXPECT_EQ(center->postCount("com.orvek.veskregistry.rvxplugin.stopadvertising"), 1u);
  EXPECT_EQ(center->postCount("com.orvek.veskregistry.rvxplugin.startadvertising"), 1u);
  platform::notify::setCenter(nullptr);
  EXPECT_EQ(responses, (std::vector<std::int32_t>{0, 0}));
}

}  // namespace
}  // namespace quellind::testing::migration_entry_points
