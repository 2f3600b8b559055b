#include <gtest/gtest.h>

#include "daemons/registry/core/bluetooth/ZRBluetoothCentral.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind {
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

}  // namespace
}  // namespace quellind
