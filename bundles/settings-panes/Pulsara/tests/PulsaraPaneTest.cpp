// The heart rate pane as the host loads it: the threshold row's text and footer, and each
// choice stored in the phone's domain and sent to the watch as both keys.
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace pulsara_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Value;

// These repeat the strings in PulsaraPane.h by hand, so renaming the domain or a key there makes
// these tests fail.
constexpr const char* kDomain = "com.orvek.heartrate.notifications";
constexpr const char* kDetection = "EnableStationaryDiscordanceDetection";
constexpr const char* kMinimum = "StationaryDiscordanceMinimumBPM";

Value stored(const char* key) { return platform::UserDefaults::shared().copyAppValue(key, kDomain); }

// The group must exist in the list, as the lookup is dereferenced unchecked.
std::string footer(ps::PSListController& list, const char* group) {
  return list.specifierForID(group)->property(ps::PSFooterTextGroupKey).stringValue();
}

TEST(PulsaraPaneTest, AThresholdAndThenOffAreStoredAndSentAsBothKeys) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Pulsara");
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->className(), "HPRFPulsaraController");
  host.show(pane);
  auto row = pane->specifierForID("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_ID");
  ASSERT_TRUE(row);
  // No flag is stored yet, and a missing flag reads as off.
  EXPECT_EQ(row->performGetter(), Value("Off"));
  EXPECT_TRUE(row->isEnabled());

  ASSERT_TRUE(host.tap(*pane, "HEART_NOTIFICATION_STATIONARY_DISCORDANCE_ID"));
  auto* choice = host.top();
  // A tap that opened nothing would leave the first pane on top, so the pointer must differ from
  // it.
  ASSERT_TRUE(choice && choice != pane.get());
  auto group = choice->specifierForID("MINIMUM_HEART_RATE_GROUP_ID");
  auto ticked = group->object<std::weak_ptr<ps::PSSpecifier>>(ps::PSRadioGroupCheckedSpecifierKey);
  ASSERT_TRUE(ticked && ticked->lock());
  EXPECT_EQ(ticked->lock()->identifier(), "OFF");

  ASSERT_TRUE(host.tap(*choice, "ID_BPM_130"));
  EXPECT_EQ(stored(kDetection), Value(true));
  EXPECT_EQ(stored(kMinimum), Value(std::int64_t{130}));
  // One entry naming both keys shows that the flag and the minimum went out together and not as
  // two syncs.
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{
                              "phone:com.orvek.heartrate.notifications:EnableStationaryDiscordanceDetection,StationaryDiscordanceMinimumBPM"}));
  // No reload is needed before this, since the row's getter reads the store each time.
  EXPECT_EQ(pane->specifierForID("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_ID")->performGetter(), Value("130 BPM"));
  EXPECT_NE(footer(*choice, "MINIMUM_HEART_RATE_GROUP_ID").find("above 130 BPM"), std::string::npos);

  ASSERT_TRUE(host.tap(*choice, "OFF"));
  EXPECT_EQ(stored(kDetection), Value(false));
  // Off removes the minimum instead of leaving 130 behind the false flag.
  EXPECT_TRUE(stored(kMinimum).isNull());
  EXPECT_EQ(host.syncs().size(), 2u);
  // Fetched again because the earlier result was read before the tap moved the tick.
  ticked = choice->specifierForID("MINIMUM_HEART_RATE_GROUP_ID")->object<std::weak_ptr<ps::PSSpecifier>>(
      ps::PSRadioGroupCheckedSpecifierKey);
  EXPECT_EQ(ticked->lock()->identifier(), "OFF");
}

TEST(PulsaraPaneTest, AnUnofferedMinimumTicksNothingAndDisabledMeasurementGreysTheRow) {
  ps::testing::PaneTestHost host;
  auto& defaults = platform::UserDefaults::shared();
  // 125 lies between the offered 120 and 130, so it is a valid stored number without a row of its
  // own.
  ASSERT_TRUE(defaults.setAppValues({{kDetection, Value(true)}, {kMinimum, Value(std::int64_t{125})}}, kDomain).ok());
  auto pane = host.open("Pulsara");
  ASSERT_TRUE(pane);
  host.show(pane);
  EXPECT_EQ(pane->specifierForID("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_ID")->performGetter(), Value("125 BPM"));
  ASSERT_TRUE(host.tap(*pane, "HEART_NOTIFICATION_STATIONARY_DISCORDANCE_ID"));
  auto* choice = host.top();
  ASSERT_TRUE(choice && choice != pane.get());
  auto ticked = choice->specifierForID("MINIMUM_HEART_RATE_GROUP_ID")->object<std::weak_ptr<ps::PSSpecifier>>(
      ps::PSRadioGroupCheckedSpecifierKey);
  // Passes both when the group holds no checked specifier and when it holds an expired one.
  EXPECT_TRUE(!ticked || !ticked->lock());
  // Showing what is stored writes nothing back.
  EXPECT_TRUE(host.syncs().empty());
  // Opening both lists has not rounded 125 to an offered rate or replaced it with the default.
  EXPECT_EQ(stored(kMinimum), Value(std::int64_t{125}));

  // With heart-rate measurement off the row is greyed and says off, whatever is stored.
  ASSERT_TRUE(defaults.setAppValue("HeartRateEnabled", Value(false), "com.orvek.fitness.privacy").ok());
  // The enabled state is set while the specifiers are built, so the changed setting shows only
  // after a reload; the row is then looked up anew.
  pane->reloadSpecifiers();
  auto row = pane->specifierForID("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_ID");
  EXPECT_FALSE(row->isEnabled());
  EXPECT_EQ(row->performGetter(), Value("Off"));
  const std::string text = footer(*pane, "HEART_NOTIFICATION_STATIONARY_DISCORDANCE_GROUP_ID");
  // The blank line exists only in the footer for disabled measurement, which joins the off text
  // and the reason; the next check looks for the reason itself.
  EXPECT_NE(text.find("\n\n"), std::string::npos);
  EXPECT_NE(text.find("turned off"), std::string::npos);
}

}  // namespace

}  // namespace pulsara_pane_test
