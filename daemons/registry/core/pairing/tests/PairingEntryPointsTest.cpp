#include <gtest/gtest.h>

#include <string>

#include "daemons/registry/core/pairing/tests/PairingTestSupport.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing {
namespace {

constexpr const char* kOverriddenVersions =
    "Local compatibility versions have been overridden via defaults at com.orvek.VeskRegistry. min: %lld->%lld  "
    "max: %lld->%lld  qsMin: %lld->%lld";

using platform::Dictionary;
using platform::Uuid;
using platform::Value;

const Uuid kNew = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kPaired = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const platform::Data kKey = {1, 2, 3, 4};
constexpr const char* kName = "Kivra AB12C";

class EntryPointsTest : public PairingTest {
 protected:
  void SetUp() override { delegate_->addRecord(kNew, {{reg::ZRDevicePropertyAdvertisedName, Value(kName)}}); }

  void requestOOB(RecordedReply& reply, Dictionary options = {}) {
    onQueue([&] { pairing_->hlnCompanionOOBDiscoverAndPairWithName(kName, kKey, options, reply.reply()); });
  }
  void requestPasscode(RecordedReply& reply, const Uuid& id = kNew, Dictionary options = {}) {
    onQueue([&] { pairing_->hlnCompanionPasscodePairWithDeviceID(id, options, reply.reply()); });
  }
  void pairedRecord(std::int64_t version) {
    delegate_->addRecord(kPaired, {{reg::ZRDevicePropertyIsPaired, Value(true)},
                                   {reg::ZRDevicePropertyMaxPairingCompatibilityVersion, Value(version)}});
  }
  void writeMagnet(Dictionary magnet) {
    ASSERT_TRUE(defaults_->setAppValue(kZRBluetoothMagnetPreference, Value(std::move(magnet)),
                                       kZRBluetoothDebugDefaultsDomain)
                    .ok());
  }
};

// The refusals of both phone-side requests, in their order: each case names the first
// check it should fail, with everything after it failing too.
TEST_F(EntryPointsTest, PhoneSideChecksRunInTheirOrder) {
  struct Case {
    const char* name;
    bool lowVersionPaired;
    bool bluetoothOn;
    const char* stateName;  // nullptr: no state yet
    bool restricted;
    bool unknownDevice;
    std::int64_t oobCode, passcodeCode;  // 0: passes
  } cases[] = {
      {"idle", false, true, nullptr, false, false, 0, 0},
      {"advertising may restart", false, true, "bluetoothAdvertising", false, false, 0, 0},
      {"paired with another device", false, true, "paired", false, false, 0, 0},
      {"cannot pair another comes first", true, false, "configure", true, true, 36, 36},
      {"Bluetooth off", false, false, "configure", true, true, 9, 9},
      {"unknown device with Bluetooth on", false, true, "configure", true, true, 3, 4},
      {"busy", false, true, "completeBTRVXPairing", true, false, 3, 3},
      {"restricted after the Bluetooth and idle checks", false, true, "unpaired", true, false, 30, 30},
  };
  for (const auto& c : cases) {
    for (bool passcode : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (passcode ? " (passcode)" : " (out of band)"));
      delegate_ = std::make_shared<FakePairingDelegate>(registryQueue_);
      pairing_ = makeEntryPoints();
      delegate_->addRecord(kNew, {{reg::ZRDevicePropertyAdvertisedName, Value(kName)}});
      if (c.lowVersionPaired) pairedRecord(5);
      delegate_->state.setIsBluetoothOn(c.bluetoothOn);
      if (c.stateName) delegate_->state.setCurrentStateName(std::string(c.stateName));
      delegate_->policy->restricted = c.restricted;
      delegate_->recovery->addStep(kZRRecoveryStepRemoteUnpair);

      RecordedReply reply;
      if (passcode) {
        requestPasscode(reply, c.unknownDevice ? *Uuid::parse("99999999-9999-4999-8999-999999999999") : kNew);
      } else {
        requestOOB(reply);
      }
      std::int64_t expected = passcode ? c.passcodeCode : c.oobCode;
      if (expected == 0) {
        // Handed over only once the forced switch to no device completes.
        EXPECT_FALSE(reply.answered());
        EXPECT_TRUE(delegate_->called("transactionAndVote"));
        EXPECT_TRUE(delegate_->called("switch none forced type 2"));
        delegate_->completeSwitches();
        EXPECT_EQ(reply.code(), 0);
        continue;
      }
      EXPECT_EQ(reply.code(), expected);
      EXPECT_FALSE(delegate_->called("transactionAndVote"));
      EXPECT_TRUE(delegate_->switchCompletions().empty());
      EXPECT_TRUE(delegate_->coordinator->calls.empty());
      // Only a busy refusal aborts the pairing that runs, after the answer.
      EXPECT_EQ(delegate_->called("startRecovery"), expected == 3);
      if (expected == 3) {
        ASSERT_TRUE(delegate_->state.pairingError());
        EXPECT_EQ(delegate_->state.pairingError()->code(), kZRPairingErrorUserRequestedAbort);
      }
    }
  }
}

// With no Bluetooth pairer behind the coordinator every request that passes its checks is
// refused with error 5 before anything changes, rather than answered as begun.
TEST_F(EntryPointsTest, ACoordinatorThatCannotPairRefusesEveryRequestBeforeItChangesAnything) {
  readyToPair();
  delegate_->coordinator->canStart = false;
  delegate_->calls.clear();
  delegate_->log.clear();
  RecordedReply oob, passcode;
  requestOOB(oob);
  requestPasscode(passcode);
  EXPECT_EQ(oob.code(), 5);
  EXPECT_EQ(passcode.code(), 5);
  EXPECT_TRUE(delegate_->coordinator->calls.empty());
  EXPECT_FALSE(delegate_->called("transactionAndVote"));
  EXPECT_FALSE(delegate_->called("switch none forced type 2"));
}

TEST_F(EntryPointsTest, OutOfBandHandOverRecordsTheRequestEvenWhenTheSwitchFails) {
  struct Case {
    const char* name;
    Value version;
    std::optional<std::int64_t> recorded;
  } cases[] = {
      {"number", Value(7), 7},
      {"string", Value("7"), std::nullopt},
      {"absent", Value(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->state = ZRStateMachineState();
    readyToPair();
    delegate_->calls.clear();
    delegate_->log.clear();
    delegate_->coordinator->calls.clear();
    delegate_->startPushing();
    Dictionary options;
    if (!c.version.isNull()) options.set(reg::ZRPairOptionKivraPairingVersion, c.version);

    RecordedReply reply;
    requestOOB(reply, options);
    // The start is the moment of the hand-over, not of the request.
    clock_.advance(5);
    double handOver = platform::Date::now().unixTime();
    delegate_->completeSwitches(platform::Error("switch", 12345));

    EXPECT_EQ(reply.code(), 0);
    const auto& state = delegate_->state;
    EXPECT_EQ(state.hlnPairRequestAdvertisedName(), kName);
    EXPECT_EQ(state.hlnPairingRequestOOBKey(), kKey);
    ASSERT_TRUE(state.pairingStartTime());
    EXPECT_DOUBLE_EQ(state.pairingStartTime()->unixTime(), handOver);
    EXPECT_EQ(state.pairingReport().kivraMaxPairingVersion, c.recorded);
    EXPECT_EQ(delegate_->coordinator->calls, std::vector<std::string>{"oob Kivra AB12C key 4"});
    EXPECT_FALSE(delegate_->pushing());  // the pairing ended the push
  }
}

TEST_F(EntryPointsTest, PasscodeHandOverUsesTheRecordsAdvertisedName) {
  readyToPair();
  RecordedReply reply;
  Dictionary options;
  options.set(reg::ZRPairOptionKivraPairingVersion, Value(9));
  requestPasscode(reply, kNew, options);
  delegate_->completeSwitches();

  EXPECT_EQ(reply.code(), 0);
  EXPECT_EQ(delegate_->state.hlnPairRequestAdvertisedName(), kName);
  EXPECT_EQ(delegate_->state.hlnPairRequestDeviceID(), kNew);
  EXPECT_FALSE(delegate_->state.hlnPairingRequestOOBKey());
  EXPECT_EQ(delegate_->state.pairingReport().kivraMaxPairingVersion, 9);
  EXPECT_EQ(delegate_->coordinator->calls, std::vector<std::string>{"passcode Kivra AB12C " + kNew.string()});
}

TEST_F(EntryPointsTest, RequestsWaitForTheDelayedQueueAndAreCheckedWhenItResumes) {
  delegate_->setVersions(std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 8, 6, true));
  platform::log::CaptureSink capture;
  delayQueue_->suspend();
  RecordedReply oob, wrist;
  requestOOB(oob);
  onQueue([&] { pairing_->hlnKivraOOBAdvertiseAndPairWithName(kName, wrist.reply()); });
  // The report decision and the keeper's log of overridden versions are made at once; the
  // checks wait.
  EXPECT_EQ(capture.countFormat(kOverriddenVersions), 2u);
  EXPECT_FALSE(delegate_->called("switch none forced type 2"));
  EXPECT_FALSE(oob.answered());
  EXPECT_FALSE(wrist.answered());

  // Checked against the state of the moment the queue resumes.
  readyToPair();
  delayQueue_->resume();
  clock_.runUntilIdle();
  EXPECT_TRUE(delegate_->called("switch none forced type 2"));
  delegate_->completeSwitches();
  EXPECT_EQ(oob.code(), 0);
  // In the order they were made.
  EXPECT_EQ(delegate_->coordinator->calls,
            (std::vector<std::string>{"advertise Kivra AB12C mode 3", "oob Kivra AB12C key 4"}));
  EXPECT_FALSE(wrist.answered());
}

TEST_F(EntryPointsTest, WristSideOutOfBandAnswersWhenThePairingHasStarted) {
  readyToPair();
  RecordedReply reply;
  onQueue([&] { pairing_->hlnKivraOOBAdvertiseAndPairWithName(kName, reply.reply()); });

  EXPECT_FALSE(reply.answered());
  EXPECT_TRUE(delegate_->called("transactionAndVote"));
  EXPECT_EQ(delegate_->state.hlnPairRequestAdvertisedName(), kName);
  EXPECT_TRUE(delegate_->state.pairingStartTime());
  EXPECT_EQ(delegate_->coordinator->calls, std::vector<std::string>{"advertise Kivra AB12C mode 3"});
  // No stand-alone check, no version gate, no switch.
  EXPECT_TRUE(delegate_->switchCompletions().empty());

  ASSERT_EQ(delegate_->coordinator->getStartedBlocks.size(), 1u);
  auto started = delegate_->coordinator->getStartedBlocks.front();
  started();
  started();
  EXPECT_EQ(reply.code(), 0);  // exactly one answer
}

TEST_F(EntryPointsTest, WristSideRefusals) {
  struct Case {
    const char* name;
    bool passcode;
    bool bluetoothOn, coordinatorPairing;
    std::int64_t code;
    bool aborts;
  } cases[] = {
      {"out of band, Bluetooth off", false, false, true, 9, false},
      {"out of band, coordinator pairing", false, true, true, 3, true},
      {"passcode, Bluetooth off", true, false, false, 9, false},
      // The coordinator would ignore the start and never report it.
      {"passcode, coordinator pairing", true, true, true, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->calls.clear();
    delegate_->log.clear();
    delegate_->coordinator->calls.clear();
    delegate_->state.setCurrentStateName(std::string("bluetoothDiscovering"));
    delegate_->state.clearPairingError();
    delegate_->recovery->addStep(kZRRecoveryStepRemoteUnpair);
    delegate_->state.setIsBluetoothOn(c.bluetoothOn);
    delegate_->coordinator->pairing = c.coordinatorPairing;
    RecordedReply reply;
    onQueue([&] {
      if (c.passcode) {
        pairing_->hlnKivraPasscodeAdvertiseAndPairWithName(kName, reply.reply());
      } else {
        pairing_->hlnKivraOOBAdvertiseAndPairWithName(kName, reply.reply());
      }
    });
    EXPECT_EQ(reply.code(), c.code);
    EXPECT_FALSE(delegate_->called("transactionAndVote"));
    EXPECT_TRUE(delegate_->coordinator->calls.empty());
    EXPECT_EQ(delegate_->called("startRecovery"), c.aborts);
  }
}

TEST_F(EntryPointsTest, WristSidePasscodeAdvertisesInPasscodeMode) {
  readyToPair();
  RecordedReply reply;
  onQueue([&] { pairing_->hlnKivraPasscodeAdvertiseAndPairWithName(kName, reply.reply()); });
  EXPECT_FALSE(reply.answered());
  EXPECT_TRUE(delegate_->called("transactionAndVote"));
  EXPECT_EQ(delegate_->coordinator->calls, std::vector<std::string>{"advertise Kivra AB12C mode 4"});
  delegate_->coordinator->getStartedBlocks.at(0)();
  EXPECT_EQ(reply.code(), 0);
}

TEST_F(EntryPointsTest, MissingRepliesAreSkipped) {
  readyToPair();
  onQueue([&] {
    pairing_->hlnCompanionOOBDiscoverAndPairWithName(kName, kKey, {}, {});
    pairing_->hlnKivraPasscodeAdvertiseAndPairWithName(kName, {});
  });
  delegate_->completeSwitches();
  delegate_->coordinator->getStartedBlocks.at(0)();
  delegate_->state.setIsBluetoothOn(false);
  onQueue([&] { pairing_->hlnCompanionPasscodePairWithDeviceID(kNew, {}, {}); });
  EXPECT_EQ(delegate_->coordinator->calls.size(), 2u);
}

TEST_F(EntryPointsTest, StandAloneModeIsSwitchedOffBeforeTheRequestIsQueued) {
  Dictionary magnet;
  magnet.set(kZRBluetoothDisableWatchConnectionKey, Value(true));
  magnet.set("OtherSetting", Value(3));
  writeMagnet(magnet);
  delayQueue_->suspend();

  RecordedReply reply;
  requestOOB(reply);

  Value stored = platform::UserDefaults().copyAppValue(kZRBluetoothMagnetPreference, kZRBluetoothDebugDefaultsDomain);
  ASSERT_TRUE(stored.isDictionary());
  EXPECT_FALSE(stored.asDictionary()->contains(kZRBluetoothDisableWatchConnectionKey));
  EXPECT_EQ(stored["OtherSetting"], Value(3));
  EXPECT_EQ(delegate_->alerts->calls,
            (std::vector<std::string>{"reset StandAloneMode", "enable StandAloneMode", "present"}));
  EXPECT_TRUE(delegate_->called("signal radio-sim 9"));
  EXPECT_FALSE(reply.answered());
  delayQueue_->resume();
}

TEST_F(EntryPointsTest, WithoutStandAloneModeNothingChanges) {
  struct Case {
    const char* name;
    Value magnet;
  } cases[] = {
      {"no Magnet preference", Value()},
      {"Magnet without the key", Value(Dictionary{{"OtherSetting", Value(3)}})},
      {"Magnet not a dictionary", Value("DisableWatchConnection")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(defaults_->setAppValue(kZRBluetoothMagnetPreference, c.magnet, kZRBluetoothDebugDefaultsDomain).ok());
    delegate_->calls.clear();
    delegate_->log.clear();
    onQueue([&] { pairing_->checkAndDisableStandAloneMode(); });
    EXPECT_TRUE(delegate_->alerts->calls.empty());
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(defaults_->copyAppValue(kZRBluetoothMagnetPreference, kZRBluetoothDebugDefaultsDomain), c.magnet);
  }
}

TEST_F(EntryPointsTest, SeedIsClearedOnlyWhileNoRecordIsPaired) {
  readyToPair();
  RecordedReply first;
  requestOOB(first);
  EXPECT_TRUE(delegate_->logged(kCompanionSeedLog));  // an unpaired record does not count

  delegate_->calls.clear();

  delegate_->log.clear();
  pairedRecord(9);
  RecordedReply second;
  requestPasscode(second);
  EXPECT_TRUE(delegate_->called("switch none forced type 2"));  // the checks ran
  EXPECT_FALSE(delegate_->logged(kCompanionSeedLog));

  delegate_->resetCollection();
  delegate_->calls.clear();
  delegate_->log.clear();
  onQueue([&] { pairing_->clearHopvaneAdvertisingIdentifierSeedIfNeeded(); });
  EXPECT_TRUE(delegate_->logged(kCompanionSeedLog));
}

// The context decides what the checks read: the compatibility keeper's versions (else the
// system's), the policy, and a switcher that may be missing.
TEST_F(EntryPointsTest, ThePeersInTheContextAreReadWhenTheRequestIsChecked) {
  readyToPair();
  delayQueue_->suspend();
  RecordedReply restricted;
  requestOOB(restricted);
  delegate_->policy->restricted = true;  // after the request, before its checks
  delayQueue_->resume();
  clock_.runUntilIdle();
  EXPECT_EQ(restricted.code(), 30);

  // Without a switcher the pairing still starts, and the client is answered.
  delegate_->policy->restricted = false;
  delegate_->context->seams.switcher = nullptr;
  RecordedReply noSwitcher;
  requestOOB(noSwitcher);
  EXPECT_EQ(noSwitcher.code(), 0);
  EXPECT_EQ(delegate_->coordinator->calls, std::vector<std::string>{"oob Kivra AB12C key 4"});

  // The keeper's versions, else the system's, set the floor for a paired device.
  const std::int64_t systemFloor = reg::ZRPairingCompatibilityVersionInfo::systemVersions()->minFlitoverCompatibilityVersion();
  delegate_->setVersions(std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 8, systemFloor + 1, false));
  pairedRecord(systemFloor);
  EXPECT_FALSE(onQueue([&] { return pairing_->canPairAnotherDevice(); }));
  delegate_->compatibilityKeeper = nullptr;
  delegate_->wire();
  EXPECT_TRUE(onQueue([&] { return pairing_->canPairAnotherDevice(); }));
}

TEST_F(EntryPointsTest, WithoutAStateRecordBluetoothCountsAsOff) {
  delegate_->hasState = false;
  RecordedReply reply;
  requestOOB(reply);
  EXPECT_EQ(reply.code(), 9);
}

}  // namespace
}  // namespace quellind::testing
