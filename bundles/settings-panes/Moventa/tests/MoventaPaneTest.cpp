// The workout pane as the host loads it: its rows by the watch's capabilities, the one key
// each change writes and sends, the auto-pause counter, and the metric and pace choices.
#include <gtest/gtest.h>

#include "bundles/settings-panes/Moventa/MoventaPane.h"
#include "platform/bundle/Bundle.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace {

namespace ps = platform::settings;
using platform::Value;

constexpr const char* kDomain = "com.orvek.vesklifestyle.kestrowapp";

// A text of the bundle's table, as the pane looks it up (the bundle is open by then).
std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(moventa::kBundleIdentifier);
  return bundle ? bundle->localizedString(key, "", "Moventa") : key;
}

// The scalar counters the process added, in order.
std::vector<std::string> counters() {
  std::vector<std::string> out;
  for (const auto& line : platform::metrics::readRecordsFile()) {
    if (auto* record = line.asDictionary(); record && record->get("kind").stringValue() == "scalarAdd") {
      out.push_back(record->get("key").stringValue());
    }
  }
  return out;
}

TEST(MoventaPaneTest, AutoPauseWritesAndSendsItsOneKeyAndCountsOnlyARealChange) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->className(), "HPRFMoventaController");
  auto autoPause = pane->specifierForID("AUTO_PAUSE_ENABLED_LABEL");
  auto power = pane->specifierForID("POWER_SAVING_MODE_ENABLED_LABEL");
  ASSERT_TRUE(autoPause && power);
  EXPECT_EQ(autoPause->performGetter(), Value(false));
  EXPECT_TRUE(host.writes().empty());

  autoPause->performSetter(Value(true));
  EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:EnableAutoPause"}));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:EnableAutoPause"}));
  EXPECT_EQ(host.stored(kDomain, "EnableAutoPause"), Value(true));
  EXPECT_EQ(counters(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp.setting.EnableAutoPause.1"}));

  // The same value again is stored but not counted; power saving is never counted.
  autoPause->performSetter(Value(true));
  power->performSetter(Value(true));
  EXPECT_EQ(counters().size(), 1u);
  EXPECT_EQ(host.syncs().back(), "com.orvek.vesklifestyle.kestrowapp:PowerSavingModeEnabled");
  autoPause->performSetter(Value(false));
  EXPECT_EQ(counters().back(), "com.orvek.vesklifestyle.kestrowapp.setting.EnableAutoPause.0");
}

TEST(MoventaPaneTest, FootersFollowTheWatchsCapabilities) {
  struct Case {
    std::vector<std::string> capabilities;
    const char* powerFooter;
    const char* autoPauseFooter;
  };
  const Case cases[] = {
      {{}, "POWER_SAVING_MODE_FOOTER", "AUTO_PAUSE_ENABLED_FOOTER_WITHOUT_ULVARD"},
      {{moventa::kCellularCapability, moventa::kGymNFCCapability}, "POWER_SAVING_MODE_FOOTER_TELEPHONY",
       "AUTO_PAUSE_ENABLED_FOOTER"},
  };
  for (const Case& c : cases) {
    ps::testing::PaneTestHost host;
    host.setWatch("6.0", c.capabilities);
    auto pane = host.open("Moventa");
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->specifierForID("POWER_SAVING_MODE_GROUP_ID")->property(ps::PSFooterTextGroupKey).stringValue(),
              text(c.powerFooter));
    EXPECT_EQ(pane->specifierForID("AUTO_PAUSE_ENABLED_FOOTER_ID")->property(ps::PSFooterTextGroupKey).stringValue(),
              text(c.autoPauseFooter));
  }
}

TEST(MoventaPaneTest, PickingASingleMetricSendsOnlyItsKeyAndTheMainRowFollows) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  host.show(pane);
  auto view = pane->specifierForID("METRIC_VIEW_TITLE_ID");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->performGetter(), Value("Multiple Metrics"));
  ASSERT_TRUE(host.tap(*pane, "METRIC_VIEW_TITLE_ID"));
  auto* metrics = host.top();
  ASSERT_TRUE(metrics && metrics != pane.get());
  EXPECT_EQ(metrics->className(), "HPRFKestrowMetricSettingViewController");
  auto group = metrics->specifierForID("METRIC_VIEW_GROUP_ID");
  EXPECT_EQ(group->property(ps::PSFooterTextGroupKey).stringValue(), text("MULTIPLE_METRIC_FOOTER"));

  ASSERT_TRUE(host.tap(*metrics, "SINGLE_METRIC_ID"));
  EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:ShowSimpleView"}));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:ShowSimpleView"}));
  EXPECT_EQ(host.stored(kDomain, "ShowSimpleView"), Value(true));
  EXPECT_EQ(metrics->specifierForID("METRIC_VIEW_GROUP_ID")->property(ps::PSFooterTextGroupKey).stringValue(),
            text("SINGLE_METRIC_FOOTER"));
  EXPECT_EQ(pane->specifierForID("METRIC_VIEW_TITLE_ID")->performGetter(), Value("Single Metric"));
}

TEST(MoventaPaneTest, AveragePaceSendsOnlyItsKeyAndAStoredValueThatIsNoBooleanReadsAsTheDefault) {
  ps::testing::PaneTestHost host;
  // What the watch wrote may be anything: it is read as the default and never written back.
  ps::ZPSDomainAccessor accessor(kDomain);
  ASSERT_TRUE(accessor.setObject("ShowAveragePace", Value("abc")).ok());
  ASSERT_TRUE(accessor.setObject("ShowSimpleView", Value(std::int64_t{99})).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  host.clearJournal();
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  host.show(pane);
  EXPECT_EQ(pane->specifierForID("PACE_VIEW_TITLE_ID")->performGetter(), Value("Current Pace"));
  ASSERT_TRUE(host.tap(*pane, "PACE_VIEW_TITLE_ID"));
  auto* pace = host.top();
  ASSERT_TRUE(pace && pace != pane.get());
  EXPECT_TRUE(host.writes().empty());
  ASSERT_TRUE(host.tap(*pace, "AVERAGE_PACE_ID"));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:ShowAveragePace"}));
  EXPECT_EQ(host.stored(kDomain, "ShowAveragePace"), Value(true));
  EXPECT_EQ(host.stored(kDomain, "ShowSimpleView"), Value(std::int64_t{99}));
  EXPECT_EQ(pane->specifierForID("PACE_VIEW_TITLE_ID")->performGetter(), Value("Average Pace"));
}

TEST(MoventaPaneTest, WithoutAWatchNothingIsSentAndTheDomainsChangeReloadsTheSwitches) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  host.show(pane);
  host.paired = false;
  pane->specifierForID("AUTO_PAUSE_ENABLED_LABEL")->performSetter(Value(true));
  EXPECT_TRUE(host.syncs().empty());
  host.paired = true;
  // The watch turned auto-pause on itself: the switch shows it once the change is told.
  ps::ZPSDomainAccessor accessor(kDomain);
  ASSERT_TRUE(accessor.setBool("EnableAutoPause", true).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  ASSERT_EQ(platform::notify::post(moventa::kKestrowPreferencesChangedNotification), platform::notify::StatusCode::Ok);
  host.settle();
  EXPECT_EQ(pane->specifierForID("AUTO_PAUSE_ENABLED_LABEL")->performGetter(), Value(true));
}

}  // namespace
