/*
 * Wires the application together at launch and afterwards turns outside requests into tab changes.
 * Launch makes the window and the profile, builds the tabs around that profile, replays the saved
 * state and then starts the first-run chain, whose links each begin when the one before has left
 * the screen. URLs, quick actions and continued activities meet at
 * restoreToBaseStateAndSelectTabAtIndex, which clears what is in the way before it switches tab.
 * Two pointers double as state: guidrelNavigationController_ is set while onboarding is up, and
 * medicalIDNavigationController_ stays null when that tab does not exist. Closures kept by other
 * objects mostly hold the delegate weakly, since it owns those objects.
 */
#include "apps/Viduva/app/QMAppDelegate.h"

#include "apps/Viduva/Models/Data/QMStoreDataProvider.h"
#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"
#include "apps/Viduva/app/QMGuidrelFlow.h"

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/log/Log.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIStateRestoration.h"

namespace viduva {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;
using platform::healthui::SMBehavior;

namespace {

platform::log::Logger& appLog() { return platform::log::Logger::get("com.orvek.Viduva", "app"); }

// The complete favorites in store demo mode: whatever was there is removed before these are set.
const long kStoreDemoFavorites[] = {86, 8, 85, 58, 22, 90};

std::string resourceSpecifier(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return {};
  std::string rest = url.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  return rest;
}

}  // namespace

// The factory keeps its own copy of the clients and puts them in clients_ before anyone can launch
// the app, because launch hands them to the profile. The object is its own delegate, hence the
// weak registration: owning itself, it could never be freed.
void QMAppDelegate::registerClass(QMAppClients clients) {
  ui::UIClassRegistry::registerApplicationClass(kQMAppDelegateClass, [clients = std::move(clients)] {
    auto app = std::make_shared<QMAppDelegate>();
    app->clients_ = clients;
    app->setWeakDelegate(app);
    return app;
  });
}

// Null when the running application's delegate is of another class, so a caller must check.
std::shared_ptr<QMAppDelegate> QMAppDelegate::shared() {
  return std::dynamic_pointer_cast<QMAppDelegate>(ui::UIApplication::sharedApplication().delegate());
}

// The order matters. The profile needs clients_, buildUI needs both the window and the profile,
// and the export cleanup needs the tab bar controller that buildUI makes. consolidation_ must
// exist before the first-run chain starts, since with neither onboarding nor splash due the chain
// goes straight to the consolidation alert, which does nothing without it.
bool QMAppDelegate::applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const Dictionary&) {
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  window_->setBackgroundColor(ui::UIColor::whiteColor());
  profile_ = std::make_shared<QMProfile>(clients_);
  QMStoreDataProvider::startSharedInstanceForLaunch();
  buildUI();
  // An export the app's end cut short leaves its files; they go before anything else.
  tabBarController_->exportManager().cleanupExportFiles();
  shortcutItems.clear();
  consolidation_ = std::make_shared<QMContactConsolidationController>(profile_, tabBarController_);
  showFirstRunChain();
  restoreStoreDemoModeFavoritesIfNeeded();
  // Set before the refresh below, so that no change the refresh brings is missed. The closure is
  // kept by an object the profile owns, and the delegate owns the profile, so a strong capture
  // would be a cycle. A count of 0 clears the badge instead of showing "0".
  profile_->notificationManager().onChange = [weak = std::weak_ptr<QMAppDelegate>(shared_from_this())] {
    auto self = weak.lock();
    if (!self || !self->medicalIDNavigationController_) return;
    const auto count = self->profile_->notificationManager().badgeCount(QMNotificationManager::kEmergencySOSDomain);
    self->medicalIDNavigationController_->tabBarItem().setBadgeValue(count > 0 ? std::optional<std::string>(std::to_string(count))
                                                                               : std::nullopt);
  };
  profile_->notificationManager().refresh({});
  return true;
}

void QMAppDelegate::buildUI() {
  auto profileScreen = std::make_shared<QMProfileTableViewController>(profile_);
  profileNavigationController_ = std::make_shared<ui::UINavigationController>(profileScreen);
  std::weak_ptr<QMAppDelegate> weak = shared_from_this();
  // The tab bar controller is not made yet at this point; the closure reads it only when an export
  // is asked for.
  profileScreen->onExport = [weak](const std::shared_ptr<ui::UIViewController>& presenter) {
    if (auto self = weak.lock()) self->tabBarController_->verifyExportWithPresentingViewController(presenter);
  };
  // Keyed by tab position: the map iterates in ascending key order, so the tabs come out in the
  // order QMIndexForTab gives, whatever order they are built in below. A tab left out closes up
  // the list.
  std::map<long, std::shared_ptr<ui::UIViewController>> tabs;
  todayViewController_ = std::make_shared<QMTodayViewController>(profile_);
  todayViewController_->onProfileTapped = [weak] {
    if (auto self = weak.lock()) self->presentProfileViewController();
  };
  // In a navigation stack of its own over the month calendar: a row opens its type's detail,
  // and the all-data list from there.
  todayNavigationController_ = std::make_shared<ui::UINavigationController>(todayViewController_->monthViewController());
  todayNavigationController_->pushViewController(todayViewController_, false);
  todayNavigationController_->tabBarItem().setTitle("Today");
  tabs[QMIndexForTab(2)] = todayNavigationController_;
  auto data = std::make_shared<QMRaveruRataViewController>(profile_);
  dataNavigationController_ = std::make_shared<ui::UINavigationController>(data);
  dataNavigationController_->tabBarItem().setTitle("Health Data");
  tabs[QMIndexForTab(0)] = dataNavigationController_;
  sourcesNavigationController_ = std::make_shared<ui::UINavigationController>(std::make_shared<QMSourcesViewController>(profile_));
  sourcesNavigationController_->tabBarItem().setTitle("Sources");
  tabs[QMIndexForTab(3)] = sourcesNavigationController_;
  // Without telephony the controller stays null, and the badge, URL and quick-action code test it
  // for that.
  if (SMBehavior::hasTelephonyCapability()) {
    medicalIDNavigationController_ =
        std::make_shared<ui::UINavigationController>(std::make_shared<QMMedicalIDViewController>(profile_));
    medicalIDNavigationController_->tabBarItem().setTitle("Medical ID");
    tabs[QMIndexForTab(1)] = medicalIDNavigationController_;
    platform::healthui::SMOrganDonationConnectionManager::refreshOrganDonationFeatureAvailability();
  }
  tabBarController_ = std::make_shared<QMTabBarController>(profile_);
  tabBarController_->setUp();
  std::vector<std::shared_ptr<ui::UIViewController>> ordered;
  for (auto& [index, vc] : tabs) ordered.push_back(vc);
  tabBarController_->setViewControllers(ordered);
  tabBarController_->noDoubleTapViewController = medicalIDNavigationController_;
  // The manager gets a plain pointer; tabBarController_ keeps the ownership.
  profile_->userActivityManager().setRootViewController(tabBarController_.get());
  // Before the window shows: its first appearance records the tab it shows.
  restoreState();
  // Set after restoreState, so replaying the saved state does not write it out again midway, and
  // before the window shows, so the first tab recorded is saved.
  profile_->userActivityManager().onChange = [weak] {
    if (auto self = weak.lock()) self->saveState();
  };
  window_->setRootViewController(tabBarController_);
  window_->makeKeyAndVisible();
  std::string order;
  for (const auto& vc : ordered) order += (order.empty() ? "" : ", ") + vc->tabBarItem().title();
  appLog().log("Tabs: %{public}@", order);
}

// A missing file is the normal first launch and passes without a log line; other read errors are
// logged. Either way the tabs stay as built.
void QMAppDelegate::restoreState() {
  auto coder = ui::UIStateRestorationCoder::read(platform::files::devicePath(kQMSavedStatePath));
  if (!coder.ok()) {
    if (coder.error().code() != platform::files::kErrorNotFound)
      appLog().error("The saved interface state is not restored: %{public}@", coder.error().description());
    return;
  }
  if (profile_->userActivityManager().decodeRestorableStateWithCoder(*coder))
    appLog().log("Restored tab %{public}zu", tabBarController_->selectedIndex());
}

// The profile is null until launch has made it, and the background and termination calls come here
// too. A failed write is only logged; the next save writes the whole state afresh.
void QMAppDelegate::saveState() {
  if (!profile_) return;
  ui::UIStateRestorationCoder coder;
  profile_->userActivityManager().encodeRestorableStateWithCoder(coder);
  if (auto written = coder.write(platform::files::devicePath(kQMSavedStatePath)); !written)
    appLog().error("The interface state was not saved: %{public}@", written.error().description());
}

// Launch takes one of three ways in: onboarding if due, else the splash screen if there is one to
// show, else the consolidation alert directly. The first two lead on to that alert once dismissed,
// and the alert leads to the diagnostics consent.
void QMAppDelegate::showFirstRunChain() {
  if (QMGuidrelIsDue()) {
    std::weak_ptr<QMAppDelegate> weak = shared_from_this();
    auto flow = std::make_shared<QMGuidrelFlowOnboardingViewController>(profile_, [weak] {
      if (auto self = weak.lock()) self->dismissGuidrel();
    });
    guidrelNavigationController_ = std::make_shared<ui::UINavigationController>(flow);
    tabBarController_->presentViewController(guidrelNavigationController_, true);
    if (SMBehavior::isOrvekInternalInstall()) SMBehavior::disableForceGuidrel();
    return;
  }
  auto splash = QMSplashScreenViewController::splashScreenForSplashScreenVersion(1);
  if (!splash) return showContactConsolidationAlertIfNecessary();
  std::weak_ptr<QMAppDelegate> weak = shared_from_this();
  splash->setContinueAction([weak] {
    auto self = weak.lock();
    if (!self) return;
    // The consolidation follows once the splash screen is gone from the screen.
    self->tabBarController_->dismissViewControllerAnimated(true, [weak] {
      if (auto again = weak.lock()) again->showContactConsolidationAlertIfNecessary();
    });
  });
  appLog().log("First-run chain: the splash screen of version 1");
  tabBarController_->presentViewController(splash, true);
}

// consolidation_ also serves as a once-only mark: it is released after the alert's handler has
// run, and later calls return at once.
void QMAppDelegate::showContactConsolidationAlertIfNecessary() {
  if (!consolidation_) return;
  std::weak_ptr<QMAppDelegate> weak = shared_from_this();
  consolidation_->presentContactConsolidationAlertWithCompletionHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Put off to a later turn of the main queue, so the controller is not destroyed while its own
    // completion handler is still running.
    platform::dispatch::Queue::main()->async([weak] {
      auto again = weak.lock();
      if (!again) return;
      again->consolidation_.reset();
      again->showDataCollectionPrompt(20);
    });
  });
}

// A second call finds the pointer null and does nothing, so the chain goes on only once. The
// pointer is dropped without waiting for the animation, and firstRunPending() is false from then
// on.
void QMAppDelegate::dismissGuidrel() {
  if (!guidrelNavigationController_) return;
  std::weak_ptr<QMAppDelegate> weak = shared_from_this();
  // The prompts follow once the flow is gone from the screen.
  guidrelNavigationController_->dismissViewControllerAnimated(true, [weak] {
    if (auto self = weak.lock()) self->showContactConsolidationAlertIfNecessary();
  });
  guidrelNavigationController_.reset();
  // A new user has seen what is new already.
  (void)QMSplashScreenViewController::markSplashScreenAtVersion(1);
  // Lets applicationOpenURL take URLs in this run even if QMGuidrelIsDue() still answers yes.
  guidrelCompleted_ = true;
  appLog().log("First-run chain: onboarding done");
}

// Looks again every 0.25 seconds while another screen is presented. Started with 20 attempts it
// waits 20 times, about 5 seconds, and gives up at the check that finds 0 left. Whether permission
// is still needed is asked anew each time.
void QMAppDelegate::showDataCollectionPrompt(int attempts) {
  if (!QMFitnessDiagnosticsRequestViewController::needsRequestedPermission()) return;
  if (tabBarController_->presentedViewController()) {
    // The consolidation alert is still leaving the screen.
    if (attempts <= 0) return appLog().error("The diagnostics consent found the screen taken; it is asked at the next launch");
    std::weak_ptr<QMAppDelegate> weak = shared_from_this();
    platform::dispatch::Queue::main()->after(0.25, [weak, attempts] {
      if (auto self = weak.lock()) self->showDataCollectionPrompt(attempts - 1);
    });
    return;
  }
  appLog().log("First-run chain: asking for the diagnostics consent");
  tabBarController_->presentViewController(QMFitnessDiagnosticsRequestViewController::fitnessDiagnosticsRequestViewController(), true);
}

// Null before the tabs are built. The top controller comes as a plain pointer, so its shared owner
// is recovered through shared_from_this; the dynamic cast has already proved the type for the
// static one.
std::shared_ptr<QMStoredTypesViewController> QMAppDelegate::showStoredTypes() {
  if (!dataNavigationController_) return nullptr;
  if (auto* top = dynamic_cast<QMStoredTypesViewController*>(dataNavigationController_->topViewController()))
    return std::static_pointer_cast<QMStoredTypesViewController>(top->shared_from_this());
  auto list = std::make_shared<QMStoredTypesViewController>(profile_);
  dataNavigationController_->pushViewController(list, false);
  return list;
}

void QMAppDelegate::restoreStoreDemoModeFavoritesIfNeeded() {
  if (!platform::UserDefaults::shared().copyAppValue("StoreDemoMode", platform::healthui::kSMBehaviorDomain).boolValue()) return;
  auto& favorites = profile_->favoritesController();
  auto reset = [this] {
    auto& f = profile_->favoritesController();
    f.removeAllFavorites();
    f.setIsFavorited(true, std::vector<long>(std::begin(kStoreDemoFavorites), std::end(kStoreDemoFavorites)));
  };
  if (favorites.hasLoadedInitialState()) return reset();
  auto previous = favorites.onChange;
  // Waits for the next change when the initial state is not loaded yet, and runs once. The
  // previous observer is back in place before the reset, so changes the reset makes go to it and
  // do not enter this closure again.
  favorites.onChange = [this, reset, previous] {
    // Putting the previous observer back frees this closure: what runs after is a copy.
    auto run = reset;
    profile_->favoritesController().onChange = previous;
    run();
  };
}

// The one controller built at launch is presented each time; nothing happens while another screen
// is up.
void QMAppDelegate::presentProfileViewController() {
  if (tabBarController_->presentedViewController()) return;
  tabBarController_->presentViewController(profileNavigationController_, true);
}

// The index is checked before anything is touched, so a refused route leaves the screen as it was:
// with three tabs, index 3 is refused. The Today stack is not popped, because its root is the
// month calendar and not the Today screen.
bool QMAppDelegate::restoreToBaseStateAndSelectTabAtIndex(long index) {
  if (index < 0 || static_cast<std::size_t>(index) >= tabBarController_->viewControllers().size()) {
    appLog().log("No tab at index %{public}ld on this phone; nothing changes", index);
    return false;
  }
  auto presented = tabBarController_->presentedViewController();
  // An alert, or any screen during an export, stays up while the tab changes beneath it.
  if (presented && !tabBarController_->exportInProgress() && !std::dynamic_pointer_cast<ui::UIAlertController>(presented))
    tabBarController_->dismissViewControllerAnimated(false);
  dataNavigationController_->popToRootViewControllerAnimated(false);
  sourcesNavigationController_->popToRootViewControllerAnimated(false);
  return tabBarController_->selectTabIndex(index);
}

bool QMAppDelegate::applicationOpenURL(ui::UIApplication&, const std::string& url, const Dictionary&) {
  // The second test also refuses URLs when onboarding is due but its flow is not on the screen.
  if (firstRunPending() || (QMGuidrelIsDue() && !guidrelCompleted_)) return false;
  const std::string specifier = resourceSpecifier(url);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  if (specifier.rfind("sampletype/", 0) == 0) {
    ui::NSUserActivity activity;
    activity.activityType = "com.orvek.Viduva.sampletype";
    activity.userInfo.set(kActivityBreadcrumbKey,
                          Value(platform::Array{Value(Dictionary{}),
                                                Value(Dictionary{{kTabBarSetTabActivityKey, Value(QMIndexForTab(0))}})}));
    restoreApplicationStateWithUserActivity(activity);
    return true;
  }
  if (specifier == "MedicalID") {
    if (!medicalIDNavigationController_) return false;  // no such tab without telephony
    return restoreToBaseStateAndSelectTabAtIndex(QMIndexForTab(1));
  }
  return false;
}

// Answers true during onboarding as well, so the activity counts as handled; it is not kept for
// later.
bool QMAppDelegate::applicationContinueUserActivity(ui::UIApplication&, const ui::NSUserActivity& activity,
                                                    std::function<void(const std::vector<std::shared_ptr<ui::UIResponder>>&)>) {
  if (firstRunPending()) {
    appLog().log("A user activity waits out the onboarding flow: not continued");
    return true;
  }
  restoreApplicationStateWithUserActivity(activity);
  return true;
}

// Goes to Today first, so the activity is replayed from a known place and Today remains if the
// replay moves nothing.
void QMAppDelegate::restoreApplicationStateWithUserActivity(const ui::NSUserActivity& activity) {
  restoreToBaseStateAndSelectTabAtIndex(QMIndexForTab(2));
  profile_->userActivityManager().restoreFromUserActivity(activity);
}

void QMAppDelegate::applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                                            std::function<void(bool)> completion) {
  bool handled = false;
  // Compares only the end of the type, so "com.orvek.Viduva.opentoday" matches "opentoday". The
  // length test comes first because the unsigned subtraction would wrap on a shorter type.
  auto endsWith = [&](const char* suffix) {
    const std::string s = suffix;
    return item.type.size() >= s.size() && item.type.compare(item.type.size() - s.size(), s.size(), s) == 0;
  };
  if (!firstRunPending()) {
    if (endsWith("openmedicalid")) handled = medicalIDNavigationController_ && restoreToBaseStateAndSelectTabAtIndex(QMIndexForTab(1));
    else if (endsWith("opentoday")) handled = restoreToBaseStateAndSelectTabAtIndex(QMIndexForTab(2));
  }
  // Reported on each path, with false for an unknown type, a missing tab or pending onboarding.
  if (completion) completion(handled);
}

}  // namespace viduva
