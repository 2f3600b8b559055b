// Recordel driven without a finger on the virtual clock: its quick actions, the status bar
// and the secure screen while recording, shake to undo during a recording, and the list's
// deletions (its own, cancelled, and made elsewhere).
#include <gtest/gtest.h>

#include <cmath>

#include "apps/Recordel/app/RecorderAppDelegate.h"
#include "platform/base/UserDefaults.h"
#include "platform/camera/Capture.h"
#include "platform/homescreen/DMSStatusBarOverrides.h"
#include "platform/ui/InteractionIgnoring.h"
#include "platform/ui/UndoManager.h"
#include "platform/ui/testing/Driver.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace {

namespace ui = platform::ui;
namespace vm = platform::voicememos;
using recordel::RecorderAppDelegate;

std::vector<std::int16_t> Tone(double seconds) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * vm::kRCSampleRate));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.2));
  return out;
}

struct Recorder : ::testing::Test {
  ui::testing::AppDriver d;
  std::shared_ptr<vm::RCSavedRecordingsModel> model;

  void SetUp() override {
    vm::RCSavedRecordingsModel::resetSharedModelForTesting();
    platform::camera::AudioCaptureDevice::setDefaultAudioDevice(std::make_shared<platform::camera::AudioCaptureDevice>(
        std::make_shared<platform::camera::ToneAudioSource>(440, -1)));
    RecorderAppDelegate::registerClass();
    d.launch(recordel::kRecorderAppClass, recordel::kRecorderAppClass);
    auto shared = vm::RCSavedRecordingsModel::sharedModel();
    ASSERT_TRUE(shared.ok());
    model = *shared;
  }
  void TearDown() override {
    if (auto s = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession()) {
      s->finishCapturing({});
      d.runUntilIdle();
    }
    vm::RCCaptureInputDevice::sharedCaptureDevice().setActiveCaptureSession(nullptr);
    platform::homescreen::disconnectSecureScreen();
    platform::camera::AudioCaptureDevice::setDefaultAudioDevice(nullptr);
  }
  std::string add(const std::string& title, double date) {
    const auto file = model->newAudioPath(date);
    EXPECT_TRUE(vm::RCWriteAudioFile(file, Tone(0.5)).ok());
    auto r = model->insertFinishedFile(file, title, date, 0.5);
    EXPECT_TRUE(r.ok());
    d.runUntilIdle();
    return r.ok() ? r->URIRepresentation : std::string();
  }
  RecorderAppDelegate& app() { return *RecorderAppDelegate::shared(); }
  void startRecording() {
    bool handled = false;
    app().applicationPerformActionForShortcutItem(d.application(), {recordel::kNewRecordingQuickAction, "New Recording", {}, {}, {}},
                                                  [&](bool h) { handled = h; });
    d.runUntilIdle();
    ASSERT_TRUE(handled);
  }
};

TEST_F(Recorder, QuickActionsOfferANewRecordingAndTheThreeNewestNamedMemosButNothingWhileRecording) {
  add("Orchard Gate", 1'800'000'001);
  add("Lantern Walk", 1'800'000'005);
  add("", 1'800'000'004);
  add("Tide Table", 1'800'000'003);
  add("Slate Roof", 1'800'000'002);
  auto items = app().activeQuickActions();
  ASSERT_EQ(items.size(), 3u);  // the untitled one counts toward the three, but offers nothing
  EXPECT_EQ(items[0].type, recordel::kNewRecordingQuickAction);
  EXPECT_EQ(items[1].localizedTitle, "Lantern Walk");
  EXPECT_EQ(items[2].localizedTitle, "Tide Table");
  startRecording();
  EXPECT_TRUE(app().activeQuickActions().empty());
  // A second New Recording while one records goes to the same editor, which records on.
  auto* editor = app().rootViewController()->presentedEditMemoViewController();
  startRecording();
  EXPECT_EQ(app().rootViewController()->presentedEditMemoViewController(), editor);
}

TEST_F(Recorder, TheStatusBarShowsTheTimeUnlessTheSecureScreenShowsTheLockScreenView) {
  startRecording();
  d.advance(2.05);
  d.runUntilIdle();
  EXPECT_EQ(platform::homescreen::currentStatusBarText(), "Recording 0:02");
  platform::homescreen::connectSecureScreen();
  d.runUntilIdle();
  EXPECT_EQ(platform::homescreen::currentStatusBarText(), "");
  ASSERT_TRUE(app().lockScreenViewController());
  d.advance(1);
  d.runUntilIdle();
  EXPECT_EQ(app().lockScreenViewController()->timeText(), "0:03.00");
  platform::homescreen::disconnectSecureScreen();
  d.runUntilIdle();
  EXPECT_EQ(platform::homescreen::currentStatusBarText(), "Recording 0:03");
  auto* editor = app().rootViewController()->presentedEditMemoViewController();
  editor->pauseCapturing();
  d.runUntilIdle();
  EXPECT_EQ(platform::homescreen::currentStatusBarText(), "Paused 0:03");
  editor->commitEditing();
  d.runUntilIdle();
  EXPECT_EQ(platform::homescreen::currentStatusBarText(), "");
  // After the recording, the secure screen coming and going brings no status text back.
  platform::homescreen::connectSecureScreen();
  platform::homescreen::disconnectSecureScreen();
  d.runUntilIdle();
  EXPECT_EQ(platform::homescreen::currentStatusBarText(), "");
}

TEST_F(Recorder, ShakingDuringARecordingPausesItForTheUndoAlertAndCancelResumesIt) {
  const std::string uri = add("Orchard Gate", 1'800'000'001);
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(uri));
  auto* list = app().rootViewController()->visibleList();
  ASSERT_TRUE(app().rootViewController()->presentEditMemoControllerWithCompositionController(list->selectedRecordingCompositionController()));
  auto* editor = app().rootViewController()->presentedEditMemoViewController();
  editor->beginOrResumeCapturing();
  d.advance(1);
  d.runUntilIdle();
  editor->commitEditing();
  d.runUntilIdle();
  // The overdub is undoable; a second recording is under way when the phone is shaken.
  ASSERT_TRUE(app().rootViewController()->presentEditMemoControllerWithCompositionController(
      vm::RCCompositionController::forExistingSavedRecordingURI(*model, uri)));
  editor = app().rootViewController()->presentedEditMemoViewController();
  editor->undoManager()->registerUndo("Trim", [] {}, [] {});
  editor->becomeFirstResponder();
  editor->beginOrResumeCapturing();
  d.runUntilIdle();
  auto session = editor->activeCaptureSession();
  ASSERT_TRUE(session);
  auto alert = ui::UIApplicationHandleShake(*d.window());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle().value_or(""), "Undo Trim");
  EXPECT_TRUE(session->AVState().isCapturePaused());
  ASSERT_TRUE(d.pickAlertAction("Cancel"));
  d.finishTransitions();
  EXPECT_TRUE(session->AVState().isCaptureActive());
  editor->commitEditing();
  d.runUntilIdle();
}

TEST_F(Recorder, ACancelledDeletionEndsSoADeletionElsewhereStillRemovesItsRow) {
  const std::string a = add("Orchard Gate", 1'800'000'001);
  const std::string b = add("Tide Table", 1'800'000'002);
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(b));
  d.runUntilIdle();
  ASSERT_TRUE(d.tap("id:trash"));
  d.finishTransitions();
  auto alerts = d.alerts();
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back().actions[0].first, "Delete \"Tide Table\"");
  ASSERT_TRUE(d.pickAlertAction("Cancel"));
  d.finishTransitions();
  EXPECT_EQ(model->count(), 2u);
  // Deleted elsewhere (the selected one), then one not selected: both rows go.
  ASSERT_TRUE(model->deleteRecording(b).ok());
  d.runUntilIdle();
  auto* list = app().rootViewController()->visibleList();
  EXPECT_FALSE(list->selectedRecording());
  EXPECT_EQ(list->tableView().numberOfRowsInSection(0), 1);
  ASSERT_TRUE(model->deleteRecording(a).ok());
  d.runUntilIdle();
  EXPECT_EQ(list->tableView().numberOfRowsInSection(0), 0);
}

TEST_F(Recorder, TouchesAreIgnoredWhileATrimRunsAndComeBackHoweverItEnds) {
  const std::string a = add("Quarry Road", 1'800'000'001);
  auto& defaults = platform::UserDefaults::shared();
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a trim that fails" : "a trim that succeeds");
    (void)defaults.setAppValue("TrimLagSeconds", platform::Value(1.0), vm::kRCSettingsDomain);
    (void)defaults.setAppValue("TrimFails", platform::Value(fails), vm::kRCSettingsDomain);
    (void)defaults.synchronize(vm::kRCSettingsDomain);
    const auto before = model->count();
    ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(a));
    d.runUntilIdle();
    ASSERT_TRUE(d.tap("id:edit"));
    d.finishTransitions();
    auto* editor = app().rootViewController()->presentedEditMemoViewController();
    ASSERT_TRUE(editor);
    editor->enterSelectionMode();
    editor->waveform()->setSelection(vm::RCTimeRange{0.1, 0.3});
    editor->trimSelection(vm::RCTrimMode::KeepRange);
    d.finishTransitions();
    ASSERT_TRUE(d.pickAlertAction("Save as New Recording"));
    d.finishTransitions();
    EXPECT_TRUE(ui::isIgnoringInteractionEvents());
    EXPECT_FALSE(d.tap("id:cancel-trim"));  // a touch mid-trim reaches nothing
    d.advance(1.1);
    d.runUntilIdle();
    EXPECT_FALSE(ui::isIgnoringInteractionEvents());
    if (fails) {
      auto alerts = d.alerts();
      ASSERT_FALSE(alerts.empty());
      ASSERT_TRUE(d.pickAlertAction(alerts.back().actions[0].first));
      d.finishTransitions();
    }
    EXPECT_EQ(model->count(), before + (fails ? 0 : 1));
    editor->commitEditing();
    d.runUntilIdle();
    d.finishTransitions();
    ASSERT_FALSE(app().rootViewController()->presentedEditMemoViewController());
  }
}

TEST_F(Recorder, RenamingToNothingKeepsTheTitleAndATitleTheStoreRefusesShowsAnAlert) {
  const std::string a = add("Orchard Gate", 1'800'000'001);
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(a));
  d.runUntilIdle();
  auto* field = d.findAs<ui::UITextField>("id:title-field");
  ASSERT_TRUE(field);
  field->setText("");
  ASSERT_TRUE(d.pressReturn("id:title-field"));
  EXPECT_EQ(model->recordingWithURIRepresentation(a)->title, "Orchard Gate");
  field = d.findAs<ui::UITextField>("id:title-field");
  field->setText(std::string(10 * 1024, 'q'));
  ASSERT_TRUE(d.pressReturn("id:title-field"));
  d.finishTransitions();
  EXPECT_EQ(model->recordingWithURIRepresentation(a)->title, "Orchard Gate");
  auto alerts = d.alerts();
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back().title.value_or(""), "Unable to Rename");
}

TEST_F(Recorder, ALongTimeAwayStartsOnAFreshListUnlessAMemoIsBeingRecorded) {
  EXPECT_EQ(recordel::RCTestResetNavigationStateThresholdSeconds(), recordel::kRCDefaultIdleResetSeconds);
  (void)platform::UserDefaults::shared().setAppValue("ResetNavigationStateThresholdSeconds", platform::Value(5.0), vm::kRCSettingsDomain);
  (void)platform::UserDefaults::shared().synchronize(vm::kRCSettingsDomain);
  const std::string a = add("Orchard Gate", 1'800'000'001);
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(a));
  auto before = app().rootViewController();
  d.application().enterBackground();
  d.advance(4);
  d.application().enterForeground();
  d.runUntilIdle();
  EXPECT_EQ(app().rootViewController(), before);  // not long enough
  d.application().enterBackground();
  d.advance(6);
  d.application().enterForeground();
  d.runUntilIdle();
  EXPECT_NE(app().rootViewController(), before);
  EXPECT_FALSE(app().rootViewController()->visibleList()->selectedRecording());
  // While recording, never.
  startRecording();
  before = app().rootViewController();
  d.application().enterBackground();
  d.advance(12);
  d.application().enterForeground();
  d.runUntilIdle();
  EXPECT_EQ(app().rootViewController(), before);
}

}  // namespace
