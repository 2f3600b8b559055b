// Viduva's application and its delegate: builds the service container and the tabs at
// launch, restores where the user was, runs the first-run chain, and routes URLs, quick
// actions and continued user activities to a tab.
//
// Contract:
// - Launch removes what an export cut short left in the documents folder.
// - The interface state (the breadcrumb chain) is saved atomically after every recorded
//   change, so it survives the app's end however it comes, and replayed at the next
//   launch; a saved state that does not read is set aside and the app starts at Today.
// - While the onboarding flow is up no URL, quick action or activity is taken: it would
//   dismiss the flow and skip the first-run chain.
// - "MedicalID" routes and quick actions do nothing on a phone without telephony (there is
//   no such tab).
#pragma once

#include <memory>
#include <string>

#include "apps/Viduva/app/QMAppClients.h"
#include "apps/Viduva/app/QMLaunchPrompts.h"
#include "apps/Viduva/app/QMProfile.h"
#include "apps/Viduva/app/QMScreens.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"
#include "apps/Viduva/app/QMTabBarController.h"
#include "platform/ui/Application.h"

namespace viduva {

inline constexpr const char* kQMAppDelegateClass = "QMAppDelegate";
inline constexpr const char* kQMSavedStatePath = "/var/mobile/Containers/Data/Viduva/Library/Saved Application State/state.plist";

class QMAppDelegate : public platform::ui::UIApplication,
                      public platform::ui::UIApplicationDelegate,
                      public std::enable_shared_from_this<QMAppDelegate> {
 public:
  // Registers the class for UIApplicationMain; the app is made with these clients.
  static void registerClass(QMAppClients clients = {});
  static std::shared_ptr<QMAppDelegate> shared();
  std::string className() const override { return kQMAppDelegateClass; }

  bool applicationWillFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  bool applicationOpenURL(platform::ui::UIApplication&, const std::string& url, const platform::Dictionary&) override;
  bool applicationWillContinueUserActivityWithType(platform::ui::UIApplication&, const std::string&) override { return true; }
  bool applicationContinueUserActivity(platform::ui::UIApplication&, const platform::ui::NSUserActivity& activity,
                                       std::function<void(const std::vector<std::shared_ptr<platform::ui::UIResponder>>&)>) override;
  void applicationPerformActionForShortcutItem(platform::ui::UIApplication&, const platform::ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  void applicationDidEnterBackground(platform::ui::UIApplication&) override { saveState(); }
  void applicationWillTerminate(platform::ui::UIApplication&) override { saveState(); }
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }

  const std::shared_ptr<QMProfile>& profile() const { return profile_; }
  const std::shared_ptr<QMTabBarController>& tabBarController() const { return tabBarController_; }
  // Pushes the summary rows of every stored type over the Health Data tab (the charts'
  // steps and tests), unless they are shown already.
  std::shared_ptr<QMStoredTypesViewController> showStoredTypes();
  void presentProfileViewController();
  void dismissGuidrel();
  void showContactConsolidationAlertIfNecessary();
  void showDataCollectionPrompt(int attempts);
  // The platform's performance-test harness: the options "iterations", "testType" and
  // "enabled" pick one of the scroll tests, which first brings the app to its tabs (the
  // onboarding dismissed), waits for the screens to settle and hands the scrolling to the
  // screen under test. True when a test was scheduled.
  bool runTest(const std::string& name, const platform::Dictionary& options) override;
  bool categoryViewScrollTest(std::int64_t categoryIdentifier);
  bool todayViewScrollTest();
  bool landscapeChartAnimationTest();
  void startedTest(const std::string& name) override;
  void finishedTest(const std::string& name, const platform::Dictionary& extraResults = {}) override;
  // "started NAME" and "finished NAME" in the order they came, for the harness's reader.
  const std::vector<std::string>& testEvents() const { return testEvents_; }
  bool isPresentingConsolidationAlert() const { return consolidation_ && consolidation_->isPresentingConsolidationAlert(); }
  bool firstRunPending() const { return guidrelNavigationController_ != nullptr; }

 private:
  void buildUI();
  void restoreState();
  void saveState();
  void showFirstRunChain();
  bool restoreToBaseStateAndSelectTabAtIndex(long index);
  void restoreApplicationStateWithUserActivity(const platform::ui::NSUserActivity& activity);
  void restoreStoreDemoModeFavoritesIfNeeded();

  QMAppClients clients_;
  std::shared_ptr<platform::ui::UIWindow> window_;
  std::shared_ptr<QMProfile> profile_;
  std::shared_ptr<QMTabBarController> tabBarController_;
  std::shared_ptr<platform::ui::UINavigationController> profileNavigationController_;
  std::shared_ptr<platform::ui::UINavigationController> medicalIDNavigationController_;
  std::shared_ptr<platform::ui::UINavigationController> sourcesNavigationController_;
  std::shared_ptr<platform::ui::UINavigationController> dataNavigationController_;
  std::shared_ptr<platform::ui::UINavigationController> guidrelNavigationController_;
  std::shared_ptr<QMTodayViewController> todayViewController_;
  std::shared_ptr<platform::ui::UINavigationController> todayNavigationController_;
  bool guidrelCompleted_ = false;
  std::shared_ptr<QMContactConsolidationController> consolidation_;
  std::vector<std::string> testEvents_;
  std::shared_ptr<platform::ui::UIViewController> testChart_;
  void prepareForTest(platform::ui::UIDeviceOrientation orientation);
};

}  // namespace viduva
