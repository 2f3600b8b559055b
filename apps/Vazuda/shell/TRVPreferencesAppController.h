// The companion application's one central object: the application and its own delegate.
// It starts the app, composes the tabs, keeps the active watch, routes the app's URLs,
// follows the registry's events, and presents, resets and dismisses the setup flow.
//
// Contract: everything runs on the main queue. The app is in the setup flow exactly while
// setupController() is set; it is cleared only by the dismissal's clean-up, after the
// dismiss transition.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/common/TRVAppNames.h"
#include "apps/Vazuda/pairing/TRVTrakleReporterController.h"
#include "apps/Vazuda/registry/TRVAppClients.h"
#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVGlobalAlertPresentationCoordinator.h"
#include "platform/power/SystemPower.h"
#include "apps/Vazuda/shell/TRVSetupController.h"
#include "apps/Vazuda/shell/TRVTabBarBackgroundView.h"
#include "apps/Vazuda/shell/TRVVazudaRootController.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Source.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace vazuda {


class TRVSettingsListController;
class TRVAppStoreController;

inline constexpr const char* kTRVPreferencesAppControllerClass = "TRVPreferencesAppController";
inline constexpr const char* kPreferencePositionKey = "kPreferencePositionKey";
inline constexpr const char* kPreferencePositionTimeStampKey = "kPreferencePositionTimeStampKey";
inline constexpr const char* kPreferenceTimeoutLimitKey = "kPreferenceTimeoutLimitKey";
// Phones whose hardware a watch with its own cellular data has outgrown.
inline constexpr std::uint32_t kTRVOlderCompanionProductTypes[] = {0xFC431D9D, 0x148E2DA8};
// Abort reasons of reset events that are not the user's own request.
std::string TRVResetEventDescription(unsigned event);
bool TRVResetEventIsUserRequested(unsigned event);

// The find-locally service's connection to the wrist device, as the pairing support
// services register it by the name TRVPreferencesAppController::kFindLocallyConnectionClass.
class ZSKWhereIsMyCompanionConnection {
 public:
  virtual ~ZSKWhereIsMyCompanionConnection() = default;
  virtual void playSoundOnCompanionWithCompletion(std::function<void(bool played)> completion) = 0;
};

// The app's tab bar controller: its bar is translucent over the app's own background view,
// whose backdrop and hairline follow the selected tab's style.
class TRVTabBarController : public platform::ui::UITabBarController {
 public:
  TRVTabBarController();
  std::string className() const override { return "TRVTabBarController"; }
  void setTabBarBackdropStyle(std::int64_t style);
  std::int64_t backdropStyle() const { return tabBarBackgroundView_->backdropStyle(); }
  void viewDidLayoutSubviews() override;
  std::string _backdropGroupName();
  const std::shared_ptr<TRVTabBarBackgroundView>& tabBarBackgroundView() const { return tabBarBackgroundView_; }

 private:
  std::shared_ptr<TRVTabBarBackgroundView> tabBarBackgroundView_;
};

// Navigation root of the My Watch settings.
class TRVPreferencesRootController : public TRVVazudaRootController {
 public:
  explicit TRVPreferencesRootController(TRVAppServices services);
  std::string className() const override { return "TRVPreferencesRootController"; }
  std::shared_ptr<TRVSettingsListController> rootListController() override;
  // The system woke: every settings page it holds hears it.
  void didWake() override;

 private:
  std::shared_ptr<TRVSettingsListController> root_;
};

class TRVPreferencesAppController : public platform::ui::UIApplication,
                                    public platform::ui::UIApplicationDelegate,
                                    public platform::ui::UITabBarControllerDelegate,
                                    public TRVGetStartedViewControllerDelegate,
                                    public TRVTrakleReporterDelegate,
                                    public TRVGlobalAlertPresentationCoordinatorObserver,
                                    public std::enable_shared_from_this<TRVPreferencesAppController> {
 public:
  TRVPreferencesAppController();
  ~TRVPreferencesAppController() override;
  std::string className() const override { return kTRVPreferencesAppControllerClass; }
  // The running application object, or nothing outside the app.
  static std::shared_ptr<TRVPreferencesAppController> shared();
  // Registers the class for UIApplicationMain; the app is made with these clients.
  static void registerClass(TRVAppClients clients = {});
  // What the app's root tells the pairing automation harness about itself.
  static MGBAutomationDocumentation automationDocumentation();
  // What the app hands the screens it makes: its active watch and set-up flow (held
  // weakly, so that a screen never keeps the app alive) and its registry client.
  TRVAppServices services();
  // The registry the app runs on: the one it was handed (TRVAppClients), else the
  // registry daemon's client made for the process (registerClass decides which, once).
  // What the app hands its screens and its own objects asks here; an app made by no
  // registerClass has no registry (ZRNoAppRegistry()).
  std::shared_ptr<ZRAppRegistryInterface> registry() const;
  // registry(), asked at each use through a weak hold on the app: what the app hands the
  // objects it makes.
  std::function<std::shared_ptr<ZRAppRegistryInterface>()> registrySource() const;

  // Delegate callbacks.
  bool applicationWillFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  bool applicationDidFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  void applicationDidBecomeActive(platform::ui::UIApplication&) override;
  void applicationWillResignActive(platform::ui::UIApplication&) override;
  void applicationDidEnterBackground(platform::ui::UIApplication&) override;
  void applicationWillEnterForeground(platform::ui::UIApplication&) override;
  void applicationWillTerminate(platform::ui::UIApplication&) override;
  void applicationWillSuspendForEventsOnly(platform::ui::UIApplication&) override;
  void applicationDidResumeForEventsOnly(platform::ui::UIApplication&) override;
  unsigned applicationSupportedInterfaceOrientationsForWindow(platform::ui::UIApplication&, platform::ui::UIWindow*) override {
    return 2;
  }
  bool applicationOpenURL(platform::ui::UIApplication&, const std::string& url, const platform::Dictionary& options) override;
  void applicationPerformActionForShortcutItem(platform::ui::UIApplication&, const platform::ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }
  bool applicationContinueUserActivity(
      platform::ui::UIApplication&, const platform::ui::NSUserActivity& activity,
      std::function<void(const std::vector<std::shared_ptr<platform::ui::UIResponder>>&)> restorationHandler) override;
  // The URL a handed-off activity stands for: the payment pane for a provisioning
  // activity, nothing for any other.
  static std::optional<std::string> urlForActivity(const platform::ui::NSUserActivity& activity);

  // Performance tests the toolkit launches the app for: "WelcomeFPS", "TopLevelFPS",
  // "TopLevelFPSComplex" and "DevicePickerScrolling"; any other name is the toolkit's.
  bool runTest(const std::string& name, const platform::Dictionary& options) override;
  void startedTest(const std::string& name) override;
  void finishedTest(const std::string& name, const platform::Dictionary& extraResults = {}) override;
  void testPrep(const std::string& name, const platform::Dictionary& options);
  bool _forceComplexTopLevel() const { return forceComplexTopLevel_; }
  bool welcomeTestRunning() const { return welcomeTest_; }
  // Scrolls between the top and `offset`, `iterations` times, half a second apart.
  void _testScrollTest(const std::string& name, platform::ui::UIScrollView* scrollView, std::int32_t iterations,
                       std::int32_t offset);
  std::uint64_t scrollCount() const { return scrollCount_; }
  // The tests that started and finished, in order (what the toolkit's harness is told).
  const std::vector<std::string>& testEvents() const { return testEvents_; }

  // Tabs.
  std::vector<std::shared_ptr<platform::ui::UIViewController>> _viewControllers();
  void refreshTabBar();
  void setSelectedTabBarViewController(const std::shared_ptr<platform::ui::UIViewController>& vc);
  void tabBarControllerDidSelectViewController(platform::ui::UITabBarController&, platform::ui::UIViewController&) override;
  void _tintTabBarWithViewController(platform::ui::UIViewController* vc);
  void _networkingStart();
  void _networkingStop();
  std::int64_t networkStartCount() const { return networkStartCount_; }
  std::shared_ptr<TRVGetStartedViewController> _getStartedController();

  // Setup flow.
  bool isInSetupFlow() const { return setupController_ != nullptr; }
  const std::shared_ptr<TRVSetupController>& setupController() const { return setupController_; }
  void presentSetupFlowWithMode(unsigned mode, bool animated);
  void presentSetupFlowAnimated(bool animated) { presentSetupFlowWithMode(TRVSetupModePairing, animated); }
  void dismissSetupFlowAnimated(bool animated, bool refreshTabs = true, std::function<void()> completion = {});
  void dismissSetupFlowComplete(bool complete, bool animated);
  void resetSetupFlowAnimated(bool animated, unsigned event, std::function<void()> completion = {});
  void tappedStart() override;
  void tappedStartInternal() override;
  void tappedSubmitTrakle() override;
  void trakleReporterDidFinish() override;
  bool isShowingTrakleReporter() const { return isShowingTrakleReporter_; }
  const std::shared_ptr<platform::ui::UINavigationController>& trakleReporterNav() const { return trakleReporterNav_; }
  void tappedStartForMode(unsigned mode, bool animated = true);
  // The migration flow (mode 4), once the radios it needs are on: for every watch that can
  // move here, or for the one the user consented to move on its screen.
  void presentMigrationFlowIfPossible();
  void presentMigrationFlowForConsentedWatch();
  void _presentMigrationWaitingFlowIfNeeded();
  void presentNewPairingFlowIfPossibleWithAnimation(bool animated);
  void presentNewPairingFlowIfPossible() { presentNewPairingFlowIfPossibleWithAnimation(true); }
  void presentUnpairingViewControllerAnimated(bool animated);
  void dismissUnpairingViewControllerAnimated(bool animated, std::function<void()> completion = {});
  void successfullyBeganUnpairingWatch();
  void resetFlowForCameraExpiry();
  void _showSettingsUI();
  // Asks for the pictures of every paired watch; each pull's end is only logged.
  void pullPairedWatchAssets();
  void setSetupFlowPresentationCompletion(std::function<void()> c) { setupFlowPresentationCompletion_ = std::move(c); }
  bool isResetting() const { return isResetting_; }
  void setIsResetting(bool r) { isResetting_ = r; }
  bool isUpdatingKivraInSetupFlow() const { return isUpdatingKivraInSetupFlow_; }
  void setIsUpdatingKivraInSetupFlow(bool u) { isUpdatingKivraInSetupFlow_ = u; }
  bool syncTrapEnabled() const { return syncTrapEnabled_; }
  // The wrist device's language and region step of the set-up is done.
  bool isLanguageAndLocaleFinished() const { return isLanguageAndLocaleFinished_; }
  void setIsLanguageAndLocaleFinished(bool finished) { isLanguageAndLocaleFinished_ = finished; }
  // The initial paired sync of the active watch has finished (true without a watch).
  bool pairedSyncComplete() const;
  // YES removes the background bound (the task is held while the initial sync runs); NO
  // ends a held task at once.
  void setSyncTrapEnabled(bool enabled);
  void setSyncTrapCompleted(bool completed) { syncTrapCompleted_ = completed; }

  // Background time during a started pairing: a task held for at most kBackgroundBound
  // seconds after the last activity; when the bound passes the flow is reset.
  static constexpr double kBackgroundBound = 600;
  void _extendBackgroundAssertion();
  void _cancelBackgroundAssertionTimeout();
  void updateForRemoteActivity();
  void expireTaskAssertion();
  // System power: sleep is always allowed; a wake posts kPreferencesSystemDidWake, which
  // reaches the settings root (didWake) while the app is active.
  void _registerForPowerNotifications();
  void _deregisterForPowerNotifications();
  bool isRegisteredForPowerNotifications() const { return pmPort_ != nullptr; }
  platform::power::io_connect_t rootDomainConnect() const { return rootDomainConnect_; }
  void systemDidWake();
  MGBVazudaCompanionController& vazudaController() { return vazudaController_; }
  std::shared_ptr<platform::ui::UIViewController> unpairingVC() const { return unpairingVC_; }

  // The app-wide alerts: the unpairing page stands for Unpairing; the others are the
  // setup flow's own pages and need nothing more from here.
  void globalAlertPresentationCoordinatorPresentAlert(TRVGlobalAlerts&, std::uint64_t type,
                                                      std::function<void()> completion) override;
  void globalAlertPresentationCoordinatorDismissAlert(TRVGlobalAlerts&, std::uint64_t type,
                                                      std::function<void()> completion) override;

  // Asks the user to turn Bluetooth and Wi-Fi on when a watch is paired and Bluetooth is
  // off (unless "DisableGetConnectedAlert"); the completion hears YES when the app may go
  // on (no alert needed, or the radios were turned on), NO when the user cancelled.
  void presentGetConnectedAlertIfNeeded() { presentGetConnectedAlertIfNeededWithCompletion({}); }
  void presentGetConnectedAlertIfNeededWithCompletion(std::function<void(bool)> completion);
  // Before an unpair or an erase: warns of cards whose value is kept on the active watch
  // alone; the completion hears whether to go on.
  void presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion(std::function<void(bool goOn)> completion);
  void markGalleryTabAsVisited();
  void markGalleryTabAsVisitedIfOnGalleryTab();

  // The pairing link's reports that the wrist device can or cannot be reached: one alert
  // at a time while it cannot.
  void transportBecameReachable();
  void transportBecameUnreachable();
  const std::shared_ptr<platform::ui::UIAlertController>& transportReachabilityAlert() const {
    return transportReachabilityAlert_;
  }
  void sizeCategoryDidChange();
  void reloadAppearance();
  // The app-wide look, set anew from the palette.
  void _prepareAppearances();
  // Plays a sound on the wrist device through the find-locally service; without that
  // service the app says so in its log and goes on.
  void pingWatch();
  static constexpr const char* kFindLocallyConnectionClass = "ZSKWhereIsMyCompanionConnection";

  // The software-update badge of the My Watch tab and the app icon, from the active
  // watch's synced preferences.
  static bool hasUpdateAvailable();
  void refreshUpdateBadge();
  void refreshUpdateBadgeWithTab(platform::ui::UITabBarItem* item);
  void clearVazudaSettingsTabBarItemBadge();
  void updateActiveWatchVazudaDomainAccessor();
  // The software-update pane's URL once per update badge, else none.
  std::optional<std::string> oneTimeJumpURL();
  // From the registry's record of the active watch: a watch held in its update state
  // (a launch after the app was killed in the middle of the update) brings the set-up
  // back to its update path.
  void updateActiveWatchCompatibilityState();
  // A change of the active watch's version or capabilities.
  void checkActiveWatchEssentialProperties();
  // The alert that this watch needs newer phone hardware; its OK gives the set-up up.
  void newerCompanionRequired();
  const std::optional<platform::SyncedDomainAccessor>& activeWatchVazudaDomainAccessor() const { return domainAccessor_; }

  // Registry events.
  void devicePaired(const platform::ui::NSNotification&);
  void deviceUnpaired(const platform::ui::NSNotification&);
  void pairingFailed(const platform::ui::NSNotification&);
  void initialPairingFailed(const platform::ui::NSNotification&);
  void deviceBecameActive(const platform::ui::NSNotification*);
  void deviceBecameInactive(const platform::ui::NSNotification*);
  void veskRegistryStatusChanged(const platform::ui::NSNotification&);
  void updateActiveWatch(ZRDevice device);
  void refreshActiveWatchFromVeskRegistry();
  // The held record of the active watch replaced by the registry's newer one of it.
  void refreshActiveWatchRecord();
  const ZRDevice& activeWatch() const { return activeWatch_; }
  ZRDevice displayDevice() const;
  bool settingsInteractionAllowed() const { return interactionAllowed_; }

  // URL routing and the remembered settings position.
  void processURL(const std::string& url, bool animated = true, bool fromSearch = false);
  std::string generateURL();
  void popToTopLevelSettingsAnimated(bool animated);
  // Asks the registry to show its unpair-info dialog again, unless the registry itself
  // opened the app (once).
  void retriggerZRAlertIfNeeded();
  bool launchedByVeskRegistry() const { return launchedByVeskRegistry_; }
  bool isLocked() const { return isLocked_; }
  platform::ui::UIBackgroundTaskIdentifier backgroundTaskID() const { return backgroundTaskID_; }
  bool loadingExternalURL() const { return loadingExternalURL_; }

  // Screens.
  const std::shared_ptr<TRVTabBarController>& rootViewController() const { return rootViewController_; }
  const std::shared_ptr<TRVPreferencesRootController>& settingsController() const { return settingsController_; }
  const std::shared_ptr<platform::ui::UISplitViewController>& settingsSplitViewController() const {
    return settingsSplitViewController_;
  }
  const std::shared_ptr<platform::ui::UIViewController>& myWatchViewController() const { return myWatchViewController_; }
  const std::shared_ptr<platform::ui::UIViewController>& galleryViewController() const { return galleryViewController_; }
  std::shared_ptr<TRVAppStoreController> appStoreController() const { return appStoreController_; }
  std::shared_ptr<TRVGetStartedViewController> getStartedViewController() const { return getStartedViewController_; }
  // The launch has shown its first screen: the registry's first read landed and what the
  // launch decides from it is done.
  bool hasFinishedLaunching() const { return launched_; }

 private:
  void presentMigrationFlow(bool consentGiven);
  // The part of the launch that decides from the registry's first read.
  void finishLaunchingFromRegistry(const platform::Dictionary& options);
  // Before the launch has finished, keeps the system's event to hand it on after, and is
  // true; false once the launch has finished.
  bool holdUntilLaunched(std::function<void(platform::ui::UIApplication&)> event);
  void observe(const char* name, std::function<void(const platform::ui::NSNotification&)> handler);
  void loadSettingsController();
  void _registerZRObserver();
  void _allowInteractionsWithSettingsControllers(bool allow);
  void resetPairedUI();
  void registerForBadgeUpdates();
  void _refreshShortCuts();
  bool actively_pairing() const;
  // The step a failure alert runs when it goes: reset the flow for the event, then dismiss it.
  std::function<void()> resetAndDismissStep(bool animated, unsigned event);
  void runAfterTransition(platform::ui::UIViewController* vc, std::function<void()> step);
  void presentAlert(std::shared_ptr<platform::ui::UIAlertController> alert, bool animated);

  std::shared_ptr<platform::ui::UIWindow> window_;
  std::shared_ptr<TRVTabBarController> rootViewController_;
  std::shared_ptr<TRVPreferencesRootController> settingsController_;
  bool welcomeTest_ = false;
  bool forceComplexTopLevel_ = false;
  std::uint64_t scrollCount_ = 0;
  std::vector<std::string> testEvents_;
  std::shared_ptr<platform::ui::UISplitViewController> settingsSplitViewController_;
  std::weak_ptr<platform::ui::UIViewController> selectedTabViewController_;
  std::shared_ptr<platform::ui::UIViewController> myWatchViewController_;
  std::shared_ptr<platform::ui::UIViewController> galleryViewController_;
  std::shared_ptr<TRVAppStoreController> appStoreController_;
  std::shared_ptr<TRVGetStartedViewController> getStartedViewController_;
  std::shared_ptr<TRVSetupController> setupController_;
  // While the migration flow opens for watches already consented to (presentMigrationFlow,
  // the waiting flow).
  bool migrationConsentGiven_ = false;
  std::shared_ptr<platform::ui::UIViewController> unpairingVC_;
  std::function<void()> setupFlowPresentationCompletion_;
  MGBVazudaCompanionController vazudaController_;
  // What the screens hold of the app (services()).
  std::shared_ptr<TRVActiveWatch> host_;
  TRVAppClients clients_;
  // The registry is the daemon's client made for the process, not one the app was handed:
  // the launch starts it without waiting for its first read.
  bool onProcessRegistry_ = false;
  // The set-up's choices waiting for the watch's synced preferences: this app's own.
  std::shared_ptr<TRVSyncedChoices> syncedChoices_ = std::make_shared<TRVSyncedChoices>();
  ZRDevice activeWatch_;
  std::shared_ptr<platform::dispatch::Source> inactiveDeviceTimerSource_;
  std::shared_ptr<platform::dispatch::TimerSource> taskCompletionTimeout_;
  std::optional<platform::SyncedDomainAccessor> domainAccessor_;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
  std::int64_t networkStartCount_ = 0;
  platform::ui::UIBackgroundTaskIdentifier backgroundTaskID_ = platform::ui::UIBackgroundTaskInvalid;
  double timeoutLimit_ = 480;
  bool firstLaunch_ = false, backgrounded_ = false, settingsWasResigned_ = false, isLocked_ = false;
  bool launched_ = false;
  std::vector<std::function<void()>> heldUntilLaunched_;
  bool loadingExternalURL_ = false, launchedByVeskRegistry_ = false, didRegisterZRObserver_ = false;
  bool isLanguageAndLocaleFinished_ = false;
  bool isResetting_ = false, isUpdatingKivraInSetupFlow_ = false, syncTrapEnabled_ = false, syncTrapCompleted_ = false;
  bool isShowingTrakleReporter_ = false;
  std::shared_ptr<platform::ui::UINavigationController> trakleReporterNav_;
  std::shared_ptr<platform::ui::UIAlertController> transportReachabilityAlert_;
  // The find-locally connection, made at the first ping that finds its class registered.
  std::shared_ptr<ZSKWhereIsMyCompanionConnection> findLocallyConnection_;
  bool dismissing_ = false, interactionAllowed_ = true;
  void rememberEssentialProperties();
  // The active watch's version and capabilities as last seen.
  std::pair<platform::Value, platform::Value> essentialProperties_;
  platform::power::io_connect_t rootDomainConnect_ = 0;
  platform::power::io_object_t pmNotifier_ = 0;
  platform::power::IONotificationPortRef pmPort_ = nullptr;
  platform::ui::NSNotificationCenter::Token wakeObserver_ = 0;
};

}  // namespace vazuda
