// The machine itself: start-up and its queue, restoring a stored state, puppet mode,
// retirement, the state timers on the virtual clock and what the machine writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/registry/pairing/tests/StateMachineFakes.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/Support.h"

namespace quellind::pairing::testing {
namespace {

using Strings = std::vector<std::string>;

const platform::Uuid kDevice = *platform::Uuid::parse("3A4B5C6D-7E8F-4901-A2B3-C4D5E6F70819");

TEST_F(MachineTest, AFreshMachineEntersUnpairedAtResumeThenTakesTheEventsThatWaited) {
  auto machine = makeMachine();
  machine->processEvent("HLNKivraOOBPairRequest");
  machine->processEvent("bluetoothOn");
  EXPECT_FALSE(machine->currentState()) << "nothing runs before resume";
  EXPECT_TRUE(journal().empty());

  machine->resume();
  EXPECT_EQ(machine->stateName(), "bluetoothAdvertising");
  EXPECT_EQ(journal(), (Strings{"clearTimeouts"}))
      << "unpaired was entered (freshStart) before the waiting request left it";
  const int noticesBefore = compatibility_->stateChangeNotices;
  clock_.runUntilIdle();
  EXPECT_EQ(compatibility_->stateChangeNotices, noticesBefore + 1) << "a notice is queued after start-up";

  forget();
  machine->resume();
  clock_.runUntilIdle();
  EXPECT_EQ(compatibility_->stateChangeNotices, 0) << "a second resume does nothing";
  EXPECT_EQ(machine->stateName(), "bluetoothAdvertising");
}

// A stored state is restored without its entry action and then hears "restarted": a
// restart in the middle of a pairing is a failure, elsewhere it is nothing.
TEST_F(MachineTest, RestoringEachStoredStateThenRestarted) {
  struct Case {
    const char* stored;
    const char* after;
    std::optional<std::int64_t> error;
  };
  const std::vector<Case> cases = {
      {"unpaired", "unpaired", std::nullopt},
      {"bluetoothDiscovering", "triggerRecoveryManager", std::nullopt},
      {"bluetoothAdvertising", "triggerRecoveryManager", std::nullopt},
      {"completeBTRVXPairing", "triggerRecoveryManager", 11},
      {"compatibilityUpdateState", "compatibilityUpdateState", std::nullopt},
      {"configure", "triggerRecoveryManager", 11},
      {"enablingDaemons", "triggerRecoveryManager", 11},
      {"finalizePairing", "triggerRecoveryManager", std::nullopt},
      {"paired", "paired", std::nullopt},
      {"pairedCompatibilityUpdateState", "pairedCompatibilityUpdateState", std::nullopt},
      {"pairedConfigureState", "pairedConfigureState", std::nullopt},
      {"migrationCheckState", "triggerRecoveryManager", std::nullopt},
      {"triggerRecoveryManager", "triggerRecoveryManager", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    forget();
    auto machine = makeMachine(storedRecord(c.stored));
    EXPECT_EQ(machine->currentStateName(), "") << "stored, not entered";
    machine->resume();
    clock_.runUntilIdle();
    EXPECT_EQ(machine->stateName(), c.after);
    const bool recovers = std::string(c.after) == "triggerRecoveryManager";
    // No entry action of the stored state ran: only the recovery's, when it is entered.
    EXPECT_EQ(journal(), recovers ? Strings{"startRecovery"} : Strings{});
    const auto& error = machine->record()->pairingError();
    EXPECT_EQ(error ? std::optional(error->code()) : std::nullopt, c.error);
    EXPECT_FALSE(machine->invalidated());
  }
}

// A migration held the machine in its check state when the process ended; at the next
// start the migration's rollback hands the machine back before it is resumed. The machine
// then leaves the stored state by that event, as it would have in the same process life,
// instead of taking the restart for a broken pairing and recovering (unpairing) it.
TEST_F(MachineTest, AStoredStateReleasedBeforeResumeLeavesByTheReleaseNotByRestarted) {
  auto machine = makeMachine(storedRecord("migrationCheckState"));
  machine->exitPuppetModeWithEvent("migrationJumpToCompatibilityUpdateState");
  clock_.runUntilIdle();
  EXPECT_EQ(machine->currentStateName(), "") << "nothing runs before resume";
  EXPECT_TRUE(journal().empty());

  machine->resume();
  clock_.runUntilIdle();
  EXPECT_EQ(machine->stateName(), "paired") << "through the compatibility update, the versions matching";
  const Strings calls = journal();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "startRecovery"), 0) << "no recovery was started";
  EXPECT_FALSE(machine->record()->pairingError());
  EXPECT_FALSE(machine->invalidated());

  // The same machine stored, with nobody to release it, is an interrupted migration that
  // no rollback will undo: recovery.
  forget();
  auto unreleased = makeMachine(storedRecord("migrationCheckState"));
  unreleased->resume();
  clock_.runUntilIdle();
  EXPECT_EQ(unreleased->stateName(), "triggerRecoveryManager");
}

// The release is written at once: a daemon stopped after the rollback released the
// machine but before the machine resumed finds the release in what it wrote, and the
// rollback, whose releasing step is already done, is not there to give it again.
TEST_F(MachineTest, AReleaseBeforeResumeIsWrittenAndSurvivesTheProcess) {
  auto machine = makeMachine(storedRecord("migrationCheckState"));
  std::optional<platform::Data> written;
  machine->setArchiver([&](const ZRStateMachine& saved) {
    auto data = platform::archive::KeyedArchiver::archivedData(saved);
    if (data.ok()) written = *data;
    return data.ok();
  });
  machine->exitPuppetModeWithEvent("migrationJumpToCompatibilityUpdateState");
  ASSERT_TRUE(written) << "the release was kept in memory only";

  forget();
  auto decoded = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRStateMachine>(*written);
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  auto next = makeMachine((*decoded)->record());
  next->resume();
  clock_.runUntilIdle();
  EXPECT_EQ(next->stateName(), "paired");
  const Strings calls = journal();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "startRecovery"), 0) << "the next start recovered the machine";

  // Delivered once: the machine written after the resume holds no release any more.
  auto again = platform::archive::KeyedArchiver::archivedData(*next);
  ASSERT_TRUE(again.ok());
  auto reread = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRStateMachine>(*again);
  ASSERT_TRUE(reread.ok());
  EXPECT_FALSE((*reread)->record()->startupReleaseEvent());
}

TEST_F(MachineTest, ARestartKeepsAnEarlierPairingError) {
  auto record = storedRecord("configure");
  record->setPairingError(platform::registry::zrGetPairingError(22));
  auto machine = makeMachine(record);
  machine->resume();
  EXPECT_EQ(machine->stateName(), "triggerRecoveryManager");
  EXPECT_EQ(machine->record()->pairingError()->code(), 22);
}

// A name this build does not know (or the check state's, which is never stored) cannot be
// resumed: recovery is requested and the machine retires, dropping what waited.
TEST_F(MachineTest, AStoredStateThatCannotBeResumedRequestsRecoveryAndRetires) {
  for (const char* stored : {"companionBackup", "compatibilityCheckState"}) {
    SCOPED_TRACE(stored);
    forget();
    world_->recovery->requested = false;
    platform::log::CaptureSink capture;
    auto machine = makeMachine(storedRecord(stored));
    machine->processEvent("HLNActivationComplete");
    machine->resume();
    clock_.runUntilIdle();
    EXPECT_TRUE(capture.containsFormat("Missing state %@ in state table %{public}@"));
    EXPECT_TRUE(world_->recovery->requested);
    EXPECT_TRUE(machine->invalidated());
    EXPECT_TRUE(machine->isBusy());
    EXPECT_EQ(machine->stateName(), "triggerRecoveryManager");
    EXPECT_FALSE(machine->delegate()) << "a retired machine lets go of the daemon";
    EXPECT_TRUE(journal().empty()) << "the waiting event had no effect";
  }
}

TEST_F(MachineTest, ARetiredMachineIgnoresEverything) {
  auto machine = machineIn("configure");
  world_->onQueue([&] { machine->processEvent("HLNActivationComplete"); });
  clock_.runUntilIdle();
  ASSERT_TRUE(machine->timer());
  forget();
  machine->invalidate();
  EXPECT_FALSE(machine->timer());
  EXPECT_EQ(machine->stateName(), "triggerRecoveryManager");
  machine->processEvent("daemonsEnabled");
  machine->resume();
  machine->setPuppetState("bluetoothDiscovering", {});
  machine->createTimeout("late", 5);
  clock_.advance(60);
  EXPECT_EQ(machine->stateName(), "triggerRecoveryManager");
  EXPECT_TRUE(machine->globalTimers().empty());
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(compatibility_->stateChangeNotices, 0);
}

// ---- Bad PIN count ----

TEST_F(MachineTest, ABadPINIsCountedOnceWhetherItArrivesBeforeOrAfterStartUpButNotInPuppetMode) {
  auto machine = makeMachine(storedRecord("unpaired"));
  machine->processEvent("bluetoothPairBadPINFailure");  // waits for the start-up
  machine->resume();
  EXPECT_EQ(machine->record()->report()->incorrectPINcount(), 1u);
  machine->processEvent("bluetoothPairBadPINFailure");
  EXPECT_EQ(machine->record()->report()->incorrectPINcount(), 2u);

  auto puppet = std::make_shared<RecordingPuppet>();
  machine->setPuppetState("bluetoothDiscovering", puppet);
  machine->processEvent("bluetoothPairBadPINFailure");
  EXPECT_EQ(machine->record()->report()->incorrectPINcount(), 2u);
  EXPECT_EQ(puppet->events, (Strings{"bluetoothPairBadPINFailure"}));
}

// ---- Puppet mode ----

// Driven as the migration's steps and the pairing coordinator drive it: through the
// daemon's machine interface.
TEST_F(MachineTest, PuppetModeMirrorsTheStateAndHandsEveryEventToThePuppet) {
  auto pairingMachine = machineIn("unpaired");
  ZRActiveMachine* machine = pairingMachine.get();
  EXPECT_FALSE(machine->hasPuppetDelegate());
  auto puppet = std::make_shared<RecordingPuppet>();
  machine->setPuppetState("bluetoothDiscovering", puppet);
  EXPECT_EQ(machine->stateName(), "bluetoothDiscovering");
  EXPECT_EQ(machine->currentStateName(), "bluetoothDiscovering");
  EXPECT_TRUE(machine->hasPuppetDelegate());
  EXPECT_EQ(compatibility_->stateChangeNotices, 1);
  EXPECT_TRUE(journal().empty()) << "no entry or exit action runs";
  EXPECT_TRUE(recoverySteps().empty());

  // Even an event of the mirrored state's table goes to the puppet.
  machine->processEvent("restarted");
  machine->processEvent("deviceDiscovered");
  EXPECT_EQ(puppet->events, (Strings{"restarted", "deviceDiscovered"}));
  EXPECT_EQ(machine->stateName(), "bluetoothDiscovering");

  // The same name again only swaps the puppet.
  auto second = std::make_shared<RecordingPuppet>();
  machine->setPuppetState("bluetoothDiscovering", second);
  EXPECT_EQ(compatibility_->stateChangeNotices, 1);
  machine->processEvent("bluetoothConnect");
  EXPECT_EQ(second->events, (Strings{"bluetoothConnect"}));

  machine->setPuppetState("completeBTRVXPairing", second);
  EXPECT_EQ(machine->stateName(), "completeBTRVXPairing");
  EXPECT_EQ(compatibility_->stateChangeNotices, 2);

  // Leaving: the event comes back through the daemon's active slot, later, and takes the
  // machine through the mirrored state's table.
  machine->exitPuppetModeWithEvent("tarnwickJumpToCheckState");
  EXPECT_FALSE(machine->hasPuppetDelegate());
  EXPECT_EQ(machine->stateName(), "completeBTRVXPairing");
  EXPECT_TRUE(journal().empty());
  clock_.runUntilIdle();
  EXPECT_EQ(journal(), (Strings{"processEvent:tarnwickJumpToCheckState"}));
  EXPECT_EQ(machine->stateName(), "configure");
  EXPECT_EQ(second->events.size(), 1u);
  EXPECT_EQ(compatibility_->requests, (std::vector<platform::registry::ZRCompatibilityState>{3}));
}

// An entry that names a next state passes through: the check's exit runs with the same
// event and only the last state is stored.
TEST_F(MachineTest, APassThroughStateIsNeverStored) {
  auto machine = machineIn("bluetoothAdvertising");
  platform::log::CaptureSink capture;
  machine->processEvent("tarnwickJumpToCheckState");
  EXPECT_EQ(machine->stateName(), "configure");
  EXPECT_EQ(capture.countFormat("state entry() returned state %@. Proceeding with stale event %@."), 1u);
  EXPECT_EQ(capture.countFormat("Switching from state %@ to state %@ because of event %@"), 1u);
  // One notice as each state is taken and one when the switch settles.
  EXPECT_EQ(compatibility_->stateChangeNotices, 3);
  EXPECT_EQ(compatibility_->requests, (std::vector<platform::registry::ZRCompatibilityState>{3}));
}

// A daemon made without the compatibility keeper still publishes every switch itself, and
// the check bounds the peer's version by the system's own maximum.
TEST_F(MachineTest, WithoutACompatibilityPublisherTheDaemonPublishesAndTheSystemMaximumBoundsTheCheck) {
  class CountingOperations final : public ZRLeastOperations {
   public:
    void notifyStateChanged() override { ++notices; }
    int notices = 0;
  };
  const auto systemMaximum =
      platform::registry::ZRPairingCompatibilityVersionInfo::systemVersions()->maxPairingCompatibilityVersion();
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {systemMaximum, "compatibilityUpdateState"},
      {systemMaximum + 1, "triggerRecoveryManager"},
  };
  for (const auto& [remoteVersion, next] : cases) {
    SCOPED_TRACE(remoteVersion);
    auto operations = std::make_shared<CountingOperations>();
    daemon_->seams.compatibility = nullptr;
    daemon_->seams.operations = operations;
    auto machine = machineIn("bluetoothAdvertising", [&](ZRStateMachineState& record) {
      record.setIsPairingVersionMismatched(true);
      record.setRemotePairingVersion(remoteVersion);
    });
    operations->notices = 0;
    machine->processEvent("tarnwickJumpToCheckState");
    EXPECT_EQ(machine->stateName(), next);
    EXPECT_GT(operations->notices, 0);
    EXPECT_EQ(compatibility_->stateChangeNotices, 0);
  }
}

// ---- State timers ----

TEST_F(MachineTest, EnablingDaemonsMovesOnAfterItsTimerCountedFromTheSettle) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended timers" : "plain timers");
    setExtendedPairingTimers(extended);
    const double length = extended ? 20 : 10;
    auto machine = machineIn("configure");
    world_->onQueue([&] { machine->processEvent("HLNActivationComplete"); });
    clock_.runUntilIdle();
    ASSERT_EQ(machine->stateName(), "enablingDaemons");
    ASSERT_TRUE(machine->timer());
    EXPECT_EQ(machine->timer()->duration(), length);
    clock_.advance(length - 0.001);
    EXPECT_EQ(machine->stateName(), "enablingDaemons") << "never early";
    clock_.advance(0.001);
    EXPECT_EQ(machine->stateName(), "finalizePairing");
    EXPECT_FALSE(machine->timer()) << "finalizePairing has no timer";
  }
}

TEST_F(MachineTest, ASuspendedStateTimerKeepsWhatWasLeftAcrossASleep) {
  auto machine = machineIn("configure");
  world_->onQueue([&] { machine->processEvent("HLNActivationComplete"); });
  clock_.runUntilIdle();
  clock_.advance(4);
  machine->suspendTimeout(std::nullopt);
  clock_.advance(3600);  // the phone sleeps with the timer suspended
  EXPECT_EQ(machine->stateName(), "enablingDaemons");
  EXPECT_DOUBLE_EQ(machine->timer()->remaining(), 6);
  machine->resumeTimeout(std::nullopt);
  clock_.advance(5.999);
  EXPECT_EQ(machine->stateName(), "enablingDaemons");
  clock_.advance(0.001);
  EXPECT_EQ(machine->stateName(), "finalizePairing");
}

TEST_F(MachineTest, GlobalTimeoutsKeepTheirFirstDurationAndDeliverTheirName) {
  auto machine = machineIn("paired");
  machine->createTimeout("pairingVersionMismatch", 30);
  machine->createTimeout("pairingVersionMismatch", 90);  // only resumes the existing one
  ASSERT_EQ(machine->globalTimers().count("pairingVersionMismatch"), 1u);
  EXPECT_EQ(machine->globalTimers().at("pairingVersionMismatch")->duration(), 30);
  machine->record()->setIsPairingVersionMismatched(true);
  clock_.advance(30);
  EXPECT_EQ(machine->stateName(), "pairedCompatibilityUpdateState") << "the expiry delivered the timer's name";
  EXPECT_TRUE(machine->globalTimers().empty());
}

TEST_F(MachineTest, RestartTimeoutRestartsOnlyARunningTimer) {
  setExtendedPairingTimers(true);
  auto machine = machineIn("unpaired");
  machine->createTimeout("running", 10);  // 20 s, extended
  machine->createTimeout("suspended", 10);
  machine->suspendTimeout(std::string("suspended"));
  clock_.advance(15);
  machine->restartTimeout("running");
  machine->restartTimeout("suspended");
  machine->restartTimeout("unknown");
  const auto& running = machine->globalTimers().at("running");
  EXPECT_EQ(running->duration(), 20) << "extended once, not twice";
  EXPECT_DOUBLE_EQ(running->remaining(), 20) << "counting again from the start";
  EXPECT_FALSE(machine->globalTimers().at("suspended")->isRunning());

  machine->clearTimeout(std::string("suspended"));
  EXPECT_EQ(machine->globalTimers().count("suspended"), 0u);
  machine->clearTimeouts();
  EXPECT_TRUE(machine->globalTimers().empty());
}

// ---- What the machine writes ----

TEST_F(MachineTest, TheRecordIsWrittenOnceForEachEventThatChangedIt) {
  auto machine = makeMachine(storedRecord("bluetoothAdvertising"));
  std::vector<std::string> written;
  machine->setArchiver([&](const ZRStateMachine& saved) {
    written.push_back(saved.record()->stateNameForLog());
    return true;
  });
  machine->processEvent("bluetoothOn");  // waits: nothing to write yet
  EXPECT_TRUE(written.empty());
  machine->resume();  // restore, restarted, the waiting event: one write
  EXPECT_EQ(written, (Strings{"triggerRecoveryManager"}));

  written.clear();
  auto fresh = machineIn("bluetoothAdvertising");
  fresh->setArchiver([&](const ZRStateMachine& saved) {
    written.push_back(saved.record()->stateNameForLog());
    return true;
  });
  fresh->processEvent("bluetoothConnect");  // unmatched
  EXPECT_TRUE(written.empty());
  fresh->processEvent("tarnwickJumpToCheckState");  // through the check to configure
  EXPECT_EQ(written, (Strings{"configure"}));
  fresh->processEvent("bluetoothPairBadPINFailure");
  EXPECT_EQ(written.size(), 2u) << "the count is part of the record";
  fresh->invalidate();
  fresh->processEvent("HLNActivationComplete");
  EXPECT_EQ(written.size(), 2u) << "a retired machine is not written by itself";
}

TEST_F(MachineTest, AnArchivedMachineComesBackWaitingWithItsRecord) {
  auto machine = machineIn("configure", [](ZRStateMachineState& record) {
    record.setDeviceID(kDevice);
    record.setAdvertisedName("Wrist 7");
    record.setRemotePairingVersion(9);
  });
  auto data = platform::archive::KeyedArchiver::archivedData(*machine);
  ASSERT_TRUE(data.ok());
  auto decoded = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRStateMachine>(*data);
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  auto restored = *decoded;
  EXPECT_EQ(restored->stateName(), "configure");
  EXPECT_EQ(restored->deviceID(), kDevice);
  EXPECT_EQ(restored->record()->advertisedName(), "Wrist 7");
  EXPECT_EQ(restored->record()->remotePairingVersion(), 9);
  EXPECT_TRUE(restored->record()->startupEventQueue()) << "a machine read from disk waits for resume";
  EXPECT_FALSE(restored->currentState());
}

// Earlier builds kept the daemon's view of the record inline; such a file still gives the
// paired device its machine instead of being set aside.
TEST(StateMachineArchiveTest, AMachineWrittenByAnEarlierBuildIsReadWithItsStateAndDevice) {
  struct EarlierMachine final : platform::archive::Codable {
    std::string_view className() const override { return ZRStateMachine::kClassName; }
    void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
      ::quellind::ZRStateMachineState view;
      view.setCurrentStateName(std::string("paired"));
      view.setDeviceID(kDevice);
      view.setAdvertisedName("Wrist 2");
      coder.encodeUuid("deviceID", kDevice);
      coder.encodeString("currentStateName", "paired");
      coder.encodeValue("state", platform::Value(view.encodeTo()));
    }
  };
  auto data = platform::archive::KeyedArchiver::archivedData(EarlierMachine{});
  ASSERT_TRUE(data.ok());
  auto decoded = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRStateMachine>(*data);
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  EXPECT_EQ((*decoded)->stateName(), "paired");
  EXPECT_EQ((*decoded)->deviceID(), kDevice);
  EXPECT_EQ((*decoded)->record()->advertisedName(), "Wrist 2");
  EXPECT_EQ((*decoded)->record()->compatibilityState(), 4);
  EXPECT_TRUE((*decoded)->record()->startupEventQueue());
}

TEST(StateMachineArchiveTest, AnArchiveWithoutTheRecordIsRefused) {
  auto data = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value(platform::Dictionary{}));
  ASSERT_TRUE(data.ok());
  auto decoded = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRStateMachine>(*data);
  EXPECT_FALSE(decoded.ok());
}

// ---- Programming errors ----

using MachineDeathTest = MachineTest;

TEST_F(MachineDeathTest, AnActionThatDeliversAnEventDirectlyEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto machine = machineIn("paired");
        delegate_->onStartRecovery = [&] { machine->processEvent("restarted"); };
        machine->processEvent("HLNUnpairRequest");
      },
      "FATAL ERROR: recursing");
}

}  // namespace
}  // namespace quellind::pairing::testing
