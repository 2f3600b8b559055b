// Ovari, the pass application: the shell around the pass framework's card stack. It makes
// the window and the stack, follows the life cycle, asks once for the pass framework's
// location permission, holds the location in-use assertion while in the foreground (and, on
// a phone with the face-recognition camera, the side button's double press and the wallet
// pre-arm suppression), and routes every way in (URLs of "cartulo", shortcuts, user
// activities, background fetch, state restoration) to the stack.
//
// Contract:
// - Work that arrives while the application is entering the foreground waits until it is
//   there, and runs then in arrival order; a URL or activity waits for the passes to be
//   current too.
// - The restoration archive (kOVRSavedStatePath) holds "archiveVersion" 2 and the pass in
//   front; it is written in one atomic replace when the application leaves for the
//   background with a pass in front, and removed when it leaves with none. An archive of
//   another version, or one that does not read, restores nothing.
// - A background fetch answers NewData only when the stack now shows other passes, NoData
//   when it reloaded the same ones, Failed when the passes could not be read.
// - Every step goes to the transcript (setTranscript), one line each.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/biometrics/BKSystemService.h"
#include "platform/homescreen/HSHardwareButtons.h"
#include "platform/location/CLLocationManager.h"
#include "platform/passes/ui/ZQBCardStackViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/BackgroundFetch.h"
#include "platform/ui/UIStateRestoration.h"

namespace ovari {

inline constexpr const char* kOVRAppDelegateClass = "OVRAppDelegate";
inline constexpr const char* kOVRApplicationClass = "OVRApplication";
inline constexpr const char* kOVRBundleIdentifier = "com.orvek.Ovari";
// The pass framework's core package, in whose name the location service is asked.
inline constexpr const char* kOVRPassCoreBundleIdentifier = "com.orvek.QuenbyCore";
// The pass service's package, the reason of the wallet pre-arm suppression Ovari holds.
inline constexpr const char* kOVRPassServiceBundleIdentifier = "com.orvek.passd";
inline constexpr const char* kOVRSavedStatePath = "/var/mobile/Containers/Data/Ovari/Library/Saved Application State/state.plist";
inline constexpr const char* kOVRArchiveVersionKey = "archiveVersion";
inline constexpr std::uint64_t kOVRArchiveVersion = 2;
// The pass framework's own key in the archive: the pass in front.
inline constexpr const char* kOVRFrontPassKey = "ZQBCardStackFrontPass";
// Shortcut and user-activity types, and the key of the pass they name.
inline constexpr const char* kOVRShortcutAddCard = "com.orvek.Ovari.add-card";
inline constexpr const char* kOVRShortcutOpenPass = "com.orvek.Ovari.open-pass";
inline constexpr const char* kOVRShortcutLastTransaction = "com.orvek.Ovari.last-transaction";
inline constexpr const char* kOVRActivityViewPass = "com.orvek.Ovari.view-pass";
inline constexpr const char* kOVRActivityPassList = "com.orvek.Ovari.pass-list";
inline constexpr const char* kOVRPassUniqueIDKey = "passUniqueIdentifier";
// Seconds the passes wait before an outdated stack is reloaded on activation.
inline constexpr double kOVRReloadDelay = 0.35;

void OVRSetTranscript(std::function<void(const std::string&)> listener);

class OVRAppDelegate : public platform::ui::UIApplicationDelegate,
                       public platform::ui::UIBackgroundFetchDelegate,
                       public platform::homescreen::HSHardwareButtonEventConsumer,
                       public std::enable_shared_from_this<OVRAppDelegate> {
 public:
  static void registerClasses();

  bool applicationWillFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  bool applicationDidFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  void applicationWillResignActive(platform::ui::UIApplication&) override;
  void applicationWillEnterForeground(platform::ui::UIApplication&) override;
  void applicationDidBecomeActive(platform::ui::UIApplication&) override;
  void applicationDidEnterBackground(platform::ui::UIApplication&) override;
  void applicationWillTerminate(platform::ui::UIApplication&) override;
  bool applicationOpenURL(platform::ui::UIApplication&, const std::string& url, const platform::Dictionary&) override;
  bool applicationContinueUserActivity(
      platform::ui::UIApplication&, const platform::ui::NSUserActivity& activity,
      std::function<void(const std::vector<std::shared_ptr<platform::ui::UIResponder>>&)>) override;
  void applicationPerformActionForShortcutItem(platform::ui::UIApplication&, const platform::ui::UIApplicationShortcutItem&,
                                               std::function<void(bool)> completion) override;
  void applicationPerformFetchWithCompletionHandler(
      platform::ui::UIApplication&, std::function<void(platform::ui::UIBackgroundFetchResult)> completion) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }

  // State restoration: what is saved, and whether an archive is taken.
  bool shouldSaveApplicationState(platform::ui::UIStateRestorationCoder& coder) const;
  static bool shouldRestoreApplicationState(const platform::ui::UIStateRestorationCoder& coder);

  // The routing of one URL, once in the foreground with current passes: false when the
  // URL is not understood.
  bool routeURL(const std::string& url);
  // A double press of the side button.
  void consumeDoublePressUp();
  void consumeDoublePressUpForButtonKind(long kind) override;
  bool holdsLockButtonObserver() const { return lockButtonObserver_ != nullptr; }
  bool holdsLockButtonAssertion() const { return lockButtonAssertion_ != nullptr; }

  const std::shared_ptr<platform::passes::ZQBCardStackViewController>& cardsViewController() const { return cards_; }
  // The manager that asked for the pass framework's location permission, when one did.
  const std::shared_ptr<platform::location::CLLocationManager>& requestManager() const { return requestManager_; }
  bool foregroundActiveResourcesCreated() const { return foregroundActiveResourcesCreated_; }
  std::uint64_t foregroundActiveResourcesSequenceIdentifier() const { return sequence_; }
  // The supporting operations the performance tests use.
  void gotoBaseTestState();
  void presentEditPassesWithCompletion(std::function<void(std::shared_ptr<platform::ui::UIViewController>)> completion);

 private:
  void updateForegroundActive();
  void createForegroundActiveResources();
  void destroyForegroundActiveResources();
  void executeWhenApplicationHasEnteredForeground(std::function<void()> block);
  void presentOnScreenIfNeeded();
  void restoreState();
  void saveState();

  std::shared_ptr<platform::ui::UIWindow> window_;
  bool wasActiveOnce_ = false;
  std::atomic<bool> active_{false}, foreground_{false}, enteringForeground_{false};
  bool foregroundActiveResourcesCreated_ = false;
  std::uint64_t sequence_ = 0;
  bool needsOnScreenPresentation_ = false;
  bool needsRegionSupportUpdate_ = false;
  std::vector<std::function<void()>> blocksQueuedForForegroundExecution_;
  std::shared_ptr<platform::location::CLLocationManager> requestManager_;
  std::shared_ptr<platform::apps::RHVLocationInUseAssertion> inUseAssertion_;
  std::shared_ptr<platform::homescreen::HSButtonConsumption> lockButtonObserver_;
  std::shared_ptr<platform::biometrics::BKPreArmSuppressionAssertion> lockButtonAssertion_;
  std::shared_ptr<platform::passes::ZQBCardStackViewController> cards_;
  std::optional<std::string> restoredFrontPass_;
};

}  // namespace ovari
