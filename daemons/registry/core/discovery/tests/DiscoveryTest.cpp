#include <gtest/gtest.h>

#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/discovery/tests/DiscoveryFakes.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing {
namespace {

using Strings = std::vector<std::string>;

class DiscoveryTest : public ::testing::Test {
 protected:
  template <typename F>
  auto onQueue(F&& f) {
    return world_.onQueue(std::forward<F>(f));
  }
  FakeBluetooth& bluetooth() { return *world_.bluetooth; }
  FakeDaemon& daemon() { return *world_.daemon; }
  const std::shared_ptr<const reg::ZRMutableDevice>& target() { return world_.records().bluetoothIsScanningToMatchThisDevice(); }

  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  DiscoveryWorld world_{queue_};
  std::shared_ptr<ZRDiscovery> discovery_ = world_.makeDiscovery();
  const Uuid pairingID_ = Uuid::random();
};

TEST_F(DiscoveryTest, BeginScansForThePairingServiceAndABeginWhileScanningKeepsTheOneTransaction) {
  // A record neither paired, archived nor active goes with the clean-up; the repeat filter
  // is emptied.
  const Uuid stray = Uuid::random();
  world_.addRecord(stray);
  onQueue([&] {
    world_.recordPeer("Wrist 3", Uuid::random());
    discovery_->beginDiscovery(true, nullptr);
  });
  EXPECT_FALSE(world_.hasRecord(stray));
  EXPECT_TRUE(world_.records().bluetoothDiscoveryEventDedupe().empty());
  EXPECT_EQ(target(), nullptr);
  ASSERT_EQ(bluetooth().scans.size(), 1u);
  EXPECT_EQ(bluetooth().scans[0].services, std::vector<Uuid>{*Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196")});
  EXPECT_TRUE(bluetooth().scans[0].allowDuplicates);
  EXPECT_TRUE(discovery_->bluetoothIsScanning());
  EXPECT_EQ(DiscoveryWorld::liveDiscoveryTransactions(), 1u);

  // Again, now for one device and without clean-up: same transaction, new target.
  auto record = world_.addRecord(pairingID_);
  const Uuid kept = Uuid::random();
  world_.addRecord(kept);
  onQueue([&] { discovery_->beginDiscovery(false, record); });
  EXPECT_TRUE(world_.hasRecord(kept));
  EXPECT_EQ(target(), record);
  EXPECT_EQ(bluetooth().scans.size(), 2u);
  EXPECT_EQ(DiscoveryWorld::liveDiscoveryTransactions(), 1u);
}

TEST_F(DiscoveryTest, EndResetsTheRssiFloorTellsEveryClientAndQueuesTheCleanUp) {
  auto record = world_.addRecord(pairingID_);
  auto first = std::make_shared<FakeClient>(true, std::set<std::string>{});
  auto second = std::make_shared<FakeClient>(false, std::set<std::string>{kZRPairingNoticeEntitlement});
  daemon().clients = {first, second};
  onQueue([&] { discovery_->beginDiscovery(false, record); });
  daemon().rssi = -55;

  queue_->async([&] {
    discovery_->forceEndDiscovery();
    // The clean-up waits behind the current work.
    EXPECT_TRUE(world_.hasRecord(pairingID_));
  });
  clock_.runUntilIdle();
  EXPECT_FALSE(world_.hasRecord(pairingID_));
  EXPECT_EQ(bluetooth().stops, 1);
  EXPECT_EQ(daemon().rssi, 0);
  EXPECT_FALSE(discovery_->bluetoothIsScanning());
  EXPECT_FALSE(first->scanning);
  EXPECT_FALSE(second->scanning);
  EXPECT_EQ(DiscoveryWorld::liveDiscoveryTransactions(), 0u);
  // The target stays until the next discovery replaces it.
  EXPECT_EQ(target(), record);

  // A new discovery takes a new transaction.
  onQueue([&] { discovery_->beginDiscovery(false, nullptr); });
  EXPECT_EQ(DiscoveryWorld::liveDiscoveryTransactions(), 1u);
}

TEST_F(DiscoveryTest, WithoutRecordsTheDaemonsOwnCleanUpRuns) {
  struct CountingOperations final : ZRLeastOperations {
    void cleanUpDevices(bool deleteDevice) override { cleanUps.push_back(deleteDevice); }
    std::vector<bool> cleanUps;
  };
  auto operations = std::make_shared<CountingOperations>();
  world_.context->seams.operations = operations;
  world_.deviceRecords.reset();
  onQueue([&] { discovery_->beginDiscovery(true, nullptr); });
  EXPECT_EQ(operations->cleanUps, std::vector<bool>{false});
  EXPECT_EQ(bluetooth().scans.size(), 1u);
}

TEST_F(DiscoveryTest, BeginWithADeviceToDiscoverLooksForItsRecordWithoutCleanUp) {
  auto record = world_.addRecord(pairingID_);
  const Uuid other = Uuid::random();
  world_.addRecord(other);
  onQueue([&] { discovery_->beginDiscoveryWithDeviceToDiscover(pairingID_); });
  EXPECT_EQ(target(), record);
  EXPECT_TRUE(world_.hasRecord(other));

  onQueue([&] { discovery_->beginDiscoveryWithDeviceToDiscover(Uuid::random()); });
  EXPECT_EQ(target(), nullptr);
  EXPECT_EQ(bluetooth().scans.size(), 2u);
}

TEST_F(DiscoveryTest, ConnectionRequestsStayOutstandingUntilCancelledOnce) {
  const Uuid peerID = Uuid::random();
  platform::log::CaptureSink log;

  // No peer recorded: only logged.
  onQueue([&] {
    discovery_->sendCompanionBluetoothPairingRequest(pairingID_);
    discovery_->cancelCompanionBluetoothPairingRequest(pairingID_);
  });
  EXPECT_TRUE(bluetooth().connects.empty());
  EXPECT_TRUE(bluetooth().cancels.empty());
  EXPECT_TRUE(log.containsFormat("could not find peer/peripheral for %{public}@"));
  EXPECT_TRUE(log.containsFormat("Could not find peer/peripheral for %@"));

  onQueue([&] { world_.recordPeer("Wrist 5", peerID); });
  auto recorded = onQueue([&] { return world_.records().pairingIDForBluetoothID(peerID); });
  ASSERT_TRUE(recorded);
  onQueue([&] { discovery_->sendCompanionBluetoothPairingRequest(*recorded); });
  EXPECT_EQ(bluetooth().connects, std::vector<Uuid>{peerID});
  EXPECT_EQ(discovery_->outstandingBluetoothConnectRequests(), std::set<Uuid>{peerID});

  onQueue([&] {
    discovery_->cancelCompanionBluetoothPairingRequest(*recorded);
    discovery_->cancelCompanionBluetoothPairingRequest(*recorded);  // skipped
  });
  EXPECT_EQ(bluetooth().cancels, std::vector<Uuid>{peerID});
  EXPECT_TRUE(discovery_->outstandingBluetoothConnectRequests().empty());
}

TEST_F(DiscoveryTest, NoticesGoOnlyToConnectedClientsWithThePairingEntitlement) {
  struct Case {
    bool connected;
    std::set<std::string> entitlements;
    bool receives;
  };
  const std::vector<Case> cases = {
      {true, {kZRPairingNoticeEntitlement}, true},
      {false, {kZRPairingNoticeEntitlement}, false},
      {true, {"com.orvek.vesk.veskregistry"}, false},
      {true, {}, false},
      {true, {"com.orvek.vesk.veskregistry", kZRPairingNoticeEntitlement}, true},
  };
  std::vector<std::shared_ptr<FakeClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_shared<FakeClient>(c.connected, c.entitlements));
    daemon().clients.push_back(clients.back());
  }
  const platform::Data key{0x01, 0x02};
  discovery_->sendHLNDeviceNeedsPasscodeMessage(pairingID_, 123456);
  discovery_->sendHLNDeviceNeedsPasscodeMessage(pairingID_, std::nullopt);
  discovery_->sendHLNOOBKeyChanged(key);
  discovery_->sendHLNOOBKeyChanged(std::nullopt);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    if (!cases[i].receives) {
      EXPECT_TRUE(clients[i]->passcodes.empty());
      EXPECT_TRUE(clients[i]->keys.empty());
      continue;
    }
    using Passcode = std::pair<Uuid, std::optional<std::int64_t>>;
    EXPECT_EQ(clients[i]->passcodes, (std::vector<Passcode>{{pairingID_, 123456}, {pairingID_, std::nullopt}}));
    EXPECT_EQ(clients[i]->keys, (std::vector<std::optional<platform::Data>>{key, std::nullopt}));
  }
}

TEST_F(DiscoveryTest, TimeOutsGoUnchangedToTheActiveMachine) {
  discovery_->clearStateMachineTimeouts();
  discovery_->suspendStateMachineTimeout(std::string("a"));
  discovery_->resumeStateMachineTimeout(std::nullopt);
  discovery_->createStateMachineTimeout("b", 30.0);
  discovery_->clearStateMachineTimeout(std::string("b"));
  discovery_->restartStateMachineTimeout("c");
  discovery_->logStateMachineTimeout(std::nullopt, "why");
  EXPECT_EQ(world_.machine->timeouts, (Strings{"clearAll", "suspend:a", "resume:-", "create:b:30", "clear:b",
                                               "restart:c", "log:-:why"}));
  world_.context->seams.activeMachine.reset();
  discovery_->clearStateMachineTimeouts();  // no machine: nothing happens
}

TEST_F(DiscoveryTest, LookupsOfNameAndLockState) {
  world_.addRecord(pairingID_, {{reg::ZRDevicePropertyAdvertisedName, platform::Value("Wrist 7")}});
  const Uuid nameless = Uuid::random();
  world_.addRecord(nameless);
  EXPECT_EQ(discovery_->getAdvertisedNameFromDevice(pairingID_), std::optional<std::string>("Wrist 7"));
  EXPECT_EQ(discovery_->getAdvertisedNameFromDevice(nameless), std::nullopt);
  EXPECT_EQ(discovery_->getAdvertisedNameFromDevice(Uuid::random()), std::nullopt);

  for (bool cached : {false, true}) {
    for (bool keyBag : {false, true}) {
      daemon().cachedUnlocked = cached;
      world_.keyBag->unlocked = keyBag;
      EXPECT_EQ(discovery_->isDeviceUnlocked(), cached || keyBag) << cached << keyBag;
    }
  }
  // Without a key bag, only the daemon's flag.
  world_.context->seams.keyBag.reset();
  daemon().cachedUnlocked = false;
  EXPECT_FALSE(discovery_->isDeviceUnlocked());
  EXPECT_FALSE(discovery_->isBluetoothPaired());
  EXPECT_EQ(discovery_->getOOBKey(), std::nullopt);
}

TEST_F(DiscoveryTest, OnlyAnArchivedDevicesUnpairIsLightened) {
  const Strings lightened = {"ZRRecoveryStepRemoteUnpair", "ZRRecoveryStepDeleteAccounts",
                             "ZRRecoveryStepTriggerHealthSync", "ZRRecoveryStepUnpairBluetooth",
                             "ZRRecoveryStepNimbraDeletePaymentCards"};
  const Uuid archived = Uuid::random(), notArchived = Uuid::random();
  world_.addRecord(archived, {{reg::ZRDevicePropertyIsArchived, platform::Value(true)}});
  world_.addRecord(notArchived, {{reg::ZRDevicePropertyIsArchived, platform::Value(false)}});
  struct Case {
    const char* what;
    std::optional<Uuid> deviceID;
    bool lightens;
  };
  for (const auto& c : std::vector<Case>{{"archived", archived, true},
                                         {"not archived", notArchived, false},
                                         {"no device ID", std::nullopt, false},
                                         {"no record", Uuid::random(), false}}) {
    SCOPED_TRACE(c.what);
    auto manager = std::make_shared<FakeActiveRecoveryManager>();
    manager->device = c.deviceID;
    discovery_->lightenUnpairForArchivedDevices(manager);
    EXPECT_EQ(manager->removedClasses, c.lightens ? lightened : Strings{});
  }
}

TEST_F(DiscoveryTest, StartRecoveryRequestsTheRecoveryThenStartsThePendingUnpair) {
  world_.addRecord(pairingID_, {{reg::ZRDevicePropertyIsArchived, platform::Value(true)}});
  auto recovery = std::make_shared<FakeActiveRecoveryManager>();
  world_.context->seams.activeRecoveryManager = recovery;
  recovery->device = pairingID_;
  EXPECT_FALSE(discovery_->hasRecoverySteps());
  recovery->addStep("ZRRecoveryStepRemoteUnpair");
  EXPECT_TRUE(discovery_->hasRecoverySteps());
  EXPECT_EQ(discovery_->sharedRecoveryManager(), recovery);

  discovery_->startRecovery();
  EXPECT_EQ(recovery->removedClasses.size(), 5u);
  EXPECT_TRUE(recovery->requested);
  EXPECT_EQ(world_.unpairFlows->unpairsStarted, 1);

  // Without a recovery manager the pending unpairs still run.
  world_.context->seams.activeRecoveryManager.reset();
  EXPECT_FALSE(discovery_->hasRecoverySteps());
  discovery_->startRecovery();
  EXPECT_EQ(world_.unpairFlows->unpairsStarted, 2);
}

TEST_F(DiscoveryTest, NothingHappensOnceTheContextIsGone) {
  auto discovery = world_.makeDiscovery();
  world_.context.reset();
  world_.context = std::make_shared<ZRDaemonContext>();
  world_.context->queue = queue_;
  onQueue([&] {
    discovery->beginDiscovery(true, nullptr);
    discovery->forceEndDiscovery();
    discovery->startRecovery();
  });
  clock_.runUntilIdle();
  EXPECT_FALSE(discovery->bluetoothIsScanning());
  EXPECT_TRUE(bluetooth().scans.empty());
  EXPECT_EQ(bluetooth().stops, 0);
  EXPECT_EQ(world_.unpairFlows->unpairsStarted, 0);
  EXPECT_FALSE(discovery->isDeviceUnlocked());
}

TEST_F(DiscoveryTest, DiscoveryRequestsAreServedAndAnsweredAndMarkTheCallerScanning) {
  ZRServiceTable table;
  discovery_->registerRequests(table);
  auto record = world_.addRecord(pairingID_);
  onQueue([&] { world_.records().setBluetoothIsScanningToMatchThisDevice(record); });
  int replies = 0;
  auto reply = [&](platform::Array values) {
    EXPECT_TRUE(values.empty());
    ++replies;
  };

  auto caller = std::make_shared<ZRCaller>();
  onQueue([&] { table.serve("hlnBeginDiscoveryWithBlock", {}, caller, reply); });
  EXPECT_TRUE(discovery_->bluetoothIsScanning());
  EXPECT_TRUE(caller->scanning());
  EXPECT_EQ(target(), nullptr);  // a client's discovery looks for no device
  EXPECT_FALSE(world_.hasRecord(pairingID_)) << "a client's discovery cleans up first";

  onQueue([&] { table.serve("hlnEndDiscoveryWithBlock", {}, caller, reply); });
  EXPECT_FALSE(discovery_->bluetoothIsScanning());
  EXPECT_FALSE(caller->scanning());
  EXPECT_EQ(replies, 2);
}

}  // namespace
}  // namespace quellind::testing
