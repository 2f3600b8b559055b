// Every event of every state's table, in one table: the state the machine settles in, what
// it asked of the daemon and its components' peers, the recovery steps it added and the
// pairing error it recorded.
#include <gtest/gtest.h>

#include <set>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/pairing/tests/StateMachineFakes.h"
#include "platform/registry/Support.h"

namespace quellind::pairing::testing::pairing_states {
namespace {

using Strings = std::vector<std::string>;
namespace steps = ZRRecoverySteps;

const platform::Uuid kDevice = *platform::Uuid::parse("6B2C1F0A-2D3E-4F50-8A61-7B8C9DAEBF01");
const platform::Uuid kRequested = *platform::Uuid::parse("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0");
const platform::Uuid kDeviceBluetooth = *platform::Uuid::parse("B1B2B3B4-0000-4000-8000-0000000000C5");

struct Row {
  const char* state;
  const char* event;
  const char* next;        // the state stored afterwards
  Strings actions = {};    // the journal of the daemon and the fakes under its components
  Strings recoverySteps = {};  // in the order added
  std::optional<std::int64_t> error = std::nullopt;  // the pairing error code recorded
  bool versionsMismatched = false;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.state << " + " << row.event; }

// What entering a state asks for, as the rows below repeat it.
const Strings kRecovery = {"startRecovery"};
// The root helper is asked to enable the daemons (its answer is held, so the machine
// waits in the state).
const Strings kEnabling = {"daemons on", "pushVersion4CompatibilityMessageIfNeeded"};
const Strings kEnablingSteps = {steps::kBackup, steps::kDisableDaemons};
// The messaging service is told the set-up completed; the device has no record, so no
// Bluetooth identifier goes with it.
const Strings kFinalize = {"setupCompleted none"};
const Strings kFinalizeSteps = {steps::kNimbraDeletePaymentCards, steps::kTriggerHealthSync};

std::vector<Row> rows() {
  std::vector<Row> all = {
      // unpaired: leaving it adds the erase of the registry state.
      {"unpaired", "HLNCompanionOOBPairRequest", "bluetoothDiscovering", {}, {steps::kObliterate}},
      {"unpaired", "HLNKivraOOBPairRequest", "bluetoothAdvertising", {}, {steps::kObliterate}},
      {"unpaired", "HLNCompanionPasscodePairRequest", "bluetoothDiscovering", {}, {steps::kObliterate}},
      {"unpaired", "HLNKivraPasscodePairRequest", "bluetoothAdvertising", {}, {steps::kObliterate}},
      // The Bluetooth states pass through the check to configure with matching versions.
      {"bluetoothDiscovering", "tarnwickJumpToCheckState", "configure", {}, {steps::kDeleteAccounts}},
      {"bluetoothDiscovering", "restarted", "triggerRecoveryManager", kRecovery, {}},
      {"bluetoothAdvertising", "tarnwickJumpToCheckState", "configure", {}, {steps::kDeleteAccounts}},
      {"bluetoothAdvertising", "restarted", "triggerRecoveryManager", kRecovery, {}},
      {"completeBTRVXPairing", "tarnwickJumpToCheckState", "configure", {}, {steps::kDeleteAccounts}},
      {"completeBTRVXPairing", "restarted", "triggerRecoveryManager", kRecovery, {}, 11},
      // With differing versions the check sends the pairing to the update state.
      {"completeBTRVXPairing", "tarnwickJumpToCheckState", "compatibilityUpdateState", {}, {}, {}, true},
      {"compatibilityUpdateState", "HLNPairingModeRequestConfigure", "configure", {}, {steps::kDeleteAccounts}},
      {"configure", "HLNActivationComplete", "enablingDaemons", kEnabling, kEnablingSteps},
      {"configure", "HLNPairingModeRequestNormal", "enablingDaemons", kEnabling, kEnablingSteps},
      {"configure", "restarted", "triggerRecoveryManager", kRecovery, {}, 11},
      {"enablingDaemons", "timeout", "finalizePairing", kFinalize, kFinalizeSteps},
      {"enablingDaemons", "daemonEnableFailed", "finalizePairing", kFinalize, kFinalizeSteps},
      {"enablingDaemons", "daemonsEnabled", "finalizePairing", kFinalize, kFinalizeSteps},
      {"enablingDaemons", "restarted", "triggerRecoveryManager", kRecovery, {}, 11},
      {"enablingDaemons", "HLNAbortPairing", "triggerRecoveryManager", kRecovery, {}, 19},
      {"enablingDaemons", "diskFull", "triggerRecoveryManager", kRecovery, {}, 27},
      {"finalizePairing", "rvxLocalPairingSetupCompleted", "paired", {}, {}},
      {"finalizePairing", "rvxLocalPairingAPIFailure", "triggerRecoveryManager", kRecovery, {}},
      {"finalizePairing", "restarted", "triggerRecoveryManager", kRecovery, {}},
      {"finalizePairing", "HLNAbortPairing", "triggerRecoveryManager", kRecovery, {}},
      {"finalizePairing", "diskFull", "triggerRecoveryManager", kRecovery, {}},
      {"paired", "HLNUnpairRequest", "triggerRecoveryManager", kRecovery, {}},
      {"paired", "RVXUnpairRequest", "triggerRecoveryManager", kRecovery, {}},
      {"paired", "pairingVersionMismatch", "pairedCompatibilityUpdateState",
       {"displayRunVazudaDialog:0", "clearRedisplayRunVazudaAlertTimer"}, {}, {}, true},
      {"pairedCompatibilityUpdateState", "HLNUnpairRequest", "triggerRecoveryManager", kRecovery, {}, {}, true},
      {"pairedCompatibilityUpdateState", "RVXUnpairRequest", "triggerRecoveryManager", kRecovery, {}, {}, true},
      {"pairedCompatibilityUpdateState", "bluetoothOff", "pairedCompatibilityUpdateState", {}, {}, {}, true},
      {"pairedCompatibilityUpdateState", "redisplayRunVazudaDialog", "pairedCompatibilityUpdateState",
       {"displayRunVazudaDialog:0", "clearRedisplayRunVazudaAlertTimer"}, {}, {}, true},
      {"pairedCompatibilityUpdateState", "HLNPairingModeRequestConfigure", "pairedCompatibilityUpdateState", {}, {},
       {}, true},
      // The versions match again: the update state passes on to paired on its own entry.
      {"pairedCompatibilityUpdateState", "pairingVersionMatched", "paired", {}, {}},
      {"pairedConfigureState", "HLNActivationComplete", "paired", {}, {}},
      {"pairedConfigureState", "HLNPairingModeRequestNormal", "paired", {}, {}},
      {"pairedConfigureState", "HLNActivationFailed", "triggerRecoveryManager", kRecovery, {}},
      {"pairedConfigureState", "HLNUnpairRequest", "triggerRecoveryManager", kRecovery, {}},
      {"pairedConfigureState", "RVXUnpairRequest", "triggerRecoveryManager", kRecovery, {}},
      {"pairedConfigureState", "remotePairingModeRequestFailedToSend", "triggerRecoveryManager", kRecovery, {}},
      {"migrationCheckState", "restarted", "triggerRecoveryManager", kRecovery, {}},
      {"migrationCheckState", "migrationJumpToCompatibilityUpdateState", "pairedCompatibilityUpdateState", {}, {}, {},
       true},
      {"triggerRecoveryManager", "restarted", "triggerRecoveryManager", kRecovery, {}},
  };
  // The failures of the check and configure phases, each with its error.
  const std::vector<std::pair<const char*, std::int64_t>> failures = {
      {"lostHLNConnectionToClient", 8},   {"pairingClientSuspended", 26},
      {"RVXUnpairRequest", 15},           {"HLNActivationFailed", 17},
      {"HLNCompanionOOBPairRequest", 16}, {"HLNKivraOOBPairRequest", 16},
      {"HLNUnpairRequest", 16},           {"HLNAbortPairing", 19},
      {"initialPropertiesSendFailure", 22}, {"remotePairingModeRequestFailedToSend", 24},
      {"diskFull", 27}};
  for (const auto& [event, code] : failures) {
    all.push_back({"compatibilityUpdateState", event, "triggerRecoveryManager", kRecovery, {}, code});
    all.push_back({"configure", event, "triggerRecoveryManager", kRecovery, {}, code});
  }
  return all;
}

class PairingStatesTest : public MachineTest, public ::testing::WithParamInterface<Row> {};

TEST_P(PairingStatesTest, EventLeadsToItsStateWithItsActions) {
  const Row& row = GetParam();
  auto machine = machineIn(row.state, [&](ZRStateMachineState& record) {
    record.setDeviceID(kDevice);
    record.setIsPairingVersionMismatched(row.versionsMismatched);
    record.setRemotePairingVersion(4);
  });
  ASSERT_EQ(machine->stateName(), row.state);
  // On the registry queue, as in the daemon: the components the states call insist on it.
  world_->onQueue([&] { machine->processEvent(row.event); });
  clock_.runUntilIdle();

  EXPECT_EQ(machine->stateName(), row.next);
  ASSERT_TRUE(machine->currentState());
  EXPECT_EQ(machine->currentState()->stateName(), row.next);
  EXPECT_EQ(journal(), row.actions);
  EXPECT_EQ(recoverySteps(), row.recoverySteps);
  const auto& error = machine->record()->pairingError();
  if (row.error) {
    ASSERT_TRUE(error) << "no pairing error recorded";
    EXPECT_EQ(error->code(), *row.error);
  } else {
    EXPECT_FALSE(error) << error->description();
  }
  // The wrist device is asked to follow the state the machine settled in.
  ASSERT_FALSE(compatibility_->requests.empty());
  EXPECT_EQ(compatibility_->requests.back(),
            ZRStateMachineState::compatibilityStateWithStateName(std::string(row.next)));
}

INSTANTIATE_TEST_SUITE_P(EveryTableEntry, PairingStatesTest, ::testing::ValuesIn(rows()));

TEST(PairingStatesTableTest, TheRowsCoverEveryEventOfEveryTable) {
  std::set<std::pair<std::string, std::string>> covered;
  for (const auto& row : rows()) covered.emplace(row.state, row.event);
  for (const ZRState* state : ZRAllStates()) {
    auto table = state->eventStateTransitionTable();
    if (!table) {
      EXPECT_EQ(state->stateName(), "compatibilityCheckState") << "only the check state has no table";
      continue;
    }
    for (const auto& [event, next] : *table) {
      EXPECT_TRUE(covered.count({state->stateName(), event})) << state->stateName() << " + " << event;
    }
  }
  EXPECT_EQ(ZRAllStates().size(), 14u);
}

// An event no table of the state names leaves the machine where it is, and so does every
// event of the Bluetooth and messaging layers outside puppet mode.
TEST_F(MachineTest, UnmatchedEventsChangeNothing) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"unpaired", "bluetoothPairComplete"},     {"unpaired", "timeout"},
      {"paired", "HLNActivationComplete"},       {"configure", "RVXAccountAndDevicePresent"},
      {"triggerRecoveryManager", "HLNUnpairRequest"}, {"pairedCompatibilityUpdateState", "initialPropertiesSent"},
  };
  for (const auto& [state, event] : cases) {
    SCOPED_TRACE(std::string(state) + " + " + event);
    auto machine = machineIn(state, [](ZRStateMachineState& record) { record.setIsPairingVersionMismatched(true); });
    world_->onQueue([&] { machine->processEvent(event); });
    clock_.runUntilIdle();
    EXPECT_EQ(machine->stateName(), state);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(compatibility_->stateChangeNotices, 0);
  }
}

// ---- Entry and exit actions beyond the table ----

TEST_F(MachineTest, UnpairedEntryForgetsThePairingAndEndsBluetoothWorkOnlyWhenBluetoothIsOn) {
  for (bool bluetoothOn : {true, false}) {
    SCOPED_TRACE(bluetoothOn ? "Bluetooth on" : "Bluetooth off");
    auto record = std::make_shared<ZRStateMachineState>();
    record->setDeviceID(kDevice);
    record->setAdvertisedName("Wrist 41");
    record->setOperationOOBKey(platform::Data{1, 2, 3});
    record->setLastCompatibilityDialogDisplayDate(platform::Date::now());
    record->setIsBluetoothOn(bluetoothOn);
    forget();
    auto machine = makeMachine(record);
    machine->createTimeout("someTimeout", 30);
    machine->resume();
    clock_.runUntilIdle();
    EXPECT_EQ(machine->stateName(), "unpaired");
    EXPECT_FALSE(record->deviceID());
    EXPECT_FALSE(record->advertisedName());
    EXPECT_FALSE(record->operationOOBKey());
    EXPECT_FALSE(record->lastCompatibilityDialogDisplayDate());
    EXPECT_TRUE(machine->globalTimers().empty()) << "the daemon cleared the machine's timeouts";
    Strings expected = {"clearTimeouts"};
    if (bluetoothOn) expected.push_back("stopScan");
    EXPECT_EQ(journal(), expected);
  }
}

TEST_F(MachineTest, LeavingUnpairedTakesTheRequestedDeviceOnlyForACompanionPasscodeRequest) {
  for (const char* event : {"HLNCompanionPasscodePairRequest", "HLNKivraPasscodePairRequest"}) {
    SCOPED_TRACE(event);
    auto machine = machineIn("unpaired");
    machine->record()->setDeviceID(kDevice);
    machine->record()->setHlnPairRequestDeviceID(kRequested);
    world_->onQueue([&] { machine->processEvent(event); });
    clock_.runUntilIdle();
    const bool takesRequest = std::string(event) == "HLNCompanionPasscodePairRequest";
    EXPECT_EQ(machine->deviceID(), takesRequest ? std::optional(kRequested) : std::nullopt);
  }
}

TEST_F(MachineTest, CheckWithANewerWristDeviceFailsWithVersionTooOldOnlyWhenNoErrorCameFirst) {
  struct Case {
    std::int64_t remoteVersion;
    std::optional<std::int64_t> earlierError;
    const char* next;
    std::optional<std::int64_t> error;
  };
  const std::vector<Case> cases = {
      {5, std::nullopt, "triggerRecoveryManager", 25},
      {5, 7, "triggerRecoveryManager", 7},
      {4, std::nullopt, "compatibilityUpdateState", std::nullopt},
      {3, std::nullopt, "compatibilityUpdateState", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remoteVersion);
    auto machine = machineIn("bluetoothAdvertising", [&](ZRStateMachineState& record) {
      record.setIsPairingVersionMismatched(true);
      record.setRemotePairingVersion(c.remoteVersion);
      if (c.earlierError) record.setPairingError(platform::registry::zrGetPairingError(*c.earlierError));
    });
    world_->onQueue([&] { machine->processEvent("tarnwickJumpToCheckState"); });
    clock_.runUntilIdle();
    EXPECT_EQ(machine->stateName(), c.next);
    const auto& error = machine->record()->pairingError();
    EXPECT_EQ(error ? std::optional(error->code()) : std::nullopt, c.error);
    EXPECT_EQ(journal(), std::string(c.next) == "triggerRecoveryManager" ? kRecovery : Strings{});
  }
}

// The device's record, with the Bluetooth identifier the messaging service knows it by.
void addDeviceRecord(PairingWorld& world) {
  world.addRecord(kDevice,
                  {{platform::registry::ZRDevicePropertyBluetoothIdentifier, platform::Value(kDeviceBluetooth)}});
  world.localPairing->paired = {kDeviceBluetooth};
}

TEST_F(MachineTest, EnablingDaemonsGoesOnToFinalizeWhenTheRootHelperAnswers) {
  addDeviceRecord(*world_);
  auto machine = machineIn("configure", [](ZRStateMachineState& record) { record.setDeviceID(kDevice); });
  world_->onQueue([&] { machine->processEvent("HLNActivationComplete"); });
  clock_.runUntilIdle();
  ASSERT_EQ(machine->stateName(), "enablingDaemons");
  forget();

  ASSERT_TRUE(world_->root->answer());
  clock_.runUntilIdle();
  EXPECT_EQ(journal(), (Strings{"processEvent:daemonsEnabled", "setupCompleted " + kDeviceBluetooth.string()}))
      << "the messaging service hears of the machine's device by its Bluetooth identifier";
  EXPECT_EQ(machine->stateName(), "finalizePairing");
}

TEST_F(MachineTest, FinalizeCompletionOnAnotherQueueMarksPairedAndForgetsTheKeyBeforeTheEvent) {
  addDeviceRecord(*world_);
  auto machine = machineIn("enablingDaemons", [](ZRStateMachineState& record) { record.setDeviceID(kDevice); });
  machine->record()->setOperationOOBKey(platform::Data{9, 9});
  world_->onQueue([&] { machine->processEvent("daemonsEnabled"); });
  clock_.runUntilIdle();
  ASSERT_EQ(machine->stateName(), "finalizePairing");
  forget();

  std::optional<bool> pairedAtEvent, keyAtEvent;
  activeSlot_->beforeEvent = [&](const std::string&) {
    pairedAtEvent = world_->record(kDevice)->isPaired();
    keyAtEvent = machine->record()->operationOOBKey().has_value();
  };
  // The service answers on a queue of its own.
  ASSERT_TRUE(world_->localPairing->answerSetup());
  clock_.runUntilIdle();
  EXPECT_EQ(journal(), (Strings{"processEvent:rvxLocalPairingSetupCompleted"}));
  EXPECT_EQ(pairedAtEvent, true);
  EXPECT_EQ(keyAtEvent, false);
  EXPECT_TRUE(world_->record(kDevice)->isPaired());
  EXPECT_EQ(machine->stateName(), "paired");
}

TEST_F(MachineTest, FinalizeFailureFallsIntoRecovery) {
  auto machine = machineIn("enablingDaemons", [](ZRStateMachineState& record) { record.setDeviceID(kDevice); });
  world_->onQueue([&] { machine->processEvent("daemonsEnabled"); });
  clock_.runUntilIdle();
  forget();
  ASSERT_TRUE(world_->localPairing->answerSetup(platform::Error::withDescription("test.messaging", 3, "refused")));
  clock_.runUntilIdle();
  EXPECT_EQ(journal(), (Strings{"processEvent:rvxLocalPairingAPIFailure", "startRecovery"}));
  EXPECT_EQ(machine->stateName(), "triggerRecoveryManager");
}

// Without the messaging upkeep nobody can complete the set-up: the machine hears the
// failure after its entry, not inside it, and recovers.
TEST_F(MachineTest, FinalizeWithoutTheMessagingUpkeepFailsBehindTheEntry) {
  world_->rvxUpkeep = nullptr;
  auto machine = machineIn("enablingDaemons", [](ZRStateMachineState& record) { record.setDeviceID(kDevice); });
  std::optional<std::string> stateAtFailure;
  activeSlot_->beforeEvent = [&](const std::string&) { stateAtFailure = machine->stateName(); };
  world_->onQueue([&] { machine->processEvent("daemonsEnabled"); });
  clock_.runUntilIdle();
  EXPECT_EQ(stateAtFailure, std::optional<std::string>("finalizePairing"));
  EXPECT_EQ(journal(), (Strings{"processEvent:rvxLocalPairingAPIFailure", "startRecovery"}));
  EXPECT_EQ(machine->stateName(), "triggerRecoveryManager");
  EXPECT_FALSE(world_->record(kDevice)) << "no record was made or paired";
}

// The recovery steps pile up as a pairing advances, so a recovery undoes what was done.
TEST_F(MachineTest, AWholePairingAddsItsRecoveryStepsInOrder) {
  auto machine = machineIn("unpaired");
  machine->record()->setHlnPairRequestDeviceID(kDevice);
  world_->onQueue([&] { machine->processEvent("HLNCompanionPasscodePairRequest"); });
  clock_.runUntilIdle();
  world_->onQueue([&] {
    machine->processEvent("tarnwickJumpToCheckState");
    machine->processEvent("HLNActivationComplete");
    machine->processEvent("daemonsEnabled");
  });
  clock_.runUntilIdle();
  ASSERT_TRUE(world_->localPairing->answerSetup());
  clock_.runUntilIdle();
  EXPECT_EQ(machine->stateName(), "paired");
  EXPECT_EQ(recoverySteps(),
            (Strings{steps::kObliterate, steps::kDeleteAccounts, steps::kBackup, steps::kDisableDaemons,
                     steps::kNimbraDeletePaymentCards, steps::kTriggerHealthSync}));
  EXPECT_EQ(compatibility_->requests, (std::vector<platform::registry::ZRCompatibilityState>{0, 3, 4, 4, 4}));
}

TEST_F(MachineTest, RunCompanionDialogWaitsForTheFirstUnlockThenShowsOnce) {
  world_->daemon->cachedUnlocked = false;
  auto machine = machineIn("paired", [](ZRStateMachineState& record) { record.setIsPairingVersionMismatched(true); });
  world_->onQueue([&] { machine->processEvent("pairingVersionMismatch"); });
  clock_.runUntilIdle();
  EXPECT_EQ(machine->stateName(), "pairedCompatibilityUpdateState");
  EXPECT_TRUE(journal().empty()) << "nothing shown while locked since boot";
  EXPECT_FALSE(machine->record()->lastCompatibilityDialogDisplayDate());

  world_->daemon->cachedUnlocked = true;
  world_->onQueue([&] { machine->processEvent("redisplayRunVazudaDialog"); });
  clock_.runUntilIdle();
  EXPECT_EQ(journal(), (Strings{"displayRunVazudaDialog:0", "clearRedisplayRunVazudaAlertTimer"}));
  EXPECT_TRUE(machine->record()->lastCompatibilityDialogDisplayDate());

  forget();
  world_->onQueue([&] { machine->processEvent("redisplayRunVazudaDialog"); });
  clock_.runUntilIdle();
  EXPECT_EQ(journal(), (Strings{"clearRedisplayRunVazudaAlertTimer"})) << "shown once only";

  // Back to paired, then the date is forgotten for the next mismatch.
  machine->record()->setIsPairingVersionMismatched(false);
  world_->onQueue([&] { machine->processEvent("pairingVersionMatched"); });
  clock_.runUntilIdle();
  EXPECT_EQ(machine->stateName(), "paired");
  EXPECT_FALSE(machine->record()->lastCompatibilityDialogDisplayDate());
}

TEST_F(MachineTest, EnteringPairedWithMismatchedVersionsPassesOnToTheUpdateState) {
  auto machine = machineIn("finalizePairing", [](ZRStateMachineState& record) { record.setIsPairingVersionMismatched(true); });
  world_->onQueue([&] { machine->processEvent("rvxLocalPairingSetupCompleted"); });
  clock_.runUntilIdle();
  EXPECT_EQ(machine->stateName(), "pairedCompatibilityUpdateState");
  // Entered with the stale event, the update state shows no dialog.
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(compatibility_->requests, (std::vector<platform::registry::ZRCompatibilityState>{2}));
}

}  // namespace
}  // namespace quellind::pairing::testing::pairing_states
