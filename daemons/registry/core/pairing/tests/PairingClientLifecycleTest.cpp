#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "daemons/registry/core/pairing/tests/PairingTestSupport.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing {
namespace {

using platform::Array;
using platform::Uuid;
using platform::Value;

const Uuid kDevice = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOther = *Uuid::parse("33333333-3333-4333-8333-333333333333");

class LifecycleTest : public PairingTest {
 protected:
  void inState(const char* name) {
    delegate_->state = ZRStateMachineState();
    if (name) delegate_->state.setCurrentStateName(std::string(name));
    delegate_->state.setDeviceID(kDevice);
    delegate_->calls.clear();
  }
  std::optional<std::int64_t> pairingErrorCode() const {
    const auto& error = delegate_->state.pairingError();
    return error ? std::optional<std::int64_t>(error->code()) : std::nullopt;
  }
  void record(const Uuid& id, bool paired, bool active, bool archived, std::optional<std::int64_t> maxVersion,
              std::optional<std::int64_t> version) {
    std::map<std::string, Value> properties = {{reg::ZRDevicePropertyIsPaired, Value(paired)},
                                               {reg::ZRDevicePropertyIsActive, Value(active)},
                                               {reg::ZRDevicePropertyIsArchived, Value(archived)}};
    if (maxVersion) properties[reg::ZRDevicePropertyMaxPairingCompatibilityVersion] = Value(*maxVersion);
    if (version) properties[reg::ZRDevicePropertyPairingCompatibilityVersion] = Value(*version);
    delegate_->addRecord(id, properties);
  }
};

TEST_F(LifecycleTest, ReportDecisionFollowsThePairingClient) {
  struct Case {
    const char* name;
    std::vector<ZRPairingClient> clients;
    bool report;
  } cases[] = {
      {"no clients", {}, false},
      {"pairing companion app", {{true, true}}, true},
      {"companion app not pairing", {{false, true}}, false},
      {"another pairing client", {{true, false}}, false},
      {"one of several", {{true, false}, {true, true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->clients = c.clients;
    delegate_->state.pairingReport().shouldFilePairingReport = !c.report;
    onQueue([&] { pairing_->decideWhetherToReportPairingAttempt(); });
    EXPECT_EQ(delegate_->state.pairingReport().shouldFilePairingReport, c.report);
  }
}

TEST_F(LifecycleTest, DeadPairingClient) {
  struct Case {
    const char* name;
    const char* state;
    bool steps;
    bool earlierError;
    std::vector<std::string> calls;
    std::optional<std::int64_t> error;
  } cases[] = {
      {"paired", "paired", true, false, {}, std::nullopt},
      {"unpaired", "unpaired", true, false, {}, std::nullopt},
      {"no state yet", nullptr, true, false, {}, std::nullopt},
      {"pairing not really begun", "bluetoothAdvertising", true, false, {"startRecovery"}, std::nullopt},
      {"pairing, steps to run", "configure", true, false,
       {"stackshot missingPairingClient 3131746989", "startRecovery"}, 8},
      {"pairing, no steps", "configure", false, false, {"stackshot missingPairingClient 3131746989"}, std::nullopt},
      {"pairing, an earlier error wins", "configure", true, true,
       {"stackshot missingPairingClient 3131746989", "startRecovery"}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inState(c.state);
    delegate_->recovery->steps.clear();
    if (c.steps) delegate_->recovery->addStep("ZRRecoveryStepBackup");
    if (c.earlierError) delegate_->state.setPairingError(reg::zrGetPairingError(11));
    onQueue([&] { pairing_->handleDeadPairingClientWithName("/Applications/Vazuda.app/Vazuda"); });
    EXPECT_EQ(delegate_->calls, c.calls);
    EXPECT_EQ(pairingErrorCode(), c.error);
  }
}

TEST_F(LifecycleTest, AbortsSetTheirErrorOnlyWhenThereIsARecoveryToRun) {
  struct Case {
    const char* name;
    bool userRequested;
    const char* state;
    bool steps;
    bool recovers;
    std::optional<std::int64_t> error;
  } cases[] = {
      {"user, pairing", true, "completeBTRVXPairing", true, true, 29},
      {"not compatible, pairing", false, "compatibilityCheckState", true, true, 35},
      {"paired", true, "paired", true, false, std::nullopt},
      {"unpaired", false, "unpaired", true, false, std::nullopt},
      {"no steps", true, "configure", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inState(c.state);
    delegate_->recovery->steps.clear();
    if (c.steps) delegate_->recovery->addStep("ZRRecoveryStepBackup");
    onQueue([&] {
      c.userRequested ? pairing_->abortPairingUserRequested() : pairing_->abortPairingDevicesNotCompatible();
    });
    EXPECT_EQ(delegate_->called("startRecovery"), c.recovers);
    EXPECT_EQ(pairingErrorCode(), c.error);
  }
}

TEST_F(LifecycleTest, ClientAbortPreparesTheRecovery) {
  struct Case {
    const char* name;
    std::optional<std::string> reason;
    bool steps;
    std::optional<std::int64_t> error;
  } cases[] = {
      {"user request", std::string(reg::ZRPairedDeviceRegistryAbortPairingUserRequested), true, 29},
      {"other reason", std::string("com.orvek.dovrand.timeout"), true, 19},
      {"no reason", std::nullopt, true, 19},
      {"no steps", std::string(reg::ZRPairedDeviceRegistryAbortPairingUserRequested), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inState("configure");
    delegate_->recovery->steps.clear();
    if (c.steps) delegate_->recovery->addStep(kZRRecoveryStepRemoteUnpair);
    onQueue([&] { pairing_->recordClientAbortWithReason(c.reason, "/Applications/Vazuda.app/Vazuda"); });
    EXPECT_EQ(pairingErrorCode(), c.error);
    EXPECT_EQ(delegate_->state.pairingReport().pairingClientAbort, "Vazuda");
    if (c.steps) {
      const auto& options = delegate_->recovery->steps.front()->options();
      EXPECT_EQ(options.get(kZRRemoteUnpairAbortReasonOption), c.reason ? Value(*c.reason) : Value());
      EXPECT_EQ(options.get(kZRRemoteUnpairShouldPreserveESimOption), Value(true));
    }
    // The proxy starts the recovery itself.
    EXPECT_FALSE(delegate_->called("startRecovery"));
  }
}

TEST_F(LifecycleTest, PasscodeAndGoAheadAreFedToTheMachine) {
  inState("bluetoothDiscovering");
  onQueue([&] {
    pairing_->hlnNotifyPasscode(123456, kDevice);
    pairing_->hlnPairingShouldContinue();
  });
  EXPECT_EQ(delegate_->state.hlnPasscodeResponseDeviceID(), kDevice);
  EXPECT_EQ(delegate_->state.hlnPasscodeResponsePasscode(), 123456);
  EXPECT_EQ(delegate_->calls,
            (std::vector<std::string>{"event HLNPasscodeResponse", "event HLNPairingShouldContinueResponse"}));
  EXPECT_EQ(delegate_->coordinator->calls, std::vector<std::string>{"passcode 123456"});
}

TEST_F(LifecycleTest, CompatibilityStateFromTheClient) {
  struct Case {
    const char* name;
    std::uint16_t state;
    std::optional<Uuid> device;
    std::int64_t remoteVersion;
    const char* machineState;
    std::vector<std::string> calls;
    std::optional<std::int64_t> error;
  } cases[] = {
      {"normal", 4, kDevice, 9, "configure", {"event HLNPairingModeRequestNormal"}, std::nullopt},
      {"configure", 3, kDevice, 9, "configure", {"event HLNPairingModeRequestConfigure"}, std::nullopt},
      {"configure with a mismatch while pairing", 3, kDevice, 10, "configure", {"startRecovery"}, 35},
      {"configure with a mismatch once paired", 3, kDevice, 10, "pairedConfigureState",
       {"event HLNPairingModeRequestConfigure"}, std::nullopt},
      {"another device", 4, kOther, 9, "configure", {}, std::nullopt},
      {"no device", 4, std::nullopt, 9, "configure", {}, std::nullopt},
      {"update", 2, kDevice, 9, "configure", {}, std::nullopt},
      {"invalid", 0, kDevice, 9, "configure", {}, std::nullopt},
  };
  delegate_->recovery->addStep("ZRRecoveryStepBackup");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inState(c.machineState);
    delegate_->state.setRemotePairingVersion(c.remoteVersion);
    onQueue([&] { pairing_->hlnEnterCompatibilityState(c.state, c.device); });
    EXPECT_EQ(delegate_->calls, c.calls);
    EXPECT_EQ(pairingErrorCode(), c.error);
  }
}

TEST_F(LifecycleTest, UnpairRequestMarksTheRemoteUnpairStep) {
  struct Case {
    const char* name;
    bool obliterate, brick, eSim;
    std::vector<std::string> options;
  } cases[] = {
      {"obliterate", true, false, false, {kZRRemoteUnpairShouldObliterateOption}},
      {"brick", false, true, false, {kZRRemoteUnpairShouldObliterateOption, kZRRemoteUnpairShouldBrickOption}},
      {"obliterate keeping the eSIM", true, false, true,
       {kZRRemoteUnpairShouldObliterateOption, kZRRemoteUnpairShouldPreserveESimOption}},
      {"preserve eSIM alone", false, false, true, {}},
      {"no flags", false, false, false, {}},
  };
  delegate_->addRecord(kDevice, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = std::make_shared<FakeActiveRecoveryManager>();
    manager->addStep(kZRRecoveryStepRemoteUnpair);
    delegate_->setActiveManager(kDevice, manager);
    delegate_->calls.clear();
    RecordedReply reply;
    onQueue([&] { pairing_->unpairWithDeviceID(kDevice, c.obliterate, c.brick, c.eSim, "Vazuda", reply.reply()); });

    EXPECT_EQ(reply.code(), 0);
    std::vector<std::string> set;
    for (const auto& [key, value] : manager->steps.front()->options()) {
      EXPECT_EQ(value, Value(true));
      set.push_back(key);
    }
    std::sort(set.begin(), set.end());
    auto expected = c.options;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(set, expected);
    EXPECT_TRUE(manager->requested);
    EXPECT_EQ(manager->writes, 1);
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"settle"}));
  }
}

TEST_F(LifecycleTest, UnpairWhilePairingStartsRecoveryAtOnce) {
  delegate_->setStatus(kZRStatusCodePairing);
  RecordedReply reply;
  onQueue([&] { pairing_->unpairWithDeviceID(std::nullopt, true, false, false, "Vazuda", reply.reply()); });
  EXPECT_EQ(reply.code(), 0);
  EXPECT_TRUE(delegate_->recovery->requested);  // none names the active manager
  EXPECT_EQ(delegate_->calls,
            (std::vector<std::string>{"startRecovery", "settle"}));
}

TEST_F(LifecycleTest, UnpairOfADeviceWithoutRecoveryManager) {
  RecordedReply reply;
  onQueue([&] { pairing_->unpairWithDeviceID(kOther, true, true, true, "Vazuda", reply.reply()); });
  EXPECT_EQ(reply.code(), 4);
  EXPECT_TRUE(delegate_->calls.empty());
  // A missing reply is skipped.
  onQueue([&] { pairing_->unpairWithDeviceID(kOther, true, false, false, "Vazuda", {}); });
}

TEST_F(LifecycleTest, RetriggerShowsTheUnpairDialogOnlyForAReason) {
  for (std::uint64_t reason : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(reason);
    onQueue([&] { delegate_->setLastUnpairReason(reason); });
    const std::size_t shownBefore = delegate_->presenter->shown.size();
    int replies = 0;
    onQueue([&] { pairing_->hlnRetriggerUnpairInfoDialog([&] { ++replies; }); });
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(delegate_->presenter->shown.size() - shownBefore, reason != 0 && reason != 4 ? 1u : 0u);
  }
}

TEST_F(LifecycleTest, CanPairAnotherDevice) {
  struct Record {
    bool paired;
    std::optional<std::int64_t> maxVersion, version;
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::int64_t minFlitover;
    bool expected;
  } cases[] = {
      {"empty collection", {}, 10, true},
      {"nothing paired", {{false, 3, std::nullopt}}, 10, true},
      {"highest of two paired counts", {{true, 7, std::nullopt}, {true, 12, std::nullopt}}, 10, true},
      {"all below the minimum", {{true, 7, std::nullopt}, {true, 9, std::nullopt}}, 10, false},
      {"at the minimum", {{true, 10, std::nullopt}}, 10, true},
      {"version when the maximum is missing", {{true, std::nullopt, 11}}, 10, true},
      {"maximum wins over the version", {{true, 5, 11}}, 10, false},
      {"both missing", {{true, std::nullopt, std::nullopt}}, 1, false},
      {"both missing, minimum 0", {{true, std::nullopt, std::nullopt}}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->resetCollection();
    int n = 0;
    for (const auto& r : c.records) {
      record(*Uuid::parse("0000000" + std::to_string(++n) + "-0000-4000-8000-000000000000"), r.paired, false, false,
             r.maxVersion, r.version);
    }
    delegate_->setVersions(std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(20, 1, c.minFlitover, false));
    EXPECT_EQ(onQueue([&] { return pairing_->canPairAnotherDevice(); }), c.expected);
  }
}

// The requests as the public-service proxy forwards them.
class RequestsTest : public LifecycleTest {
 protected:
  void SetUp() override {
    pairing_->registerRequests(table_);
    delegate_->addRecord(kDevice, {});  // the registry holds the device that is unpaired
  }
  std::shared_ptr<ZRCaller> caller_ = std::make_shared<ZRCaller>("/bin/Vazuda", 12, std::set<std::string>{});

  // The reply's values, or nothing when the handler did not reply.
  std::optional<Array> serve(const std::string& method, Array arguments) {
    std::optional<Array> answer;
    onQueue([&] { table_.serve(method, arguments, caller_, [&](Array values) { answer = std::move(values); }); });
    return answer;
  }
  static std::optional<std::int64_t> errorCode(const std::optional<Array>& answer) {
    if (!answer || answer->size() != 1) return -1;
    auto error = reg::decodeError(answer->front());
    return error ? std::optional<std::int64_t>(error->code()) : std::nullopt;
  }

  ZRServiceTable table_;
};

TEST_F(RequestsTest, PairingRequestsAnswerWithTheirErrorFirst) {
  // Bluetooth is off: every pairing request is refused with 9.
  EXPECT_EQ(errorCode(serve(reg::method::kCompanionOOBPair, {Value("Kivra"), Value(platform::Data{1}), Value()})), 9);
  EXPECT_EQ(errorCode(serve("hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun",
                            {Value(kDevice), Value(platform::Dictionary{})})),
            9);
  EXPECT_EQ(errorCode(serve("hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {Value("Kivra")})), 9);
  EXPECT_EQ(errorCode(serve("hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun", {Value("Kivra")})), 9);

  delegate_->state.setIsBluetoothOn(true);
  auto answer = serve(reg::method::kCompanionOOBPair, {Value("Kivra"), Value(platform::Data{1, 2}), Value()});
  EXPECT_FALSE(answer);
  delegate_->completeSwitches();
  EXPECT_EQ(delegate_->coordinator->calls, std::vector<std::string>{"oob Kivra key 2"});
}

TEST_F(RequestsTest, UnpairAndRetriggerReply) {
  auto manager = std::make_shared<FakeActiveRecoveryManager>();
  delegate_->setActiveManager(kDevice, manager);
  auto unpair = serve(reg::method::kUnpair, {Value(kDevice), Value::null()});
  EXPECT_EQ(errorCode(unpair), std::nullopt);
  EXPECT_TRUE(manager->requested);
  EXPECT_TRUE(delegate_->called("settle"));
  // A device the registry never held: its slot would hand out a fresh manager, whose
  // request would be written as a recovery file of its own.
  const int writes = manager->writes;
  EXPECT_EQ(errorCode(serve(reg::method::kUnpair, {Value(kOther), Value::null()})), 4);
  EXPECT_EQ(manager->writes, writes);
  EXPECT_EQ(serve("hlnRetriggerUnpairInfoDialogWithBlock", {}), Array{});
}

TEST_F(RequestsTest, OneWayAndAlreadyAnsweredRequestsNeverReply) {
  inState("configure");
  delegate_->recovery->addStep(kZRRecoveryStepRemoteUnpair);
  EXPECT_FALSE(serve("hlnNotifyPasscodeWithDeviceID", {Value(42), Value(kDevice)}));
  EXPECT_FALSE(serve("hlnPairingShouldContinue", {}));
  EXPECT_FALSE(serve("hlnEnterCompatibilityStateWithDeviceID", {Value(std::uint64_t{4}), Value(kDevice)}));
  // The abort is answered at once; with steps to run the recovery starts.
  EXPECT_EQ(serve(reg::method::kAbortPairing, {Value(reg::ZRPairedDeviceRegistryAbortPairingUserRequested)}), Array{});
  EXPECT_EQ(pairingErrorCode(), 29);
  onQueue([&] { pairing_->handleDeadPairingClientWithName("/bin/Vazuda"); });
  EXPECT_EQ(delegate_->calls,
            (std::vector<std::string>{"event HLNPasscodeResponse", "event HLNPairingShouldContinueResponse",
                                      "event HLNPairingModeRequestNormal", "startRecovery",
                                      "stackshot missingPairingClient 3131746989", "startRecovery"}));
}

TEST_F(RequestsTest, RequestsAfterTheComponentIsGoneGetTheInternalError) {
  pairing_.reset();
  EXPECT_EQ(errorCode(serve("hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {Value("Kivra")})), 5);
  EXPECT_FALSE(serve("hlnPairingShouldContinue", {}));
}

}  // namespace
}  // namespace quellind::testing

namespace quellind::testing {
namespace {

// The client's options and entitlements decide the flags the unpair request carries.
TEST_F(RequestsTest, UnpairOptionsAndTheCallersEntitlementsMarkTheRemoteUnpairStep) {
  using Options = platform::Dictionary;
  struct Case {
    const char* name;
    Value options;
    std::set<std::string> entitlements;
    std::set<std::string> marked;
  } cases[] = {
      {"none: obliterate", Value::null(), {}, {kZRRemoteUnpairShouldObliterateOption}},
      {"empty: obliterate", Value(Options{}), {}, {kZRRemoteUnpairShouldObliterateOption}},
      {"keep data", Value(Options{{reg::ZRUnpairOptionObliterate, Value(false)}}), {}, {}},
      {"not a flag: obliterate", Value(Options{{reg::ZRUnpairOptionObliterate, Value("no")}}), {},
       {kZRRemoteUnpairShouldObliterateOption}},
      {"brick without its entitlement", Value(Options{{reg::ZRUnpairOptionBrick, Value(true)}}), {},
       {kZRRemoteUnpairShouldObliterateOption}},
      {"brick with it", Value(Options{{reg::ZRUnpairOptionBrick, Value(true)}}), {reg::kZREntitlementBrick},
       {kZRRemoteUnpairShouldObliterateOption, kZRRemoteUnpairShouldBrickOption}},
      {"eSIM without its entitlement", Value(Options{{reg::kZRUnpairOptionPreserveESim, Value(true)}}), {},
       {kZRRemoteUnpairShouldObliterateOption}},
      {"eSIM with it", Value(Options{{reg::kZRUnpairOptionPreserveESim, Value(true)}}), {reg::kZREntitlementPreserveESim},
       {kZRRemoteUnpairShouldObliterateOption, kZRRemoteUnpairShouldPreserveESimOption}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = std::make_shared<FakeActiveRecoveryManager>();
    manager->addStep(kZRRecoveryStepRemoteUnpair);
    delegate_->setActiveManager(kDevice, manager);
    caller_ = std::make_shared<ZRCaller>("/Applications/Vazuda.app/Vazuda", 12, c.entitlements);
    EXPECT_EQ(errorCode(serve(reg::method::kUnpair, {Value(kDevice), c.options})), std::nullopt);
    std::set<std::string> marked;
    for (const auto& [key, value] : manager->steps.front()->options()) {
      if (value == Value(true)) marked.insert(key);
    }
    EXPECT_EQ(marked, c.marked);
  }
}

}  // namespace
}  // namespace quellind::testing
