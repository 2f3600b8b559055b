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
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<FakeDaemon> daemon_ = std::make_shared<FakeDaemon>();
  std::shared_ptr<ZRDiscovery> discovery_ = ZRDiscovery::create(queue_, daemon_);
  const Uuid pairingID_ = Uuid::random();
};

TEST_F(DiscoveryTest, BeginScansForThePairingServiceAndABeginWhileScanningKeepsTheOneTransaction) {
  discovery_->beginDiscovery(true, nullptr);
  EXPECT_EQ(daemon_->calls,
            (Strings{"transaction:discovery", "clearDedupe", "cleanUp(false)", "setTarget(none)", "scan"}));
  ASSERT_EQ(daemon_->scans.size(), 1u);
  EXPECT_EQ(daemon_->scans[0].services, std::vector<Uuid>{*Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196")});
  EXPECT_TRUE(daemon_->scans[0].allowDuplicates);
  EXPECT_TRUE(discovery_->bluetoothIsScanning());

  // Again, now for one device and without clean-up: same transaction, new target.
  auto record = daemon_->addRecord(pairingID_);
  daemon_->calls.clear();
  discovery_->beginDiscovery(false, record);
  EXPECT_EQ(daemon_->calls, (Strings{"clearDedupe", "setTarget", "scan"}));
  EXPECT_EQ(daemon_->target, record);
  EXPECT_EQ(daemon_->heldTransactions(), 1u);
  EXPECT_EQ(daemon_->transactions.size(), 1u);
}

TEST_F(DiscoveryTest, EndResetsTheRssiFloorTellsEveryClientAndQueuesTheCleanUp) {
  auto record = daemon_->addRecord(pairingID_);
  auto first = std::make_shared<FakeClient>(true, std::set<std::string>{});
  auto second = std::make_shared<FakeClient>(false, std::set<std::string>{kZRPairingNoticeEntitlement});
  daemon_->clients = {first, second};
  discovery_->beginDiscovery(false, record);
  daemon_->rssiValue = -55;
  daemon_->calls.clear();

  queue_->async([&] {
    discovery_->forceEndDiscovery();
    // The clean-up waits behind the current work.
    EXPECT_EQ(daemon_->calls, (Strings{"stopScan", "clearDedupe"}));
  });
  clock_.runUntilIdle();
  EXPECT_EQ(daemon_->calls, (Strings{"stopScan", "clearDedupe", "cleanUp(false)"}));
  EXPECT_EQ(daemon_->rssiValue, 0);
  EXPECT_FALSE(discovery_->bluetoothIsScanning());
  EXPECT_FALSE(first->scanning);
  EXPECT_FALSE(second->scanning);
  EXPECT_EQ(daemon_->heldTransactions(), 0u);
  // The target stays until the next discovery replaces it.
  EXPECT_EQ(daemon_->target, record);

  // A new discovery takes a new transaction.
  discovery_->beginDiscovery(false, nullptr);
  EXPECT_EQ(daemon_->heldTransactions(), 1u);
}

TEST_F(DiscoveryTest, BeginWithADeviceToDiscoverLooksForItsRecordWithoutCleanUp) {
  auto record = daemon_->addRecord(pairingID_);
  discovery_->beginDiscoveryWithDeviceToDiscover(pairingID_);
  EXPECT_EQ(daemon_->target, record);
  EXPECT_EQ(std::count(daemon_->calls.begin(), daemon_->calls.end(), "cleanUp(false)"), 0);

  discovery_->beginDiscoveryWithDeviceToDiscover(Uuid::random());
  EXPECT_EQ(daemon_->target, nullptr);
  EXPECT_EQ(daemon_->scans.size(), 2u);
}

TEST_F(DiscoveryTest, ConnectionRequestsStayOutstandingUntilCancelledOnce) {
  const Uuid peerID = Uuid::random();
  platform::log::CaptureSink log;

  // No peer recorded: only logged.
  discovery_->sendCompanionBluetoothPairingRequest(pairingID_);
  discovery_->cancelCompanionBluetoothPairingRequest(pairingID_);
  EXPECT_TRUE(daemon_->connects.empty());
  EXPECT_TRUE(daemon_->cancels.empty());
  EXPECT_TRUE(log.containsFormat("could not find peer/peripheral for %{public}@"));
  EXPECT_TRUE(log.containsFormat("Could not find peer/peripheral for %@"));

  daemon_->peers[pairingID_] = FakeDaemon::peripheral(peerID);
  discovery_->sendCompanionBluetoothPairingRequest(pairingID_);
  EXPECT_EQ(daemon_->connects, std::vector<Uuid>{peerID});
  EXPECT_EQ(discovery_->outstandingBluetoothConnectRequests(), std::set<Uuid>{peerID});

  discovery_->cancelCompanionBluetoothPairingRequest(pairingID_);
  discovery_->cancelCompanionBluetoothPairingRequest(pairingID_);  // skipped
  EXPECT_EQ(daemon_->cancels, std::vector<Uuid>{peerID});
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
    daemon_->clients.push_back(clients.back());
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
  EXPECT_EQ(daemon_->machine->timeouts, (Strings{"clearAll", "suspend:a", "resume:-", "create:b:30", "clear:b",
                                                 "restart:c", "log:-:why"}));
  daemon_->machine.reset();
  discovery_->clearStateMachineTimeouts();  // no machine: nothing happens
}

TEST_F(DiscoveryTest, LookupsOfNameAndLockState) {
  daemon_->addRecord(pairingID_, {{reg::ZRDevicePropertyAdvertisedName, platform::Value("Wrist 7")}});
  const Uuid nameless = Uuid::random();
  daemon_->addRecord(nameless);
  EXPECT_EQ(discovery_->getAdvertisedNameFromDevice(pairingID_), std::optional<std::string>("Wrist 7"));
  EXPECT_EQ(discovery_->getAdvertisedNameFromDevice(nameless), std::nullopt);
  EXPECT_EQ(discovery_->getAdvertisedNameFromDevice(Uuid::random()), std::nullopt);

  for (bool cached : {false, true}) {
    for (bool keyBag : {false, true}) {
      daemon_->cachedUnlocked = cached;
      daemon_->keyBagUnlocked = keyBag;
      EXPECT_EQ(discovery_->isDeviceUnlocked(), cached || keyBag) << cached << keyBag;
    }
  }
  EXPECT_FALSE(discovery_->isBluetoothPaired());
  EXPECT_EQ(discovery_->getOOBKey(), std::nullopt);
}

TEST_F(DiscoveryTest, OnlyAnArchivedDevicesUnpairIsLightened) {
  const Strings lightened = {"ZRRecoveryStepRemoteUnpair", "ZRRecoveryStepDeleteAccounts",
                             "ZRRecoveryStepTriggerHealthSync", "ZRRecoveryStepUnpairBluetooth",
                             "ZRRecoveryStepNimbraDeletePaymentCards"};
  const Uuid archived = Uuid::random(), notArchived = Uuid::random();
  daemon_->addRecord(archived, {{reg::ZRDevicePropertyIsArchived, platform::Value(true)}});
  daemon_->addRecord(notArchived, {{reg::ZRDevicePropertyIsArchived, platform::Value(false)}});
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
    auto manager = std::make_shared<FakeRecoveryManager>();
    manager->device = c.deviceID;
    discovery_->lightenUnpairForArchivedDevices(manager);
    EXPECT_EQ(manager->removedClasses, c.lightens ? lightened : Strings{});
  }
}

TEST_F(DiscoveryTest, StartRecoveryRequestsTheRecoveryThenStartsThePendingUnpair) {
  daemon_->addRecord(pairingID_, {{reg::ZRDevicePropertyIsArchived, platform::Value(true)}});
  daemon_->recovery = std::make_shared<FakeRecoveryManager>();
  daemon_->recovery->device = pairingID_;
  EXPECT_FALSE(discovery_->hasRecoverySteps());
  daemon_->recovery->hasSteps = true;
  EXPECT_TRUE(discovery_->hasRecoverySteps());
  EXPECT_EQ(discovery_->sharedRecoveryManager(), daemon_->recovery);

  discovery_->startRecovery();
  EXPECT_EQ(daemon_->recovery->removedClasses.size(), 5u);
  EXPECT_TRUE(daemon_->recovery->recoveryRequested);
  EXPECT_EQ(daemon_->calls, (Strings{"clearNothingNeedsToBeUnpaired", "unpairIfNeeded"}));

  // Without a recovery manager the pending unpairs still run.
  daemon_->recovery.reset();
  daemon_->calls.clear();
  EXPECT_FALSE(discovery_->hasRecoverySteps());
  discovery_->startRecovery();
  EXPECT_EQ(daemon_->calls, (Strings{"clearNothingNeedsToBeUnpaired", "unpairIfNeeded"}));
}

TEST_F(DiscoveryTest, DiscoveryRequestsAreServedAndAnsweredAndMarkTheCallerScanning) {
  ZRServiceTable table;
  discovery_->registerRequests(table);
  daemon_->target = daemon_->addRecord(pairingID_);
  int replies = 0;
  auto reply = [&](platform::Array values) {
    EXPECT_TRUE(values.empty());
    ++replies;
  };

  auto caller = std::make_shared<ZRCaller>();
  table.serve("hlnBeginDiscoveryWithBlock", {}, caller, reply);
  EXPECT_TRUE(discovery_->bluetoothIsScanning());
  EXPECT_TRUE(caller->scanning());
  EXPECT_EQ(daemon_->target, nullptr);  // a client's discovery looks for no device
  EXPECT_EQ(std::count(daemon_->calls.begin(), daemon_->calls.end(), "cleanUp(false)"), 1);

  table.serve("hlnEndDiscoveryWithBlock", {}, caller, reply);
  EXPECT_FALSE(discovery_->bluetoothIsScanning());
  EXPECT_FALSE(caller->scanning());
  EXPECT_EQ(replies, 2);
}

}  // namespace
}  // namespace quellind::testing
