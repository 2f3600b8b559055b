// The app's look and its settings root as the launched app sets them: the palette's rules
// for the host's views, the navigation root's marks, the lists' bottom inset, the split
// view's status bar, and the attribute controller the watch pictures and pages ask.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVWatchView.h"
#include "apps/Vazuda/setup/pages/TRVDevicePages.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVAppearanceController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/shell/TRVVazudaRootController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/settings/list/PSController.h"
#include "platform/settings/list/PSListFamily.h"
#include "platform/ui/Application.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITextField.h"

namespace vazuda {
namespace {

namespace ps = platform::settings;
namespace reg = platform::registry;
using namespace platform::ui;
using platform::Value;

class SettingsRootTest : public testing::VazudaAppTest {
 protected:
  // My Watch shows the settings only with a watch paired.
  void launchWithWatch() { launchWithActiveWatch(platform::Uuid::random(), "Kestrel"); }

  // A plain host page on top of My Watch, shown.
  std::shared_ptr<ps::PSViewController> pushHostPage() {
    auto page = std::make_shared<ps::PSViewController>();
    app_->settingsController()->pushViewController(page, false);
    driver_->finishTransitions();
    return page;
  }
};

TEST_F(SettingsRootTest, TheLaunchedAppGivesTheHostsViewsThePalettesLookByWhereTheyStand) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();

  // In the root list, shown: a text field's dark keys and a section header's label.
  auto inList = std::make_shared<UITextField>();
  root->view()->addSubview(inList);
  EXPECT_EQ(inList->keyboardAppearance, UIKeyboardAppearance::Dark);
  auto header = std::make_shared<UITableViewHeaderFooterView>();
  root->view()->addSubview(header);
  ASSERT_TRUE(header->textLabel());
  EXPECT_EQ(header->textLabel()->textColor(), ps::BPSDetailTextColor());

  // Text fields: dark keys inside the host's pages, light ones elsewhere.
  auto page = pushHostPage();
  auto inPage = std::make_shared<UITextField>();
  page->view()->addSubview(inPage);
  EXPECT_EQ(inPage->keyboardAppearance, UIKeyboardAppearance::Dark);
  auto elsewhere = std::make_shared<UITextField>();
  app_->window()->addSubview(elsewhere);
  EXPECT_EQ(elsewhere->keyboardAppearance, UIKeyboardAppearance::Light);

  // Tables and cells in a host page take the dark colours the page left unset; a colour
  // the page chose stays. (The toolkit's own table and cell choose white as they are made.)
  auto table = std::make_shared<UITableView>();
  table->setBackgroundColor(std::nullopt);
  auto cell = std::make_shared<UITableViewCell>();
  cell->setBackgroundColor(std::nullopt);
  auto ownCell = std::make_shared<UITableViewCell>();
  ownCell->setBackgroundColor(UIColor::redColor());
  table->addSubview(cell);
  table->addSubview(ownCell);
  page->view()->addSubview(table);
  EXPECT_EQ(table->backgroundColor(), std::optional<UIColor>(ps::BPSBackgroundColor()));
  EXPECT_EQ(table->separatorColor, std::optional<UIColor>(ps::BPSSeparatorColor()));
  EXPECT_EQ(cell->backgroundColor(), std::optional<UIColor>(ps::BPSForegroundColor()));
  EXPECT_EQ(ownCell->backgroundColor(), std::optional<UIColor>(UIColor::redColor()));

  // A slider anywhere (the app's own rule) and in a host page (its tracks).
  auto slider = std::make_shared<UISlider>();
  page->view()->addSubview(slider);
  EXPECT_EQ(slider->tintColor(), ps::BPSVazudaTintColor());
  EXPECT_EQ(slider->minimumTrackTintColor, std::optional<UIColor>(ps::BPSVazudaTintColor()));
  EXPECT_EQ(slider->maximumTrackTintColor, std::optional<UIColor>(ps::BPSAccessoryColor()));

  // The set-up's navigation bar takes the near-black background and the separator line.
  auto setup = std::make_shared<ps::PSSetupController>(std::make_shared<UIViewController>());
  app_->window()->addSubview(setup->view());
  EXPECT_EQ(setup->navigationBar().backgroundImageForBarMetrics(UIBarMetrics::Default), TRVNavigationBarBackgroundImage());
  EXPECT_EQ(setup->navigationBar().shadowImage, TRVSeparatorPixelImage());
  setup->view()->removeFromSuperview();

  // The darker-colours notice sets the rules anew, in place of the old ones.
  const std::size_t rules = UIAppearance::ruleCount();
  NSNotificationCenter::defaultCenter().postNotificationName(UIAccessibilityDarkerSystemColorsStatusDidChangeNotification);
  driver_->runUntilIdle();
  EXPECT_EQ(UIAppearance::ruleCount(), rules);
}

TEST_F(SettingsRootTest, TheRootMarksThePagesItShowsAndMakesTheRootListTheParentOfAHostPageSetFirst) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto settings = app_->settingsController();
  auto root = settings->rootListController();
  EXPECT_EQ(settings->topViewController(), root.get());

  for (const bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animated" : "not animated");
    auto page = std::make_shared<ps::PSViewController>();
    EXPECT_FALSE(page->suppressesBottomBar);
    settings->pushViewController(page, animated);
    driver_->finishTransitions();
    EXPECT_EQ(settings->topViewController(), page.get());
    EXPECT_TRUE(page->suppressesBottomBar);
    settings->popViewControllerAnimated(false);
    driver_->finishTransitions();
  }

  auto first = std::make_shared<ps::PSViewController>();
  auto second = std::make_shared<UIViewController>();
  settings->setViewControllers({first, second});
  driver_->finishTransitions();
  EXPECT_TRUE(first->suppressesBottomBar);
  EXPECT_TRUE(second->suppressesBottomBar);
  EXPECT_EQ(first->parentController(), std::static_pointer_cast<UIViewController>(root));
  // The root list set first is not made a child of itself.
  settings->setViewControllers({root});
  driver_->finishTransitions();
  EXPECT_NE(root->parentController(), std::static_pointer_cast<UIViewController>(root));
  EXPECT_EQ(settings->topViewController(), root.get());
}

TEST_F(SettingsRootTest, OnlyTheListOnTopTakesTheBottomInsetAndNoInsetMeansTheTabBar) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  auto* table = root->table();
  ASSERT_TRUE(table);
  UIEdgeInsets start = table->contentInset();
  start.top = 7;
  start.left = 3;
  start.right = 2;
  table->setContentInset(start);

  struct Case {
    double given, expected;
  };
  for (const Case c : {Case{0, kTRVTabBarInset}, Case{20, 20}, Case{0, kTRVTabBarInset}}) {
    SCOPED_TRACE(c.given);
    root->setContentInset(c.given);
    EXPECT_EQ(table->contentInset().bottom, c.expected);
    EXPECT_EQ(table->scrollIndicatorInsets.bottom, c.expected);
    EXPECT_EQ(table->contentInset().top, 7);
    EXPECT_EQ(table->contentInset().left, 3);
    EXPECT_EQ(table->contentInset().right, 2);
  }

  // Under another page, the list's inset stays as it was.
  pushHostPage();
  root->setContentInset(30);
  EXPECT_EQ(table->contentInset().bottom, kTRVTabBarInset);
  EXPECT_EQ(table->scrollIndicatorInsets.bottom, kTRVTabBarInset);
}

TEST_F(SettingsRootTest, TheSettingsSplitViewAsksForLightStatusBarText) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  auto split = std::dynamic_pointer_cast<ps::PSSplitViewController>(app_->settingsSplitViewController());
  ASSERT_TRUE(split) << "the settings are the host's split view";
  EXPECT_EQ(split->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);
  // A plain split view of the toolkit keeps its default.
  UISplitViewController plain;
  EXPECT_EQ(plain.preferredStatusBarStyle(), UIStatusBarStyle::Default);
}

// What the pairing code and the records tell the attribute controller, and what the pages
// read back from it.
TEST_F(SettingsRootTest, TheAttributeControllerFollowsTheCodeAndTheActiveWatchsRecord) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  attributes.setAdvertisedName("Plover-v2");
  attributes.setMaterial(ps::BPSMaterialSteel);
  attributes.setInternalSize(40);
  EXPECT_EQ(attributes.material(), ps::BPSMaterialSteel);
  EXPECT_EQ(attributes.size(), 40);

  const platform::Uuid watch = platform::Uuid::random();
  record(watch, "Plover", true);
  const ZRDevice silent = TRVActivePairedDevice(appRegistry());
  ASSERT_TRUE(silent);
  EXPECT_EQ(MGBVazudaWatchAttributeController::materialFromDevice(silent), 0) << "another device's word";
  EXPECT_EQ(attributes.hardwareBehavior(), 0);

  // The record names the device being paired: its told material stands in for the record's.
  reg::ZRDevicePropertyDiffs named;
  named[reg::ZRDevicePropertyAdvertisedName] = reg::ZRDevicePropertyDiffType::set(Value("Plover-v2"));
  update(watch, std::move(named));
  EXPECT_EQ(MGBVazudaWatchAttributeController::materialFromDevice(TRVActivePairedDevice(appRegistry())), ps::BPSMaterialSteel);

  // The record's own material and hardware behaviour win, once the app hears of them.
  reg::ZRDevicePropertyDiffs own;
  own[reg::ZRDevicePropertyEnclosureMaterial] =
      reg::ZRDevicePropertyDiffType::set(Value(std::int64_t{ps::BPSMaterialTitanium}));
  own[kMGBHardwareBehaviorProperty] = reg::ZRDevicePropertyDiffType::set(Value(std::int64_t{2}));
  update(watch, std::move(own));
  EXPECT_EQ(MGBVazudaWatchAttributeController::materialFromDevice(TRVActivePairedDevice(appRegistry())), ps::BPSMaterialTitanium);
  EXPECT_EQ(TRVMaterialFromDevice(TRVActivePairedDevice(appRegistry())), ps::BPSMaterialTitanium);
  // The partner-app page runs for the sports edition (when installs are allowed).
  EXPECT_EQ(TRVKorvaneChoiceViewController::needsToRun(app_->services().registry()), std::optional<bool>(true));
  EXPECT_EQ(attributes.hardwareBehavior(), 2);
  EXPECT_EQ(TRVResourceNameForHardwareBehavior("overlay", attributes.hardwareBehavior()), "overlay-korvane");

  // A new device being paired forgets what the one before told.
  attributes.setAdvertisedName("Wren-v3");
  EXPECT_EQ(attributes.material(), 0);
  EXPECT_EQ(attributes.size(), 0);
}

}  // namespace
}  // namespace vazuda
