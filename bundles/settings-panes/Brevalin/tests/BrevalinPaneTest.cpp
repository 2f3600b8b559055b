// The breathing pane as the host loads it: defaults, each choice stored in the phone's
// breathing domain and sent as its one key, what the watch may have written read safely,
// the reminder mode by the watch, and muting for today.
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace brevalin_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Value;

constexpr const char* kDomain = "com.orvek.Calmira";

// Reads the defaults directly and not through the pane, so a check sees what was stored and not
// what a getter made of it.
Value stored(const char* key) { return platform::UserDefaults::shared().copyAppValue(key, kDomain); }

// Runs the row's own getter, as displaying it would. The row must exist, since the pointer is not
// checked.
std::string valueOf(ps::PSListController& pane, const char* row) {
  return pane.specifierForID(row)->performGetter().stringValue();
}

// The group refers to its ticked row weakly. With no property, or with a row that is gone, the
// result is an empty string, which the tests use for "nothing ticked".
std::string ticked(ps::PSListController& list, const char* group) {
  auto checked = list.specifierForID(group)->object<std::weak_ptr<ps::PSSpecifier>>(ps::PSRadioGroupCheckedSpecifierKey);
  auto row = checked ? checked->lock() : nullptr;
  return row ? row->identifier() : "";
}

TEST(BrevalinPaneTest, AFreshDomainShowsTheDefaultsAndEachPickSendsOnlyItsKey) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Brevalin");
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->className(), "HPRFBrevalinController");
  host.show(pane);
  EXPECT_EQ(valueOf(*pane, "CALMIRA_BREATH_RATE_ID"), "7 breaths per minute");
  EXPECT_EQ(valueOf(*pane, "CALMIRA_HAPTIC_LEVEL_ID"), "Prominent");
  EXPECT_EQ(valueOf(*pane, "CALMIRA_REMINDER_ID"), "Every 5 hours");

  ASSERT_TRUE(host.tap(*pane, "CALMIRA_BREATH_RATE_ID"));
  auto* rate = host.top();
  // The top controller must differ from the pane, which shows that the tap opened a list.
  ASSERT_TRUE(rate && rate != pane.get());
  EXPECT_EQ(ticked(*rate, "CALMIRA_BREATH_RATE_GROUP_ID"), "ID_BPM_7");
  ASSERT_TRUE(host.tap(*rate, "ID_BPM_5"));
  EXPECT_EQ(stored("BreathRate"), Value(std::int64_t{5}));
  // Comparing the whole list, not just its last entry, also shows that opening the pane and the
  // rate list sent nothing.
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"phone:com.orvek.Calmira:BreathRate"}));
  EXPECT_EQ(ticked(*rate, "CALMIRA_BREATH_RATE_GROUP_ID"), "ID_BPM_5");
  // The parent row follows the pick while the rate list is still on top, because its getter reads
  // the domain again.
  EXPECT_EQ(valueOf(*pane, "CALMIRA_BREATH_RATE_ID"), "5 breaths per minute");
  rate->navigationController()->popViewControllerAnimated(false);
  host.settle();

  // Minimal is 3, prominent 2, none 1, though minimal is listed before prominent.
  ASSERT_TRUE(host.tap(*pane, "CALMIRA_HAPTIC_LEVEL_ID"));
  auto* haptics = host.top();
  ASSERT_TRUE(haptics && haptics != pane.get());
  // Minimal is tapped first, so the 2 expected for prominent has to replace a stored 3 and cannot
  // pass merely as the default.
  for (auto [row, level] : {std::pair{"MINIMAL_ID", 3}, std::pair{"PROMINENT_ID", 2}, std::pair{"NONE_ID", 1}}) {
    ASSERT_TRUE(host.tap(*haptics, row));
    EXPECT_EQ(stored("HapticLevel"), Value(std::int64_t{level})) << row;
  }
  EXPECT_EQ(host.syncs().back(), "phone:com.orvek.Calmira:HapticLevel");
  haptics->navigationController()->popViewControllerAnimated(false);
  host.settle();

  ASSERT_TRUE(host.tap(*pane, "CALMIRA_REMINDER_ID"));
  auto* reminders = host.top();
  ASSERT_TRUE(reminders && reminders != pane.get());
  EXPECT_EQ(ticked(*reminders, "CALMIRA_REMINDER_GROUP_ID"), "18000");
  ASSERT_TRUE(host.tap(*reminders, "7200"));
  EXPECT_EQ(stored("ReminderFrequency"), Value(std::int64_t{7200}));
  // Picking a frequency must leave the key of the other mode absent.
  EXPECT_TRUE(stored("RemindersPerDay").isNull());
  EXPECT_EQ(host.syncs().back(), "phone:com.orvek.Calmira:ReminderFrequency");
  EXPECT_EQ(valueOf(*pane, "CALMIRA_REMINDER_ID"), "Every 2 hours");
}

TEST(BrevalinPaneTest, WhatTheWatchWroteIsShownSafelyAndNeverWrittenBack) {
  struct Case {
    Value rate, haptic, frequency;
    const char* rateText;
    const char* tickedRate;
    const char* hapticText;
    const char* frequencyText;
  };
  // The first case holds values of the wrong type and a frequency that is no option. The second
  // holds an integer rate and level outside their lists and a fractional frequency. Only the rate
  // is shown as stored, 99, and then no row is ticked.
  const Case cases[] = {
      {Value("abc"), Value("loud"), Value(std::int64_t{999}), "7 breaths per minute", "ID_BPM_7", "Prominent", "Every 5 hours"},
      {Value(std::int64_t{99}), Value(std::int64_t{7}), Value(1.5), "99 breaths per minute", "", "Prominent", "Every 5 hours"},
  };
  for (const Case& c : cases) {
    ps::testing::PaneTestHost host;
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValues({{"BreathRate", c.rate}, {"HapticLevel", c.haptic}, {"ReminderFrequency", c.frequency}}, kDomain)
                    .ok());
    auto pane = host.open("Brevalin");
    ASSERT_TRUE(pane);
    host.show(pane);
    EXPECT_EQ(valueOf(*pane, "CALMIRA_BREATH_RATE_ID"), c.rateText);
    EXPECT_EQ(valueOf(*pane, "CALMIRA_HAPTIC_LEVEL_ID"), c.hapticText);
    EXPECT_EQ(valueOf(*pane, "CALMIRA_REMINDER_ID"), c.frequencyText);
    ASSERT_TRUE(host.tap(*pane, "CALMIRA_BREATH_RATE_ID"));
    EXPECT_EQ(ticked(*host.top(), "CALMIRA_BREATH_RATE_GROUP_ID"), c.tickedRate);
    // Showing the pane and opening the list must send nothing and leave the odd value in place,
    // even where a default is displayed for it.
    EXPECT_TRUE(host.syncs().empty());
    EXPECT_EQ(stored("BreathRate"), c.rate);
  }
}

TEST(BrevalinPaneTest, AWatchWithSmartCoachingTakesRemindersPerDay) {
  ps::testing::PaneTestHost host;
  host.setWatch("7.0");
  // 3600 is a valid frequency, so if the mode were ignored the row would show an hourly reminder
  // and not the per-day default of 2.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("ReminderFrequency", Value(std::int64_t{3600}), kDomain).ok());
  auto pane = host.open("Brevalin");
  ASSERT_TRUE(pane);
  host.show(pane);
  EXPECT_EQ(valueOf(*pane, "CALMIRA_REMINDER_ID"), "2 a day");
  ASSERT_TRUE(host.tap(*pane, "CALMIRA_REMINDER_ID"));
  auto* reminders = host.top();
  ASSERT_TRUE(reminders && reminders != pane.get());
  EXPECT_EQ(ticked(*reminders, "CALMIRA_REMINDER_GROUP_ID"), "2");
  ASSERT_TRUE(host.tap(*reminders, "4"));
  EXPECT_EQ(stored("RemindersPerDay"), Value(std::int64_t{4}));
  // The pick of 4 goes to the per-day key alone, and the earlier frequency survives it.
  EXPECT_EQ(stored("ReminderFrequency"), Value(std::int64_t{3600}));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"phone:com.orvek.Calmira:RemindersPerDay"}));
}

TEST(BrevalinPaneTest, MutingLastsForTodayOnly) {
  ps::testing::PaneTestHost host;
  // A clock set by hand lets the test cross into the next day without waiting.
  platform::dispatch::testing::ManualClock clock(1798000000.0);
  auto pane = host.open("Brevalin");
  ASSERT_TRUE(pane);
  auto mute = pane->specifierForID("MUTE_FOR_TODAY_ID");
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->performGetter(), Value(false));
  mute->performSetter(Value(true));
  EXPECT_EQ(mute->performGetter(), Value(true));
  mute->performSetter(Value(false));
  EXPECT_EQ(mute->performGetter(), Value(false));
  mute->performSetter(Value(true));
  // 25 hours is more than a day, so midnight passes whatever time of day the clock started at.
  clock.advance(25 * 3600.0);
  EXPECT_EQ(mute->performGetter(), Value(false));
  // The store's own folder, never written over when what it holds is not a set of sections.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("MutedForToday", Value("junk"), "com.orvek.companion.notificationmute").ok());
  // With junk in the store the setter must leave it there instead of replacing it with a new set.
  mute->performSetter(Value(true));
  EXPECT_EQ(platform::UserDefaults::shared().copyAppValue("MutedForToday", "com.orvek.companion.notificationmute"), Value("junk"));
  EXPECT_TRUE(host.syncs().empty());
}

}  // namespace

}  // namespace brevalin_pane_test
