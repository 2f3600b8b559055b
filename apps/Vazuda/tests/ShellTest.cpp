// The shell's URL intake, remembered settings position and life-cycle transitions.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

platform::UserDefaults& shellDefaults() { return platform::UserDefaults::shared(); }

class ShellTest : public testing::VazudaAppTest {
 protected:
  void launchPaired() { launchWithActiveWatch(watch_, "Kestrel"); }
  // In the background after a code was taken, so the flow holds a background task.
  void backgroundDuringPairing() {
    launchAndStartPairing();
    if (HasFatalFailure()) return;
    app_->resignActive();
    app_->enterBackground();
    ASSERT_NE(app_->backgroundTaskID(), UIBackgroundTaskInvalid);
  }
  std::size_t depth() { return app_->settingsController()->viewControllers().size(); }
  UIViewController* top() { return app_->settingsController()->topViewController(); }

  // The watch paired and active, with a pairing store of its own under the device root, and
  // the app told so; the store's folder.
  std::filesystem::path pairActiveWatchWithStore() {
    const auto store = driver_->deviceRoot() / "pairing-store";
    std::filesystem::create_directories(store);
    reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::fromUnixTime(1'700'000'000));
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(Value(watch_));
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(Value("Kestrel"));
    properties[reg::ZRDevicePropertyIsActive] = reg::ZRDevicePropertyDiffType::set(Value(true));
    properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(Value(store.string()));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch_, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    app_->refreshActiveWatchFromVeskRegistry();
    return store;
  }

  Uuid watch_ = Uuid::random();
};

TEST_F(ShellTest, OpenedURLsGoByScheme) {
  launchPaired();
  struct Case {
    const char* url;
    const char* selectedTitle;
  };
  const Case cases[] = {{"FaceGallery:open", "Face Gallery"}, {"facegallery:", "Face Gallery"}, {"vazuda:root=GENERAL_LINK", "My Watch"}};
  for (const auto& c : cases) {
    app_->setSelectedTabBarViewController(app_->appStoreController()->viewControllers().front());
    EXPECT_TRUE(app_->applicationOpenURL(*app_, c.url, {}));
    driver_->finishTransitions();
    EXPECT_EQ(app_->rootViewController()->selectedViewController()->tabBarItem().title(), c.selectedTitle) << c.url;
    EXPECT_TRUE(app_->loadingExternalURL());
  }
  // Any other scheme goes to the store pages.
  EXPECT_TRUE(app_->applicationOpenURL(*app_, "srms-apps://store/app/id42", {}));
  auto store = std::dynamic_pointer_cast<TRVAppStoreViewController>(app_->appStoreController()->viewControllers().front());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->openedURLs().size(), 1u);
  EXPECT_EQ(store->openedURLs()[0].url, "srms-apps://store/app/id42");
}

TEST_F(ShellTest, RouterOpensTheRootRowAndThenThePath) {
  launchPaired();
  app_->processURL("vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK", false);
  driver_->finishTransitions();
  ASSERT_EQ(depth(), 3u);
  auto* pane = dynamic_cast<TRVSoftwareUpdateController*>(top());
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->specifier()->identifier(), kSoftwareUpdateSpecifierID);
  // An unknown root changes nothing; the registry's marker is noticed only as the last pair.
  app_->processURL("vazuda:root=NO_SUCH_ROW&launchedBy=ZRPairedDeviceRegistryLaunchedByVeskRegistry", false);
  EXPECT_EQ(depth(), 3u);
  EXPECT_TRUE(app_->launchedByVeskRegistry());
  // A "ROOT" place is inside the root list itself.
  app_->processURL("vazuda:root=ROOT#ABOUT", false);
  driver_->finishTransitions();
  EXPECT_EQ(depth(), 1u);
}

TEST_F(ShellTest, BackgroundRemembersThePositionAndForegroundConsumesIt) {
  launchPaired();
  app_->processURL("vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK", false);
  driver_->finishTransitions();
  app_->resignActive();
  app_->enterBackground();
  driver_->runUntilIdle();
  const std::string saved = shellDefaults().getAppStringValue(kPreferencePositionKey, kVazudaDomain);
  EXPECT_EQ(saved, "vazuda:root=GENERAL_LINK#0&path=SOFTWARE_UPDATE_LINK#0");
  EXPECT_EQ(shellDefaults().getAppIntegerValue(kPreferencePositionTimeStampKey, kVazudaDomain),
            static_cast<std::int64_t>(platform::Date::now().unixTime()));

  // Back within the limit: the pane the user left is still there.
  driver_->advance(100);
  app_->enterForeground();
  app_->becomeActive();
  driver_->runUntilIdle();
  EXPECT_EQ(depth(), 3u);
  EXPECT_EQ(shellDefaults().getAppStringValue(kPreferencePositionKey, kVazudaDomain), "");
}

TEST_F(ShellTest, APositionOlderThanTheLimitIsDroppedOnForeground) {
  launchPaired();
  app_->processURL("vazuda:root=GENERAL_LINK", false);
  driver_->finishTransitions();
  ASSERT_EQ(depth(), 2u);
  app_->resignActive();
  app_->enterBackground();
  // The position names no row the root list has: it does not resolve.
  ASSERT_TRUE(shellDefaults().setAppValue(kPreferencePositionKey, Value("vazuda:root=GONE#0"), kVazudaDomain).ok());
  driver_->advance(481);
  app_->enterForeground();
  app_->becomeActive();
  driver_->finishTransitions();
  EXPECT_EQ(depth(), 1u);
  EXPECT_EQ(shellDefaults().getAppStringValue(kPreferencePositionKey, kVazudaDomain), "");
}

TEST_F(ShellTest, LaunchRestoresAFreshPositionButNotTheRegisteredDefault) {
  const auto now = static_cast<std::int64_t>(platform::Date::now().unixTime());
  // The registered time stamp 0 is long past the limit; one 100 s old is not.
  for (const auto& [stamp, restored] : {std::pair{std::int64_t{0}, false}, std::pair{now - 100, true}}) {
    ASSERT_TRUE(shellDefaults().setAppValue(kPreferencePositionKey, Value("vazuda:root=GENERAL_LINK#0"), kVazudaDomain).ok());
    ASSERT_TRUE(shellDefaults().setAppValue(kPreferencePositionTimeStampKey, Value(stamp), kVazudaDomain).ok());
    launch();
    driver_->finishTransitions();
    EXPECT_EQ(dynamic_cast<TRVGeneralSettingsController*>(top()) != nullptr, restored) << stamp;
    driver_.reset();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
  }
}

TEST_F(ShellTest, LockingWhileFrontmostIsRememberedUntilUnlock) {
  launchPaired();
  app_->suspendForEventsOnly(true);
  EXPECT_TRUE(app_->isLocked());
  app_->resumeForEventsOnly();
  EXPECT_FALSE(app_->isLocked());
}

TEST_F(ShellTest, BackgroundDuringAStartedPairingHoldsATaskReleasedOnReturn) {
  backgroundDuringPairing();
  EXPECT_EQ(app_->runningBackgroundTaskNames(), std::vector<std::string>{"Vazuda-Setup-Flow"});
  app_->enterForeground();
  app_->becomeActive();
  EXPECT_EQ(app_->backgroundTaskID(), UIBackgroundTaskInvalid);
  EXPECT_TRUE(app_->runningBackgroundTaskNames().empty());
  EXPECT_TRUE(app_->isInSetupFlow());
}

TEST_F(ShellTest, NetworkIndicatorBridgesShortGaps) {
  launch();
  app_->_networkingStart();
  driver_->runUntilIdle();
  EXPECT_TRUE(app_->networkActivityIndicatorVisible);
  app_->_networkingStop();
  driver_->runUntilIdle();
  driver_->advance(0.2);
  app_->_networkingStart();
  driver_->runUntilIdle();
  driver_->advance(0.5);
  EXPECT_TRUE(app_->networkActivityIndicatorVisible);
  EXPECT_EQ(app_->networkStartCount(), 1);
  app_->_networkingStop();
  driver_->runUntilIdle();
  driver_->advance(0.5);
  EXPECT_FALSE(app_->networkActivityIndicatorVisible);
  EXPECT_EQ(app_->networkStartCount(), 0);
  // A stop with nothing running changes nothing.
  app_->_networkingStop();
  driver_->runUntilIdle();
  driver_->advance(0.5);
  EXPECT_EQ(app_->networkStartCount(), 0);
}

TEST_F(ShellTest, StartOpensTheResetNoticeAfterARestoreFromBackup) {
  ASSERT_TRUE(shellDefaults().setAppValue("lastUnpairReason", Value(std::int64_t{3}), "com.orvek.VeskRegistry").ok());
  launch();
  app_->tappedStart();
  driver_->finishTransitions();
  ASSERT_TRUE(app_->isInSetupFlow());
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModeResetNotice);
  EXPECT_TRUE(driver_->find("id:page.TRVResetWatchNoticeViewController"));
  // A second presentation while the flow is up is ignored.
  auto flow = app_->setupController();
  app_->presentSetupFlowWithMode(TRVSetupModePairing, false);
  EXPECT_EQ(app_->setupController(), flow);
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

// Background time while a pairing runs: bounded, renewed by activity, unbounded over the
// initial-sync wait, and an expiry ends the flow with its alert.
class BackgroundBoundTest : public ShellTest {};

TEST_F(BackgroundBoundTest, ActivityRenewsTheBoundAndItsExpiryEndsTheFlowWithAnAlert) {
  backgroundDuringPairing();
  // Keep the wrist device's discovery limit out of the way: it is not what this is about.
  app_->setupController()->pairingPage()->invalidateTimers();
  driver_->advance(500);
  NSNotificationCenter::defaultCenter().postNotificationName(kMGBNotifyClientOfActivityNotification);
  driver_->advance(599);
  EXPECT_TRUE(app_->isInSetupFlow());
  EXPECT_NE(app_->backgroundTaskID(), UIBackgroundTaskInvalid);
  driver_->advance(1);
  driver_->advance(0.2);
  driver_->finishTransitions();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_EQ(app_->backgroundTaskID(), UIBackgroundTaskInvalid);
  EXPECT_TRUE(app_->runningBackgroundTaskNames().empty());
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().message, "Pairing stopped while the app was in the background.");
}

TEST_F(BackgroundBoundTest, TheSyncTrapLiftsTheBoundAndLeavingItEndsTheTask) {
  backgroundDuringPairing();
  app_->setupController()->pairingPage()->invalidateTimers();
  app_->setSyncTrapEnabled(true);
  driver_->advance(700);
  EXPECT_TRUE(app_->isInSetupFlow());
  EXPECT_NE(app_->backgroundTaskID(), UIBackgroundTaskInvalid);
  app_->setSyncTrapEnabled(false);
  EXPECT_EQ(app_->backgroundTaskID(), UIBackgroundTaskInvalid);
  EXPECT_TRUE(app_->runningBackgroundTaskNames().empty());
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

TEST_F(ShellTest, TheUnpairInfoDialogComesBackExceptOnceWhenTheRegistryOpenedTheApp) {
  launchPaired();
  auto retriggers = [this] { return registry().count(testing::ZRFakeRequest::RetriggerUnpairInfoDialog); };
  EXPECT_EQ(retriggers(), 1u);  // the first activation
  auto roundTrip = [this] {
    app_->resignActive();
    app_->enterBackground();
    app_->enterForeground();
    app_->becomeActive();
    driver_->runUntilIdle();
  };
  ASSERT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=GENERAL_LINK&launchedBy=ZRPairedDeviceRegistryLaunchedByVeskRegistry", {}));
  roundTrip();
  EXPECT_EQ(retriggers(), 1u);
  roundTrip();
  EXPECT_EQ(retriggers(), 2u);
  // Locking is not a trip to the background.
  app_->resignActive();
  app_->suspendForEventsOnly(true);
  app_->resumeForEventsOnly();
  app_->becomeActive();
  EXPECT_EQ(retriggers(), 2u);
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

TEST_F(ShellTest, AWaitingUpdateBadgesTheTabAndTheIconUntilCleared) {
  launch();
  const auto store = pairActiveWatchWithStore();
  ASSERT_TRUE(app_->activeWatchVazudaDomainAccessor());
  EXPECT_FALSE(TRVPreferencesAppController::hasUpdateAvailable());

  auto synced = platform::SyncedDomainAccessor::make(kVazudaDomain, watch_.string(), store);
  ASSERT_TRUE(synced);
  ASSERT_TRUE(synced->setValue("kBadgedForSoftwareUpdateKey", Value(true)).ok());
  ASSERT_TRUE(synced->synchronize().ok());
  const auto posts = NSNotificationCenter::defaultCenter().postCount("com.orvek.Vazuda.badgeUpdate");
  app_->refreshUpdateBadge();
  EXPECT_EQ(NSNotificationCenter::defaultCenter().postCount("com.orvek.Vazuda.badgeUpdate"), posts + 1);
  EXPECT_EQ(app_->myWatchViewController()->tabBarItem().badgeValue(), "1");
  EXPECT_EQ(app_->applicationIconBadgeNumber, 1);

  app_->clearVazudaSettingsTabBarItemBadge();
  EXPECT_EQ(app_->myWatchViewController()->tabBarItem().badgeValue(), std::nullopt);
  EXPECT_FALSE(TRVPreferencesAppController::hasUpdateAvailable());
  EXPECT_EQ(app_->applicationIconBadgeNumber, 1);  // until the next refresh
  app_->refreshUpdateBadge();
  EXPECT_EQ(app_->applicationIconBadgeNumber, 0);
}

TEST_F(ShellTest, AWaitingUpdateOpensItsPaneOnceOnReturningToTheAppUntilTheNextBadge) {
  launch();
  const auto store = pairActiveWatchWithStore();
  auto synced = platform::SyncedDomainAccessor::make(kVazudaDomain, watch_.string(), store);
  ASSERT_TRUE(synced);
  auto badge = [&](bool on) {
    ASSERT_TRUE(synced->setValue("kBadgedForSoftwareUpdateKey", on ? Value(true) : Value()).ok());
    ASSERT_TRUE(synced->synchronize().ok());
  };
  // Nothing waits: no jump, and none marked.
  EXPECT_EQ(app_->oneTimeJumpURL(), std::nullopt);

  badge(true);
  app_->resignActive();
  app_->enterBackground();
  driver_->runUntilIdle();
  app_->enterForeground();
  app_->becomeActive();
  driver_->finishTransitions();
  EXPECT_TRUE(dynamic_cast<TRVSoftwareUpdateController*>(top())) << "the waiting update's pane did not open";
  // Once per badge.
  EXPECT_EQ(app_->oneTimeJumpURL(), std::nullopt);
  // The badge gone, its mark goes too: the next update jumps again.
  badge(false);
  EXPECT_EQ(app_->oneTimeJumpURL(), std::nullopt);
  badge(true);
  EXPECT_EQ(app_->oneTimeJumpURL(), "vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK");
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

class ProblemReportShellTest : public testing::VazudaAppTest {};

TEST_F(ProblemReportShellTest, SubmitShowsTheReportScreenAndItsEndDismissesIt) {
  launch();
  app_->tappedSubmitTrakle();
  driver_->finishTransitions();
  ASSERT_TRUE(app_->isShowingTrakleReporter());
  ASSERT_TRUE(app_->trakleReporterNav());
  EXPECT_EQ(app_->rootViewController()->presentedViewController(), app_->trakleReporterNav());
  auto* screen = dynamic_cast<TRVTrakleReporterController*>(app_->trakleReporterNav()->topViewController());
  ASSERT_TRUE(screen);
  // The screen asks the phone's radio for its state from the start. Should the radio
  // report restarting before the test ends the screen, the screen fails the transfer and
  // puts its alert up over itself, where a user cannot reach Cancel: the alert's OK ends
  // the screen then.
  if (driver_->alerts().empty()) {
    screen->cancel();  // nothing connected yet: the screen closes at once
  } else {
    ASSERT_TRUE(driver_->pickAlertAction("OK"));
  }
  driver_->finishTransitions();
  EXPECT_FALSE(app_->isShowingTrakleReporter());
  EXPECT_FALSE(app_->rootViewController()->presentedViewController());
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

// A settings page that counts the wakes it hears.
class WakeCountingPage : public platform::settings::PSListController {
 public:
  void didWake() override { ++wakes; }
  int wakes = 0;
};

// System power: sleep is always allowed while the app is registered; a wake while the app
// is active reaches its settings pages; a resigned app holds no sleep question up.
TEST_F(ShellTest, SleepIsAllowedAndAWakeReachesTheSettingsPagesWhileTheAppIsActive) {
  namespace power = platform::power;
  launchPaired();
  ASSERT_TRUE(app_->isRegisteredForPowerNotifications());
  auto page = std::make_shared<WakeCountingPage>();
  app_->settingsController()->pushViewController(page, false);
  driver_->finishTransitions();
  int wakeNotices = 0;
  auto token = NSNotificationCenter::defaultCenter().addObserverForName(
      kPreferencesSystemDidWake, nullptr, [&](const NSNotification&) { ++wakeNotices; });

  for (std::uint32_t question : {power::kIOMessageCanSystemSleep, power::kIOMessageSystemWillSleep}) {
    const auto change = power::testing::postSystemPowerMessage(question);
    EXPECT_EQ(power::testing::powerChangeState(change), power::testing::PowerChangeState::Waiting);
    driver_->runUntilIdle();
    EXPECT_EQ(power::testing::powerChangeState(change), power::testing::PowerChangeState::Allowed);
  }
  EXPECT_EQ(wakeNotices, 0);

  // Away: the registration goes, and a sleep question does not wait for the app.
  app_->resignActive();
  EXPECT_FALSE(app_->isRegisteredForPowerNotifications());
  const auto away = power::testing::postSystemPowerMessage(power::kIOMessageSystemWillSleep);
  EXPECT_EQ(power::testing::powerChangeState(away), power::testing::PowerChangeState::Allowed);
  app_->becomeActive();
  driver_->runUntilIdle();
  EXPECT_TRUE(app_->isRegisteredForPowerNotifications());

  (void)power::testing::postSystemPowerMessage(power::kIOMessageSystemHasPoweredOn);
  driver_->runUntilIdle();
  EXPECT_EQ(wakeNotices, 1);
  EXPECT_EQ(page->wakes, 1);
  // Once more after another round away: one observer, one wake each.
  app_->resignActive();
  app_->becomeActive();
  (void)power::testing::postSystemPowerMessage(power::kIOMessageSystemHasPoweredOn);
  driver_->runUntilIdle();
  EXPECT_EQ(page->wakes, 2);
  NSNotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace vazuda
