// The root of the compass: a horizontally paging pager with the compass page and the level
// page, the two-dot page indicator, the one location manager both pages share, and the
// display link that drives every page that shows, once a frame. It remembers the page
// shown last ("kCompassPage"), saved whenever the page changes.
//
// Threads: main queue only. Location updates run only while the compass page is current
// (and the application active); the display link runs while the application is in the
// foreground.
#pragma once

#include <memory>
#include <vector>

#include "apps/compass/pages/CompassPageViewController.h"
#include "apps/compass/pages/LevelPageViewController.h"
#include "platform/location/CLLocationManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/UIPageControl.h"

namespace compass {

// Given to the location manager class at launch, before the controller is made.
inline constexpr const char* kCompassBundleIdentifier = "com.orvek.compass";
// Compared exactly with the type of the shortcut item the system delivers, so a change here must
// be matched where the item is declared.
inline constexpr const char* kCompassLevelShortcutType = "com.orvek.compass.level";

// Must be held by a shared_ptr before its view loads. The callbacks it registers for frames, taps
// and swipes hold weak pointers, so they do not keep it alive and do nothing once it is gone.
class CompassController : public platform::ui::UIViewController,
                          public platform::ui::UIPageViewControllerDataSource,
                          public platform::ui::UIPageViewControllerDelegate,
                          public platform::location::CLLocationManagerDelegate {
 public:
  CompassController();
  ~CompassController() override;
  std::string className() const override { return "CompassController"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillDisappear(bool animated) override;
  platform::ui::UIStatusBarStyle preferredStatusBarStyle() const override { return platform::ui::UIStatusBarStyle::LightContent; }
  platform::ui::UIViewController* childViewControllerForStatusBarStyle() const override;

  // Calls need not be balanced: starting with a link in place, or stopping without one, changes
  // nothing.
  void startAnimations();
  void stopAnimations();
  // Takes 0 for the compass and 1 for the level and ignores other numbers. The view must be
  // loaded, as this writes to the indicator.
  void selectPage(long page);
  // Brings the pager to the page the indicator names, so the indicator has to be set beforehand.
  void selectedPage();
  void saveCompassPage();
  // Never returns null: the first call creates the manager, makes this controller its delegate and
  // passes it to the pages; later calls return the same one.
  std::shared_ptr<platform::location::CLLocationManager> sharedLocManager();
  // Can be called at any change of page, permission or application state, as it checks the current
  // page and the authorisation itself.
  void startLocationUpdatesIfNecessary();
  void stopLocationUpdates();
  void updateDisplay(platform::ui::CADisplayLink* link);

  // The pager.
  std::shared_ptr<platform::ui::UIViewController> pageViewControllerViewControllerBefore(platform::ui::UIPageViewController&,
                                                                                          platform::ui::UIViewController&) override;
  std::shared_ptr<platform::ui::UIViewController> pageViewControllerViewControllerAfter(platform::ui::UIPageViewController&,
                                                                                         platform::ui::UIViewController&) override;
  void pageViewControllerDidFinishAnimating(platform::ui::UIPageViewController&, bool finished,
                                            const std::vector<std::shared_ptr<platform::ui::UIViewController>>& previous,
                                            bool completed) override;
  // The location manager.
  void locationManagerDidChangeAuthorizationStatus(platform::location::CLLocationManager&, int status) override;
  void locationManagerDidUpdateToLocation(platform::location::CLLocationManager&, const platform::location::CLLocation& location,
                                          const std::optional<platform::location::CLLocation>& old) override;
  void locationManagerDidFailWithError(platform::location::CLLocationManager&, const platform::Error&) override;
  bool locationManagerShouldDisplayHeadingCalibration(platform::location::CLLocationManager&) override { return true; }

  // For tests.
  long currentPage() const { return _pageControl ? _pageControl->currentPage() : 0; }
  // This pointer and the level page's are null until loadView has run, and stay owned by the
  // controller.
  CompassPageViewController* compassPage() const { return _compassPageController.get(); }
  LevelPageViewController* levelPage() const { return _levelPageController.get(); }
  platform::ui::CADisplayLink* displayLink() const { return _displayLink.get(); }

 private:
  // Pages are stored as plain view controllers, so each is asked by dynamic_cast whether it is a
  // CompassPage.
  void handOutLocationManager();
  void turn(platform::ui::UIPageViewControllerNavigationDirection direction);
  std::shared_ptr<platform::location::CLLocationManager> _sharedLocManager;
  std::shared_ptr<CompassPageViewController> _compassPageController;
  std::shared_ptr<LevelPageViewController> _levelPageController;
  std::shared_ptr<platform::ui::UIPageViewController> _pageViewController;
  // Holds the only record of the current page number; currentPage() answers 0 until it exists.
  std::shared_ptr<platform::ui::UIPageControl> _pageControl;
  // The index is the page number used by the indicator and the saved setting, 0 for the compass
  // and 1 for the level, so the order must not change. The entries are the same objects as the two
  // typed pointers above.
  std::vector<std::shared_ptr<platform::ui::UIViewController>> _pages;
  // Null while animation is stopped, which is how startAnimations knows whether to make one.
  std::shared_ptr<platform::ui::CADisplayLink> _displayLink;
};

// Owns the window and the root controller and turns application events into calls on the
// controller. Each handler first tests the controller, which is null until launching has finished.
class CompassAppDelegate : public platform::ui::UIApplicationDelegate {
 public:
  // Must run before runCompass, which asks for the delegate by name.
  static void registerClasses();
  bool applicationDidFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  void applicationPerformActionForShortcutItem(platform::ui::UIApplication&, const platform::ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  void applicationWillResignActive(platform::ui::UIApplication&) override;
  void applicationDidEnterBackground(platform::ui::UIApplication&) override;
  void applicationWillEnterForeground(platform::ui::UIApplication&) override;
  void applicationDidBecomeActive(platform::ui::UIApplication&) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return _window; }
  CompassController* compassController() const { return _compassController.get(); }

 private:
  std::shared_ptr<CompassController> _compassController;
  std::shared_ptr<platform::ui::UIWindow> _window;
};

// Serves both as the registry key and as the name passed to UIApplicationMain; sharing one
// constant keeps the two equal.
inline constexpr const char* kCompassAppDelegateClass = "CompassAppDelegate";

}  // namespace compass
