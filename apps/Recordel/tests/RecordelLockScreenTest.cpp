// The recording on the locked phone as the home screen's host shows it: the view it embeds,
// the states it is told, the dimmed row under the controls, and the hosts and moments the
// view refuses.
#include <gtest/gtest.h>

#include <cmath>

#include "apps/Recordel/app/RCLockScreen.h"
#include "apps/Recordel/app/RecorderAppDelegate.h"
#include "platform/camera/Capture.h"
#include "platform/homescreen/DMSLockScreenRecordingHost.h"
#include "platform/homescreen/DMSStatusBarOverrides.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/ui/testing/Driver.h"
#include "platform/base/UserDefaults.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"
#include "platform/voicememos/RCStrings.h"

namespace recordel_lock_screen {
namespace {

namespace ui = platform::ui;
namespace vm = platform::voicememos;
using recordel::RecorderAppDelegate;

// Stands in for the host process: its identifier decides whether the service serves it, and it
// records what it is told so that a test can check both the content and the number of calls.
struct FakeHost : vm::RCUIClientCurrentRecordingViewController {
  explicit FakeHost(std::string id) : id(std::move(id)) {}
  std::string hostIdentifier() const override { return id; }
  void currentRecordingDidEnd() override { ++ended; }
  void currentRecordingAVStateDidChange(const vm::RCAVState& s) override { states.push_back(s); }
  std::string id;
  int ended = 0;
  // Kept in arrival order with no merging of equal states, so the size is the number of times the
  // host was told.
  std::vector<vm::RCAVState> states;
};

// Launches the app afresh for each test. The model, the audio device, the capture device and the
// secure screen are process-wide, so they are set before launch and put back in TearDown.
struct LockedRecorder : ::testing::Test {
  ui::testing::AppDriver d;

  void SetUp() override {
    vm::RCSavedRecordingsModel::resetSharedModelForTesting();
    // A generated tone replaces the microphone, so recording needs no hardware. It is installed
    // before launch so that the app finds it from the start.
    platform::camera::AudioCaptureDevice::setDefaultAudioDevice(std::make_shared<platform::camera::AudioCaptureDevice>(
        std::make_shared<platform::camera::ToneAudioSource>(440, -1)));
    RecorderAppDelegate::registerClass();
    d.launch(recordel::kRecorderAppClass, recordel::kRecorderAppClass);
  }
  void TearDown() override {
    // Several tests end with the recording still running. It is finished here and the queued work
    // is run while the session is still the active one, before the shared objects are cleared.
    if (auto s = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession()) {
      s->finishCapturing({});
      d.runUntilIdle();
    }
    vm::RCCaptureInputDevice::sharedCaptureDevice().setActiveCaptureSession(nullptr);
    platform::homescreen::disconnectSecureScreen();
    platform::camera::AudioCaptureDevice::setDefaultAudioDevice(nullptr);
  }
  // Dereferences the shared delegate unchecked, so it may be used only after SetUp has launched
  // the app.
  RecorderAppDelegate& app() { return *RecorderAppDelegate::shared(); }
  // Looked up at each call and not cached, so it turns null once the recording has finished.
  std::shared_ptr<vm::RCCaptureSession> session() { return vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession(); }
  // Starts through the quick action, the same way in as from the home screen. It returns void
  // because ASSERT_TRUE leaves the enclosing function with a plain return.
  void startRecording() {
    bool handled = false;
    app().applicationPerformActionForShortcutItem(d.application(), {recordel::kNewRecordingQuickAction, "New Recording", {}, {}, {}},
                                                  [&](bool h) { handled = h; });
    // The handler writes to a local by reference, so pending work is run before the flag is read
    // and before the local goes out of scope.
    d.runUntilIdle();
    ASSERT_TRUE(handled);
  }
  // Returns a service with its view loaded but no host yet. The caller must hand one over with
  // willAppearInRemoteViewController before presenting, or nothing is shown.
  std::shared_ptr<recordel::RCCurrentRecordingServiceViewController> service() {
    auto s = std::make_shared<recordel::RCCurrentRecordingServiceViewController>();
    (void)s->view();
    return s;
  }
};

TEST_F(LockedRecorder, TheHomeScreensHostShowsTheRecordingAndHearsEveryStateOnce) {
  startRecording();
  d.advance(2);
  d.runUntilIdle();
  // Connecting after two seconds of recording means the lock screen joins a session already under
  // way, and its first time text must be 0:02.00, not zero.
  platform::homescreen::connectSecureScreen();
  d.runUntilIdle();
  auto host = app().lockScreenHost();
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->isShowingRecording());
  auto lock = app().lockScreenViewController();
  ASSERT_TRUE(lock);
  EXPECT_TRUE(host->AVState().isCaptureActive());
  EXPECT_EQ(lock->timeText(), "0:02.00");
  // The locked phone is the host's dark page from the top of the screen: no app bar over it.
  ASSERT_TRUE(host->navigationController());
  EXPECT_TRUE(host->navigationController()->isNavigationBarHidden());
  EXPECT_EQ(host->view()->convertPointToView({0, 0}, nullptr).y, 0);
  EXPECT_EQ(host->view()->bounds().height(), ui::UIScreen::mainScreen().bounds().height());

  // Pause and resume from the locked phone: the host hears each, the session is the same.
  auto first = session();
  // The trim-mode button is dimmed and off while capturing, on while paused.
  auto* trim = lock->trimModeButton();
  EXPECT_FALSE(trim->isEnabled());
  EXPECT_DOUBLE_EQ(trim->alpha(), 0.85);
  // The same button toggles: this tap pauses, and the next one resumes.
  ASSERT_TRUE(d.tap("id:lock-record"));
  d.runUntilIdle();
  EXPECT_TRUE(host->AVState().isCapturePaused());
  EXPECT_TRUE(trim->isEnabled());
  EXPECT_DOUBLE_EQ(trim->alpha(), 1.0);
  ASSERT_TRUE(d.tap("id:lock-record"));
  d.runUntilIdle();
  EXPECT_TRUE(host->AVState().isCaptureActive());
  EXPECT_FALSE(trim->isEnabled());
  // Compares pointers: resuming must carry on with the same session and not start a second one.
  EXPECT_EQ(session(), first);

  // Screen updates held by the host: the time stands still, and catches up when let go.
  host->setScreenUpdatesDisabled(true);
  // A copy of the text, since the label is compared again after the clock has moved on by one
  // second.
  const std::string held = lock->timeText();
  d.advance(1);
  d.runUntilIdle();
  EXPECT_EQ(lock->timeText(), held);
  host->setScreenUpdatesDisabled(false);
  // No pending work is run between letting go and this check, so the time must be refreshed within
  // the call itself.
  EXPECT_NE(lock->timeText(), held);

  // The row under the controls is the memo being written, dimmed, its length following.
  auto* cell = lock->recordingsViewController()->recordingCell();
  ASSERT_TRUE(cell);
  // The URI ties the row to the session's own destination, so a row showing some other memo would
  // fail here.
  EXPECT_EQ(cell->uri(), first->options().recordingURI);
  EXPECT_DOUBLE_EQ(cell->alpha(), 0.5);
  EXPECT_FALSE(lock->recordingsViewController()->tableView().isUserInteractionEnabled());
  d.advance(3);
  d.runUntilIdle();
  EXPECT_EQ(cell->durationLabel->text(), vm::RCLocalizedDuration(first->captureDestinationComposedDuration()));

  // Finishing the recording: the host is told; record then asks to unlock, resuming nothing.
  first->finishCapturing({});
  d.runUntilIdle();
  EXPECT_FALSE(host->AVState().isCaptureActive());
  // Locked just before the tap, so finding the screen unlocked afterwards can only be the work of
  // that tap. The null session then shows that no recording was begun.
  platform::homescreen::setScreenLocked(true);
  ASSERT_TRUE(d.tap("id:lock-record"));
  d.runUntilIdle();
  EXPECT_FALSE(platform::homescreen::isScreenLocked());
  EXPECT_FALSE(session());
  platform::homescreen::disconnectSecureScreen();
  d.runUntilIdle();
  // Disconnecting must drop both the host and the view controller it embedded.
  EXPECT_FALSE(app().lockScreenHost());
  EXPECT_FALSE(app().lockScreenViewController());
}

TEST_F(LockedRecorder, OnlyTheLockScreenHostIsServed) {
  startRecording();
  struct Case {
    const char* host;
    bool served;
  };
  // One recording serves all three cases. Each pass ends with it resumed, so the next service
  // again finds it capturing.
  for (const Case c : {Case{"com.example.dashboard", false}, Case{"", false}, Case{vm::kRCLockScreenHostIdentifier, true}}) {
    SCOPED_TRACE(c.host);
    auto s = service();
    auto host = std::make_shared<FakeHost>(c.host);
    // The host must be handed over before presenting, because the service judges its identifier
    // when asked to present.
    s->willAppearInRemoteViewController(host);
    s->presentLockscreenInterfaceWithBackgroundColor(ui::UIColor::blackColor(), ui::UIColor::whiteColor(), ui::UIColor::blackColor());
    EXPECT_EQ(static_cast<bool>(s->lockScreenViewController()), c.served);
    EXPECT_EQ(host->ended, c.served ? 0 : 1);
    // Pending work is run after each change so that pause and resume are told separately. A served
    // host counts one state on presenting, one on pausing and one on resuming: three.
    session()->pauseCapturing();
    d.runUntilIdle();
    session()->resumeCapturing();
    d.runUntilIdle();
    // A refused host hears no state at all; the lock screen hears recording, paused, recording.
    EXPECT_EQ(host->states.size(), c.served ? 3u : 0u);
  }
  // Nobody handed over yet: nothing is shown.
  auto s = service();
  s->presentLockscreenInterfaceWithBackgroundColor(ui::UIColor::blackColor(), ui::UIColor::whiteColor(), ui::UIColor::blackColor());
  EXPECT_FALSE(s->lockScreenViewController());
}

// No recording is started here, so even the accepted identifier gets no view, and is told of the
// end exactly once.
TEST_F(LockedRecorder, WithNothingBeingRecordedTheHostIsToldTheRecordingEnded) {
  auto s = service();
  auto host = std::make_shared<FakeHost>(vm::kRCLockScreenHostIdentifier);
  s->willAppearInRemoteViewController(host);
  s->presentLockscreenInterfaceWithBackgroundColor(ui::UIColor::blackColor(), ui::UIColor::whiteColor(), ui::UIColor::blackColor());
  EXPECT_FALSE(s->lockScreenViewController());
  EXPECT_EQ(host->ended, 1);
  EXPECT_TRUE(host->states.empty());

  // The home screen's own host, with nobody serving the view, shows nothing either.
  ui::UIAppExtension::resetRegistry();
  // Created only after the registry is emptied, so that loading its view finds no provider and it
  // has to report the recording as ended.
  auto lockHost = std::make_shared<platform::homescreen::DMSLockScreenRecordingHostViewController>();
  (void)lockHost->view();
  d.runUntilIdle();
  EXPECT_TRUE(lockHost->recordingEnded());
  EXPECT_FALSE(lockHost->isShowingRecording());
}

TEST_F(LockedRecorder, PresentingTwiceKeepsTheFirstViewAndTheStateIsAnsweredOnTheNextTurn) {
  startRecording();
  auto s = service();
  auto host = std::make_shared<FakeHost>(vm::kRCLockScreenHostIdentifier);
  s->willAppearInRemoteViewController(host);
  // Differs from the red of the second call, so the background colour tells which of the two calls
  // built the view.
  const auto teal = ui::UIColor::colorWithRGBA(0, 0.5, 0.5);
  s->presentLockscreenInterfaceWithBackgroundColor(teal, ui::UIColor::whiteColor(), ui::UIColor::blackColor());
  auto first = s->lockScreenViewController();
  ASSERT_TRUE(first);
  s->presentLockscreenInterfaceWithBackgroundColor(ui::UIColor::redColor(), ui::UIColor::whiteColor(), ui::UIColor::blackColor());
  EXPECT_EQ(s->lockScreenViewController(), first);
  EXPECT_EQ(first->view()->backgroundColor(), teal);
  // One state after two presentations: the repeated call neither rebuilds the view nor tells the
  // host again.
  ASSERT_EQ(host->states.size(), 1u);

  // Empty until the block runs, which separates "not answered yet" from any state that could be
  // answered.
  std::optional<vm::RCAVState> answered;
  s->loadCaptureStateWithCompletionBlock([&](vm::RCAVState st) { answered = st; });
  EXPECT_FALSE(answered);
  d.runUntilIdle();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->isCaptureActive());

  // Dismissed and presented again: a new view, and the unchanged state is not told again.
  s->dismissLockscreenInterface();
  EXPECT_FALSE(s->lockScreenViewController());
  EXPECT_FALSE(first->parentViewController());
  s->presentLockscreenInterfaceWithBackgroundColor(teal, ui::UIColor::whiteColor(), ui::UIColor::blackColor());
  ASSERT_TRUE(s->lockScreenViewController());
  // The test still holds the first controller, so a new one cannot reuse its address and the
  // comparison is reliable.
  EXPECT_NE(s->lockScreenViewController(), first);
  EXPECT_EQ(host->states.size(), 1u);
}

TEST_F(LockedRecorder, AShortRecordingShowsItsStartWithALeadInAndALongerOneFollowsThePlayhead) {
  startRecording();
  auto* editor = app().rootViewController()->presentedEditMemoViewController();
  ASSERT_TRUE(editor && editor->waveform()->visibleRange());
  EXPECT_DOUBLE_EQ(editor->waveform()->visibleRange()->start, -0.4);
  // Chosen to stop just short of the change at three seconds: at 2.9 the range still starts at
  // -0.4 and stays put, and the further 0.1 makes it start at 0.0 and follow the playhead.
  d.advance(2.9);
  d.runUntilIdle();
  platform::homescreen::connectSecureScreen();
  d.runUntilIdle();
  auto lock = app().lockScreenViewController();
  ASSERT_TRUE(lock);
  (void)lock->view();
  // Checks the premise first: if the recorded length were off, the range checks below would test
  // the wrong side of the limit.
  ASSERT_NEAR(session()->captureDestinationComposedDuration(), 2.9, 1e-6);
  ASSERT_TRUE(lock->waveform()->visibleRange());
  EXPECT_DOUBLE_EQ(lock->waveform()->visibleRange()->start, -0.4);
  EXPECT_DOUBLE_EQ(lock->waveform()->visibleRange()->length(), recordel::kRCWaveformVisibleLength);
  EXPECT_FALSE(lock->waveform()->keepsCurrentTimeCentred());
  d.advance(0.1);
  d.runUntilIdle();
  ASSERT_NEAR(session()->captureDestinationComposedDuration(), 3.0, 1e-6);
  EXPECT_TRUE(lock->waveform()->keepsCurrentTimeCentred());
  EXPECT_NEAR(lock->waveform()->visibleRange()->start, 0.0, 1e-6);
  // The editor's lead-in range lasts as long as the new memo fits in it.
  d.advance(3.0);
  d.runUntilIdle();
  // At about six seconds the memo has outgrown the lead-in range, so the editor no longer has a
  // fixed range set.
  EXPECT_FALSE(editor->waveform()->visibleRange());
}

TEST_F(LockedRecorder, TheLockScreenTestSwitchShowsTheSelectedMemoAndWithoutOneShowsNothingAndTheAppServesOn) {
  // The switch is written to the shared defaults, which the fixture does not reset, so the test
  // turns it off again at its end.
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue("AlwaysShowLockScreenPlugin", platform::Value(true), vm::kRCSettingsDomain);
  (void)defaults.synchronize(vm::kRCSettingsDomain);
  auto model = *vm::RCSavedRecordingsModel::sharedModel();
  const auto file = model->newAudioPath(1'800'000'001);
  // The multiplication comes first, so the integer arithmetic gives one and a half seconds of
  // samples; 3 / 2 alone would give 1. This matches the 1.5 stored with the memo and the 0:01.50
  // expected below.
  ASSERT_TRUE(vm::RCWriteAudioFile(file, std::vector<std::int16_t>(vm::kRCSampleRate * 3 / 2, 2500)).ok());
  const auto memo = model->insertFinishedFile(file, "Weir Steps", 1'800'000'001, 1.5);
  ASSERT_TRUE(memo.ok());
  d.runUntilIdle();
  // Nothing selected: no view, and the app goes on.
  platform::homescreen::connectSecureScreen();
  d.runUntilIdle();
  EXPECT_FALSE(app().lockScreenViewController());
  platform::homescreen::disconnectSecureScreen();
  d.runUntilIdle();
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(memo->URIRepresentation));
  d.finishTransitions();  // the row opens
  // Connected anew after the earlier disconnect, so the view is asked for again, this time with a
  // memo selected.
  platform::homescreen::connectSecureScreen();
  d.runUntilIdle();
  auto lock = app().lockScreenViewController();
  ASSERT_TRUE(lock);
  (void)lock->view();
  EXPECT_EQ(lock->timeText(), "0:01.50");
  // The memo is a finished file with no session behind it, so its full length is shown but the
  // state must not claim to be capturing.
  EXPECT_FALSE(lock->AVState().isCaptureActive());
  platform::homescreen::disconnectSecureScreen();
  d.runUntilIdle();
  (void)defaults.setAppValue("AlwaysShowLockScreenPlugin", platform::Value(false), vm::kRCSettingsDomain);
  (void)defaults.synchronize(vm::kRCSettingsDomain);
}

}  // namespace
}  // namespace recordel_lock_screen
