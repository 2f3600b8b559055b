#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"
#include "daemons/registry/core/discovery/tests/DiscoveryFakes.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing {
namespace {

using Strings = std::vector<std::string>;
constexpr std::int64_t kUnknown = 0, kResetting = 1, kPoweredOff = 4, kPoweredOn = 5;

class BluetoothEventsTest : public ::testing::Test {
 protected:
  std::size_t scans() const { return daemon_->scans.size(); }
  Strings& events() { return daemon_->machine->events; }
  ZRStateMachineState& state() { return daemon_->machine->machineState; }

  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<FakeDaemon> daemon_ = std::make_shared<FakeDaemon>();
  std::shared_ptr<ZRDiscovery> discovery_ = ZRDiscovery::create(queue_, daemon_);
  std::shared_ptr<ZRBluetoothEvents> events_ = ZRBluetoothEvents::create(queue_, discovery_, daemon_);
  const Uuid pairingID_ = Uuid::random();
  const Uuid peerID_ = Uuid::random();
};

TEST_F(BluetoothEventsTest, PoweringOffForgetsPeersAndFeedsBluetoothOffOnlyOnTheChange) {
  daemon_->peers[pairingID_] = FakeDaemon::peripheral(peerID_);
  events_->updateFromBTState(kPoweredOn);
  events_->updateFromBTState(kPoweredOn);
  EXPECT_TRUE(state().isBluetoothOn());
  EXPECT_EQ(daemon_->peers.size(), 1u);

  events_->updateFromBTState(kPoweredOff);
  EXPECT_TRUE(daemon_->peers.empty());
  EXPECT_FALSE(state().isBluetoothOn());
  daemon_->calls.clear();
  events_->updateFromBTState(kPoweredOff);
  EXPECT_EQ(daemon_->calls, (Strings{"clearPeers", "clearDedupe"}));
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
    daemon_->initBlockRuns = 0;
    events_->updateFromBTState(c.state);
    EXPECT_EQ(daemon_->initBlockRuns, c.runs ? 1 : 0);
  }
}

TEST_F(BluetoothEventsTest, UnknownStateForgetsPeersAndFeedsBluetoothOffOnlyWhenItWasOn) {
  for (bool wasOn : {false, true}) {
    SCOPED_TRACE(wasOn);
    events().clear();
    state().setIsBluetoothOn(wasOn);
    daemon_->peers[pairingID_] = FakeDaemon::peripheral(peerID_);
    daemon_->currentState = kUnknown;
    events_->updateFromBTState();  // the central's current state
    EXPECT_TRUE(daemon_->peers.empty());
    EXPECT_EQ(daemon_->initBlockRuns, 0);
    EXPECT_EQ(events(), wasOn ? Strings{"bluetoothOff"} : Strings{});
  }
}

TEST_F(BluetoothEventsTest, PowerOnWhileScanningQueuesARestartWithCleanUpForTheSameTarget) {
  auto record = daemon_->addRecord(pairingID_);
  discovery_->beginDiscovery(false, record);
  daemon_->calls.clear();

  queue_->async([&] {
    events_->updateFromBTState(kPoweredOn);
    EXPECT_EQ(scans(), 1u);  // the restart waits behind this report
  });
  clock_.runUntilIdle();
  EXPECT_EQ(events(), Strings{"bluetoothOn"});
  ASSERT_EQ(scans(), 2u);
  EXPECT_NE(std::find(daemon_->calls.begin(), daemon_->calls.end(), "cleanUp(false)"), daemon_->calls.end());
  EXPECT_EQ(daemon_->target, record);

  // Every powered report restarts it; the flag already on feeds nothing.
  events_->updateFromBTState(kPoweredOn);
  clock_.runUntilIdle();
  EXPECT_EQ(scans(), 3u);
  EXPECT_EQ(events(), Strings{"bluetoothOn"});

  // Not scanning: no restart.
  discovery_->forceEndDiscovery();
  clock_.runUntilIdle();
  events_->updateFromBTState(kPoweredOn);
  clock_.runUntilIdle();
  EXPECT_EQ(scans(), 3u);
}

TEST_F(BluetoothEventsTest, AnAcceptedAdvertisementFeedsDeviceDiscoveredOnlyWhenLookingForADevice) {
  const platform::Dictionary advertisement{{"LocalName", platform::Value("Wrist 7")}};
  auto peripheral = FakeDaemon::peripheral(peerID_);

  // Not taken by the record creation: nothing.
  daemon_->target = daemon_->addRecord(pairingID_);
  events_->bluetoothCentralDidDiscoverPeripheral(peripheral, advertisement, -40);
  clock_.runUntilIdle();
  ASSERT_EQ(daemon_->discoveries.size(), 1u);
  EXPECT_EQ(daemon_->discoveries[0].advertisement, advertisement);
  EXPECT_EQ(daemon_->discoveries[0].peer, peerID_);
  EXPECT_EQ(daemon_->discoveries[0].rssi, -40);
  EXPECT_TRUE(events().empty());

  // Taken while looking for a device: queued, then recorded and fed.
  daemon_->acceptAs = pairingID_;
  events_->bluetoothCentralDidDiscoverPeripheral(peripheral, advertisement, -40);
  EXPECT_TRUE(events().empty());
  clock_.runUntilIdle();
  EXPECT_EQ(events(), Strings{"deviceDiscovered"});
  EXPECT_EQ(state().bluetoothDiscoveryDeviceID(), pairingID_);

  // Taken during a client's open discovery: records only.
  daemon_->target.reset();
  events().clear();
  events_->bluetoothCentralDidDiscoverPeripheral(peripheral, advertisement, -40);
  clock_.runUntilIdle();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(daemon_->discoveries.size(), 3u);
}

TEST_F(BluetoothEventsTest, OnlyLinksOfTheDeviceBeingPairedFeedEvents) {
  auto peripheral = FakeDaemon::peripheral(peerID_);
  platform::log::CaptureSink log;

  // No device in the state and no mapping of the peer: not a match.
  events_->bluetoothCentralDidConnectPeripheral(peripheral);
  events_->bluetoothCentralDidDisconnectPeripheral(peripheral, std::nullopt);
  // The device being paired, but the peer has no entry: unexpected.
  state().setDeviceID(pairingID_);
  events_->bluetoothCentralDidConnectPeripheral(peripheral);
  // The peer maps to another pairing.
  daemon_->bluetoothIDToPairingID[peerID_] = Uuid::random();
  events_->bluetoothCentralDidConnectPeripheral(peripheral);
  events_->bluetoothCentralDidDisconnectPeripheral(peripheral, std::nullopt);
  clock_.runUntilIdle();
  EXPECT_TRUE(events().empty());
  auto unexpected = log.messages();
  EXPECT_EQ(std::count_if(unexpected.begin(), unexpected.end(),
                          [](const std::string& m) { return m.find("unexpected device") != std::string::npos; }),
            3);

  // The device being paired: connect is queued, disconnect is fed at once.
  daemon_->bluetoothIDToPairingID[peerID_] = pairingID_;
  events_->bluetoothCentralDidConnectPeripheral(peripheral);
  EXPECT_TRUE(events().empty());
  clock_.runUntilIdle();
  EXPECT_EQ(events(), Strings{"bluetoothConnect"});
  events_->bluetoothCentralDidDisconnectPeripheral(peripheral, platform::Error::withDescription("x", 6, "lost"));
  EXPECT_EQ(events(), (Strings{"bluetoothConnect", "bluetoothDisconnect"}));
}

TEST_F(BluetoothEventsTest, ProcessEventIsQueuedEvenOnTheRegistryQueueAndReachesTheMachineInstalledThen) {
  queue_->async([&] {
    events_->processEvent("daemonsEnabled");
    EXPECT_TRUE(events().empty());
  });
  auto first = daemon_->machine;
  auto second = std::make_shared<FakeMachine>();
  events_->processEvent("accountsDeleted");
  daemon_->machine = second;
  clock_.runUntilIdle();
  EXPECT_TRUE(first->events.empty());
  EXPECT_EQ(second->events, (Strings{"accountsDeleted", "daemonsEnabled"}));
}

TEST_F(BluetoothEventsTest, TheServerRequestReportNeedsAnActiveDeviceAndAlwaysReplies) {
  ZRServiceTable table;
  events_->registerRequests(table);
  platform::log::CaptureSink log;
  int replies = 0;
  auto reply = [&](platform::Array values) {
    EXPECT_TRUE(values.empty());
    ++replies;
  };
  const platform::Array arguments{platform::Value("setup"), platform::Value(1.25), platform::Value(std::uint64_t{404})};

  daemon_->addRecord(pairingID_);  // not active
  table.serve(kZRServerRequestReportMethod, arguments, reply);
  EXPECT_TRUE(daemon_->reports.empty());
  EXPECT_TRUE(log.containsFormat(
      "No active device, not submitting server request report requestType=%{public}@ duration=%1.3f errorCode=%d"));

  auto active = daemon_->addRecord(Uuid::random(), {{reg::ZRDevicePropertyIsActive, platform::Value(true)}});
  table.serve(kZRServerRequestReportMethod, arguments, reply);
  // A duration sent as an integer counts in seconds too.
  table.serve(kZRServerRequestReportMethod,
              {platform::Value("sync"), platform::Value(std::int64_t{2}), platform::Value(std::uint64_t{0})}, reply);
  ASSERT_EQ(daemon_->reports.size(), 2u);
  EXPECT_EQ(daemon_->reports[0].device, active);
  EXPECT_EQ(daemon_->reports[0].type, "setup");
  EXPECT_DOUBLE_EQ(daemon_->reports[0].duration, 1.25);
  EXPECT_EQ(daemon_->reports[0].code, 404u);
  EXPECT_EQ(daemon_->reports[1].type, "sync");
  EXPECT_DOUBLE_EQ(daemon_->reports[1].duration, 2.0);
  EXPECT_EQ(replies, 3);
}

}  // namespace
}  // namespace quellind::testing
