// Deletion lists in flight: a failed send or one never acknowledged is forgotten and sent
// again 5 s later, up to 10 times in a row; a delivered one is not. On the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "daemons/app-install/Companion/Daemon/BXLPendingRemovals.h"
#include "platform/dispatch/ManualClock.h"

namespace braxil {
namespace {

class PendingRemovalsTest : public ::testing::Test {
 protected:
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.removals");
  std::vector<BXLPendingRemovals::Removal> retried_;
  std::shared_ptr<BXLPendingRemovals> removals_ =
      BXLPendingRemovals::create(queue_, [this](const BXLPendingRemovals::Removal& removal) { retried_.push_back(removal); });
  const BXLPendingRemovals::Removal kRemoval{"pairing", "com.example.Tallyo.wrist"};
};

TEST_F(PendingRemovalsTest, AFailedSendIsClearedAndRetriedFiveSecondsLater) {
  removals_->sent("send-1", kRemoval);
  EXPECT_TRUE(removals_->inFlight(kRemoval));
  removals_->failed("send-1");
  EXPECT_FALSE(removals_->inFlight(kRemoval));
  clock_.advance(4.9);
  EXPECT_TRUE(retried_.empty());
  clock_.advance(0.2);
  EXPECT_EQ(retried_, (std::vector<BXLPendingRemovals::Removal>{kRemoval}));
  // An identifier nobody waits for changes nothing.
  removals_->failed("unknown");
  EXPECT_FALSE(removals_->delivered("unknown").has_value());
}

TEST_F(PendingRemovalsTest, ARemovalNeverAcknowledgedIsRetriedAfterTheTimeOutAndADeliveredOneIsNot) {
  removals_->sent("lost", kRemoval);
  BXLPendingRemovals::Removal other{"pairing", "com.example.Quill.wrist"};
  removals_->sent("delivered", other);
  clock_.advance(100);
  ASSERT_EQ(removals_->delivered("delivered"), other);
  EXPECT_TRUE(removals_->inFlight(kRemoval));
  clock_.advance(kBXLRemovalDeliveryTimeout - 100 + kBXLRemovalRetryDelay + 0.1);
  EXPECT_FALSE(removals_->inFlight(kRemoval));
  EXPECT_EQ(retried_, (std::vector<BXLPendingRemovals::Removal>{kRemoval}));
  // A late acknowledgement of the forgotten send is not taken for anything.
  EXPECT_FALSE(removals_->delivered("lost").has_value());
}

TEST_F(PendingRemovalsTest, RetriesEndAfterTenFailuresInARowAndADeliveryStartsTheCountAgain) {
  // Eleven failures in a row: ten retries, then it waits for the next processing.
  for (std::uint64_t i = 0; i <= kBXLRemovalRetries; ++i) {
    removals_->refused(kRemoval);
    clock_.advance(kBXLRemovalRetryDelay + 0.1);
  }
  EXPECT_EQ(retried_.size(), kBXLRemovalRetries);
  retried_.clear();
  // A delivery starts the count again.
  removals_->sent("ok", kRemoval);
  ASSERT_TRUE(removals_->delivered("ok").has_value());
  for (std::uint64_t i = 0; i < kBXLRemovalRetries; ++i) {
    removals_->refused(kRemoval);
    clock_.advance(kBXLRemovalRetryDelay + 0.1);
  }
  EXPECT_EQ(retried_.size(), kBXLRemovalRetries);
}

}  // namespace
}  // namespace braxil
