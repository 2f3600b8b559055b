// The About screen's cellular rows, its model and ICCID taps, its legal footer and the
// identifier pages in the running app, with the watch's settings service held back until a
// test lets its answer through and the telephony service answering from the settings.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/settings-host/TRVLegalController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/UserDefaults.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/ZPHCellularPlanManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Extras.h"
#include "platform/ui/UIMenuController.h"

namespace vazuda {
namespace {

namespace ps = platform::settings;
namespace reg = platform::registry;
namespace zss = platform::watchsettings;
namespace ui = platform::ui;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Shown for a carrier or plan that could not be told. A missing device property reads "N/A"
// instead, so the two must not be swapped in the checks.
const std::string kDash = "\u2014";

// One entry of the plan list as the tests store it in the telephony settings.
Value plan(const char* iccid, bool selected) {
  return Value(Dictionary{{"iccid", Value(iccid)}, {"isSelected", Value(selected)}});
}

// Runs the app with a watch whose settings answers wait on a suspended queue. A test launches,
// opens the page, checks the waiting state, and then calls answerAboutInfo to let the answers
// through.
class AboutScreenTest : public testing::VazudaAppTest {
 protected:
  void SetUp() override {
    VazudaAppTest::SetUp();
    // An assertion that fails in the base set-up returns from that function alone, so the failure
    // is checked before going on.
    if (HasFatalFailure()) return;
    // The watch's answers wait on a queue the test resumes.
    held_ = platform::dispatch::Queue::serial("com.example.test.aboutanswers", platform::dispatch::QoS::Default,
                                              platform::dispatch::Queue::main(), platform::dispatch::InitialState::Suspended);
    // Set before any test launches the app, so the managers the app makes get the held queue. The
    // lambda keeps its own reference, which lets the queue live on after held_ is reset.
    TRVSetWatchSettingsFactory([held = held_] { return zss::ZSSManager::initWithQueue(held); });
  }
  void TearDown() override {
    // Answers still waiting are let through first, while the app stands. Then the factory goes
    // back to the main queue, so later tests are not handed this one's queue.
    answerAboutInfo();
    TRVSetWatchSettingsFactory([] { return zss::ZSSManager::initWithQueue(platform::dispatch::Queue::main()); });
    VazudaAppTest::TearDown();
  }

  // Extra properties travel in the same update as the capabilities, so the page does not meet one
  // without the other.
  void launchWithWatch(const std::vector<std::string>& capabilities, reg::ZRDevicePropertyDiffs extra = {}) {
    launchWithActiveWatch(id_, "Kestrel");
    if (HasFatalFailure()) return;
    setCapabilities(capabilities, std::move(extra));
  }
  // Sets the whole list, so an empty one takes away what an earlier call gave. A capabilities
  // entry in extra is overwritten.
  void setCapabilities(const std::vector<std::string>& capabilities, reg::ZRDevicePropertyDiffs extra = {}) {
    Array list;
    for (const auto& c : capabilities) list.push_back(Value(c));
    extra[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(list)));
    update(id_, std::move(extra));
  }
  // A failed write is recorded but ends this helper alone; the test carries on.
  static void telephony(const char* key, Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), platform::telephony::kCTSettingsDomain).ok());
  }
  // The watch's settings service answers (once; later questions answer at once).
  void answerAboutInfo() {
    // Resetting held_ makes a second call do nothing, so TearDown may call this after a test
    // already has. The driver may be null when the app was not launched.
    if (!held_) return;
    held_->resume();
    held_.reset();
    if (driver_) driver_->runUntilIdle();
  }
  // Goes back to the top level before following the link, so the page is opened anew with the
  // watch's present properties. Callers take the new pointer and drop the old one, whose page has
  // been left. Null means that something other than the About page is on top.
  TRVAboutController* openAbout() {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    app_->processURL("vazuda:root=GENERAL_LINK&path=ABOUT_LINK", false);
    driver_->finishTransitions();
    return dynamic_cast<TRVAboutController*>(top());
  }
  // Null when the page on top is not a settings list. The pointer does not own the page and is
  // good only while the page stays on the stack.
  ps::PSListController* top() {
    return dynamic_cast<ps::PSListController*>(app_->settingsController()->viewControllers().back().get());
  }
  // Group headers are left out, so two rows count as neighbours even when a group begins between
  // them.
  static std::vector<std::string> rowIDs(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) {
      if (!row->isGroup()) out.push_back(row->identifier());
    }
    return out;
  }
  // A missing row gives a text naming it, so the comparison fails with a readable message instead
  // of dereferencing null.
  static std::string value(ps::PSListController& list, const std::string& identifier) {
    auto row = list.specifierForID(identifier);
    return row ? row->performGetter().stringValue() : "(no row " + identifier + ")";
  }
  // Selects the row through the list's own table callback and waits for any page it pushes. A
  // missing row ends the helper, not the test.
  void tap(ps::PSListController& list, const std::string& identifier) {
    auto row = list.specifierForID(identifier);
    ASSERT_TRUE(row) << identifier;
    auto path = list.indexPathForSpecifier(*row);
    ASSERT_TRUE(path) << identifier;
    list.tableViewDidSelectRowAtIndexPath(*list.table(), *path);
    driver_->finishTransitions();
  }
  static bool indicatorOn() { return ui::UIApplication::sharedApplication().networkActivityIndicatorVisible; }

  platform::Uuid id_ = platform::Uuid::random();
  std::shared_ptr<platform::dispatch::Queue> held_;
};

TEST_F(AboutScreenTest, TheCellularRowsStandAfterTheirRowsOnlyForAWatchWithTheCellularCapability) {
  launchWithWatch({});
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> cellular{"CARRIER_CELL_ID", "IMEI_CELL_ID", "ICCID_CELL_ID", "EID_CELL_ID"};
  struct Case {
    const char* what;
    std::vector<std::string> capabilities;
    bool shown;
  };
  // The cases run in this order on one watch. The last takes the capability away again, which
  // shows that the rows also go, not just that they come.
  const Case cases[] = {
      {"no capabilities", {}, false},
      {"another capability only", {ps::BPSSeekwellWatchCapabilityKey}, false},
      {"cellular", {ps::BPSSeekwellWatchCapabilityKey, ps::BPSCellularDataCapabilityKey}, true},
      {"cellular no longer", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCapabilities(c.capabilities);
    ASSERT_FALSE(HasFatalFailure());
    auto* about = openAbout();
    ASSERT_TRUE(about);
    const auto ids = rowIDs(*about);
    // Counting instead of searching also catches a row inserted twice.
    for (const auto& id : cellular) EXPECT_EQ(std::count(ids.begin(), ids.end(), id), c.shown ? 1 : 0) << id;
    if (!c.shown) continue;
    // True when row comes directly after anchor. The end is tested before stepping, so an anchor
    // that is missing or last gives false.
    auto after = [&](const std::string& anchor, const std::string& row) {
      auto at = std::find(ids.begin(), ids.end(), anchor);
      return at != ids.end() && at + 1 != ids.end() && *(at + 1) == row;
    };
    EXPECT_TRUE(after("OS_VERSION_CELL_ID", "CARRIER_CELL_ID"));
    EXPECT_TRUE(after("DEVICE_BLUETOOTH_ADDRESS_CELL_ID", "IMEI_CELL_ID"));
    EXPECT_TRUE(after("IMEI_CELL_ID", "ICCID_CELL_ID"));
    EXPECT_TRUE(after("ICCID_CELL_ID", "EID_CELL_ID"));
    EXPECT_EQ(about->specifierForID("EID_CELL_ID")->detailControllerClass(), "TRVEIDDetailsController");
  }
}

TEST_F(AboutScreenTest, WithoutCellularTheIndicatorGoesOffWithTheAboutInfo) {
  launchWithWatch({});
  ASSERT_FALSE(HasFatalFailure());
  auto* about = openAbout();
  ASSERT_TRUE(about);
  // Everything that can run has run by now, so what still keeps the indicator on is the answer
  // waiting on the held queue.
  driver_->runUntilIdle();
  EXPECT_TRUE(indicatorOn());
  answerAboutInfo();
  EXPECT_FALSE(indicatorOn());
}

// The indicator of a cellular watch waits for the about info, the carrier and a plan update,
// whichever comes last.
struct IndicatorCase {
  const char* what;
  // Picks which of the two answers comes last and so has to turn the indicator off.
  bool aboutBeforePlans;
  // Zero for a carrier query that succeeds; any other value is stored as its error code.
  std::int64_t carrierError;
};

class AboutIndicatorTest : public AboutScreenTest, public ::testing::WithParamInterface<IndicatorCase> {};

TEST_P(AboutIndicatorTest, ForACellularWatchTheIndicatorWaitsForTheAboutInfoTheCarrierAndAPlanUpdate) {
  const IndicatorCase& c = GetParam();
  // The carrier's answer is in the settings before the launch while plan updates are kept silent,
  // so the first idle run brings in the carrier and nothing else the indicator waits for.
  telephony("RemoteCarrierName", Value("Lanterna Mobile"));
  telephony("RemoteCarrierBundleVersion", Value("41.7"));
  telephony("RemoteBundleErrorCode", Value(c.carrierError));
  telephony("PlanInfoSilent", Value(true));
  launchWithWatch({ps::BPSCellularDataCapabilityKey});
  ASSERT_FALSE(HasFatalFailure());
  auto* about = openAbout();
  ASSERT_TRUE(about);
  driver_->runUntilIdle();
  auto source = TRVAboutDataSource::sharedInstance();
  ASSERT_TRUE(source->hasFetchedRemoteBundleInfo());
  // An error still counts as fetched, so a failed query does not keep the indicator on. With code
  // 9 the row shows the dash although a carrier name and version are stored.
  EXPECT_EQ(source->errorOccurredFetchingRemoteBundleInfo(), c.carrierError != 0);
  EXPECT_EQ(value(*about, "CARRIER_CELL_ID"), c.carrierError ? kDash : "Lanterna Mobile 41.7");
  EXPECT_TRUE(indicatorOn()) << "on with only the carrier in";
  // Ends the silence before asking, since an update asked for while it holds would bring no answer
  // to the page.
  auto plansUpdate = [&] {
    telephony("PlanInfoSilent", Value());
    platform::telephony::ZPHCellularPlanManager::sharedInstance().updateCellularPlansWithFetch(true);
    driver_->runUntilIdle();
  };
  // Both orders check the indicator between the two answers. An indicator that went off at either
  // one alone would fail in one of the branches.
  if (c.aboutBeforePlans) {
    answerAboutInfo();
    EXPECT_TRUE(indicatorOn()) << "on without a plan update";
    plansUpdate();
  } else {
    plansUpdate();
    EXPECT_TRUE(indicatorOn()) << "on without the about info";
    answerAboutInfo();
  }
  EXPECT_FALSE(indicatorOn());
}

INSTANTIATE_TEST_SUITE_P(Orders, AboutIndicatorTest,
                         ::testing::Values(IndicatorCase{"plans, then the about info", false, 0},
                                           IndicatorCase{"the about info, then plans", true, 0},
                                           IndicatorCase{"a failed carrier query counts as its answer", true, 9}),
                         [](const ::testing::TestParamInfo<IndicatorCase>& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, so they are built from the fields: PlansFirst, AboutFirst and
                           // AboutFirstCarrierFailed. A new case with the same pair of conditions
                           // would collide.
                           return std::string(info.param.aboutBeforePlans ? "AboutFirst" : "PlansFirst") +
                                  (info.param.carrierError ? "CarrierFailed" : "");
                         });

TEST_F(AboutScreenTest, TheICCIDRowShowsTheSelectedPlanFirstAndATapShowsTheNext) {
  telephony("PlanInfoSilent", Value(true));
  launchWithWatch({ps::BPSCellularDataCapabilityKey});
  ASSERT_FALSE(HasFatalFailure());
  auto* about = openAbout();
  ASSERT_TRUE(about);
  driver_->runUntilIdle();
  EXPECT_EQ(value(*about, "ICCID_CELL_ID"), kDash) << "no plans heard of yet";
  // With no plans to step through, a tap leaves the dash standing.
  tap(*about, "ICCID_CELL_ID");
  EXPECT_EQ(value(*about, "ICCID_CELL_ID"), kDash);
  struct Case {
    const char* what;
    Value plans;
    std::vector<std::string> shownAfterEachTap;  // the first before any tap; ends where it began
  };
  // In the first case the row starts at the selected second plan, wraps to the first and returns.
  // With none selected it starts blank, then shows 0720, then 8944, then blank again; the plan
  // with an empty iccid adds no blank between the two. With no plans an update leaves the row
  // blank, no longer a dash.
  const Case cases[] = {
      {"the second selected",
       Value(Array{plan("89014103211118510720", false), plan("89014103211118510738", true)}),
       {"8901 4103 2111 1851 0738", "8901 4103 2111 1851 0720", "8901 4103 2111 1851 0738"}},
      {"none selected",
       Value(Array{plan("89014103211118510720", false), plan("", false), plan("8944", false)}),
       {"", "8901 4103 2111 1851 0720", "8944", ""}},
      {"no plans", Value(), {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The page stays open across the cases, so the row has to follow each update by itself and
    // start again from the new list.
    telephony("CellularPlans", c.plans);
    telephony("PlanInfoSilent", Value());
    // The update carries an error along with the plans, and the row must still show the plans.
    telephony("PlanInfoError", Value("plan server busy"));
    platform::telephony::ZPHCellularPlanManager::sharedInstance().updateCellularPlansWithFetch(true);
    driver_->runUntilIdle();
    // Entry i is what the row shows after i taps, so the first is read without tapping.
    for (std::size_t i = 0; i < c.shownAfterEachTap.size(); ++i) {
      if (i > 0) tap(*about, "ICCID_CELL_ID");
      EXPECT_EQ(value(*about, "ICCID_CELL_ID"), c.shownAfterEachTap[i]) << "after " << i << " taps";
    }
  }
}

TEST_F(AboutScreenTest, TheModelRowFlipsToTheRegulatoryNumberOnATapUnlessItIsUnknown) {
  launchWithWatch({});
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* what;
    const char *regulatory, *model, *region;
    std::string first, afterTap;
  };
  // The first text is model and region joined: MW12 and LL/A give MW12LL/A. A regulatory number
  // that is empty or "Unknown" leaves nothing to flip to, so the tap changes nothing. Without a
  // model number the region is not shown alone; the row reads N/A.
  const Case cases[] = {
      {"with region info", "A9911", "MW12", "LL/A", "MW12LL/A", "A9911"},
      {"without region info", "A9911", "MW12", "", "MW12", "A9911"},
      {"an unknown regulatory number", "Unknown", "MW12", "LL/A", "MW12LL/A", "MW12LL/A"},
      {"no regulatory number", "", "MW12", "LL/A", "MW12LL/A", "MW12LL/A"},
      {"no model number with region info", "", "", "LL/A", "N/A", "N/A"},
  };
  auto* about = openAbout();
  ASSERT_TRUE(about);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reg::ZRDevicePropertyDiffs properties;
    properties[kTRVDevicePropertyRegulatoryModelNumber] = reg::ZRDevicePropertyDiffType::set(Value(c.regulatory));
    properties[reg::ZRDevicePropertyModelNumber] = reg::ZRDevicePropertyDiffType::set(Value(c.model));
    properties[reg::ZRDevicePropertyRegionInfo] = reg::ZRDevicePropertyDiffType::set(Value(c.region));
    update(id_, std::move(properties));
    ASSERT_FALSE(HasFatalFailure());
    // The page is opened again after the update, so the row is built from this case's properties
    // and starts unflipped.
    about = openAbout();
    ASSERT_TRUE(about);
    EXPECT_EQ(value(*about, "DEVICE_MODEL_CELL_ID"), c.first);
    tap(*about, "DEVICE_MODEL_CELL_ID");
    EXPECT_EQ(value(*about, "DEVICE_MODEL_CELL_ID"), c.afterTap);
    tap(*about, "DEVICE_MODEL_CELL_ID");
    EXPECT_EQ(value(*about, "DEVICE_MODEL_CELL_ID"), c.first) << "a second tap goes back";
  }
}

TEST_F(AboutScreenTest, AddressesReadInUpperCaseTheIMEIInItsGroupsAndMissingOnesAsNA) {
  reg::ZRDevicePropertyDiffs properties;
  properties[kTRVDevicePropertyWiFiMACAddress] = reg::ZRDevicePropertyDiffType::set(Value("a4:c3:f0:1b:2e:9d"));
  properties[kTRVDevicePropertyIMEI] = reg::ZRDevicePropertyDiffType::set(Value("352099001761481"));
  launchWithWatch({ps::BPSCellularDataCapabilityKey}, std::move(properties));
  ASSERT_FALSE(HasFatalFailure());
  auto* about = openAbout();
  ASSERT_TRUE(about);
  EXPECT_EQ(value(*about, "DEVICE_WIFI_ADDRESS_CELL_ID"), "A4:C3:F0:1B:2E:9D");
  EXPECT_EQ(about->specifierForID("DEVICE_WIFI_ADDRESS_CELL_ID")->name(), "Wi-Fi Address");
  // The Bluetooth address was not set at all, while the IMEI below is set to an empty string; both
  // read as missing.
  EXPECT_EQ(value(*about, "DEVICE_BLUETOOTH_ADDRESS_CELL_ID"), "N/A");
  // Fifteen digits split as 2, 6, 6 and 1.
  EXPECT_EQ(value(*about, "IMEI_CELL_ID"), "35 209900 176148 1");
  reg::ZRDevicePropertyDiffs cleared;
  cleared[kTRVDevicePropertyIMEI] = reg::ZRDevicePropertyDiffType::set(Value(""));
  update(id_, std::move(cleared));
  about = openAbout();
  ASSERT_TRUE(about);
  EXPECT_EQ(value(*about, "IMEI_CELL_ID"), "N/A");
}

TEST(AboutTextsTest, GroupSpacesAndTheIMEIGrouping) {
  struct Case {
    std::string text;
    std::size_t group;
    std::string grouped;
  };
  // Spaces go between groups and not after the last one: 8904 in fours stays as it is, 89041
  // becomes 8904 1. The 32 digits in fives make six full groups and a rest of two.
  const Case groups[] = {
      {"89014103211118510720", 4, "8901 4103 2111 1851 0720"},
      {"89049032005008882600029117390212", 5, "89049 03200 50088 82600 02911 73902 12"},
      {"8904", 4, "8904"},
      {"89041", 4, "8904 1"},
      {"", 4, ""},
  };
  for (const Case& c : groups) EXPECT_EQ(TRVInsertGroupSpaces(c.text, c.group), c.grouped) << c.text;
  // A short number is cut at the same places, after 2, 8 and 14 digits, with a space only where
  // more digits follow: 35209900 gives 35 209900 with none at the end.
  const std::pair<std::string, std::string> imeis[] = {
      {"352099001761481", "35 209900 176148 1"}, {"35", "35"}, {"352", "35 2"}, {"35209900", "35 209900"},
      {"352099001", "35 209900 1"}, {"", ""},
  };
  for (const auto& [imei, shown] : imeis) EXPECT_EQ(TRVAboutIMEIString(imei), shown) << imei;
}

TEST_F(AboutScreenTest, TheLegalFooterLinksTheLegalPageAndItsTapOpensIt) {
  // The host is stored before the launch, so the footer is built with it.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kTRVLegalWebHostKey, Value("notices.example"), kVazudaDomain).ok());
  launchWithWatch({});
  ASSERT_FALSE(HasFatalFailure());
  auto* about = openAbout();
  ASSERT_TRUE(about);
  auto group = about->specifierForID("LEGAL_GROUP_CELL_ID");
  ASSERT_TRUE(group);
  // Each group opens a section, so the count starts at -1 and the first group makes it 0. The step
  // comes before the comparison, which leaves section at the legal group's own index.
  long section = -1;
  for (const auto& row : about->specifiers()) {
    if (row->isGroup()) ++section;
    if (row == group) break;
  }
  auto footer = std::dynamic_pointer_cast<ps::PSFooterHyperlinkView>(about->tableViewViewForFooterInSection(*about->table(), section));
  ASSERT_TRUE(footer);
  const std::string address = "https://notices.example/legal/";
  EXPECT_EQ(footer->text(), "Legal notices for this watch are at " + address);
  // The link covers the address at the very end of the text. The text is plain ASCII, so its byte
  // counts and character positions agree.
  EXPECT_EQ(footer->linkRange().location, footer->text().size() - address.size());
  EXPECT_EQ(footer->linkRange().length, address.size());
  auto& workspace = platform::appcatalog::LSApplicationWorkspace::defaultWorkspace();
  // The workspace is shared, so earlier requests are cleared; the list must then hold this one
  // address.
  workspace.clearRequestedURLs();
  EXPECT_TRUE(footer->linkTapped());
  EXPECT_EQ(workspace.requestedURLs(), std::vector<std::string>{address});
}

TEST_F(AboutScreenTest, TheIdentifierPagesShowOneCopyableShrinkingRowOrNone) {
  struct Case {
    const char* what;
    const char* row;
    const char* property;
    std::string stored;
    std::optional<std::string> shown;  // none: the page has no rows
  };
  // The secure element identifier is shown as stored, the other in upper case and groups of five:
  // the ending 7390abc becomes 7390A BC. When empty, the first leaves its page without rows, while
  // the second keeps one row reading N/A.
  const Case cases[] = {
      {"a secure element identifier", "SEID_CELL_ID", kTRVDevicePropertySEID, "04a1b2c3d4e5f60718293a4b5c6d7e8f", "04a1b2c3d4e5f60718293a4b5c6d7e8f"},
      {"no secure element identifier", "SEID_CELL_ID", kTRVDevicePropertySEID, "", std::nullopt},
      {"an embedded SIM identifier", "EID_CELL_ID", kTRVDevicePropertyEID, "89049032005008882600029117390abc",
       "89049 03200 50088 82600 02911 7390A BC"},
      {"no embedded SIM identifier", "EID_CELL_ID", kTRVDevicePropertyEID, "", "N/A"},
  };
  // The capability is needed for the EID row to be on the page at all.
  launchWithWatch({ps::BPSCellularDataCapabilityKey});
  ASSERT_FALSE(HasFatalFailure());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reg::ZRDevicePropertyDiffs properties;
    properties[c.property] = reg::ZRDevicePropertyDiffType::set(Value(c.stored));
    update(id_, std::move(properties));
    ASSERT_FALSE(HasFatalFailure());
    auto* about = openAbout();
    ASSERT_TRUE(about);
    tap(*about, c.row);
    auto* page = top();
    // Comparing with the About page catches a tap that pushed nothing, since that page would still
    // be on top.
    ASSERT_TRUE(page && page != about) << c.row << " opened nothing";
    const auto ids = rowIDs(*page);
    if (!c.shown) {
      EXPECT_TRUE(ids.empty());
      continue;
    }
    ASSERT_EQ(ids.size(), 1u);
    auto row = page->specifierForID(ids[0]);
    EXPECT_EQ(row->name(), "");
    EXPECT_EQ(row->performGetter().stringValue(), *c.shown);
    EXPECT_TRUE(row->property(ps::PSCopyableCellKey).boolValue());
    auto path = page->indexPathForSpecifier(*row);
    ASSERT_TRUE(path);
    auto cell = std::dynamic_pointer_cast<TRVShrinkingTextCell>(page->tableViewCellForRowAtIndexPath(*page->table(), *path));
    ASSERT_TRUE(cell) << "the row's cell is not the shrinking one";
    // The cell was asked for directly, so its layout is run by hand before the label is read.
    cell->layoutSubviews();
    EXPECT_EQ(cell->valueLabel()->text(), *c.shown);
    EXPECT_TRUE(cell->valueLabel()->adjustsFontSizeToFitWidth());
    EXPECT_FALSE(cell->valueLabel()->isEnabled());

    // A long press offers copying the value as shown.
    auto& menu = ui::UIMenuController::sharedMenuController();
    // The menu is shared between the cases, so one left open could pass for the menu of this
    // press.
    menu.hideMenu();
    ASSERT_TRUE(driver_->longPress("id:" + ids[0]));
    EXPECT_EQ(menu.itemTitles(), std::vector<std::string>{"Copy"});
    // Emptied first, so the text found afterwards can only have come from this copy.
    ui::UIPasteboard::generalPasteboard().setString(std::nullopt);
    EXPECT_TRUE(menu.performItem("Copy"));
    EXPECT_EQ(ui::UIPasteboard::generalPasteboard().string(), *c.shown);
    EXPECT_FALSE(menu.isMenuVisible());
  }
  // Other rows offer nothing to copy.
  auto* about = openAbout();
  ASSERT_TRUE(about);
  auto& menu = ui::UIMenuController::sharedMenuController();
  // Hidden beforehand, so a visible menu after the press would have to come from this row.
  menu.hideMenu();
  ASSERT_TRUE(driver_->longPress("id:SERIAL_NUMBER_CELL_ID"));
  EXPECT_FALSE(menu.isMenuVisible());
}

}  // namespace
}  // namespace vazuda
