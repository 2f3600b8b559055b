// The discovery component as the daemon wires it: a client's discovery over the daemon's
// real Bluetooth central on an in-process radio, the stack's power reports reaching the
// records and the state machine, and the state-machine delegate's forwarding.
#include <algorithm>
#include <thread>

#include "daemons/registry/core/bluetooth/ZRBluetoothCentral.h"
#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/daemon/tests/Fixture.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/Radio.h"
#include "platform/launch/Transaction.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing {
namespace {

namespace bt = platform::bluetooth;
namespace reg = platform::registry;
using platform::Array;
using platform::Uuid;
using platform::Value;

// A machine with a state record, so Bluetooth on and off are recorded and fed.
class StatefulMachine final : public BusyMachine {
 public:
  ZRStateMachineState* state() override { return &record; }
  void createTimeout(const std::string& name, double seconds) override {
    timeouts.push_back(name + ":" + std::to_string(static_cast<int>(seconds)));
  }
  ZRStateMachineState record;
  std::vector<std::string> timeouts;
};

class QuietAdvertiser final : public bt::SJPeripheralManagerDelegate {
 public:
  void peripheralManagerDidUpdateState(bt::SJPeripheralManager&) override {}
};

class DiscoveryWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    makeFakes();
    machine_ = machine;
    configure_ = [this](ZRRegistryDaemonEnvironment& env) {
      env.seams.switcher = nullptr;  // the daemon's own switcher
      central = ZRBluetoothCentral::create(env.queue, phone);
      env.seams.bluetooth = central;
    };
  }

  // The wrist device advertises the pairing service under its name.
  void advertise(const std::string& name, std::int64_t rssi) {
    wrist->setSignalStrength(rssi);
    wristManager = bt::SJPeripheralManager::create(advertiser, wristQueue, wrist);
    clock_.runUntilIdle();
    wristManager->startAdvertising(
        {{bt::kSJAdvertisementDataLocalNameKey, Value(name)},
         {bt::kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(*Uuid::parse(kZRPairingServiceUUID))})}});
    clock_.runUntilIdle();
  }

  std::shared_ptr<ZRRegistryProxy> pairingClient() {
    std::shared_ptr<ZRRegistryProxy> proxy;
    onQueue([&] {
      proxy = daemon_->addRegistryClient(ZRClientIdentity{
          "/usr/bin/pairing-client", 4242, platform::Dictionary{{reg::kZREntitlementPairing, Value(true)}}});
    });
    return proxy;
  }

  void request(ZRRegistryProxy& proxy, const std::string& method, Array arguments = {}) {
    int replies = 0;
    onQueue([&] { EXPECT_TRUE(proxy.handleRequest(method, arguments, [&](Array) { ++replies; })); });
    EXPECT_EQ(replies, 1) << method;
  }

  std::vector<std::string> namesInCollection() {
    std::vector<std::string> names;
    onQueue([&] {
      auto collection = daemon_->deviceCollection();
      for (const Uuid& id : *collection) {
        names.push_back((*collection)[id]->property(reg::ZRDevicePropertyAdvertisedName).valueOrNull().stringValue());
      }
    });
    return names;
  }

  bool stackScanning() {
    bool scanning = false;
    onQueue([&] { scanning = central->central() && central->central()->isScanning(); });
    return scanning;
  }

  std::string lastEvent() const { return machine->events.empty() ? std::string() : machine->events.back(); }

  bool deferredFallbackServed(const std::string& method) const {
    return std::find(fallbacks().begin(), fallbacks().end(), method) != fallbacks().end();
  }

  platform::testing::TemporaryDeviceRoot root_{"discovery-wiring"};
  std::shared_ptr<bt::InProcessRadio> radio = bt::InProcessRadio::create();
  std::shared_ptr<bt::Host> phone = bt::Host::create(radio, "phone");
  std::shared_ptr<bt::Host> wrist = bt::Host::create(radio, "wrist");
  std::shared_ptr<platform::dispatch::Queue> wristQueue = platform::dispatch::Queue::serial("wrist");
  std::shared_ptr<QuietAdvertiser> advertiser = std::make_shared<QuietAdvertiser>();
  std::shared_ptr<bt::SJPeripheralManager> wristManager;
  std::shared_ptr<StatefulMachine> machine = std::make_shared<StatefulMachine>();
  std::shared_ptr<ZRBluetoothCentral> central;
};

TEST_F(DiscoveryWiringTest, AClientsDiscoveryScansRecordsAdvertisementsAboveItsFloorAndEndsClean) {
  advertise("Wrist 7", -70);
  start();
  clock_.runUntilIdle();
  ASSERT_NE(daemon_->discovery(), nullptr);
  ASSERT_NE(daemon_->records(), nullptr);
  auto client = pairingClient();

  request(*client, "hlnOverrideSignalStrengthLimitBlock", {Value(-60)});
  request(*client, "hlnBeginDiscoveryWithBlock");
  // The request reached the discovery through the daemon's table, not the fallback.
  EXPECT_FALSE(deferredFallbackServed("hlnBeginDiscoveryWithBlock"));
  EXPECT_TRUE(stackScanning());
  EXPECT_TRUE(daemon_->discovery()->holdsDiscoveryTransaction());
  auto live = platform::launch::liveTransactionNames();
  EXPECT_NE(std::find(live.begin(), live.end(), kZRDiscoveryTransactionName), live.end());
  // The client's floor holds for the records: -70 is below it.
  EXPECT_TRUE(namesInCollection().empty());

  wrist->setSignalStrength(-50);
  clock_.advance(1.0);  // the next advertisement
  EXPECT_EQ(namesInCollection(), std::vector<std::string>{"Wrist 7"});
  onQueue([&] {
    const auto& peers = daemon_->records()->pairingIDToCBPeer();
    ASSERT_EQ(peers.size(), 1u);
    ASSERT_NE(peers.begin()->second.peripheral, nullptr);
    EXPECT_EQ(peers.begin()->second.peripheral->identifier(), peers.begin()->second.identifier);
  });

  request(*client, "hlnEndDiscoveryWithBlock");
  EXPECT_FALSE(deferredFallbackServed("hlnEndDiscoveryWithBlock"));
  EXPECT_EQ(daemon_->rssiValue(), 0);
  EXPECT_FALSE(stackScanning());
  EXPECT_FALSE(client->scanning());
  EXPECT_FALSE(daemon_->discovery()->holdsDiscoveryTransaction());
  // The queued clean-up removed the record that was neither paired, archived nor active.
  EXPECT_TRUE(namesInCollection().empty());
}

// A settle while the user looks at the list of found devices leaves them there: the
// device the user picks next must still be the registry's, or its pairing is ignored.
TEST_F(DiscoveryWiringTest, ASettleDuringADiscoveryKeepsTheDevicesItFound) {
  advertise("Wrist 7", -50);
  start();
  clock_.runUntilIdle();
  // The phone has a watch already; the user looks for a second one.
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(Uuid::random(), props({{reg::ZRDevicePropertyAdvertisedName, Value("Wrist A")},
                                                           {reg::ZRDevicePropertyIsPaired, Value(true)},
                                                           {reg::ZRDevicePropertyIsActive, Value(true)}})));
  });
  auto client = pairingClient();
  request(*client, "hlnBeginDiscoveryWithBlock");
  auto names = namesInCollection();
  ASSERT_EQ(std::count(names.begin(), names.end(), "Wrist 7"), 1);

  onQueue([&] { daemon_->onIdleSettleState(); });
  clock_.runUntilIdle();
  names = namesInCollection();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Wrist 7"), 1) << "the settle deleted a device being discovered";
}

TEST_F(DiscoveryWiringTest, PowerReportsReachTheRecordsAndTheMachineAndAPoweredReportRestartsTheScan) {
  advertise("Wrist 7", -50);
  start();
  clock_.runUntilIdle();
  // Powered at start: the blocks waiting for Bluetooth ran (the launch went on) and the
  // machine heard that Bluetooth is on.
  EXPECT_TRUE(machine->record.isBluetoothOn());
  EXPECT_EQ(std::count(machine->events.begin(), machine->events.end(), kZRBluetoothOnEvent), 1);
  auto client = pairingClient();
  request(*client, "hlnBeginDiscoveryWithBlock");
  onQueue([&] { EXPECT_EQ(daemon_->records()->pairingIDToCBPeer().size(), 1u); });

  phone->setPowered(false);
  clock_.runUntilIdle();
  onQueue([&] {
    EXPECT_TRUE(daemon_->records()->pairingIDToCBPeer().empty());
    EXPECT_TRUE(daemon_->records()->bluetoothDiscoveryEventDedupe().empty());
  });
  EXPECT_FALSE(machine->record.isBluetoothOn());
  EXPECT_EQ(lastEvent(), kZRBluetoothOffEvent);
  // A repeated report feeds nothing.
  onQueue([&] { central->updateFromBTState(); });
  EXPECT_EQ(std::count(machine->events.begin(), machine->events.end(), kZRBluetoothOffEvent), 1);

  // The client's discovery never ended: power coming back restarts the scan.
  EXPECT_FALSE(stackScanning());
  phone->setPowered(true);
  clock_.runUntilIdle();
  EXPECT_EQ(lastEvent(), kZRBluetoothOnEvent);
  EXPECT_TRUE(stackScanning());
  onQueue([&] { EXPECT_EQ(daemon_->records()->pairingIDToCBPeer().size(), 1u); });
}

TEST_F(DiscoveryWiringTest, TheStateMachineReachesTheDaemonsComponents) {
  const Uuid paired = Uuid::random(), unpaired = Uuid::random();
  const Uuid pairedBT = Uuid::random(), unpairedBT = Uuid::random();
  start();
  clock_.runUntilIdle();
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(paired, props({{reg::ZRDevicePropertyAdvertisedName, Value("Wrist A")},
                                                   {reg::ZRDevicePropertyIsPaired, Value(true)},
                                                   {reg::ZRDevicePropertyBluetoothIdentifier, Value(pairedBT)}})));
    daemon_->hlnApplyDiff(setDevice(unpaired, props({{reg::ZRDevicePropertyBluetoothIdentifier, Value(unpairedBT)}})));
  });
  auto delegate = daemon_->stateMachineDelegate();
  ASSERT_NE(delegate, nullptr);
  EXPECT_EQ(delegate, daemon_->stateMachineDelegate());

  std::vector<bool> completions;
  onQueue([&] {
    EXPECT_EQ(daemon_->discovery()->getAdvertisedNameFromDevice(paired), std::optional<std::string>("Wrist A"));
    EXPECT_EQ(daemon_->discovery()->getAdvertisedNameFromDevice(unpaired), std::nullopt);
    EXPECT_EQ(daemon_->records()->getBluetoothIDForPairingID(paired), pairedBT);

    const Uuid learnt = Uuid::random(), learntBT = Uuid::random();
    delegate->setPairingID(learnt, learntBT);
    EXPECT_EQ(daemon_->records()->pairingIDForBluetoothID(learntBT), learnt);
    EXPECT_EQ(daemon_->bluetoothIDToPairingID().at(learntBT), learnt);

    daemon_->discovery()->createStateMachineTimeout("pairing", 30);
    // What the machine's states hand the obliterate step.
    EXPECT_EQ(daemon_->components().stateDirectory, stateDirectory());
    // A record without a Bluetooth identifier is refused by the upkeep, answered once.
    daemon_->rvxUpkeep()->RVXAddPairedDevice(Uuid::random(), [&](bool ok) { completions.push_back(ok); });
  });
  EXPECT_EQ(machine->timeouts, std::vector<std::string>{"pairing:30"});
  EXPECT_EQ(completions, std::vector<bool>{false});

  // An event may come from another thread; the machine hears it on the registry queue.
  std::thread([&] {
    pairing::ZRStateMachine::processEventOnActiveMachine(daemon_->context(), "deviceDiscovered");
  }).join();
  clock_.runUntilIdle();
  EXPECT_EQ(lastEvent(), "deviceDiscovered");

  // The lock state: the cached flag, else the key bag.
  bool before = true;
  onQueue([&] { before = daemon_->discovery()->isDeviceUnlocked(); });
  EXPECT_FALSE(before);
  keyBag_->unlocked = true;
  onQueue([&] { EXPECT_TRUE(daemon_->discovery()->isDeviceUnlocked()); });
}

TEST_F(DiscoveryWiringTest, AServerRequestReportOfTheActiveDeviceBecomesOneMetric) {
  platform::metrics::CaptureSink capture;
  const Uuid id = Uuid::random();
  start();
  clock_.runUntilIdle();
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(id, props({{reg::ZRDevicePropertyIsActive, Value(true)},
                                               {reg::ZRDevicePropertySystemBuildVersion, Value("21S100")},
                                               {reg::ZRDevicePropertyHWModelString, Value("W1,2")}})));
  });
  int replies = 0;
  onQueue([&] {
    daemon_->serve(kZRServerRequestReportMethod, {Value("fetchAccount"), Value(1.5), Value(404u)},
                           [&](Array) { ++replies; });
  });
  clock_.runUntilIdle();
  EXPECT_EQ(replies, 1);
  EXPECT_FALSE(deferredFallbackServed(kZRServerRequestReportMethod));
  auto records = capture.recordsFor(platform::metrics::RecordKind::Event, "OWDVeskRegistryRequestReport");
  ASSERT_EQ(records.size(), 1u);
  const auto& payload = records[0].payload;
  EXPECT_EQ(payload["requestType"].stringValue(), "fetchAccount");
  EXPECT_EQ(payload["requestDuration"].uint64Value(), 1'500'000'000u);
  EXPECT_EQ(payload["requestResponseCode"].uint64Value(), 404u);
  EXPECT_EQ(payload["kivraBuild"].stringValue(), "21S100");
  EXPECT_EQ(payload["kivraHardware"].stringValue(), "W1,2");
}

}  // namespace
}  // namespace quellind::testing
