#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "daemons/registry/core/sync-status/ZRConnectivityPublisher.h"
#include "platform/notify/Notify.h"

namespace quellind::testing {
namespace {

namespace notify = platform::notify;

class ConnectivityPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notify::useInProcess();
    auto registration = notify::registerCheck(kZRDropoutCounterNotification);
    ASSERT_TRUE(registration.ok());
    watcher_ = registration.token;
  }
  void TearDown() override { notify::setCenter(nullptr); }
  std::uint64_t published() const { return notify::getState(watcher_).state; }
  bool posted() const { return notify::check(watcher_); }

  notify::Token watcher_ = notify::kInvalidToken;
};

TEST_F(ConnectivityPublisherTest, DropoutsOfAConnectedLinkArePublishedWithTheFlag) {
  ZRConnectivityPublisher publisher;
  (void)posted();
  publisher.setConnected(true);
  EXPECT_FALSE(posted());  // nothing changed
  publisher.setConnected(false);
  EXPECT_TRUE(posted());
  EXPECT_EQ(published(), ZRConnectivityPublisher::kDisconnectedBit | 1);
  publisher.setConnected(false);
  EXPECT_FALSE(posted());
  publisher.setConnected(true);
  EXPECT_TRUE(posted());
  EXPECT_EQ(published(), 1u);
  EXPECT_EQ(publisher.dropoutCounter(), 1);
}

TEST_F(ConnectivityPublisherTest, AFirstStartCountsNoDropoutBeforeTheLinkWasSeen) {
  ZRConnectivityPublisher publisher;
  publisher.setConnected(false);
  EXPECT_EQ(published(), ZRConnectivityPublisher::kDisconnectedBit);
  EXPECT_EQ(publisher.dropoutCounter(), 0);
  publisher.setConnected(true);
  publisher.setConnected(false);
  EXPECT_EQ(publisher.dropoutCounter(), 1);
}

TEST_F(ConnectivityPublisherTest, ARestartGoesOnFromThePublishedValue) {
  ASSERT_EQ(notify::setState(watcher_, ZRConnectivityPublisher::kDisconnectedBit | 41), notify::StatusCode::Ok);
  ZRConnectivityPublisher publisher;
  EXPECT_FALSE(publisher.isConnected());
  EXPECT_EQ(publisher.dropoutCounter(), 41);
  publisher.setConnected(true);
  publisher.setConnected(false);
  EXPECT_EQ(published(), ZRConnectivityPublisher::kDisconnectedBit | 42);
}

TEST_F(ConnectivityPublisherTest, TheCounterNeverRunsIntoTheFlag) {
  ASSERT_EQ(notify::setState(watcher_, ~ZRConnectivityPublisher::kDisconnectedBit), notify::StatusCode::Ok);
  ZRConnectivityPublisher publisher;
  publisher.setConnected(true);
  publisher.setConnected(false);
  EXPECT_EQ(published(), ~std::uint64_t{0});
  publisher.setConnected(true);
  EXPECT_EQ(published(), ~ZRConnectivityPublisher::kDisconnectedBit);
}

}  // namespace
}  // namespace quellind::testing
