// Recordel driven without a finger on the virtual clock: its quick actions, the status bar
// and the secure screen while recording, shake to undo during a recording, and the list's
// deletions (its own, cancelled, and made elsewhere); at a tablet's size, the list column's editing mode
// and the detail column's Share and Delete.
#include <gtest/gtest.h>

#include <cmath>

#include "apps/Recordel/app/RecorderAppDelegate.h"
#include "platform/base/UserDefaults.h"
#include "platform/camera/Capture.h"
#include "platform/base/Files.h"
#include "platform/homescreen/DMSStatusBarOverrides.h"
#include "platform/log/CaptureSink.h"
#include "platform/media/Media.h"
#include "platform/ui/InteractionIgnoring.h"
#include "platform/ui/Layout.h"
#include "platform/ui/UndoManager.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Runner.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UILabel.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCAudioRoutes.h"
#include "platform/voicememos/RCPreview.h"
#include "platform/voicememos/RCSavedRecordingService.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"
#include "platform/voicememos/RCStrings.h"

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
  explicit Recorder(ui::testing::AppDriver::Options options = {}) : d(options) {}
  ui::testing::AppDriver d;
  std::shared_ptr<vm::RCSavedRecordingsModel> model;

  void SetUp() override {
    vm::RCSavedRecordingsModel::resetSharedModelForTesting();
    vm::RCAudioSessionRoutingController::sharedRouteController().reset();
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
  std::string add(const std::string& title, double date, double seconds = 0.5) {
    const auto file = model->newAudioPath(date);
    EXPECT_TRUE(vm::RCWriteAudioFile(file, Tone(seconds)).ok());
    auto r = model->insertFinishedFile(file, title, date, seconds);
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
  d.finishTransitions();  // the row opens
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
  // The memo left, then at most one blank row under it.
  EXPECT_EQ(list->tableView().numberOfRowsInSection(0), 1 + static_cast<long>(list->indexPathsOfAdditionalBlankRows().size()));
  EXPECT_LE(list->indexPathsOfAdditionalBlankRows().size(), 1u);
  ASSERT_TRUE(model->deleteRecording(a).ok());
  d.runUntilIdle();
  // Only the row that says the list is empty.
  EXPECT_EQ(list->tableView().numberOfRowsInSection(0), 1);
  EXPECT_TRUE(list->indexPathsOfAdditionalBlankRows().empty());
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
    d.finishTransitions();  // the row opens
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

// The editor of a memo whose waveform is not made yet shows the memo's length as an empty
// waveform (a placeholder that never loads) until the decoded peaks take over; a memo whose
// peaks are kept shows them at once.
TEST_F(Recorder, TheEditorShowsAPlaceholderWaveformOfTheMemosLengthUntilItsPeaksAreMade) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue("WaveformLagSeconds", platform::Value(1.0), vm::kRCSettingsDomain);
  (void)defaults.synchronize(vm::kRCSettingsDomain);
  const std::string a = add("Orchard Gate", 1'800'000'001, 2.0);
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(a));
  d.finishTransitions();
  ASSERT_TRUE(d.tap("id:edit"));
  d.finishTransitions();
  auto* editor = app().rootViewController()->presentedEditMemoViewController();
  ASSERT_TRUE(editor);
  auto placeholder = std::dynamic_pointer_cast<recordel::RCPlaceholderWaveformDataSource>(editor->activeWaveformDataSource());
  ASSERT_TRUE(placeholder);
  EXPECT_DOUBLE_EQ(placeholder->duration(), 2.0);
  EXPECT_FALSE(placeholder->isLoaded());
  EXPECT_DOUBLE_EQ(editor->waveform()->duration(), 2.0);
  EXPECT_FALSE(editor->waveform()->hasPeaks());
  // The memo's own waveform, once made, takes the placeholder's place.
  d.advance(1.1);
  ASSERT_TRUE(d.runUntil([&] { return !std::dynamic_pointer_cast<recordel::RCPlaceholderWaveformDataSource>(editor->activeWaveformDataSource()); }, 10));
  ASSERT_TRUE(editor->activeWaveformDataSource()->isLoaded());
  EXPECT_FALSE(editor->activeWaveformDataSource()->loadError());
  EXPECT_TRUE(editor->waveform()->hasPeaks());
  EXPECT_DOUBLE_EQ(editor->waveform()->duration(), 2.0);
  EXPECT_TRUE(placeholder->peaks().empty());  // it never loaded anything

  // Kept beside the file now, the peaks show at once the next time, with no placeholder.
  (void)defaults.setAppValue("WaveformLagSeconds", platform::Value(0.0), vm::kRCSettingsDomain);
  (void)defaults.synchronize(vm::kRCSettingsDomain);
  editor->commitEditing();
  d.runUntilIdle();
  d.finishTransitions();
  ASSERT_TRUE(d.tap("id:edit"));
  d.finishTransitions();
  editor = app().rootViewController()->presentedEditMemoViewController();
  ASSERT_TRUE(editor && editor->activeWaveformDataSource());
  EXPECT_FALSE(std::dynamic_pointer_cast<recordel::RCPlaceholderWaveformDataSource>(editor->activeWaveformDataSource()));
  EXPECT_TRUE(editor->waveform()->hasPeaks());
}

// The editor's states as the screen shows them: editing, recording, selecting, trimming.
TEST_F(Recorder, TheEditorsStatesShowTheirControls) {
  auto& defaults = platform::UserDefaults::shared();
  const std::string shortMemo = add("Pebble", 1'800'000'001, 0.5);
  const std::string a = add("Orchard Gate", 1'800'000'002, 2.0);
  auto open = [&](const std::string& uri) -> recordel::RCEditMemoViewController* {
    if (!app().rootViewController()->selectRecordingWithURI(uri)) return nullptr;
    d.finishTransitions();
    if (!d.tap("id:edit")) return nullptr;
    d.finishTransitions();
    return app().rootViewController()->presentedEditMemoViewController();
  };
  // Editing: configuration 2; the selection button only for a memo over a second.
  auto* editor = open(shortMemo);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->controlsConfiguration(), 2);
  EXPECT_TRUE(editor->trimModeButton()->isHidden());
  editor->commitEditing();
  d.runUntilIdle();
  d.finishTransitions();
  editor = open(a);
  ASSERT_TRUE(editor);
  EXPECT_FALSE(editor->trimModeButton()->isHidden());
  EXPECT_TRUE(editor->trimModeButton()->isEnabled());
  EXPECT_DOUBLE_EQ(editor->trimButton()->alpha(), 0);
  EXPECT_FALSE(editor->trimButton()->isEnabled());

  // Selecting: configuration 4, its title, and the three buttons in place of title and date.
  ASSERT_TRUE(d.tap("id:trim-mode"));
  EXPECT_EQ(editor->controlsConfiguration(), 4);
  EXPECT_EQ(editor->title(), vm::RCFrameworkString("EDIT_MEMO_SCREEN_SELECTION_MODE_TITLE"));
  EXPECT_TRUE(editor->titleField()->isHidden());
  EXPECT_TRUE(editor->dateLabel()->isHidden());
  for (auto* b : {editor->trimButton(), editor->deleteRangeButton(), editor->cancelTrimButton()}) {
    EXPECT_DOUBLE_EQ(b->alpha(), 1);
    EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(b->isHidden());
  }

  // Trimming: a trim still running after 1.25 s shows its progress in the three buttons' place.
  (void)defaults.setAppValue("TrimLagSeconds", platform::Value(3.0), vm::kRCSettingsDomain);
  (void)defaults.synchronize(vm::kRCSettingsDomain);
  editor->waveform()->setSelection(vm::RCTimeRange{0.2, 1.5});
  editor->trimSelection(vm::RCTrimMode::KeepRange);
  d.finishTransitions();
  ASSERT_TRUE(d.pickAlertAction("Save as New Recording"));
  d.finishTransitions();
  ASSERT_TRUE(ui::isIgnoringInteractionEvents());  // the trim runs
  EXPECT_TRUE(editor->trimProgressView()->isHidden());
  d.advance(1.0);
  EXPECT_TRUE(editor->trimProgressView()->isHidden());
  d.advance(0.3);
  EXPECT_FALSE(editor->trimProgressView()->isHidden());
  EXPECT_TRUE(editor->trimButton()->isHidden());
  d.advance(2.0);
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_TRUE(editor->trimProgressView()->isHidden());
  EXPECT_EQ(editor->controlsConfiguration(), 2);
  EXPECT_FALSE(editor->titleField()->isHidden());
  EXPECT_DOUBLE_EQ(editor->trimButton()->alpha(), 0);
  (void)defaults.setAppValue("TrimLagSeconds", platform::Value(0.0), vm::kRCSettingsDomain);
  (void)defaults.synchronize(vm::kRCSettingsDomain);

  // Recording: the selection button is dimmed and off.
  ASSERT_TRUE(d.tap("id:record"));
  d.runUntilIdle();
  ASSERT_TRUE(editor->AVState().isCaptureActive());
  EXPECT_DOUBLE_EQ(editor->trimModeButton()->alpha(), 0.85);
  EXPECT_FALSE(editor->trimModeButton()->isEnabled());
  ASSERT_TRUE(d.tap("id:record"));  // paused
  d.runUntilIdle();
  EXPECT_DOUBLE_EQ(editor->trimModeButton()->alpha(), 1);
}

// A placeholder only stands for a length: loading it does nothing, whatever it was made with.
TEST(RCPlaceholderWaveformDataSource, NeverLoadsAndKeepsItsLength) {
  int generated = 0;
  recordel::RCPlaceholderWaveformDataSource made(
      [&] {
        ++generated;
        return platform::Result<std::vector<float>>(std::vector<float>{0.5f});
      },
      {});
  recordel::RCPlaceholderWaveformDataSource sized(7.5);
  for (auto* source : {static_cast<vm::RCWaveformDataSource*>(&made), static_cast<vm::RCWaveformDataSource*>(&sized)}) {
    source->beginLoading();
    EXPECT_FALSE(source->isLoading());
    EXPECT_FALSE(source->isLoaded());
    EXPECT_TRUE(source->peaks().empty());
  }
  EXPECT_EQ(generated, 0);
  EXPECT_DOUBLE_EQ(sized.duration(), 7.5);
  EXPECT_DOUBLE_EQ(made.duration(), 0);
}

TEST_F(Recorder, RenamingToNothingKeepsTheTitleAndATitleTheStoreRefusesShowsAnAlert) {
  const std::string a = add("Orchard Gate", 1'800'000'001);
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(a));
  d.finishTransitions();  // the row opens
  auto* field = d.findAs<recordel::RCRecordingCellTextView>("id:title-field");
  ASSERT_TRUE(field && field->becomeFirstResponder());
  field->setText("");
  ASSERT_TRUE(d.pressReturn("id:title-field"));
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_EQ(field->text(), "Orchard Gate");
  EXPECT_EQ(model->recordingWithURIRepresentation(a)->title, "Orchard Gate");
  field = d.findAs<recordel::RCRecordingCellTextView>("id:title-field");
  ASSERT_TRUE(field && field->becomeFirstResponder());
  field->setText(std::string(10 * 1024, 'q'));
  ASSERT_TRUE(d.pressReturn("id:title-field"));
  d.finishTransitions();
  EXPECT_EQ(model->recordingWithURIRepresentation(a)->title, "Orchard Gate");
  EXPECT_EQ(field->text(), "Orchard Gate");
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

void SetVoiceMemoSetting(const char* key, platform::Value value) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue(key, std::move(value), vm::kRCSettingsDomain);
  (void)defaults.synchronize(vm::kRCSettingsDomain);
}

std::vector<std::string> HeardRoutes() {
  std::vector<std::string> out;
  for (const auto& e : platform::media::timeline())
    if (e.event.rfind("voicememos played ", 0) == 0) out.push_back(e.event.substr(e.event.find(' ', 18) + 1));
  return out;
}

TEST_F(Recorder, TheRouteButtonPicksTheRouteWhileTheRecorderIsInFrontAndAChangeMidPlayReachesThePlayer) {
  SetVoiceMemoSetting("AudioRoutes", platform::Value("Speaker, Receiver, Headphones"));
  auto& routes = vm::RCAudioSessionRoutingController::sharedRouteController();
  d.advance(0.6);
  d.runUntilIdle();
  ASSERT_EQ(routes.assertionCount(), 1u);  // the recorder in front claims the route
  const std::string uri = add("Ferry Bell", 1'800'000'001, 2.0);
  ASSERT_TRUE(d.tap("id:audio-route"));
  d.finishTransitions();
  ASSERT_TRUE(d.pickAlertAction("Receiver"));
  d.finishTransitions();
  EXPECT_EQ(routes.currentRoute().name, "Receiver");
  auto& item = *app().rootViewController()->verticalRootViewController()->audioRouteItem();
  EXPECT_EQ(item.title(), "Receiver");
  EXPECT_TRUE(item.tintColor == ui::UIColor::colorWithWhite(0.5, 1));
  // Half the memo into the receiver, the rest into the speaker picked while it plays.
  platform::media::clearTimeline();
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(uri));
  app().rootViewController()->playSelectedRecording();
  d.runUntilIdle();
  EXPECT_EQ(routes.assertionCount(), 2u);  // the session's activation claimed it too
  d.advance(1.0);
  d.runUntilIdle();
  ASSERT_TRUE(routes.pickRoute("Speaker").ok());
  EXPECT_EQ(item.title(), "Speaker");
  EXPECT_FALSE(item.tintColor);
  d.advance(1.2);
  d.runUntilIdle();
  const auto heard = HeardRoutes();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], "1.00 via Receiver");
  EXPECT_EQ(heard[1], "1.00 via Speaker");
  // Away from the front the route is the system's; back in front, the user's again.
  ASSERT_TRUE(routes.pickRoute("Headphones").ok());
  d.application().enterBackground();
  d.runUntilIdle();
  EXPECT_EQ(routes.assertionCount(), 0u);
  EXPECT_EQ(routes.currentRoute().name, "Speaker");
  d.application().enterForeground();
  d.advance(0.6);
  d.runUntilIdle();
  EXPECT_EQ(routes.currentRoute().name, "Headphones");
  // Refused names change nothing; a route that goes away gives way to the system's.
  EXPECT_FALSE(routes.pickRoute("Bluetooth").ok());
  EXPECT_EQ(routes.currentRoute().name, "Headphones");
  SetVoiceMemoSetting("AudioRoutes", platform::Value("Speaker"));
  EXPECT_EQ(routes.currentRoute().name, "Speaker");
  SetVoiceMemoSetting("AudioRoutes", platform::Value(""));
}

TEST_F(Recorder, AShareShowsItsExportWhileItRunsAndClosingTheRowCancelsItWithItsCopyGone) {
  SetVoiceMemoSetting("ExportLagSeconds", platform::Value(1.0));
  const std::string a = add("Orchard/Gate", 1'800'000'001);
  const std::string b = add("Tide Table", 1'800'000'002);
  auto* list = app().rootViewController()->visibleList();
  const auto folder = recordel::RCExportsFolder();
  auto exporting = [&] { return vm::RCSavedRecordingService::sharedService().compositionAVURLsBeingExported().size(); };
  auto copies = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
  };
  {
    SCOPED_TRACE("an export that finishes");
    ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(a));
    d.finishTransitions();  // the row opens
    ASSERT_TRUE(d.tap("id:share"));
    d.runUntilIdle();
    EXPECT_EQ(exporting(), 1u);
    ASSERT_TRUE(list->selectedCell());
    EXPECT_TRUE(list->selectedCell()->isShowingSaveInProgressIndicator());
    EXPECT_FALSE(list->selectedCell()->isShowingPreparingToShareIndicator());
    d.advance(0.6);
    d.runUntilIdle();
    EXPECT_TRUE(list->selectedCell()->isShowingPreparingToShareIndicator());
    // The spinner stands on Share itself: a white cover with the spinner running, 5 points
    // in from the item's top and bottom, found in the item's button by its tag.
    auto* shareButton = list->selectedCell()->share.get();
    auto* spinner = dynamic_cast<recordel::RCBarButtonSpinnerView*>(shareButton->viewWithTag(recordel::kRCBarButtonSpinnerViewTag));
    ASSERT_TRUE(spinner);
    shareButton->window()->layoutIfNeeded();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_FALSE(shareButton->isEnabled());
    EXPECT_EQ(spinner->frame(), shareButton->bounds());
    const ui::CGRect inset{{0, 5}, {shareButton->bounds().width(), shareButton->bounds().height() - 10}};
    EXPECT_EQ(spinner->coverView().frame(), inset);
    EXPECT_EQ(spinner->activityView().frame(), inset);
    EXPECT_TRUE(spinner->activityView().isAnimating());
    EXPECT_EQ(d.find("id:share-spinner"), spinner);
    d.advance(0.5);
    d.runUntilIdle();
    d.finishTransitions();
    EXPECT_EQ(exporting(), 0u);
    EXPECT_FALSE(list->selectedCell()->isShowingSaveInProgressIndicator());
    EXPECT_FALSE(list->selectedCell()->isShowingPreparingToShareIndicator());
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_FALSE(spinner->activityView().isAnimating());
    EXPECT_TRUE(shareButton->isEnabled());
    auto sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(list->presentedViewController());
    ASSERT_TRUE(sheet);
    // The copy is under the title, in a folder of the export's own.
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) names.push_back(it->path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Orchard-Gate.m4a"});
    sheet->cancel();
    d.finishTransitions();
    EXPECT_EQ(copies(), 0u);
  }
  {
    SCOPED_TRACE("an export whose row closes meanwhile");
    ASSERT_TRUE(d.tap("id:share"));
    d.runUntilIdle();
    ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(b));
    d.finishTransitions();  // the row opens
    EXPECT_EQ(exporting(), 0u);
    d.advance(1.1);
    d.runUntilIdle();
    d.finishTransitions();
    EXPECT_FALSE(list->presentedViewController());
    EXPECT_EQ(copies(), 0u);
  }
  {
    SCOPED_TRACE("an export that fails");
    SetVoiceMemoSetting("ExportFails", platform::Value(true));
    ASSERT_TRUE(d.tap("id:share"));
    d.runUntilIdle();
    d.finishTransitions();
    auto alerts = d.alerts();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().title.value_or(""), "Unable to Share");
    EXPECT_EQ(copies(), 0u);
    EXPECT_EQ(exporting(), 0u);
    ASSERT_TRUE(d.pickAlertAction("OK"));
  }
  SetVoiceMemoSetting("ExportFails", platform::Value(false));
  SetVoiceMemoSetting("ExportLagSeconds", platform::Value(0.0));
}

// The editor is laid out by one set of constraints, made once for its metrics: at every
// text size and in selection the columns line up on the waveform's inset, the rows stack
// from the waveform down to the controls on the bottom edge, the steps between their
// baselines grow with the text, and no constraint is left out.
TEST_F(Recorder, TheEditorIsLaidOutByItsConstraintSetAtEveryTextSizeAndInSelection) {
  const std::string a = add("Orchard Gate", 1'800'000'001, 3.0);
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(a));
  d.finishTransitions();
  ASSERT_TRUE(d.tap("id:edit"));
  d.finishTransitions();
  auto* editor = app().rootViewController()->presentedEditMemoViewController();
  ASSERT_TRUE(editor);
  auto& root = *editor->view();
  auto frame = [&](ui::UIView* v) { return v->convertRectToView(v->bounds(), &root); };
  using C = ui::UIContentSizeCategory;
  double lastTitleStep = 0;
  for (bool selecting : {false, true}) {
    if (selecting) {
      editor->enterSelectionMode();
      d.runUntilIdle();
      d.finishTransitions();
    }
    for (C size : {C::ExtraSmall, C::Large, C::AccessibilityLarge, C::AccessibilityExtraExtraExtraLarge}) {
      SCOPED_TRACE(std::string(ui::contentSizeCategoryName(size)) + (selecting ? ", selecting" : ""));
      d.application().setPreferredContentSizeCategory(size);
      d.runUntilIdle();
      root.layoutIfNeeded();
      EXPECT_TRUE(ui::unsatisfiedConstraints(root).empty());
      const double width = root.bounds().width(), height = root.bounds().height();
      const auto wave = frame(editor->waveform()), time = frame(editor->timeLabel()), title = frame(editor->titleField()),
                 date = frame(editor->dateLabel()), mode = frame(editor->trimModeButton()), controls = frame(editor->controlsView());
      // Columns: the waveform flush with the edges, the rest 20 inside it.
      EXPECT_EQ(wave.minX(), 0);
      EXPECT_EQ(wave.width(), width);
      EXPECT_EQ(wave.minY(), 6);
      EXPECT_EQ(title.minX(), 20);
      EXPECT_EQ(date.minX(), 20);
      EXPECT_EQ(mode.maxX(), width - 16);
      EXPECT_LE(title.maxX() + 10, mode.minX() + 0.5);
      EXPECT_GE(time.minX(), 20);
      // Rows, top to bottom, the controls across the bottom edge.
      EXPECT_LE(wave.maxY(), time.maxY());
      EXPECT_LE(time.maxY(), title.maxY());
      EXPECT_LT(title.maxY(), date.maxY());
      EXPECT_LE(date.maxY(), controls.minY());
      EXPECT_EQ(controls.minX(), 0);
      EXPECT_EQ(controls.width(), width);
      EXPECT_EQ(controls.maxY(), height);
      // The baseline steps down from the time: never under their defaults, growing with
      // the text.
      auto step = [&](ui::UIView* from) {
        for (auto& c : editor->constraintSet())
          if (c->firstItem() == from && c->firstAttribute() == ui::NSLayoutAttribute::LastBaseline) return c->constant();
        return -1.0;
      };
      const double titleStep = step(editor->titleField()), dateStep = step(editor->dateLabel());
      EXPECT_GE(titleStep, 46);
      EXPECT_GE(dateStep, 24);
      if (size == C::ExtraSmall) lastTitleStep = 0;
      EXPECT_GE(titleStep, lastTitleStep);
      lastTitleStep = titleStep;
      if (selecting) {
        const auto cancel = frame(editor->cancelTrimButton()), del = frame(editor->deleteRangeButton()), trim = frame(editor->trimButton());
        EXPECT_EQ(cancel.minX(), 20);
        EXPECT_EQ(trim.maxX(), width - 20);
        EXPECT_NEAR(del.midX(), width / 2, 0.5);
        EXPECT_EQ(cancel.minY(), del.minY());
        EXPECT_EQ(trim.minY(), del.minY());
      }
    }
  }
  // Text sizes and states changed constants, never the set.
  EXPECT_EQ(editor->constraintSetBuilds(), 1u);
  editor->setLayoutMetrics(editor->layoutMetrics());
  EXPECT_EQ(editor->constraintSetBuilds(), 1u);
  auto wider = editor->layoutMetrics();
  wider.hDeltaAdditionalInsetFromWaveformEdge = 32;
  editor->setLayoutMetrics(wider);
  root.layoutIfNeeded();
  EXPECT_EQ(editor->constraintSetBuilds(), 2u);
  EXPECT_EQ(frame(editor->titleField()).minX(), 32);
  EXPECT_TRUE(ui::unsatisfiedConstraints(root).empty());
  d.application().setPreferredContentSizeCategory(C::Large);
  d.runUntilIdle();
}

TEST_F(Recorder, TheEditorsButtonsFollowTheTextSizeUpToTheAccessibilityLargeSizeAndItsTimeTheTitleStyle) {
  const std::string a = add("Orchard Gate", 1'800'000'001);
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(a));
  d.finishTransitions();  // the row opens
  ASSERT_TRUE(d.tap("id:edit"));
  d.finishTransitions();
  auto* editor = app().rootViewController()->presentedEditMemoViewController();
  ASSERT_TRUE(editor);
  auto* record = app().rootViewController()->verticalRootViewController()->recordButton();
  using C = ui::UIContentSizeCategory;
  struct Case {
    C chosen, buttons;
  };
  double lastTime = 0;
  for (const Case& c : {Case{C::ExtraSmall, C::ExtraSmall}, Case{C::Large, C::Large}, Case{C::AccessibilityLarge, C::AccessibilityLarge},
                        Case{C::AccessibilityExtraExtraExtraLarge, C::AccessibilityLarge}}) {
    SCOPED_TRACE(ui::contentSizeCategoryName(c.chosen));
    d.application().setPreferredContentSizeCategory(c.chosen);
    d.runUntilIdle();
    const auto expected = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body, c.buttons);
    EXPECT_EQ(editor->trimButton()->titleLabel().font().pointSize(), expected.pointSize());
    EXPECT_EQ(editor->doneButton()->titleLabel().font().pointSize(), expected.pointSize());
    EXPECT_EQ(record->titleLabel().font().pointSize(), expected.pointSize());
    // The time follows the title style, never shrinking as the text grows.
    EXPECT_GE(editor->timeLabel()->font().pointSize(), lastTime);
    lastTime = editor->timeLabel()->font().pointSize();
  }
  EXPECT_GT(lastTime, 34);
  d.application().setPreferredContentSizeCategory(C::Large);
  d.runUntilIdle();
  EXPECT_EQ(editor->timeLabel()->font().pointSize(), 34);
}

}  // namespace

// The list's title has the bar's free width beside the route button, and an audio file's
// share sheet offers what takes audio, each activity once.
TEST_F(Recorder, TheListsTitleShowsWholeAndAMemosShareSheetOffersEachAudioActivityOnce) {
  SetVoiceMemoSetting("ExportLagSeconds", platform::Value(0.0));
  const std::string memo = add("Lantern Walk", 1'800'000'003);
  d.runUntilIdle();
  auto* title = d.findAs<ui::UILabel>("text:Voice Memos");
  ASSERT_TRUE(title);
  EXPECT_FALSE(title->isTruncated());
  EXPECT_EQ(title->visibleLines(), std::vector<std::string>{"Voice Memos"});
  auto* route = d.find("id:audio-route");
  ASSERT_TRUE(route);
  EXPECT_LE(title->convertRectToView(title->bounds(), nullptr).maxX(), route->convertRectToView(route->bounds(), nullptr).minX());

  auto* list = app().rootViewController()->visibleList();
  ASSERT_TRUE(app().rootViewController()->selectRecordingWithURI(memo));
  d.finishTransitions();  // the row opens
  ASSERT_TRUE(d.tap("id:share"));
  d.runUntilIdle();
  d.finishTransitions();
  auto sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(list->presentedViewController());
  ASSERT_TRUE(sheet);
  std::vector<std::string> rows;
  for (const std::string& type : sheet->activityTypes()) {
    auto* button = d.find("id:" + type);
    ASSERT_TRUE(button) << type;
    rows.push_back(button->visibleText());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Save to Files", "Copy", "Mail", "Message", "Print", "Post"}));
  EXPECT_FALSE(sheet->performActivity(ui::UIActivityTypeSaveToCameraRoll));
  sheet->cancel();
  d.finishTransitions();
}

namespace {

// At a tablet's size: the list column beside the detail column.
struct WideRecorder : Recorder {
  static ui::testing::AppDriver::Options wide() {
    ui::testing::AppDriver::Options o;
    o.screen = {1024, 768};
    return o;
  }
  WideRecorder() : Recorder(wide()) {}
  recordel::RCRecordingsTableViewController& list() { return *app().rootViewController()->recordingsTableViewController(); }
  recordel::RCRecordingCell* cellAt(long row) {
    return dynamic_cast<recordel::RCRecordingCell*>(list().tableView().cellForRowAtIndexPath({0, row}).get());
  }
  // A tap on the row's delete control, at its leading edge.
  bool tapDeleteControl(long row) {
    auto* cell = cellAt(row);
    if (!cell) return false;
    const auto frame = cell->convertRectToView(cell->bounds(), nullptr);
    return d.tapAt({frame.minX() + 15, frame.midY()});
  }
};

TEST_F(WideRecorder, TheListColumnsEditModeDeletesMemoRowsAndLeavesRowsOfNoMemoOutOfIt) {
  platform::log::CaptureSink log;
  // The refusal is told at debug level.
  struct DebugLevel {
    platform::log::Level before = platform::log::minimumLevel();
    DebugLevel() { platform::log::setMinimumLevel(platform::log::Level::Debug); }
    ~DebugLevel() { platform::log::setMinimumLevel(before); }
  } debugLevel;
  add("Orchard Gate", 1'800'000'001);
  add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  ASSERT_TRUE(app().rootViewController()->isMasterTableViewControllerVisible());
  ASSERT_EQ(list().tableView().numberOfRowsInSection(0), 3);  // the two memos and a blank row
  ASSERT_TRUE(d.tap("id:edit-list"));
  d.finishTransitions();
  EXPECT_TRUE(list().tableView().isEditing());
  ASSERT_TRUE(d.find("id:edit-list"));
  EXPECT_EQ(d.find("id:edit-list")->visibleText(), "Done");
  ASSERT_TRUE(cellAt(0) && cellAt(1) && cellAt(2));
  EXPECT_TRUE(cellAt(0)->isEditing());
  EXPECT_TRUE(cellAt(1)->isEditing());
  // The blank row refuses the mode and says so in the log.
  EXPECT_TRUE(cellAt(2)->isBlankContentCell());
  EXPECT_FALSE(cellAt(2)->isEditing());
  EXPECT_TRUE(log.containsFormat("[%@] WARNING: attempt to enable editing for inappropriate cell %@"));

  // In editing mode a memo's title is renamed in place.
  EXPECT_TRUE(cellAt(0)->title->isUserInteractionEnabled());
  // The newest first: the delete control of its row takes it away.
  ASSERT_TRUE(tapDeleteControl(0));
  d.runUntilIdle();
  ASSERT_EQ(model->count(), 1u);
  EXPECT_EQ(model->recordingAtIndex(0).title, "Orchard Gate");
  ASSERT_TRUE(tapDeleteControl(0));
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_EQ(model->count(), 0u);
  // Only the no-content row is left, out of editing mode, and the mode's button is off.
  ASSERT_EQ(list().tableView().numberOfRowsInSection(0), 1);
  ASSERT_TRUE(cellAt(0));
  EXPECT_TRUE(cellAt(0)->isNoContentCell());
  EXPECT_FALSE(cellAt(0)->isEditing());
  EXPECT_FALSE(list().editButtonItem()->isEnabled());
}

TEST_F(WideRecorder, TheCompactListNeverEntersEditMode) {
  add("Orchard Gate", 1'800'000'001);
  // The detail column's own list has editing off: asking does nothing.
  auto list = app().rootViewController()->verticalRootViewController()->recordingsList();
  ASSERT_TRUE(list);
  list->setEditing(true, false);
  EXPECT_FALSE(list->isEditing());
}

TEST_F(WideRecorder, TheDetailColumnsDeleteAsksFirstAndTakesTheSelectedMemo) {
  SetVoiceMemoSetting("ExportLagSeconds", platform::Value(0.0));
  add("Orchard Gate", 1'800'000'001);
  const std::string tide = add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  // Nothing selected: neither button can be pressed.
  auto* share = dynamic_cast<ui::UIControl*>(d.find("id:detail-share"));
  auto* remove = dynamic_cast<ui::UIControl*>(d.find("id:detail-delete"));
  ASSERT_TRUE(share && remove);
  EXPECT_FALSE(share->isEnabled());
  EXPECT_FALSE(remove->isEnabled());
  d.tap("id:detail-delete");
  EXPECT_TRUE(d.alerts().empty());

  ASSERT_TRUE(d.tap("text:Tide Table"));
  d.finishTransitions();
  ASSERT_TRUE(app().rootViewController()->presentedEditMemoViewController());
  // Share: the sheet for the selected memo's copy.
  ASSERT_TRUE(d.tap("id:detail-share"));
  d.runUntilIdle();
  d.finishTransitions();
  auto sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(list().presentedViewController());
  ASSERT_TRUE(sheet);
  sheet->cancel();
  d.finishTransitions();

  ASSERT_TRUE(d.tap("id:detail-delete"));
  d.finishTransitions();
  auto alerts = d.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts.back().title, "Delete Voice Memo");
  EXPECT_EQ(alerts.back().message, "Do you want to delete \"Tide Table\"?");
  ASSERT_TRUE(d.pickAlertAction("Cancel"));
  d.finishTransitions();
  EXPECT_EQ(model->count(), 2u);

  ASSERT_TRUE(d.tap("id:detail-delete"));
  d.finishTransitions();
  ASSERT_TRUE(d.pickAlertAction("Delete"));
  d.runUntilIdle();
  d.finishTransitions();
  ASSERT_EQ(model->count(), 1u);
  EXPECT_EQ(model->recordingAtIndex(0).title, "Orchard Gate");
  EXPECT_FALSE(model->recordingWithURIRepresentation(tide));
  // The detail column is empty again and its buttons are off.
  EXPECT_FALSE(app().rootViewController()->presentedEditMemoViewController());
  EXPECT_FALSE(list().selectedRecording());
  remove = dynamic_cast<ui::UIControl*>(d.find("id:detail-delete"));
  ASSERT_TRUE(remove);
  EXPECT_FALSE(remove->isEnabled());
}


// Turned upright, a tablet's list column goes: the detail column covers the screen with its
// own list and route button, and the editor shown stays. Turned back, the list column
// returns with the editor's memo selected and the detail bar's Share and Delete; a memo
// opened meanwhile in the detail column's list is the one selected then.
TEST_F(WideRecorder, TurnedUprightTheListColumnGoesAndTheEditorShownStays) {
  add("Orchard Gate", 1'800'000'001);
  add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  auto& root = *app().rootViewController();
  EXPECT_EQ(root.supportedInterfaceOrientations(), 30u);
  ASSERT_TRUE(root.isMasterTableViewControllerVisible());
  ASSERT_TRUE(d.tap("text:Tide Table"));
  d.finishTransitions();
  auto* editor = root.presentedEditMemoViewController();
  ASSERT_TRUE(editor);
  auto rotate = [&](const char* side) {
    const auto turned = ui::testing::runStep(d, {1, "rotate", {side}}, "");
    ASSERT_TRUE(turned.ok) << turned.text;
  };

  rotate("portrait");
  EXPECT_FALSE(root.isMasterTableViewControllerVisible());
  EXPECT_EQ(root.presentedEditMemoViewController(), editor);
  auto& vertical = *root.verticalRootViewController();
  EXPECT_TRUE(vertical.isTableViewControllerVisible());
  EXPECT_EQ(root.visibleList(), vertical.recordingsList().get());
  // The list column is off screen; the detail column takes the whole width.
  EXPECT_TRUE(list().view()->isHidden() || list().navigationController()->view()->isHidden());
  const auto detail = vertical.view()->convertRectToView(vertical.view()->bounds(), nullptr);
  EXPECT_DOUBLE_EQ(detail.minX(), 0);
  EXPECT_DOUBLE_EQ(detail.width(), d.window()->bounds().width());
  EXPECT_FALSE(d.find("id:detail-share"));
  EXPECT_FALSE(d.find("id:detail-delete"));
  EXPECT_EQ(vertical.navigationItem().rightBarButtonItem(), vertical.audioRouteItem());

  rotate("landscape");
  ASSERT_TRUE(root.isMasterTableViewControllerVisible());
  EXPECT_FALSE(vertical.isTableViewControllerVisible());
  ASSERT_TRUE(list().selectedRecording());
  EXPECT_EQ(list().selectedRecording()->title, "Tide Table");
  auto* remove = dynamic_cast<ui::UIControl*>(d.find("id:detail-delete"));
  ASSERT_TRUE(remove);
  EXPECT_TRUE(remove->isEnabled());

  // Upright again, the detail column's own list opens the other memo's editor.
  rotate("portrait");
  ASSERT_TRUE(root.verticalRootViewController()->presentEditMemoControllerWithCompositionController(
      platform::voicememos::RCCompositionController::forExistingSavedRecordingURI(*model, model->recordingAtIndex(1).URIRepresentation)));
  d.finishTransitions();
  rotate("landscape");
  ASSERT_TRUE(list().selectedRecording());
  EXPECT_EQ(list().selectedRecording()->title, "Orchard Gate");
  EXPECT_EQ(list().selectedRecordingCompositionController(), root.presentedEditMemoViewController()->compositionController());
}


// Once the detail column's editor has recorded, the list column takes no selection (it
// shows dimmed) until that editor closes: another memo cannot be chosen from under it.
TEST_F(WideRecorder, AnEditorThatRecordedHoldsTheListColumnUntilItCloses) {
  add("Orchard Gate", 1'800'000'001);
  add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  auto& root = *app().rootViewController();
  ASSERT_TRUE(d.tap("text:Tide Table"));
  d.finishTransitions();
  auto* editor = root.presentedEditMemoViewController();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->dismissOptions(), 255u);
  EXPECT_TRUE(list().isSelectionEnabled());

  editor->beginOrResumeCapturing();
  d.advance(1);
  d.runUntilIdle();
  EXPECT_EQ(editor->dismissOptions(), 0u);
  EXPECT_FALSE(list().isSelectionEnabled());
  editor->pauseCapturing();
  d.runUntilIdle();
  EXPECT_FALSE(list().isSelectionEnabled());
  d.tap("text:Orchard Gate");
  d.finishTransitions();
  ASSERT_TRUE(list().selectedRecording());
  EXPECT_EQ(list().selectedRecording()->title, "Tide Table");
  EXPECT_EQ(root.presentedEditMemoViewController(), editor);

  editor->commitEditing();
  d.runUntilIdle();
  d.finishTransitions();
  ASSERT_TRUE(d.runUntil([&] { return root.presentedEditMemoViewController() == nullptr; }));
  EXPECT_TRUE(list().isSelectionEnabled());
  ASSERT_TRUE(d.tap("text:Orchard Gate"));
  d.finishTransitions();
  ASSERT_TRUE(list().selectedRecording());
  EXPECT_EQ(list().selectedRecording()->title, "Orchard Gate");
}

}  // namespace

namespace {

// Beside the list column, choosing the memo shown again keeps its editor as it is; another
// memo gets a detail column of its own, the old editor gone; clearing the selection leaves
// an empty one.
TEST_F(WideRecorder, TheDetailColumnKeepsTheMemoShownAndIsMadeAnewForAnother) {
  const std::string orchard = add("Orchard Gate", 1'800'000'001);
  const std::string tide = add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  auto& root = *app().rootViewController();
  ASSERT_TRUE(d.tap("text:Tide Table"));
  d.finishTransitions();
  auto* editor = root.presentedEditMemoViewController();
  ASSERT_TRUE(editor);
  std::weak_ptr<recordel::RCVerticalRootViewController> first = root.verticalRootViewController();
  ASSERT_TRUE(root.selectedRecordingCompositionController());
  EXPECT_EQ(root.selectedRecordingCompositionController(), editor->compositionController());

  // Asked for by its link, the memo shown stays with its editor.
  ASSERT_TRUE(app().applicationOpenURL(ui::UIApplication::sharedApplication(), "recordel://" + tide, {}));
  d.finishTransitions();
  EXPECT_EQ(root.presentedEditMemoViewController(), editor);
  EXPECT_EQ(root.verticalRootViewController(), first.lock());

  ASSERT_TRUE(app().applicationOpenURL(ui::UIApplication::sharedApplication(), "recordel://" + orchard, {}));
  d.finishTransitions();
  ASSERT_TRUE(root.presentedEditMemoViewController());
  EXPECT_EQ(root.presentedEditMemoViewController()->compositionController()->savedRecordingURI(), orchard);
  EXPECT_TRUE(first.expired());
  ASSERT_TRUE(list().selectedRecording());
  EXPECT_EQ(list().selectedRecording()->title, "Orchard Gate");
  EXPECT_EQ(list().selectedRecordingCompositionController(), root.selectedRecordingCompositionController());
  EXPECT_EQ(root.verticalRootViewController()->view()->window(), d.window());

  // A tap on the selected row clears it: the detail column is empty and its bar is off.
  std::weak_ptr<recordel::RCVerticalRootViewController> second = root.verticalRootViewController();
  list().setSelectedRecording(std::nullopt, nullptr);
  root.recordingsTableViewControllerDidSelectRecording(list(), std::nullopt, nullptr);
  d.finishTransitions();
  EXPECT_FALSE(root.presentedEditMemoViewController());
  EXPECT_FALSE(root.selectedRecordingCompositionController());
  EXPECT_TRUE(second.expired());
  auto* remove = dynamic_cast<ui::UIControl*>(d.find("id:detail-delete"));
  ASSERT_TRUE(remove);
  EXPECT_FALSE(remove->isEnabled());
}

// An editor that records may not be taken away: another memo asked of the root is refused,
// and the list column goes on showing the memo being recorded.
TEST_F(WideRecorder, AnotherMemoWhileTheDetailColumnRecordsIsRefusedAndTheListKeepsItsMemo) {
  const std::string orchard = add("Orchard Gate", 1'800'000'001);
  add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  auto& root = *app().rootViewController();
  ASSERT_TRUE(d.tap("text:Tide Table"));
  d.finishTransitions();
  auto* editor = root.presentedEditMemoViewController();
  ASSERT_TRUE(editor);
  editor->beginOrResumeCapturing();
  d.advance(1);
  d.runUntilIdle();
  ASSERT_TRUE(editor->activeCaptureSession());

  EXPECT_FALSE(root.selectRecordingWithURI(orchard));
  d.finishTransitions();
  EXPECT_EQ(root.presentedEditMemoViewController(), editor);
  EXPECT_TRUE(editor->activeCaptureSession());
  ASSERT_TRUE(list().selectedRecording());
  EXPECT_EQ(list().selectedRecording()->title, "Tide Table");
  EXPECT_EQ(list().selectedRecordingCompositionController(), editor->compositionController());
  editor->pauseCapturing();
  d.runUntilIdle();
}

}  // namespace

namespace {

// A drag on the rows in sight above the editor, carried on over the editor's top edge,
// pushes the editor down: let go past two thirds of its height, or flicked faster than
// 1000 points a second, the editor goes; a slow short drag puts it back.
TEST_F(Recorder, ADragOverTheEditorsTopEdgePushesItAwayOrPutsItBack) {
  const std::string tide = add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  auto& root = *app().rootViewController();
  struct Case {
    const char* name;
    double pastEdge;  // of the editor's height, beyond its top edge
    std::size_t steps;  // each 0.02 s apart
    bool goes;
  };
  const Case cases[] = {
      {"slow and short", 0.3, 40, false},
      {"slow and long", 0.8, 40, true},
      {"short flick", 0.1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root.verticalRootViewController()->presentEditMemoControllerWithCompositionController(
        vm::RCCompositionController::forExistingSavedRecordingURI(*model, tide)));
    d.finishTransitions();
    auto* editor = root.presentedEditMemoViewController();
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->dismissOptions() & 1u, 1u);
    const auto placed = editor->view()->convertRectToView(editor->view()->bounds(), nullptr);
    const ui::CGPoint from{placed.midX(), placed.minY() - 20};
    ASSERT_TRUE(d.drag(from, {from.x, placed.minY() + c.pastEdge * placed.height()}, c.steps));
    d.finishTransitions();
    if (c.goes) {
      EXPECT_FALSE(root.presentedEditMemoViewController());
      continue;
    }
    ASSERT_EQ(root.presentedEditMemoViewController(), editor);
    EXPECT_EQ(root.verticalRootViewController()->pushMemoViewTrackingOffsetY(), 0);
    EXPECT_EQ(editor->view()->convertRectToView(editor->view()->bounds(), nullptr), placed);
    ASSERT_TRUE(root.verticalRootViewController()->dismissPresentedEditMemoViewController());
  }
}

TEST_F(Recorder, AnEditorThatRecordedCannotBePushedAway) {
  startRecording();
  auto& root = *app().rootViewController();
  auto* editor = root.presentedEditMemoViewController();
  ASSERT_TRUE(editor);
  ASSERT_EQ(editor->dismissOptions(), 0u);
  const auto placed = editor->view()->convertRectToView(editor->view()->bounds(), nullptr);
  const ui::CGPoint from{placed.midX(), placed.minY() - 20};
  d.drag(from, {from.x, placed.minY() + 0.9 * placed.height()}, 2);
  d.finishTransitions();
  EXPECT_EQ(root.presentedEditMemoViewController(), editor);
  EXPECT_EQ(editor->view()->convertRectToView(editor->view()->bounds(), nullptr), placed);
}

}  // namespace

namespace {

// The player passes between the editor and the list: a memo chosen in the rows above the
// editor takes the player and the editor goes; an editor pushed away while its memo plays
// leaves the memo playing on in its open row.
TEST_F(Recorder, ThePlayerPassesBetweenTheEditorAndTheList) {
  const std::string orchard = add("Orchard Gate", 1'800'000'001, 5);
  const std::string tide = add("Tide Table", 1'800'000'002, 5);
  d.finishTransitions();
  auto& root = *app().rootViewController();
  auto& vertical = *root.verticalRootViewController();
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  {
    SCOPED_TRACE("a memo chosen above the editor");
    ASSERT_TRUE(vertical.presentEditMemoControllerWithCompositionController(vm::RCCompositionController::forExistingSavedRecordingURI(*model, orchard)));
    d.finishTransitions();
    ASSERT_TRUE(d.tap("text:Tide Table"));
    d.finishTransitions();
    EXPECT_FALSE(root.presentedEditMemoViewController());
    ASSERT_TRUE(preview.compositionController());
    EXPECT_EQ(preview.compositionController()->savedRecordingURI(), tide);
    ASSERT_TRUE(vertical.recordingsList()->selectedRecording());
    EXPECT_EQ(vertical.recordingsList()->selectedRecording()->title, "Tide Table");
    vertical.recordingsList()->setSelectedRecording(std::nullopt, nullptr);
    d.finishTransitions();
  }
  {
    SCOPED_TRACE("an editor pushed away while its memo plays");
    ASSERT_TRUE(vertical.presentEditMemoControllerWithCompositionController(vm::RCCompositionController::forExistingSavedRecordingURI(*model, orchard)));
    d.finishTransitions();
    auto* editor = root.presentedEditMemoViewController();
    ASSERT_TRUE(editor);
    editor->togglePlayback();
    d.runUntilIdle();
    ASSERT_TRUE(preview.AVState().isPreviewActive());
    const auto controller = preview.compositionController();
    const auto placed = editor->view()->convertRectToView(editor->view()->bounds(), nullptr);
    const ui::CGPoint from{placed.midX(), placed.minY() - 20};
    ASSERT_TRUE(d.drag(from, {from.x, placed.minY() + 0.2 * placed.height()}, 2));
    d.finishTransitions();
    EXPECT_FALSE(root.presentedEditMemoViewController());
    EXPECT_TRUE(preview.AVState().isPreviewActive());
    EXPECT_EQ(preview.compositionController(), controller);
    ASSERT_TRUE(vertical.recordingsList()->selectedRecording());
    EXPECT_EQ(vertical.recordingsList()->selectedRecording()->title, "Orchard Gate");
    EXPECT_EQ(vertical.recordingsList()->selectedRecordingCompositionController(), controller);
    preview.pause();
  }
}

}  // namespace

namespace {

// A phone never offers regular width: its list column holds an empty placeholder kept out
// of sight, and the detail column covers the screen with its own list and record button.
TEST_F(Recorder, APhonesListColumnIsAnEmptyPlaceholderOutOfSight) {
  add("Orchard Gate", 1'800'000'001);
  d.finishTransitions();
  auto& root = *app().rootViewController();
  EXPECT_EQ(root.supportedInterfaceOrientations(), 6u);
  ASSERT_TRUE(root.splitViewController());
  const auto& columns = root.splitViewController()->viewControllers();
  ASSERT_EQ(columns.size(), 2u);
  auto placeholder = std::dynamic_pointer_cast<recordel::RCMasterPlaceholderViewController>(columns[0]);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->supportedInterfaceOrientations(), 6u);
  EXPECT_TRUE(placeholder->view()->isHidden());
  EXPECT_FALSE(root.isMasterTableViewControllerVisible());
  auto& vertical = *root.verticalRootViewController();
  EXPECT_TRUE(vertical.isTableViewControllerVisible());
  EXPECT_EQ(root.visibleList(), vertical.recordingsList().get());
  const auto detail = vertical.view()->convertRectToView(vertical.view()->bounds(), nullptr);
  EXPECT_DOUBLE_EQ(detail.minX(), 0);
  EXPECT_DOUBLE_EQ(detail.width(), d.window()->bounds().width());
  EXPECT_TRUE(d.find("id:new-recording"));
  EXPECT_TRUE(d.find("text:Orchard Gate"));
}

}  // namespace

namespace {

// Upright, the detail column shows what its own list opened: deleting the memo the hidden
// list column had selected leaves that editor where it is.
TEST_F(WideRecorder, DeletingTheHiddenListColumnsMemoLeavesTheDetailColumnsEditor) {
  const std::string orchard = add("Orchard Gate", 1'800'000'001);
  const std::string tide = add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  auto& root = *app().rootViewController();
  ASSERT_TRUE(d.tap("text:Tide Table"));
  d.finishTransitions();
  const auto turned = ui::testing::runStep(d, {1, "rotate", {"portrait"}}, "");
  ASSERT_TRUE(turned.ok) << turned.text;
  ASSERT_FALSE(root.isMasterTableViewControllerVisible());
  ASSERT_TRUE(root.verticalRootViewController()->presentEditMemoControllerWithCompositionController(
      vm::RCCompositionController::forExistingSavedRecordingURI(*model, orchard)));
  d.finishTransitions();
  auto* editor = root.presentedEditMemoViewController();
  ASSERT_TRUE(editor);

  ASSERT_TRUE(model->deleteRecording(tide).ok());
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_FALSE(list().selectedRecording());
  EXPECT_FALSE(root.selectedRecordingCompositionController());
  EXPECT_EQ(root.presentedEditMemoViewController(), editor);
}

}  // namespace
