/*
 * Drives the voice memo store end to end and compares three views of a memo: the model's answer,
 * the row in the database and the decoded audio file. The fixture supplies a temporary device
 * root, a clock moved by hand and a microphone that plays a pure tone, so a recording's length and
 * pitch are known beforehand. Completions and change notices arrive through queued work, so a test
 * advances the clock, drains the queue and only then looks. The kill tests do their work in a
 * forked child that dies at a named point, then open the same folder again in the parent to see
 * what was repaired.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMVoicemailStore.h"
#include "platform/ui/Notifications.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCComposition.h"
#include "platform/voicememos/RCPreview.h"
#include "platform/voicememos/RCStrings.h"
#include "platform/voicememos/RCSavedRecordingService.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace platform::voicememos {
namespace {

namespace fs = std::filesystem;
using dispatch::testing::ManualClock;

// The peak of 8191 is a quarter of the 16-bit range, well above the 2000 threshold that
// Frequency() looks for. The sample count is cut to a whole number.
std::vector<std::int16_t> Tone(double hz, double seconds, int rate = kRCSampleRate) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(8191 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return out;
}

// Rising swings through zero (past a quarter of the tone's level) per second of the
// samples' middle: the tone's frequency, whatever the codec left near silence.
double Frequency(const std::vector<std::int16_t>& s, int rate) {
  int cycles = 0;
  bool low = false;
  std::size_t first = 0, last = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two thresholds keep codec ripple around zero from counting: a swing needs a sample below
    // -2000 first, then one above 2000, and the flag is cleared until the signal has gone low
    // again.
    if (s[i] < -2000) low = true;
    if (low && s[i] > 2000) {
      low = false;
      if (cycles++ == 0) first = i;
      last = i;
    }
  }
  // n swings enclose n - 1 periods: 441 swings whose first and last lie one second apart give 440
  // Hz. Fewer than two swings enclose no period, so the answer is 0 and there is no division by a
  // zero span.
  return cycles > 1 ? (cycles - 1) / (static_cast<double>(last - first) / rate) : 0;
}

// Reads through a connection of its own, so a test sees what reached the database and not what the
// model holds in memory. Columns are joined by "|" and rows by ";", as in "New Recording|0". A
// statement that does not prepare gives the same empty text as one without rows.
std::string Query(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += ";";
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) out += "|";
        // SQLite returns a null pointer for a NULL column; it is written as empty text, since
        // appending a null pointer to a string is undefined.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        out += t ? t : "";
      }
    }
  }
  // The statement goes before the connection, because sqlite3_close refuses to close while a
  // statement is still open. Finalizing the null left by a failed prepare does nothing.
  sqlite3_finalize(st);
  sqlite3_close(handle);
  return out;
}

// Both results are dropped, so a setting that was not stored shows up only in the checks that
// follow. A test that switches a failure on writes it off again once it is done with it.
void SetSetting(const char* domain, const char* key, Value value) {
  (void)UserDefaults::shared().setAppValue(key, std::move(value), domain);
  (void)UserDefaults::shared().synchronize(domain);
}

// The order of the members matters: they are destroyed in reverse, so the model closes while the
// clock and the temporary root still exist.
struct VoiceMemoStore : ::testing::Test {
  testing::TemporaryDeviceRoot root{"voicememos"};
  ManualClock clock{1'767'000'000.0};
  fs::path folder = files::devicePath(kRCRecordingsFolder);
  std::unique_ptr<RCSavedRecordingsModel> model;
  std::vector<std::pair<std::int64_t, std::string>> changes;
  ui::NSNotificationCenter::Token token = 0;

  void SetUp() override {
    camera::AudioCaptureDevice::setDefaultAudioDevice(
        std::make_shared<camera::AudioCaptureDevice>(std::make_shared<camera::ToneAudioSource>(440, -1)));
    reopen();
    token = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kRCSavedRecordingsModelDidChangeNotification, nullptr, [this](const ui::NSNotification& n) {
          // Each notice is kept as its change type and the memo's URI. The tests below expect type
          // 0 after an insertion and type 2 after a deletion.
          changes.emplace_back(n.userInfo[kRCSavedRecordingsModelChangeTypeUserInfoKey].int64Value(),
                               n.userInfo[kRCSavedRecordingsModelChangedRecordingUserInfoKey].stringValue());
        });
  }
  void TearDown() override {
    // The observer captures this fixture, so it is removed before the members it writes to are
    // destroyed.
    ui::NSNotificationCenter::defaultCenter().removeObserver(token);
    camera::AudioCaptureDevice::setDefaultAudioDevice(nullptr);
  }
  void reopen() {
    // The old model is closed before the new one opens, so the two do not hold the same folder at
    // once and opening again acts like a fresh start of the app.
    model.reset();
    auto opened = RCSavedRecordingsModel::open(folder);
    ASSERT_TRUE(opened.ok()) << opened.error().description();
    model = std::move(*opened);
  }
  // A memo recorded from the microphone's tone for `seconds` of the clock.
  std::string record(double seconds, const std::string& title = "New Recording") {
    auto c = RCCompositionController::forNewRecording(*model);
    bool finished = false;
    EXPECT_TRUE(c->beginRecording(0, title, [&](Status s) { finished = s.ok(); }).ok());
    // Advancing the clock is what lets the microphone deliver its audio; the finish is asked for
    // only after that audio has been drained.
    clock.advance(seconds);
    clock.runUntilIdle();
    c->finishRecording();
    // The completion writes to a local variable by reference, so it has to run before this
    // function returns. The URI is read after it.
    clock.runUntilIdle();
    EXPECT_TRUE(finished);
    return c->savedRecordingURI();
  }
};

TEST_F(VoiceMemoStore, AToneRecordedFromTheMicrophoneIsAStoredMemoThatPlaysBack) {
  const std::string uri = record(3.0);
  ASSERT_TRUE(model->isURIOfThisStore(uri)) << uri;
  auto r = model->recordingWithURIRepresentation(uri);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->beingModified);
  // The length in the row and the length of the decoded file are checked separately, so a row that
  // disagrees with its audio is noticed.
  EXPECT_NEAR(r->duration, 3.0, 0.11);
  EXPECT_EQ(Query(folder / kRCDatabaseName, "SELECT title, being_modified FROM recordings"), "New Recording|0");
  auto audio = RCDecodeAudioFile(r->path);
  ASSERT_TRUE(audio.ok()) << audio.error().description();
  EXPECT_NEAR(audio->duration(), 3.0, 0.15);
  EXPECT_NEAR(Frequency(audio->samples, audio->sampleRate), 440, 10);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(), std::make_pair(std::int64_t{0}, uri));

  // Played, the stand-in hears the tone for the memo's length.
  auto& preview = RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  preview.setCompositionController(RCCompositionController::forExistingSavedRecordingURI(*model, uri));
  preview.playWithTimeRange(RCTimeRange::everything(), 0, "test");
  clock.runUntilIdle();
  EXPECT_EQ(preview.AVState().AVPreviewState, 2);
  // Four seconds is longer than the three-second memo, so playback ends by itself: the state goes
  // from 2 while playing to 0 without a stop being asked for.
  clock.advance(4);
  clock.runUntilIdle();
  EXPECT_EQ(preview.AVState().AVPreviewState, 0);
  const fs::path heard = RCSoundOutput::lastHeard();
  ASSERT_TRUE(files::fileExists(heard));
  auto wav = files::readFile(heard);
  ASSERT_TRUE(wav.ok());
  // The WAV header takes 44 bytes and each sample two, so the rest of the file divided by two and
  // by the rate is the length in seconds.
  EXPECT_NEAR((static_cast<double>(wav->size()) - 44) / 2 / kRCSampleRate, r->duration, 0.15);
  // The preview controller is shared and outlives this test, so it is not left holding a
  // composition made from this test's model.
  preview.setCompositionController(nullptr);
}

TEST_F(VoiceMemoStore, OverdubTrimIntoACopyUndoRedoRenameAndDeleteReachFileAndRow) {
  const std::string uri = record(4.0);
  auto c = RCCompositionController::forExistingSavedRecordingURI(*model, uri);
  ASSERT_TRUE(c);
  // More audio from 2 s on, for 3 s: the memo is 5 s long.
  camera::AudioCaptureDevice::setDefaultAudioDevice(
      std::make_shared<camera::AudioCaptureDevice>(std::make_shared<camera::ToneAudioSource>(880, -1)));
  bool overdubbed = false;
  // Starting at 2 s replaces the last two seconds of the four-second memo and runs one second past
  // its old end: 2 + 3 = 5.
  ASSERT_TRUE(c->beginRecording(2.0, "", [&](Status s) { overdubbed = s.ok(); }).ok());
  clock.advance(3.0);
  clock.runUntilIdle();
  c->finishRecording();
  clock.runUntilIdle();
  ASSERT_TRUE(overdubbed);
  auto r = *model->recordingWithURIRepresentation(uri);
  EXPECT_NEAR(r.duration, 5.0, 0.2);
  auto audio = *RCDecodeAudioFile(r.path);
  const auto rate = static_cast<std::size_t>(audio.sampleRate);
  // The slices keep clear of the joint at 2 s: 0.5 to 1.5 s must still be the first tone, and 3 to
  // 4 s must be the new one.
  EXPECT_NEAR(Frequency({audio.samples.begin() + static_cast<std::ptrdiff_t>(rate / 2), audio.samples.begin() + static_cast<std::ptrdiff_t>(rate * 3 / 2)}, audio.sampleRate), 440, 15);
  EXPECT_NEAR(Frequency({audio.samples.begin() + static_cast<std::ptrdiff_t>(rate * 3), audio.samples.begin() + static_cast<std::ptrdiff_t>(rate * 4)}, audio.sampleRate), 880, 20);
  EXPECT_TRUE(c->canUndo());

  // Keep 1..3 s into a copy; undo removes the copy, redo makes it again.
  std::vector<double> progress;
  std::optional<Result<std::string>> trimmed;
  // The third argument asks for a copy, so the edit yields a second memo with its own URI and
  // file. The range spans the joint of the overdub and leaves 3 - 1 = 2 s.
  c->trim(RCTrimMode::KeepRange, {1.0, 3.0}, true, [&](double p) { progress.push_back(p); }, [&](Result<std::string> u) { trimmed = u; });
  clock.runUntilIdle();
  ASSERT_TRUE(trimmed && trimmed->ok());
  const std::string copy = **trimmed;
  EXPECT_NE(copy, uri);
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  auto copied = *model->recordingWithURIRepresentation(copy);
  EXPECT_NEAR(copied.duration, 2.0, 0.05);
  EXPECT_NEAR(RCDecodeAudioFile(copied.path)->duration(), 2.0, 0.1);
  EXPECT_NE(copied.path, r.path);
  EXPECT_NEAR(model->recordingWithURIRepresentation(uri)->duration, r.duration, 1e-9);  // the original is whole
  // The trim was the last edit, so it is undone first; the overdub stays below it in the history
  // until the later undo.
  ASSERT_TRUE(c->undo().ok());
  EXPECT_FALSE(model->recordingWithURIRepresentation(copy));
  EXPECT_FALSE(files::fileExists(copied.path));
  ASSERT_TRUE(c->redo().ok());
  EXPECT_EQ(model->count(), 2u);
  EXPECT_TRUE(c->redo().ok());  // nothing to redo: nothing happens
  EXPECT_EQ(model->count(), 2u);

  // Undo the overdub's edit in place too.
  ASSERT_TRUE(c->undo().ok());  // the copy again
  ASSERT_TRUE(c->undo().ok());  // the overdub
  // With the overdub undone the memo is back to the four seconds first recorded.
  EXPECT_NEAR(model->recordingWithURIRepresentation(uri)->duration, 4.0, 0.15);
  c->finishEditing();
  // The working folder is named after the row's id, for example ".composition-7" for row 7, and
  // must be gone once editing ends.
  EXPECT_FALSE(files::isDirectory(folder / (".composition-" + std::to_string(r.identifier))));

  // Rename: a 10 KB title is refused and nothing is written.
  EXPECT_EQ(model->setTitle(uri, std::string(10 * 1024, 'a')).error().code(), kRCErrorBadTitle);
  EXPECT_EQ(model->setTitle(uri, "line\nbreak").error().code(), kRCErrorBadTitle);
  ASSERT_TRUE(model->setTitle(uri, "Lantern Walk").ok());
  EXPECT_EQ(Query(folder / kRCDatabaseName, "SELECT title FROM recordings WHERE id = " + std::to_string(r.identifier)), "Lantern Walk");

  // Notices still queued from the earlier edits are delivered and dropped here, so what is counted
  // below comes from the deletion alone.
  clock.runUntilIdle();
  changes.clear();
  ASSERT_TRUE(model->deleteRecording(uri).ok());
  EXPECT_FALSE(model->recordingWithURIRepresentation(uri));  // at once
  EXPECT_TRUE(changes.empty());                              // the notice comes on the next turn
  clock.runUntilIdle();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(std::int64_t{2}, uri));
  EXPECT_FALSE(files::fileExists(r.path));
  EXPECT_EQ(Query(folder / kRCDatabaseName, "SELECT count(*) FROM recordings WHERE id = " + std::to_string(r.identifier)), "0");
}

TEST_F(VoiceMemoStore, ADeletionAskedOffTheMainQueueIsCarriedThereAndDropsRowAndFileTogether) {
  const std::string uri = record(1.0, "Ferry Bell");
  const auto path = model->recordingWithURIRepresentation(uri)->path;
  clock.runUntilIdle();
  changes.clear();
  // The join ends the other thread before anything is checked. Success there means only that the
  // deletion was taken on; the row and the file go when the queue is drained below.
  std::thread([&] { EXPECT_TRUE(model->deleteRecording(uri).ok()); }).join();
  // Nothing of the model was touched on the other thread.
  EXPECT_EQ(model->count(), 1u);
  EXPECT_TRUE(files::fileExists(path));
  EXPECT_TRUE(changes.empty());
  clock.runUntilIdle();
  EXPECT_EQ(model->count(), 0u);
  EXPECT_FALSE(files::fileExists(path));
  EXPECT_EQ(Query(folder / kRCDatabaseName, "SELECT count(*) FROM recordings"), "0");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(std::int64_t{2}, uri));

  // The model closed before the carried deletion runs: it finds the model gone, and the
  // memo is still there when the store opens again.
  const std::string kept = record(1.0, "Signal Hill");
  std::thread([&] { EXPECT_TRUE(model->deleteRecording(kept).ok()); }).join();
  // The model has to be destroyed before the queue is drained; the other way round the deletion
  // would find it alive and remove the memo.
  model.reset();
  clock.runUntilIdle();
  reopen();
  EXPECT_TRUE(model->recordingWithURIRepresentation(kept));
}

TEST_F(VoiceMemoStore, TrimsCheckTheirRangeFirstAndRegisterNoUndoWhenRefusedOrFailed) {
  const std::string uri = record(2.0);
  auto c = RCCompositionController::forExistingSavedRecordingURI(*model, uri);
  struct Case {
    RCTrimMode mode;
    RCTimeRange range;
  };
  // Against a memo of 2 s, these ranges are an empty one, one whose deletion would leave nothing,
  // and one that starts past the end.
  for (const Case& k : {Case{RCTrimMode::KeepRange, {1.0, 1.0}}, Case{RCTrimMode::DeleteRange, {0, 5}},
                        Case{RCTrimMode::KeepRange, {3.0, 4.0}}}) {
    std::optional<Result<std::string>> outcome;
    c->trim(k.mode, k.range, false, {}, [&](Result<std::string> u) { outcome = u; });
    clock.runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok());
    // The controller is shared by the cases, so an undo step registered by any refused trim would
    // show here.
    EXPECT_FALSE(c->canUndo());
  }
  SetSetting(kRCSettingsDomain, "TrimFails", Value(true));
  std::optional<Result<std::string>> outcome;
  // The range is a valid one, so only the setting can make this trim fail. It asks for a copy, so
  // the count of one below shows that no half-made memo was kept.
  c->trim(RCTrimMode::KeepRange, {0.5, 1.5}, true, {}, [&](Result<std::string> u) { outcome = u; });
  clock.runUntilIdle();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error().code(), kRCErrorTrimFailed);
  EXPECT_FALSE(c->canUndo());
  EXPECT_EQ(model->count(), 1u);
  SetSetting(kRCSettingsDomain, "TrimFails", Value(false));
  // An undo before anything was done does nothing.
  EXPECT_TRUE(c->undo().ok());
  EXPECT_TRUE(c->redo().ok());
  EXPECT_EQ(model->count(), 1u);
}

TEST_F(VoiceMemoStore, AVoicemailSavedToVoiceMemosIsInsertedAndWhatDoesNotDecodeIsRefused) {
  auto voicemail = telephony::VMVoicemailStore::open(files::devicePath(telephony::kVMVoicemailFolder));
  ASSERT_TRUE(voicemail.ok());
  telephony::VMVoicemail m;
  m.remoteUID = "vm-7";
  m.sender = "+15550100199";
  // The message is stored as AMR, while the memo made from it must end in .m4a and decode to the
  // same 500 Hz, so the audio has to be converted and not just copied under a new name.
  ASSERT_TRUE((*voicemail)->addMessage(m, *telephony::VMEncodeAMR(telephony::VMTone(500, 1.5))).ok());
  const auto message = (*(*voicemail)->messages())[0];
  auto inserted = model->insertRecordingFromAudioFile(message.audioPath, "Voicemail from +15550100199", 1'767'000'100.0);
  ASSERT_TRUE(inserted.ok()) << inserted.error().description();
  EXPECT_NEAR(inserted->duration, 1.5, 0.1);
  EXPECT_EQ(inserted->path.extension(), ".m4a");
  auto audio = RCDecodeAudioFile(inserted->path);
  ASSERT_TRUE(audio.ok());
  EXPECT_NEAR(Frequency(audio->samples, audio->sampleRate), 500, 15);
  clock.runUntilIdle();
  EXPECT_EQ(changes.back().first, 0);

  const fs::path bad = root.path() / "bad.m4a";
  // The extension is that of a real memo, so the refusal has to come from decoding the contents.
  // The temporary stream closes at the end of this statement, which puts the text on disk before
  // the insert reads it.
  std::ofstream(bad) << "no audio here";
  auto refused = model->insertRecordingFromAudioFile(bad, "Bad", 1'767'000'200.0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), kRCErrorAudio);
  EXPECT_EQ(model->count(), 1u);
  // Counts finished and temporary files together: the voicemail accounts for one, so a leftover of
  // the refused insert would make two. This local hides the files namespace down to the end of the
  // test.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder)) files += e.path().extension() == ".m4a" || e.path().extension() == ".tmp";
  EXPECT_EQ(files, 1u);
}

TEST_F(VoiceMemoStore, TwoMemosOfTheSameSecondGetDistinctFiles) {
  const fs::path a = model->newAudioPath(1'767'000'000.0);
  ASSERT_TRUE(RCWriteAudioFile(a, Tone(300, 0.3)).ok());
  ASSERT_TRUE(model->insertFinishedFile(a, "One", 1'767'000'000.0, 0.3).ok());
  // The first memo is already written and inserted, so its name is taken. The time 0.4 s later
  // falls within the same whole second, where a name built from the second alone would collide.
  const fs::path b = model->newAudioPath(1'767'000'000.4);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), b.parent_path());
}

TEST_F(VoiceMemoStore, ADamagedDatabaseIsSetAsideAndNeverServedAsEmpty) {
  record(1.0);
  model.reset();
  {
    std::ofstream damage(folder / kRCDatabaseName, std::ios::binary | std::ios::trunc);
    // These bytes lack the header that a SQLite file starts with, so the file cannot be read as a
    // database. The inner block closes the stream before the store is opened.
    damage << std::string(8192, 'x');
  }
  auto opened = RCSavedRecordingsModel::open(folder);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code(), kRCErrorDamaged);
  EXPECT_TRUE(files::fileExists(folder / (std::string(kRCDatabaseName) + ".damaged")));
  // Still refused: an empty store is not made in its place.
  auto again = RCSavedRecordingsModel::open(folder);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code(), kRCErrorDamaged);
  EXPECT_FALSE(files::fileExists(folder / kRCDatabaseName));

  SetSetting(kRCSettingsDomain, "DatabaseFails", Value(true));
  // Another folder is used, so the failure comes from the setting and not from the damaged file;
  // the two carry different error codes.
  auto fails = RCSavedRecordingsModel::open(root.path() / "other");
  ASSERT_FALSE(fails.ok());
  EXPECT_EQ(fails.error().code(), kRCErrorDatabase);
  SetSetting(kRCSettingsDomain, "DatabaseFails", Value(false));
}

TEST_F(VoiceMemoStore, ACaptureThatFailsOrGoesSilentIsReportedAndLeavesNoMemo) {
  SetSetting(kRCSettingsDomain, "CaptureFails", Value(true));
  auto c = RCCompositionController::forNewRecording(*model);
  EXPECT_EQ(c->beginRecording(0, "New Recording", {}).error().code(), kRCErrorCaptureFailed);
  EXPECT_EQ(model->count(), 0u);
  SetSetting(kRCSettingsDomain, "CaptureFails", Value(false));

  SetSetting(kRCSettingsDomain, "CaptureSilent", Value(true));
  std::optional<Status> outcome;
  // The same controller is used again, so a refused start must leave it able to record. Silence is
  // not known yet at this point, so the start succeeds and the failure comes through the
  // completion.
  ASSERT_TRUE(c->beginRecording(0, "New Recording", [&](Status s) { outcome = s; }).ok());
  clock.advance(kRCSilenceTimeout + 0.5);
  clock.runUntilIdle();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->ok());
  EXPECT_NE(outcome->error().description().find("The microphone gives no sound"), std::string::npos);
  EXPECT_EQ(model->count(), 0u);
  // The failed recording must also give up its capture session, not just report the error.
  EXPECT_FALSE(RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession());
  SetSetting(kRCSettingsDomain, "CaptureSilent", Value(false));

  // The microphone interrupted after 1.5 s: the memo keeps what it heard, and says so.
  SetSetting(camera::kCameraSettingsDomain, "MicrophoneInterruptAfter", Value(1.5));
  auto d = RCCompositionController::forNewRecording(*model);
  outcome.reset();
  ASSERT_TRUE(d->beginRecording(0, "New Recording", [&](Status s) { outcome = s; }).ok());
  clock.advance(3);
  clock.runUntilIdle();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok());
  // Unlike the silent capture, an interrupted one reports a failure and still stores a memo, so a
  // failed status alone does not mean that nothing was kept.
  ASSERT_EQ(model->count(), 1u);
  EXPECT_NEAR(model->recordingAtIndex(0).duration, 1.5, 0.11);
  SetSetting(camera::kCameraSettingsDomain, "MicrophoneInterruptAfter", Value(0.0));
}

// kill -9 in the middle of the work, in a child process; the next start repairs.
int KilledChild(const char* point, const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    ::setenv(files::testing::kKillPointVariable, point, 1);
    work();
    // Leaves without running destructors or exit handlers, so a child that gets past its kill
    // point does not tear down the fixture it shares on disk with the parent.
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that ran to its end gives -1, so a test that expects SIGKILL also fails when the kill
  // point was not reached.
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST_F(VoiceMemoStore, KilledMidRecordingTheMemoKeepsItsAudioAndItsMarkIsClearedOnce) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  // The child records (in real time, from a file of samples) and dies at its 20th block.
  const fs::path samples = root.path() / "tone.raw";
  {
    auto t = Tone(440, 10);
    std::ofstream(samples, std::ios::binary).write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size() * 2));
  }
  // Closed before the fork, because a SQLite connection must not be carried into a child process.
  // The child opens a model of its own.
  model.reset();
  const int signal = KilledChild("voicememos:capture:block-20", [&] {
    auto opened = RCSavedRecordingsModel::open(folder);
    auto source = camera::FileAudioSource::open(samples.string(), kRCSampleRate);
    camera::AudioCaptureDevice::setDefaultAudioDevice(std::make_shared<camera::AudioCaptureDevice>(std::shared_ptr<camera::AudioSampleSource>(std::move(*source))));
    auto c = RCCompositionController::forNewRecording(**opened);
    (void)c->beginRecording(0, "New Recording", {});
    // Twenty blocks make 2 s, so 5 s of clock is more than enough to reach the kill point, and the
    // 10 s of samples do not run out first.
    clock.advance(5);
    clock.runUntilIdle();
  });
  EXPECT_EQ(signal, SIGKILL);
  // The child died before it could finish, so the row still carries its mark. This is read before
  // reopening, since opening the store is what clears it.
  EXPECT_EQ(Query(folder / kRCDatabaseName, "SELECT being_modified FROM recordings"), "1");
  reopen();
  ASSERT_EQ(model->count(), 1u);
  EXPECT_FALSE(model->recordingAtIndex(0).beingModified);
  EXPECT_EQ(model->repairs().markCleared.size(), 1u);
  // Up to the last block written (2 s), less what the encoder still held.
  EXPECT_NEAR(model->recordingAtIndex(0).duration, 1.9, 0.15);
  EXPECT_TRUE(RCDecodeAudioFile(model->recordingAtIndex(0).path).ok());
  reopen();
  EXPECT_TRUE(model->repairs().markCleared.empty());  // once
}

TEST_F(VoiceMemoStore, KilledMidTrimTheOriginalIsWholeAndNoHalfCopyStays) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const std::string uri = record(2.0);
  const auto before = *model->recordingWithURIRepresentation(uri);
  const auto bytes = *files::readFile(before.path);
  model.reset();
  // Both kinds of trim are tried on the same memo. The model is closed at the end of each round,
  // so the next fork starts without an open connection.
  for (bool intoCopy : {true, false}) {
    const int signal = KilledChild("voicememos:compose:written", [&] {
      auto opened = RCSavedRecordingsModel::open(folder);
      auto c = RCCompositionController::forExistingSavedRecordingURI(**opened, uri);
      c->trim(RCTrimMode::KeepRange, {0.5, 1.5}, intoCopy, {}, [](Result<std::string>) {});
      clock.runUntilIdle();
    });
    EXPECT_EQ(signal, SIGKILL);
    reopen();
    EXPECT_EQ(model->count(), 1u);
    EXPECT_EQ(*files::readFile(before.path), bytes);
    // Shows that the child had already left a file behind when it died; without this the other
    // checks would also hold for a trim that had not begun.
    EXPECT_GT(model->repairs().filesRemoved, 0u);
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      // Only the memo and names that begin with the database's name may remain. The prefix match
      // allows for the journal files SQLite keeps beside a database.
      EXPECT_TRUE(name == before.path.filename().string() || name.rfind(kRCDatabaseName, 0) == 0) << name;
    }
    model.reset();
  }
}

TEST_F(VoiceMemoStore, KilledMidDeleteTheRowAndFileGoTogether) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const std::string uri = record(1.0);
  const auto path = model->recordingWithURIRepresentation(uri)->path;
  model.reset();
  const int signal = KilledChild("voicememos:delete:row-gone", [&] {
    auto opened = RCSavedRecordingsModel::open(folder);
    (void)(*opened)->deleteRecording(uri);
  });
  EXPECT_EQ(signal, SIGKILL);
  EXPECT_TRUE(files::fileExists(path));  // the row went first
  // The row is gone, so the file belongs to no memo and opening the store removes it. Had the file
  // gone first, a row pointing at missing audio would have been left.
  reopen();
  EXPECT_EQ(model->count(), 0u);
  EXPECT_FALSE(files::fileExists(path));
}

// A row's date reads as a person writes it: the day of a month unpadded.
TEST(RCLocalizedRecordingDate, TheDayOfTheMonthIsNotPadded) {
  // Both times are noon UTC, so a time zone less than twelve hours away still gives the same day.
  EXPECT_EQ(RCLocalizedRecordingDate(1'798'977'600), "Jan 3, 2027");
  EXPECT_EQ(RCLocalizedRecordingDate(1'800'014'400), "Jan 15, 2027");
}

TEST(RCExportFileName, TheNameOfTheHalfMadeCopyFitsAndALongTitleIsCutBeforeACharacter) {
  // Forty times seven bytes is 280, beyond the 243 that a title may keep.
  const std::string harbour = [] {
    std::string t;
    for (int i = 0; i < 40; ++i) t += "Harbour";
    return t;
  }();
  // 242 bytes of "a", then three-byte characters: the one that would cross byte 243 goes whole.
  const std::string wide = std::string(242, 'a') + "\xE6\xB8\xAF\xE6\xB8\xAF";
  // The first two-byte character ends exactly at 241 + 2 = 243 and stays; the second would end at
  // 245 and is dropped.
  const std::string widest = std::string(241, 'a') + "\xC3\xA9\xC3\xA9";
  struct Case {
    std::string title, name;
  };
  // A slash becomes a dash, since it would otherwise split the path; an empty title and ".." name
  // no file and fall back to "Recording".
  for (const Case& c : {Case{"Quay Sketch", "Quay Sketch.m4a"}, Case{"Orchard/Gate", "Orchard-Gate.m4a"}, Case{"", "Recording.m4a"},
                        Case{"..", "Recording.m4a"}, Case{harbour, harbour.substr(0, 243) + ".m4a"},
                        Case{std::string(243, 'b'), std::string(243, 'b') + ".m4a"}, Case{wide, std::string(242, 'a') + ".m4a"},
                        Case{widest, std::string(241, 'a') + "\xC3\xA9.m4a"}}) {
    const std::string name = RCSavedRecordingService::exportFileName(c.title);
    EXPECT_EQ(name, c.name) << c.title.size();
    // The copy carries ".partial" while it is being made, and 243 + 4 + 8 = 255 bytes is the usual
    // limit for a file name.
    EXPECT_LE(name.size() + std::string(".partial").size(), 255u) << c.title.size();
  }
}

}  // namespace
}  // namespace platform::voicememos
