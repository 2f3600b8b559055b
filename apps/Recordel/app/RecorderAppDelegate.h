// Recordel, the voice-memo recorder: its application object (its own delegate), with the
// quick actions, the recording URLs, recording in the background (a background task and
// the time in the status bar) and on the locked phone (the lock-screen recording view in
// a secure window), the database alert and the recording failure alert.
//
// Contract:
// - Quick actions "com.orvek.Recordel.NewRecording" (records at once into a new memo)
//   and "com.orvek.Recordel.PlayRecording" (user info "recordingURI": selects and plays);
//   published on entering the background, none while a memo is being recorded.
// - URLs: only "recordel:" URLs naming a recording of this store's ("x-coredata://<store>/
//   Recording/p<n>") select it; any other URL, and any URL while recording, is refused with
//   a warning (titles and URLs stay private in the log).
// - A store that does not open shows the database alert; going to the background with it
//   shown ends the process.
// - Coming back after RCTestResetNavigationStateThresholdSeconds() or more away (the time
//   of going away kept under "RCAppSuspendTime"), with nothing being recorded and nothing
//   unsaved in the editor, the interface starts afresh on the list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/Recordel/app/RCRootViewControllers.h"
#include "apps/Recordel/common/RCAppServices.h"
#include "platform/homescreen/DMSStatusBarOverrides.h"
#include "platform/ui/Application.h"
#include "platform/ui/UILabel.h"
#include "platform/voicememos/RCAudioRoutes.h"

namespace platform::homescreen {
class DMSLockScreenRecordingHostViewController;
}

namespace recordel {

class RCLockScreenTableViewController;
class RCCurrentRecordingViewServer;

inline constexpr const char* kRecorderAppClass = "RecorderApp";
inline constexpr const char* kNewRecordingQuickAction = "com.orvek.Recordel.NewRecording";
inline constexpr const char* kPlayRecordingQuickAction = "com.orvek.Recordel.PlayRecording";
inline constexpr const char* kRecordelURLScheme = "recordel";
inline constexpr const char* kRecordelDomain = "com.orvek.Recordel";
inline constexpr const char* kRCAppSuspendTimeKey = "RCAppSuspendTime";
inline constexpr double kRCDefaultIdleResetSeconds = 480;

// The seconds away after which the next activation starts on a fresh list: the setting
// "ResetNavigationStateThresholdSeconds" of "com.orvek.voicememos", else 480; 0 never.
double RCTestResetNavigationStateThresholdSeconds();
// Launch test switches, settings of "com.orvek.voicememos": "AlwaysShowLockScreenPlugin"
// shows the recording outside the app without a recording, the lock screen showing the
// memo the app shows (nothing when it shows none); "AutoSelectedRecordingIndex"
// selects and plays the memo at that index of the list half a second after launch (none:
// kRCNoRecordingIndex; an index past the list selects nothing).
inline constexpr std::int64_t kRCNoRecordingIndex = INT64_MAX;
bool RCTestAlwaysShowLockScreenPlugin();
std::int64_t RCTestAutoSelectedRecordingIndex();

// The recording view of the locked phone: the memo's time and waveform, pause and resume,
// and an Open button that asks to unlock.
class RCLockScreenViewController : public ui::UIViewController, public vm::RCCaptureSessionObserver {
 public:
  // Null while nothing is being recorded; with the test switch, the memo the services say
  // the app shows (null when it shows none).
  static std::shared_ptr<RCLockScreenViewController> create(const RCAppServices& services);
  explicit RCLockScreenViewController(std::shared_ptr<vm::RCCaptureSession> session);
  // The memo the app shows, with the lock-screen test switch and nothing being recorded.
  explicit RCLockScreenViewController(vm::RCSavedRecording memo);
  ~RCLockScreenViewController() override;
  std::string className() const override { return "RCLockScreenViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  std::string timeText() const { return time_ ? time_->text() : std::string(); }
  vm::RCAVState AVState() const { return state_; }
  // The observer hears the state at once and then each change of it.
  void observeAVState(std::function<void(const vm::RCAVState&)> observer);
  void setUIConfiguration(const ui::UIColor& background, const ui::UIColor& waveform, const ui::UIColor& waveformBackground);
  void setScreenUpdatesDisabled(bool disabled);
  const std::shared_ptr<RCLockScreenTableViewController>& recordingsViewController() const { return table_; }
  ui::UIButton* trimModeButton() const { return trimMode_.get(); }
  RCWaveformView* waveform() const { return waveform_.get(); }
  // The shown memo's waveform (a placeholder of its length while its peaks are made); none
  // while a recording is followed.
  const std::shared_ptr<vm::RCWaveformDataSource>& activeWaveformDataSource() const { return activeWaveform_; }
  void captureSessionDestinationDurationDidChange(vm::RCCaptureSession&, double) override;
  void captureSessionStateDidChange(vm::RCCaptureSession&) override;
  void captureSessionDidFinish(vm::RCCaptureSession&, bool) override;

 private:
  void update();
  void loadMemoWaveform();
  void showWaveformDataSource(std::shared_ptr<vm::RCWaveformDataSource> source);
  std::shared_ptr<vm::RCCaptureSession> session_;
  std::optional<vm::RCSavedRecording> memo_;
  std::shared_ptr<RCWaveformView> waveform_;
  std::shared_ptr<vm::RCWaveformDataSource> activeWaveform_, loadingWaveform_;
  std::shared_ptr<ui::UILabel> title_, time_;
  std::shared_ptr<ui::UIButton> record_, open_, trimMode_;
  std::shared_ptr<RCLockScreenTableViewController> table_;
  std::function<void(const vm::RCAVState&)> stateObserver_;
  vm::RCAVState state_;
  std::optional<ui::UIColor> background_, waveformColor_, waveformBackground_;
  bool screenUpdatesDisabled_ = false;
  bool terminated_ = false;
};

class RecorderAppDelegate : public ui::UIApplication,
                            public ui::UIApplicationDelegate,
                            public vm::RCCaptureSessionObserver,
                            public std::enable_shared_from_this<RecorderAppDelegate> {
 public:
  static void registerClass();
  static std::shared_ptr<RecorderAppDelegate> shared();
  ~RecorderAppDelegate() override;
  std::string className() const override { return kRecorderAppClass; }

  bool applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) override;
  void applicationDidBecomeActive(ui::UIApplication&) override;
  void applicationDidEnterBackground(ui::UIApplication&) override;
  bool applicationOpenURL(ui::UIApplication&, const std::string& url, const platform::Dictionary&) override;
  void applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  std::shared_ptr<ui::UIWindow> window() override { return window_; }

  const std::shared_ptr<RCHorizontalRootViewController>& rootViewController() const { return root_; }
  // The recording view the lock screen's host shows, once it shows one.
  std::shared_ptr<RCLockScreenViewController> lockScreenViewController() const;
  const std::shared_ptr<platform::homescreen::DMSLockScreenRecordingHostViewController>& lockScreenHost() const { return lockHost_; }
  const std::shared_ptr<ui::UIWindow>& virtualWindow() const { return virtualWindow_; }
  bool fatalAlertShown() const { return fatalAlertShown_; }
  std::vector<ui::UIApplicationShortcutItem> activeQuickActions() const;
  bool isActive() const { return isActive_; }

  void captureSessionDestinationDurationDidChange(vm::RCCaptureSession&, double) override;
  void captureSessionStateDidChange(vm::RCCaptureSession&) override;
  void captureSessionDidFinish(vm::RCCaptureSession&, bool success) override;

 private:
  void captureSessionDidChange();
  void beginLockScreenCaptureSession(const std::shared_ptr<vm::RCCaptureSession>& session);
  void endLockScreenCaptureSession();
  void showDoubleHeightStatusBarIfNecessary();
  void updateStatusBar();
  void invalidateStatusBarAssertion();
  void screenDidConnect();
  void screenDidDisconnect();
  void failedToCreateDatabase(const platform::Error& error);
  void runLaunchTestHooks();
  // The services of the screens it does not make itself, holding it weakly.
  RCAppServices appServices();

  std::shared_ptr<ui::UIWindow> window_;
  std::shared_ptr<RCHorizontalRootViewController> root_;
  std::shared_ptr<platform::homescreen::DMSStatusBarStyleOverridesAssertion> statusBar_;
  std::shared_ptr<vm::RCCaptureSession> observed_;
  std::optional<ui::UIBackgroundTaskIdentifier> backgroundTask_;
  std::shared_ptr<ui::UIWindow> virtualWindow_;
  std::shared_ptr<platform::homescreen::DMSLockScreenRecordingHostViewController> lockHost_;
  // The recording view for the lock screen's shell in its own process, on the bus.
  std::shared_ptr<RCCurrentRecordingViewServer> viewServer_;
  vm::RCAVState lockHostState_;
  std::shared_ptr<ui::UINavigationController> virtualNavigation_;
  ui::NSNotificationCenter::Token captureObserver_ = 0;
  ui::NSNotificationCenter::Token audioSessionObserver_ = 0;
  // The route is the user's while the recorder is in front.
  std::shared_ptr<vm::RCAudioSessionRoutingAssertion> foregroundRouteAssertion_;
  std::shared_ptr<vm::RCAudioSessionRoutingAssertion> foregroundRouteAssertionActiveSession_;
  bool isActive_ = false;
  int screenObserver_ = 0;
  bool startCapturingRequestInFlight_ = false;
  bool fatalAlertShown_ = false;
  bool recordingActiveOrPaused_ = false;
  bool hasBecomeActiveOnce_ = false;
  std::string lastStatus_;
};

}  // namespace recordel
