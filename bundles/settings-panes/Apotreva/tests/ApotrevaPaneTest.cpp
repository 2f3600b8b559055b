// The activity notifications pane as the host loads it: the frequency pane's defaults and
// picks (stored, sent as the one key, counted), switches counted only when they change,
// and the wheelchair user's texts.
#include <gtest/gtest.h>

#include "platform/metrics/Metrics.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace apotreva_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Value;

constexpr const char* kDomain = "com.orvek.vesklifestyle";

// Keys come back in the order the records were read, so a test can compare the whole list or take
// back() for the newest count. Lines that are no dictionary, and records of another kind, are
// passed over.
std::vector<std::string> counters() {
  std::vector<std::string> out;
  for (const auto& line : platform::metrics::readRecordsFile()) {
    if (auto* record = line.asDictionary(); record && record->get("kind").stringValue() == "scalarAdd") {
      out.push_back(record->get("key").stringValue());
    }
  }
  return out;
}

// The group holds its checked row as a weak pointer. A group without that object and a row that
// has since gone both come out as "", which the tests read as no tick.
std::string ticked(ps::PSListController& list) {
  auto checked = list.specifierForID("PROGRESS_UPDATE_GROUP_ID")->object<std::weak_ptr<ps::PSSpecifier>>(
      ps::PSRadioGroupCheckedSpecifierKey);
  auto row = checked ? checked->lock() : nullptr;
  return row ? row->identifier() : "";
}

TEST(ApotrevaPaneTest, FourHoursByDefaultAndAPickIsStoredSentAndCounted) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Apotreva");
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->className(), "HPRFApotrevaController");
  host.show(pane);
  EXPECT_EQ(pane->specifierForID("PROGRESS_UPDATES_ID")->performGetter(), Value("Every 4 hours"));
  ASSERT_TRUE(host.tap(*pane, "PROGRESS_UPDATES_ID"));
  auto* frequency = host.top();
  ASSERT_TRUE(frequency && frequency != pane.get());
  EXPECT_EQ(ticked(*frequency), "FOUR_HOURS_ID");
  EXPECT_NE(frequency->specifierForID("PROGRESS_UPDATE_GROUP_ID")->property(ps::PSFooterTextGroupKey).stringValue().find("every 4 hours"),
            std::string::npos);

  // Two hours are 2 * 3600 = 7200 seconds. The same number is expected in the store and at the end
  // of the counter's key.
  ASSERT_TRUE(host.tap(*frequency, "TWO_HOURS_ID"));
  EXPECT_EQ(host.stored(kDomain, "ProgressUpdateFrequency"), Value(std::int64_t{7200}));
  // Comparing the whole list, not just its last entry, also shows that no second key was sent with
  // the pick.
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.vesklifestyle:ProgressUpdateFrequency"}));
  EXPECT_EQ(counters(), (std::vector<std::string>{"com.orvek.vesklifestyle.setting.ProgressUpdateFrequency.7200"}));
  EXPECT_EQ(ticked(*frequency), "TWO_HOURS_ID");
  // The first pane is asked again while the frequency pane still lies on top of it, so its row has
  // to follow the stored value and not the text it gave before.
  EXPECT_EQ(pane->specifierForID("PROGRESS_UPDATES_ID")->performGetter(), Value("Every 2 hours"));

  // Zero is a choice of its own and must not be taken for a missing value, which would show the
  // default of four hours.
  ASSERT_TRUE(host.tap(*frequency, "ZERO_HOURS_ID"));
  EXPECT_EQ(host.stored(kDomain, "ProgressUpdateFrequency"), Value(std::int64_t{0}));
  EXPECT_EQ(counters().back(), "com.orvek.vesklifestyle.setting.ProgressUpdateFrequency.0");
  EXPECT_EQ(frequency->specifierForID("PROGRESS_UPDATE_GROUP_ID")->property(ps::PSFooterTextGroupKey).stringValue(),
            "Your watch sends no progress updates.");
  EXPECT_EQ(pane->specifierForID("PROGRESS_UPDATES_ID")->performGetter(), Value("None"));
}

TEST(ApotrevaPaneTest, AnOddStoredFrequencyShowsItsHoursAndTicksNothing) {
  ps::testing::PaneTestHost host;
  ps::ZPSDomainAccessor accessor(kDomain);
  // 5400 seconds are one and a half hours. The row shows whole hours, 5400 / 3600 = 1, and no
  // option has this number, so no row is ticked.
  ASSERT_TRUE(accessor.setObject("ProgressUpdateFrequency", Value(std::int64_t{5400})).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  // The value above was written by the test itself. Clearing the journal makes the empty syncs()
  // at the end speak only of opening the two panes.
  host.clearJournal();
  auto pane = host.open("Apotreva");
  ASSERT_TRUE(pane);
  host.show(pane);
  EXPECT_EQ(pane->specifierForID("PROGRESS_UPDATES_ID")->performGetter(), Value("Every 1 hours"));
  ASSERT_TRUE(host.tap(*pane, "PROGRESS_UPDATES_ID"));
  EXPECT_EQ(ticked(*host.top()), "");
  EXPECT_TRUE(host.syncs().empty());
}

TEST(ApotrevaPaneTest, ASwitchIsSentAsItsKeyAndCountedOnlyWhenItChanges) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Apotreva");
  ASSERT_TRUE(pane);
  auto stand = pane->specifierForID("STAND_REMINDERS_ENABLED_LABEL");
  ASSERT_TRUE(stand);
  EXPECT_EQ(stand->performGetter(), Value(true));
  // Nothing is stored yet and the switch reads true by default, so setting true is no change and
  // must leave the counters empty.
  stand->performSetter(Value(true));
  EXPECT_TRUE(counters().empty());
  stand->performSetter(Value(false));
  // A boolean is counted as a number, so switching off ends the key in 0.
  EXPECT_EQ(counters(), (std::vector<std::string>{"com.orvek.vesklifestyle.setting.EnableStandReminders.0"}));
  EXPECT_EQ(host.syncs().back(), "com.orvek.vesklifestyle:EnableStandReminders");
  EXPECT_EQ(host.stored(kDomain, "EnableStandReminders"), Value(false));
}

TEST(ApotrevaPaneTest, AWheelchairCapableWatchTakesTheWheelchairTexts) {
  for (bool wheelchair : {false, true}) {
    ps::testing::PaneTestHost host;
    // Each round has a new host, and only the second one names the capability; the first keeps the
    // host's own watch.
    if (wheelchair) host.setWatch("6.0", {"E5E86144-6C47-4545-8F52-A5D468C1DA85"});
    auto pane = host.open("Apotreva");
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->specifierForID("STAND_REMINDERS_ENABLED_LABEL")->name(), wheelchair ? "Roll Reminders" : "Stand Reminders");
    const std::string footer =
        pane->specifierForID("STAND_REMINDERS_ENABLED_FOOTER")->property(ps::PSFooterTextGroupKey).stringValue();
    EXPECT_NE(footer.find(wheelchair ? "to roll at 50 minutes" : "to stand at 50 minutes"), std::string::npos) << footer;
  }
}

}  // namespace

}  // namespace apotreva_pane_test
