// The push component as the daemon wires it.
#include "daemons/registry/daemon/tests/Fixture.h"

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing {
namespace {

using platform::Array;
using platform::Value;
namespace reg = platform::registry;

class PushWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    configure_ = [](ZRRegistryDaemonEnvironment& env) { env.seams.switcher = nullptr; };
  }
  void TearDown() override {
    DaemonTest::TearDown();
    // The pairing engine's factory the push made is the process's: the next test makes its own.
    KXFactory::resetSharedFactoryForTesting();
    clock_.runUntilIdle();
  }

  // A request through the daemon's deferred requests; the reply as it stands once the
  // request returned, before anything queued ran.
  std::optional<Array> serveAtOnce(const std::string& method, Array arguments = {}) {
    std::optional<Array> answer;
    queue_->sync([&] {
      daemon_->serviceTable().serve(method, arguments, caller_, [&](Array values) { answer = std::move(values); });
    });
    return answer;
  }
  std::optional<Array> serve(const std::string& method, Array arguments = {}) {
    auto answer = serveAtOnce(method, std::move(arguments));
    clock_.runUntilIdle();
    return answer;
  }
  bool pushActive() {
    auto answer = serve("hlnIsWatchSetupPushActiveWithBlock");
    EXPECT_TRUE(answer && answer->size() == 1);
    return answer && answer->size() == 1 && answer->at(0).boolValue();
  }
  std::shared_ptr<ZRPrivateProxy> pushingClient() {
    auto proxy = daemon_->addPrivateClient(
        ZRClientIdentity{"/usr/bin/setup-client", 4242, {{reg::kZREntitlementPairing, Value(true)}}});
    bool replied = false;
    onQueue([&] { proxy->handleRequest("hlnStartWatchSetupPushWithBlock", {}, [&](Array) { replied = true; }); });
    EXPECT_TRUE(replied);
    return proxy;
  }

  // The one client of serve().
  std::shared_ptr<ZRCaller> caller_ = std::make_shared<ZRCaller>();
  // The pusher reads its switches from the preferences under the device root.
  platform::testing::TemporaryDeviceRoot root_{"push-wiring"};
};

TEST_F(PushWiringTest, StartsCountAtOnceWhileTheWriterWaitsForTheFirstSettle) {
  start();
  clock_.runUntilIdle();
  ASSERT_TRUE(daemon_->watchPusher());
  ASSERT_TRUE(daemon_->delayPairingRequestQueueSuspended());

  EXPECT_EQ(serve("hlnStartWatchSetupPushWithBlock"), Array{});
  EXPECT_TRUE(pushActive());
  EXPECT_TRUE(daemon_->watchPusher()->holdsWatchPusherTransaction());
  // The writer is made on the daemon's delayed-pairing-request queue, held until the settle.
  EXPECT_FALSE(daemon_->watchPusher()->watchPusher());

  reportBluetooth();
  ASSERT_FALSE(daemon_->delayPairingRequestQueueSuspended());
  ASSERT_TRUE(daemon_->watchPusher()->watchPusher());
  EXPECT_TRUE(pushActive());

  EXPECT_EQ(serve("hlnStopWatchSetupPushWithBlock"), Array{});
  EXPECT_FALSE(pushActive());
  EXPECT_FALSE(daemon_->watchPusher()->watchPusher());
  EXPECT_FALSE(daemon_->watchPusher()->holdsWatchPusherTransaction());
  // None of it fell back to the "not available" answer.
  EXPECT_TRUE(fallbacks().empty());
}

TEST_F(PushWiringTest, AClientThatGoesAwayEndsOnlyItsOwnPush) {
  startAndSettle();
  auto leaving = pushingClient();
  auto staying = pushingClient();
  ASSERT_EQ(daemon_->watchPusher()->watchPusherReferenceCounter(), 2u);

  // An interruption and the invalidation that follows both tell of the same client.
  onQueue([&] {
    leaving->connectionInterrupted();
    leaving->connectionInvalidated();
  });
  EXPECT_EQ(daemon_->watchPusher()->watchPusherReferenceCounter(), 1u);
  EXPECT_TRUE(pushActive());

  onQueue([&] { staying->connectionInvalidated(); });
  EXPECT_FALSE(pushActive());
  EXPECT_FALSE(daemon_->watchPusher()->watchPusher());
}

TEST_F(PushWiringTest, APingWithoutAnActiveDeviceFailsAtOnce) {
  startAndSettle();
  auto answer = serveAtOnce(reg::method::kPingActiveKivra, {Value(300), Value(std::uint64_t{10})});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Array{Value(false), Value(0.0), Value(0.0)}));
}

}  // namespace
}  // namespace quellind::testing
