/*
 * Drives the shared plan manager through its settings: a test stores plans, an error text and a
 * delay in the telephony settings domain, calls the manager, then turns a manual clock until the
 * completion has run. Settings and manager outlive a loop pass, so a pass rewrites its keys before
 * it calls.
 */
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace platform::telephony {
namespace {

TEST(CTCellularPlanManagerTest, AnswersFromTheSettingsOnceAndOnlyAfterTheDelay) {
  platform::testing::TemporaryDeviceRoot root;
  dispatch::testing::ManualClock clock;
  auto& defaults = UserDefaults::shared();
  struct Case {
    Value plans;
    std::optional<std::string> failure;
    std::size_t count;
    bool failed;
  };
  // An error wins over stored plans: the last case stores one plan and an error text, and must
  // answer with the error and 0 plans. No stored plans, as in the first case, is an empty list and
  // not a failure.
  const Case cases[] = {
      {Value(), std::nullopt, 0, false},
      {Value(Array{Value("plan-a"), Value("plan-b")}), std::nullopt, 2, false},
      {Value(Array{Value("plan-a")}), "no link to the watch", 0, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(defaults.setAppValue("RemotePlans", c.plans, kCTSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue("RemotePlanError", c.failure ? Value(*c.failure) : Value(), kCTSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue("RemotePlanDelay", Value(12.0), kCTSettingsDomain).ok());
    int answers = 0;
    // No case expects 99, so a count of 0 can only have come from the completion.
    std::size_t count = 99;
    bool failed = false;
    CTCellularPlanManager::sharedManager().remotePlanItemsWithCompletion(
        [&](const std::vector<CTCellularPlanItem>& plans, const std::optional<Error>& error) {
          ++answers, count = plans.size(), failed = error.has_value();
        });
    clock.runUntilIdle();
    // With a delay of 12, nothing may be answered at 11; one more step brings the single answer.
    clock.advance(11);
    EXPECT_EQ(answers, 0);
    clock.advance(1);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(failed, c.failed);
  }
}

TEST(CTCellularPlanManagerTest, ErasingThePlansRemovesThemOrFailsWithTheSetErrorAndAnswersOnce) {
  platform::testing::TemporaryDeviceRoot root;
  dispatch::testing::ManualClock clock;
  auto& defaults = UserDefaults::shared();
  for (const std::optional<std::string>& failure : {std::optional<std::string>(), std::optional<std::string>("plans locked")}) {
    ASSERT_TRUE(defaults.setAppValue("RemotePlans", Value(Array{Value("plan-a")}), kCTSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue("RemotePlanEraseError", failure ? Value(*failure) : Value(), kCTSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue("RemotePlanDelay", Value(), kCTSettingsDomain).ok());
    int answers = 0;
    bool succeeded = false;
    std::optional<Error> error;
    CTCellularPlanManager::sharedManager().eraseAllRemotePlansWithCompletion([&](bool ok, const std::optional<Error>& e) {
      ++answers, succeeded = ok, error = e;
    });
    // Even without a delay the completion must not run inside the call itself, only once the clock
    // runs the queued work.
    EXPECT_EQ(answers, 0);
    clock.runUntilIdle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(succeeded, !failure);
    EXPECT_EQ(error.has_value(), failure.has_value());
    // Reading the plans back shows what the erase really did: the one plan stays after "plans
    // locked" and is gone after a success.
    std::size_t left = 99;
    CTCellularPlanManager::sharedManager().remotePlanItemsWithCompletion(
        [&](const std::vector<CTCellularPlanItem>& plans, const std::optional<Error>&) { left = plans.size(); });
    clock.runUntilIdle();
    EXPECT_EQ(left, failure ? 1u : 0u);
  }
}

}  // namespace
}  // namespace platform::telephony
