// What the running app hides or turns off for a simulated set-up ("SuppressUIForSim"),
// the start page's automation start and learn-more link, and the root list's payment row
// following the region's answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/settings-host/TRVWristRaiseController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/base/Files.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIButton.h"

namespace vazuda {
namespace {

namespace ps = platform::settings;
using namespace platform::ui;
using platform::Value;

// Fixture for tests that set defaults and pane bundles first and then build or reload the screens
// that depend on them. Defaults outlive a single page or list, so a test that goes through several
// set-ups writes each setting it depends on again.
class SimulatedSetUpTest : public testing::VazudaAppTest {
 protected:
  // A failed write ends only this helper, as gtest's ASSERT returns from the function it stands
  // in; the calling test is marked failed but runs on.
  void setDefault(const char* key, Value value, const char* domain = kVazudaDomain) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), domain).ok());
  }
  // Puts a minimal bundle in the watch app's settings folder, just an Info.plist. The identifier
  // is what the tests later look the row up by, and the name becomes both the folder name and the
  // display name.
  void writePane(const std::string& name, const std::string& identifier) {
    const auto dir = platform::files::devicePath(std::string(ps::kPSWatchAppSettingsBundlesFolder) + "/" + name + ".bundle");
    platform::bundle::testing::writePropertyList(
        dir / "Info.plist", Value(platform::Dictionary{{"CFBundleIdentifier", Value(identifier)}, {"CFBundleDisplayName", Value(name)}}));
  }
  // Groups are left out and duplicates kept, in list order, so a count over the result can show
  // that a row appears exactly once.
  std::vector<std::string> rowIDs(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers())
      if (!row->isGroup()) out.push_back(row->identifier());
    return out;
  }
  // Null both when nothing has the identifier and when what has it is no UIButton, so a null
  // result can stand for "not shown".
  UIButton* button(const char* identifier) { return dynamic_cast<UIButton*>(driver_->find(std::string("id:") + identifier)); }
};

// The start page: a simulated set-up turns the start off; the automation start shows only
// on an internal install with the aids on and no simulation, and starts the internal flow.
TEST_F(SimulatedSetUpTest, TheStartPageTurnsTheStartOffAndShowsTheAutomationStartOnlyWhereItCanWork) {
  struct Case {
    const char* name;
    bool sim, internal, aids;
    bool startEnabled, automation;
  };
  // The third and fourth cases differ only in the simulation: with internal and aids both true,
  // turning it on takes away the automation start and disables the normal one.
  const Case cases[] = {
      {"plain", false, false, false, true, false},
      {"aids on a customer install", false, false, true, true, false},
      {"aids on an internal install", false, true, true, true, true},
      {"simulated, aids on", true, true, true, false, false},
      {"simulated", true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setDefault("SuppressUIForSim", Value(c.sim));
    setInternal(c.internal);
    setDefault("_ShowInternalAutomationUI", Value(c.aids), kTRVAutomationHelperDomain);
    // Built after the three settings are written, and anew for each case, so no page carries over
    // from the case before.
    auto page = std::make_shared<TRVGetStartedViewController>(screenServices());
    driver_->showRootViewController(page);
    driver_->finishTransitions();
    auto* start = button("getStarted.start");
    ASSERT_TRUE(start) << driver_->dumpTree();
    EXPECT_EQ(start->isEnabled(), c.startEnabled);
    EXPECT_EQ(button("getStarted.automation") != nullptr, c.automation);
    EXPECT_TRUE(button("getStarted.learnMore"));
  }

  // Launched for real, the automation start opens the flow and asks for its internal page.
  setDefault("SuppressUIForSim", Value(false));
  // The last case left the install not internal and the aids off, so both have to be turned on
  // again before the launch.
  setInternal(true);
  setDefault("_ShowInternalAutomationUI", Value(true), kTRVAutomationHelperDomain);
  launch();
  ASSERT_EQ(app_->myWatchViewController(), app_->getStartedViewController());
  bool askedForManual = false;
  // Observing starts before the tap so that a post made during the tap itself is not missed. The
  // block writes to a local by reference, so the observer is removed before the test ends.
  auto token = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVDevicePresentInternalManualPairing, nullptr, [&](const NSNotification&) { askedForManual = true; });
  ASSERT_TRUE(driver_->tap("id:getStarted.automation")) << driver_->dumpTree();
  driver_->finishTransitions();
  NSNotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(app_->isInSetupFlow());
  EXPECT_TRUE(askedForManual);
}

TEST_F(SimulatedSetUpTest, LearnMoreOpensTheHelpPage) {
  setDefault("TRVOrvekWatchLinkURLOverride", Value("https://help.example.test/watch"));
  launch();
  // Counted after the launch, so only addresses opened by the tap make up the difference.
  const auto before = driver_->application().openedURLs().size();
  ASSERT_TRUE(driver_->tap("id:getStarted.learnMore")) << driver_->dumpTree();
  driver_->runUntilIdle();
  const auto& opened = driver_->application().openedURLs();
  ASSERT_EQ(opened.size(), before + 1);
  EXPECT_EQ(opened.back(), "https://help.example.test/watch");
}

// A simulated set-up loads no pane bundles and its General list offers no update.
TEST_F(SimulatedSetUpTest, TheSettingsListsLeaveOutWhatASimulatedSetUpCannotDo) {
  writePane("Tides", "com.example.tides");
  launchWithActiveWatch(platform::Uuid::random(), "Kestrel");
  // A fatal failure inside the launch helper returns only from that helper; without this check the
  // test would go on to use controllers that may not be there.
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  // The bundle stays in place for both passes and the same root list is reloaded, so the row
  // missing in the first pass and present in the second comes down to the setting alone.
  for (bool sim : {true, false}) {
    SCOPED_TRACE(sim);
    setDefault("SuppressUIForSim", Value(sim));
    root->reloadSpecifiers();
    const auto ids = rowIDs(*root);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "com.example.tides"), sim ? 0 : 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kGeneralSpecifierID), 1);
    TRVGeneralSettingsController general;
    general.reloadSpecifiers();
    EXPECT_EQ(general.specifierForID(kSoftwareUpdateSpecifierID) != nullptr, !sim);
    // Expected in both passes, which shows that the list was really filled when the update row is
    // missing.
    EXPECT_TRUE(general.specifierForID(kTRVWristRaiseSpecifierID));
  }
}

// The payment row is titled by the last known answer and retitled when the agent answers.
TEST_F(SimulatedSetUpTest, ThePaymentRowFollowsWhetherCardsCanBeSetUpInTheRegion) {
  writePane("Cards & Payment", kTRVPaymentSpecifierID);
  setDefault(platform::passes::kZQBPaySettingsShownKey, Value(false), platform::passes::kZQBSettingsDomain);
  launchWithActiveWatch(platform::Uuid::random(), "Kestrel");
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  // Looks the row up on each call instead of keeping it, since a reload may replace it. A missing
  // row gives a readable text, so waiting can go on and a failure prints what was there.
  auto title = [&] {
    auto row = root->specifierForID(kTRVPaymentSpecifierID);
    return row ? row->name() : std::string("(no row)");
  };
  // The agent's answer arrives later, so the title is polled while the driver runs.
  EXPECT_TRUE(driver_->runUntil([&] { return title() == "Cards"; })) << title();
  EXPECT_FALSE(platform::UserDefaults::shared().getAppBooleanValue(kTRVPaymentSupportedInRegionKey, kVazudaDomain));
  // Rebuilt, the row takes the stored answer at once.
  root->reloadSpecifiers();
  // Nothing runs the driver between the reload and this check, so the title cannot have waited for
  // a new answer.
  EXPECT_EQ(title(), "Cards");

  setDefault(platform::passes::kZQBPaySettingsShownKey, Value(true), platform::passes::kZQBSettingsDomain);
  root->reloadSpecifiers();
  // The stored answer is still no when the region's answer changes, so the row may read "Cards" at
  // first; the wait covers the time until the new answer retitles it.
  EXPECT_TRUE(driver_->runUntil([&] { return title() == "Cards & Payment"; })) << title();
  driver_->runUntilIdle();
}

}  // namespace
}  // namespace vazuda
