#include <gtest/gtest.h>

#include "daemons/registry/core/bluetooth/ZRBluetoothCentral.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind {
namespace bluetooth_central_test {
namespace {

namespace bt = platform::bluetooth;
using platform::Uuid;

class BluetoothCentralTest : public ::testing::Test {
 protected:
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<bt::Host> host_ = bt::Host::create(bt::InProcessRadio::create(), "phone");
};

TEST_F(BluetoothCentralTest, WaitingBlocksRunOnceAtTheFirstKnownStateEvenWhenPoweredOff) {
  host_->setPowered(false);
  clock_.runUntilIdle();
  auto central = ZRBluetoothCentral::create(queue_, host_);
  std::vector<int> ran;
  queue_->sync([&] { central->initBluetoothWithBlock([&] { ran.push_back(1); }); });
  clock_.runUntilIdle();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_TRUE(central->isBluetoothConnected());
  EXPECT_FALSE(central->isBluetoothPoweredOn());
  host_->setPowered(true);
  clock_.runUntilIdle();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_TRUE(central->isBluetoothPoweredOn());
}

TEST(BluetoothStates, ConnectedMeansAnyKnownState) {
  EXPECT_FALSE(ZRBluetoothCentral::isBluetoothConnected(bt::SJManagerState::Unknown));
  EXPECT_TRUE(ZRBluetoothCentral::isBluetoothConnected(bt::SJManagerState::PoweredOff));
  EXPECT_TRUE(ZRBluetoothCentral::isBluetoothPoweredOn(bt::SJManagerState::PoweredOn));
  EXPECT_FALSE(ZRBluetoothCentral::isBluetoothPoweredOn(bt::SJManagerState::PoweredOff));
}

TEST_F(BluetoothCentralTest, PeerUnpairBlocksRunOwnThenAnyAndStopWhenUnregistered) {
  auto central = ZRBluetoothCentral::create(queue_, host_);
  Uuid peer = Uuid::random(), other = Uuid::random();
  std::vector<std::string> calls;
  ZRBluetoothCentral::UnpairBlockToken anyToken;
  anyToken = central->registerBluetoothUnpairBlockWithIdentifier(
      std::nullopt, [&](const Uuid& p, const auto& token) {
        calls.push_back(p == peer ? "any:peer" : "any:other");
        EXPECT_EQ(token, anyToken);
      });
  central->registerBluetoothUnpairBlockWithIdentifier(peer, [&](const Uuid&, const auto& token) {
    calls.push_back("own");
    // A block may unregister itself while the blocks run.
    central->unregisterBluetoothUnpairBlockWithToken(token);
  });
  central->fireBluetoothUnpairBlocksWithPeer(peer);
  central->fireBluetoothUnpairBlocksWithPeer(other);
  central->fireBluetoothUnpairBlocksWithPeer(peer);
  central->unregisterBluetoothUnpairBlockWithToken(anyToken);
  central->fireBluetoothUnpairBlocksWithPeer(peer);
  EXPECT_EQ(calls, (std::vector<std::string>{"own", "any:peer", "any:other", "any:peer"}));
}

// What a handler of the central hears; it runs the waiting blocks only when told to.
class HandlerRecorder final : public ZRBluetoothCentralHandler {
 public:
  void bluetoothCentralDidUpdateState(std::int64_t state) override {
    states.push_back(state);
    if (runBlocks && central) central->runBluetoothInitBlocks();
  }
  void bluetoothCentralDidDiscoverPeripheral(const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                             const platform::Dictionary& advertisement, std::int64_t) override {
    events.push_back("discover:" + advertisement[bt::kSJAdvertisementDataLocalNameKey].stringValue());
    found = peripheral;
  }
  void bluetoothCentralDidConnectPeripheral(const std::shared_ptr<bt::SJPeripheral>&) override {
    events.push_back("connect");
  }
  void bluetoothCentralDidDisconnectPeripheral(const std::shared_ptr<bt::SJPeripheral>&,
                                               const std::optional<platform::Error>&) override {
    events.push_back("disconnect");
  }

  std::shared_ptr<ZRBluetoothCentral> central;
  bool runBlocks = false;
  std::vector<std::int64_t> states;
  std::vector<std::string> events;
  std::shared_ptr<bt::SJPeripheral> found;
};

class WristAdvertiser final : public bt::SJPeripheralManagerDelegate {
 public:
  void peripheralManagerDidUpdateState(bt::SJPeripheralManager&) override {}
};

TEST_F(BluetoothCentralTest, AHandlerGetsTheReportsAndDecidesWhenTheWaitingBlocksRun) {
  auto radio = bt::InProcessRadio::create();
  auto phone = bt::Host::create(radio, "phone");
  auto wrist = bt::Host::create(radio, "wrist");
  auto advertiser = std::make_shared<WristAdvertiser>();
  auto wristManager = bt::SJPeripheralManager::create(advertiser, queue_, wrist);
  clock_.runUntilIdle();
  const Uuid service = Uuid::random();
  wristManager->startAdvertising(
      {{bt::kSJAdvertisementDataLocalNameKey, platform::Value("Wrist 7")},
       {bt::kSJAdvertisementDataServiceUUIDsKey, platform::Value(platform::Array{platform::Value(service)})}});

  auto central = ZRBluetoothCentral::create(queue_, phone);
  auto handler = std::make_shared<HandlerRecorder>();
  handler->central = central;
  central->setHandler(handler);
  std::vector<int> ran;
  queue_->sync([&] { central->initBluetoothWithBlock([&] { ran.push_back(1); }); });
  clock_.runUntilIdle();
  // The stack is reachable and powered, but the handler has not run the blocks.
  EXPECT_EQ(handler->states, (std::vector<std::int64_t>{0, 5}));
  EXPECT_TRUE(ran.empty());
  handler->runBlocks = true;
  queue_->sync([&] { central->updateFromBTState(); });
  EXPECT_EQ(ran, std::vector<int>{1});

  queue_->sync([&] { central->central()->scanForPeripheralsWithServices(std::vector<Uuid>{service}); });
  clock_.runUntilIdle();
  ASSERT_NE(handler->found, nullptr);
  queue_->sync([&] {
    central->central()->stopScan();
    central->central()->connectPeripheral(handler->found);
  });
  clock_.runUntilIdle();
  wrist->setPowered(false);
  clock_.runUntilIdle();
  EXPECT_EQ(handler->events, (std::vector<std::string>{"discover:Wrist 7", "connect", "disconnect"}));
}

}  // namespace
}  // namespace bluetooth_central_test
}  // namespace quellind
