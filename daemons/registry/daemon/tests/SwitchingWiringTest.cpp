// The switching component as the daemon wires it.
#include <unistd.h>

#include "daemons/registry/core/slots/tests/SlotFakes.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "daemons/registry/core/switching/ZRDeviceSwitcher.h"
#include "daemons/registry/daemon/tests/Fixture.h"
#include "daemons/registry/daemon/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing {
namespace {

using namespace platform::registry;
using platform::Array;
using platform::Error;
using platform::Uuid;
using platform::Value;

const Uuid kA = *Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const Uuid kB = *Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");
const Uuid kBluetoothA = *Uuid::parse("AAAAAAAA-B700-4000-8000-0000000000B1");
const Uuid kBluetoothB = *Uuid::parse("BBBBBBBB-B700-4000-8000-0000000000B2");

constexpr const char* kSwitch = "hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted";
constexpr const char* kSwitchWithAssertion = "hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler";

// The messaging service's switch, answered when the test says so.
class HeldRVXSwitching final : public ZRRVXSwitching {
 public:
  void switchActivePairedDevice(const Uuid& bluetoothID, ZRSwitchCompletion completion) override {
    calls.push_back(bluetoothID);
    pending.push_back(std::move(completion));
  }
  void answer(const std::optional<Error>& error = std::nullopt) {
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& completion : waiting) completion(error);
  }
  std::vector<Uuid> calls;
  std::vector<ZRSwitchCompletion> pending;
};

// Two paired watches, A active with its slot installed at launch and B with a saved slot
// whose stand-in machine is not (yet) paired; slots over files in a fresh device root.
class SwitchingWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    deviceRoot_.emplace();
    ASSERT_TRUE(platform::files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                                 platform::files::Intermediates::Create)
                    .ok());
    slotStore_ = std::make_shared<ZRDataFileSlotStore<ZRStandInStateMachine>>(
        [] { return std::make_shared<ZRStandInStateMachine>(); },
        [](const std::filesystem::path& path) { return FakeRecoveryManager::getManagerWithStatePath(path); });
    configure_ = [this](ZRRegistryDaemonEnvironment& env) {
      env.seams.switcher = nullptr;  // the daemon's own switcher
      env.rvxSwitching = rvx_;
      // The daemon's own assertions are those of the manager it makes.
      env.seams.assertions = nullptr;
    };
  }

  void startWithTwoPairedWatches() {
    start();
    onQueue([&] {
      daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyIsPaired, Value(true)},
                                                 {ZRDevicePropertyIsActive, Value(true)},
                                                 {ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothA)}})));
      daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyIsPaired, Value(true)},
                                                 {ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothB)}})));
      // Not restored from a backup.
      daemon_->unpairTriggerFile()->createUnpairTriggerFile(true);
    });
    ZRStandInStateMachine activeMachine(kA);
    activeMachine.adoptPairedDevice(kA);
    ASSERT_TRUE(ZRDataFileHelpers::archiveStateMachine(std::nullopt, activeMachine));
    FakeRecoveryManager::writeFile(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(std::nullopt), kA,
                                   {"ZRRecoveryStepRVXUnpair"});
    ASSERT_TRUE(ZRDataFileHelpers::archiveStateMachine(kB, ZRStandInStateMachine(kB)));
    FakeRecoveryManager::writeFile(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(kB), kB,
                                   {"ZRRecoveryStepRVXUnpair"});
    restart();
    clock_.runUntilIdle();
    reportBluetooth();
    keyBag_->unlock();
    clock_.runUntilIdle();
    ASSERT_EQ(deviceCollection()->activeDeviceID(), kA);
    ASSERT_EQ(activeMachineDeviceID(), kA);
  }

  std::shared_ptr<ZRMutableDeviceCollection> deviceCollection() { return daemon_->deviceCollection(); }
  std::optional<Uuid> activeMachineDeviceID() {
    auto machine = daemon_->activeMachine();
    return machine && machine->state() ? machine->state()->deviceID() : std::nullopt;
  }

  // Serves the request on the registry queue; the reply, once it came.
  std::shared_ptr<std::optional<Array>> request(const std::string& method, Array arguments) {
    auto reply = std::make_shared<std::optional<Array>>();
    onQueue([&] {
      daemon_->serviceTable().serve(method, arguments, caller_, [reply](Array values) { *reply = std::move(values); });
    });
    return reply;
  }

  std::pair<Value, Value> activeDeviceAssertions() {
    auto reply = request("hlnActiveDeviceAssertions", {});
    EXPECT_TRUE(*reply && (*reply)->size() == 2);
    if (!*reply || (*reply)->size() != 2) return {};
    return {(**reply)[0], (**reply)[1]};
  }

  std::size_t settles() const { return std::count(journal_->begin(), journal_->end(), "resetCoordinator"); }

  std::shared_ptr<HeldRVXSwitching> rvx_ = std::make_shared<HeldRVXSwitching>();
  std::optional<platform::testing::TemporaryDeviceRoot> deviceRoot_;
  // The one client of request().
  std::shared_ptr<ZRCaller> caller_ = std::make_shared<ZRCaller>("/usr/bin/switcher", 99, std::set<std::string>{});
};

TEST_F(SwitchingWiringTest, ClientSwitchMovesMessagingSlotsAndRecordsThenAnswers) {
  startWithTwoPairedWatches();
  const std::size_t enablesBefore = root_->enables.size();

  struct SeenAtReply {
    Array values;
    bool switching = true;
    std::optional<Uuid> activeDevice;
  };
  std::optional<SeenAtReply> seen;
  onQueue([&] {
    daemon_->serve(kSwitch, {Value(kB), Value(false)}, [&](Array values) {
      seen = SeenAtReply{std::move(values), daemon_->switcher()->isSwitchingDevices(),
                         deviceCollection()->activeDeviceID()};
    });
  });

  // The messaging service is asked for B's Bluetooth identifier and the switch waits for it,
  // holding the switching vote; the client has no answer yet.
  ASSERT_EQ(rvx_->calls, std::vector<Uuid>{kBluetoothB});
  EXPECT_FALSE(seen.has_value());
  EXPECT_EQ(daemon_->statusCode(), static_cast<std::uint64_t>(ZRPairedDeviceRegistryStatusCodeSwitching));
  EXPECT_EQ(deviceCollection()->activeDeviceID(), kA);

  rvx_->answer();
  clock_.runUntilIdle();

  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->values.size(), 1u);
  EXPECT_FALSE(decodeError(seen->values[0]).has_value());
  EXPECT_FALSE(seen->switching) << "answered before the switch ended";
  EXPECT_EQ(seen->activeDevice, kB);

  auto collection = deviceCollection();
  EXPECT_TRUE((*collection)[kB]->isActive());
  EXPECT_FALSE((*collection)[kA]->isActive());
  // B's slot is installed, and its stand-in machine counts as paired as B's record is.
  EXPECT_EQ(daemon_->stateMachineSlots()->getActiveSlotPairingID(), kB);
  EXPECT_EQ(activeMachineDeviceID(), kB);
  EXPECT_TRUE(daemon_->activeMachine()->isPaired());
  // A's slot was saved on the way out.
  EXPECT_TRUE(ZRDataFileHelpers::unarchiveStateMachine<ZRStandInStateMachine>(kA).loaded());
  // The companion daemons went down for the switch and up again for B.
  EXPECT_EQ(std::vector<bool>(root_->enables.begin() + static_cast<std::ptrdiff_t>(enablesBefore), root_->enables.end()),
            (std::vector<bool>{false, true}));
  EXPECT_EQ(links_->peerLinksDisconnected, false);
  EXPECT_EQ(daemon_->statusCode(), static_cast<std::uint64_t>(ZRPairedDeviceRegistryStatusCodeReady));
}

// A kill between the messaging service's switch and the save of the registry's leaves the
// service on the other device; the next launch switches it back to the active device's,
// and only then.
TEST_F(SwitchingWiringTest, ALaunchPutsTheMessagingServiceBackOnTheActiveDevice) {
  struct Case {
    const char* name;
    std::optional<Uuid> routed;
    std::vector<Uuid> switches;
  };
  for (const Case& c : {Case{"on the other device", kBluetoothB, {kBluetoothA}},
                        Case{"on the active device", kBluetoothA, {}},
                        Case{"not known", std::nullopt, {}}}) {
    SCOPED_TRACE(c.name);
    startWithTwoPairedWatches();
    if (HasFatalFailure()) return;
    rvx_->calls.clear();
    restartWith([&] { links_->routed = c.routed; });
    clock_.runUntilIdle();
    reportBluetooth();
    keyBag_->unlock();
    clock_.runUntilIdle();
    EXPECT_EQ(rvx_->calls, c.switches);
    rvx_->answer();
    clock_.runUntilIdle();
    EXPECT_EQ(deviceCollection()->activeDeviceID(), kA);
    EXPECT_EQ(activeMachineDeviceID(), kA);
    // A later settle asks nothing more of it.
    onQueue([&] { daemon_->onIdleSettleState(); });
    EXPECT_EQ(rvx_->calls, c.switches);
    daemon_.reset();
    clock_.runUntilIdle();
    fakesMade_ = false;
    std::filesystem::remove_all(ZRDataFilePaths::pathToVeskRegistryStateDirectory());
    ASSERT_TRUE(platform::files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                                 platform::files::Intermediates::Create)
                    .ok());
  }
}

// The messaging service may report the device it routes to only after the launch's first
// settle: that report puts it back on the active device, once per launch, and one that
// comes in the middle of a switch leaves it to the switch.
TEST_F(SwitchingWiringTest, ALaterReportOfTheRoutedDevicePutsTheMessagingServiceBackOnce) {
  struct Case {
    const char* name;
    bool duringSwitch;
    std::vector<Uuid> switches;
  };
  for (const Case& c : {Case{"after the settle", false, {kBluetoothA}}, Case{"during a switch", true, {kBluetoothB}}}) {
    SCOPED_TRACE(c.name);
    startWithTwoPairedWatches();
    if (HasFatalFailure()) return;
    rvx_->calls.clear();
    restartWith([&] { links_->routed = std::nullopt; });
    clock_.runUntilIdle();
    reportBluetooth();
    keyBag_->unlock();
    clock_.runUntilIdle();
    ASSERT_TRUE(rvx_->calls.empty()) << "nothing to compare with at the settle";
    if (c.duringSwitch) {
      onQueue([&] { daemon_->serve(kSwitch, {Value(kB), Value(false)}, [](Array) {}); });
      ASSERT_EQ(rvx_->calls, std::vector<Uuid>{kBluetoothB});
    }
    // Still on B from a switch the registry never saved; or on A while the switch to B waits.
    const Uuid other = c.duringSwitch ? kBluetoothA : kBluetoothB;
    onQueue([&] { links_->report(other); });
    clock_.runUntilIdle();
    EXPECT_EQ(rvx_->calls, c.switches);
    rvx_->answer();
    clock_.runUntilIdle();
    EXPECT_EQ(deviceCollection()->activeDeviceID(), c.duringSwitch ? kB : kA);
    // A later report of the device that is not the active one asks nothing more of it.
    onQueue([&] { links_->report(other); });
    clock_.runUntilIdle();
    EXPECT_EQ(rvx_->calls, c.switches);
    daemon_.reset();
    clock_.runUntilIdle();
    fakesMade_ = false;
    std::filesystem::remove_all(ZRDataFilePaths::pathToVeskRegistryStateDirectory());
    ASSERT_TRUE(platform::files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                                 platform::files::Intermediates::Create)
                    .ok());
  }
}

// A switch cut short between the outgoing device's deactivation and the target's
// activation leaves no record active: before any client asks, the device active last is
// again, and its slot is the one installed once the launch settled.
TEST_F(SwitchingWiringTest, ALaunchAfterAnInterruptedSwitchMakesTheLastActiveDeviceActive) {
  for (const Uuid& last : {kA, kB}) {
    SCOPED_TRACE(last == kA ? "A active last" : "B active last");
    startWithTwoPairedWatches();
    if (HasFatalFailure()) return;
    const platform::Date earlier{1000.0}, later{2000.0};
    onQueue([&] {
      // A's deactivation, the first half of a switch, after both activations.
      daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyIsActive, Value(false)},
                                                 {ZRDevicePropertyLastActiveDate, Value(last == kA ? later : earlier)},
                                                 {ZRDevicePropertyLastInactiveDate, Value(platform::Date{3000.0})}})));
      daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyLastActiveDate, Value(last == kB ? later : earlier)}})));
    });
    restart();
    // The records as a client's first request finds them.
    onQueue([&] {
      auto collection = deviceCollection();
      EXPECT_EQ(collection->activeDeviceID(), last);
      EXPECT_TRUE((*collection)[kA]->isPaired() && (*collection)[kB]->isPaired());
    });
    reportBluetooth();
    keyBag_->unlock();
    clock_.runUntilIdle();
    EXPECT_EQ(deviceCollection()->activeDeviceID(), last);
    EXPECT_EQ(activeMachineDeviceID(), last);
    daemon_.reset();
    clock_.runUntilIdle();
    fakesMade_ = false;
    std::filesystem::remove_all(ZRDataFilePaths::pathToVeskRegistryStateDirectory());
    ASSERT_TRUE(platform::files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                                 platform::files::Intermediates::Create)
                    .ok());
  }
}

// A client's switch clears the outgoing device's flag before it gives its target its own.
// A settle that comes in between at launch (the switch's vote alone does not keep it away
// then) must leave the switch alone: the most recently active device is the one being left,
// and switching to it would undo the switch the client is told succeeded.
TEST_F(SwitchingWiringTest, ASettleInTheMiddleOfAClientSwitchAtLaunchLeavesItsTargetActive) {
  startWithTwoPairedWatches();
  if (HasFatalFailure()) return;
  // A, being left, is the device active last.
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyLastActiveDate, Value(platform::Date{2000.0})}})));
    daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyLastActiveDate, Value(platform::Date{1000.0})}})));
  });
  restart();
  clock_.runUntilIdle();
  rvx_->calls.clear();
  auto reply = request(kSwitch, {Value(kB), Value(false)});
  ASSERT_EQ(rvx_->calls, std::vector<Uuid>{kBluetoothB});
  EXPECT_EQ(deviceCollection()->activeDeviceID(), kA);

  // The messaging service agrees; the switch runs up to the moment no record is active.
  rvx_->answer();
  bool between = false;
  while (!between && clock_.runOne()) {
    between = daemon_->switcher()->isSwitchingDevices() && !deviceCollection()->activeDeviceID();
  }
  ASSERT_TRUE(between) << "the switch never showed no active device";
  ASSERT_NE(daemon_->statusCode(), static_cast<std::uint64_t>(ZRPairedDeviceRegistryStatusCodeSwitching))
      << "the election keeps the settle away already";
  queue_->sync([&] { daemon_->onIdleSettleState(); });
  clock_.runUntilIdle();
  rvx_->answer();
  clock_.runUntilIdle();

  ASSERT_TRUE(*reply);
  ASSERT_EQ((*reply)->size(), 1u);
  EXPECT_FALSE(decodeError((**reply)[0]).has_value());
  EXPECT_EQ(rvx_->calls, std::vector<Uuid>{kBluetoothB});
  EXPECT_EQ(deviceCollection()->activeDeviceID(), kB);
  EXPECT_EQ(activeMachineDeviceID(), kB);
  // The settle the switch's end brings finds B active and switches nothing.
  onQueue([&] { daemon_->onIdleSettleState(); });
  EXPECT_EQ(rvx_->calls, std::vector<Uuid>{kBluetoothB});
  EXPECT_EQ(deviceCollection()->activeDeviceID(), kB);
}

TEST_F(SwitchingWiringTest, AssertionHoldsTheActiveDeviceUntilReleased) {
  startWithTwoPairedWatches();

  // The requestor's process comes from its connection, not from the request.
  auto taken = request(kSwitchWithAssertion, {Value(kA)});
  ASSERT_TRUE(taken->has_value());
  ASSERT_EQ((*taken)->size(), 2u);
  EXPECT_FALSE(decodeError((**taken)[0]).has_value());
  ASSERT_TRUE((**taken)[1].isString());
  const std::string identifier = (**taken)[1].stringValue();
  EXPECT_NE(identifier.find(kA.string()), std::string::npos);
  EXPECT_EQ(notifyState(kZRActiveDeviceAssertionTokenName), 1u);
  auto [asserted, identifiers] = activeDeviceAssertions();
  EXPECT_EQ(asserted.asUuid(), kA);
  EXPECT_EQ(identifiers, Value(Array{Value(identifier)}));

  // Another device is refused while it is held, before the messaging service is asked.
  auto refused = request(kSwitch, {Value(kB), Value(false)});
  ASSERT_TRUE(refused->has_value());
  auto error = decodeError((**refused)[0]);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), kZRPairingErrorAssertionHeld);
  EXPECT_TRUE(rvx_->calls.empty());
  EXPECT_EQ(deviceCollection()->activeDeviceID(), kA);

  // The release frees the device and lets the daemon settle.
  const std::size_t settlesBefore = settles();
  request("hlnInvalidateSwitchAssertionWithIdentifier", {Value(identifier)});
  EXPECT_EQ(notifyState(kZRActiveDeviceAssertionTokenName), 0u);
  auto [none, noIdentifiers] = activeDeviceAssertions();
  EXPECT_TRUE(none.isNull());
  EXPECT_TRUE(noIdentifiers.isNull());
  EXPECT_GT(settles(), settlesBefore);

  // The daemon's own assertions are the same manager's.
  onQueue([&] { daemon_->pairedSyncAdvisorNeedsSync(true); });
  ASSERT_TRUE(daemon_->pairingInitialSyncSwitchAssertion().has_value());
  bool held = false;
  onQueue([&] { held = daemon_->assertionManager()->hasActiveAssertion(); });
  EXPECT_TRUE(held);
}

TEST_F(SwitchingWiringTest, SwitchToNoDeviceClearsTheSlotWithoutTheMessagingService) {
  startWithTwoPairedWatches();
  // The sync status is not known: the settle after the switch does not pick a device again.
  advisor_->initialSyncNeeded = std::nullopt;
  const std::size_t enablesBefore = root_->enables.size();

  auto reply = request(kSwitch, {Value::null(), Value(false)});

  ASSERT_TRUE(reply->has_value());
  EXPECT_FALSE(decodeError((**reply)[0]).has_value());
  EXPECT_TRUE(rvx_->calls.empty());
  EXPECT_FALSE(deviceCollection()->activeDeviceID().has_value());
  EXPECT_TRUE((*deviceCollection())[kA]->isPaired());
  EXPECT_FALSE(activeMachineDeviceID().has_value());
  EXPECT_FALSE(daemon_->activeMachine()->isPaired());
  EXPECT_TRUE(ZRDataFileHelpers::unarchiveStateMachine<ZRStandInStateMachine>(kA).loaded());
  EXPECT_EQ(std::vector<bool>(root_->enables.begin() + static_cast<std::ptrdiff_t>(enablesBefore), root_->enables.end()),
            std::vector<bool>{false});
  EXPECT_EQ(links_->peerLinksDisconnected, true);
}

}  // namespace
}  // namespace quellind::testing

namespace quellind::testing {
namespace {

// The assertions live on the main queue; when it does not answer, the registry queue
// gives up after its time limit instead of waiting for good.
TEST_F(SwitchingWiringTest, AStalledAssertionQueueIsWaitedForOnlyWithinTheLimit) {
  assertionQueue_ = platform::dispatch::Queue::serial("stalled-main");
  assertionQueue_->suspend();
  start();
  auto reply = request("hlnActiveDeviceAssertions", {});
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ(**reply, (Array{Value::null(), Value::null()}));
  // The abandoned hops never run, even once the queue goes on.
  assertionQueue_->resume();
  clock_.runUntilIdle();
  reply = request("hlnActiveDeviceAssertions", {});
  EXPECT_EQ(**reply, (Array{Value::null(), Value::null()}));
}

}  // namespace
}  // namespace quellind::testing
