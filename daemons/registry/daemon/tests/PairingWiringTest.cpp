// The pairing component as the daemon wires it.
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/daemon/tests/Fixture.h"
#include "daemons/registry/daemon/wiring/ZRStandInSlotObjects.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing {
namespace {

using platform::Array;
using platform::Data;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

// The watch that the first test pairs and makes active, and the device that the passcode requests
// name.
const Uuid kWatch = *Uuid::parse("AAAAAAAA-0000-4000-8000-0000000000C1");

// Takes the coordinator's place and runs no pairing: each pairing call becomes one string in
// calls, so a test compares order and arguments in a single check. A key is recorded by its length
// only, so a four-byte key named "Kivra 0C1" gives "oob Kivra 0C1 key 4".
class RecordingCoordinator : public ZRLeastCoordinator {
 public:
  // Fixed answers: ready to start, and below, not pairing. A test that needs a busy daemon brings
  // that about through the machine's state name instead.
  bool canStartPairing() const override { return true; }
  void resetWithMachine(const std::shared_ptr<ZRActiveMachine>&) override {}
  bool isPairing() const override { return false; }
  void discoverAndPairWithAdvertisedNameAndOOBKey(const std::string& name, const Data& key) override {
    calls.push_back("oob " + name + " key " + std::to_string(key.size()));
    // Runs inside the call, once it is recorded, so a test can sample the daemon at the very
    // moment of hand-over. The other pairing calls do not run it.
    if (onCall) onCall();
  }
  void discoverAndPairWithAdvertisedNameAndDeviceID(const std::string& name, const Uuid& id) override {
    calls.push_back("passcode " + name + " " + id.string());
  }
  void advertiseAndPairWithAdvertisedName(const std::string& name, std::int64_t mode,
                                          std::function<void()> started) override {
    calls.push_back("advertise " + name + " mode " + std::to_string(mode));
    // Reports the start within the same call, as nothing here would do so later. The check matters
    // because calling an empty std::function throws.
    if (started) started();
  }
  // Shares its first word with the pairing call by device ID above; what follows tells them apart,
  // a bare number here, a name and an identifier there.
  void respondWithPasscode(std::int64_t passcode) override { calls.push_back("passcode " + std::to_string(passcode)); }
  std::vector<std::string> calls;
  std::function<void()> onCall;
};

class PairingWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    // The stand-alone mode check reads the process's preference store.
    deviceRoot_.emplace("pairing-wiring");
    coordinator_ = std::make_shared<RecordingCoordinator>();
    // A machine that keeps a state record, unpaired as a fresh one is.
    standIn_ = std::make_shared<ZRStandInStateMachine>();
    // Captures this, so the members are read when the function runs, not now. They must be filled
    // by the time a test starts the daemon.
    configure_ = [this](ZRRegistryDaemonEnvironment& env) {
      env.seams.switcher = nullptr;  // the daemon's own switcher
      env.seams.coordinator = coordinator_;
      env.seams.activeMachine = standIn_;
    };
  }
  void TearDown() override {
    // The base goes down while the device root still exists, so whatever its teardown touches
    // there is still in place.
    DaemonTest::TearDown();
    deviceRoot_.reset();
  }

  // The same state the daemon receives through the activeMachine seam: a write here sets the scene
  // for a request, and a read shows what the request left behind. Usable only once SetUp() has
  // made the machine.
  ZRStateMachineState& state() { return *standIn_->state(); }

  // Serves the request as the proxies hand it on, recording every answer.
  void request(const std::string& method, const Array& arguments) {
    onQueue([&] {
      // Appends to the fixture rather than to a local, so an answer that comes long after
      // request() has returned still has somewhere to go.
      daemon_->serve(method, arguments, [this](Array values) { answers_.push_back(std::move(values)); });
    });
  }
  // The switcher clears the active slot for a switch to no device.
  long slotClears() const { return std::count(journal_->begin(), journal_->end(), "clearSlot"); }

  std::optional<platform::testing::TemporaryDeviceRoot> deviceRoot_;
  std::shared_ptr<RecordingCoordinator> coordinator_;
  std::shared_ptr<ZRStandInStateMachine> standIn_;
  // One entry per answer, not per request: a request still waiting adds none, and one answered
  // twice would add two.
  std::vector<Array> answers_;
};

TEST_F(PairingWiringTest, OutOfBandPairRequestWaitsForTheSettleThenSwitchesToNoneAndHandsOverNameAndKey) {
  standIn_->state()->setIsBluetoothOn(true);
  // An active paired watch whose version allows another pairing.
  startWithRecords({{kWatch, props({{reg::ZRDevicePropertyIsPaired, Value(true)},
                                    {reg::ZRDevicePropertyIsActive, Value(true)},
                                    {reg::ZRDevicePropertyMaxPairingCompatibilityVersion, Value(9)}})}});
  // The daemon is idle but its launch is not finished: Bluetooth has not reported yet, so the
  // queue for delayed pairing requests is still held.
  clock_.runUntilIdle();
  ASSERT_TRUE(daemon_->pairingEntryPoints());
  // Two levels on purpose: the outer one stays empty until the coordinator is called, the inner
  // one is the active device at that moment. "Never called" and "called with no active device"
  // therefore stay distinct.
  std::optional<std::optional<Uuid>> activeAtHandOver;
  coordinator_->onCall = [&] { activeAtHandOver = daemon_->deviceCollection()->activeDeviceID(); };

  const Data key{1, 2, 3, 4};
  request(reg::method::kCompanionOOBPair, {Value("Kivra 0C1"), Value(key), Value(platform::Dictionary{})});
  EXPECT_TRUE(daemon_->delayPairingRequestQueueSuspended());
  EXPECT_TRUE(answers_.empty()) << "no answer before the daemon has settled";
  EXPECT_TRUE(coordinator_->calls.empty());
  // The switch waits along with the request, so the active watch is left alone until the settle.
  EXPECT_EQ(slotClears(), 0);

  reportBluetooth();  // the launch continues and the first settle resumes the delayed queue
  EXPECT_FALSE(daemon_->delayPairingRequestQueueSuspended());
  ASSERT_EQ(answers_.size(), 1u) << "answered exactly once";
  EXPECT_EQ(answers_[0], (Array{Value::null()}));
  EXPECT_EQ(coordinator_->calls, std::vector<std::string>{"oob Kivra 0C1 key 4"});
  // The switch to no active device ran to its end before the coordinator got the request.
  EXPECT_EQ(slotClears(), 1);
  ASSERT_TRUE(activeAtHandOver.has_value());
  EXPECT_FALSE(activeAtHandOver->has_value());
  // Switching to none only takes the active role from the old watch; its record must stay paired.
  EXPECT_TRUE((*daemon_->deviceCollection())[kWatch]->isPaired());
  EXPECT_EQ(state().hlnPairRequestAdvertisedName(), "Kivra 0C1");
  EXPECT_EQ(state().hlnPairingRequestOOBKey(), key);
  EXPECT_EQ(daemon_->statusCode(), kZRStatusCodePairing) << "the pairing vote is cast";

  // Drains whatever is still queued, to show that no later step answers a second time.
  clock_.runUntilIdle();
  EXPECT_EQ(answers_.size(), 1u);
}

TEST_F(PairingWiringTest, EveryPairRequestWithBluetoothOffIsRefusedWithErrorNineAndHandsNothingOver) {
  struct Case {
    const char* method;
    Array arguments;
  };
  const Case cases[] = {
      {reg::method::kCompanionOOBPair, {Value("Kivra 0C1"), Value(Data{1}), Value(platform::Dictionary{})}},
      {"hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun",
       {Value(kWatch), Value(platform::Dictionary{})}},
      {"hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {Value("Phone")}},
      {"hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun", {Value("Phone")}},
  };
  // Stays off for the whole test. The Bluetooth report below lets the daemon settle but does not
  // turn this flag on.
  state().setIsBluetoothOn(false);
  start();
  reportBluetooth();
  // With the queue running, a refusal comes from the Bluetooth check and not from a request left
  // waiting.
  ASSERT_FALSE(daemon_->delayPairingRequestQueueSuspended());
  // Settling may clear the slot by itself, so the count is taken after it and the requests are
  // held to adding nothing.
  const long settleClears = slotClears();

  for (const auto& c : cases) {
    // The cases share the same checks, so a failure needs the method's name to tell which one
    // broke.
    SCOPED_TRACE(c.method);
    // Answers pile up across requests; without this the second case would find two entries and
    // fail the size check.
    answers_.clear();
    request(c.method, c.arguments);
    ASSERT_EQ(answers_.size(), 1u);
    ASSERT_EQ(answers_[0].size(), 1u);
    auto error = reg::decodeError(answers_[0][0]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZRPairingErrorBluetoothNotOn);
  }
  EXPECT_TRUE(coordinator_->calls.empty());
  EXPECT_EQ(slotClears(), settleClears) << "no switch";
  EXPECT_FALSE(state().hlnPairRequestAdvertisedName().has_value());
  EXPECT_NE(daemon_->statusCode(), kZRStatusCodePairing) << "no pairing vote for a refused request";
}

TEST_F(PairingWiringTest, PasscodeNotificationReachesTheStateAndTheCoordinator) {
  start();
  reportBluetooth();

  request("hlnNotifyPasscodeWithDeviceID", {Value(std::int64_t{482913}), Value(kWatch)});
  EXPECT_EQ(coordinator_->calls, std::vector<std::string>{"passcode 482913"});
  // The state keeps both the passcode and the device it was for, while the coordinator is handed
  // the number alone.
  EXPECT_EQ(state().hlnPasscodeResponsePasscode(), 482913);
  EXPECT_EQ(state().hlnPasscodeResponseDeviceID(), kWatch);
  EXPECT_TRUE(answers_.empty()) << "a one-way request";
}

// The client whose pairing request began is the pairing client; a busy daemon refuses the
// phone-side requests at once, and a request that fails leaves its client not pairing.
TEST_F(PairingWiringTest, ThePairingClientIsTheOneWhosePairingBegan) {
  state().setIsBluetoothOn(true);
  start();
  reportBluetooth();
  // Both clients get the same path, process number and entitlement, so whether a client is pairing
  // must be kept per proxy and not looked up by identity.
  auto identity = [] {
    return ZRClientIdentity{"/usr/bin/pairing-client", 77, {{reg::kZREntitlementPairing, Value(true)}}};
  };
  auto first = daemon_->addRegistryClient(identity());
  auto second = daemon_->addRegistryClient(identity());
  auto ask = [&](ZRRegistryProxy& proxy, const std::string& method, Array arguments) {
    std::optional<Array> answer;
    onQueue([&] { proxy.handleRequest(method, arguments, [&](Array values) { answer = std::move(values); }); });
    // Queued work has to finish before the return, since the reply writes to a local captured by
    // reference.
    clock_.runUntilIdle();
    return answer;
  };
  // Three results: -1 when there was no answer or an empty one, none when the answer holds no
  // error, otherwise the error's code. A lost answer thus cannot pass for success in the
  // comparison with nullopt.
  auto errorOf = [](const std::optional<Array>& answer) -> std::optional<std::int64_t> {
    if (!answer || answer->empty()) return -1;
    auto error = reg::decodeError(answer->front());
    return error ? std::optional<std::int64_t>(error->code()) : std::nullopt;
  };

  EXPECT_EQ(errorOf(ask(*first, reg::method::kKivraOOBAdvertiseAndPair, {Value("Phone")})), std::nullopt);
  EXPECT_TRUE(first->isPairing());

  // Makes the daemon busy by state name alone. Bluetooth is still on, so the second client's
  // refusal can only be the busy one expected here.
  state().setCurrentStateName(std::string(ZRStateMachineState::kBluetoothAdvertising));
  EXPECT_EQ(errorOf(ask(*second, reg::method::kCompanionOOBPair, {Value("W"), Value(Data{1}), Value::null()})),
            reg::kZRPairingErrorBusy);
  EXPECT_FALSE(second->isPairing());

  // The test leaves the state name as it was, yet this advertise request fails for Bluetooth and
  // not for being busy. The failure also takes back the pairing status that the first client's
  // earlier success gave it.
  state().setIsBluetoothOn(false);
  EXPECT_EQ(errorOf(ask(*first, reg::method::kKivraOOBAdvertiseAndPair, {Value("Phone")})),
            kZRPairingErrorBluetoothNotOn);
  EXPECT_FALSE(first->isPairing());
}

// Whether an attempt is reported depends on who drives it: the companion app, known by the
// entitlement the manifest grants its executable, whatever path that executable has.
struct ReportingClient {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* what;
  const char* path;
  bool companionEntitlement;
  bool reported;
};

class PairingReportClientTest : public PairingWiringTest, public ::testing::WithParamInterface<ReportingClient> {};

TEST_P(PairingReportClientTest, TheAttemptIsReportedOnlyWhenTheCompanionAppDrivesIt) {
  const auto& c = GetParam();
  state().setIsBluetoothOn(true);
  start();
  reportBluetooth();
  platform::Dictionary entitlements{{reg::kZREntitlementPairing, Value(true)}};
  // When not granted, the entitlement is absent altogether rather than present with the value
  // false.
  if (c.companionEntitlement) entitlements.set(kZRCompanionAppEntitlement, Value(true));
  auto client = daemon_->addRegistryClient(ZRClientIdentity{c.path, 77, entitlements});
  // Starts from the opposite of the expected result: where true is expected the flag begins as
  // false, and the other way round. A request that left the flag untouched would fail in either
  // case.
  state().pairingReport().shouldFilePairingReport = !c.reported;
  std::optional<Array> answer;
  onQueue([&] {
    client->handleRequest(reg::method::kKivraOOBAdvertiseAndPair, {Value("Phone")},
                          [&](Array values) { answer = std::move(values); });
  });
  clock_.runUntilIdle();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(client->isPairing());
  EXPECT_EQ(state().pairingReport().shouldFilePairingReport, c.reported);
}

// Path and entitlement vary apart from each other: an unrelated path with the entitlement is
// reported, while a path ending in the app's name without it is not.
INSTANTIATE_TEST_SUITE_P(
    Clients, PairingReportClientTest,
    ::testing::Values(ReportingClient{"CompanionApp", "/usr/libexec/companion/Vazuda", true, true},
                      ReportingClient{"CompanionAppAnywhere", "/opt/tools/pairer", true, true},
                      ReportingClient{"ProgramUnderTheAppsName", "/tmp/Vazuda.app/Vazuda", false, false},
                      ReportingClient{"AnotherClient", "/usr/bin/pairing-client", false, false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace quellind::testing
