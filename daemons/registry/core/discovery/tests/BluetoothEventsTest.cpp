#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"
#include "daemons/registry/core/discovery/tests/DiscoveryFakes.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/metrics/CaptureSink.h"

namespace quellind::testing {
namespace {

using Strings = std::vector<std::string>;
constexpr std::int64_t kUnknown = 0, kResetting = 1, kPoweredOff = 4, kPoweredOn = 5;

class BluetoothEventsTest : public ::testing::Test {
 protected:
  template <typename F>
  auto onQueue(F&& f) {
    return world_.onQueue(std::forward<F>(f));
  }
  std::size_t scans() const { return world_.bluetooth->scans.size(); }
  Strings& events() { return world_.machine->events; }
  ZRStateMachineState& state() { return world_.machine->record; }
  ZRDeviceRecords& records() { return world_.records(); }
  // The pairing ID the records gave the advertised device.
  Uuid recordedPeer(const std::string& name, const Uuid& peer) {
    onQueue([&] { world_.recordPeer(name, peer); });
    return *records().pairingIDForBluetoothID(peer);
  }
  void report(std::int64_t state) {
    onQueue([&] { events_->updateFromBTState(state); });
  }

  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  DiscoveryWorld world_{queue_};
  std::shared_ptr<ZRDiscovery> discovery_ = world_.makeDiscovery();
  std::shared_ptr<ZRBluetoothEvents> events_ = world_.makeEvents(discovery_);
  const Uuid pairingID_ = Uuid::random();
  const Uuid peerID_ = Uuid::random();
};

TEST_F(BluetoothEventsTest, PoweringOffForgetsPeersAndFeedsBluetoothOffOnlyOnTheChange) {
  recordedPeer("Wrist 1", peerID_);
  report(kPoweredOn);
  report(kPoweredOn);
  EXPECT_TRUE(state().isBluetoothOn());
  EXPECT_EQ(records().pairingIDToCBPeer().size(), 1u);

  report(kPoweredOff);
  EXPECT_TRUE(records().pairingIDToCBPeer().empty());
  EXPECT_TRUE(records().bluetoothDiscoveryEventDedupe().empty());
  EXPECT_FALSE(state().isBluetoothOn());
  report(kPoweredOff);
  EXPECT_EQ(events(), (Strings{"bluetoothOn", "bluetoothOff"}));
  // The events went straight to the machine: nothing is left queued.
  EXPECT_TRUE(clock_.isIdle());
}

TEST_F(BluetoothEventsTest, OnlyAReachableStackRunsTheWaitingBlocks) {
  struct Case {
    std::int64_t state;
    bool runs;
  };
  const std::vector<Case> cases = {{kUnknown, false}, {kResetting, true}, {kPoweredOff, true}, {kPoweredOn, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    world_.bluetooth->initBlockRuns = 0;
    report(c.state);
    EXPECT_EQ(world_.bluetooth->initBlockRuns, c.runs ? 1 : 0);
  }
}

TEST_F(BluetoothEventsTest, UnknownStateForgetsPeersAndFeedsBluetoothOffOnlyWhenItWasOn) {
  for (bool wasOn : {false, true}) {
    SCOPED_TRACE(wasOn);
    events().clear();
    state().setIsBluetoothOn(wasOn);
    recordedPeer("Wrist 2", peerID_);
    world_.bluetooth->currentState = kUnknown;
    onQueue([&] { events_->updateFromBTState(); });  // the central's current state
    EXPECT_TRUE(records().pairingIDToCBPeer().empty());
    EXPECT_EQ(world_.bluetooth->initBlockRuns, 0);
    EXPECT_EQ(events(), wasOn ? Strings{"bluetoothOff"} : Strings{});
  }
}

TEST_F(BluetoothEventsTest, PowerOnWhileScanningQueuesARestartWithCleanUpForTheSameTarget) {
  auto record = world_.addRecord(pairingID_);
  onQueue([&] { discovery_->beginDiscovery(false, record); });
  const Uuid stray = Uuid::random();
  world_.addRecord(stray);

  queue_->async([&] {
    events_->updateFromBTState(kPoweredOn);
    EXPECT_EQ(scans(), 1u);  // the restart waits behind this report
  });
  clock_.runUntilIdle();
  EXPECT_EQ(events(), Strings{"bluetoothOn"});
  ASSERT_EQ(scans(), 2u);
  EXPECT_FALSE(world_.hasRecord(stray)) << "the restart cleans up";
  EXPECT_EQ(records().bluetoothIsScanningToMatchThisDevice(), record);

  // Every powered report restarts it; the flag already on feeds nothing.
  report(kPoweredOn);
  clock_.runUntilIdle();
  EXPECT_EQ(scans(), 3u);
  EXPECT_EQ(events(), Strings{"bluetoothOn"});

  // Not scanning: no restart.
  onQueue([&] { discovery_->forceEndDiscovery(); });
  clock_.runUntilIdle();
  report(kPoweredOn);
  clock_.runUntilIdle();
  EXPECT_EQ(scans(), 3u);
}

TEST_F(BluetoothEventsTest, AnAcceptedAdvertisementFeedsDeviceDiscoveredOnlyWhenLookingForADevice) {
  const platform::Dictionary advertisement{{bt::kSJAdvertisementDataLocalNameKey, platform::Value("Wrist 7")}};
  auto peripheral = DiscoveryWorld::peripheral(peerID_);
  auto discovered = [&](std::int64_t rssi) {
    onQueue([&] { events_->bluetoothCentralDidDiscoverPeripheral(peripheral, advertisement, rssi); });
  };
  auto wanted = world_.addRecord(pairingID_, {{reg::ZRDevicePropertyAdvertisedName, platform::Value("Wrist 7")}});
  onQueue([&] { records().setBluetoothIsScanningToMatchThisDevice(wanted); });

  // Below the signal floor, the records do not take it: nothing.
  discovered(-90);
  clock_.runUntilIdle();
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(records().pairingIDForBluetoothID(peerID_));

  // Taken while looking for a device: queued, then recorded and fed.
  discovered(-40);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(records().pairingIDForBluetoothID(peerID_), pairingID_);
  clock_.runUntilIdle();
  EXPECT_EQ(events(), Strings{"deviceDiscovered"});
  EXPECT_EQ(state().bluetoothDiscoveryDeviceID(), pairingID_);

  // Taken during a client's open discovery: records only.
  onQueue([&] {
    records().setBluetoothIsScanningToMatchThisDevice(nullptr);
    records().clearBluetoothDiscoveryEventDedupe();
  });
  events().clear();
  discovered(-20);
  clock_.runUntilIdle();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ((*world_.history->deviceCollection())[pairingID_]->property(reg::ZRDevicePropertyRSSI).valueOrNull().asInt64(),
            std::optional<std::int64_t>(-20));
}

TEST_F(BluetoothEventsTest, OnlyLinksOfTheDeviceBeingPairedFeedEvents) {
  auto peripheral = DiscoveryWorld::peripheral(peerID_);
  platform::log::CaptureSink log;
  auto connect = [&] { onQueue([&] { events_->bluetoothCentralDidConnectPeripheral(peripheral); }); };
  auto disconnect = [&](std::optional<platform::Error> error) {
    onQueue([&] { events_->bluetoothCentralDidDisconnectPeripheral(peripheral, error); });
  };

  // No device in the state and no mapping of the peer: not a match.
  connect();
  disconnect(std::nullopt);
  // The device being paired, but the peer has no entry: unexpected.
  state().setDeviceID(pairingID_);
  connect();
  // The peer maps to another pairing.
  onQueue([&] { records().setPairingIDForBluetoothID(Uuid::random(), peerID_); });
  connect();
  disconnect(std::nullopt);
  clock_.runUntilIdle();
  EXPECT_TRUE(events().empty());
  auto unexpected = log.messages();
  EXPECT_EQ(std::count_if(unexpected.begin(), unexpected.end(),
                          [](const std::string& m) { return m.find("unexpected device") != std::string::npos; }),
            3);

  // The device being paired: connect is queued, disconnect is fed at once.
  onQueue([&] { records().setPairingIDForBluetoothID(pairingID_, peerID_); });
  queue_->async([&] {
    events_->bluetoothCentralDidConnectPeripheral(peripheral);
    EXPECT_TRUE(events().empty());
  });
  clock_.runUntilIdle();
  EXPECT_EQ(events(), Strings{"bluetoothConnect"});
  disconnect(platform::Error::withDescription("x", 6, "lost"));
  EXPECT_EQ(events(), (Strings{"bluetoothConnect", "bluetoothDisconnect"}));
}

TEST_F(BluetoothEventsTest, ProcessEventIsQueuedEvenOnTheRegistryQueueAndReachesTheMachineInstalledThen) {
  queue_->async([&] {
    events_->processEvent("daemonsEnabled");
    EXPECT_TRUE(events().empty());
  });
  auto first = world_.machine;
  auto second = std::make_shared<FakeActiveMachine>();
  events_->processEvent("accountsDeleted");
  world_.context->seams.activeMachine = second;
  clock_.runUntilIdle();
  EXPECT_TRUE(first->events.empty());
  EXPECT_EQ(second->events, (Strings{"accountsDeleted", "daemonsEnabled"}));
}

TEST_F(BluetoothEventsTest, TheServerRequestReportNeedsAnActiveDeviceAndAlwaysReplies) {
  ZRServiceTable table;
  events_->registerRequests(table);
  platform::log::CaptureSink log;
  platform::metrics::CaptureSink metrics;
  int replies = 0;
  auto reply = [&](platform::Array values) {
    EXPECT_TRUE(values.empty());
    ++replies;
  };
  const platform::Array arguments{platform::Value("setup"), platform::Value(1.25), platform::Value(std::uint64_t{404})};
  auto reported = [&] { return metrics.recordsFor(platform::metrics::RecordKind::Event, kZRRequestReportMetric); };

  world_.addRecord(pairingID_);  // not active
  table.serve(kZRServerRequestReportMethod, arguments, reply);
  clock_.runUntilIdle();
  EXPECT_TRUE(reported().empty());
  EXPECT_TRUE(log.containsFormat(
      "No active device, not submitting server request report requestType=%{public}@ duration=%1.3f errorCode=%d"));

  world_.addRecord(Uuid::random(), {{reg::ZRDevicePropertyIsActive, platform::Value(true)},
                                    {reg::ZRDevicePropertyHWModelString, platform::Value("W9,1")}});
  table.serve(kZRServerRequestReportMethod, arguments, reply);
  // A duration sent as an integer counts in seconds too.
  table.serve(kZRServerRequestReportMethod,
              {platform::Value("sync"), platform::Value(std::int64_t{2}), platform::Value(std::uint64_t{0})}, reply);
  clock_.runUntilIdle();
  auto records = reported();
  ASSERT_EQ(records.size(), 2u);
  const auto& first = records[0].payload;
  EXPECT_EQ(first["requestType"].stringValue(), "setup");
  EXPECT_EQ(first["requestDuration"].uint64Value(), 1'250'000'000u);
  EXPECT_EQ(first["requestResponseCode"].uint64Value(), 404u);
  EXPECT_EQ(first["kivraHardware"].stringValue(), "W9,1");
  EXPECT_FALSE(first.contains("kivraBuild")) << "the record has no build";
  EXPECT_EQ(records[1].payload["requestDuration"].uint64Value(), 2'000'000'000u);
  EXPECT_EQ(replies, 3);
}

}  // namespace
}  // namespace quellind::testing
