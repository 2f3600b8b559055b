// The workout pane as the host loads it: its rows by the watch's capabilities, the one key
// each change writes and sends, the auto-pause counter, and the metric and pace choices.
#include <gtest/gtest.h>

#include "bundles/settings-panes/Moventa/MoventaPane.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/PropertyList.h"
#include "platform/bundle/Bundle.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/media/musicsync/ZMMediaLibrary.h"
#include "platform/media/musicsync/ZMSMusicSync.h"
#include "platform/media/musicsync/service/ZMSMusicSyncServer.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/settings/list/PSListFamily.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace {

namespace ps = platform::settings;
using platform::Value;

// The host reports writes and syncs as this domain, a colon and the key.
constexpr const char* kDomain = "com.orvek.vesklifestyle.kestrowapp";

// A text of the bundle's table, as the pane looks it up (the bundle is open by then).
std::string text(const std::string& key) {
  // Without the bundle the key itself comes back, so call this after host.open(); otherwise the
  // expected text would be a bare key and not the words shown.
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(moventa::kBundleIdentifier);
  return bundle ? bundle->localizedString(key, "", "Moventa") : key;
}

// The scalar counters the process added, in order.
std::vector<std::string> counters() {
  std::vector<std::string> out;
  // Goes through the whole records file and skips lines that are no dictionary or are of another
  // kind, so the metric change records do not disturb the counts.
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
  // With nothing stored the switch reads as off, and reading it does not write that default.
  EXPECT_EQ(autoPause->performGetter(), Value(false));
  EXPECT_TRUE(host.writes().empty());

  autoPause->performSetter(Value(true));
  EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:EnableAutoPause"}));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:EnableAutoPause"}));
  EXPECT_EQ(host.stored(kDomain, "EnableAutoPause"), Value(true));
  // The counter's key ends in the new value, 1 for on and 0 for off, so each direction has a
  // counter of its own.
  EXPECT_EQ(counters(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp.setting.EnableAutoPause.1"}));

  // The same value again is stored but not counted; power saving is never counted.
  autoPause->performSetter(Value(true));
  // Power saving is stored and sent like auto-pause, which the last sync shows, yet the number of
  // counters stays at 1.
  power->performSetter(Value(true));
  EXPECT_EQ(counters().size(), 1u);
  EXPECT_EQ(host.syncs().back(), "com.orvek.vesklifestyle.kestrowapp:PowerSavingModeEnabled");
  autoPause->performSetter(Value(false));
  EXPECT_EQ(counters().back(), "com.orvek.vesklifestyle.kestrowapp.setting.EnableAutoPause.0");
}

TEST(MoventaPaneTest, FootersFollowTheWatchsCapabilities) {
  // One watch and the keys of the two footers it should give; the keys are turned into text when
  // compared, so a change of wording in the table does not break the test.
  struct Case {
    std::vector<std::string> capabilities;
    const char* powerFooter;
    const char* autoPauseFooter;
  };
  const Case cases[] = {
      {{}, "POWER_SAVING_MODE_FOOTER", "AUTO_PAUSE_ENABLED_FOOTER_WITHOUT_ULVARD"},
      {{moventa::kCellularCapability, moventa::kGymNFCCapability}, "POWER_SAVING_MODE_FOOTER_TELEPHONY",
       "AUTO_PAUSE_ENABLED_FOOTER"},
      // A list the watch gave that holds no capability the pane knows.
      {{"not-a-uuid", "", "4AA3FF3B"}, "POWER_SAVING_MODE_FOOTER", "AUTO_PAUSE_ENABLED_FOOTER_WITHOUT_ULVARD"},
  };
  for (const Case& c : cases) {
    ps::testing::PaneTestHost host;
    // Each case has a new host, and its watch is set before the pane opens, so that the footers
    // are built from these capabilities. Strings that are no capability, the empty one among them,
    // must give the same footers as no list at all.
    host.setWatch("6.0", c.capabilities);
    auto pane = host.open("Moventa");
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->specifierForID("POWER_SAVING_MODE_GROUP_ID")->property(ps::PSFooterTextGroupKey).stringValue(),
              text(c.powerFooter));
    EXPECT_EQ(pane->specifierForID("AUTO_PAUSE_ENABLED_FOOTER_ID")->property(ps::PSFooterTextGroupKey).stringValue(),
              text(c.autoPauseFooter));
  }
}

TEST(MoventaPaneTest, TheGymNFCSwitchKeepsThePhonesConnectedGymSettingAndSendsNothing) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  // The watch the host starts with has no gym NFC, so the row is missing. Once the watch gains the
  // capability, reloadSpecifiers() rebuilds the list with it.
  EXPECT_FALSE(pane->specifierForID("NFC_ENABLED_LABEL"));
  host.setWatch("6.0", {moventa::kGymNFCCapability});
  pane->reloadSpecifiers();
  auto nfc = pane->specifierForID("NFC_ENABLED_LABEL");
  ASSERT_TRUE(nfc);
  // With neither key stored the getter gives null, not false.
  EXPECT_TRUE(nfc->performGetter().isNull());
  auto& defaults = platform::UserDefaults::shared();
  // Two keys stand behind the switch: DefaultAlwaysOnNFC is read while AlwaysOnNFC is absent. The
  // setter writes AlwaysOnNFC, which then wins: the getter below gives false though the default is
  // still true.
  ASSERT_TRUE(defaults.setAppValue("DefaultAlwaysOnNFC", Value(true), "com.orvek.healthd.connectedgym").ok());
  EXPECT_EQ(nfc->performGetter(), Value(true));
  nfc->performSetter(Value(false));
  EXPECT_EQ(defaults.copyAppValue("AlwaysOnNFC", "com.orvek.healthd.connectedgym"), Value(false));
  EXPECT_EQ(nfc->performGetter(), Value(false));
  EXPECT_TRUE(host.syncs().empty());
  // The value lives in the connected gym domain only; the workout domain, which is the one sent to
  // the watch, must not get a copy.
  EXPECT_TRUE(host.stored(kDomain, "AlwaysOnNFC").isNull());
}

TEST(MoventaPaneTest, TheNFCFooterLinksToTheAboutPageAndHoldsThePaneWeakly) {
  ps::testing::PaneTestHost host;
  host.setWatch("6.0", {moventa::kGymNFCCapability});
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  host.show(pane);
  auto footer = pane->specifierForID("NFC_ENABLED_FOOTER_ID");
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->property(ps::PSFooterCellClassGroupKey), Value("PSFooterHyperlinkView"));
  // The link is the end of the footer text, so its start is the difference of the two sizes. These
  // are byte sizes, which match UTF-16 units only while the text before the link is ASCII. The
  // length cannot come from about.size() in the same way: the ellipsis takes three bytes in UTF-8
  // but one unit.
  const std::string whole = footer->property(ps::PSFooterHyperlinkViewTitleKey).stringValue();
  const std::string about = text("ABOUT_TREADLO");
  // The range counts UTF-16 units: the about text ends in an ellipsis, one unit.
  EXPECT_EQ(footer->property(ps::PSFooterHyperlinkViewLinkRangeKey),
            Value(platform::Array{Value(std::int64_t(whole.size() - about.size())), Value(std::int64_t{32})}));
  // The footer stores a weak pointer, so the row does not keep its own pane alive in a cycle;
  // lock() must succeed while the pane is open.
  const auto* target = footer->object<std::weak_ptr<ps::PSSpecifierTarget>>(ps::PSFooterHyperlinkViewTargetKey);
  ASSERT_TRUE(target && target->lock());
  // A weak pointer reports the strong count of the object it watches, so the counts agree when the
  // target is the pane. The pointer locked in the line before is already gone by now.
  EXPECT_EQ(target->use_count(), pane.use_count());

  // The action is looked up by its name, as the footer's link would do it; settle() then lets the
  // presentation finish before it is looked at.
  target->lock()->performAction("_openPrivacyLink", *footer);
  host.settle();
  // The cast gives null when nothing is presented or when the page comes without a navigation
  // controller, and the next line stops the test there.
  auto* navigation = dynamic_cast<platform::ui::UINavigationController*>(pane->presentedViewController().get());
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->modalPresentationStyle, platform::ui::UIModalPresentationStyle::FormSheet);
  auto* page = navigation->topViewController();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->className(), "HPRFKestrowAboutTreadloController");
  EXPECT_EQ(page->title(), "Gym Equipment");
  // The bar button closes the sheet, so after settling the pane presents nothing.
  page->navigationItem().rightBarButtonItem()->press();
  host.settle();
  EXPECT_FALSE(pane->presentedViewController());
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
  // top() must have changed: were the pane still on top, the tap would have opened nothing and the
  // checks below would look at the wrong list.
  ASSERT_TRUE(metrics && metrics != pane.get());
  EXPECT_EQ(metrics->className(), "HPRFKestrowMetricSettingViewController");
  auto group = metrics->specifierForID("METRIC_VIEW_GROUP_ID");
  EXPECT_EQ(group->property(ps::PSFooterTextGroupKey).stringValue(), text("MULTIPLE_METRIC_FOOTER"));

  ASSERT_TRUE(host.tap(*metrics, "SINGLE_METRIC_ID"));
  EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:ShowSimpleView"}));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:ShowSimpleView"}));
  EXPECT_EQ(host.stored(kDomain, "ShowSimpleView"), Value(true));
  // The group is fetched again by its ID and not taken from the variable above, so the check holds
  // whether or not the tap rebuilt the rows.
  EXPECT_EQ(metrics->specifierForID("METRIC_VIEW_GROUP_ID")->property(ps::PSFooterTextGroupKey).stringValue(),
            text("SINGLE_METRIC_FOOTER"));
  // The main pane shows the new choice without being reopened or reloaded by the test.
  EXPECT_EQ(pane->specifierForID("METRIC_VIEW_TITLE_ID")->performGetter(), Value("Single Metric"));
}

TEST(MoventaPaneTest, AveragePaceSendsOnlyItsKeyAndAStoredValueThatIsNoBooleanReadsAsTheDefault) {
  ps::testing::PaneTestHost host;
  // What the watch wrote may be anything: it is read as the default and never written back.
  ps::ZPSDomainAccessor accessor(kDomain);
  ASSERT_TRUE(accessor.setObject("ShowAveragePace", Value("abc")).ok());
  // A number is not taken for a boolean either: 99 must not read as true. It also has to survive
  // the change of the other key below.
  ASSERT_TRUE(accessor.setObject("ShowSimpleView", Value(std::int64_t{99})).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  // Drops the two writes made here as the watch, so that the journal holds only what the pane
  // does.
  host.clearJournal();
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  host.show(pane);
  EXPECT_EQ(pane->specifierForID("PACE_VIEW_TITLE_ID")->performGetter(), Value("Current Pace"));
  ASSERT_TRUE(host.tap(*pane, "PACE_VIEW_TITLE_ID"));
  auto* pace = host.top();
  ASSERT_TRUE(pace && pace != pane.get());
  // Opening both lists has read the text that is no boolean, and still nothing was written in its
  // place.
  EXPECT_TRUE(host.writes().empty());
  ASSERT_TRUE(host.tap(*pace, "AVERAGE_PACE_ID"));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:ShowAveragePace"}));
  EXPECT_EQ(host.stored(kDomain, "ShowAveragePace"), Value(true));
  // Only the key that was picked is replaced; the odd value under the other key stays as it was.
  EXPECT_EQ(host.stored(kDomain, "ShowSimpleView"), Value(std::int64_t{99}));
  EXPECT_EQ(pane->specifierForID("PACE_VIEW_TITLE_ID")->performGetter(), Value("Average Pace"));
}

TEST(MoventaPaneTest, WithoutAWatchNothingIsSentAndTheDomainsChangeReloadsTheSwitches) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  host.show(pane);
  // The watch goes away while the pane is open, so the setter has to find this out at the time of
  // the change and not when the pane was loaded.
  host.paired = false;
  pane->specifierForID("AUTO_PAUSE_ENABLED_LABEL")->performSetter(Value(true));
  EXPECT_TRUE(host.syncs().empty());
  host.paired = true;
  // The watch turned auto-pause on itself: the switch shows it once the change is told.
  ps::ZPSDomainAccessor accessor(kDomain);
  // The order matters: the value is stored and synchronized first and only then is the change
  // posted, because the pane reads the domain again when it is told.
  ASSERT_TRUE(accessor.setBool("EnableAutoPause", true).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  ASSERT_EQ(platform::notify::post(moventa::kKestrowPreferencesChangedNotification), platform::notify::StatusCode::Ok);
  host.settle();
  EXPECT_EQ(pane->specifierForID("AUTO_PAUSE_ENABLED_LABEL")->performGetter(), Value(true));
}

}  // namespace

namespace {

namespace ui = platform::ui;

// The key joins the activity type, 37, and the place, so an outdoor run has a list of its own;
// cycling further down uses 13 in the same pattern.
constexpr const char* kRunningKey = "EnabledMetrics-37-outdoor";

// The metric change records submitted, as their wire bytes.
std::vector<std::vector<std::uint8_t>> metricRecords() {
  std::vector<std::vector<std::uint8_t>> out;
  // Lines that are no metric change record give no bytes and are left out, the auto-pause counters
  // for example. An empty result therefore means that no such record was submitted.
  for (const auto& line : platform::metrics::readRecordsFile()) {
    if (auto bytes = platform::metrics::metricRecordBytes(line)) out.emplace_back(bytes->begin(), bytes->end());
  }
  return out;
}

// The group headings are in the list as well, so a position in it counts them: index 0 is the
// heading of the enabled metrics, and the first metric is at 1.
std::vector<std::string> rowIDs(ps::PSListController& list) {
  std::vector<std::string> out;
  for (const auto& row : list.specifiers()) out.push_back(row->identifier());
  return out;
}

// Builds the list as 64-bit integers in the given order. Comparing it with the stored value checks
// the order too, which is the order of the rows.
platform::Value metricList(std::initializer_list<std::int64_t> metrics) {
  platform::Array list;
  for (auto m : metrics) list.push_back(platform::Value(m));
  return platform::Value(std::move(list));
}

// The running workout's metrics pane, reached from the main pane as the user goes.
ps::PSListController* openRunning(ps::testing::PaneTestHost& host, const std::shared_ptr<ps::PSListController>& pane) {
  // Each step depends on the one before, and a failed one gives null. The last comparison catches
  // a tap that succeeded but opened nothing, where the top would still be the metric view list.
  host.show(pane);
  if (!host.tap(*pane, "METRIC_VIEW_TITLE_ID")) return nullptr;
  auto* view = host.top();
  if (!view || !host.tap(*view, "ACTIVITY_TYPE_37_OUTDOOR")) return nullptr;
  auto* running = host.top();
  return running != view ? running : nullptr;
}

TEST(MoventaMetricsTest, TurningHeartRateOffForRunsStoresTheListMovesTheRowAndSubmitsOneRecord) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  auto* running = openRunning(host, pane);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->className(), "HPRFKestrowAppActivityTypeSettingsController");
  EXPECT_EQ(running->title(), "Outdoor Run");
  // Elevation is not listed on a watch without it.
  EXPECT_EQ(rowIDs(*running), (std::vector<std::string>{"ENABLED_METRICS_GROUP_ID", "METRIC_3", "METRIC_2", "METRIC_5", "METRIC_1",
                                                         "METRIC_8", "DISABLED_METRICS_GROUP_ID", "METRIC_7", "METRIC_4", "METRIC_9"}));
  EXPECT_EQ(running->specifierForID("METRIC_4")->name(), "Current Pace");
  // From here on the journal holds only what the switch below causes.
  host.clearJournal();

  // One change has four effects, checked in turn: the key is written, the same key is sent, the
  // row moves to the other group, and one record is submitted.
  running->specifierForID("METRIC_5")->performSetter(Value(false));
  EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:EnabledMetrics-37-outdoor"}));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.vesklifestyle.kestrowapp:EnabledMetrics-37-outdoor"}));
  EXPECT_EQ(host.stored(kDomain, kRunningKey), metricList({3, 2, 1, 8}));
  // At its fixed place among the disabled metrics: after total energy, before current pace.
  EXPECT_EQ(rowIDs(*running), (std::vector<std::string>{"ENABLED_METRICS_GROUP_ID", "METRIC_3", "METRIC_2", "METRIC_1", "METRIC_8",
                                                         "DISABLED_METRICS_GROUP_ID", "METRIC_7", "METRIC_5", "METRIC_4", "METRIC_9"}));
  // Removed (2), heart rate (5), running (2), outdoor; no time stamp.
  EXPECT_EQ(metricRecords(), (std::vector<std::vector<std::uint8_t>>{{0x10, 0x02, 0x18, 0x05, 0x20, 0x02, 0x28, 0x00}}));

  // Turning it off again changes nothing and submits nothing.
  running->specifierForID("METRIC_5")->performSetter(Value(false));
  // Still the one record and the one sync from before: a metric that is already off leaves early.
  EXPECT_EQ(metricRecords().size(), 1u);
  EXPECT_EQ(host.syncs().size(), 1u);
}

TEST(MoventaMetricsTest, TheLimitsCountTheListedRowsOnly) {
  ps::testing::PaneTestHost host;
  // Four listed metrics and an elevation the watch cannot show.
  ps::ZPSDomainAccessor accessor(kDomain);
  // 10 is the elevation metric, which this watch does not list. It counts for neither limit, but
  // it has to keep its place in the stored list through every change below.
  ASSERT_TRUE(accessor.setObject(kRunningKey, metricList({3, 10, 2, 5, 1})).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  auto* running = openRunning(host, pane);
  ASSERT_TRUE(running);
  auto& table = *running->table();
  table.setEditing(true);
  // The path is looked up again on each call because rows move between the groups; a row without
  // an editing style counts as None.
  auto styleOf = [&](const char* id) {
    auto path = running->indexPathForSpecifier(*running->specifierForID(id));
    return running->tableViewEditingStyleForRowAtIndexPath(table, *path).value_or(ui::UITableViewCellEditingStyle::None);
  };
  // Four listed metrics lie between the limits of two and five, so a shown metric can be removed
  // and a hidden one added.
  EXPECT_EQ(styleOf("METRIC_3"), ui::UITableViewCellEditingStyle::Delete);
  EXPECT_EQ(styleOf("METRIC_8"), ui::UITableViewCellEditingStyle::Insert);
  // Inserting average pace lands it after the four listed ones, not past the hidden one.
  running->tableViewCommitEditingStyle(table, ui::UITableViewCellEditingStyle::Insert,
                                       *running->indexPathForSpecifier(*running->specifierForID("METRIC_8")));
  // The heading is at 0 and the metrics 3, 2, 5 and 1 at 1 to 4, so the new row is at 5. Counting
  // the unlisted elevation as well would have given 6.
  EXPECT_EQ(running->indexOfSpecifierID("METRIC_8"), std::optional<std::size_t>(5));
  EXPECT_EQ(host.stored(kDomain, kRunningKey), metricList({3, 10, 2, 5, 1, 8}));
  // Five listed: no more insertions, and a sixth is refused even when asked for.
  EXPECT_EQ(styleOf("METRIC_7"), ui::UITableViewCellEditingStyle::None);
  // The missing insert button is not the only guard: the setter applies the limit itself, and the
  // row stays at index 7, after two headings and five metrics.
  running->specifierForID("METRIC_7")->performSetter(Value(true));
  EXPECT_EQ(host.stored(kDomain, kRunningKey), metricList({3, 10, 2, 5, 1, 8}));
  EXPECT_EQ(rowIDs(*running).at(7), "METRIC_7");

  // Down to two listed: those cannot be removed.
  for (const char* id : {"METRIC_8", "METRIC_1", "METRIC_5"}) running->specifierForID(id)->performSetter(Value(false));
  EXPECT_EQ(styleOf("METRIC_3"), ui::UITableViewCellEditingStyle::None);
  // The lower limit is kept by the setter too. The elevation in the stored list does not count as
  // a third metric that would allow the removal.
  running->specifierForID("METRIC_2")->performSetter(Value(false));
  EXPECT_EQ(host.stored(kDomain, kRunningKey), metricList({3, 10, 2}));
  // One insertion and three removals; the refused insertion and the refused removal submit
  // nothing.
  EXPECT_EQ(metricRecords().size(), 4u);
}

TEST(MoventaMetricsTest, DraggingReordersWithoutARecordAndAcrossGroupsWithOne) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  auto* running = openRunning(host, pane);
  ASSERT_TRUE(running);
  auto& table = *running->table();
  // Average pace to the top of the shown metrics.
  running->tableViewMoveRowAtIndexPath(table, {0, 4}, {0, 0});
  // Paths are section and row without the headings: average pace was the fifth shown metric, at
  // {0, 4}. A new order is stored, but the set of metrics is the same, so there is no record.
  EXPECT_EQ(host.stored(kDomain, kRunningKey), metricList({8, 3, 2, 5, 1}));
  EXPECT_TRUE(metricRecords().empty());
  // Laps dropped among the shown ones while five are shown: refused, back in its place.
  running->tableViewMoveRowAtIndexPath(table, {1, 2}, {0, 1});
  EXPECT_EQ(host.stored(kDomain, kRunningKey), metricList({8, 3, 2, 5, 1}));
  // Duration dropped anywhere among the others lands at its fixed place, with one record.
  auto* editable = dynamic_cast<ps::PSEditableListController*>(running);
  ASSERT_TRUE(editable);
  // After the first move duration is at {0, 1}. The drop is proposed at row 2 of the other group
  // but is redirected to row 0, because duration comes first in the fixed order there.
  EXPECT_EQ(editable->targetIndexPathForMove({0, 1}, {1, 2}).row, 0);
  // The move is committed with the proposed path, not the redirected one, and still has to end at
  // the fixed place: index 6, after two headings and the four metrics still shown.
  running->tableViewMoveRowAtIndexPath(table, {0, 1}, {1, 2});
  EXPECT_EQ(host.stored(kDomain, kRunningKey), metricList({8, 2, 5, 1}));
  EXPECT_EQ(rowIDs(*running).at(6), "METRIC_3");
  // Removed (2), duration (3), running (2), outdoor: the drag gives the same kind of record as the
  // switch.
  EXPECT_EQ(metricRecords(), (std::vector<std::vector<std::uint8_t>>{{0x10, 0x02, 0x18, 0x03, 0x20, 0x02, 0x28, 0x00}}));
}

TEST(MoventaMetricsTest, NamesAndTheHeartRateRowFollowTheWorkoutAndPowerSaving) {
  ps::testing::PaneTestHost host;
  ps::ZPSDomainAccessor accessor(kDomain);
  ASSERT_TRUE(accessor.setBool("PowerSavingModeEnabled", true).ok());
  // A text where a list belongs; the pane must neither fail on it nor put a list in its place.
  ASSERT_TRUE(accessor.setObject("EnabledMetrics-13-outdoor", Value("not a list")).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  host.clearJournal();
  auto pane = host.open("Moventa");
  ASSERT_TRUE(pane);
  host.show(pane);
  ASSERT_TRUE(host.tap(*pane, "METRIC_VIEW_TITLE_ID"));
  auto* view = host.top();
  // Layout has to run first, since a cell can be asked for only once the table has made it. The -1
  // for a missing cell matches neither expected alpha, so it fails the check instead of passing
  // unseen.
  auto alphaOf = [&](ps::PSListController& list, const char* id) {
    list.table()->layoutIfNeeded();
    auto cell = list.table()->cellForRowAtIndexPath(*list.indexPathForSpecifier(*list.specifierForID(id)));
    return cell ? cell->textLabel()->alpha() : -1.0;
  };
  ASSERT_TRUE(host.tap(*view, "ACTIVITY_TYPE_37_OUTDOOR"));
  // With power saving on, the heart rate row is dimmed for running. For cycling, under the same
  // setting, it keeps its full alpha of 1.
  EXPECT_DOUBLE_EQ(alphaOf(*host.top(), "METRIC_5"), 0.25);
  // Back to the list of workouts, where the next tap has to happen; it is not animated, and
  // settling finishes the change.
  host.navigation->popViewControllerAnimated(false);
  host.settle();
  // Cycling names speeds, and what it holds that is no list reads as its defaults.
  ASSERT_TRUE(host.tap(*view, "ACTIVITY_TYPE_13_OUTDOOR"));
  auto* cycling = host.top();
  EXPECT_EQ(cycling->specifierForID("METRIC_4")->name(), "Current Speed");
  EXPECT_EQ(cycling->specifierForID("METRIC_8")->name(), "Average Speed");
  EXPECT_DOUBLE_EQ(alphaOf(*cycling, "METRIC_5"), 1.0);
  EXPECT_TRUE(host.writes().empty());
  EXPECT_EQ(host.stored(kDomain, "EnabledMetrics-13-outdoor"), Value("not a list"));
}

}  // namespace


namespace {

namespace media = platform::media;

// The workout playlist against musicsyncd's logic served in process and a library of three
// playlists, the last added last.
class MoventaPlaylistTest : public ::testing::Test {
 protected:
  // The order counts. The library file is written before anything asks for the playlists, the
  // server is bound before it starts, and the shared client is replaced before a test opens the
  // pane, so the pane talks to this server from its first request.
  void SetUp() override {
    auto playlist = [](std::int64_t id, const char* name) {
      return Value(platform::Dictionary{{"persistentID", Value(id)}, {"name", Value(name)}, {"mediaTypes", Value(1)}});
    };
    platform::Dictionary library{{"playlists", platform::Array{playlist(101, "Morning Run"), playlist(102, "Lanterns"),
                                                               playlist(103, "Tide Songs")}}};
    const auto path = platform::files::devicePath(media::kMediaLibraryFile);
    std::filesystem::create_directories(path.parent_path());
    auto bytes = platform::plist::encode(Value(library), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes && platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None));
    fake_ = std::make_unique<platform::ipc::testing::FakeService<media::ZMSMusicSyncService>>();
    server_ = std::make_shared<media::ZMSMusicSyncServer>(fake_->queue(), platform::files::devicePath(media::kStateFile));
    server_->bind(fake_->service());
    // The server is started on the queue it was given, and sync() waits for that, so no test
    // begins with a half-started service.
    fake_->queue()->sync([&] { server_->start(); });
    media::ZMSMusicSync::setSharedClientForTesting(fake_->client());
    host_.setWatch("6.0", {"66DE554B-3959-40C7-88B1-81E8481E3B84"});
  }
  // The shared client belongs to the whole process and would otherwise outlive the fake service it
  // came from, reaching later tests.
  void TearDown() override { media::ZMSMusicSync::setSharedClientForTesting(std::nullopt); }
  // Lets the library's answer and the service's replies land.
  void settle() {
    // An empty block run with sync() returns after the work queued before it. An answer on one
    // queue can start work on another, so a single pass may miss it; the rounds let such chains
    // run out.
    for (int i = 0; i < 10; ++i) {
      fake_->queue()->sync([] {});
      media::ZMMediaLibrary::shared().queue()->sync([] {});
      host_.settle();
    }
  }
  // Reads the server's state on the server's own queue, so it cannot overlap with a change. A
  // result of 0 means that no playlist is chosen; the -1 stays only if nothing was read.
  std::int64_t kept() {
    std::int64_t id = -1;
    fake_->queue()->sync([&] { id = media::ZMSMusicSyncState::fromDictionary(server_->state()).workoutPlaylistID; });
    return id;
  }
  // The None row and the playlists are two radio groups, and each keeps a weak pointer to its
  // checked row. The first one that is still alive gives the answer, and an empty string means
  // that neither group has a tick. Both groups must exist, as they are not checked for null.
  static std::string ticked(ps::PSListController& list) {
    for (const char* group : {"MUSIC_AUTOSTART_GROUP_ID", "MUSIC_PLAYLIST_GROUP_ID"}) {
      auto checked = list.specifierForID(group)->object<std::weak_ptr<ps::PSSpecifier>>(ps::PSRadioGroupCheckedSpecifierKey);
      if (checked && checked->lock()) return checked->lock()->identifier();
    }
    return "";
  }

  // Declared first, so it is built before the service and the server and destroyed after them. The
  // server in turn goes before the fake service whose queue it uses.
  ps::testing::PaneTestHost host_;
  std::unique_ptr<platform::ipc::testing::FakeService<media::ZMSMusicSyncService>> fake_;
  std::shared_ptr<media::ZMSMusicSyncServer> server_;
};

TEST_F(MoventaPlaylistTest, APickedPlaylistBecomesTheWorkoutPlaylistAndNoneClearsIt) {
  auto pane = host_.open("Moventa");
  ASSERT_TRUE(pane);
  host_.show(pane);
  ASSERT_TRUE(pane->specifierForID("MUSIC_AUTOSTART_TITLE_ID")) << "no playlist row on a watch that starts music";
  EXPECT_EQ(pane->specifierForID("MUSIC_AUTOSTART_TITLE_ID")->performGetter(), Value("None"));
  ASSERT_TRUE(host_.tap(*pane, "MUSIC_AUTOSTART_TITLE_ID"));
  auto* music = host_.top();
  ASSERT_TRUE(music && music != pane.get());
  // The playlists arrive from the library's queue after the list has opened, so the rows are
  // complete only after this.
  settle();
  // Newest added first, and none ticked while no playlist is chosen.
  std::vector<std::string> ids;
  for (const auto& row : music->specifiers()) ids.push_back(row->identifier());
  EXPECT_EQ(ids, (std::vector<std::string>{"MUSIC_AUTOSTART_GROUP_ID", "NONE_AUTOSTART_ID", "MUSIC_PLAYLIST_GROUP_ID", "103",
                                           "102", "101"}));
  EXPECT_EQ(ticked(*music), "NONE_AUTOSTART_ID");

  // A playlist's row has its persistent ID as identifier, so "102" is the playlist the server must
  // keep as the number 102.
  ASSERT_TRUE(host_.tap(*music, "102"));
  settle();
  EXPECT_EQ(kept(), 102);
  EXPECT_EQ(ticked(*music), "102");
  // The main row says only that a playlist is set, not which one.
  EXPECT_EQ(pane->specifierForID("MUSIC_AUTOSTART_TITLE_ID")->performGetter(), Value("On"));
  // Nothing of it is a preference key.
  EXPECT_TRUE(host_.writes().empty());

  // Choosing None stores 0 at the server and moves the tick from the playlist group back to the
  // first group.
  ASSERT_TRUE(host_.tap(*music, "NONE_AUTOSTART_ID"));
  settle();
  EXPECT_EQ(kept(), 0);
  EXPECT_EQ(ticked(*music), "NONE_AUTOSTART_ID");
}

TEST_F(MoventaPlaylistTest, APlaylistNoLongerInTheLibraryTicksNothingAndWithoutTheCapabilityThereIsNoRow) {
  // The library has only 101 to 103, so 999 stands for a playlist that was deleted after it was
  // chosen. It is set through the client, before the pane opens.
  media::ZMSMusicSync::shared().setWorkoutPlaylistID(999);
  settle();
  auto pane = host_.open("Moventa");
  ASSERT_TRUE(pane);
  host_.show(pane);
  ASSERT_TRUE(host_.tap(*pane, "MUSIC_AUTOSTART_TITLE_ID"));
  auto* music = host_.top();
  ASSERT_TRUE(music && music != pane.get());
  settle();
  // Not even None is ticked, because a playlist is still chosen at the server; its row is there,
  // so the choice can be cleared.
  EXPECT_EQ(ticked(*music), "");
  EXPECT_TRUE(music->specifierForID("NONE_AUTOSTART_ID"));

  // The same watch version without capabilities: the playlist row depends on the capability and
  // goes when the rows are rebuilt.
  host_.setWatch("6.0");
  pane->reloadSpecifiers();
  EXPECT_FALSE(pane->specifierForID("MUSIC_AUTOSTART_TITLE_ID"));
}

}  // namespace
