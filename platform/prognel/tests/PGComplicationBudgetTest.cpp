/*
 * Tests the budget against a temporary device root: counting, persistence, day change and reset
 * with a controlled clock, then the refusal setting and metering.
 */
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/prognel/PGComplicationBudget.h"

namespace platform::prognel {
namespace {

class PGComplicationBudgetTest : public ::testing::Test {
 protected:
  // The installed clock captures a local of the test body by reference, so it must be removed
  // before a later test asks for the time.
  void TearDown() override { Date::setNowSource(nullptr); }
  platform::testing::TemporaryDeviceRoot root_;
};

TEST_F(PGComplicationBudgetTest, OnlyRecordedPushesSpendTheDaysBudgetWhichLastsAcrossARestart) {
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kPGComplicationPushBudgetKey, Value(std::int64_t{2}), kPGSettingsDomain).ok());
  // This is 08:00 UTC on 2027-01-15, so adding 86400 seconds later lands on the next UTC day.
  double now = Date::fromUnixTime(1'800'000'000).unixTime();
  Date::setNowSource([&] { return now; });
  auto budget = PGComplicationBudget::createForAdmissionChecking();
  // Asking spends nothing.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(budget->admissionCheckOnComplication("com.example.tally", true).value(), true);
  budget->recordComplicationPush("com.example.tally");
  budget->recordComplicationPush("com.example.tally");
  EXPECT_EQ(budget->admissionCheckOnComplication("com.example.tally", true).value(), false);
  EXPECT_EQ(budget->remainingComplicationPushes("com.example.notes"), 2);

  // Another process (a restarted daemon) sees the same spending; the next day starts anew.
  auto again = PGComplicationBudget::createForAdmissionChecking();
  // The second object has loaded nothing yet, so its 0 can only come from the file the first one
  // saved: budget 2 minus 2 spent.
  EXPECT_EQ(again->remainingComplicationPushes("com.example.tally"), 0);
  now += 86400;
  EXPECT_EQ(again->remainingComplicationPushes("com.example.tally"), 2);
  again->recordComplicationPush("com.example.tally");
  again->resetLimits();
  // One push was recorded just before the reset, so without it this would be 1.
  EXPECT_EQ(again->remainingComplicationPushes("com.example.tally"), 2);
}

TEST_F(PGComplicationBudgetTest, TheSettingRefusesAdmissionsAndMeteringIsOncePerApplication) {
  auto budget = PGComplicationBudget::createForAdmissionChecking();
  EXPECT_EQ(budget->remainingComplicationPushes("com.example.tally"), kPGDefaultComplicationPushBudget);
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kPGComplicationAdmissionRefusedKey, Value(true), kPGSettingsDomain).ok());
  EXPECT_FALSE(budget->admissionCheckOnComplication("com.example.tally", true).ok());

  // Stopping an application that was never started must leave the set unchanged.
  budget->meteringStopped("com.example.tally", Date::now());
  EXPECT_FALSE(budget->isMetering("com.example.tally"));
  budget->meteringStarted("com.example.tally", Date::now());
  budget->meteringStarted("com.example.tally", Date::now());
  EXPECT_TRUE(budget->isMetering("com.example.tally"));
  // One stop ends metering despite two starts, because a set holds the ID once and keeps no count.
  budget->meteringStopped("com.example.tally", Date::now());
  EXPECT_FALSE(budget->isMetering("com.example.tally"));
}

}  // namespace
}  // namespace platform::prognel
