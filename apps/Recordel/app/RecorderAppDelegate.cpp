/*
 * Runs the recorder application and the page a locked phone shows for it. A capture-device
 * notification hands a new session to the app delegate, which observes it, holds a background task
 * and keeps the status bar text current until the session finishes. When the secure screen
 * connects, the delegate gives up the status bar and puts a lock-screen host in a second window;
 * the page inside is a lock-screen controller that observes the same session itself. That
 * controller shows either a live session or a saved memo, and redraws through one update routine.
 * Launch hooks, URLs and quick actions all steer the root controller.
 */
#include "apps/Recordel/app/RecorderAppDelegate.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "apps/Recordel/app/RCLockScreen.h"
#include "apps/Recordel/views/RCAutolayoutDebugging.h"
#include "platform/base/UserDefaults.h"
#include "platform/homescreen/DMSLockScreenRecordingHost.h"
#include "platform/homescreen/DMSScreenLock.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/ui/UndoManager.h"
#include "platform/voicememos/RCSavedRecordingService.h"
#include "platform/voicememos/RCStrings.h"

namespace recordel {

// ---- Lock screen ------------------------------------------------------------------------------

namespace {
// Asks the phone to unlock, then brings the recorder forward.
void RCRequestUnlockForRecorder() {
  RCPrint("unlock requested for com.orvek.Recordel");
  platform::homescreen::DMSUnlockDeviceForApplication("com.orvek.Recordel");
}
}  // namespace

// Picks what the page shows: a session in progress wins, then, under the test switch only, the
// memo the app shows. In the remaining cases the result is null, so a caller has to check it
// before use.
std::shared_ptr<RCLockScreenViewController> RCLockScreenViewController::create(const RCAppServices& services) {
  auto session = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession();
  if (!session && RCTestAlwaysShowLockScreenPlugin()) {
    // The test switch shows the memo the app shows; without one there is nothing to show,
    // which is the tester's slip, not a reason to end the app.
    const auto memo = services.shownRecording ? services.shownRecording() : std::nullopt;
    if (memo) return std::make_shared<RCLockScreenViewController>(*memo);
    RCLogLockScreen().error(
        "[RCLockScreenViewController] Select recording before locking the screen if you want to test with -RCTestAlwaysShowLockScreenPlugin!");
    return nullptr;
  }
  if (!session) {
    RCLogLockScreen().error("[RCLockScreenViewController] ERROR: no actively recording memo");
    return nullptr;
  }
  return std::make_shared<RCLockScreenViewController>(std::move(session));
}

// The session must not be null. state_ reads session_ and not the parameter, which the move has
// emptied; this relies on session_ being declared before state_ in the class, since members
// initialise in declaration order.
RCLockScreenViewController::RCLockScreenViewController(std::shared_ptr<vm::RCCaptureSession> session)
    : session_(std::move(session)), state_(session_->AVState()) {
  // Registers a plain pointer to this controller; the destructor takes it back.
  session_->addCaptureSessionObserver(this);
  setTitle(vm::RCFrameworkString("EDIT_MEMO_SCREEN_DEFAULT_NAVIGATION_TITLE"));
  table_ = std::make_shared<RCLockScreenTableViewController>();
}

// Leaves session_ empty, and an empty session_ is how update() and the record button know they
// show a memo. In that mode memo_ is set for good, so it is read there without a check.
RCLockScreenViewController::RCLockScreenViewController(vm::RCSavedRecording memo) : memo_(std::move(memo)), state_(vm::RCAVState::inactiveState()) {
  setTitle(vm::RCFrameworkString("EDIT_MEMO_SCREEN_DEFAULT_NAVIGATION_TITLE"));
  table_ = std::make_shared<RCLockScreenTableViewController>();
}

// Calls the new observer at once with the current state, so it need not wait for the next change
// to learn where things stand. There is one slot: a second observer replaces the first, and an
// empty function clears it.
void RCLockScreenViewController::observeAVState(std::function<void(const vm::RCAVState&)> observer) {
  stateObserver_ = std::move(observer);
  if (stateObserver_) stateObserver_(state_);
}

// Keeps the colours even when there is no view yet; loadView() calls back here to apply them. The
// three are stored together, so a set background_ means the other two are set as well.
void RCLockScreenViewController::setUIConfiguration(const ui::UIColor& background, const ui::UIColor& waveform,
                                                    const ui::UIColor& waveformBackground) {
  background_ = background;
  waveformColor_ = waveform;
  waveformBackground_ = waveformBackground;
  if (!isViewLoaded()) return;
  view()->setBackgroundColor(background);
  waveform_->setWaveformColor(waveform);
  waveform_->setBackgroundColor(waveformBackground);
}

// Turning updates back on redraws once, to catch up with what was skipped; repeating the same
// value does nothing. While they are off, changes of a session's state still reach the state
// observer, because update() reports them before it looks at this flag.
void RCLockScreenViewController::setScreenUpdatesDisabled(bool disabled) {
  const bool wasDisabled = screenUpdatesDisabled_;
  screenUpdatesDisabled_ = disabled;
  if (wasDisabled && !disabled) update();
}

// The session is shared and may outlive this controller, so it must not keep the pointer the
// constructor gave it. A controller made for a memo has no session to leave.
RCLockScreenViewController::~RCLockScreenViewController() {
  if (session_) session_->removeCaptureSessionObserver(this);
}

// Builds the controls without frames; viewDidLayoutSubviews() places them. The order at the end
// matters: the views must exist and be installed before the stored colours, the memo's waveform
// and the first update() touch them.
void RCLockScreenViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::blackColor());
  root->setAccessibilityIdentifier("lock-screen");
  title_ = std::make_shared<ui::UILabel>();
  title_->setTextColor(ui::UIColor::whiteColor());
  title_->setFont(ui::UIFont::systemFontOfSize(20, ui::UIFontWeight::Semibold));
  time_ = std::make_shared<ui::UILabel>();
  time_->setTextColor(ui::UIColor::whiteColor());
  time_->setFont(ui::UIFont::monospacedSystemFontOfSize(40, ui::UIFontWeight::Light));
  time_->setTextAlignment(ui::NSTextAlignment::Center);
  time_->setAccessibilityIdentifier("lock-time");
  waveform_ = std::make_shared<RCWaveformView>();
  waveform_->setUserInteractionEnabled(false);
  record_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  record_->setTitleColor(ui::UIColor::systemRedColor(), ui::UIControlStateNormal);
  record_->setAccessibilityIdentifier("lock-record");
  record_->addTarget(this, [this](ui::UIControl&) {
    // A finished recording cannot go on from the locked phone: the recorder itself opens.
    if (terminated_ || !session_) return RCRequestUnlockForRecorder();
    // One button does both: an active capture is paused, and a session in another state is told to
    // resume.
    if (session_->AVState().isCaptureActive()) session_->pauseCapturing();
    else session_->resumeCapturing();
    // Redraws straight after the tap, without waiting for the session to call its observers.
    update();
  }, ui::UIControlEventTouchUpInside);
  open_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  open_->setTitle("Open", ui::UIControlStateNormal);
  open_->setAccessibilityIdentifier("lock-open");
  open_->addTarget(this, [](ui::UIControl&) { RCRequestUnlockForRecorder(); }, ui::UIControlEventTouchUpInside);
  // Trimming is the recorder's: from the locked phone it only opens it.
  trimMode_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  trimMode_->setTitle("✂", ui::UIControlStateNormal);
  trimMode_->setAccessibilityIdentifier("lock-trim-mode");
  trimMode_->addTarget(this, [](ui::UIControl&) { RCRequestUnlockForRecorder(); }, ui::UIControlEventTouchUpInside);
  for (auto v : std::vector<std::shared_ptr<ui::UIView>>{title_, waveform_, time_, trimMode_, record_, open_}) root->addSubview(v);
  addChildViewController(table_);
  root->addSubview(table_->view());
  // Must come before the colours are applied, as setUIConfiguration() returns early while no view
  // is loaded.
  setView(root);
  if (background_) setUIConfiguration(*background_, *waveformColor_, *waveformBackground_);
  if (memo_) loadMemoWaveform();
  update();
}

// A source that loads goes to showWaveformDataSource(). A failure is only logged: activeWaveform_
// stays as it was, and the page still has its title and duration.
void RCLockScreenViewController::loadMemoWaveform() {
  RCShowMemoWaveform(
      memo_->path, memo_->duration, weak_from_this(), loadingWaveform_,
      [this](std::shared_ptr<vm::RCWaveformDataSource> source) { showWaveformDataSource(std::move(source)); },
      [](const platform::Error& e) {
        RCLogLockScreen().error("[RCLockScreenViewController] the waveform of the memo did not load: %@", e.description());
      });
}

// Stores the source even while screen updates are off, so that the update() run when they come
// back on can draw its peaks. The source must not be null.
void RCLockScreenViewController::showWaveformDataSource(std::shared_ptr<vm::RCWaveformDataSource> source) {
  activeWaveform_ = std::move(source);
  activeWaveform_->beginLoading();
  if (!screenUpdatesDisabled_) waveform_->setPeaks(activeWaveform_->peaks(), activeWaveform_->duration());
}

// Rows sit at fixed heights and only widths follow the screen. At a width of 390 the title spans
// 20 to 326 and the trim button 330 to 374, so they do not overlap, and the 120-wide buttons start
// at 135.
void RCLockScreenViewController::viewDidLayoutSubviews() {
  const auto b = view()->bounds();
  title_->setFrame({{20, 20}, {b.size.width - 84, 28}});
  trimMode_->setFrame({{b.size.width - 60, 14}, {44, 40}});
  waveform_->setFrame({{0, 70}, {b.size.width, 180}});
  time_->setFrame({{0, 270}, {b.size.width, 50}});
  record_->setFrame({{b.size.width / 2 - 60, 340}, {120, 50}});
  open_->setFrame({{b.size.width / 2 - 60, 400}, {120, 44}});
  // The table takes what is left below 460: 384 on a screen 844 high, and 0 instead of a negative
  // height on one shorter than 460.
  table_->view()->setFrame({{0, 460}, {b.size.width, std::max(0.0, b.size.height - 460)}});
}

// Brings the page in line with the session or memo. It may run before loadView(), when time_ is
// still null; a session's state is then still reported, and only the drawing is skipped.
void RCLockScreenViewController::update() {
  if (!session_) {
    if (!time_ || screenUpdatesDisabled_) return;
    title_->setText(memo_->title);
    time_->setText(vm::RCLocalizedPlaybackTime(memo_->duration));
    if (activeWaveform_) waveform_->setPeaks(activeWaveform_->peaks(), activeWaveform_->duration());
    // Matches what a tap does in this mode: with no session the button asks for the unlock.
    record_->setTitle("Open", ui::UIControlStateNormal);
    return;
  }
  // This runs on each duration change, so comparing with state_ limits the observer to real
  // changes. state_ is stored before the call, so an observer that leads back into update() does
  // not get the same state reported again.
  if (const auto state = session_->AVState(); !(state == state_)) {
    state_ = state;
    if (stateObserver_) stateObserver_(state_);
  }
  if (!time_ || screenUpdatesDisabled_) return;
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  // Looked up on each redraw, so a renamed memo shows its new title. If the store does not open or
  // does not hold the memo, a general title stands in.
  auto r = model.ok() ? (*model)->recordingWithURIRepresentation(session_->options().recordingURI) : std::nullopt;
  title_->setText(r ? r->title : vm::RCFrameworkString("LOCK_SCREEN_RECORDING_TITLE"));
  // Read once and used for the label, the waveform's length and its current time, so the three
  // agree within one redraw.
  const double d = session_->captureDestinationComposedDuration();
  time_->setText(vm::RCLocalizedPlaybackTime(d));
  waveform_->followRecording(d);
  waveform_->setPeaks(session_->capturedPeaks(), d);
  waveform_->setCurrentTime(d);
  // terminated_ overrides the session's own state: after the finish call, trimming is enabled
  // again whatever the session still reports.
  const bool capturing = !terminated_ && session_->AVState().isCaptureActive();
  trimMode_->setEnabled(!capturing);
  trimMode_->setAlpha(capturing ? 0.85 : 1);
  // "Ended" is tested first for the same reason, and a tap on it opens the recorder instead of
  // resuming.
  record_->setTitle(terminated_ ? "Ended" : session_->AVState().isCaptureActive() ? "Pause" : "Resume", ui::UIControlStateNormal);
}

// The table keeps its own duration text for the memo being recorded, which update() does not
// touch.
void RCLockScreenViewController::captureSessionDestinationDurationDidChange(vm::RCCaptureSession& session, double) {
  update();
  table_->updateRecordingCellDurationForCaptureSession(session);
}
void RCLockScreenViewController::captureSessionStateDidChange(vm::RCCaptureSession&) { update(); }
// A failed recording ends the page just as a successful one does; the flag is not looked at here.
// terminated_ is not lowered again, so a later recording needs a new controller.
void RCLockScreenViewController::captureSessionDidFinish(vm::RCCaptureSession&, bool) {
  terminated_ = true;
  update();
}

// ---- Application ------------------------------------------------------------------------------

namespace {
// The recording the undo alert paused, resumed by its Cancel while it is still the one in
// progress.
std::weak_ptr<vm::RCCaptureSession>& pausedForUndoAlert() {
  // Held weakly, so remembering the pause does not keep a finished session alive. Being static, it
  // is shared by the two undo hooks, which capture nothing.
  static std::weak_ptr<vm::RCCaptureSession> paused;
  return paused;
}
}  // namespace

// The factory makes each application object its own delegate, and shared() later reads that
// delegate back.
void RecorderAppDelegate::registerClass() {
  ui::UIClassRegistry::registerApplicationClass(kRecorderAppClass, [] {
    auto app = std::make_shared<RecorderAppDelegate>();
    app->setWeakDelegate(app);
    return app;
  });
}

// Gives null when the application's delegate is missing or of another type.
std::shared_ptr<RecorderAppDelegate> RecorderAppDelegate::shared() {
  return std::dynamic_pointer_cast<RecorderAppDelegate>(ui::UIApplication::sharedApplication().delegate());
}

// The notification and screen observers captured a plain pointer to this object, so they have to
// be removed before it is gone.
RecorderAppDelegate::~RecorderAppDelegate() {
  if (viewServer_) viewServer_->invalidate();
  invalidateStatusBarAssertion();
  ui::NSNotificationCenter::defaultCenter().removeObserver(captureObserver_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(audioSessionObserver_);
  platform::homescreen::removeSecureScreenObserver(screenObserver_);
}

// The returned function looks afresh on each call and holds the delegate weakly, giving nothing
// once it is gone. An open editor's memo comes first; an editor without one, or no editor, falls
// back to the selection in the visible list.
RCAppServices RecorderAppDelegate::appServices() {
  std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
  return {[weak]() -> std::optional<vm::RCSavedRecording> {
    auto self = weak.lock();
    auto* root = self ? self->rootViewController().get() : nullptr;
    std::optional<vm::RCSavedRecording> memo;
    if (auto* editor = root ? root->presentedEditMemoViewController() : nullptr) memo = editor->compositionController()->recording();
    if (!memo && root && root->visibleList()) memo = root->visibleList()->selectedRecording();
    return memo;
  }};
}

// Sets up the services, the window and the observers before it first asks for the recordings
// store. A store that does not open raises an alert but does not stop the launch: the result is
// true either way.
bool RecorderAppDelegate::applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  RCBeginDebuggingAutolayout();
  RCRegisterCurrentRecordingService(appServices());
  viewServer_ = std::make_shared<RCCurrentRecordingViewServer>(appServices());
  viewServer_->resume();
  // A share copy left by a crash is nobody's any more.
  vm::RCSavedRecordingService::removeLeftoverExports(RCExportsFolder());
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  window_->setBackgroundColor(ui::UIColor::blackColor());
  root_ = std::make_shared<RCHorizontalRootViewController>();
  window_->setRootViewController(root_);
  window_->makeKeyAndVisible();
  captureObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCCaptureInputDeviceCaptureSessionDidChangeNotification, nullptr, [this](const ui::NSNotification&) { captureSessionDidChange(); });
  // The assertion is created a few lines below; the handler reads the member when it runs, not
  // when it is registered. In the background it adds nothing, as applicationDidEnterBackground()
  // has just given the route up.
  audioSessionObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCAudioSessionRoutingControllerWillActivateAudioSessionNotification, nullptr, [this](const ui::NSNotification&) {
        if (isActive_) vm::RCAudioSessionRoutingController::sharedRouteController().addRouteAssertion(foregroundRouteAssertionActiveSession_);
      });
  foregroundRouteAssertion_ = vm::RCAudioSessionRoutingAssertion::newForegroundAppAssertion();
  foregroundRouteAssertionActiveSession_ = vm::RCAudioSessionRoutingAssertion::newForegroundAppAssertionRequiringActiveAudioSession(true);
  screenObserver_ = platform::homescreen::addSecureScreenObserver([this](bool connected) {
    if (connected) screenDidConnect();
    else screenDidDisconnect();
  });
  // Shaking while recording pauses the recording for the undo alert, and its Cancel
  // resumes it when the same recording is still the one in progress.
  ui::setShakeToUndoHooks({[] {
                             // Only a session that is capturing is remembered. One the user had
                             // already paused leaves the slot empty, so Cancel does not start it
                             // again.
                             auto s = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession();
                             pausedForUndoAlert() = s && s->AVState().isCaptureActive() ? s : nullptr;
                             if (auto paused = pausedForUndoAlert().lock()) paused->pauseCapturing();
                           },
                           [] {
                             // Takes the session and clears the slot before comparing, so one
                             // pause is answered by at most one resume. A session that has since
                             // been destroyed locks to null and is left alone.
                             auto paused = pausedForUndoAlert().lock();
                             pausedForUndoAlert().reset();
                             if (paused && paused == vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession())
                               paused->resumeCapturing();
                           }});
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  if (!model.ok()) {
    failedToCreateDatabase(model.error());
  } else {
    const std::size_t count = (*model)->count();
    RCPrint("memos: " + std::to_string(count));
    if (!(*model)->repairs().markCleared.empty())
      RCPrint("repaired: " + std::to_string((*model)->repairs().markCleared.size()) + " memo(s) left being recorded keep their audio");
  }
  // The hooks wait half a second, on the main queue, and hold the delegate weakly in case it is
  // gone by then.
  if (RCTestAlwaysShowLockScreenPlugin() || RCTestAutoSelectedRecordingIndex() != kRCNoRecordingIndex) {
    std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
    platform::dispatch::Queue::main()->after(0.5, [weak] {
      if (auto self = weak.lock()) self->runLaunchTestHooks();
    });
  }
  return true;
}

bool RCTestAlwaysShowLockScreenPlugin() { return vm::RCSetting("AlwaysShowLockScreenPlugin"); }

// Missing and negative settings both mean no recording: -3 gives kRCNoRecordingIndex, while 0 is a
// real index, the first memo.
std::int64_t RCTestAutoSelectedRecordingIndex() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(vm::kRCSettingsDomain);
  bool present = false;
  const std::int64_t v = defaults.getAppIntegerValue("AutoSelectedRecordingIndex", vm::kRCSettingsDomain, &present);
  return present && v >= 0 ? v : kRCNoRecordingIndex;
}

// Does nothing for a store that fails to open or is empty. With the lock-screen switch on and no
// index set, it falls back to the first memo, so that there is a shown memo for
// RCLockScreenViewController::create() to use.
void RecorderAppDelegate::runLaunchTestHooks() {
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  if (!model.ok() || (*model)->count() == 0) return;
  std::int64_t index = RCTestAutoSelectedRecordingIndex();
  if (RCTestAlwaysShowLockScreenPlugin()) {
    if (index == kRCNoRecordingIndex) index = 0;
    beginLockScreenCaptureSession(nullptr);
  }
  if (index == kRCNoRecordingIndex) return;
  // The index asked for, and only one the list has.
  if (index >= static_cast<std::int64_t>((*model)->count())) {
    RCLogDefault().log("[RecorderAppDelegate] WARNING: no recording at the test index %lld of %zu", static_cast<long long>(index), (*model)->count());
    RCPrint("test hook: no recording at index " + std::to_string(index));
    return;
  }
  // Reached only with an index below the count: with 4 memos, 3 is the last one accepted and 4 was
  // turned away above.
  const auto r = (*model)->recordingAtIndex(static_cast<std::size_t>(index));
  // Playing works on the selection, so a failed selection must stop here or another memo could
  // play.
  if (!root_->selectRecordingWithURI(r.URIRepresentation)) return;
  RCPrint("test hook: selected " + r.title);
  root_->playSelectedRecording();
}

// The flag keeps a second failure from stacking another alert. It also tells
// applicationDidEnterBackground() that the alert is still up, in which case the process ends
// there; OK lowers it before asking for the background.
void RecorderAppDelegate::failedToCreateDatabase(const platform::Error& error) {
  if (fatalAlertShown_) return;
  fatalAlertShown_ = true;
  RCLogDefault().error("[RecorderAppDelegate] The recordings database does not open: %{public}@", error);
  RCShowOKAlert(vm::RCFrameworkString("CREATE_RECORDING_FAILED_ALERT_TITLE"), vm::RCFrameworkString("CREATE_DATABASE_FAILED_ALERT_MESSAGE"),
                [this] {
                  fatalAlertShown_ = false;
                  ui::UIApplication::sharedApplication().enterBackground();
                });
}

// A missing setting gives the default. A negative one is raised to 0, which switches the idle
// reset off: -5 acts like 0, not like a very short wait.
double RCTestResetNavigationStateThresholdSeconds() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(vm::kRCSettingsDomain);
  bool present = false;
  const double v = defaults.getAppDoubleValue("ResetNavigationStateThresholdSeconds", vm::kRCSettingsDomain, &present);
  return present ? std::max(0.0, v) : kRCDefaultIdleResetSeconds;
}

// Claims the audio route after a delay and, after a long absence, replaces the root controller.
// isActive_ keeps a repeated call from queueing a second claim.
void RecorderAppDelegate::applicationDidBecomeActive(ui::UIApplication&) {
  if (!isActive_) {
    isActive_ = true;
    // The route is claimed once the recorder has settled in front, and only if it stayed.
    std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
    platform::dispatch::Queue::main()->after(0.5, [weak] {
      if (auto self = weak.lock(); self && self->isActive_)
        vm::RCAudioSessionRoutingController::sharedRouteController().addRouteAssertion(self->foregroundRouteAssertion_);
    });
  }
  // The first activation is left out because launch has just built a fresh root. A recording in
  // progress, even paused, or a root that cannot be dismissed also keeps the user's place.
  if (hasBecomeActiveOnce_ && !recordingActiveOrPaused_ && root_ && root_->canDismissForIdleEvent()) {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(kRecordelDomain);
    bool present = false;
    const double suspended = defaults.getAppDoubleValue(kRCAppSuspendTimeKey, kRecordelDomain, &present);
    // Without a stored time the value is -1, which cannot reach a threshold above 0. With a
    // threshold of 600, leaving at 1000 and returning at 1700 gives 700 and resets; returning at
    // 1500 does not.
    const double elapsed = present ? platform::Date::now().unixTime() - suspended : -1;
    const double threshold = RCTestResetNavigationStateThresholdSeconds();
    // A long time away starts the user on a fresh list; 0 switches the reset off.
    if (threshold > 0 && elapsed >= threshold) {
      RCLogDefault().log("[RecorderAppDelegate] Resetting navigation state after %.2f seconds of non-use", elapsed);
      RCPrint("idle reset after " + std::to_string(static_cast<long long>(elapsed)) + " s away");
      root_ = std::make_shared<RCHorizontalRootViewController>();
      window_->setRootViewController(root_);
    }
  }
  // Set last, so that the test above still sees the first activation as the first.
  hasBecomeActiveOnce_ = true;
}

// Records when the user left, for the idle reset, then saves the store, refreshes the quick
// actions, stops playback where needed and gives up the audio route.
void RecorderAppDelegate::applicationDidEnterBackground(ui::UIApplication& app) {
  if (fatalAlertShown_) {
    RCPrint("the database alert was showing: the recorder ends");
    // _Exit() neither flushes streams nor runs destructors or exit handlers, so the printed line
    // would be lost without this.
    std::fflush(stdout);
    std::_Exit(0);
  }
  isActive_ = false;
  (void)platform::UserDefaults::shared().setAppValue(kRCAppSuspendTimeKey, platform::Value(platform::Date::now().unixTime()), kRecordelDomain);
  (void)platform::UserDefaults::shared().synchronize(kRecordelDomain);
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  if (model.ok()) (*model)->saveIfNecessary();
  (void)app.setShortcutItems(activeQuickActions());
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  // When the app is suspended because the phone was locked, a playing memo is left to go on;
  // otherwise it is paused.
  if (!app.isSuspendedUnderLock()) {
    // Counted before the pause, while the state still tells whether a memo was playing.
    if (preview.AVState().isPreviewActive()) vm::RCIncrementUsageStatistic("appSuspendedWhilePreviewing");
    preview.pause();
  }
  auto& routes = vm::RCAudioSessionRoutingController::sharedRouteController();
  // Gives back both claims: the one made after activation and the one added when the audio session
  // was about to activate.
  routes.removeRouteAssertion(foregroundRouteAssertion_);
  routes.removeRouteAssertion(foregroundRouteAssertionActiveSession_);
}

// Offers a new recording and up to three recent memos. While the open editor has a capture session
// the list is empty, and if the store does not open only the new-recording action remains.
std::vector<ui::UIApplicationShortcutItem> RecorderAppDelegate::activeQuickActions() const {
  std::vector<ui::UIApplicationShortcutItem> items;
  auto* editor = root_ ? root_->presentedEditMemoViewController() : nullptr;
  if (editor && editor->activeCaptureSession()) return items;
  items.push_back({kNewRecordingQuickAction, "New Recording", std::nullopt, std::nullopt, {}});
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  if (!model.ok()) return items;
  auto recordings = (*model)->recordings();
  // Newest first; memos with equal dates keep the store's order.
  std::stable_sort(recordings.begin(), recordings.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
  // The limit counts memos looked at, not items added: if one of the three newest has no title or
  // URI, two are offered and the fourth newest does not move up.
  for (std::size_t i = 0; i < std::min<std::size_t>(3, recordings.size()); ++i) {
    const auto& r = recordings[i];
    if (r.title.empty() || r.URIRepresentation.empty()) continue;
    platform::Dictionary info;
    info.set("recordingURI", platform::Value(r.URIRepresentation));
    items.push_back({kPlayRecordingQuickAction, r.title, std::nullopt, std::nullopt, info});
  }
  return items;
}

// Refuses while a session is active, so a link cannot move the user away from a recording. True
// means the named memo was found and selected.
bool RecorderAppDelegate::applicationOpenURL(ui::UIApplication&, const std::string& url, const platform::Dictionary&) {
  if (vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession()) return false;
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto scheme = lower.substr(0, lower.find(':'));
  // Searched in the lowered copy but used as an offset into the original. That works because
  // lowering goes byte by byte and keeps the length.
  const auto marker = lower.find("x-coredata");
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  // Only this application's scheme, naming a recording of this store.
  if (scheme != kRecordelURLScheme || marker == std::string::npos || !model.ok() ||
      !(*model)->isURIOfThisStore("x-coredata" + url.substr(marker + 10))) {
    // The "test" scheme is refused like the others, just without the warning in the log.
    if (scheme != "test") RCLogDefault().log("[RecorderAppDelegate] WARNING: request to open a URL we can't handle: '%@'", url);
    RCPrint("refused URL: it names no recording of this store");
    return false;
  }
  const std::string uri = "x-coredata" + url.substr(marker + 10);
  // A URI can belong to this store and still name no memo that can be selected, so this needs its
  // own refusal.
  if (!root_->selectRecordingWithURI(uri)) {
    RCLogDefault().log("[RecorderAppDelegate] WARNING: request to open a URL failed: '%@', unable to find recording for '%@'", url, uri);
    RCPrint("refused URL: no such recording");
    return false;
  }
  vm::RCIncrementUsageStatistic("shareRecording-receive");
  return true;
}

// Both actions end at the single completion call, which reports whether something was started. An
// unknown type, or a request refused on the way, reports false.
void RecorderAppDelegate::applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                                                  std::function<void(bool)> completion) {
  bool handled = false;
  if (item.type == kNewRecordingQuickAction) {
    auto* editor = root_->presentedEditMemoViewController();
    // A request arriving while another is still presenting its editor is dropped and reported as
    // not handled.
    if (startCapturingRequestInFlight_) {
    } else if (editor && (editor->activeCaptureSession() || !editor->compositionController()->recording())) {
      // The editor of the memo being recorded (or not yet begun) records on.
      editor->beginOrResumeCapturing();
      handled = true;
    } else if (auto model = vm::RCSavedRecordingsModel::sharedModel(); model.ok()) {
      // Raised only around the presentation, so that a second action coming in meanwhile does not
      // create a second new recording.
      startCapturingRequestInFlight_ = true;
      if (root_->presentEditMemoControllerWithCompositionController(vm::RCCompositionController::forNewRecording(**model))) {
        // The editor is fetched again because the pointer read above was taken before this one was
        // presented.
        root_->presentedEditMemoViewController()->beginOrResumeCapturing();
        handled = true;
      }
      startCapturingRequestInFlight_ = false;
    }
  } else if (item.type == kPlayRecordingQuickAction) {
    const std::string uri = item.userInfo["recordingURI"].stringValue();
    // Playback does not start over a recording in progress, nor for an item that carries no URI.
    if (!vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession() && !uri.empty()) {
      if (root_->selectRecordingWithURI(uri)) {
        root_->playSelectedRecording();
        handled = true;
      } else {
        RCLogDefault().log("[RecorderAppDelegate] WARNING: request to handle quick action failed, unable to find recording for '%@'", uri);
      }
    }
  }
  if (completion) completion(handled);
}

// Starts following a session only if it is not the one already observed, so a repeated
// notification does not register twice. A notification without a session is ignored;
// captureSessionDidFinish() does the winding up.
void RecorderAppDelegate::captureSessionDidChange() {
  auto session = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession();
  if (session && session != observed_) beginLockScreenCaptureSession(session);
}

void RecorderAppDelegate::beginLockScreenCaptureSession(const std::shared_ptr<vm::RCCaptureSession>& session) {
  // Without a session (the lock-screen test switch) the outside views show with nothing to follow.
  observed_ = session;
  if (session) session->addCaptureSessionObserver(this);
  // Holds off the idle reset in applicationDidBecomeActive() until the session ends.
  recordingActiveOrPaused_ = true;
  RCLogLockScreen().log("[RecorderAppDelegate] Enabling lockscreen plugin");
  // Needs observed_ to be set already, because the first status text is made from it.
  showDoubleHeightStatusBarIfNecessary();
  // A task already held is kept, so endLockScreenCaptureSession() has a single one to end.
  if (!backgroundTask_) backgroundTask_ = beginBackgroundTaskWithName("recording", {});
  RCPrint("background task: " + std::string(backgroundTask_ && *backgroundTask_ != ui::UIBackgroundTaskInvalid ? "held" : "refused"));
}

// Undoes beginLockScreenCaptureSession(), and also works when that was called without a session or
// no task was begun.
void RecorderAppDelegate::endLockScreenCaptureSession() {
  recordingActiveOrPaused_ = false;
  // Leaves the session while the pointer is still held; the reset after it may release the last
  // hold on the session.
  if (observed_) observed_->removeCaptureSessionObserver(this);
  observed_.reset();
  RCLogLockScreen().log("[RecorderAppDelegate] Disabling lockscreen plugin");
  invalidateStatusBarAssertion();
  if (backgroundTask_) {
    endBackgroundTask(*backgroundTask_);
    backgroundTask_.reset();
    RCPrint("background task: ended");
  }
}

// Holds at most one assertion, and none while the secure screen is connected, where the
// lock-screen page shows the recording instead.
void RecorderAppDelegate::showDoubleHeightStatusBarIfNecessary() {
  if (statusBar_ || platform::homescreen::isSecureScreenConnected()) return;
  RCLogLockScreen().log("[RecorderAppDelegate] Double height status bar assertion acquired");
  statusBar_ = std::make_shared<platform::homescreen::DMSStatusBarStyleOverridesAssertion>(4, static_cast<std::int64_t>(::getpid()), true, false);
  // Sets the text before the override is acquired, so it does not start out blank.
  updateStatusBar();
  // Both handlers may run after the delegate has gone, so they hold it weakly. A refusal and a
  // later invalidation end the same way, with the assertion dropped.
  std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
  statusBar_->acquireWithHandler(
      [weak](bool granted) {
        if (auto self = weak.lock(); self && !granted) {
          RCPrint("status bar: the override was not granted");
          self->invalidateStatusBarAssertion();
        }
      },
      [weak] {
        if (auto self = weak.lock()) {
          RCPrint("status bar: the override was invalidated");
          self->invalidateStatusBarAssertion();
        }
      });
}

// Needs both an assertion and a session; the test switch can give the first without the second.
void RecorderAppDelegate::updateStatusBar() {
  if (!statusBar_ || !observed_) return;
  const std::string text = vm::RCLocalizedRecordingDuration(observed_->captureDestinationComposedDuration(), observed_->AVState().isCapturePaused());
  statusBar_->setStatusString(text);
  // The assertion is tested again in case it went away during the call above. lastStatus_ limits
  // the printed lines to texts that differ, although the text is set each time.
  if (statusBar_ && text != lastStatus_) {
    lastStatus_ = text;
    RCPrint("status: " + text);
  }
}

void RecorderAppDelegate::invalidateStatusBarAssertion() {
  if (!statusBar_) return;
  RCLogLockScreen().log("[RecorderAppDelegate] Double height status bar assertion released");
  // Empties the member before invalidating. If that runs the invalidation handler, which calls
  // back here, it finds nothing held and returns; the local pointer keeps the object alive until
  // the call is over.
  auto held = std::move(statusBar_);
  held->invalidate();
}

void RecorderAppDelegate::captureSessionDestinationDurationDidChange(vm::RCCaptureSession&, double) { updateStatusBar(); }
void RecorderAppDelegate::captureSessionStateDidChange(vm::RCCaptureSession&) { updateStatusBar(); }

void RecorderAppDelegate::captureSessionDidFinish(vm::RCCaptureSession& session, bool success) {
  // Read first, because the next call drops this object's hold on the session.
  const auto failure = session.failure();
  endLockScreenCaptureSession();
  if (!success && failure) RCLogDefault().error("[RecorderAppDelegate] The recording failed: %{public}@", *failure);
}

// Moves the recording from the status bar to the lock screen. It stops after releasing the bar if
// a host is already up, or if there is neither a session nor the test switch.
void RecorderAppDelegate::screenDidConnect() {
  invalidateStatusBarAssertion();
  if (lockHost_ || (!vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession() && !RCTestAlwaysShowLockScreenPlugin())) return;
  // The lock screen shows the recording through its own host, which embeds the view this
  // app serves.
  lockHost_ = std::make_shared<platform::homescreen::DMSLockScreenRecordingHostViewController>();
  // Starts from inactive, so that the host's first active or paused state counts as a change and
  // is printed.
  lockHostState_ = vm::RCAVState::inactiveState();
  std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
  // The host is owned by the delegate and keeps this function, so a strong capture would tie the
  // two together and neither would be freed.
  lockHost_->onChange = [weak] {
    auto self = weak.lock();
    if (!self || !self->lockHost_) return;
    auto& host = *self->lockHost_;
    if (host.recordingEnded()) {
      RCPrint("lock host: the recording ended");
      return;
    }
    // Prints only when the state differs from the last one printed and the page is there to give
    // its time.
    if (auto lock = self->lockScreenViewController(); lock && !(host.AVState() == self->lockHostState_)) {
      self->lockHostState_ = host.AVState();
      const char* what = host.AVState().isCaptureActive() ? "recording" : host.AVState().isCapturePaused() ? "paused" : "not recording";
      RCPrint(std::string("lock host: the home screen's host shows the recording view, ") + what + " at " + lock->timeText());
    }
  };
  virtualNavigation_ = std::make_shared<ui::UINavigationController>(lockHost_);
  // The locked phone shows no app's bar: its dark page is the host's, top to bottom.
  virtualNavigation_->setNavigationBarHidden(true);
  if (!virtualWindow_) virtualWindow_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  virtualWindow_->setRootViewController(virtualNavigation_);
  virtualWindow_->makeKeyAndVisible();
  (void)lockHost_->view();
  // The host's view arrives on the next turn; the story tells what it shows then.
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock(); self && self->lockScreenViewController())
      RCPrint("lock screen: the recording view shows " + self->lockScreenViewController()->timeText());
  });
}

// Null until the host has a remote controller of the expected type; callers have to allow for
// that, as the page does not arrive together with the host.
std::shared_ptr<RCLockScreenViewController> RecorderAppDelegate::lockScreenViewController() const {
  if (!lockHost_) return nullptr;
  auto service = std::dynamic_pointer_cast<RCCurrentRecordingServiceViewController>(lockHost_->remoteViewController());
  return service ? service->lockScreenViewController() : nullptr;
}

// Does nothing if no lock-screen window was put up. Otherwise it hands a recording still in
// progress back to the status bar and takes the second window down.
void RecorderAppDelegate::screenDidDisconnect() {
  if (!virtualWindow_) return;
  if (vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession()) showDoubleHeightStatusBarIfNecessary();
  virtualWindow_->setHidden(true);
  virtualWindow_.reset();
  virtualNavigation_.reset();
  // Dismissed before the pointer is dropped, and after the window that showed it is hidden.
  if (lockHost_) lockHost_->dismiss();
  lockHost_.reset();
  // The second window had become the key window, so the app's own has to be made key again.
  window_->makeKeyAndVisible();
  RCPrint("lock screen: gone");
}

}  // namespace recordel
