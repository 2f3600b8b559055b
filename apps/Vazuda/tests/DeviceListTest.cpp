// The shell and the paired-device list: the first screen, the tabs, the list following
// each recorded change, switching, and the unpair sequence from the device screen, on the
// in-process registry; a switch and an unpair the daemon never takes because it is gone,
// on the real registry daemon.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVActiveWatchCell.h"
#include "apps/Vazuda/devices/TRVPairedDeviceListTableCell.h"
#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/ui/Views.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Uuid;

class DeviceListTest : public testing::VazudaAppTest {
 protected:
  using VazudaAppTest::VazudaAppTest;

  TRVPairedDeviceListViewController* deviceList() {
    auto* top = app_->settingsController()->topViewController();
    return dynamic_cast<TRVPairedDeviceListViewController*>(top);
  }
  // The names of the device rows, in the list's order.
  std::vector<std::string> rowNames() {
    std::vector<std::string> names;
    if (auto* list = deviceList()) {
      for (auto& row : list->specifiers()) {
        if (row->hasProperty(kTRVDeviceState)) names.push_back(row->name());
      }
    }
    return names;
  }
  // Two watches, Kestrel active, with automatic switching off so their rows can be picked.
  void launchTwoPickable() {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("EnableHopvane", platform::Value(false), "com.orvek.VeskRegistry").ok());
    launch();
    record(first_, "Kestrel", true, 1'700'000'000);
    record(second_, "Plover", false, 1'700'100'000);
    openDeviceList();
  }
  void openDeviceList() {
    ASSERT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {}));
    driver_->finishTransitions();
    ASSERT_TRUE(deviceList());
  }

  Uuid first_ = Uuid::random(), second_ = Uuid::random();
};

// The daemon goes away under the app.
class DeviceListDaemonTest : public DeviceListTest {
 protected:
  DeviceListDaemonTest() : DeviceListTest(testing::AppRegistry::Daemon) {}
};

TEST_F(DeviceListTest, WithoutAWatchMyWatchIsTheGetStartedPageAndNoFlowOpens) {
  launch();
  auto titles = std::vector<std::string>();
  for (auto& tab : app_->rootViewController()->viewControllers()) titles.push_back(tab->tabBarItem().title());
  EXPECT_EQ(titles, (std::vector<std::string>{"My Watch", "Face Gallery", "Featured", "Search"}));
  EXPECT_EQ(app_->myWatchViewController(), app_->getStartedViewController());
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_TRUE(driver_->find("id:getStarted.start"));
  EXPECT_EQ(app_->statusBarStyle(), UIStatusBarStyle::LightContent);

  // The store tabs take the light look; the others the dark one.
  ASSERT_TRUE(driver_->selectTab("Featured"));
  EXPECT_EQ(app_->statusBarStyle(), UIStatusBarStyle::Default);
  EXPECT_EQ(app_->rootViewController()->backdropStyle(), 10060);
  ASSERT_TRUE(driver_->selectTab("Face Gallery"));
  EXPECT_EQ(app_->statusBarStyle(), UIStatusBarStyle::LightContent);
  EXPECT_EQ(app_->rootViewController()->backdropStyle(), 11050);
}

TEST_F(DeviceListTest, ListFollowsEveryRecordedChangeWithinOneUpdate) {
  launch();
  record(first_, "Kestrel", true, 1'700'000'000);
  // Paired now: My Watch holds the settings instead of the get-started page.
  EXPECT_EQ(app_->myWatchViewController(), app_->settingsSplitViewController());
  openDeviceList();
  EXPECT_EQ(rowNames(), std::vector<std::string>{"Kestrel"});
  auto only = deviceList()->specifierForID(kActiveWatchItem);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->property(kTRVDeviceState).int64Value(), TRVDeviceRowOnlyDevice);
  EXPECT_FALSE(deviceList()->specifierForID("HOPVANE"));

  // A newer pairing sorts first; the switching group appears with two devices.
  record(second_, "Plover", false, 1'700'100'000);
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Plover", "Kestrel"}));
  EXPECT_TRUE(deviceList()->specifierForID("HOPVANE"));
  EXPECT_EQ(deviceList()->specifierForID(kActiveWatchItem)->name(), "Kestrel");

  rename(second_, "Plover II");
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Plover II", "Kestrel"}));

  remove(second_);
  EXPECT_EQ(rowNames(), std::vector<std::string>{"Kestrel"});
}

// A change that leaves the rows as they are (same devices, order and kinds) redraws the
// row of the device it touched and no other: the other rows keep their specifiers.
TEST_F(DeviceListTest, AChangeToOneDeviceRedrawsOnlyItsRow) {
  namespace reg = platform::registry;
  launchTwoPickable();
  ASSERT_EQ(rowNames(), (std::vector<std::string>{"Plover", "Kestrel"}));
  struct Case {
    const char* what;
    Uuid device;
    reg::ZRDevicePropertyDiffs properties;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a rename of the inactive watch", second_,
       {{reg::ZRDevicePropertyName, reg::ZRDevicePropertyDiffType::set(platform::Value("Plover II"))}},
       {"Plover II", "Kestrel"}},
      {"a new version of the active watch", first_,
       {{reg::ZRDevicePropertySystemVersion, reg::ZRDevicePropertyDiffType::set(platform::Value("7.1"))}},
       {"Plover II", "Kestrel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* list = deviceList();
    ASSERT_TRUE(list);
    auto* table = list->table();
    ASSERT_TRUE(table);
    const auto before = list->specifiers();
    std::shared_ptr<platform::settings::PSSpecifier> touched;
    for (const auto& row : before) {
      const auto* device = row->object<ZRDevice>(kTRVAssociatedDevice);
      if (device && (*device)->pairingID() == c.device) touched = row;
    }
    ASSERT_TRUE(touched);
    const auto path = list->indexPathForSpecifier(*touched);
    ASSERT_TRUE(path);
    table->clearRecordedUpdates();

    update(c.device, c.properties);

    EXPECT_EQ(rowNames(), c.names);
    const auto after = list->specifiers();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << "row " << i << " was made again";
    ASSERT_EQ(table->recordedUpdates().size(), 1u);
    EXPECT_EQ(table->recordedUpdates()[0].kind, UITableView::Update::ReloadRows);
    EXPECT_EQ(table->recordedUpdates()[0].indexPaths, std::vector<NSIndexPath>{*path});
    // The row holds the registry's record as it is now.
    const auto* device = touched->object<ZRDevice>(kTRVAssociatedDevice);
    ASSERT_TRUE(device);
    for (const auto& [key, value] : c.properties) {
      EXPECT_EQ((*device)->property(key).value(), value->newValue()) << key;
    }
  }
  // A change of which rows there are loads the list again, active row and all.
  record(second_, "Plover II", true, 1'700'100'000);
  EXPECT_EQ(deviceList()->specifierForID(kActiveWatchItem)->name(), "Plover II");
}

TEST_F(DeviceListTest, MyWatchAndTheListDrawTheirWatchesWithTheDeviceCells) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("EnableHopvane", platform::Value(false), "com.orvek.VeskRegistry").ok());
  launch();
  record(first_, "Kestrel", true, 1'700'000'000);
  record(second_, "Plover", false, 1'700'100'000);
  app_->popToTopLevelSettingsAnimated(false);
  driver_->finishTransitions();
  // The settings root's first row is the active watch's picture and name.
  auto* active = driver_->findAs<TRVActiveWatchCell>("id:ActiveWatch");
  ASSERT_TRUE(active) << driver_->dumpTree();
  EXPECT_EQ(active->watchName().text(), "Kestrel");
  ASSERT_TRUE(active->watchView().associatedDevice());
  EXPECT_EQ(active->watchView().associatedDevice()->pairingID(), first_);
  openDeviceList();

  // In the list, each watch is a device row; only the active one is checked.
  std::map<std::string, TRVPairedDeviceListTableCell*> rows;
  for (auto* view : driver_->findAll("id:deviceRow.name")) {
    auto* label = dynamic_cast<UILabel*>(view);
    for (UIView* up = view; up; up = up->superview()) {
      if (auto* cell = dynamic_cast<TRVPairedDeviceListTableCell*>(up)) rows[label->text()] = cell;
    }
  }
  ASSERT_EQ(rows.size(), 2u) << driver_->dumpTree();
  EXPECT_TRUE(rows["Kestrel"]->checkmark().isChecked());
  EXPECT_FALSE(rows["Plover"]->checkmark().isChecked());
  EXPECT_FALSE(rows["Kestrel"]->checkmark().isHidden());
  EXPECT_GT(rows["Kestrel"]->frame().height(), 44) << "rows take the height their picture and lines need";
  EXPECT_FALSE(rows["Kestrel"]->watchName().isTruncated()) << driver_->dumpTree();
}

TEST_F(DeviceListTest, DevicesWithoutAPairedDateSortLast) {
  auto at = [](std::optional<double> unix) {
    platform::registry::ZRDeviceProperties properties{{platform::registry::ZRDevicePropertyName, platform::Value("x")}};
    if (unix) properties[platform::registry::ZRDevicePropertyPairedDate] = platform::Value(platform::Date::fromUnixTime(*unix));
    return std::make_shared<const platform::registry::ZRMutableDevice>(properties);
  };
  auto undated = at(std::nullopt), old = at(1'000'000'000), recent = at(1'800'000'000);
  EXPECT_EQ(TRVSortedByPairedDate({undated, old, recent}), (std::vector<ZRDevice>{recent, old, undated}));
}

TEST_F(DeviceListTest, RowsArePickableOnlyWithAutomaticSwitchingOff) {
  launch();
  record(first_, "Kestrel", true, 1'700'000'000);
  record(second_, "Plover", false, 1'700'100'000);
  openDeviceList();
  auto* list = deviceList();
  auto plover = list->specifierForID(kInactiveWatchItem);
  ASSERT_TRUE(plover);
  EXPECT_FALSE(plover->property(kTRVPairedDeviceListTableCellEnabled).boolValue());

  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("EnableHopvane", platform::Value(false), "com.orvek.VeskRegistry").ok());
  NSNotificationCenter::defaultCenter().postNotificationName(kHopvaneSettingsChanged);
  driver_->runUntilIdle();
  plover = list->specifierForID(kInactiveWatchItem);
  ASSERT_TRUE(plover);
  EXPECT_TRUE(plover->property(kTRVPairedDeviceListTableCellEnabled).boolValue());
  EXPECT_EQ(plover->property(kTRVDeviceState).int64Value(), TRVDeviceRowSwitchable);
}

TEST_F(DeviceListTest, TheActiveWatchFollowsChangesToItsRecordWhileItStaysActive) {
  namespace reg = platform::registry;
  launch();
  record(first_, "Kestrel", true, 1'700'000'000);
  record(second_, "Plover", false, 1'700'100'000);
  ASSERT_EQ(ZRDeviceName(app_->activeWatch()), "Kestrel");
  const auto capability = platform::Uuid::random();
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(platform::Value("7.1"));
  properties[reg::ZRDevicePropertyCapabilities] =
      reg::ZRDevicePropertyDiffType::set(platform::Value(platform::Array{platform::Value(capability.string())}));
  update(first_, std::move(properties));
  // What the panes' version and capability rules read.
  auto watch = platform::settings::BPSActiveWatch();
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->supportsCapability(capability));
  EXPECT_EQ(platform::settings::BPSActiveWatchRunsAtLeast("7.1"), std::optional<bool>(true));
  // A change to another watch leaves the active one as it is.
  rename(second_, "Plover II");
  EXPECT_EQ(ZRDeviceName(app_->activeWatch()), "Kestrel");
  rename(first_, "Kestrel II");
  EXPECT_EQ(ZRDeviceName(app_->activeWatch()), "Kestrel II");
}

TEST_F(DeviceListTest, PickingAnotherWatchSwitchesTheRegistryAndTheListFollows) {
  launchTwoPickable();
  ASSERT_TRUE(driver_->pickRow("Plover"));
  // The registry's change reaches the app on the main queue, after its answer.
  ASSERT_TRUE(driver_->clock().runUntil(
      [this] {
        auto now = app_->registry()->getActivePairedDevice();
        return now && ZRDeviceName(now) == "Plover";
      },
      20))
      << "the registry never made Plover active";
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_TRUE(driver_->alerts().empty());
  auto active = app_->registry()->getActivePairedDevice();
  ASSERT_TRUE(active);
  EXPECT_EQ(ZRDeviceName(active), "Plover");
  EXPECT_EQ(deviceList()->specifierForID(kActiveWatchItem)->name(), "Plover");
  EXPECT_EQ(ZRDeviceName(app_->activeWatch()), "Plover");
  ASSERT_EQ(registry().count(testing::ZRFakeRequest::SwitchActiveDevice), 1u);
  EXPECT_EQ(registry().last(testing::ZRFakeRequest::SwitchActiveDevice)->device, second_);
}

TEST_F(DeviceListDaemonTest, ASwitchThatFailsShowsTheAlertAndKeepsTheRows) {
  launchTwoPickable();
  bus_.stopAndWaitForServices();
  ASSERT_TRUE(driver_->pickRow("Plover"));
  driver_->runUntilIdle();
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Switch Watches");
  EXPECT_EQ(deviceList()->specifierForID(kActiveWatchItem)->name(), "Kestrel");
}

TEST_F(DeviceListTest, ActiveWatchSpecialCaseOpensTheActiveDevicesScreen) {
  launch();
  record(first_, "Kestrel", true);
  record(second_, "Plover", false, 1'700'100'000);
  ASSERT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch&path=ActiveWatchSpecialCase", {}));
  driver_->finishTransitions();
  auto* screen = dynamic_cast<TRVPairingController*>(app_->settingsController()->topViewController());
  ASSERT_TRUE(screen);
  EXPECT_EQ(ZRDeviceName(screen->device()), "Kestrel");
  // The same URL again reuses the open panes instead of stacking new ones.
  const auto depth = app_->settingsController()->viewControllers().size();
  ASSERT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {}));
  driver_->finishTransitions();
  EXPECT_EQ(app_->settingsController()->viewControllers().size(), depth - 1);
  EXPECT_TRUE(deviceList());
}

TEST_F(DeviceListTest, UnpairAsksFirstThenReachesTheRegistry) {
  launch();
  record(first_, "Kestrel", true);
  openDeviceList();
  ASSERT_TRUE(driver_->tap("id:info.Kestrel"));
  driver_->finishTransitions();
  auto* screen = dynamic_cast<TRVPairingController*>(app_->settingsController()->topViewController());
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->unpairEnabled());

  // Cancelling the question sends nothing.
  ASSERT_TRUE(driver_->pickRow("Unpair Watch"));
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Unpair Kestrel?");
  ASSERT_TRUE(driver_->pickAlertAction("Cancel"));
  driver_->finishTransitions();
  EXPECT_FALSE(app_->unpairingVC());
  EXPECT_FALSE(app_->isResetting());

  ASSERT_TRUE(driver_->pickRow("Unpair Watch"));
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->pickAlertAction("Unpair"));
  // The registry's answer comes on the main queue after the request. A status notice can
  // come first and put the unpairing page up on its own, so the wait is for what only the
  // answer does: the device screen popped off the settings. Their root is not waited for:
  // once the device goes inactive, the app opens the device list again after a short delay,
  // and that notice can come before the answer's pop has ended, so the root never shows
  // between the two.
  // The state is looked at after every block, and transitions are finished only until the
  // request is out (the alert's action runs once its dismissal ends).
  auto deviceScreenShown = [&] {
    for (const auto& page : app_->settingsController()->viewControllers()) {
      if (dynamic_cast<TRVPairingController*>(page.get())) return true;
    }
    return false;
  };
  bool requested = false;
  ASSERT_TRUE(driver_->runUntil(
      [&] {
        requested = requested || app_->isResetting();
        if (!requested) driver_->finishTransitions();
        return app_->unpairingVC() != nullptr && !deviceScreenShown();
      },
      20))
      << "the registry never took the unpair (unpairing page " << (app_->unpairingVC() != nullptr) << ", settings depth "
      << app_->settingsController()->viewControllers().size() << ", resetting " << app_->isResetting() << ")";
  // The registry took the request: the unpairing page is up and the device screen is gone.
  EXPECT_TRUE(app_->unpairingVC());
  EXPECT_TRUE(app_->isResetting());
  EXPECT_FALSE(deviceScreenShown());
  ASSERT_EQ(registry().count(testing::ZRFakeRequest::Unpair), 1u);
  EXPECT_EQ(registry().last(testing::ZRFakeRequest::Unpair)->device, first_);
}

TEST_F(DeviceListDaemonTest, UnpairTheRegistryNeverTookIsShownAndNothingLooksUnderWay) {
  launch();
  record(first_, "Kestrel", true);
  openDeviceList();
  ASSERT_TRUE(driver_->tap("id:info.Kestrel"));
  driver_->finishTransitions();
  auto screen = std::dynamic_pointer_cast<TRVPairingController>(app_->settingsController()->viewControllers().back());
  ASSERT_TRUE(screen);
  // The registry is gone when the user confirms: the request fails.
  bus_.stopAndWaitForServices();
  screen->unpairConfirmed();
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_FALSE(app_->unpairingVC());
  EXPECT_FALSE(app_->isResetting());
  EXPECT_EQ(app_->settingsController()->topViewController(), screen.get());
  ASSERT_FALSE(driver_->alerts().empty());
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Unpair");
}

TEST_F(DeviceListTest, AnInactiveEventFollowedByANewActiveDeviceRoutesNowhere) {
  launch();
  record(first_, "Kestrel", true);
  app_->popToTopLevelSettingsAnimated(false);
  driver_->finishTransitions();
  ASSERT_EQ(app_->settingsController()->viewControllers().size(), 1u);
  // Two inactive events arm the timer twice before the active one cancels it.
  app_->deviceBecameInactive(nullptr);
  app_->deviceBecameInactive(nullptr);
  EXPECT_FALSE(app_->settingsInteractionAllowed());
  driver_->advance(0.1);
  app_->deviceBecameActive(nullptr);
  EXPECT_TRUE(app_->settingsInteractionAllowed());
  driver_->advance(1.0);
  driver_->finishTransitions();
  EXPECT_EQ(app_->settingsController()->viewControllers().size(), 1u);
  EXPECT_EQ(ZRDeviceName(app_->activeWatch()), "Kestrel");
}

TEST_F(DeviceListTest, InactiveDeviceWithoutARecoveryRoutesToTheDeviceList) {
  launch();
  record(first_, "Kestrel", true);
  app_->popToTopLevelSettingsAnimated(false);
  driver_->finishTransitions();
  app_->deviceBecameInactive(nullptr);
  driver_->advance(0.35);
  driver_->finishTransitions();
  EXPECT_TRUE(app_->settingsInteractionAllowed());
  EXPECT_TRUE(deviceList());
}

// Leaving a watch whose software update is under way warns, and the switch goes on all
// the same; a recorded build the watch no longer runs is an update that ended: no warning,
// and the record goes.
TEST_F(DeviceListTest, SwitchingAwayFromAWatchMidUpdateWarnsAndStillSwitches) {
  launchTwoPickable();
  namespace reg = platform::registry;
  auto setBuild = [this](const Uuid& id, const char* build) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemBuildVersion] = reg::ZRDevicePropertyDiffType::set(platform::Value(build));
    update(id, std::move(properties));
  };
  auto device = [this](const Uuid& id) { return app_->registry()->deviceForPairingID(id); };
  struct Case {
    const char* name;
    Uuid from, to;
    const char* toName;
    const char* buildAtStart;  // what the watch ran when its update began
    bool warns;
    const char* recordAfter;
  };
  const Case cases[] = {
      {"update ended", first_, second_, "Plover", "20S10", false, ""},
      {"update under way", second_, first_, "Kestrel", "21A40", true, "21A40"},
  };
  std::size_t switches = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setBuild(c.from, c.buildAtStart);
    TRVRecordUpdatingFromBuild(device(c.from));
    setBuild(c.from, "21A40");

    ASSERT_TRUE(driver_->pickRow(c.toName));
    driver_->finishTransitions();
    std::vector<std::string> titles;
    for (const auto& alert : driver_->alerts()) titles.push_back(alert.title.value_or(""));
    EXPECT_EQ(titles, c.warns ? std::vector<std::string>{"Watch Update Under Way"} : std::vector<std::string>{});
    EXPECT_EQ(TRVUpdatingFromBuild(device(c.from)), c.recordAfter);
    // The request went out without waiting for the alert.
    EXPECT_EQ(registry().count(testing::ZRFakeRequest::SwitchActiveDevice), ++switches);
    ASSERT_TRUE(driver_->clock().runUntil(
        [&] {
          auto now = app_->registry()->getActivePairedDevice();
          return now && now->pairingID() == c.to;
        },
        20))
        << "the registry never switched";
    driver_->runUntilIdle();
    if (c.warns) {
      ASSERT_TRUE(driver_->pickAlertAction("OK"));
      driver_->finishTransitions();
      EXPECT_TRUE(driver_->alerts().empty());
    }
  }
}

// The automation aids show on internal installs whose automation helper turns them on; the
// "Automation" row, last in the list, opens the set-up flow at its internal manual page.
TEST_F(DeviceListTest, TheAutomationRowShowsOnlyWhenTheHelperTurnsItOnAndOpensTheInternalFlow) {
  launch();
  record(first_, "Kestrel", true);
  openDeviceList();
  struct Case {
    const char* name;
    bool internal;
    platform::Value value;  // null: absent
    bool shown;
  };
  const Case cases[] = {
      {"internal, absent", true, platform::Value(), false},
      {"internal, not a boolean", true, platform::Value("yes"), false},
      {"internal, off", true, platform::Value(false), false},
      {"customer install, on", false, platform::Value(true), false},
      {"internal, on", true, platform::Value(true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setInternal(c.internal);
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("_ShowInternalAutomationUI", c.value, kTRVAutomationHelperDomain).ok());
    NSNotificationCenter::defaultCenter().postNotificationName(kHopvaneSettingsChanged);
    driver_->runUntilIdle();
    EXPECT_EQ(deviceList()->specifierForID("AUTOMATION") != nullptr, c.shown);
  }
  EXPECT_EQ(deviceList()->specifiers().back()->name(), "Automation");
  // The flow, once up, is asked for its internal manual page.
  bool askedForManual = false;
  auto token = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVDevicePresentInternalManualPairing, nullptr, [&](const NSNotification&) { askedForManual = true; });
  ASSERT_TRUE(driver_->pickRow("Automation"));
  driver_->finishTransitions();
  NSNotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(app_->isInSetupFlow());
  EXPECT_TRUE(askedForManual);
}

}  // namespace
}  // namespace vazuda
