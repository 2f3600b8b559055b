/*
 * Runs the app from launch to termination: it builds the tabs and settings, shows and dismisses
 * the set-up flow, follows registry notifications and opens URLs. The launch has two parts: the
 * first wires the services, the second runs once the registry's first read has landed, and system
 * events held in between are then replayed. Screens reach the app through one adapter that holds
 * it weakly. The badge, the synced domain accessor and the update flag are derived from
 * activeWatch_, and updateActiveWatch sets them together. Work that crosses a queue or an
 * animation holds the app weakly.
 */
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/accounts/TRVSetupChannelAccounts.h"
#include "apps/Vazuda/registry/TRVSyncedChoices.h"
#include "platform/setupchannel/SetupChannel.h"
#include "apps/Vazuda/setup/pages/TRVPasscodePages.h"
#include "platform/policy/MCProfileConnection.h"
#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"
#include "apps/Vazuda/shell/TRVMigrationProvider.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "platform/device/DeviceProperties.h"
#include "platform/settings/BPSDevice.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

#include "apps/Vazuda/settings-host/TRVAppInstallationController.h"
#include "apps/Vazuda/settings-host/TRVLinkCell.h"
#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/devices/TRVPhoneView.h"
#include "apps/Vazuda/devices/TRVWatchView.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVAppearanceController.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/UISlider.h"
#include "apps/Vazuda/shell/TRVJSPairedDeviceRegistry.h"
#include "apps/Vazuda/shell/TRVRegistryDispatcher.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/shell/TRVURLRouting.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/setup/TRVSetupFlowParts.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/Value.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/bundle/Localization.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/passes/ZQBWatchProvisioning.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/settings/companion/BPSCompanionPages.h"
#include "platform/storeclient/SUStorePageViewController.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include <algorithm>
#include "platform/notify/Notify.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Automation.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
namespace reg = platform::registry;
using platform::Value;

namespace {

// Lives in the app's own defaults. A launch that has neither a URL nor an update to jump to
// selects the gallery tab when this is set, and clears it; a visit to the gallery tab clears it
// too.
constexpr const char* kShouldJumpToFaceGalleryKey = "kShouldJumpToFaceGalleryKey";
constexpr const char* kBadgedForSoftwareUpdateKey = "kBadgedForSoftwareUpdateKey";
// Kept in the active watch's synced domain next to the badge key. oneTimeJumpURL sets it when it
// jumps and removes it once the badge is gone.
constexpr const char* kBadgedForSoftwareUpdateJumpOnceKey = "kBadgedForSoftwareUpdateJumpOnceKey";
constexpr const char* kSoftwareUpdateURL = "vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK";
// One name with two uses: the notify registration listens for it, and refreshUpdateBadge posts it
// inside the process.
constexpr const char* kBadgeUpdateNotification = "com.orvek.Vazuda.badgeUpdate";
// Seconds between the active watch going inactive and the jump to the device list. A watch that
// becomes active within them cancels the jump.
constexpr double kInactiveDeviceDelay = 0.35;

platform::UserDefaults& defaults() { return platform::UserDefaults::shared(); }

// Takes null, which the log line about a change of active watch passes when there is no watch on
// one side.
std::string deviceText(const ZRDevice& device) {
  if (!device) return "(none)";
  return ZRDeviceName(device) + " " + ZRDeviceIDString(device);
}

}  // namespace

// The text serves the log and, for events that are not user requests, the abort reason given to
// the registry. A number without a case still yields a reason that can be told apart: 23 becomes
// "Reset event 23".
std::string TRVResetEventDescription(unsigned event) {
  switch (event) {
    case 6: return "Unpaired during set-up";
    case 7: return "Background time expired";
    case 8: return "Skipped required update";
    case 9: return "Companion too old";
    case 11: return "Background time expired while pairing";
    case 13: return "Message failed to send";
    case 14: return "Registry pairing failure";
    case 15: return "Pairing start failed";
    case 16: return "Abandoned update";
    case 17: return "User reset";
    case 18: return "Passkey cancelled";
    case 19: return "Terms declined";
    case 20: return "Incompatible code";
    case 21: return "Transport unreachable";
    case 22: return "No paired device to finish";
    case 24: return "Internal setting forced set-up";
    case 26: return "Newer companion required";
    default: return "Reset event " + std::to_string(event);
  }
}

// Decides the abort reason in resetSetupFlowAnimated: for an event listed here the registry gets
// its own user-requested constant, for another one the description above. 17, a user reset, is
// listed; 14, a registry failure, is not.
bool TRVResetEventIsUserRequested(unsigned event) {
  switch (event) {
    case 5: case 8: case 16: case 17: case 18: case 19: return true;
    default: return false;
  }
}

// ---- The settings navigation root ------------------------------------------------------

namespace {

// A free function, because the list must exist before the base class constructor of the root
// controller, which takes it as its argument.
std::shared_ptr<TRVSettingsListController> makeRootList(TRVAppServices services) {
  auto root = std::make_shared<TRVSettingsListController>(std::move(services));
  root->setTitle(TRVLocalizedString("Settings", "Settings"));
  root->extendedLayoutIncludesOpaqueBars = true;
  return root;
}

}  // namespace

// The background view is made in the initialiser list, since the body hands it to the bar, and it
// is kept as a member so that later changes of style and group reach it.
TRVTabBarController::TRVTabBarController() : tabBarBackgroundView_(std::make_shared<TRVTabBarBackgroundView>()) {
  tabBar().setBackgroundView(tabBarBackgroundView_);
  tabBar().translucent = true;
}

// The style goes to the custom background view and to the bar itself, so that the two stay alike.
void TRVTabBarController::setTabBarBackdropStyle(std::int64_t style) {
  tabBarBackgroundView_->setBackdropStyle(style);
  tabBar().backdropStyle = static_cast<long>(style);
}

std::string TRVTabBarController::_backdropGroupName() { return tabBar().backdropGroupName; }

void TRVTabBarController::viewDidLayoutSubviews() {
  // The view takes the bar's group name at each layout, so a name changed since the last one is
  // picked up here.
  tabBarBackgroundView_->setBackdropGroupName(_backdropGroupName());
  UITabBarController::viewDidLayoutSubviews();
}

TRVPreferencesRootController::TRVPreferencesRootController(TRVAppServices services)
    : TRVVazudaRootController(makeRootList(std::move(services))) {
  // The first controller on the stack is the list that makeRootList built, which is what makes the
  // static cast right. root_ keeps it with its own type for rootListController.
  root_ = std::static_pointer_cast<TRVSettingsListController>(viewControllers().front());
  setTitle(TRVLocalizedString("SETTINGS"));
}

std::shared_ptr<TRVSettingsListController> TRVPreferencesRootController::rootListController() { return root_; }

void TRVPreferencesRootController::didWake() {
  // The whole stack is told, covered pages included, so a pane the user goes back to has heard of
  // the wake as well. Pages that are not settings controllers are passed over.
  for (const auto& page : viewControllers()) {
    if (auto* settings = dynamic_cast<platform::settings::PSController*>(page.get())) settings->didWake();
  }
}

// ---- The application object ------------------------------------------------------------

TRVPreferencesAppController::TRVPreferencesAppController() : appStoreController_(std::make_shared<TRVAppStoreController>()) {}

namespace {

// The active watch the settings panes' synced domains belong to, as the app last heard of
// it; the panes may ask from any thread.
std::mutex activeSyncedDeviceMutex;
// Empty while there is no active watch with both a pairing ID and a data store path. Readers take
// a copy under the mutex, so a change made on the main queue cannot be seen half done.
std::optional<platform::settings::ZPSDevice> activeSyncedDevice;

void setActiveSyncedDevice(std::optional<platform::settings::ZPSDevice> device) {
  std::lock_guard lock(activeSyncedDeviceMutex);
  activeSyncedDevice = std::move(device);
}

}  // namespace

// The shared managers and the settings host's providers outlive this object, so what the factory
// and the launch set in them is taken back here. A client is withdrawn only when the app had been
// given one; otherwise the process's own connection stays as it is.
TRVPreferencesAppController::~TRVPreferencesAppController() {
  // A client it was given is this app's own: the next app makes its connections again.
  if (clients_.backup) TRVBackupManager::sharedBackupManager().setBackupController(nullptr);
  if (clients_.syncedPreferences) platform::prefsync::ZPSSyncClient::shared().useClient(std::nullopt);
  if (clients_.store) TRVAppInstallationController::useStoreClient(std::nullopt);
  platform::settings::ZPSSetActiveDeviceProvider({});
  platform::settings::BPSSetActiveWatchProvider({});
  platform::settings::BPSSetMigrationProvider({});
  setActiveSyncedDevice(std::nullopt);
  // The notification centre keeps a block until its token is removed, so the tokens gathered by
  // observe are given back one by one.
  for (auto token : observers_) NSNotificationCenter::defaultCenter().removeObserver(token);
  TRVReachabilityMonitor::sharedMonitor().stopMonitoring();
  if (inactiveDeviceTimerSource_) inactiveDeviceTimerSource_->cancel();
  if (wakeObserver_) NSNotificationCenter::defaultCenter().removeObserver(wakeObserver_);
  // The power callback holds this object: it must hear nothing once the object is gone.
  _deregisterForPowerNotifications();
}

// Null when the application has no delegate or one of another class, so callers test the result
// before they use it.
std::shared_ptr<TRVPreferencesAppController> TRVPreferencesAppController::shared() {
  auto delegate = UIApplication::sharedApplication().delegate();
  return std::dynamic_pointer_cast<TRVPreferencesAppController>(delegate);
}

namespace {

// The app as its screens see it: a weak hold on the app, so that a screen kept after the
// app went does nothing instead of keeping it.
class TRVAppHostAdapter final : public TRVActiveWatch, public TRVSetupFlowHost, public TRVAppShell {
 public:
  explicit TRVAppHostAdapter(std::weak_ptr<TRVPreferencesAppController> app) : app_(std::move(app)) {}

  // Each call locks the app for its own length only. Once the app has gone, commands do nothing
  // and the two device queries answer null.
  Device activeWatch() const override {
    auto app = app_.lock();
    return app ? app->activeWatch() : nullptr;
  }
  Device displayDevice() const override {
    auto app = app_.lock();
    return app ? app->displayDevice() : nullptr;
  }
  void updateActiveWatch(Device device) override {
    if (auto app = app_.lock()) app->updateActiveWatch(std::move(device));
  }

  bool isInSetupFlow() const override {
    auto app = app_.lock();
    return app && app->isInSetupFlow();
  }
  void presentNewPairingFlowIfPossible() override {
    if (auto app = app_.lock()) app->presentNewPairingFlowIfPossible();
  }
  void presentMigrationFlowIfPossible() override {
    if (auto app = app_.lock()) app->presentMigrationFlowIfPossible();
  }
  void presentMigrationFlowForConsentedWatch() override {
    if (auto app = app_.lock()) app->presentMigrationFlowForConsentedWatch();
  }
  void tappedStartInternal() override {
    if (auto app = app_.lock()) app->tappedStartInternal();
  }
  void resetSetupFlowAnimated(bool animated, unsigned event, std::function<void()> completion) override {
    if (auto app = app_.lock()) app->resetSetupFlowAnimated(animated, event, std::move(completion));
  }
  void dismissSetupFlowComplete(bool complete, bool animated) override {
    if (auto app = app_.lock()) app->dismissSetupFlowComplete(complete, animated);
  }
  void resetFlowForCameraExpiry() override {
    if (auto app = app_.lock()) app->resetFlowForCameraExpiry();
  }
  bool isUpdatingKivraInSetupFlow() const override {
    auto app = app_.lock();
    return app && app->isUpdatingKivraInSetupFlow();
  }
  void setIsUpdatingKivraInSetupFlow(bool updating) override {
    if (auto app = app_.lock()) app->setIsUpdatingKivraInSetupFlow(updating);
  }
  void beginSetupTransaction() override {
    if (auto app = app_.lock()) app->vazudaController().beginSetupTransaction();
  }
  bool isLanguageAndLocaleFinished() const override {
    auto app = app_.lock();
    return app && app->isLanguageAndLocaleFinished();
  }
  void setIsLanguageAndLocaleFinished(bool finished) override {
    if (auto app = app_.lock()) app->setIsLanguageAndLocaleFinished(finished);
  }
  bool pairedSyncComplete() const override {
    auto app = app_.lock();
    // Without an app the answer is true: a screen left behind is told that no sync is outstanding,
    // the same answer the app gives when it has no active watch.
    return !app || app->pairedSyncComplete();
  }
  void setSyncTrapEnabled(bool enabled) override {
    if (auto app = app_.lock()) app->setSyncTrapEnabled(enabled);
  }
  void setSyncTrapCompleted(bool completed) override {
    if (auto app = app_.lock()) app->setSyncTrapCompleted(completed);
  }
  void popToTopLevelSettingsAnimated(bool animated) override {
    if (auto app = app_.lock()) app->popToTopLevelSettingsAnimated(animated);
  }
  void setIsResetting(bool resetting) override {
    if (auto app = app_.lock()) app->setIsResetting(resetting);
  }
  void successfullyBeganUnpairingWatch() override {
    if (auto app = app_.lock()) app->successfullyBeganUnpairingWatch();
  }
  void presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion(
      std::function<void(bool goOn)> completion) override {
    auto app = app_.lock();
    // The caller waits for this answer before it goes on, so a gone app answers true instead of
    // dropping the completion.
    if (!app) {
      if (completion) completion(true);
      return;
    }
    app->presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion(std::move(completion));
  }

  void processURL(const std::string& url, bool animated, bool fromSearch) override {
    if (auto app = app_.lock()) app->processURL(url, animated, fromSearch);
  }
  bool forceComplexTopLevel() const override {
    auto app = app_.lock();
    return app && app->_forceComplexTopLevel();
  }
  void suppressTransportReachabilityTimeout() override {
    if (auto app = app_.lock()) app->vazudaController().setShouldSuppressTransportReachabilityTimeout(true);
  }
  void presentAlertOverSettings(std::shared_ptr<UIAlertController> alert) override {
    auto app = app_.lock();
    // The alert goes over the page on top of the settings stack. The test for an empty stack
    // guards back(), which is undefined on an empty vector; the alert is dropped then.
    if (!app || !app->settingsController() || app->settingsController()->viewControllers().empty()) return;
    app->settingsController()->viewControllers().back()->presentViewController(std::move(alert), true);
  }
  void pingWatch() override {
    if (auto app = app_.lock()) app->pingWatch();
  }
  // The query itself is static and finds the app through the application's delegate; the lock here
  // only checks that this adapter's own app is still there.
  bool hasUpdateAvailable() const override { return app_.lock() && TRVPreferencesAppController::hasUpdateAvailable(); }

 private:
  std::weak_ptr<TRVPreferencesAppController> app_;
};

}  // namespace

// One adapter is made on the first call and shared by the later ones. It cannot be made in the
// constructor, because weak_from_this() is empty until a shared_ptr owns the object.
TRVAppServices TRVPreferencesAppController::services() {
  if (!host_) host_ = std::make_shared<TRVAppHostAdapter>(weak_from_this());
  auto host = std::static_pointer_cast<TRVAppHostAdapter>(host_);
  // The one adapter fills three places, once for each of the interfaces it implements. The
  // remaining services are copied from the clients the app was given, so a screen reaches the same
  // ones as the app.
  TRVAppServices services{host, host, registrySource(), host};
  services.globalAlerts = TRVGlobalAlertPresentationCoordinator::sharedAlerts();
  services.updateRelay = clients_.updateRelay;
  services.workspace = clients_.workspace;
  services.health = clients_.health;
  services.installService = clients_.installService;
  services.syncedChoices = syncedChoices_;
  services.initialSyncState = clients_.initialSyncState;
  services.iconFetcher = clients_.iconFetcher;
  return services;
}

std::function<std::shared_ptr<ZRAppRegistryInterface>()> TRVPreferencesAppController::registrySource() const {
  // Asked at each use, so that what a screen reaches is the app's registry of that moment;
  // none once the app has gone.
  std::weak_ptr<const TRVPreferencesAppController> weak = weak_from_this();
  return [weak]() -> std::shared_ptr<ZRAppRegistryInterface> {
    auto app = weak.lock();
    return app ? app->registry() : nullptr;
  };
}

// A missing source, or one that yields nothing, falls back to ZRNoAppRegistry(). Callers
// throughout this class use the result without a null check and rely on that fallback.
std::shared_ptr<ZRAppRegistryInterface> TRVPreferencesAppController::registry() const {
  if (clients_.registry) {
    if (auto client = clients_.registry()) return client;
  }
  return ZRNoAppRegistry();
}

// Called before the application object exists: the object is made later, by its class name. The
// clients are therefore captured by value in the factory, and each object it makes starts from its
// own copy, with the gaps filled by defaults.
void TRVPreferencesAppController::registerClass(TRVAppClients clients) {
  // Set-up page layouts make their separators by class name.
  TRVSetupSeparatorView::registerClass();
  UIClassRegistry::registerApplicationClass(kTRVPreferencesAppControllerClass, [clients] {
    auto app = std::make_shared<TRVPreferencesAppController>();
    app->clients_ = clients;
    // The one registry client the app and everything it makes run on: the one it was
    // handed, or else the registry daemon's client, made for the process once and made
    // again only when a test connects the process to another bus.
    if (!app->clients_.registry) {
      app->clients_.registry = [] { return ZRAppRegistryInterface::sharedInstance(); };
      // Read in applicationDidFinishLaunchingWithOptions, which starts the registry itself when
      // this is set.
      app->onProcessRegistry_ = true;
    }
    // The root list's wrist apps go to the install daemon unless the app was handed another
    // service; it connects on its first request.
    if (!app->clients_.installService) app->clients_.installService = TRVMakeInstallDaemonService();
    // Likewise the rows' icons come from the wrist-app icon service, and the finish page's
    // questions about the initial sync go to the sync coordinator.
    if (!app->clients_.iconFetcher) app->clients_.iconFetcher = TRVWristAppIcon;
    if (!app->clients_.initialSyncState) {
      // The default is a factory and not a finished object: the delegate is known only when a page
      // asks, and it is passed on as a weak pointer.
      app->clients_.initialSyncState = [](std::weak_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate> delegate)
          -> std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries> {
        return platform::pairedsync::PSYInitialSyncStateObserver::create(std::move(delegate));
      };
    }
    // The set-up's backup list and restores go through the client the app was given.
    if (clients.backup) {
      TRVBackupManager::sharedBackupManager().setBackupController(platform::backup::ZBManager::initWithClient(
          *clients.backup, platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)));
    }
    // So do the keyed syncs, whichever part of the app (or a pane it hosts) asks for one.
    if (clients.syncedPreferences) platform::prefsync::ZPSSyncClient::shared().useClient(*clients.syncedPreferences);
    // And the partner app's purchases, made by screens that are handed no services.
    if (clients.store) TRVAppInstallationController::useStoreClient(*clients.store);
    // The object is its own delegate. A strong hold here would be a cycle that kept the app alive
    // for good, and its destructor would not run.
    app->setWeakDelegate(app);
    // A harness driving the app may ask for the pages' documentation at any time.
    MGBAutomationUtilManager::sharedAutomationUtilManager().setDocumentationRequestHandler([] {
      auto& manager = MGBAutomationUtilManager::sharedAutomationUtilManager();
      manager.registerClass(kTRVPreferencesAppControllerClass, automationDocumentation());
      // And every page the set-up can show, each leading to the page after it in the
      // flow's order (the last page leads nowhere).
      const auto flow = TRVSetupController::guidrelFlowMapping();
      // The map has an entry only for a page with a successor. Taking keys and values together
      // brings in the last page as well: A to B and B to C gives A, B and C, and C is registered
      // with an empty view because it leads nowhere. The set drops the pages that occur twice.
      std::set<std::string> pages;
      for (const auto& [page, next] : flow) {
        pages.insert(page);
        pages.insert(next);
      }
      for (const auto& page : pages) {
        MGBAutomationDocumentation documentation;
        documentation.documentationDescription = page;
        platform::Dictionary view;
        if (auto next = flow.find(page); next != flow.end()) {
          view = platform::Dictionary{
              {MGBAutomationStringLeadsTo,
               Value(MGBAutomationUtilManager::viewDescription(next->second, next->second, MGBAutomationStringDefaultView, 1))}};
        }
        documentation.viewsAndActions = platform::Dictionary{{MGBAutomationStringDefaultView, Value(std::move(view))}};
        documentation.subViews = {{page, MGBAutomationStringDefaultView}};
        manager.registerClass(page, std::move(documentation));
      }
      // Comes after the registrations, so that the documentation covers the pages registered just
      // above.
      manager.generateDocumentation();
    });
    return app;
  });
}

MGBAutomationDocumentation TRVPreferencesAppController::automationDocumentation() {
  MGBAutomationDocumentation documentation;
  documentation.documentationDescription = "Preferences App Controller";
  documentation.trakleComponent = "THIS IS THE TRAKLE COMPONENT";
  // The button's entry names the pairing page as the place it leads to, in the same
  // viewDescription form that the set-up pages use, so a reader of the documentation can follow
  // the one into the other.
  const platform::Dictionary pairNewWatch{
      {MGBAutomationStringLeadsTo,
       Value(MGBAutomationUtilManager::viewDescription(TRVPairingPage::kClassName,
                                                       TRVPairingPage::kClassName,
                                                       MGBAutomationStringDefaultView, 1))}};
  documentation.viewsAndActions = platform::Dictionary{
      {MGBAutomationStringDefaultView,
       Value(platform::Dictionary{{MGBAutomationStringButtons, Value(platform::Dictionary{{MGBAutomationStringPairNewWatch, Value(pairNewWatch)}})},
                        {MGBAutomationStringTextFields, Value(platform::Array{})}})}};
  documentation.subViews = {{kTRVPreferencesAppControllerClass, MGBAutomationStringDefaultView},
                            {"TRVSettingsListController", MGBAutomationStringSettingsListMainView},
                            {"TRVGetStartedViewController", MGBAutomationStringDefaultView}};
  return documentation;
}

// The token goes into observers_, from which the destructor removes the registration. Handlers may
// capture this, because the block first checks that the app is still there and drops the
// notification if it is not. The method needs an object already owned by a shared_ptr, so it
// cannot be used from the constructor.
void TRVPreferencesAppController::observe(const char* name, std::function<void(const NSNotification&)> handler) {
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  observers_.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
      name, nullptr, [weak, handler = std::move(handler)](const NSNotification& n) {
        if (weak.lock()) handler(n);
      }));
}

bool TRVPreferencesAppController::applicationWillFinishLaunchingWithOptions(UIApplication&, const platform::Dictionary& options) {
  mgb_vazuda_log().log("application:willFinishLaunchingWithOptions: - %@", Value(options));
  return true;
}

namespace {

// Tells the pairing automation harness, when it drives the app, what the app just did.
void postForAutomation(const char* name) { MGBAutomationUtilManager::sharedAutomationUtilManager().postSystemNotification(name); }

}  // namespace

// First half of the launch: installs the app-wide hooks and returns without waiting for the
// registry. Whatever depends on the paired devices is left to finishLaunchingFromRegistry.
// vazudaController_ gets its senders here, before a set-up flow can be opened that needs them.
bool TRVPreferencesAppController::applicationDidFinishLaunchingWithOptions(UIApplication&, const platform::Dictionary& options) {
  postForAutomation("appDidStart");
  // The app-wide alerts follow the app's registry; they are made before any screen asks
  // for them.
  TRVGlobalAlertPresentationCoordinator::makeSharedInstance(registrySource());
  // The store pages' scripts see the paired watches through this bridge.
  TRVJSPairedDeviceRegistry::registerWithStoreClient(registrySource());
  // The wrist device's set-up screen follows the flow's pages over the set-up channel.
  vazudaController_.setSender([](const MGBVazudaCompanionController::Mirrored& m) {
    using platform::setupchannel::SetupChannel;
    // A push and a pop carry the same record, the page's type; the message kind alone tells them
    // apart.
    platform::setupchannel::SetupChannelClient::shared().send(
        m.push ? SetupChannel::kPushPageType : SetupChannel::kPopToPageType, {m.type});
  });
  vazudaController_.setCrownSender([](bool right) {
    using platform::setupchannel::SetupChannel;
    platform::setupchannel::SetupChannelClient::shared().send(SetupChannel::kSetCrownOrientation, {right});
  });
  vazudaController_.setPrepareRequester([](std::function<void()> prepared) {
    using platform::setupchannel::SetupChannel;
    // A watch the link cannot reach yet (before its pairing ends) is not waited for.
    platform::setupchannel::SetupChannelClient::shared().request(
        SetupChannel::kPrepareForInitialSync, {}, [prepared = std::move(prepared)](bool answered) {
          // The completion runs whether or not the watch answered, so a silent watch does not hold
          // up the set-up; the failure is only logged.
          if (!answered) mgb_setup_log().log("The watch could not be asked to prepare for the initial sync");
          if (prepared) prepared();
        });
  });
  // The phone's languages and region, which a watch that takes them makes its own during
  // the exchange hold; its answer is a status, or none when it cannot be asked or is silent.
  vazudaController_.setLanguagesRequester([](std::function<void(std::uint16_t)> taken) {
    using platform::setupchannel::SetupChannel;
    platform::setupchannel::LanguagesAndLocaleRecord record;
    record.languages = platform::bundle::preferredLanguages();
    record.locale = platform::UserDefaults::shared().getAppStringValue(platform::bundle::kLocaleKey,
                                                                        platform::bundle::kGlobalPreferencesDomain);
    // The joined text, for example "en,fr", is for the log alone. The watch gets the record with
    // the list itself.
    std::string languages;
    for (const auto& language : record.languages) languages += (languages.empty() ? "" : ",") + language;
    mgb_setup_log().log("Telling the watch the languages %@ and the locale %@", languages, record.locale);
    platform::setupchannel::SetupChannelClient::shared().requestAnswer(
        SetupChannel::kSetLanguagesAndLocale, record, [taken = std::move(taken)](const platform::Result<platform::Data>& answer) {
          // One number reports three outcomes: no answer at all, an answer that does not decode,
          // and the watch's own status. taken is called in each of them, so the page that asked is
          // not left waiting.
          std::uint16_t status = MGBVazudaCompanionController::kLanguagesNotAnswered;
          if (answer.ok()) {
            auto decoded = platform::setupchannel::decodeLanguagesAndLocaleAnswerRecord(*answer);
            if (!decoded) mgb_setup_log().log("The watch's answer to the languages and region does not read");
            status = decoded ? decoded->status : MGBVazudaCompanionController::kLanguagesAnswerUnreadable;
          } else {
            mgb_setup_log().log("The watch could not be told the languages and region: %{public}@",
                                answer.error().description());
          }
          if (taken) taken(status);
        });
  });
  // The passcode rules, and the user's location and diagnostics choices, go to the wrist
  // device the same way; its word of a passcode made or failed, and of unlocking paired,
  // reaches the pages as in-process notifications on the main queue.
  vazudaController_.setRestrictionsSender([] {
    using platform::setupchannel::SetupChannel;
    // The minimum length is clamped before it is narrowed to 32 bits: a missing policy gives 0, a
    // value of -1 gives 0 instead of a huge number, and 100 gives 64.
    platform::setupchannel::SetupChannelClient::shared().send(
        SetupChannel::kPasscodeRestrictions,
        {TRVPasscodePolicy::passcodeRequired(), TRVPasscodePolicy::alphanumericRequired(),
         static_cast<std::uint32_t>(std::clamp<std::int64_t>(
             platform::policy::MCProfileConnection::sharedConnection()
                 .effectiveValueForSetting(platform::policy::MCFeatureMinimumPasscodeLength)
                 .value_or(0),
             0, 64))});
  });
  vazudaController_.setSwitchSender([](const std::string& which, bool on) {
    using platform::setupchannel::SetupChannel;
    // A name other than "location" stands for the diagnostics switch.
    platform::setupchannel::SetupChannelClient::shared().send(
        which == "location" ? SetupChannel::kSetLocationEnabled : SetupChannel::kSetDiagnosticsEnabled, {on});
  });
  platform::setupchannel::SetupChannelClient::shared().listen([](std::uint16_t type) {
    using platform::setupchannel::SetupChannel;
    // The last branch takes a type that is neither of the two passcode messages as the word that
    // unlocking is paired.
    const char* name = type == SetupChannel::kPasscodeCreated.type  ? MGVazudaDidCompletePasscodeCreationNotification
                       : type == SetupChannel::kPasscodeFailed.type ? MGVazudaDidFailToCreatePasscodeNotification
                                                                    : MGVazudaDidCompleteUnlockPairingNotification;
    platform::dispatch::Queue::main()->async(
        [name] { NSNotificationCenter::defaultCenter().postNotificationName(name); });
  });
  // The account sign-in saves accounts to the watch, and the terms step asks it for its
  // warranty marker and offline terms, over the set-up channel.
  TRVConnectAccountsToSetupChannel(vazudaController_);
  TRVRegisterAccountPages();
  // The settings panes' synced preferences go to the active watch: their keyed syncs reach
  // it through the synced-preferences service.
  platform::settings::ZPSSetActiveDeviceProvider([] {
    // The copy is made while the lock is held, so the caller owns what it gets and needs no lock
    // afterwards.
    std::lock_guard lock(activeSyncedDeviceMutex);
    return activeSyncedDevice;
  });
  // The panes' version and capability rules read the watch the app treats as active.
  platform::settings::BPSSetActiveWatchProvider([]() -> ZRDevice {
    // The app is looked up at each question and not captured, so the provider answers for the
    // delegate of that moment and with no watch once there is none.
    auto app = TRVPreferencesAppController::shared();
    return app ? app->activeWatch() : nullptr;
  });
  // The settings host's migration questions are answered from the registry.
  TRVInstallMigrationProvider(registrySource());
  // The rest of the launch decides from the registry's collection (which screen comes
  // first, a set-up to take up again, a watch gone inactive): it runs once the first read
  // has landed. The read itself is made off the main queue, so a registry that is slow to
  // answer keeps the app from nothing but that decision.
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  // A registry the app was handed comes started; the process's is started here.
  auto launchRegistry = onProcessRegistry_ ? ZRAppRegistryInterface::sharedInstanceStartedWithoutWaiting() : registry();
  // The callback may come long after this method has returned: options is captured by value, and
  // an app that has gone by then simply does not finish its launch.
  launchRegistry->whenFirstReadLanded([weak, options] {
    if (auto self = weak.lock()) self->finishLaunchingFromRegistry(options);
  });
  return true;
}

// Second half of the launch, on a registry that knows its devices. The active watch comes first,
// because the badge, the jump URL and the set-up decision read what is derived from it. Then
// follow the observers, the tabs, the place to open, the choice between set-up and settings, and
// last the events held meanwhile.
void TRVPreferencesAppController::finishLaunchingFromRegistry(const platform::Dictionary& options) {
  // What init does for an object made by its class name.
  updateActiveWatch(TRVActivePairedDevice(registry()));
  // The two handlers take a pointer because deviceBecameInactive is also called further down
  // without a notification.
  observe(ZRPairedDeviceRegistryDeviceDidBecomeActive, [this](const NSNotification& n) { deviceBecameActive(&n); });
  observe(ZRPairedDeviceRegistryDeviceDidBecomeInactive, [this](const NSNotification& n) { deviceBecameInactive(&n); });

  TRVInstallSettingsHostAdditions();
  // Sends the first applicationDidBecomeActive down its launch branch instead of the one for a
  // return to the app.
  firstLaunch_ = true;
  _registerForPowerNotifications();
  _refreshShortCuts();
  TRVGlobalAlertPresentationCoordinator::sharedInstance()->addAlertPresenterObserver(
      std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver>(shared_from_this()));
  mgb_vazuda_log().log("application:didFinishLaunchingWithOptions: - %@", Value(options));
  _prepareAppearances();
  TRVReachabilityMonitor::sharedMonitor().startMonitoring();

  observe(ZRPairedDeviceRegistryDeviceDidPairNotification, [this](const NSNotification& n) { devicePaired(n); });
  observe(ZRPairedDeviceRegistryDeviceDidUnpairNotification, [this](const NSNotification& n) { deviceUnpaired(n); });
  observe(ZRPairedDeviceRegistryDeviceDidFailToPairNotification, [this](const NSNotification& n) { pairingFailed(n); });
  observe(kTRVDevicePairingFailed, [this](const NSNotification& n) { initialPairingFailed(n); });
  observe(platform::storeclient::SUStoreNetworkingDidStartNotification, [this](const NSNotification&) { _networkingStart(); });
  observe(platform::storeclient::SUStoreNetworkingDidStopNotification, [this](const NSNotification&) { _networkingStop(); });
  observe(kMGBNotifyClientOfActivityNotification, [this](const NSNotification&) { updateForRemoteActivity(); });
  observe(UIContentSizeCategoryDidChangeNotification, [this](const NSNotification&) { sizeCategoryDidChange(); });
  observe(UIAccessibilityDarkerSystemColorsStatusDidChangeNotification, [this](const NSNotification&) { reloadAppearance(); });
  // The device list has no notification of its own for a rename: every change of the
  // collection refreshes the settings rows that show devices.
  observe(ZRPairedDeviceRegistryDevicesDidUpdateNotification, [this](const NSNotification&) {
    // The record is renewed before the reload, so that the rows are built from the current one.
    refreshActiveWatchRecord();
    if (settingsController_) settingsController_->rootListController()->reloadSpecifiers();
  });

  rootViewController_ = std::make_shared<TRVTabBarController>();
  rootViewController_->setDelegate(std::weak_ptr<UITabBarControllerDelegate>(shared_from_this()));
  window_ = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  window_->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
  // Has to come before _viewControllers, which puts the settings split view into the My Watch tab
  // and may route a URL through the settings stack.
  loadSettingsController();
  UIAppearance::forClass<UISlider>(
      [](UISlider& slider) {
        // A slider that was given a tint of its own keeps it.
        if (!slider.hasOwnTintColor()) slider.setTintColor(platform::settings::BPSVazudaTintColor());
      },
      className());
  rootViewController_->setViewControllers(_viewControllers());
  _tintTabBarWithViewController(rootViewController_->selectedViewController());
  window_->setRootViewController(rootViewController_);

  // The remembered position and its validity, written out at once so other processes
  // reading the app's defaults see them.
  if (defaults().copyAppValue(kPreferenceTimeoutLimitKey, kVazudaDomain).isNull()) {
    (void)defaults().setAppValue(kPreferenceTimeoutLimitKey, Value(std::int64_t{480}), kVazudaDomain);
  }
  // Written only when absent, so a position remembered by an earlier run survives. The initial
  // "vazuda:" names no root, and processURL does nothing for it.
  if (defaults().copyAppValue(kPreferencePositionKey, kVazudaDomain).isNull()) {
    (void)defaults().setAppValue(kPreferencePositionKey, Value("vazuda:"), kVazudaDomain);
  }
  (void)defaults().synchronize(kVazudaDomain);
  // In seconds, since it is compared with differences of unixTime: the initial 480 is eight
  // minutes.
  timeoutLimit_ = defaults().getAppDoubleValue(kPreferenceTimeoutLimitKey, kVazudaDomain);

  // A launch by URL leaves the place to that URL, which comes through applicationOpenURL.
  // Otherwise the first choice that applies wins: the pane of a waiting update, the gallery marked
  // for one jump, then the remembered position.
  if (!options.contains(UIApplicationLaunchOptionsURLKey)) {
    if (auto jump = oneTimeJumpURL()) {
      processURL(*jump);
    } else if (defaults().getAppBooleanValue(kShouldJumpToFaceGalleryKey, kVazudaDomain) && galleryViewController_) {
      setSelectedTabBarViewController(galleryViewController_);
      (void)defaults().setAppValue(kShouldJumpToFaceGalleryKey, Value(), kVazudaDomain);
      (void)defaults().synchronize(kVazudaDomain);
    } else {
      bool present = false;
      const auto stamp = defaults().getAppIntegerValue(kPreferencePositionTimeStampKey, kVazudaDomain, &present);
      const float elapsed = static_cast<float>(platform::Date::now().unixTime() - static_cast<double>(stamp));
      // A position without a time stamp is taken as it is; one with a stamp must lie in the past
      // and within the limit. With 480, a stamp 300 seconds old restores the panes, one 600
      // seconds old does not, and neither does a stamp ahead of the clock.
      if (!present || (elapsed > 0 && elapsed < timeoutLimit_)) {
        processURL(defaults().getAppStringValue(kPreferencePositionKey, kVazudaDomain), false);
      }
    }
  }
  window_->makeKeyAndVisible();

  const bool skip = TRVShouldSkipSetupFlow();
  // A set-up cut short after the pairing (the app was killed before the finish page let
  // go) opens again at its finish page.
  // A watch the registry holds active but not yet paired (killed in the middle of its
  // update inside the set-up) is no set-up past its pairing: its update path opens.
  const bool inSyncTrap = registry()->getActivePairedDevice() != nullptr && !pairedSyncComplete() &&
                          !TRVShouldSkipSyncTrap();
  // The update flag was brought up to date by updateActiveWatch at the start of this method. The
  // skip default overrides both reasons for a set-up.
  const bool showSetup = (inSyncTrap || isUpdatingKivraInSetupFlow_) && !skip;
  mgb_vazuda_log().log("Showing Setup (%@) -- _isUpdatingKivraInSetupFlow %@ / setupIsInSyncTrap %@", showSetup,
                       isUpdatingKivraInSetupFlow_, inSyncTrap);
  if (showSetup) {
    // An unfinished sync wins over the update flag when both hold. The flow opens without
    // animation, as the window has only just appeared.
    presentSetupFlowWithMode(inSyncTrap ? TRVSetupModeResumeSync : TRVSetupModePairing, false);
  } else {
    if (skip) mgb_vazuda_log().log("\"SkipSetupFlow\" default is set, Skipping Setup flow!!!");
    // No flow is going to be presented, so a completion that waits for one runs now.
    _showSettingsUI();
    pullPairedWatchAssets();
  }
  // Watches are paired but none is active: the path for a watch going inactive leads to the device
  // list. Null stands for the missing notification.
  if (!TRVActivePairedDevice(registry()) && !registry()->getPairedDevices().empty()) {
    deviceBecameInactive(nullptr);
  }
  // With a watch paired, the harness pairs a new one through the internal start.
  if (MGBAutomationUtilManager::MGBAutomationTesting() && !registry()->getPairedDevices().empty()) {
    std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
    MGBAutomationUtilManager::sharedAutomationUtilManager().executeBlock(
        {{MGBAutomationStringPairNewWatch,
          [weak] {
            if (auto self = weak.lock()) self->tappedStartInternal();
          }}},
        MGBAutomationUtilManager::viewPath(kTRVPreferencesAppControllerClass));
  }
  // Comes after the set-up decision above, because presentSetupFlowWithMode ignores a second flow
  // while one is up.
  _presentMigrationWaitingFlowIfNeeded();
  // Set before the held events run: each of them calls its own application method again, and
  // holdUntilLaunched must answer false there or the event would be queued once more.
  launched_ = true;
  // What the system asked of the app meanwhile comes now, in the order it came.
  auto held = std::move(heldUntilLaunched_);
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  heldUntilLaunched_.clear();
  for (auto& event : held) event();
}

// True means that the event was put away and the caller has to return at once. A delegate method
// passes a call of itself as the event, so the replay goes through the same method, this time with
// launched_ set. Events replay in the order in which they were added.
bool TRVPreferencesAppController::holdUntilLaunched(std::function<void(UIApplication&)> event) {
  if (launched_) return false;
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  heldUntilLaunched_.push_back([weak, event = std::move(event)] {
    if (weak.lock()) event(UIApplication::sharedApplication());
  });
  return true;
}

// Starts one pull for each paired watch and waits for none of them. The description is made up
// front, so that the completion can log it without holding the device.
void TRVPreferencesAppController::pullPairedWatchAssets() {
  for (const auto& device : registry()->getPairedDevices()) {
    const std::string text = TRVConciseDebugDescription(device);
    MGBVazudaAssetsManager::make()->beginPullingAssetsForDeviceMaterial(
        TRVMaterialFromDevice(device), TRVVariantSizeFromDevice(device), TRVDeviceBrand(device),
        [text](std::size_t, const std::optional<platform::Error>& error) {
          if (error) mgb_vazuda_log().log("Unable to pull Assets For %@", text);
          else mgb_vazuda_log().log("Pulled Assets For %@!", text);
        });
  }
}

// The list is built anew from the registry, so this is called where the set of watches may have
// changed: at launch, after a set-up or an unpairing, and on the way to the background.
void TRVPreferencesAppController::_refreshShortCuts() {
  mgb_vazuda_log().log("Refreshing quick actions");
  shortcutItems = TRVShortcutController::sharedController().shortcutItems(registry());
}

void TRVPreferencesAppController::applicationPerformActionForShortcutItem(UIApplication&, const UIApplicationShortcutItem& item,
                                                                          std::function<void(bool)> completion) {
  mgb_vazuda_log().log("Quick action %@", item.type);
  const bool handled = TRVShortcutController::sharedController().issueActionForShortcut(item, services());
  if (completion) completion(handled);
}

bool TRVPreferencesAppController::pairedSyncComplete() const {
  // The sync coordinator records the initial sync's end in the pairing's own domain.
  auto watch = TRVActivePairedDevice(registry());
  // With nothing to wait for the answer is true: no active watch, no pairing ID, or no domain to
  // read. A readable domain where hasCompletedInitialSync is missing or false gives false, and the
  // launch may then reopen the set-up at its finish page.
  if (!watch || !watch->pairingID()) return true;
  const std::string store =
      watch->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
  auto domain = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", watch->pairingID()->string(), store);
  return !domain || domain->copyValue("hasCompletedInitialSync").boolValue(false);
}

void TRVPreferencesAppController::_showSettingsUI() {
  if (!setupFlowPresentationCompletion_) return;
  // Moved out and cleared before the call: the completion runs once even if it leads back here,
  // and a new one that it sets is not wiped afterwards.
  auto completion = std::move(setupFlowPresentationCompletion_);
  setupFlowPresentationCompletion_ = nullptr;
  completion();
}

// ---- Tabs ------------------------------------------------------------------------------

void TRVPreferencesAppController::loadSettingsController() {
  // The split view is what the tab holds; settingsController_ is the stack inside it, and the
  // pushes and pops of this class go to that stack.
  settingsController_ = std::make_shared<TRVPreferencesRootController>(services());
  TRVApplyNavigationBarStyle(settingsController_->navigationBar());
  settingsSplitViewController_ = std::make_shared<platform::settings::PSSplitViewController>();
  settingsSplitViewController_->setViewControllers({settingsController_});
  settingsSplitViewController_->preferredDisplayMode = UISplitViewControllerDisplayMode::AllVisible;
  settingsSplitViewController_->extendedLayoutIncludesOpaqueBars = true;
  // The settings count as the tab last selected from the start, so the first tap on them is taken
  // as a tap on the current tab and returns to the root list.
  selectedTabViewController_ = settingsSplitViewController_;
}

std::shared_ptr<TRVGetStartedViewController> TRVPreferencesAppController::_getStartedController() {
  // Made at the first need and then kept, so each composition of the tabs uses the same page.
  // Other methods test the member, not this getter, so that asking about the page does not create
  // it.
  if (!getStartedViewController_) {
    getStartedViewController_ = std::make_shared<TRVGetStartedViewController>(services());
    getStartedViewController_->setGetStartedDelegate(std::weak_ptr<TRVGetStartedViewControllerDelegate>(shared_from_this()));
    TRVApplyNavigationBarStyle(getStartedViewController_->navigationBar());
  }
  return getStartedViewController_;
}

// Composes the tabs in order: My Watch, the face gallery, the store pages. My Watch is either the
// get-started page or the settings, and myWatchViewController_ remembers which one, for the badge
// and for processURL. The controllers are reused from one composition to the next, so a
// recomposition does not lose their state.
std::vector<std::shared_ptr<UIViewController>> TRVPreferencesAppController::_viewControllers() {
  std::vector<std::shared_ptr<UIViewController>> tabs;
  const bool hasDevice = !registry()->getPairedDevices().empty();
  bool showGetStarted = false;
  // In a test launch the test's own flag decides, not the registry, so the welcome page can be
  // measured with a watch paired.
  if (launchedToTest()) {
    showGetStarted = welcomeTest_;
  } else if (TRVShouldSkipSetupFlow()) {
    mgb_setup_log().log("Skipped Setup!");
  } else {
    showGetStarted = !hasDevice;
    mgb_setup_log().log("Show Setup: %@ hasDevice %@", showGetStarted, hasDevice);
  }
  // With no watch paired the settings are brought to the device row, although the tab may show the
  // get-started page. This runs before myWatchViewController_ is chosen below, so processURL still
  // sees the tab of the previous composition.
  if (!TRVShouldSkipSetupFlow() && !hasDevice) processURL("root=ActiveWatch", false, false);
  // Stopped at each recomposition. The animation is started again when the app becomes active,
  // when an unpairing page has slid away and when a set-up reset ends.
  if (getStartedViewController_) getStartedViewController_->stopAnimating();
  _registerZRObserver();

  myWatchViewController_ = showGetStarted ? std::static_pointer_cast<UIViewController>(_getStartedController())
                                          : std::static_pointer_cast<UIViewController>(settingsSplitViewController_);
  myWatchViewController_->tabBarItem().setInternalTitle(TRVLocalizedString("MY_WATCH_TAB_TITLE", "TabBar"));
  myWatchViewController_->tabBarItem().setImage(TRVTabBarImageNamed("UITabBarMyWatch"));
  tabs.push_back(myWatchViewController_);
  if (!galleryViewController_) galleryViewController_ = std::make_shared<TRVFaceGalleryViewController>();
  galleryViewController_->tabBarItem().setInternalTitle(TRVLocalizedString("GALLERY_TAB_TITLE", "TabBar"));
  galleryViewController_->tabBarItem().setImage(TRVTabBarImageNamed("UITabBarFaceGallery"));
  tabs.push_back(galleryViewController_);
  for (auto& page : appStoreController_->viewControllers()) tabs.push_back(page);
  // Called directly and not through refreshUpdateBadge, so that composing the tabs posts no badge
  // notification.
  refreshUpdateBadgeWithTab(&myWatchViewController_->tabBarItem());
  return tabs;
}

void TRVPreferencesAppController::refreshTabBar() {
  // Nothing to compose before the launch has made the tab bar controller.
  if (!rootViewController_) return;
  auto* selected = rootViewController_->selectedViewController();
  // A recomposition keeps the user on the tab they were on; the My Watch tab may change
  // its controller between the get-started page and the settings.
  const std::size_t index = rootViewController_->selectedIndex();
  rootViewController_->setViewControllers(_viewControllers());
  // An index past the end of the new set is not restored: with 3 tabs, index 2 is put back and
  // index 3 is not.
  if (selected && index < rootViewController_->viewControllers().size()) rootViewController_->setSelectedIndex(index);
  _tintTabBarWithViewController(rootViewController_->selectedViewController());
}

void TRVPreferencesAppController::setSelectedTabBarViewController(const std::shared_ptr<UIViewController>& vc) {
  rootViewController_->setSelectedViewController(vc.get());
  // Recorded by hand, because UIKit calls the tab bar's delegate for a user's tap and not for a
  // selection made in code.
  selectedTabViewController_ = vc;
  _tintTabBarWithViewController(vc.get());
}

void TRVPreferencesAppController::tabBarControllerDidSelectViewController(UITabBarController&, UIViewController& vc) {
  _tintTabBarWithViewController(&vc);
  auto remembered = selectedTabViewController_.lock();
  // Two taps lead back to the root list: one on the tab already shown, and one on the settings tab
  // while a watch is active, even when the user comes from another tab. The remembered controller
  // is held weakly and gives null once it has gone.
  if (remembered.get() == &vc || (&vc == settingsSplitViewController_.get() && TRVActivePairedDevice(registry()))) {
    popToTopLevelSettingsAnimated(true);
    if (auto* store = dynamic_cast<TRVAppStoreViewController*>(&vc)) store->resetTabIdentifier();
  }
  selectedTabViewController_ = vc.weak_from_this();
  markGalleryTabAsVisitedIfOnGalleryTab();
}

void TRVPreferencesAppController::_tintTabBarWithViewController(UIViewController* vc) {
  if (!rootViewController_) return;
  // One answer, whether the store controller owns the page, drives the status bar, the backdrop,
  // the bar style and the tint, so the four change together.
  const bool store = appStoreController_->contains(vc);
  setStatusBarStyle(store ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent);
  rootViewController_->setTabBarBackdropStyle(store ? 10060 : 11050);
  // The store tabs keep the toolkit's light bar; every other tab is dark and tinted.
  auto& bar = rootViewController_->tabBar();
  bar.barStyle = store ? UIBarStyle::Default : UIBarStyle::Black;
  bar.setTintColor(store ? std::nullopt : std::optional<UIColor>(TRVCompanionTintColor()));
}

void TRVPreferencesAppController::_networkingStart() {
  // The counting is done on the main queue whatever thread the store client reports from, so the
  // count needs no lock. Of several overlapping activities only the first switches the indicator
  // on.
  platform::dispatch::Queue::main()->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->networkStartCount_ == 0) self->networkActivityIndicatorVisible = true;
    ++self->networkStartCount_;
  });
}

void TRVPreferencesAppController::_networkingStop() {
  platform::dispatch::Queue::main()->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // While others remain, the count goes down at once; the last one waits half a second. With
    // start, stop, start inside that time the count is 2 when the delayed block runs, goes to 1,
    // and the indicator has stayed on. Without a new start it goes from 1 to 0 and the indicator
    // goes off. A stop that finds the count at 0 changes nothing.
    if (self->networkStartCount_ > 1) {
      --self->networkStartCount_;
    } else if (self->networkStartCount_ == 1) {
      // A gap shorter than half a second between activities keeps the indicator on.
      platform::dispatch::Queue::main()->after(0.5, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The count is read again here, because activities may have started or stopped during the
        // half second.
        if (self->networkStartCount_ > 1) {
          --self->networkStartCount_;
        } else if (self->networkStartCount_ == 1) {
          self->networkStartCount_ = 0;
          self->networkActivityIndicatorVisible = false;
        }
      });
    }
  });
}

// ---- Setup flow ------------------------------------------------------------------------

void TRVPreferencesAppController::runAfterTransition(UIViewController* vc, std::function<void()> step) {
  // Runs step at once when nothing is moving, else when the running transition completes, since a
  // presentation or a pop begun in the middle of another can be lost. A coordinator that has ended
  // would not call back any more, so it counts as no transition.
  auto coordinator = vc ? vc->transitionCoordinator() : nullptr;
  if (coordinator && !coordinator->hasEnded()) {
    coordinator->animateAlongsideTransition({}, [step](UIViewControllerTransitionCoordinator&) { step(); });
  } else {
    step();
  }
}

void TRVPreferencesAppController::presentAlert(std::shared_ptr<UIAlertController> alert, bool animated) {
  // Asked from the topmost page, so that the alert does not land under something already
  // presented. Without a window the alert is dropped.
  UIViewController* from = window_ ? window_->topmostViewController() : nullptr;
  if (from) from->presentViewController(std::move(alert), animated);
}

// setupController_ is made at once, but its navigation is presented only after a transition in
// progress. A call while a flow is up is ignored, so two flows do not run side by side. When the
// presentation ends, a completion waiting in setupFlowPresentationCompletion_ runs.
void TRVPreferencesAppController::presentSetupFlowWithMode(unsigned mode, bool animated) {
  if (isInSetupFlow()) {
    mgb_vazuda_log().log("Was already in Setup flow, ignoring Setup flow presentation");
    return;
  }
  // The result is only logged; the flow neither waits for it nor changes with it.
  TRVBruteForceNetworkReachabilityMonitor::checkServerReachabilityWithCompletion([](bool reachable) {
    mgb_vazuda_log().log("Brute Force Network Reachability: %@", reachable ? "YES" : "NO");
  });
  setupController_ = TRVSetupController::initWithMode(mode, services(), &vazudaController_, TRVAppSetupFlowParts());
  // migrationConsentGiven_ is read here, before any queue or transition comes in between, and this
  // is why its callers set it just around their call. In a mode other than migration the flow gets
  // false.
  setupController_->setMigrationConsentGiven(mode == TRVSetupModeMigration && migrationConsentGiven_);
  // The block keeps the flow alive until it is presented, but holds the app weakly.
  auto flow = setupController_;
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  runAfterTransition(rootViewController_.get(), [weak, flow, animated] {
    auto self = weak.lock();
    if (!self) return;
    self->rootViewController_->presentViewController(flow->navigationController(), animated, [weak] {
      if (auto self = weak.lock()) self->_showSettingsUI();
    });
    // Comes after the presentation has been asked for, so the flow runs on a navigation already on
    // its way to the screen.
    flow->run();
    self->isResetting_ = false;
  });
}

// Takes the flow down in two stages. Before the dismissal the active watch is read again and, if
// asked, the tabs are composed; after it cleanUp drops the controller and brings watch, tabs and
// quick actions up to date. The completion runs at the end of cleanUp, so what it starts finds the
// old flow gone.
void TRVPreferencesAppController::dismissSetupFlowAnimated(bool animated, bool refreshTabs, std::function<void()> completion) {
  if (!isInSetupFlow()) {
    mgb_vazuda_log().log("Warning: Attempting to dismiss Setup when not presented!");
    return;
  }
  // Raisers often reset (which dismisses once pairing started) and then dismiss again at
  // once; the flow stays set until the dismissal's clean-up, so without this the clean-up
  // and the end of the set-up transaction would run twice.
  if (dismissing_) {
    mgb_vazuda_log().log("Setup flow is already being dismissed");
    return;
  }
  dismissing_ = true;
  refreshActiveWatchFromVeskRegistry();
  if (refreshTabs) refreshTabBar();
  // A hold of its own, because setupController_ may be reset before the transition that this waits
  // for has ended.
  auto navigation = setupController_->navigationController();
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  runAfterTransition(rootViewController_.get(), [weak, navigation, animated, completion] {
    auto self = weak.lock();
    if (!self) return;
    auto cleanUp = [weak, completion] {
      auto self = weak.lock();
      if (!self) return;
      if (self->setupController_) self->setupController_->invalidateState();
      self->setupController_.reset();
      // Cleared together with the controller, so that the next flow can be dismissed in its turn.
      self->dismissing_ = false;
      // Done once the flow is dropped: while a set-up runs, updateActiveWatch leaves the update
      // flag to it, and now the flag can follow the watch again.
      self->updateActiveWatch(TRVActivePairedDevice(self->registry()));
      // The pairing's notice may have come while the flow was still up, when the tabs are
      // left alone: they are composed again now that it is gone.
      self->refreshTabBar();
      self->_refreshShortCuts();
      if (completion) completion();
    };
    // A flow that was never presented, or is already off the screen, has no presenter to call
    // back. It is cleaned up directly, or setupController_ and dismissing_ would stay set.
    if (auto* presenter = navigation->presentingViewController()) {
      presenter->dismissViewControllerAnimated(animated, cleanUp);
    } else {
      cleanUp();
    }
    // The transaction and the backup state end as soon as the dismissal has been started, without
    // waiting for its animation.
    self->vazudaController_.endSetupTransaction();
    TRVBackupManager::sharedBackupManager().reset();
  });
}

void TRVPreferencesAppController::dismissSetupFlowComplete(bool complete, bool animated) {
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  // Queued even when called on the main queue, so that a reset made just before it in the same
  // turn, as in resetAndDismissStep, has run first. If that reset already dismisses the flow, the
  // call at the end finds dismissing_ set and returns.
  platform::dispatch::Queue::main()->async([weak, complete, animated] {
    auto self = weak.lock();
    if (!self) return;
    self->refreshTabBar();
    self->setIdleTimerDisabled(false);
    mgb_vazuda_log().log("dismissSetupFlowComplete; complete: %d;", complete);
    self->syncTrapCompleted_ = false;
    // Done while the controller is still there; the clean-up of the dismissal below resets it.
    if (self->setupController_) self->setupController_->guidrelControllerCancelAnyHold();
    self->settingsController_->rootListController()->reloadSpecifiers();
    // The tabs were refreshed above, so the dismissal is told not to do it again before it starts.
    self->dismissSetupFlowAnimated(animated, false);
  });
}

// Gives up the pairing and brings the app back to where a new one can start. The order matters:
// the registry is told while the flow still knows its device, then the shared state is cleared,
// then the flow ends. A flow that has started pairing is dismissed; one that has not stays up with
// its state invalidated.
void TRVPreferencesAppController::resetSetupFlowAnimated(bool animated, unsigned event, std::function<void()> completion) {
  if (event > 10) mgb_vazuda_log().log("Reset for %@", TRVResetEventDescription(event));
  if (isInSetupFlow()) {
    const auto& scanned = setupController_->scannedDevice();
    // An abort fits only a pairing under way. Once the scanned device is paired, or the sync trap
    // is on, the registry's own unpairing does the work.
    if ((scanned && scanned->isPaired()) || syncTrapEnabled_) {
      mgb_vazuda_log().log("Registry is already tearing the pairing down; not aborting");
    } else {
      // For example, 17 gives the registry's user-requested constant, 14 gives "Registry pairing
      // failure", and 21, which is above the bound, gives "Transport unreachable".
      const std::string reason = event <= 19 && TRVResetEventIsUserRequested(event)
                                     ? reg::ZRPairedDeviceRegistryAbortPairingUserRequested
                                     : TRVResetEventDescription(event);
      registry()->abortPairingWithReason(reason);
    }
  }
  // Cleared after the abort decision above, which reads it.
  syncTrapEnabled_ = false;
  syncTrapCompleted_ = false;
  TRVBackupManager::sharedBackupManager().reset();
  // A set-up that starts over drops the choices its wrist device never got.
  syncedChoices_->reset();
  resetPairedUI();
  if (!setupController_) return;
  // Held for finalCleanUp, which needs the flow after the dismissal's own clean-up has already
  // reset setupController_.
  auto flow = setupController_;
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  auto finalCleanUp = [weak, flow, completion] {
    if (completion) completion();
    flow->invalidateState();
    if (auto self = weak.lock()) {
      self->isResetting_ = false;
      if (self->getStartedViewController_) self->getStartedViewController_->startAnimating();
    }
  };
  // Once pairing has started finalCleanUp travels with the dismissal and runs when the flow is off
  // the screen; before that there is nothing to dismiss and it runs now.
  if (flow->hasStartedPairing()) {
    dismissSetupFlowAnimated(animated, true, finalCleanUp);
  } else {
    finalCleanUp();
  }
}

void TRVPreferencesAppController::resetPairedUI() {
  if (!settingsController_) return;
  // A pop in the middle of the settings' own transition would be lost: it waits for it.
  std::weak_ptr<TRVPreferencesRootController> weak = settingsController_;
  runAfterTransition(settingsController_.get(), [weak] {
    if (auto settings = weak.lock()) settings->popToRootViewControllerAnimated(false);
  });
}

void TRVPreferencesAppController::tappedStart() {
  tappedStartForMode(TRVLastUnpairWasRestoreFromBackup() ? TRVSetupModeResetNotice : TRVSetupModePairing, true);
}

void TRVPreferencesAppController::tappedStartForMode(unsigned mode, bool animated) {
  // The set-up works over the controller's service. A transaction is begun only when none is open,
  // so one that a screen began beforehand goes on.
  if (!vazudaController_.service()) {
    mgb_vazuda_log().log("We had a nil service! Let's start a new transaction!");
    vazudaController_.beginSetupTransaction();
  }
  UIDevice::currentDevice().setOrientation(UIDeviceOrientation::Portrait);
  presentSetupFlowWithMode(mode, animated);
  // No watch is active while a new one is being set up. This follows the presentation on purpose
  // of order: for a missing watch updateActiveWatchCompatibilityState clears the update flag only
  // outside a set-up.
  updateActiveWatch(nullptr);
}

void TRVPreferencesAppController::tappedStartInternal() {
  // Has to be set before tappedStart: it runs once, when the flow's presentation has ended, so the
  // manual pairing is asked for on a flow that is already on screen.
  setupFlowPresentationCompletion_ = [] {
    NSNotificationCenter::defaultCenter().postNotificationName(kTRVDevicePresentInternalManualPairing);
  };
  tappedStart();
}

void TRVPreferencesAppController::tappedSubmitTrakle() {
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  runAfterTransition(rootViewController_.get(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto screen = TRVTrakleReporterController::create(self->clients_.radio);
    // The delegate is passed weakly, so an open reporter does not keep the app alive. The reporter
    // ends through trakleReporterDidFinish.
    screen->setDelegate(weak);
    self->trakleReporterNav_ = std::make_shared<UINavigationController>(screen);
    self->isShowingTrakleReporter_ = true;
    if (self->rootViewController_) self->rootViewController_->presentViewController(self->trakleReporterNav_, true);
  });
}

void TRVPreferencesAppController::trakleReporterDidFinish() {
  if (!trakleReporterNav_) return;
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  trakleReporterNav_->dismissViewControllerAnimated(true, [weak] {
    if (auto self = weak.lock()) self->isShowingTrakleReporter_ = false;
  });
}

// Asks first whether another watch may be paired. If so, the way leads through the get-connected
// alert into a new set-up. A refusal for one of the known pairing reasons gets an alert of its
// own, and another error is only logged.
void TRVPreferencesAppController::presentNewPairingFlowIfPossibleWithAnimation(bool animated) {
  auto appRegistry = registry();
  std::optional<platform::Error> refused;
  if (TRVFlitoverPairingAllowed(appRegistry, &refused)) {
    std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
    presentGetConnectedAlertIfNeededWithCompletion([weak, animated](bool goOn) {
      auto self = weak.lock();
      // goOn is false when the user cancelled the get-connected alert; nothing opens then.
      if (self && goOn) self->tappedStartForMode(TRVSetupModePairing, animated);
    });
    return;
  }
  if (!refused || refused->domain() != kTRVFlitoverPairingErrorDomain) {
    mgb_vazuda_log().log("Unhandled presentNewPairingFlowIfPossible Error: %@", refused ? refused->description() : "none");
    return;
  }
  std::shared_ptr<UIAlertController> alert;
  if (refused->code() == TRVFlitoverPairingErrorMaximumReached) {
    auto message = TRVLocalizedString("MAX_WATCH_MESSAGE", "Pairing");
    // The text carries "%@" where the number goes: with a limit of 5, "up to %@" becomes "up to
    // 5". The 2 is the length of the mark. A text without the mark is shown as it is.
    if (auto at = message.find("%@"); at != std::string::npos) {
      message.replace(at, 2, std::to_string(appRegistry->maxPairedDeviceCount()));
    }
    alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("MAX_WATCH_TITLE", "Pairing"), message,
                                                        UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Cancel,
                                                    [](UIAlertAction&) { mgb_vazuda_log().log("Dismissed max watch alert"); }));
  } else {
    // The paired watch must be updated first: its software-update pane is one tap away.
    alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("INCOMPATIBLE_WATCH_TITLE", "Pairing"),
                                                        TRVLocalizedString("INCOMPATIBLE_WATCH_MESSAGE", "Pairing"),
                                                        UIAlertControllerStyle::Alert);
    std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
    auto update = UIAlertAction::actionWithTitle(
        TRVLocalizedString("INCOMPATIBLE_WATCH_ACTION_UPDATE_NOW", "Pairing"), UIAlertActionStyle::Default,
        [weak](UIAlertAction&) {
          if (auto self = weak.lock()) self->processURL("root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK");
        });
    alert->addAction(update);
    alert->addAction(UIAlertAction::actionWithTitle(
        TRVLocalizedString("INCOMPATIBLE_WATCH_ACTION_UPDATE_LATER", "Pairing"), UIAlertActionStyle::Cancel,
        [](UIAlertAction&) { mgb_vazuda_log().log("Dismissed incompatible watch alert"); }));
  }
  rootViewController_->presentViewController(alert, animated);
}

void TRVPreferencesAppController::presentUnpairingViewControllerAnimated(bool animated) {
  // The registry's status notification is what takes this page away again, so the observers have
  // to be there before it is shown.
  _registerZRObserver();
  if (unpairingVC_) {
    mgb_vazuda_log().log("Skipping Presenting Unpairing UI - Already showing.");
    return;
  }
  unpairingVC_ = std::make_shared<TRVUnpairingViewController>();
  MGBAutomationUtilManager::sharedAutomationUtilManager().setReadyForPairingProcess(false);
  // The settings carry the page while they are in the tab bar; otherwise the get-started page
  // does, since the settings view is not on screen then.
  UIViewController* host = settingsSplitViewController_->parentViewController()
                               ? static_cast<UIViewController*>(settingsSplitViewController_.get())
                               : _getStartedController().get();
  auto page = unpairingVC_->view();
  const CGRect bounds = host->view()->bounds();
  // The page starts just below the host and slides up over it: in a host 800 high it begins at y
  // 800 and ends at 0. Without animation the duration is 0 and it goes straight to its place.
  page->setFrame({bounds.origin.x, bounds.origin.y + bounds.size.height, bounds.size.width, bounds.size.height});
  host->view()->addSubview(page);
  UIView::animateWithDuration(animated ? 0.25 : 0, [page, bounds] { page->setFrame(bounds); });
}

void TRVPreferencesAppController::dismissUnpairingViewControllerAnimated(bool, std::function<void()> completion) {
  // With no page up there is nothing to slide and the completion is not run, so the alert handlers
  // that pass one check unpairingVC_ first.
  if (!unpairingVC_) return;
  MGBAutomationUtilManager::sharedAutomationUtilManager().setReadyForPairingProcess(true);
  auto page = unpairingVC_->view();
  auto bounds = page->frame();
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  UIView::animateWithDuration(
      0.25, [page, bounds] { page->setFrame({bounds.origin.x, bounds.origin.y + bounds.size.height, bounds.size.width, bounds.size.height}); },
      [weak, page, completion](bool) {
        page->removeFromSuperview();
        auto self = weak.lock();
        if (!self) return;
        if (self->getStartedViewController_ && !self->isInSetupFlow()) self->getStartedViewController_->startAnimating();
        self->_refreshShortCuts();
        // Dropped only after the slide, and before the completion, which may go on to open a
        // set-up.
        self->unpairingVC_.reset();
        if (completion) completion();
      });
}

void TRVPreferencesAppController::successfullyBeganUnpairingWatch() {
  // Comes before the tabs are composed, because composing them reads the badge again from the
  // watch's domain.
  clearVazudaSettingsTabBarItemBadge();
  refreshTabBar();
  presentUnpairingViewControllerAnimated(true);
  popToTopLevelSettingsAnimated(true);
  settingsController_->rootListController()->reloadSpecifiers();
}

void TRVPreferencesAppController::resetFlowForCameraExpiry() {
  mgb_vazuda_log().log("Camera scan expired");
  if (setupController_) dismissSetupFlowAnimated(true);
}

void TRVPreferencesAppController::globalAlertPresentationCoordinatorPresentAlert(TRVGlobalAlerts&,
                                                                                 std::uint64_t type,
                                                                                 std::function<void()> completion) {
  // Each branch reaches the completion at the end, also when nothing is shown, so the coordinator
  // gets its answer in every case.
  switch (type) {
    case TRVGlobalAlertUnpairing:
      if (!actively_pairing()) presentUnpairingViewControllerAnimated(true);
      break;
    case TRVGlobalAlertMigrating:
      if (unpairingVC_) {
        // The migration flow opens once the unpairing page has slid away.
        std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
        dismissUnpairingViewControllerAnimated(true, [weak] {
          if (auto self = weak.lock()) self->tappedStartForMode(TRVSetupModeMigrationSync, true);
        });
      } else if (!isInSetupFlow()) {
        tappedStartForMode(TRVSetupModeMigrationSync, true);
      } else if (!setupController_->hasStartedPairing()) {
        // A flow on screen that has not begun to pair is turned into the migration where it
        // stands, instead of being replaced by another.
        setupController_->didBeginMigrationSync();
      } else {
        mgb_vazuda_log().log("ERROR: We moved to Migration during pairing! This seems bad but we'll ignore it if we can!!");
      }
      break;
    case TRVGlobalAlertSyncing:
      mgb_vazuda_log().log("Skipping Present TRVGlobalAlertTypeSyncing");
      break;
    default:
      mgb_vazuda_log().log("ERROR: globalAlertPresentationCoordinator:presentAlert:withCompletion: Unhandled TRVGlobalAlertType!");
      break;
  }
  if (completion) completion();
}

void TRVPreferencesAppController::globalAlertPresentationCoordinatorDismissAlert(TRVGlobalAlerts&,
                                                                                 std::uint64_t type,
                                                                                 std::function<void()> completion) {
  switch (type) {
    case TRVGlobalAlertUnpairing:
      if (unpairingVC_) {
        // The completion goes with the slide and runs when the page is gone; the return keeps it
        // from being called a second time below.
        dismissUnpairingViewControllerAnimated(true, completion);
        return;
      }
      break;
    case TRVGlobalAlertMigrating:
      mgb_vazuda_log().log("Skipping Dimiss TRVGlobalAlertTypeMigrating, user needs to dismiss flow manually.");
      break;
    case TRVGlobalAlertSyncing:
      mgb_vazuda_log().log("Skipping Dimiss TRVGlobalAlertTypeSyncing");
      break;
    default:
      mgb_vazuda_log().log("ERROR: globalAlertPresentationCoordinator:dismissAlert:withCompletion: Unhandled TRVGlobalAlertType!");
      break;
  }
  if (completion) completion();
}

// ---- Alerts, warnings and small system events -----------------------------------------

void TRVPreferencesAppController::presentGetConnectedAlertIfNeededWithCompletion(std::function<void(bool)> completion) {
  // Bluetooth is asked about only when a watch is paired. A phone with none goes straight on, and
  // so does one whose default switches this alert off.
  const bool needed = !TRVAppBool("DisableGetConnectedAlert") && !registry()->getPairedDevices().empty() &&
                      !platform::settings::PSCurrentHostSettings().bluetoothEnabled;
  if (!needed || !settingsSplitViewController_) {
    if (completion) completion(true);
    return;
  }
  auto alert = UIAlertController::alertControllerWithTitle(
      TRVLocalizedString("GET_CONNECTED_ALERT_TITLE"),
      TRVLocalizedString(platform::settings::LocalizableGTStringKeyForKey("GET_CONNECTED_ALERT_BODY_WIFI")),
      UIAlertControllerStyle::Alert);
  // Two actions need the same completion. They share one holder, and the action the user picks
  // calls it.
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("GET_CONNECTED_ALERT_CANCEL"), UIAlertActionStyle::Cancel,
                                                  [shared](UIAlertAction&) {
                                                    if (*shared) (*shared)(false);
                                                  }));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("GET_CONNECTED_ALERT_TURN_ON"), UIAlertActionStyle::Default,
                                                  [shared](UIAlertAction&) {
                                                    // Both radios are asked for before the caller goes
                                                    // on, since what follows needs the link to the
                                                    // watch.
                                                    platform::settings::PSSetBluetoothEnabled(true);
                                                    platform::settings::PSSetWifiEnabled(true);
                                                    if (*shared) (*shared)(true);
                                                  }));
  mgb_vazuda_log().log("Presenting 'get connected WiFi' alert");
  settingsSplitViewController_->presentViewController(alert, true);
}

void TRVPreferencesAppController::presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion(
    std::function<void(bool)> completion) {
  // The get-started page while it is the page on screen, else the settings.
  UIViewController* over = getStartedViewController_ && getStartedViewController_->view()->window()
                               ? static_cast<UIViewController*>(getStartedViewController_.get())
                               : static_cast<UIViewController*>(settingsSplitViewController_.get());
  // With no page yet there is nobody to ask, so the answer is to go on.
  if (!over) {
    if (completion) completion(true);
    return;
  }
  platform::settings::BPSOrvekPayLocallyStoredValueManager manager;
  const auto watch = activeWatch_ ? activeWatch_->pairingID() : std::nullopt;
  // The pairing ID is copied, so the question concerns the watch that was active at the call.
  // Without a watch the answer is no, and the payment agent is not asked at all.
  manager.setHasLocallyStoredValue([watch] {
    return watch && platform::passes::ZQBCompanionAgentConnection().hasLocallyStoredValuePassesOnDevice(*watch);
  });
  manager.presentOrvekPayLocallyStoredValueOfflineWarningIfNeededInController(*over, std::move(completion));
}

void TRVPreferencesAppController::markGalleryTabAsVisited() {
  (void)defaults().setAppValue(kShouldJumpToFaceGalleryKey, Value(), kVazudaDomain);
  (void)defaults().synchronize(kVazudaDomain);
}

void TRVPreferencesAppController::markGalleryTabAsVisitedIfOnGalleryTab() {
  if (!rootViewController_ || !galleryViewController_) return;
  const auto& tabs = rootViewController_->viewControllers();
  const std::size_t index = rootViewController_->selectedIndex();
  // The test by position holds whether the tab was chosen by a tap or in code. The bound comes
  // first, because the index may lie beyond a tab list that has just changed.
  if (index < tabs.size() && tabs[index] == galleryViewController_) markGalleryTabAsVisited();
}

void TRVPreferencesAppController::transportBecameUnreachable() {
  // One alert at a time: further reports are ignored while it is up.
  if (transportReachabilityAlert_) return;
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("TROUBLE_CONNECTING"),
                                                           TRVLocalizedString("TROUBLE_CONNECTING_MESSAGE"),
                                                           UIAlertControllerStyle::Alert);
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("TRY_AGAIN_BUTTON"), UIAlertActionStyle::Cancel,
                                                  [weak](UIAlertAction&) {
                                                    mgb_vazuda_log().log("Transport unreachable: trying again");
                                                    if (auto self = weak.lock()) {
                                                      // Cleared before the timer is set again, or the next
                                                      // report would be turned away by the test at the
                                                      // top.
                                                      self->transportReachabilityAlert_.reset();
                                                      self->vazudaController_.resetTransportReachabilityTimer();
                                                    }
                                                  }));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("RESET_PAIRING_BUTTON"), UIAlertActionStyle::Destructive,
                                                  [weak](UIAlertAction&) {
                                                    mgb_vazuda_log().log("Transport unreachable: resetting the pairing");
                                                    if (auto self = weak.lock()) {
                                                      self->transportReachabilityAlert_.reset();
                                                      // Event 21 is the transport failure, so an abort
                                                      // gives the registry that reason and not a user
                                                      // request.
                                                      self->resetSetupFlowAnimated(true, 21);
                                                    }
                                                  }));
  // Over the setup flow's navigation, or over whatever page that shows in front of it.
  UIViewController* from = setupController_ ? static_cast<UIViewController*>(setupController_->navigationController().get())
                                            : (window_ ? window_->topmostViewController() : nullptr);
  while (from && from->presentedViewController()) from = from->presentedViewController().get();
  if (!from) return;
  from->presentViewController(alert, true);
  // Kept only when it shows, so that a report that could not show it does not keep every
  // later one away.
  if (alert->presentingViewController()) transportReachabilityAlert_ = alert;
}

void TRVPreferencesAppController::transportBecameReachable() {
  if (!transportReachabilityAlert_) return;
  // The member is emptied before the dismissal, so that a new loss of the link can raise an alert
  // of its own; the local copy keeps this one alive until it has been dismissed.
  auto alert = std::move(transportReachabilityAlert_);
  transportReachabilityAlert_.reset();
  if (alert->presentingViewController()) alert->dismissViewControllerAnimated(true);
}

void TRVPreferencesAppController::sizeCategoryDidChange() {
  if (!settingsController_) return;
  auto* top = settingsController_->topViewController();
  // The device list follows the new size in place; any other page goes back to the root.
  if (!top || top->className() != "TRVPairedDeviceListViewController") popToTopLevelSettingsAnimated(false);
  settingsController_->rootListController()->reloadSpecifiers();
}

void TRVPreferencesAppController::_prepareAppearances() { TRVAppearanceController::setupAppearanceOverrides(); }

void TRVPreferencesAppController::reloadAppearance() {
  // UIAppearance settings reach a view as it enters a window. The bars already on screen are
  // therefore restyled one by one after the overrides are set.
  _prepareAppearances();
  if (settingsController_) TRVApplyNavigationBarStyle(settingsController_->navigationBar());
  if (setupController_) setupController_->reloadAppearance();
  refreshTabBar();
}

void TRVPreferencesAppController::pingWatch() {
  // Made on first use from whatever the pairing support services registered, and kept by
  // this controller alone: a ping made before they registered leaves nothing behind, so
  // the next one finds the class, and a later controller makes its own connection.
  if (!findLocallyConnection_) {
    findLocallyConnection_ =
        platform::bundle::ClassRegistry::shared().create<ZSKWhereIsMyCompanionConnection>(kFindLocallyConnectionClass);
  }
  if (!findLocallyConnection_) {
    // An optional service that is missing is no reason to stop the app.
    mgb_vazuda_log().error("Unable to find class %s", std::string(kFindLocallyConnectionClass));
    return;
  }
  findLocallyConnection_->playSoundOnCompanionWithCompletion(
      [](bool played) { mgb_vazuda_log().log("Ping watch finished: %@", played ? "YES" : "NO"); });
}

// ---- Registry events -------------------------------------------------------------------

void TRVPreferencesAppController::_registerZRObserver() {
  // Called at each composition of the tabs and before the unpairing page. Without the flag each
  // further call would add observers, and one notification would be handled several times.
  if (didRegisterZRObserver_) return;
  didRegisterZRObserver_ = true;
  observe(ZRPairedDeviceRegistryStatusDidChange, [this](const NSNotification& n) { veskRegistryStatusChanged(n); });
  observe(ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, [this](const NSNotification& n) {
    // A wrist device that must be updated before it can be used: the setup flow shows the
    // update path (only the flag when the flow is up already).
    const auto state = n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value() & 0xFFFF;
    // state holds only the low 16 bits of the value in the notification: 0x10002 is read as 2.
    mgb_vazuda_log().log("Entered compatibility state %d for %@", state,
                         n.userInfo.get(ZRPairedDeviceRegistryDeviceKey).stringValue());
    if (state != 2) return;
    // Set before the flow is made, because its pages ask for this flag through the host.
    isUpdatingKivraInSetupFlow_ = true;
    if (!isInSetupFlow()) presentSetupFlowWithMode(TRVSetupModePairing, true);
  });
}

void TRVPreferencesAppController::devicePaired(const NSNotification&) {
  mgb_vazuda_log().log("Device paired");
  // Runs during a set-up too; only the change of tabs is left to the flow's own clean-up in that
  // case.
  refreshUpdateBadge();
  // The My Watch tab turns from the get-started page into the watch's settings.
  if (!isInSetupFlow()) refreshTabBar();
}

void TRVPreferencesAppController::deviceUnpaired(const NSNotification& n) {
  if (!n.userInfo.contains(ZRPairedDeviceRegistryDeviceKey)) mgb_vazuda_log().log("Unknown Device");
  // An unpairing in the middle of a set-up gives up the flow with event 6. Otherwise only the tabs
  // have to follow.
  if (isInSetupFlow()) {
    resetSetupFlowAnimated(true, 6);
    clearVazudaSettingsTabBarItemBadge();
  } else {
    refreshTabBar();
  }
}

std::function<void()> TRVPreferencesAppController::resetAndDismissStep(bool animated, unsigned event) {
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  // A step to hand to a failure alert, which runs it at some later time. It holds the app weakly,
  // because the alert may outlast it.
  return [weak, animated, event] {
    auto self = weak.lock();
    if (!self) return;
    self->resetSetupFlowAnimated(animated, event);
    self->dismissSetupFlowComplete(false, true);
  };
}

// The flow test comes first, so setupController_ is looked at only while a set-up is up.
bool TRVPreferencesAppController::actively_pairing() const { return isInSetupFlow() && setupController_->hasStartedPairing(); }

void TRVPreferencesAppController::pairingFailed(const NSNotification& n) {
  postForAutomation("pairingFailed");
  // A failure that comes when the user is not pairing is neither shown nor recorded.
  if (!actively_pairing()) {
    mgb_vazuda_log().log("Silencing pairing failure since user isn't pairing");
    return;
  }
  std::optional<platform::Error> error;
  // Stays empty when the notification brings no error; the failure code saved below is then 0.
  if (const auto* value = n.userInfo.find(ZRPairedDeviceRegistryErrorKey)) error = platform::Error::fromValue(*value);
  mgb_vazuda_log().log("Pairing failed: %@", error);
  (void)defaults().setAppValue(kMGBVazudaLastZRFailureCode, Value(error ? error->code() : std::int64_t{0}),
                               kMGBVazudaConnectionIdentifier);
  (void)defaults().synchronize(kMGBVazudaConnectionIdentifier);
  auto resetStep = resetAndDismissStep(false, 14);
  // Code 25 in the pairing domain ends here: the failure is logged and recorded, but no alert
  // comes and the flow is not reset.
  if (error && error->domain() == reg::ZRPairingErrorDomain && error->code() == 25) return;
  // Code 1 leads to the alert for a watch that is already paired, which is given the earlier
  // device's ID from the error.
  if (error && error->code() == 1) {
    std::string previous;
    previous = error->userInfo().get("previousDeviceID").stringValue();
    setupController_->displayPairingFailureWatchAlreadyPairedToCompanion(previous, resetStep);
    return;
  }
  // Code 28 selects reason 1; other codes, and a missing error, select reason 0. The reset is
  // handed over as the alert's following step.
  setupController_->displayPairingFailureAlertForReason(error && error->code() == 28 ? 1 : 0, resetStep);
}

void TRVPreferencesAppController::initialPairingFailed(const NSNotification& n) {
  const auto* error = n.userInfo.find("error");
  mgb_vazuda_log().log("Initial pairing failed: %@", error ? *error : Value("Unknown Error"));
  auto resetStep = resetAndDismissStep(true, 15);
  // The reset is reached both ways: as the alert's completion while a flow exists, else at once
  // and without an alert.
  if (setupController_) {
    setupController_->displayGenericPairingFailureAlertWithCompletion(resetStep);
  } else {
    mgb_vazuda_log().log("Initial Pairing Failed: called while _setupController is nil! Resetting silently with no alert.");
    resetStep();
  }
}

// Sets the active watch and what is derived from it, in this order: the remembered version and
// capabilities, the attribute controller, the synced domain, the update flag and the badge. The
// badge comes after the domain because it is read from it. Null means that no watch is active.
void TRVPreferencesAppController::updateActiveWatch(ZRDevice device) {
  const auto oldID = activeWatch_ ? activeWatch_->pairingID() : std::nullopt;
  const auto newID = device ? device->pairingID() : std::nullopt;
  if (oldID != newID) {
    mgb_vazuda_log().log("Active watch %@ -> %@", deviceText(activeWatch_), deviceText(device));
  }
  activeWatch_ = std::move(device);
  // Taken over without a notification, so the next check compares with the new watch: a switch
  // from one watch to another is not mistaken for a change in one of them.
  rememberEssentialProperties();
  // The pages that picture the watch or follow its edition ask the attribute controller.
  MGBVazudaWatchAttributeController::sharedDeviceController().setDevice(activeWatch_);
  updateActiveWatchVazudaDomainAccessor();
  updateActiveWatchCompatibilityState();
  refreshUpdateBadge();
}

void TRVPreferencesAppController::updateActiveWatchCompatibilityState() {
  // While the set-up flow runs, its engine owns the flag: a watch that goes inactive for a
  // moment in the middle of its update does not end the update path.
  if (!activeWatch_) {
    if (!isInSetupFlow()) isUpdatingKivraInSetupFlow_ = false;
    return;
  }
  const auto state = static_cast<std::uint16_t>(
      activeWatch_->property(reg::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0) & 0xFFFF);
  // Reached only with a watch. The state was cut to its low 16 bits, and a watch without the
  // property counts as state 0. The flag is set even during a set-up; only the clearing below is
  // held back.
  if (state == reg::ZRCompatibilityStateUpdate) {
    if (!isUpdatingKivraInSetupFlow_) mgb_vazuda_log().log("Active watch %@ is in its update state", deviceText(activeWatch_));
    isUpdatingKivraInSetupFlow_ = true;
    return;
  }
  // The flag goes only for a paired watch outside a set-up. In the other cases it keeps the value
  // it had.
  if (activeWatch_->isPaired() && !isInSetupFlow()) isUpdatingKivraInSetupFlow_ = false;
}

void TRVPreferencesAppController::updateActiveWatchVazudaDomainAccessor() {
  const auto id = activeWatch_ ? activeWatch_->pairingID() : std::nullopt;
  const auto store = activeWatch_ ? activeWatch_->property(reg::ZRDevicePropertyLocalPairingDataStorePath) : reg::ZRDeviceProperty();
  // Synced settings need the pairing ID and the store path, the latter as a string. If either is
  // missing, the accessor and the panes' device go together, so a pane cannot write into the
  // previous watch's domain.
  if (!id || !store.hasValue() || !store.value()->isString()) {
    domainAccessor_.reset();
    setActiveSyncedDevice(std::nullopt);
    return;
  }
  setActiveSyncedDevice(platform::settings::ZPSDevice{*id, store.value()->stringValue()});
  // Pane changes an earlier run wrote for this watch and never got to send go now.
  platform::settings::ZPSResendUnsentKeys(platform::settings::ZPSDevice{*id, store.value()->stringValue()});
  // The same pairing keeps its accessor. The test stands after the resend above, which therefore
  // takes place at each update of the active watch.
  if (domainAccessor_ && domainAccessor_->pairingID() == id->string()) return;
  domainAccessor_ = platform::SyncedDomainAccessor::make(kVazudaDomain, id->string(), store.value()->stringValue());
  mgb_vazuda_log().log("Updated Active Watch Vazuda Settings Domain Accessor (%@)", id->string());
}

bool TRVPreferencesAppController::hasUpdateAvailable() {
  auto app = shared();
  // Without an app, or without an active watch's domain, no update is reported. The domain is
  // synchronised before the read, so that a badge written since the last time is seen.
  if (!app || !app->domainAccessor_) return false;
  (void)app->domainAccessor_->synchronize();
  return app->domainAccessor_->copyValue(kBadgedForSoftwareUpdateKey).boolValue();
}

void TRVPreferencesAppController::registerForBadgeUpdates() {
  static platform::dispatch::OnceFlag once;
  // Registered once for the process and not for each app object. The callback looks the app up
  // when it runs, so the registration holds none.
  platform::dispatch::once(once, [] {
    auto registration = platform::notify::registerDispatch(kBadgeUpdateNotification, platform::dispatch::Queue::main(),
                                                           [](platform::notify::Token) {
                                                             if (auto app = shared()) app->refreshUpdateBadge();
                                                           });
    if (!registration.ok()) mgb_vazuda_log().error("Could not register for %@", std::string(kBadgeUpdateNotification));
  });
}

void TRVPreferencesAppController::refreshUpdateBadgeWithTab(UITabBarItem* item) {
  registerForBadgeUpdates();
  const bool update = hasUpdateAvailable();
  // The tab and the app's icon get their badge from one reading. The 1 is a mark that an update
  // waits, not a count.
  if (item) item->setBadgeValue(update ? std::optional<std::string>("1") : std::nullopt);
  applicationIconBadgeNumber = update ? 1 : 0;
}

void TRVPreferencesAppController::refreshUpdateBadge() {
  // Before the tabs are composed there is no item to mark, and only the app's icon follows.
  refreshUpdateBadgeWithTab(myWatchViewController_ ? &myWatchViewController_->tabBarItem() : nullptr);
  // Posted inside the process only. The callback that calls this method listens through notify, so
  // this post does not set it off again.
  NSNotificationCenter::defaultCenter().postNotificationName(kBadgeUpdateNotification);
}

void TRVPreferencesAppController::clearVazudaSettingsTabBarItemBadge() {
  // The badge is taken from the tab at once and its key from the watch's domain; otherwise the
  // next refresh would read the key and put the badge back.
  if (myWatchViewController_) myWatchViewController_->tabBarItem().setBadgeValue(std::nullopt);
  if (!domainAccessor_) return;
  (void)domainAccessor_->setValue(kBadgedForSoftwareUpdateKey, Value());
  (void)domainAccessor_->synchronize();
}

std::optional<std::string> TRVPreferencesAppController::oneTimeJumpURL() {
  // A waiting update opens its pane once per badge; the mark goes with the badge, so the
  // next update jumps again.
  if (!domainAccessor_) return std::nullopt;
  (void)domainAccessor_->synchronize();
  // Traced: the first call with a badge finds no mark, sets it and returns the URL; a second call
  // with the same badge finds the mark and returns nothing; a call after the badge has gone
  // removes the mark.
  const bool jumped = domainAccessor_->copyValue(kBadgedForSoftwareUpdateJumpOnceKey).boolValue();
  if (!hasUpdateAvailable()) {
    if (jumped) {
      (void)domainAccessor_->setValue(kBadgedForSoftwareUpdateJumpOnceKey, Value());
      (void)domainAccessor_->synchronize();
    }
    return std::nullopt;
  }
  if (jumped) return std::nullopt;
  (void)domainAccessor_->setValue(kBadgedForSoftwareUpdateJumpOnceKey, Value(true));
  (void)domainAccessor_->synchronize();
  mgb_vazuda_log().log("Jumping once to the waiting software update");
  return std::string(kSoftwareUpdateURL);
}

void TRVPreferencesAppController::refreshActiveWatchFromVeskRegistry() {
  updateActiveWatch(registry()->getActivePairedDevice());
}

void TRVPreferencesAppController::rememberEssentialProperties() {
  essentialProperties_ = activeWatch_ ? std::pair{activeWatch_->property(reg::ZRDevicePropertySystemVersion).valueOrNull(),
                                                 activeWatch_->property(reg::ZRDevicePropertyCapabilities).valueOrNull()}
                                      : std::pair{Value(), Value()};
}

void TRVPreferencesAppController::checkActiveWatchEssentialProperties() {
  // The active watch's version and capabilities as the registry has them now, paired or
  // still pairing: a change is told to the panes that follow them.
  if (!activeWatch_ || !activeWatch_->pairingID()) return;
  auto current = registry()->deviceForPairingID(*activeWatch_->pairingID());
  // The registry no longer has the watch: the remembered values stay, and nothing is told.
  if (!current) return;
  const Value version = current->property(reg::ZRDevicePropertySystemVersion).valueOrNull();
  const Value capabilities = current->property(reg::ZRDevicePropertyCapabilities).valueOrNull();
  // A value that appears for the first time counts as a change as well, which is how a watch still
  // pairing makes its version known.
  const bool versionChanged = !(version == essentialProperties_.first);
  const bool capabilitiesChanged = !(capabilities == essentialProperties_.second);
  // Stored before the notification goes out, so a handler that leads back here finds nothing
  // changed and does not tell it again.
  essentialProperties_ = {version, capabilities};
  if (!versionChanged && !capabilitiesChanged) return;
  mgb_vazuda_log().log("Property (%@) Changed for active device %@",
                       std::string(versionChanged ? reg::ZRDevicePropertySystemVersion : reg::ZRDevicePropertyCapabilities),
                       deviceText(current));
  NSNotificationCenter::defaultCenter().postNotificationName(kTRVActiveDeviceEssentialPropertiesChanged);
  // A watch with its own cellular data needs more of the phone than these phones have.
  const std::uint32_t phone = platform::device::TBGetProductType();
  if (platform::settings::BPSDeviceHasCapabilityForString(platform::settings::BPSCellularDataCapabilityKey, current.get()) &&
      (phone == kTRVOlderCompanionProductTypes[0] || phone == kTRVOlderCompanionProductTypes[1])) {
    newerCompanionRequired();
  }
}

void TRVPreferencesAppController::newerCompanionRequired() {
  // Shown over the set-up only: outside it there is no pairing to give up.
  if (!isInSetupFlow()) {
    mgb_vazuda_log().log("A newer phone is needed for this watch; no set-up to tell it in");
    return;
  }
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("NEWER_COMPANION_NEEDED_TITLE"), std::nullopt,
                                                           UIAlertControllerStyle::Alert);
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Default, [weak](UIAlertAction&) {
    // The reset waits for the user's tap, so the alert can be read over the flow before that goes
    // away.
    if (auto self = weak.lock()) self->resetSetupFlowAnimated(true, 26);
  }));
  setupController_->navigationController()->presentViewController(alert, true, {});
}

void TRVPreferencesAppController::refreshActiveWatchRecord() {
  // Comes before the returns below, because it also serves a watch that is still pairing.
  checkActiveWatchEssentialProperties();
  // The active watch is held as the record it was when it became active. A paired watch
  // that stays active still changes (an update brings a new version, new capabilities):
  // the panes' version and capability rules must read what it is now. Which watch is
  // active, and the pairing flows, stay with their own notices.
  if (!activeWatch_ || !activeWatch_->isPaired()) return;
  auto current = TRVActivePairedDevice(registry());
  // Another pairing ID means a change of watch, which is left to deviceBecameActive.
  if (!current || !current->isPaired() || current->pairingID() != activeWatch_->pairingID()) return;
  // Only the record and the attribute controller are renewed. The essential properties were
  // compared and stored above, so updateActiveWatch with all its side effects is not needed here.
  activeWatch_ = std::move(current);
  MGBVazudaWatchAttributeController::sharedDeviceController().setDevice(activeWatch_);
}

ZRDevice TRVPreferencesAppController::displayDevice() const {
  // The choice goes in steps: the app's active watch if it is paired, then the registry's active
  // device, then the paired watch that was active last. The result is null when none of them
  // exists.
  if (activeWatch_ && activeWatch_->isPaired()) return activeWatch_;
  auto appRegistry = registry();
  if (auto active = appRegistry->getActivePairedDevice()) return active;
  ZRDevice latest;
  double latestDate = -INFINITY;
  for (auto& device : appRegistry->getPairedDevices()) {
    auto date = device->property(reg::ZRDevicePropertyLastActiveDate);
    // A watch without a date counts as -1e300, below any real date. Of one undated and one dated
    // watch the dated one wins; among undated ones the first stays, because an equal value is not
    // greater.
    const double at = date.hasValue() && date.value()->asDate() ? date.value()->asDate()->unixTime() : -1e300;
    if (!latest || at > latestDate) latest = device, latestDate = at;
  }
  return latest;
}

void TRVPreferencesAppController::deviceBecameActive(const NSNotification*) {
  auto current = TRVActivePairedDevice(registry());
  const auto currentID = current ? current->pairingID() : std::nullopt;
  const bool pairing = actively_pairing();
  // Stands before the test for an unchanged ID, so the flow gets its device even when the rest of
  // the notification is ignored. activeWatch_ is still the earlier record at this point.
  if (pairing && activeWatch_ && !activeWatch_->isPaired()) setupController_->setScannedDevice(activeWatch_);
  const auto activeID = activeWatch_ ? activeWatch_->pairingID() : std::nullopt;
  // Two missing IDs are equal too, so no watch before and none now also ends here.
  if (activeID == currentID) {
    mgb_vazuda_log().log("Ignoring DidBecomeActive notification: already has up to date active device.");
    return;
  }
  updateActiveWatch(current);
  // The watch is back in time: the jump to the device list is called off, and the timer's cancel
  // handler gives the settings their touches back.
  if (inactiveDeviceTimerSource_) {
    inactiveDeviceTimerSource_->cancel();
    inactiveDeviceTimerSource_.reset();
  }
  if (!pairing) {
    auto* top = settingsController_->topViewController();
    // The device list may stay open, as its rows are for all watches; another page could still
    // show the previous watch, so the stack goes back to the root.
    if (!top || top->className() != "TRVPairedDeviceListViewController") popToTopLevelSettingsAnimated(true);
    settingsController_->rootListController()->reloadSpecifiers();
  }
}

void TRVPreferencesAppController::deviceBecameInactive(const NSNotification*) {
  mgb_vazuda_log().log("Device became inactive");
  // The app counts the watch as gone at once; only the jump to the device list waits for the
  // timer.
  updateActiveWatch(nullptr);
  if (!actively_pairing()) {
    // The settings take no touches while the jump is pending, so the user cannot push a pane that
    // the jump would then take away. Touches come back in the timer's handler or in its cancel
    // handler.
    _allowInteractionsWithSettingsControllers(false);
    // Only the newest inactive event routes; an earlier timer still armed ends here.
    if (inactiveDeviceTimerSource_) inactiveDeviceTimerSource_->cancel();
    auto timer = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
    std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
    timer->setEventHandler([weak] {
      auto self = weak.lock();
      if (!self) return;
      if (self->inactiveDeviceTimerSource_) {
        // Cancelled and dropped before the route is opened, since deviceBecameActive takes a timer
        // in this member for one that is still pending.
        self->inactiveDeviceTimerSource_->cancel();
        self->inactiveDeviceTimerSource_.reset();
      }
      if (!TRVShouldSkipSetupFlow()) self->processURL("root=ActiveWatch", true);
      self->_allowInteractionsWithSettingsControllers(true);
    });
    timer->setCancelHandler([weak] {
      if (auto self = weak.lock()) self->_allowInteractionsWithSettingsControllers(true);
    });
    timer->scheduleOnce(kInactiveDeviceDelay, kInactiveDeviceDelay / 10);
    timer->start();
    inactiveDeviceTimerSource_ = timer;
  }
  // With the last watch gone the My Watch tab has to turn into the get-started page.
  if (registry()->getPairedDevices().empty()) refreshTabBar();
}

void TRVPreferencesAppController::_allowInteractionsWithSettingsControllers(bool allow) {
  interactionAllowed_ = allow;
  if (settingsController_) settingsController_->view()->setUserInteractionEnabled(allow);
  if (settingsSplitViewController_) settingsSplitViewController_->view()->setUserInteractionEnabled(allow);
}

void TRVPreferencesAppController::veskRegistryStatusChanged(const NSNotification& n) {
  const std::int64_t status = n.userInfo.get(ZRPairedDeviceRegistryStatusKey).int64Value();
  mgb_vazuda_log().log("Registry status %d", status);
  // A status other than unpairing closes the page. When none is open, the dismissal returns at
  // once, so this may be called for each change of status.
  if (status == ZRRegistryStatusUnpairing) {
    presentUnpairingViewControllerAnimated(true);
  } else {
    dismissUnpairingViewControllerAnimated(true);
  }
}

// ---- URL intake and routing ------------------------------------------------------------

bool TRVPreferencesAppController::applicationOpenURL(UIApplication&, const std::string& url, const platform::Dictionary& options) {
  // Taken, to be opened once the app shows its first screen.
  if (holdUntilLaunched([this, url, options](UIApplication& app) { applicationOpenURL(app, url, options); })) return true;
  const std::string source = options.get(UIApplicationOpenURLOptionsSourceApplicationKey).stringValue();
  const Value annotation = options.get(UIApplicationOpenURLOptionsAnnotationKey);
  // A card to set up on the watch, from the payment-pass agent: set-up's own payment page
  // asks for it, so it is taken during the set-up too. The agent answers the page once the
  // card is stored (or not).
  if (auto card = platform::passes::ZQBWatchProvisioningPassUniqueID(url)) {
    const ZRDevice watch = TRVActivePairedDevice(registry());
    const std::string pairing = watch && watch->pairingID() ? watch->pairingID()->string() : std::string();
    mgb_vazuda_log().log("Setting up the phone's card %{public}@ on the watch", *card);
    platform::passes::ZQBWatchProvisioning::provision(*card, pairing, nullptr);
    // Within a set-up the work ends here, as its payment page waits for the agent's answer.
    // Outside one the URL goes on to the routing below.
    if (isInSetupFlow()) return true;
  }
  if (isInSetupFlow()) {
    mgb_vazuda_log().log("Skipped URL handling because Setup was active: %@ (from sourceApplication %@)", url, source);
    return false;
  }
  mgb_vazuda_log().log("Launched by %@ with URL: %@", source, url);
  if (source == platform::appcatalog::kLSNearbySharingServiceBundleIdentifier) {
    const auto mark = url.find('?');
    const std::string query = mark == std::string::npos ? std::string() : url.substr(mark + 1);
    std::optional<std::string> action;
    std::size_t from = 0;
    // Splits the query at "&" and stops at the first action. In "a=1&action=StartPairing" the
    // first part is "a=1", from moves to 4, and the second part matches. At the last part find
    // gives npos, which min brings back to the length, and from then passes the end. An empty
    // query is looked at once, as one empty part.
    while (!action && from <= query.size()) {
      const auto end = std::min(query.find('&', from), query.size());
      const std::string part = query.substr(from, end - from);
      const auto equals = part.find('=');
      // Exactly two pieces: a key and a value, with no second "=".
      if (equals != std::string::npos && part.find('=', equals + 1) == std::string::npos && part.substr(0, equals) == "action") {
        action = part.substr(equals + 1);
      }
      from = end + 1;
    }
    if (action == "StartPairing") {
      presentNewPairingFlowIfPossibleWithAnimation(true);
      mgb_vazuda_log().log("Launched to Prox Pairing");
      return true;
    }
    // A URL the app did nothing with is not reported as opened.
    mgb_vazuda_log().log("Unsupported URL query: %@", query);
    return false;
  }
  // applicationWillEnterForeground leaves the open panes alone while this is set. It is cleared
  // when the app resigns.
  loadingExternalURL_ = true;
  auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  // URL schemes ignore case, so "VAZUDA:" must do the same as "vazuda:". The cast is needed
  // because tolower is undefined for a negative char.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "vazuda") {
    processURL(url);
  } else if (scheme == "facegallery") {
    setSelectedTabBarViewController(galleryViewController_);
  } else {
    // Other schemes go to the store pages, and so does a URL without a colon, whose scheme is
    // empty here.
    appStoreController_->openURL(url, source, annotation);
  }
  mgb_vazuda_log().log("URL: %@ Will Open: %@ (from sourceApplication %@)", url, true, source);
  return true;
}

std::optional<std::string> TRVPreferencesAppController::urlForActivity(const NSUserActivity& activity) {
  // "%23" is the percent-encoded "#", so the root carries an offset of 0 in the form that
  // generateURL writes.
  if (activity.activityType == "com.orvek.vesk.ovari.provisioning") return "vazuda:root=com.orvek.VeskOvariVazudaSettings%230";
  return std::nullopt;
}

bool TRVPreferencesAppController::applicationContinueUserActivity(
    UIApplication& application, const NSUserActivity& activity,
    std::function<void(const std::vector<std::shared_ptr<UIResponder>>&)>) {
  mgb_vazuda_log().log("application:continueUserActivity:restorationHandler: - %@; %@", activity.activityType,
                       Value(activity.userInfo));
  if (auto url = urlForActivity(activity)) {
    mgb_vazuda_log().log("Opening URL %@ from continuity", *url);
    // Goes through the ordinary intake with no options, so a set-up under way turns it down like
    // another URL.
    applicationOpenURL(application, *url, {});
  } else if (settingsController_) {
    settingsController_->popToRootViewControllerAnimated(false);
  }
  return true;
}

// Opens the pane a URL names: root picks a row of the root list, path the rows below it, one pane
// for each item. Panes already open are reused as far as they match, and the rest is pushed. No
// pane is opened without a root, before the settings exist, or for a row that is missing or
// disabled; a path that cannot be followed further stops at the last pane found.
void TRVPreferencesAppController::processURL(const std::string& url, bool animated, bool) {
  // Noted before the returns below, because it holds back the registry's unpair dialog even when
  // the URL opens no pane.
  if (TRVLaunchedByValueForURL(url) == kLaunchedByVeskRegistry) launchedByVeskRegistry_ = true;
  auto pairs = TRVKeyValueDictionaryForURL(url);
  auto rootIt = pairs.find("root");
  if (rootIt == pairs.end() || !settingsController_) return;
  const auto root = TRVObjectAndOffsetForURLPair(rootIt->second);
  auto list = settingsController_->rootListController();
  // rfind with position 0 is a test for a prefix: an object that begins with "ROOT" means the root
  // list itself.
  if (root.object.rfind("ROOT", 0) == 0) {
    settingsController_->popToRootViewControllerAnimated(false);
    return;
  }
  // A wrist app's settings may be named by its settings bundle rather than its row.
  auto row = list->specifierForID(root.object);
  if (!row) row = list->specifierForBundle(root.object);
  if (!row || !row->isEnabled()) return;
  // The My Watch tab holds the settings only while a watch is paired; a URL for a pane
  // still shows the tab.
  if (rootViewController_ && myWatchViewController_ == settingsSplitViewController_) {
    setSelectedTabBarViewController(settingsSplitViewController_);
  }
  const auto path = TRVPathItems(pairs.count("path") ? pairs["path"] : std::string());
  // Reuse what is already open: pop to the deepest pane that matches the URL.
  const auto& stack = settingsController_->viewControllers();
  // matched is the index on the stack of the deepest pane to keep, and 0 means that none fits.
  // With root, A, B, C open and a URL for A with the path B, D it becomes 1 for A and 2 for B, and
  // stops at C, which is not D. C is popped and D pushed.
  std::size_t matched = 0;
  auto paneID = [](UIViewController* vc) -> std::string {
    auto* page = dynamic_cast<platform::settings::PSListController*>(vc);
    return page && page->specifier() ? page->specifier()->identifier() : std::string();
  };
  if (stack.size() >= 2 && paneID(stack[1].get()) == root.object) {
    matched = 1;
    // Path item matched - 1 belongs to stack position matched + 1, because the stack also holds
    // the root list and the root pane. Both bounds come first, so neither array is read past its
    // end.
    while (matched < path.size() + 1 && matched + 1 < stack.size() &&
           paneID(stack[matched + 1].get()) == path[matched - 1].object) {
      ++matched;
    }
    settingsController_->popToViewController(stack[matched].get(), false);
  } else {
    settingsController_->popToRootViewControllerAnimated(false);
  }
  std::shared_ptr<UIViewController> destination =
      matched ? settingsController_->viewControllers().back() : nullptr;
  if (!matched) {
    destination = list->controllerForSpecifier(row);
    if (!destination) return;
    // Only the last push of a route is animated, since pushes that follow at once would overlap
    // with it. This is the last one only when there is no path.
    settingsController_->pushViewController(destination, animated && path.empty());
  }
  // matched counts the root pane as well: with 2, path item 0 is already open and the loop goes on
  // at item 1.
  std::size_t pathIndex = matched ? matched - 1 : 0;
  // This first path item is not looked up as a row: the device list opens the active watch's
  // details itself, and the rest of the path is not used.
  if (auto* devices = dynamic_cast<TRVPairedDeviceListViewController*>(destination.get());
      devices && !path.empty() && path.front().object == "ActiveWatchSpecialCase") {
    devices->pushActiveDeviceDetails();
    return;
  }
  for (; pathIndex < path.size(); ++pathIndex) {
    // A page that is no list, an item without a row or a row without a controller ends the route,
    // and the panes opened so far stay.
    auto* pane = dynamic_cast<platform::settings::PSListController*>(destination.get());
    if (!pane) break;
    auto next = pane->specifierForID(path[pathIndex].object);
    if (!next) break;
    auto controller = pane->controllerForSpecifier(next);
    if (!controller) break;
    settingsController_->pushViewController(controller, animated && pathIndex + 1 == path.size());
    if (auto* list = dynamic_cast<platform::settings::PSListController*>(controller.get()); list && path[pathIndex].offsetValue) {
      // A negative offset, as a list has while it bounces at the top, is raised to 0: -12 becomes
      // 0.
      list->setDesiredVerticalContentOffset(std::max(0.0, *path[pathIndex].offsetValue));
    }
    destination = controller;
  }
}

// Saves the open panes as a URL that processURL can follow, together with the time. With A
// scrolled to 120 and B at the top this is "vazuda:root=A#120&path=B#0", and a further pane C adds
// "/C#0". On the root list it is "vazuda:" alone.
std::string TRVPreferencesAppController::generateURL() {
  const auto& stack = settingsController_->viewControllers();
  std::string url = "vazuda:";
  if (stack.size() >= 2) {
    auto offsetOf = [](UIViewController* vc) {
      auto* list = dynamic_cast<platform::settings::PSListController*>(vc);
      return list ? list->verticalContentOffset() : 0.0;
    };
    char number[32];
    for (std::size_t i = 1; i < stack.size(); ++i) {
      auto* page = dynamic_cast<platform::settings::PSListController*>(stack[i].get());
      if (!page || !page->specifier()) continue;
      // A pane that must not be shown on the way back ends the URL, since the panes above it are
      // reached only through it.
      if (!page->canBeShownFromSuspendedState()) break;
      // The format writes a whole number without a decimal point: 120.4 becomes "#120". snprintf
      // keeps to the buffer's size.
      std::snprintf(number, sizeof number, "#%0.0f", offsetOf(page));
      url += (i == 1 ? "root=" : i == 2 ? "&path=" : "/") + page->specifier()->identifier() + number;
    }
  }
  (void)defaults().setAppValue(kPreferencePositionKey, Value(url), kVazudaDomain);
  (void)defaults().setAppValue(kPreferencePositionTimeStampKey,
                               Value(static_cast<std::int64_t>(platform::Date::now().unixTime())),
                               kVazudaDomain);
  (void)defaults().synchronize(kVazudaDomain);
  return url;
}

void TRVPreferencesAppController::popToTopLevelSettingsAnimated(bool animated) {
  if (settingsController_) settingsController_->popToRootViewControllerAnimated(animated);
}

// ---- Background time during pairing ----------------------------------------------------

void TRVPreferencesAppController::_extendBackgroundAssertion() {
  // In the sync trap the timer must not run: its end would reset a set-up that is already in its
  // sync.
  if (syncTrapEnabled_) {
    mgb_vazuda_log().log("Timeout extension denied: SyncTrapped.");
    _cancelBackgroundAssertionTimeout();
    return;
  }
  mgb_vazuda_log().log("Timeout extension granted.");
  // The earlier timer goes first, so one is armed at a time and each grant starts the full
  // kBackgroundBound again.
  if (taskCompletionTimeout_) taskCompletionTimeout_->cancel();
  taskCompletionTimeout_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  taskCompletionTimeout_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->expireTaskAssertion();
  });
  taskCompletionTimeout_->scheduleOnce(kBackgroundBound);
  taskCompletionTimeout_->start();
}

void TRVPreferencesAppController::_cancelBackgroundAssertionTimeout() {
  mgb_vazuda_log().log("Cancel background bound of task %lu", backgroundTaskID_);
  // Stops the timer only. The background task itself is ended by the callers, which know whether
  // they still need it.
  if (taskCompletionTimeout_) taskCompletionTimeout_->cancel(), taskCompletionTimeout_.reset();
}

void TRVPreferencesAppController::updateForRemoteActivity() {
  if (backgroundTaskID_ == UIBackgroundTaskInvalid) return;
  // Signs of life from the other side renew the bound, but only with a background task held, a
  // pairing under way and the sync not yet completed.
  if (actively_pairing() && !syncTrapCompleted_) _extendBackgroundAssertion();
}

void TRVPreferencesAppController::setSyncTrapEnabled(bool enabled) {
  syncTrapEnabled_ = enabled;
  if (enabled) {
    mgb_vazuda_log().log("Entered SyncTrap");
    _cancelBackgroundAssertionTimeout();
  } else if (backgroundTaskID_ != UIBackgroundTaskInvalid) {
    // Leaving the trap gives the background task back. The ID is then set to invalid, so that
    // another path does not end the same task again.
    endBackgroundTask(backgroundTaskID_);
    mgb_vazuda_log().log("Exited SyncTrap and released assertion: %lu!", backgroundTaskID_);
    backgroundTaskID_ = UIBackgroundTaskInvalid;
  }
}

void TRVPreferencesAppController::expireTaskAssertion() {
  mgb_vazuda_log().log("Vazuda Released Background Assertion!");
  if (taskCompletionTimeout_) taskCompletionTimeout_->cancel(), taskCompletionTimeout_.reset();
  // Without a background task there is no time to give back, and the set-up is left alone.
  if (backgroundTaskID_ == UIBackgroundTaskInvalid) return;
  mgb_vazuda_log().log("Setup Background Assertion Expired - Reset Setup Flow!");
  // A pairing that is not finished is reset with event 11, dismissed, and explained in an alert.
  // In the other case, with no set-up or a watch already paired, the reset uses event 7 and no
  // alert comes.
  if (isInSetupFlow() && !(activeWatch_ && activeWatch_->isPaired())) {
    resetSetupFlowAnimated(false, 11);
    dismissSetupFlowComplete(false, false);
    std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
    // The dismissal above queues its work on the main queue. The alert follows a tenth of a second
    // later, so that it is presented over the tabs and not over the flow that is being taken down.
    platform::dispatch::Queue::main()->after(0.1, [weak] {
      auto self = weak.lock();
      if (!self) return;
      auto alert = UIAlertController::alertControllerWithTitle(
          TRVLocalizedString("GENERIC_PAIRING_FAILURE_ALERT_TITLE"),
          TRVLocalizedString("BACKGROUND_EXPIRY_PAIRING_FAILURE_ALERT_BODY"), UIAlertControllerStyle::Alert);
      alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("GENERIC_PAIRING_FAILURE_ALERT_START_OVER"),
                                                      UIAlertActionStyle::Default));
      self->presentAlert(alert, true);
    });
  } else {
    resetSetupFlowAnimated(false, 7);
  }
  // Ended last, because the app may be suspended as soon as the task is given back, and the reset
  // above has to run before that.
  endBackgroundTask(backgroundTaskID_);
  backgroundTaskID_ = UIBackgroundTaskInvalid;
}

// ---- Life cycle ------------------------------------------------------------------------

void TRVPreferencesAppController::applicationDidBecomeActive(UIApplication&) {
  // Before the launch is finished the tabs and settings do not exist. The event is held, and this
  // method then runs again from the top.
  if (holdUntilLaunched([this](UIApplication& app) { applicationDidBecomeActive(app); })) return;
  if (!isInSetupFlow() || !setupController_->hasStartedPairing()) {
    if (getStartedViewController_ && getStartedViewController_->parentViewController()) {
      getStartedViewController_->startAnimating();
    } else {
      pullPairedWatchAssets();
    }
  }
  // The timer goes before the task, so it cannot run out and reset a flow the user has just come
  // back to.
  _cancelBackgroundAssertionTimeout();
  if (backgroundTaskID_ != UIBackgroundTaskInvalid) {
    mgb_vazuda_log().log("Vazuda Released Background Assertion!");
    endBackgroundTask(backgroundTaskID_);
    backgroundTaskID_ = UIBackgroundTaskInvalid;
  }
  presentGetConnectedAlertIfNeeded();
  // The first activation after a launch only settles the registry's dialog. Later ones, after a
  // resignation, renew the wake and power registrations as well.
  if (firstLaunch_) {
    retriggerZRAlertIfNeeded();
    firstLaunch_ = false;
  } else if (settingsWasResigned_) {
    settingsWasResigned_ = false;
    // Made at the first return and kept from then on; the destructor removes it.
    if (!wakeObserver_) {
      std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
      wakeObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(kPreferencesSystemDidWake, nullptr,
                                                                               [weak](const NSNotification&) {
                                                                                 if (auto self = weak.lock()) self->systemDidWake();
                                                                               });
    }
    // The registration went when the app resigned; without it no wake would reach the
    // observer just installed.
    _registerForPowerNotifications();
    NSNotificationCenter::defaultCenter().postNotificationName("com.orvek.PreferencesApp.willBecomeActive");
    // A short resignation, such as a system alert over the app, leaves backgrounded_ false and
    // does not bring the dialog again.
    if (backgrounded_ && !isInSetupFlow()) retriggerZRAlertIfNeeded();
    backgrounded_ = false;
    _presentMigrationWaitingFlowIfNeeded();
  }
}

void TRVPreferencesAppController::retriggerZRAlertIfNeeded() {
  // A URL that says the registry itself launched the app holds the dialog back once. The flag is
  // cleared either way, so the next return asks again.
  if (launchedByVeskRegistry_) {
    mgb_vazuda_log().log("Skipped showing ZRPairedDeviceRegistry retriggerUnpairInfoDialog");
  } else {
    mgb_vazuda_log().log("ZRPairedDeviceRegistry retriggerUnpairInfoDialog");
    registry()->retriggerUnpairInfoDialog();
  }
  launchedByVeskRegistry_ = false;
}

void TRVPreferencesAppController::applicationWillResignActive(UIApplication&) {
  if (holdUntilLaunched([this](UIApplication& app) { applicationWillResignActive(app); })) return;
  if (getStartedViewController_) getStartedViewController_->stopAnimating();
  settingsWasResigned_ = true;
  // The mark of an external URL lasts for one stay in the foreground.
  loadingExternalURL_ = false;
  _deregisterForPowerNotifications();
  NSNotificationCenter::defaultCenter().postNotificationName("com.orvek.PreferencesApp.willResignActive");
}

void TRVPreferencesAppController::applicationDidEnterBackground(UIApplication&) {
  if (holdUntilLaunched([this](UIApplication& app) { applicationDidEnterBackground(app); })) return;
  // Running for events only is no visit to the background in the user's sense, so the dialog is
  // not repeated for it.
  if (!isSuspendedEventsOnly()) backgrounded_ = true;
  // Three cases: without a pairing under way the position is saved; in or after the sync trap the
  // timer and the task are released; in the middle of a pairing a task is held under the bound.
  // During an update inside the set-up none of them applies.
  if (!isUpdatingKivraInSetupFlow_) {
    if (!isInSetupFlow() || !setupController_->hasStartedPairing()) {
      generateURL();
    } else if (syncTrapEnabled_ || syncTrapCompleted_) {
      mgb_vazuda_log().log("Backgrounding over SyncTrap");
      _cancelBackgroundAssertionTimeout();
      if (backgroundTaskID_ != UIBackgroundTaskInvalid) endBackgroundTask(backgroundTaskID_);
      backgroundTaskID_ = UIBackgroundTaskInvalid;
    } else {
      // Only the bound starts anew; a background task that is already held is kept and not taken
      // twice.
      _extendBackgroundAssertion();
      // The bound ends the flow before the system would take the task away.
      if (backgroundTaskID_ == UIBackgroundTaskInvalid) backgroundTaskID_ = beginBackgroundTaskWithName("Vazuda-Setup-Flow", [] {});
      mgb_vazuda_log().log("Vazuda Background Assertion: %lu", backgroundTaskID_);
      // The system gave no task, so the app may be suspended at once: the snapshot and the
      // position are prepared as on an ordinary way out.
      if (backgroundTaskID_ == UIBackgroundTaskInvalid) {
        NSNotificationCenter::defaultCenter().postNotificationName("preferencesPrepareForSnapshotNotification");
        generateURL();
      }
    }
  }
  _refreshShortCuts();
}

void TRVPreferencesAppController::applicationWillEnterForeground(UIApplication&) {
  if (holdUntilLaunched([this](UIApplication& app) { applicationWillEnterForeground(app); })) return;
  postForAutomation("appDidStart");
  // With no watch paired and no update under way there is no settings position to judge, so the
  // stored one is left alone.
  if (backgroundTaskID_ == UIBackgroundTaskInvalid && registry()->getPairedDevices().empty() &&
      !TRVShouldSkipSetupFlow() && !isUpdatingKivraInSetupFlow_) {
    mgb_vazuda_log().log("Foreground Pre-Setup!");
    return;
  }
  if (isSuspendedUnderLock() || isInSetupFlow()) return;
  // Read here and emptied just below, so it serves one return only. The open panes are still in
  // memory; the URL is used to check that the root row they hang on still exists.
  const std::string position = defaults().getAppStringValue(kPreferencePositionKey, kVazudaDomain);
  (void)defaults().setAppValue(kPreferencePositionKey, Value(""), kVazudaDomain);
  timeoutLimit_ = defaults().getAppDoubleValue(kPreferenceTimeoutLimitKey, kVazudaDomain);
  bool present = false;
  const auto stamp = defaults().getAppIntegerValue(kPreferencePositionTimeStampKey, kVazudaDomain, &present);
  // Without a stamp the time counts from 1970 and is far beyond the limit; the test of present
  // below lets that case through all the same.
  const double elapsed = platform::Date::now().unixTime() - static_cast<double>(present ? stamp : 0);
  bool resolved = false;
  if (auto jump = oneTimeJumpURL()) {
    // Marks the jump like an external URL, so that the pop below does not close the update pane it
    // opens.
    loadingExternalURL_ = true;
    processURL(*jump);
  } else if (!present || elapsed < timeoutLimit_) {
    auto pairs = TRVKeyValueDictionaryForURL(position);
    if (auto it = pairs.find("root"); it != pairs.end()) {
      resolved = settingsController_->rootListController()->specifierForID(TRVObjectAndOffsetForURLPair(it->second).object) != nullptr;
    }
  }
  // The stack goes back to the root unless a URL opened a pane, the saved root row was found, or
  // the return is within the limit while the split view is expanded. With a limit of 480, a return
  // after 300 seconds whose row is still there keeps its panes; one after 600 seconds does not.
  if (!loadingExternalURL_ && !resolved && !(elapsed < timeoutLimit_ && !settingsSplitViewController_->isCollapsed())) {
    settingsController_->popToRootViewControllerAnimated(false);
  }
  (void)defaults().synchronize(kVazudaDomain);
}

void TRVPreferencesAppController::applicationWillSuspendForEventsOnly(UIApplication&) {
  // Remembered until the app resumes, and the power messages stop in the meantime.
  isLocked_ = isSuspendedUnderLock();
  _deregisterForPowerNotifications();
}

// ---- System power ----------------------------------------------------------------------

namespace {
// The connection of the first registration that was called, kept for the process.
std::atomic<platform::power::io_connect_t> powerHandle{0};

void powerCallback(void* reference, platform::power::io_service_t, std::uint32_t messageType, void* argument) {
  namespace power = platform::power;
  // The handle is 0 after each registration. The first message then fetches the connection from
  // the object passed as reference, which is the app; later messages use the stored one.
  if (powerHandle.load() == 0 && reference) {
    powerHandle = static_cast<TRVPreferencesAppController*>(reference)->rootDomainConnect();
  }
  switch (messageType) {
    // Both sleep messages have to be answered with the argument they brought, or the system waits
    // for a time-out before it goes to sleep.
    case power::kIOMessageCanSystemSleep:
    case power::kIOMessageSystemWillSleep:
      // Sleep is never vetoed: the pairing's own background time covers what must go on.
      power::IOAllowPowerChange(powerHandle.load(), reinterpret_cast<std::intptr_t>(argument));
      break;
    case power::kIOMessageSystemHasPoweredOn:
      NSNotificationCenter::defaultCenter().postNotificationName(kPreferencesSystemDidWake);
      break;
    default:
      break;
  }
}
}  // namespace

void TRVPreferencesAppController::_registerForPowerNotifications() {
  namespace power = platform::power;
  // pmPort_ also marks a live registration, so a second call does nothing until the first is taken
  // back.
  if (pmPort_) return;
  rootDomainConnect_ = power::IORegisterForSystemPower(this, &pmPort_, &powerCallback, &pmNotifier_);
  if (!rootDomainConnect_) {
    // After a failure the port is null again, and the next call can try once more.
    pmPort_ = nullptr;
    return;
  }
  // A new registration answers with its own connection.
  powerHandle = 0;
  // Until the port has a queue no message is delivered; from here on they come on the main queue,
  // where the app's other work runs.
  power::IONotificationPortSetDispatchQueue(pmPort_, platform::dispatch::Queue::main());
}

void TRVPreferencesAppController::_deregisterForPowerNotifications() {
  namespace power = platform::power;
  if (!pmPort_) return;
  // Taken apart in order: the notifier first, then the port it delivers through, and the
  // connection last. The cleared members let a later registration start afresh.
  power::IODeregisterForSystemPower(&pmNotifier_);
  power::IONotificationPortDestroy(pmPort_);
  pmPort_ = nullptr;
  power::IOServiceClose(rootDomainConnect_);
  rootDomainConnect_ = 0;
}

void TRVPreferencesAppController::presentMigrationFlowIfPossible() { presentMigrationFlow(false); }

void TRVPreferencesAppController::presentMigrationFlowForConsentedWatch() { presentMigrationFlow(true); }

void TRVPreferencesAppController::presentMigrationFlow(bool consentGiven) {
  std::weak_ptr<TRVPreferencesAppController> weak = weak_from_this();
  presentGetConnectedAlertIfNeededWithCompletion([weak, consentGiven](bool goOn) {
    auto self = weak.lock();
    if (!self || !goOn) return;
    // Set only around the call: the new flow gets its copy at once, and a flow opened later does
    // not inherit the consent. It is set here and not before the alert, which the user may cancel.
    self->migrationConsentGiven_ = consentGiven;
    self->tappedStartForMode(TRVSetupModeMigration, true);
    self->migrationConsentGiven_ = false;
  });
}

void TRVPreferencesAppController::_presentMigrationWaitingFlowIfNeeded() {
  // A watch the user agreed to move here, with none paired yet: the phone waits for it to
  // come close, and the set-up says so instead of offering a new pairing.
  const auto appRegistry = registry();
  const auto consented = appRegistry->getPendingMigrationDevices().size();
  const auto paired = appRegistry->getPairedDevices().size();
  mgb_vazuda_log().log("presentMigrationWaitingFlowIfNeeded? consentedDevices %@ pairedDevices %@",
                       static_cast<std::int64_t>(consented), static_cast<std::int64_t>(paired));
  // One watch consented and none paired opens the waiting flow; with a watch already paired, or
  // with nobody's consent, nothing opens.
  if (paired == 0 && consented > 0) {
    // The page waits for the watches already consented to; it asks no consent for another.
    migrationConsentGiven_ = true;
    presentSetupFlowWithMode(TRVSetupModeMigration, true);
    migrationConsentGiven_ = false;
  }
}

void TRVPreferencesAppController::systemDidWake() {
  mgb_vazuda_log().log("systemDidWake:");
  if (settingsController_) settingsController_->didWake();
}

void TRVPreferencesAppController::applicationDidResumeForEventsOnly(UIApplication&) { isLocked_ = false; }

void TRVPreferencesAppController::applicationWillTerminate(UIApplication&) {
  // The position saved after this is empty, which names no root for processURL, so the next launch
  // starts at the root list.
  if (settingsController_) settingsController_->popToRootViewControllerAnimated(false);
  (void)defaults().setAppValue(kPreferencePositionKey, Value(""), kVazudaDomain);
  (void)defaults().synchronize(kVazudaDomain);
}

}  // namespace vazuda
