// The application object, its delegate, the screen, the device and windows.
//
// Contract:
// - Everything runs on the platform/dispatch main queue.
// - Life-cycle changes call the delegate first and then post the notification, in the
//   order: will-resign-active, did-enter-background / will-enter-foreground,
//   did-become-active. A URL handed over at launch is delivered through openURL on the
//   main queue after launch, not during it.
// - Going to the background, after the delegate and the notification, the key window is
//   drawn into the application's suspension image when the application names one
//   (nameOfDefaultImageToUpdateAtSuspension) and has named itself: one PNG written whole,
//   what the home screen shows while the application starts again. A name that cannot
//   name a file writes nothing, and a failed write is logged only. Just before the window
//   is drawn the application hears prepareForDefaultImageSnapshotForScreen. After the
//   pass, at each suspension (an image drawn or not),
//   UIApplicationDidFinishSuspensionSnapshotNotification is posted.
// - Background tasks: beginBackgroundTask gives an identifier, or
//   UIBackgroundTaskInvalid when none can be taken (a test can make that happen). A task
//   still running backgroundTimeRemaining seconds after the application went to the
//   background has its expiration handler called on the main queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ui/Controllers.h"

namespace platform::ui {

class UIScreen {
 public:
  static UIScreen& mainScreen();
  CGRect bounds() const { return bounds_; }
  double scale() const { return scale_; }
  double nativeScale() const { return nativeScale_; }
  // For tests and the runner: the screen's size in points and its scale.
  void configure(CGSize size, double scale, std::optional<double> nativeScale = std::nullopt);

 private:
  CGRect bounds_{0, 0, 375, 667};
  double scale_ = 2, nativeScale_ = 2;
};

enum class UIDeviceOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown, LandscapeLeft, LandscapeRight, FaceUp, FaceDown };

class UIDevice {
 public:
  static UIDevice& currentDevice();
  UIDeviceOrientation orientation() const { return orientation_; }
  void setOrientation(UIDeviceOrientation o) { orientation_ = o; }
  UIUserInterfaceIdiom userInterfaceIdiom = UIUserInterfaceIdiom::Phone;
  std::string name = "Phone";
  std::string model = "Phone";
  std::string systemName = "PhoneOS";
  std::string systemVersion = "1.0";
  // Pressure-touch hardware: firm presses and home-screen quick actions. The stand-in
  // device has it; a test may take it away.
  bool supportsDeeppress = true;
  // The proximity sensor: covered while the phone is at the ear. Its changes post
  // UIDeviceProximityStateDidChangeNotification (the device as object) only while
  // monitoring is on; with monitoring off it reads uncovered.
  bool isProximityMonitoringEnabled() const { return proximityMonitoring_; }
  void setProximityMonitoringEnabled(bool enabled);
  bool proximityState() const { return proximityMonitoring_ && covered_; }
  void setProximityState(bool covered);

 private:
  UIDeviceOrientation orientation_ = UIDeviceOrientation::Portrait;
  bool proximityMonitoring_ = false, covered_ = false;
};

inline constexpr const char* UIDeviceProximityStateDidChangeNotification = "UIDeviceProximityStateDidChangeNotification";

class UIWindow : public UIView {
 public:
  explicit UIWindow(CGRect frame = {});
  ~UIWindow() override;
  std::string className() const override { return "UIWindow"; }
  UIWindow* window() const override { return const_cast<UIWindow*>(this); }

  const std::shared_ptr<UIViewController>& rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<UIViewController> vc);
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  double windowLevel = 0;

  // The status bar on top and the home indicator below; tests may change them.
  UIEdgeInsets windowSafeAreaInsets() const;
  void setWindowSafeAreaInsets(std::optional<UIEdgeInsets> insets) { safeArea_ = insets; }
  UITraitCollection traitCollection() const override;
  // Size classes and the like that a test forces on the window's trait collection.
  void setTraitOverride(std::optional<UIUserInterfaceSizeClass> horizontal);
  // Tells every controller and view of the tree that the traits changed.
  void traitsDidChange(const UITraitCollection& previous);

  // Touches: the whole sequence of one finger, from down to up. The window lays out,
  // hit-tests the first touch, lets the gesture recognisers of the hit view and its
  // ancestors look at the sequence, and delivers the touches to the view unless a
  // recogniser took them. Returns the view that was hit.
  UIView* sendTouchSequence(std::vector<UITouch> touches);

  // Lays out the tree and draws it at the screen's scale.
  std::shared_ptr<UIImage> snapshot();
  bool writePNG(const std::string& path);

  // A new size (rotation, a split screen): the root controller hears
  // viewWillTransitionToSize with a coordinator, then the window takes the size.
  void transitionToSize(CGSize size);

  // The topmost controller: the root's presented chain, down to the last.
  UIViewController* topmostViewController() const;

 private:
  std::shared_ptr<UIViewController> root_;
  std::optional<UIEdgeInsets> safeArea_;
  cairo_surface_t* frameSurface_ = nullptr;  // the last snapshot's pixels, reused when free
  std::optional<UIUserInterfaceSizeClass> horizontalOverride_;
};

using UIBackgroundTaskIdentifier = std::uint64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

enum class UIApplicationState { Active = 0, Inactive = 1, Background = 2 };

struct UIApplicationShortcutItem {
  std::string type;
  std::string localizedTitle;
  std::optional<std::string> localizedSubtitle;
  std::optional<std::string> iconTemplateImageName;
  Dictionary userInfo;
  bool operator==(const UIApplicationShortcutItem&) const = default;
};

struct NSUserActivity {
  std::string activityType;
  Dictionary userInfo;
  std::optional<std::string> webpageURL;
};

// Launch options and URL options, keyed as the toolkit names them.
inline constexpr const char* UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* UIApplicationLaunchOptionsSourceApplicationKey = "UIApplicationLaunchOptionsSourceApplicationKey";
inline constexpr const char* UIApplicationLaunchOptionsShortcutItemKey = "UIApplicationLaunchOptionsShortcutItemKey";
inline constexpr const char* UIApplicationOpenURLOptionsSourceApplicationKey = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* UIApplicationOpenURLOptionsAnnotationKey = "UIApplicationOpenURLOptionsAnnotationKey";

class UIApplication;

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool applicationWillFinishLaunchingWithOptions(UIApplication&, const Dictionary&) { return true; }
  virtual bool applicationDidFinishLaunchingWithOptions(UIApplication&, const Dictionary&) { return true; }
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationWillTerminate(UIApplication&) {}
  virtual void applicationWillSuspendForEventsOnly(UIApplication&) {}
  virtual void applicationDidResumeForEventsOnly(UIApplication&) {}
  virtual void applicationSignificantTimeChange(UIApplication&) {}
  virtual void applicationDidReceiveMemoryWarning(UIApplication&) {}
  virtual unsigned applicationSupportedInterfaceOrientationsForWindow(UIApplication&, UIWindow*) {
    return UIInterfaceOrientationMaskPortrait;
  }
  virtual bool applicationOpenURL(UIApplication&, const std::string&, const Dictionary&) { return false; }
  virtual bool applicationWillContinueUserActivityWithType(UIApplication&, const std::string&) { return false; }
  virtual bool applicationContinueUserActivity(UIApplication&, const NSUserActivity&,
                                               std::function<void(const std::vector<std::shared_ptr<UIResponder>>&)>) {
    return false;
  }
  virtual void applicationDidFailToContinueUserActivityWithType(UIApplication&, const std::string&, const platform::Error&) {}
  virtual void applicationDidUpdateUserActivity(UIApplication&, const NSUserActivity&) {}
  virtual void applicationPerformActionForShortcutItem(UIApplication&, const UIApplicationShortcutItem&,
                                                       std::function<void(bool)> completion) {
    if (completion) completion(false);
  }
  virtual std::shared_ptr<UIWindow> window() { return nullptr; }
};

class UIApplication : public UIResponder {
 public:
  // The application object; a plain one until UIApplicationMain makes the principal one.
  static UIApplication& sharedApplication();
  static void setSharedApplication(std::shared_ptr<UIApplication> app);
  UIApplication();
  ~UIApplication() override;
  virtual std::string className() const { return "UIApplication"; }

  // The delegate; when the application is its own delegate, `self` holds it.
  void setDelegate(std::shared_ptr<UIApplicationDelegate> d) { delegate_ = std::move(d); }
  // For an application that is its own delegate: held weakly, or it would own itself.
  void setWeakDelegate(std::weak_ptr<UIApplicationDelegate> d) { weakDelegate_ = std::move(d); delegate_.reset(); }
  std::shared_ptr<UIApplicationDelegate> delegate() const;

  UIApplicationState applicationState() const { return state_; }
  bool isSuspended() const { return state_ == UIApplicationState::Background; }
  bool isSuspendedEventsOnly() const { return eventsOnly_; }
  bool isSuspendedUnderLock() const { return eventsOnly_ && locked_; }
  bool launchedToTest() const { return launchedToTest_; }
  void setLaunchedToTest(bool t) { launchedToTest_ = t; }

  // Life cycle, as the system drives it (the testing driver calls these).
  void finishLaunching(const Dictionary& options);
  void resignActive();
  void becomeActive();
  void enterBackground();
  void enterForeground();
  void terminate();
  // The application asks to go: to the background, the application before it (when
  // `returnToLastApp`) or the home screen in front again. Counted for tests.
  void suspendReturningToLastApp(bool returnToLastApp);
  std::size_t suspendRequests() const { return suspendRequests_; }
  // The phone locks while the application is frontmost, and unlocks.
  void suspendForEventsOnly(bool underLock);
  void resumeForEventsOnly();
  void significantTimeChange();
  // The system runs short of memory: the delegate hears it (when the application asked
  // for memory warnings), then UIApplicationDidReceiveMemoryWarningNotification is posted.
  void receiveMemoryWarning();
  void setReceivesMemoryWarnings(bool receives) { receivesMemoryWarnings_ = receives; }
  bool receivesMemoryWarnings() const { return receivesMemoryWarnings_; }
  // A URL from another application.
  bool deliverURL(const std::string& url, const Dictionary& options = {});
  // A user activity handed over; true when the delegate continued it.
  bool deliverUserActivity(const NSUserActivity& activity);
  void deliverShortcutItem(const UIApplicationShortcutItem& item, std::function<void(bool)> completion = {});

  // Opening URLs: recorded; the completion gets whether something could open it. A URL
  // whose scheme has a handler (a system service's, say "tel") goes to that handler, which
  // answers the completion on the main queue.
  void openURL(const std::string& url, const Dictionary& options = {}, std::function<void(bool)> completion = {});
  using URLSchemeHandler = std::function<void(const std::string& url, std::function<void(bool)> completion)>;
  static void registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler);
  // The sensitive URLs the workspace opens (settings pages).
  void openSensitiveURL(const std::string& url);
  const std::vector<std::string>& openedURLs() const { return opened_; }
  bool canOpenURL(const std::string& url) const;

  // Background tasks.
  UIBackgroundTaskIdentifier beginBackgroundTaskWithName(const std::string& name, std::function<void()> expiration);
  UIBackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expiration) {
    return beginBackgroundTaskWithName("", std::move(expiration));
  }
  void endBackgroundTask(UIBackgroundTaskIdentifier id);
  std::vector<std::string> runningBackgroundTaskNames() const;
  double backgroundTimeRemaining() const { return backgroundTime_; }
  // For tests: no task can be taken while set.
  void setBackgroundTasksUnavailable(bool u) { tasksUnavailable_ = u; }
  void setBackgroundTimeAllowance(double seconds) { backgroundTime_ = seconds; }

  // Badge, shortcuts, idle timer, status bar, content size, layout direction.
  long applicationIconBadgeNumber = 0;
  std::vector<UIApplicationShortcutItem> shortcutItems;
  // The home screen keeps an application's quick actions while the application is not
  // running. Once the application has named itself, setShortcutItems also writes them, in
  // one atomic write, where the home screen reads them; naming itself reads back what an
  // earlier launch left there. A record that cannot be read is set aside and taken as none.
  void setApplicationIdentifier(std::string identifier);
  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  platform::Status setShortcutItems(std::vector<UIApplicationShortcutItem> items);
  // Where the home screen keeps the quick actions of an application; empty for a name
  // that cannot name a file.
  static std::filesystem::path shortcutItemsPath(std::string_view applicationIdentifier);
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  // Keeping the screen awake is a hold on the device's record (IdleTimer.cpp): the
  // processes whose holds are listed by idleTimerHolders(); a hold ends with its process.
  void setIdleTimerDisabled(bool d);
  static std::vector<int> idleTimerHolders();
  UIStatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(UIStatusBarStyle s, bool animated = false);
  bool statusBarHidden = false;
  bool networkActivityIndicatorVisible = false;
  CGRect statusBarFrame() const;
  // The style the top controller asks for (its status-bar child's, if it names one).
  UIStatusBarStyle preferredStatusBarStyleOfTopController() const;
  void statusBarAppearanceChanged() { ++statusBarUpdates_; }
  UIContentSizeCategory preferredContentSizeCategory() const { return currentContentSizeCategory(); }
  // Posts the change notification and tells the windows' trees.
  void setPreferredContentSizeCategory(UIContentSizeCategory c);
  UIUserInterfaceLayoutDirection userInterfaceLayoutDirection() const { return layoutDirection_; }
  void setUserInterfaceLayoutDirection(UIUserInterfaceLayoutDirection d);
  bool darkerSystemColorsEnabled() const { return darker_; }
  void setDarkerSystemColorsEnabled(bool d);
  // The accessibility setting; a change posts UIAccessibilityReduceMotionStatusDidChangeNotification.
  bool reduceMotionEnabled() const { return reduceMotion_; }
  void setReduceMotionEnabled(bool r);
  // The same for reduce transparency (UIAccessibilityReduceTransparencyStatusDidChangeNotification).
  bool reduceTransparencyEnabled() const { return reduceTransparency_; }
  void setReduceTransparencyEnabled(bool r);

  // Windows.
  UIWindow* keyWindow() const { return keyWindow_; }
  const std::vector<UIWindow*>& windows() const { return windows_; }
  void registerWindow(UIWindow* w);
  void unregisterWindow(UIWindow* w);
  void setKeyWindow(UIWindow* w) { keyWindow_ = w; }

  // The suspension image's name, or empty for none (the base's answer).
  virtual std::string nameOfDefaultImageToUpdateAtSuspension() const { return {}; }
  // The screen is about to be drawn into the suspension image (the base does nothing).
  virtual void prepareForDefaultImageSnapshotForScreen(UIScreen&) {}
  // Where the suspension image of an application is kept; empty for names that cannot
  // name a file.
  static std::filesystem::path defaultImagePath(std::string_view applicationIdentifier, std::string_view imageName);

  // Performance-test hooks: the base forwards nothing and reports no test.
  virtual bool runTest(const std::string& name, const Dictionary& options);
  virtual void startedTest(const std::string&) {}
  virtual void finishedTest(const std::string&, const Dictionary& extraResults = {}) { (void)extraResults; }

 private:
  void post(const char* name);
  void expireTasks();
  void updateDefaultImageAtSuspension();
  std::weak_ptr<UIApplicationDelegate> weakDelegate_;
  std::shared_ptr<UIApplicationDelegate> delegate_;
  UIApplicationState state_ = UIApplicationState::Inactive;
  bool eventsOnly_ = false, locked_ = false, launchedToTest_ = false, receivesMemoryWarnings_ = false;
  std::size_t suspendRequests_ = 0;
  std::vector<std::string> opened_;
  struct Task {
    std::string name;
    std::function<void()> expiration;
  };
  std::map<UIBackgroundTaskIdentifier, Task> tasks_;
  UIBackgroundTaskIdentifier nextTask_ = 1;
  bool tasksUnavailable_ = false;
  double backgroundTime_ = 180;
  std::uint64_t backgroundEpoch_ = 0;
  bool idleTimerDisabled_ = false;
  std::string applicationIdentifier_;
  UIStatusBarStyle statusBarStyle_ = UIStatusBarStyle::Default;
  std::size_t statusBarUpdates_ = 0;
  UIUserInterfaceLayoutDirection layoutDirection_ = UIUserInterfaceLayoutDirection::LeftToRight;
  bool darker_ = false;
  bool reduceMotion_ = false, reduceTransparency_ = false;
  UIWindow* keyWindow_ = nullptr;
  std::vector<UIWindow*> windows_;
  std::optional<Dictionary> pendingLaunchURL_;
};

// Classes by name, for UIApplicationMain and bundles.
class UIClassRegistry {
 public:
  using ApplicationFactory = std::function<std::shared_ptr<UIApplication>()>;
  using DelegateFactory = std::function<std::shared_ptr<UIApplicationDelegate>()>;
  static void registerApplicationClass(const std::string& name, ApplicationFactory f);
  static void registerDelegateClass(const std::string& name, DelegateFactory f);
  static ApplicationFactory applicationClass(const std::string& name);
  static DelegateFactory delegateClass(const std::string& name);
};

// Makes the principal application object and its delegate by class name (the same name
// for both: the application is its own delegate), launches it (will- and
// did-finish-launching, then active), and runs the main queue until the application
// terminates. With the main queue run by a test (a manual clock), it returns after launch.
// The options carry a launch URL when one is given.
int UIApplicationMain(int argc, char** argv, const std::string& principalClassName,
                      const std::string& delegateClassName, const Dictionary& launchOptions = {});

}  // namespace platform::ui
