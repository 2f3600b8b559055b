// The pairing coordinator against the engine on an in-process radio with a simulated
// wrist, a state machine on the same queue, and the registry daemon's device records,
// messaging upkeep and readiness in the pairing world.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "daemons/registry/bluetooth/tests/EngineFixture.h"
#include "daemons/registry/coordinator/ZRTarnwick.h"
#include "daemons/registry/coordinator/tests/TarnwickFakes.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bluetooth/Types.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/History.h"
#include "platform/registry/Support.h"

namespace quellind::testing {
namespace tarnwick_test {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;

// The phone's side of the out-of-band key: requestOOBPairing passes it with each request. A wrist
// given the same bytes bonds. The tests that want a refusal give the wrist sixteen other
// characters, so the keys differ in content and not in length.
const Data kKey = platform::dataFromString("fedcba9876543210");
// Names the device in the passcode requests. LateFailureTest also uses it just to work out which
// directory the pairing stores share.
const Uuid kPairingID = *Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
// A record an earlier attempt left: neither paired nor active, so activating a device
// cleans it up.
const Uuid kLeftOver = *Uuid::parse("5E5E5E5E-0000-4000-8000-0000000000F1");

// A machine without the pairing states (a stand-in), counting the puppet calls it gets.
class StandInMachine final : public ZRLeastMachine {
 public:
  // Both overrides bump the same counter, so a count of zero proves that neither call was made.
  void setPuppetState(const std::string&, std::weak_ptr<ZRStateMachinePuppetDelegate>) override { ++puppetCalls; }
  void exitPuppetModeWithEvent(const std::string&) override { ++puppetCalls; }
  int puppetCalls = 0;
};

// Wires a real coordinator and a real pairing machine to the pairing world's fakes. A test sets
// the wrist up, makes a request, advances the clock and then reads the outcome from the machine's
// record, the world's journal, the recovery steps and the posted names. Work on the coordinator
// and the machine goes through on(), and a test that calls them should do the same.
class TarnwickTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The world is built on the engine's queue, so the base SetUp has to come first.
    world = std::make_unique<PairingWorld>(queue);
    on([&] {
      machine = pairing::ZRStateMachine::init(std::make_shared<ZRQueue>(queue));
      machine->setDelegate(daemon);
      world->stateDirectory = "/state/registry";
      world->discovery = world->makeDiscovery();
      // The unpair flows go into the context before the machine is handed it below, and the
      // machine has its context and peers before the coordinator is bound to it.
      world->context->seams.unpairFlows = unpairs;
      world->daemon->clients = {client};
      // Has to be in place before a request is made: activatedADevice() reads the absence of this
      // record as proof of an activation, so without it that check would be true from the start.
      world->addRecord(kLeftOver);
      machine->setContext(world->context);
      machine->setPeers(world->machinePeers());
      coordinator = ZRTarnwick::initWithFactory(factory, world->localPairing,
                                                [this](const std::string& n) { posted.push_back(n); });
      // Until this binding the coordinator has no machine to drive. TearDown undoes it by binding
      // null.
      coordinator->resetWithMachine(machine);
    });
  }
  void TearDown() override {
    on([&] {
      // Taken apart in the reverse of the order of building: the coordinator lets go of the
      // machine and is released while the machine is still valid, then the machine is invalidated,
      // then the world goes, and the engine's own parts go last.
      coordinator->resetWithMachine(nullptr);
      coordinator.reset();
      machine->invalidate();
      machine.reset();
    });
    world.reset();
    wristAgent.reset();
    EngineTest::TearDown();
  }

  // A record of the registry with the Bluetooth identifier, paired or not.
  void addRecord(const Uuid& pairingID, const Uuid& bluetoothID, bool paired) {
    namespace reg = platform::registry;
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(pairingID)));
    properties.emplace(reg::ZRDevicePropertyBluetoothIdentifier, reg::ZRDevicePropertyDiffType::set(Value(bluetoothID)));
    properties.emplace(reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(paired)));
    reg::ZRDeviceDiffs devices;
    // Sent as an update whether or not the pairing ID already has a record. The already-paired
    // test relies on both: it adds a second device this way, and changes the record that the
    // request made, first to unpaired and later to paired.
    devices.emplace(pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate));
    world->history->applyDiff(
        reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }

  // The wrist advertises `name` and answers out-of-band prompts with `key`.
  void wristAdvertises(const std::string& name, std::optional<Data> key) {
    publishOnWrist(name);
    wristAgent = wristPeripheral->sharedPairingAgent();
    // With no key the agent is given no out-of-band answer, so the prompt stays open. The passcode
    // tests and those that need a live pairer to work on depend on that.
    if (key) {
      wristAgent->setOOBPairingEnabled(std::make_shared<SJPeer>(phone->identifier(), "phone"), true, *key);
    }
  }
  // The same, serving the pairing service's switch-modes characteristic, to which a
  // sequential pairing writes its strategy record.
  void wristServesSwitchModes(const std::string& name, const Data& key) {
    // Replaces the peripheral with one that reports to wristRecorder, which is where the tests
    // read the written strategy record and set the result a write gets.
    wristPeripheral = SJPeripheralManager::create(wristRecorder, queue, wrist);
    run();
    auto service = SJService::create(kKXPairingServiceUUID, true);
    service->setCharacteristics({SJCharacteristic::create(kKXSwitchModesCharacteristicUUID, kSJPropertyWrite,
                                                          std::nullopt, kSJPermissionWriteable)});
    // Added before advertising starts, so a phone that connects on seeing the advertisement finds
    // the characteristic already there.
    wristPeripheral->addService(service);
    wristPeripheral->startAdvertising({{kSJAdvertisementDataLocalNameKey, Value(name)},
                                       {kSJAdvertisementDataServiceUUIDsKey, Value(platform::Array{Value(kKXPairingServiceUUID)})}});
    run();
    wristAgent = wristPeripheral->sharedPairingAgent();
    wristAgent->setOOBPairingEnabled(std::make_shared<SJPeer>(phone->identifier(), "phone"), true, key);
  }
  // A live reference into the machine and not a copy: tests read progress through it and also set
  // flags on it.
  pairing::ZRStateMachineState& record() { return *machine->record(); }
  std::optional<std::int64_t> errorCode() {
    auto& e = record().pairingError();
    // Copies the code out, with nullopt for no error. A comparison such as errorCode() == 33
    // therefore fails cleanly when nothing was recorded, where reading the error directly would
    // need a check first.
    return e ? std::optional(e->code()) : std::nullopt;
  }
  void requestOOBPairing(const std::string& name) {
    on([&] { coordinator->discoverAndPairWithAdvertisedNameAndOOBKey(name, kKey); });
  }
  // The record of the device being paired.
  std::shared_ptr<const platform::registry::ZRMutableDevice> pairedRecord() {
    return world->record(record().deviceID());
  }
  // Some device was activated: the records then cleaned up the left-over record.
  bool activatedADevice() { return !world->hasRecord(kLeftOver); }
  // The passcodes the registry's client was handed, in order.
  std::vector<std::optional<std::int64_t>> passcodes() const {
    std::vector<std::optional<std::int64_t>> shown;
    // Drops the pairing IDs and keeps the order. A nullopt entry is a prompt that reached the
    // client without a passcode to show, which is different from no prompt at all.
    for (const auto& [pairingID, passcode] : client->passcodes) shown.push_back(passcode);
    return shown;
  }

  // As a member it is constructed before SetUp runs and destroyed after TearDown, so it outlives
  // the world and the stores made while a test runs.
  platform::testing::TemporaryDeviceRoot root_{"tarnwick"};
  std::shared_ptr<FakeDaemonDelegate> daemon = std::make_shared<FakeDaemonDelegate>();
  // The active slot is the world's fake machine: the events the coordinator sends the
  // machine on are heard there, not delivered.
  std::unique_ptr<PairingWorld> world;
  // The registry's one client, entitled to the pairing notices.
  std::shared_ptr<FakeClient> client =
      std::make_shared<FakeClient>(true, std::set<std::string>{kZRPairingNoticeEntitlement});
  std::shared_ptr<LaterUnpairs> unpairs = std::make_shared<LaterUnpairs>();
  // Names the coordinator posted, in order and with repeats kept, so tests can count a
  // notification and notice a second posting.
  std::vector<std::string> posted;
  std::shared_ptr<pairing::ZRStateMachine> machine;
  std::shared_ptr<ZRTarnwick> coordinator;
  std::shared_ptr<SJPairingAgent> wristAgent;
};

TEST_F(TarnwickTest, AnOutOfBandRequestPairsTheWristAndActivatesItOnceReady) {
  const Uuid stray = *Uuid::parse("57575757-0000-4000-8000-000000000001");
  world->localPairing->paired = {stray};
  wristAdvertises("Kestrel-v1", kKey);
  requestOOBPairing("Kestrel-v1");
  // Five seconds is well inside the built-in first-request time-out of 80, so what is checked next
  // was reached by the pairing itself and not by the timer.
  advance(5);

  EXPECT_TRUE(phone->isBondedWith(wrist->identifier()));
  EXPECT_TRUE(record().isBluetoothPairComplete());
  EXPECT_EQ(machine->stateName(), "completeBTRVXPairing");
  EXPECT_EQ(world->journal, (std::vector<std::string>{"delete " + stray.string(), "add", "add", "connect"}))
      << "the set-up purged the messaging service's device that no paired record names; the concurrent pipe "
         "carried the add, and once the bond was made a second add handed its key over";
  EXPECT_TRUE(world->classD->connected) << "readiness connected the links during the pairing";
  // The request made the record, the pairing layer's device filled it in, the store is made.
  auto device = pairedRecord();
  ASSERT_TRUE(device);
  namespace reg = platform::registry;
  EXPECT_EQ(device->property(reg::ZRDevicePropertyAdvertisedName).valueOrNull().stringValue(), "Kestrel-v1");
  EXPECT_TRUE(device->isActive());
  const auto bluetoothID = device->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
  ASSERT_TRUE(bluetoothID);
  // Looks the record up the other way round, from Bluetooth identifier to pairing ID, which shows
  // that the identifier was filed under the device being paired and not under a new record.
  EXPECT_EQ(world->records().pairingIDForBluetoothID(*bluetoothID), record().deviceID());
  const auto store = ZRDeviceRecords::getLocalPairingStorePairingID(*record().deviceID());
  EXPECT_TRUE(std::filesystem::is_directory(store));
  EXPECT_EQ(device->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue(), store.string());
  EXPECT_EQ(device->property(reg::ZRDevicePropertyPairingStatusBluetoothPaired).valueOrNull().asBool(),
            std::optional<bool>(true));
  EXPECT_TRUE(activatedADevice()) << "activated when Bluetooth paired";
  // The bond's undoing is recorded when the peer asks to pair, before the bond exists
  // (again, a repeat the recovery manager drops, once it does).
  EXPECT_EQ(world->recovery->steps,
            (std::vector<std::string>{"ZRRecoveryStepObliterate", "ZRRecoveryStepRVXUnpair",
                                      "ZRRecoveryStepUnpairBluetooth", "ZRRecoveryStepObliterate",
                                      "ZRRecoveryStepUnpairBluetooth", "ZRRecoveryStepRVXUnpair",
                                      "ZRRecoveryStepRVXUnpairStartQS", "ZRRecoveryStepRemoteUnpair",
                                      "ZRRecoveryStepDeletePairingStore"}));
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kZRBeginningToPairNotification), 1);

  on([&] {
    // Readiness needs both reports on top of the finished Bluetooth pairing. The first leaves the
    // mode as it was, and the second completes the set and finalizes before the block returns,
    // with no need to advance the clock.
    coordinator->accountAndDeviceReady();
    EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeOOBDiscover) << "not ready without the properties";
    coordinator->propertiesReceived();
  });
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeEnded);
  EXPECT_FALSE(errorCode());
  EXPECT_EQ(daemon->recoveries, 0);
  ASSERT_TRUE(pairedRecord());
  EXPECT_TRUE(pairedRecord()->isActive());
  EXPECT_FALSE(machine->puppetDelegate()) << "finalize hands the machine back";
  EXPECT_FALSE(coordinator->hasTimer());
  EXPECT_TRUE(coordinator->pairers().empty());
}

// The daemon records the messaging account and device on the record itself, which tells
// the coordinator nothing: the pairing is ready with nobody to finalize it, and the
// time-out after Bluetooth is what ends it. A ready pairing is activated, not recovered.
TEST_F(TarnwickTest, TheTimeOutOfAPairingTheDaemonMadeReadyActivatesItWithoutRecovery) {
  wristAdvertises("Kestrel-v1", kKey);
  requestOOBPairing("Kestrel-v1");
  advance(5);
  ASSERT_TRUE(record().isBluetoothPairComplete());
  on([&] {
    coordinator->propertiesReceived();
    record().setRVXAccountAndDevicePresent(true);
  });
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeOOBDiscover) << "no report of the coordinator's own completed the readiness";
  ASSERT_TRUE(coordinator->hasTimer());

  // The timer running by now is the one for the time after Bluetooth, so the wait is that length
  // and not the first request's. The extra five seconds carry the clock past the deadline.
  advance(ZRTarnwick::kAfterBluetoothTimeoutSeconds + 5);
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeEnded);
  EXPECT_FALSE(errorCode());
  EXPECT_EQ(daemon->recoveries, 0) << "a ready pairing is not undone";
  ASSERT_TRUE(pairedRecord());
  EXPECT_TRUE(pairedRecord()->isActive());
  EXPECT_FALSE(machine->puppetDelegate()) << "finalize hands the machine back";
}

// Only the pairing machine keeps what a pairing records: a stand-in bound in its place
// leaves the coordinator driving none, so a request touches neither machine.
TEST_F(TarnwickTest, AStandInMachineLeavesTheCoordinatorDrivingNoMachine) {
  auto standIn = std::make_shared<StandInMachine>();
  on([&] { coordinator->resetWithMachine(standIn); });
  requestOOBPairing("Kestrel-v1");
  advance(1);
  // record() belongs to the real machine, which is no longer bound. A missing advertised name
  // shows that the request did not reach it through some reference the coordinator had kept.
  EXPECT_FALSE(record().advertisedName());
  EXPECT_FALSE(machine->puppetDelegate());
  EXPECT_EQ(standIn->puppetCalls, 0);

  on([&] { coordinator->resetWithMachine(machine); });
  requestOOBPairing("Kestrel-v1");
  advance(1);
  EXPECT_EQ(record().advertisedName(), std::optional<std::string>("Kestrel-v1"));
  EXPECT_TRUE(machine->puppetDelegate());
  EXPECT_EQ(standIn->puppetCalls, 0);
}

TEST_F(TarnwickTest, AWristWithAnotherKeyEndsInTheBluetoothErrorAndRecoveryAtTheTimeOut) {
  wristAdvertises("Kestrel-v1", platform::dataFromString("0000000000000000"));
  requestOOBPairing("Kestrel-v1");
  advance(10);
  EXPECT_FALSE(phone->isBondedWith(wrist->identifier()));
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeOOBDiscover) << "while the timer runs another attempt may still succeed";
  EXPECT_FALSE(errorCode());
  // Counted from the ten seconds already gone, this passes the 80-second limit with plenty to
  // spare. Recovery is checked as at least one start and not exactly one, because the event that
  // fails a pairing and its finalizing can each start it.
  advance(ZRTarnwick::kFirstRequestTimeoutSeconds + 40);
  ASSERT_TRUE(errorCode());
  EXPECT_EQ(*errorCode(), 7);
  EXPECT_GE(daemon->recoveries, 1);
  // The bond was never made, so no device was activated and the left-over record is still there.
  // In LateFailureTest the failure comes after the bond, and the same check is true.
  EXPECT_FALSE(activatedADevice());
  EXPECT_FALSE(phone->isBondedWith(wrist->identifier()));
  EXPECT_TRUE(machine->puppetDelegate()) << "a failed pairing stays with the coordinator until recovery resets it";
  ASSERT_EQ(world->journal, std::vector<std::string>{"add"}) << "the concurrent pipe added the wrist to the messaging service";
  EXPECT_NE(std::find(world->recovery->steps.begin(), world->recovery->steps.end(), "ZRRecoveryStepRVXUnpair"),
            world->recovery->steps.end())
      << "recovery undoes the messaging add of the failed pairing";
}

// The first-request time-out setting: a positive number of seconds replaces the built-in
// 80, anything else leaves it.
struct TimeoutSetting {
  // Becomes the last part of the test's name, so it must be unique in the suite and made of
  // letters, digits or underscores, as GoogleTest requires.
  const char* what;
  std::optional<double> seconds;
  bool endedAfterTenSeconds;
};

class TimeoutSettingTest : public TarnwickTest, public ::testing::WithParamInterface<TimeoutSetting> {};

TEST_P(TimeoutSettingTest, APositiveSettingShortensTheFirstRequestTimeOut) {
  // Written after SetUp built the coordinator and before the request, so the case passes only if
  // the setting is looked up later than construction. The unset case skips the write altogether,
  // which keeps it distinct from a stored zero.
  if (auto seconds = GetParam().seconds) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kZRTarnwickFirstRequestTimeoutKey, Value(*seconds), kZRTarnwickDefaultsDomain)
                    .ok());
  }
  wristAdvertises("Kestrel-v1", platform::dataFromString("0000000000000000"));
  requestOOBPairing("Kestrel-v1");
  // Ten seconds separates the cases: a limit of 5 has run out and recorded its error, while 80 has
  // not. The wrong key keeps the pairing from succeeding in the meantime.
  advance(10);
  EXPECT_EQ(errorCode().has_value(), GetParam().endedAfterTenSeconds);
  EXPECT_EQ(coordinator->pairingMode(), GetParam().endedAfterTenSeconds ? kZRTarnwickModeEnded : kZRTarnwickModeOOBDiscover);
  // Brings the total to 90 seconds, past the built-in 80, so the unset, zero and negative cases
  // now end as well. The five-second case already ended and must still hold the same error.
  advance(ZRTarnwick::kFirstRequestTimeoutSeconds);
  EXPECT_EQ(errorCode(), std::optional<std::int64_t>(7)) << "the built-in length still ends it";
}

INSTANTIATE_TEST_SUITE_P(Tarnwick, TimeoutSettingTest,
                         ::testing::Values(TimeoutSetting{"Unset", std::nullopt, false},
                                           TimeoutSetting{"FiveSeconds", 5.0, true},
                                           TimeoutSetting{"Zero", 0.0, false},
                                           TimeoutSetting{"Negative", -3.0, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The Bluetooth alert shows only on internal installs, once while it is up, and goes when
// it is answered or Bluetooth works again.
class BluetoothAlertTest : public TarnwickTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TarnwickTest::SetUp();
    // Answers at once with the default button and keeps the text for shown(). The lock lets the
    // handler run on a different thread from the one the test reads on.
    platform::alerts::setAlertHandler([this](const platform::alerts::AlertRequest& request) {
      std::lock_guard lock(mutex_);
      shown_.push_back(request.header + " | " + request.message + " | " + request.defaultButton);
      return platform::alerts::AlertResponse::DefaultButton;
    });
  }
  void TearDown() override {
    // The handler holds a pointer to this fixture, so it is removed before anything is torn down.
    // Left in place, it could be called after the fixture is gone.
    platform::alerts::setAlertHandler(nullptr);
    TarnwickTest::TearDown();
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can look through it while the handler adds
    // more.
    return shown_;
  }
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST_P(BluetoothAlertTest, ShowsOnlyOnInternalInstallsAndOnceWhileUp) {
  const bool internal = GetParam();
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(platform::registry::ZRInternalInstallDefaultsKey, Value(internal),
                               platform::registry::ZRDiagnosticsDefaultsDomain)
                  .ok());
  on([&] {
    // Both calls sit in one block on the queue, so the alert is still up when the second is made.
    // In separate blocks the answer could arrive in between, and the second call would then
    // rightly show another alert.
    coordinator->presentBluetoothAlert();
    EXPECT_EQ(coordinator->isShowingBluetoothAlert(), internal);
    coordinator->presentBluetoothAlert();
  });
  EXPECT_EQ(shown().size(), internal ? 1u : 0u);
  // Nothing was shown on a customer install, so front() below would read an empty vector.
  if (!internal) return;
  EXPECT_EQ(shown().front(),
            "Restarting Bluetooth | Bluetooth may not be working. It has been restarted. Internal-only alert. | OK");
  EXPECT_FALSE(coordinator->isShowingBluetoothAlert()) << "the answer takes it down";
  on([&] {
    coordinator->presentBluetoothAlert();
    // Dismissed in the same block that presented it, so it is the dismissal that is tried here,
    // where the check above relied on the answer.
    coordinator->dismissBluetoothAlert();
  });
  EXPECT_FALSE(coordinator->isShowingBluetoothAlert());
}

INSTANTIATE_TEST_SUITE_P(Tarnwick, BluetoothAlertTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Internal" : "Customer"); });

// One fault that strikes after the bond is made, with the pairing error it must end in: a failed
// messaging connect gives 33, and a store that cannot be made gives 27.
struct LateFailure {
  const char* what;
  bool addFails, connectFails, storeFails;
  std::int64_t code;
};

class LateFailureTest : public TarnwickTest, public ::testing::WithParamInterface<LateFailure> {};

TEST_P(LateFailureTest, AMessagingOrStoreFailureAfterBluetoothEndsInItsErrorAndRecovery) {
  const auto& c = GetParam();
  if (c.addFails) world->localPairing->addError = Error::withDescription("test.messaging", 4, "refused");
  if (c.connectFails) world->localPairing->connectError = Error::withDescription("test.messaging", 5, "no link");
  if (c.storeFails) {
    // A file where the stores' directory belongs: no store can be made under it.
    const auto stores = ZRDeviceRecords::getLocalPairingStorePairingID(kPairingID).parent_path();
    // Creates the level above and stops there: the file can't be opened without that directory,
    // and creating the stores' directory itself would take the name the file needs.
    std::filesystem::create_directories(stores.parent_path());
    // The stream is a temporary, so the file is closed at the end of the statement and is in place
    // before the pairing starts.
    std::ofstream(stores) << "not a directory";
  }
  wristAdvertises("Kestrel-v1", kKey);
  requestOOBPairing("Kestrel-v1");
  advance(5);
  ASSERT_TRUE(errorCode());
  EXPECT_EQ(*errorCode(), c.code);
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeEnded);
  EXPECT_EQ(daemon->recoveries, 1) << "finalize recovers instead of activating";
  // The opposite of a failure before the bond: activation has already happened by the time the
  // error is recorded, so recovery has an active device to undo.
  EXPECT_TRUE(activatedADevice()) << "activated when Bluetooth paired";
  EXPECT_FALSE(world->classD->connected) << "the links are connected only once the store is made";
  EXPECT_NE(std::find(world->recovery->steps.begin(), world->recovery->steps.end(), "ZRRecoveryStepUnpairBluetooth"),
            world->recovery->steps.end())
      << "the steps added so far undo the bond";
  EXPECT_TRUE(machine->puppetDelegate());
}

INSTANTIATE_TEST_SUITE_P(Tarnwick, LateFailureTest,
                         ::testing::Values(LateFailure{"connect", false, true, false, 33},
                                           LateFailure{"store", false, false, true, 27}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(TarnwickTest, ASequentialPairingWritesTheStrategyRecordFirstAndAddsTheDeviceBeforeConnecting) {
  // The advertised name ends in -v2, from which the coordinator picks the sequential strategy. The
  // tests using -v1 get the concurrent one.
  wristServesSwitchModes("Kestrel-v2", kKey);
  requestOOBPairing("Kestrel-v2");
  advance(5);
  EXPECT_EQ(coordinator->pairingStrategy(), ZRPairingStrategySequential);
  ASSERT_EQ(wristRecorder->written.size(), 1u) << "the record is written once per peer";
  EXPECT_EQ(wristRecorder->written.front(), ZRDataFromPairingStrategy(ZRPairingStrategySequential, ZRPairingStyleOOB));
  EXPECT_TRUE(phone->isBondedWith(wrist->identifier()));
  // One add, made before the connect. The concurrent pairing journals two, because its first add
  // goes out before the bond has a key to hand over.
  EXPECT_EQ(world->journal, (std::vector<std::string>{"add", "connect"}));
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kZRBeginningToPairNotification), 1);
  EXPECT_FALSE(errorCode());
}

TEST_F(TarnwickTest, ARefusedStrategyRecordEndsThePairingAtTheTimeOut) {
  wristServesSwitchModes("Kestrel-v2", kKey);
  // Set before the request, so the first write of the strategy record is already refused.
  wristRecorder->writeResult = kSJATTUnlikelyError;
  requestOOBPairing("Kestrel-v2");
  advance(5);
  EXPECT_TRUE(coordinator->pairers().empty()) << "no pairer without the record";
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeOOBDiscover);
  EXPECT_TRUE(coordinator->hasTimer()) << "the pairing still ends";
  // With the five seconds above this makes 85, past the limit of 80. The error is 32 and not the 7
  // of a wrong key, which tells a refused record from a refused bond.
  advance(ZRTarnwick::kFirstRequestTimeoutSeconds);
  EXPECT_EQ(errorCode(), std::optional<std::int64_t>(32));
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeEnded);
  EXPECT_GE(daemon->recoveries, 1);
  EXPECT_FALSE(phone->isBondedWith(wrist->identifier()));
}

TEST_F(TarnwickTest, ASequentialAddFailureEndsInTheMessagingErrorWithoutConnecting) {
  world->localPairing->addError = Error::withDescription("test.messaging", 4, "refused");
  wristServesSwitchModes("Kestrel-v2", kKey);
  requestOOBPairing("Kestrel-v2");
  advance(5);
  // The journal notes the add even though it is refused, so a lone entry means that the add was
  // tried and the connect was not.
  EXPECT_EQ(world->journal, std::vector<std::string>{"add"});
  EXPECT_EQ(errorCode(), 33);
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeEnded);
  EXPECT_EQ(daemon->recoveries, 1);
}

TEST_F(TarnwickTest, TheAlreadyPairedErrorUnpairsOnlyTheDeviceBeingPaired) {
  wristAdvertises("Kestrel-v1", std::nullopt);  // the wrist leaves the prompt open
  requestOOBPairing("Kestrel-v1");
  advance(2);
  // The completions below are fed in by hand on this one pairer, so it must exist and still be
  // waiting on its open prompt.
  ASSERT_EQ(coordinator->pairers().size(), 1u);
  ASSERT_TRUE(record().deviceID());
  const Uuid thisDevice = *record().deviceID();
  const Uuid ghostOfOther = *Uuid::parse("0F0F0F0F-0000-4000-8000-00000000000A");
  const Uuid ghostOfThis = *Uuid::parse("0F0F0F0F-0000-4000-8000-00000000000B");
  const Uuid otherDevice = *Uuid::parse("1E1E1E1E-0000-4000-8000-000000000001");
  // Sets up two owners of old Bluetooth pairings: another device that is paired, and the device
  // being paired, whose record is not marked paired yet.
  on([&] {
    addRecord(otherDevice, ghostOfOther, true);
    addRecord(thisDevice, ghostOfThis, false);
  });
  auto alreadyPaired = [](const Uuid& ghost) {
    // The identifier of the old peer travels in the error's dictionary as a string. The
    // coordinator has to find the owning record from that alone.
    return Error(platform::bluetooth::kSJInternalErrorDomain, platform::bluetooth::kSJInternalErrorAlreadyPaired,
                 Dictionary{{platform::bluetooth::kSJPreviousPeerIdentifierKey, Value(ghost.string())}});
  };
  // Shares ownership, so the pairer stays alive through three completions even if the coordinator
  // drops it after the first. The last line of the test releases it on the queue.
  auto pairer = coordinator->pairers().front();
  on([&] { coordinator->pairerCompletedWithError(*pairer, alreadyPaired(ghostOfOther)); });
  EXPECT_TRUE(unpairs->unpaired.empty()) << "another paired device stays paired";
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeOOBDiscover) << "the timer still runs";
  on([&] { coordinator->pairerCompletedWithError(*pairer, alreadyPaired(ghostOfThis)); });
  EXPECT_TRUE(unpairs->unpaired.empty()) << "a record not paired owns no Bluetooth pairing";
  on([&] {
    // The same error as the call before, with the paired flag as the one difference, so the flag
    // is what decides between leaving the device alone and unpairing it.
    addRecord(thisDevice, ghostOfThis, true);
    coordinator->pairerCompletedWithError(*pairer, alreadyPaired(ghostOfThis));
  });
  // Holds the pairing ID of the device and not the Bluetooth identifier from the error. The fake
  // keeps just those requests marked as for later, so this also checks that the unpairing was put
  // off.
  EXPECT_EQ(unpairs->unpaired, std::vector<Uuid>{thisDevice});
  on([&] { pairer.reset(); });
}

TEST_F(TarnwickTest, APuppetFailureEventRecordsItsErrorOnceAndFinalizes) {
  wristAdvertises("Kestrel-v1", std::nullopt);
  requestOOBPairing("Kestrel-v1");
  advance(1);
  on([&] {
    coordinator->stateMachineDidReceiveEvent(*machine, "someOtherEvent");
    EXPECT_FALSE(errorCode());
    // Records error 29 and finalizes, which accounts for both recovery starts. The diskFull event
    // that follows finds the pairing ended: it neither replaces the error nor starts a third
    // recovery.
    coordinator->stateMachineDidReceiveEvent(*machine, "HLNAbortPairing");
    coordinator->stateMachineDidReceiveEvent(*machine, "diskFull");
  });
  EXPECT_EQ(errorCode(), 29);
  EXPECT_EQ(coordinator->pairingMode(), kZRTarnwickModeEnded);
  EXPECT_EQ(daemon->recoveries, 2) << "the event's own and finalize's";
  EXPECT_FALSE(activatedADevice());
}

TEST_F(TarnwickTest, APasskeyPromptIsHandedToTheClientsAndTheirPasscodeToThePairer) {
  wristAdvertises("Kestrel-v1", std::nullopt);
  on([&] {
    // No key is passed, unlike in requestOOBPairing, and that makes this a passcode pairing.
    coordinator->discoverAndPairWithAdvertisedNameAndDeviceID("Kestrel-v1", kPairingID);
  });
  advance(2);
  EXPECT_EQ(record().report()->pairingType(), kZRPairingReportAttemptTypePIN) << "the report tells a passcode pairing";
  ASSERT_EQ(coordinator->pairers().size(), 1u);
  on([&] { coordinator->pairerRequestWithType(*coordinator->pairers().front(), 2, 123456); });
  // The pairer's own prompt came first, with no passcode to show.
  EXPECT_EQ(passcodes(), (std::vector<std::optional<std::int64_t>>{std::nullopt, 123456}));
  EXPECT_EQ(coordinator->pairingStyle(), ZRPairingStylePasscode);
  EXPECT_TRUE(coordinator->hasTimer());
  on([&] {
    // Once Bluetooth pairing completed, a late prompt is refused rather than answered.
    record().setIsBluetoothPairComplete(true);
    coordinator->pairerRequestWithType(*coordinator->pairers().front(), 5, std::nullopt);
    record().setIsBluetoothPairComplete(false);
  });
  EXPECT_EQ(coordinator->pairingStyle(), ZRPairingStylePasscode);
}

class PasscodeTest : public TarnwickTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PasscodeTest, APasscodePairingBondsOnlyWhenTheClientTypesThePasskeyTheWristShows) {
  const bool right = GetParam();
  wristAdvertises("Kestrel-v1", std::nullopt);
  auto wristPrompts = std::make_shared<platform::bluetooth::testing::AgentRecorder>();
  // Attached before the request, so the recorder catches the first prompt the wrist gets, which
  // carries the passkey it shows.
  wristAgent->setDelegate(wristPrompts);
  on([&] { coordinator->discoverAndPairWithAdvertisedNameAndDeviceID("Kestrel-v1", kPairingID); });
  advance(2);
  ASSERT_EQ(passcodes().size(), 1u) << "the clients are asked for the passcode";
  EXPECT_FALSE(passcodes()[0]) << "the phone types the passkey: it has none to show";
  ASSERT_FALSE(wristPrompts->prompts.empty());
  const auto& shown = wristPrompts->prompts.back();
  ASSERT_EQ(shown.type, static_cast<std::int64_t>(platform::bluetooth::SJPairingType::PasskeyDisplay));
  ASSERT_TRUE(shown.passkey);
  // The wrist accepts with its own passkey in both cases, so the outcome depends solely on what
  // the client types on the phone.
  wristAgent->respondToPairingRequest(shown.peer, shown.type, true, Dictionary{{kSJPairingDataPasskey, Value(*shown.passkey)}});
  // Adds one and wraps within six digits, so the wrong passkey is always a valid number that
  // differs from the right one: 123456 gives 123457, and 999999 gives 0.
  const std::int64_t typed = right ? *shown.passkey : (*shown.passkey + 1) % 1000000;
  on([&] { coordinator->respondWithPasscode(typed); });
  advance(5);
  EXPECT_EQ(phone->isBondedWith(wrist->identifier()), right);
  EXPECT_EQ(record().isBluetoothPairComplete(), right);
  if (right) return;
  // The failed attempt sets off retries that get no pipe; the recorded error is still the
  // wrong passkey (not a Bluetooth failure of any kind) and carries the radio's reason.
  advance(ZRTarnwick::kFirstRequestTimeoutSeconds + 40);
  ASSERT_EQ(errorCode(), 28);
  const std::string cause = record().pairingError()->userInfo().get("NSLocalizedRecoveryOptions").stringValue();
  EXPECT_NE(cause.find("did not present the same key"), std::string::npos) << cause;
  EXPECT_FALSE(phone->isBondedWith(wrist->identifier()));
}

INSTANTIATE_TEST_SUITE_P(Tarnwick, PasscodeTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Shown" : "Other"); });

TEST(PairingStrategyRecord, BuildsAndParsesOnlyWellFormedRecords) {
  // A record is six bytes: a fixed four-byte prefix, then the strategy, then the style.
  EXPECT_EQ(ZRDataFromPairingStrategy(2, 1), (Data{0x56, 0x45, 0x53, 0x4B, 0x02, 0x01}));
  // The two values are judged separately once the prefix and length are right: strategy 3 reads as
  // 0 with style 2 kept, and style 0x80 reads as 0 with strategy 2 kept. A wrong prefix or any
  // length but six gives strategy 0 and leaves the style alone.
  struct Case {
    Data bytes;
    std::uint64_t strategy, style;
  } cases[] = {
      {{0x56, 0x45, 0x53, 0x4B, 0x01, 0x02}, 1, 2},
      {{0x56, 0x45, 0x53, 0x4B, 0x03, 0x02}, 0, 2},
      {{0x56, 0x45, 0x53, 0x4B, 0x02, 0x80}, 2, 0},
      {{0x56, 0x45, 0x53, 0x4B, 0x02}, 0, 9},
      {{0x56, 0x45, 0x53, 0x4B, 0x02, 0x01, 0x00}, 0, 9},
      {{0x76, 0x65, 0x73, 0x6B, 0x02, 0x01}, 0, 9},
      {{}, 0, 9},
  };
  for (const auto& c : cases) {
    // Starts at a value no case parses to, so finding 9 afterwards proves that the parser did not
    // write to it.
    std::uint64_t style = 9;
    EXPECT_EQ(ZRPairingStrategyFromData(c.bytes, &style), c.strategy);
    EXPECT_EQ(style, c.style);
  }
  EXPECT_EQ(ZRAdvertisingVersionFromAdvertisedName("Kestrel-v2"), 2);
  EXPECT_FALSE(ZRAdvertisingVersionFromAdvertisedName("Kestrel"));
  EXPECT_EQ(ZRStringFromPairingStrategy(2), "ZRPairingStrategySequential");
  EXPECT_FALSE(ZRStringFromPairingStrategy(3));
}

TEST_F(TarnwickTest, PeerWritesThatDoNotParseAreRefused) {
  on([&] { coordinator->advertiseAndPairWithAdvertisedName("Kestrel-v1", static_cast<std::int64_t>(kZRTarnwickModeOOBAdvertise), nullptr); });
  struct Case {
    Data bytes;
    bool taken;
  } pushes[] = {{platform::dataFromString("push"), true},
                {platform::dataFromString("PUSH"), false},
                {platform::dataFromString("push!"), false},
                {{}, false}};
  for (const auto& c : pushes) {
    // Fresh for each write. If the reply is not given by the time on() returns, it stays empty and
    // matches neither true nor false, so a forgotten reply fails the test.
    std::optional<bool> taken;
    on([&] { coordinator->handlePushWrite(c.bytes, [&](bool t) { taken = t; }); });
    EXPECT_EQ(taken, c.taken);
  }
  // One of the four writes was taken, and it alone posts the notification. The match is exact: a
  // change of case, an extra character and an empty write are all refused.
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kZRWatchSetupPushNotification), 1);

  std::shared_ptr<KXAdvertiser> advertiser;
  on([&] {
    // Made by hand, with the coordinator as its delegate, to have an advertiser to pass to the
    // calls below. It is released on the queue at the end.
    advertiser = factory->newAdvertiserWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(coordinator));
    coordinator->advertiserReceivedData(*advertiser, platform::dataFromString("garbage"));
  });
  EXPECT_EQ(coordinator->pairingStrategy(), ZRPairingStrategySimultaneous) << "an unreadable record changes nothing";
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kZRBeginningToPairNotification), 0);
  // The same call with a well-formed record changes both the strategy and the style, which shows
  // that the garbage before it was dropped for its content.
  on([&] { coordinator->advertiserReceivedData(*advertiser, ZRDataFromPairingStrategy(2, 2)); });
  EXPECT_EQ(coordinator->pairingStrategy(), ZRPairingStrategySequential);
  EXPECT_EQ(coordinator->pairingStyle(), ZRPairingStylePasscode);
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kZRBeginningToPairNotification), 0) << "passcode style";
  on([&] { advertiser.reset(); });
}

}  // namespace
}  // namespace tarnwick_test
}  // namespace quellind::testing
