// Reunion requests on the virtual clock: a device that never answers gets requests with
// retry counts 0 to 10, 5 s apart, and then none; an answer ends the device's reunion; two
// devices' reunions run side by side.
#include <gtest/gtest.h>

#include <vector>

#include "daemons/app-install/Companion/Daemon/BXLReunionRequests.h"
#include "platform/dispatch/ManualClock.h"

namespace braxil {
namespace {

class ReunionRequestsTest : public ::testing::Test {
 protected:
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.reunion");
  struct Sent {
    std::string pairing;
    std::uint64_t retry;
    std::string identifier;
  };
  std::vector<Sent> sent_;
  bool refuse_ = false;
  std::shared_ptr<BXLReunionRequests> requests_ =
      BXLReunionRequests::create(queue_, [this](const std::string& pairing, std::uint64_t retry) -> std::optional<std::string> {
        if (refuse_) {
          sent_.push_back({pairing, retry, ""});
          return std::nullopt;
        }
        std::string identifier = "send-" + std::to_string(sent_.size());
        sent_.push_back({pairing, retry, identifier});
        return identifier;
      });
};

TEST_F(ReunionRequestsTest, ASilentDeviceGetsElevenRequestsFiveSecondsApartAndThenNoMore) {
  ASSERT_TRUE(requests_->begin("wrist-a"));
  EXPECT_FALSE(requests_->begin("wrist-a")) << "one reunion at a time per device";
  for (std::uint64_t retry = 0; retry <= kBXLReunionMaxRetry; ++retry) {
    ASSERT_EQ(sent_.size(), retry + 1);
    EXPECT_EQ(sent_.back().retry, retry);
    requests_->failed(sent_.back().identifier);
    // A waiting retry holds the reunion; after the last one it is given up.
    EXPECT_EQ(requests_->running("wrist-a"), retry < kBXLReunionMaxRetry);
    if (retry < kBXLReunionMaxRetry) {
      EXPECT_FALSE(requests_->begin("wrist-a")) << "no second chain of requests";
    }
    clock_.advance(kBXLReunionRetryDelay - 0.1);
    EXPECT_EQ(sent_.size(), retry + 1) << "not before 5 s";
    clock_.advance(0.2);
  }
  EXPECT_EQ(sent_.size(), 11u);
  clock_.advance(600);
  EXPECT_EQ(sent_.size(), 11u);
  // Given up, a new reunion may start.
  EXPECT_TRUE(requests_->begin("wrist-a"));
  EXPECT_EQ(sent_.back().retry, 0u);
}

TEST_F(ReunionRequestsTest, RefusedSendsAreRetriedTooAndEndAfterTheTenthRetry) {
  refuse_ = true;
  requests_->begin("wrist-a");
  clock_.advance(kBXLReunionRetryDelay * 20);
  ASSERT_EQ(sent_.size(), 11u);
  EXPECT_EQ(sent_.back().retry, 10u);
  EXPECT_FALSE(requests_->running("wrist-a"));
}

TEST_F(ReunionRequestsTest, AnAnswerEndsOnlyItsOwnDevicesReunionAndALateFailureIsIgnored) {
  requests_->begin("wrist-a");
  requests_->begin("wrist-b");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_FALSE(requests_->answered("send-other").has_value());
  EXPECT_EQ(requests_->answered(sent_[1].identifier), "wrist-b");
  EXPECT_TRUE(requests_->running("wrist-a"));
  EXPECT_FALSE(requests_->running("wrist-b"));
  // The answered request's time-out, reported afterwards, schedules nothing.
  requests_->failed(sent_[1].identifier);
  clock_.advance(60);
  EXPECT_EQ(sent_.size(), 2u);
  requests_->end("wrist-a");
  EXPECT_FALSE(requests_->running("wrist-a"));
}

}  // namespace
}  // namespace braxil
