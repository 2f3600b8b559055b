// The greeting: the recorder over the microphone stand-in, the model over a store of the
// test's own, and the screen over both.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PHUIConfiguration.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/PHAudioRecorder.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingModel.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailListViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailPlayerController.h"
#include "apps/Dralven/voicemail/message/VMPlayerTimelineSlider.h"
#include "platform/ui/AVAudioSession.h"
#include <thread>
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/camera/Capture.h"
#include "platform/telephony/VMAudio.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;
namespace cam = platform::camera;
namespace tel = platform::telephony;
namespace fs = std::filesystem;
using platform::Error;

namespace {

// Installs a tone source at the given sample rate as the default capture device, which later
// recorders find for themselves. The device is process-wide and stays until another call replaces
// it, so a test that needs a working microphone calls this first. The refusal test passes 4000 to
// get a rate that the recorder turns down.
void useMicrophone(int rate = 16000) {
  cam::AudioCaptureDevice::setDefaultAudioDevice(std::make_shared<cam::AudioCaptureDevice>(std::make_shared<cam::ToneAudioSource>(330, -1, rate)));
}

// The ASSERT here leaves only this helper, so a failed write is reported but the calling test runs
// on. What is written stays in the camera settings domain after the recorder is gone, which is why
// callers write the neutral value back.
void setMicrophone(const char* key, platform::Value value) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), cam::kCameraSettingsDomain).ok());
}

// One end report. The -1 is a length that no checked end gives: a good recording reports at least
// 1 and an ended-with-error one reports 0, so an unfilled entry cannot pass for either.
struct Ended {
  std::string path;
  double seconds = -1;
  std::optional<Error> error;
};

// The recorder is handed a plain pointer to this log. Tests therefore clear it by assigning a
// fresh RecorderLog to the same object, which empties the lists and drops onEnd while the address
// the recorder holds stays good.
struct RecorderLog : PHAudioRecorderDelegate {
  std::vector<std::string> started;
  std::size_t progress = 0;
  double lastProgress = 0;
  std::vector<Ended> ended;
  std::function<void()> onEnd;
  void audioRecorderStartedWithFile(const std::string& path) override { started.push_back(path); }
  void audioRecorderContinuedWithFile(const std::string&, double seconds) override {
    ++progress;
    lastProgress = seconds;
  }
  void audioRecorderEndedWithFile(const std::string& path, double seconds, const std::optional<Error>& error) override {
    ended.push_back({path, seconds, error});
    // Runs after the entry is stored, so a callback that calls back into the recorder, as the
    // limit test does with stop(), would add a second entry if the recorder reported twice.
    if (onEnd) onEnd();
  }
};

// Makes the folder if needed but not the file. The folder matters: it is the one the model keeps
// its own recordings in, and greeting files there are deleted by the model that was handed them.
fs::path scratchFile(const std::string& name) {
  const fs::path folder = platform::files::devicePath(kDVVoicemailTemporaryFolder);
  fs::create_directories(folder);
  return folder / name;
}

// A greeting in AMR-NB of `seconds` of tone, in a file of the app's private folder.
fs::path greetingFile(const std::string& name, double seconds) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * tel::kVMSampleRate));
  // An amplitude of 8000 stays well inside the 16-bit range of 32767, so nothing clips, and 0.26
  // radians a sample gives a period of about 24 samples.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.26));
  auto amr = tel::VMEncodeAMR(samples);
  EXPECT_TRUE(amr.ok());
  const fs::path file = scratchFile(name);
  EXPECT_TRUE(platform::files::writeAtomically(file, *amr, platform::files::DataProtection::None).ok());
  return file;
}

// Stands in for the mailbox. Both calls answer before they return, so whatever the model does on
// an answer can already happen inside fetchGreeting or saveGreeting. Tests change the fields
// between steps, and the model is expected to see the new limit or state the next time it asks.
struct FakeStore : PHVoicemailGreetingStore {
  std::optional<VMVoicemailGreeting> greeting;
  std::optional<Error> fetchError, saveError;
  double limit = 180;
  std::int64_t mailboxState = 0;
  // When false, the callback of a save is dropped without being called, which leaves the model's
  // own time-out as the only way out of the saving state.
  bool answerSaves = true;
  std::vector<VMVoicemailGreeting> saved;
  // Not touched by this store itself. The slow store of the spinner test parks its callbacks here
  // and the test answers them by hand.
  std::vector<Retrieved> fetches;
  void retrieveGreeting(Retrieved done) override { done(greeting, fetchError); }
  void saveGreeting(const VMVoicemailGreeting& g, std::function<void(std::optional<Error>)> done) override {
    // Recorded before answering and whatever the answer is, so failed and unanswered saves count
    // too. The test of failed saves relies on this when it expects three entries after one
    // failure, one silence and one success.
    saved.push_back(g);
    if (answerSaves) done(saveError);
  }
  double maximumGreetingDuration() const override { return limit; }
  std::int64_t mailboxGreetingState() const override { return mailboxState; }
};

// What the model told, in order: "state 3", "failed DOMAIN CODE", "finished", "saved", "duration N".
struct ModelLog : PHVoicemailGreetingModelDelegate {
  std::vector<std::string> events;
  std::vector<Error> errors;
  // Progress is kept as the latest value only and not put in events: the number of ticks depends
  // on timers and would make the exact comparison of event lists impossible.
  double fraction = 0, played = 0;
  void voicemailGreetingAudioControllerDidChangeState(std::int64_t state) override { events.push_back("state " + std::to_string(state)); }
  void voicemailGreetingFailedWithError(const Error& error) override {
    // The error goes to its own list and events gets just the word, so the order of a failure
    // against the state changes can be compared apart from its code and text.
    errors.push_back(error);
    events.push_back("failed");
  }
  void voicemailGreetingRecordingProgressChanged(double f) override { fraction = f; }
  void voicemailGreetingPlayingProgressChanged(double seconds) override { played = seconds; }
  // Rounded to whole seconds because a length measured from encoded audio need not be exact; a
  // file of about 2 s still gives "duration 2".
  void voicemailGreetingDurationChanged(double seconds) override { events.push_back("duration " + std::to_string(std::lround(seconds))); }
  void voicemailGreetingDidFinishRecording() override { events.push_back("finished"); }
  void voicemailGreetingDidSave() override { events.push_back("saved"); }
};

}  // namespace

// One recorder makes four recordings in a row, so the test also shows that a finished recording
// leaves nothing behind that spoils the next start: file and limit are given anew and the same
// object starts again.
TEST(PHAudioRecorderTest, ARecordingIsWrittenAsAMRAndReportedOnceWithItsRoundedLength) {
  ui::testing::AppDriver d;
  useMicrophone();
  auto recorder = PHAudioRecorder::create();
  RecorderLog log;
  recorder->setAudioRecorderDelegate(&log);
  // Seconds recorded, seconds reported: to the nearest whole one, halves up, at least 1.
  for (const auto& [record, reported] : std::vector<std::pair<double, double>>{{0.4, 1}, {2.6, 3}, {2.4, 2}, {3.5, 4}}) {
    // The same name on every pass, so a start must replace the earlier take. Were the 2.6 s file
    // left in place, the 2.4 s pass would measure 0.2 s too much, outside the 0.15 s allowed
    // below; appended audio would be further off still.
    const fs::path file = scratchFile("greeting.rounding.amr");
    recorder->setOutputFile(file.string());
    recorder->setMaxRecordedDuration(60);
    log = RecorderLog{};
    ASSERT_TRUE(recorder->startWithError());
    ASSERT_EQ(log.started, std::vector<std::string>{file.string()});
    d.advance(record);
    d.runUntilIdle();
    // The count follows the time recorded: 0.4 s should give about 12 reports and 3.5 s about 105,
    // with 3 either way for where the timer falls.
    EXPECT_NEAR(log.progress, record * 30, 3) << record;  // about 30 a second
    EXPECT_NEAR(log.lastProgress, record, 0.15) << record;
    recorder->stop();
    // Checked with no run of the driver in between: stop() delivers the end report before it
    // returns.
    ASSERT_EQ(log.ended.size(), 1u) << record;
    EXPECT_EQ(log.ended[0].seconds, reported) << record;
    EXPECT_FALSE(log.ended[0].error) << record;
    EXPECT_FALSE(recorder->isRecording());
    auto bytes = platform::files::readFile(file);
    ASSERT_TRUE(bytes.ok());
    auto length = tel::VMAMRDuration(*bytes);
    ASSERT_TRUE(length.ok());
    // The file keeps the true length while the delegate hears the rounded one. For the first pass
    // the report says 1 but the audio lasts about 0.4 s, so the reported figure must not be taken
    // as the file's exact length.
    EXPECT_NEAR(*length, record, 0.15) << record;
    // Nothing more: not a second stop, not the capture's late blocks or the progress timer.
    recorder->stop();
    d.advance(1);
    d.runUntilIdle();
    EXPECT_EQ(log.ended.size(), 1u);
  }
}

// Two kinds of refusal: a start that lacks something it needs, and a start or a changed setting
// while a recording runs. The first must leave the recorder idle, the second must leave the
// running take as it was.
TEST(PHAudioRecorderTest, AStartIsRefusedWithItsCodeAndTheRunningRecordingIsLeftAlone) {
  ui::testing::AppDriver d;
  RecorderLog log;
  struct Case {
    const char* what;
    std::string file;
    double limit;
    std::function<void()> microphone;
    std::int64_t code;
  };
  const std::string file = scratchFile("greeting.refused.amr").string();
  // Each row has one thing wrong and the rest in order, so the code returned can come only from
  // that. The microphone is a function rather than a value because it changes process-wide state
  // and has to be set just before its own recorder is created.
  for (const Case& c : std::vector<Case>{
           {"no output file", "", 30, [] { useMicrophone(); }, kPHAudioRecorderErrorNoOutputFile},
           {"no limit", file, 0, [] { useMicrophone(); }, kPHAudioRecorderErrorNoMaxDuration},
           {"a negative limit", file, -3, [] { useMicrophone(); }, kPHAudioRecorderErrorNoMaxDuration},
           {"no microphone", file, 30, [] { cam::AudioCaptureDevice::setDefaultAudioDevice(nullptr); }, kPHAudioRecorderErrorCannotAddInput},
           {"a 4 kHz microphone", file, 30, [] { useMicrophone(4000); }, kPHAudioRecorderErrorPresetUnsupported},
       }) {
    c.microphone();
    auto recorder = PHAudioRecorder::create();
    recorder->setAudioRecorderDelegate(&log);
    recorder->setOutputFile(c.file);
    recorder->setMaxRecordedDuration(c.limit);
    Error error;
    EXPECT_FALSE(recorder->startWithError(&error)) << c.what;
    EXPECT_EQ(error.domain(), kPHAudioRecorderErrorDomain) << c.what;
    EXPECT_EQ(error.code(), c.code) << c.what;
    EXPECT_FALSE(error.userInfo()[kPHLocalizedFailureReasonKey].stringValue().empty()) << c.what;
    EXPECT_FALSE(recorder->startWithError()) << c.what;  // without a slot too
    EXPECT_FALSE(recorder->isRecording()) << c.what;
    recorder->stop();  // not recording: nothing told
  }
  // A refused start is told through the return value and the error slot alone. The delegate hears
  // nothing, neither a start nor an end, so a caller that ignores the result would wait for a
  // report that does not come.
  EXPECT_TRUE(log.started.empty());
  EXPECT_TRUE(log.ended.empty());
  // No microphone, then one: the next start builds the chain again.
  useMicrophone();
  cam::AudioCaptureDevice::setDefaultAudioDevice(nullptr);
  auto recorder = PHAudioRecorder::create();
  recorder->setAudioRecorderDelegate(&log);
  recorder->setOutputFile(file);
  recorder->setMaxRecordedDuration(30);
  // The failed chain is already known here, before a start has been asked: creating a recorder
  // without a microphone gives an object that remembers the error instead of no object.
  ASSERT_TRUE(recorder->buildCaptureSessionError());
  useMicrophone();
  ASSERT_TRUE(recorder->startWithError());
  // A start that succeeds clears the remembered error, so it describes the latest attempt to build
  // the chain and not the first one.
  EXPECT_FALSE(recorder->buildCaptureSessionError());
  d.advance(1);
  // A second start, and the path and limit changed while recording: refused, and the
  // recording goes on to its end untouched.
  Error error;
  EXPECT_FALSE(recorder->startWithError(&error));
  EXPECT_EQ(error.code(), kPHAudioRecorderErrorAlreadyRecording);
  recorder->setOutputFile(scratchFile("greeting.elsewhere.amr").string());
  // Had this limit been taken, the recording would be over by the time the second second has
  // passed. It runs on under the 30 it started with and later reports 2 s and no error.
  recorder->setMaxRecordedDuration(1);
  EXPECT_EQ(recorder->outputFile(), file);
  EXPECT_EQ(recorder->maxRecordedDuration(), 30);
  d.advance(1);
  d.runUntilIdle();
  EXPECT_TRUE(recorder->isRecording());
  recorder->stop();
  ASSERT_EQ(log.ended.size(), 1u);
  EXPECT_EQ(log.ended[0].seconds, 2);
  EXPECT_FALSE(log.ended[0].error);
}

// Ends that the recorder brings about itself. All three arrive through the same report as a normal
// stop, with an error set and a length of 0, so the error and not the length tells a good take
// from a lost one.
TEST(PHAudioRecorderTest, TheLimitAnInterruptionAndAFailingMicrophoneEndTheRecordingWithTheirReason) {
  ui::testing::AppDriver d;
  useMicrophone();
  RecorderLog log;
  auto recorder = PHAudioRecorder::create();
  recorder->setAudioRecorderDelegate(&log);
  recorder->setOutputFile(scratchFile("greeting.limit.amr").string());
  // The limit counts in whole seconds.
  recorder->setMaxRecordedDuration(2.7);
  // The fraction is cut off, not rounded: 2.7 becomes 2, where rounding would give 3.
  EXPECT_EQ(recorder->maxRecordedDuration(), 2);
  // A stop asked inside the end report is no second end.
  log.onEnd = [&] { recorder->stop(); };
  ASSERT_TRUE(recorder->startWithError());
  d.advance(5);
  d.runUntilIdle();
  ASSERT_EQ(log.ended.size(), 1u);
  // The length is 0 although two seconds were recorded before the limit: an end with an error does
  // not say how much was captured.
  EXPECT_EQ(log.ended[0].seconds, 0);
  ASSERT_TRUE(log.ended[0].error);
  EXPECT_EQ(log.ended[0].error->code(), kPHAudioRecorderMaximumDurationReached);
  EXPECT_FALSE(recorder->isRecording());
  log.onEnd = {};

  struct Case {
    const char* key;
    platform::Value value;
    std::int64_t code;
  };
  for (const Case& c : std::vector<Case>{{"MicrophoneInterruptAfter", platform::Value(0.5), kPHAudioRecorderErrorInterrupted},
                                         {"MicrophoneFails", platform::Value(true), kPHAudioRecorderErrorSessionErrored}}) {
    setMicrophone(c.key, c.value);
    log = RecorderLog{};
    recorder->setMaxRecordedDuration(30);
    // The start succeeds even with MicrophoneFails set. That failure comes later as an end report,
    // so a true result means only that the recording was begun, not that sound is coming in.
    ASSERT_TRUE(recorder->startWithError()) << c.key;
    d.advance(1);
    d.runUntilIdle();
    ASSERT_EQ(log.ended.size(), 1u) << c.key;
    EXPECT_EQ(log.ended[0].seconds, 0) << c.key;
    ASSERT_TRUE(log.ended[0].error) << c.key;
    EXPECT_EQ(log.ended[0].error->domain(), kPHAudioRecorderErrorDomain) << c.key;
    EXPECT_EQ(log.ended[0].error->code(), c.code) << c.key;
    // Puts the setting back to its neutral value, chosen by type: false for the flag, 0.0 for the
    // time. Otherwise the interruption of the first row would still be in force while the second
    // row checks for another code.
    setMicrophone(c.key, c.value.type() == platform::ValueType::Bool ? platform::Value(false) : platform::Value(0.0));
  }
}

// The first half runs four kinds of fetch answer through fresh models, the second plays one custom
// greeting through the shared player, and the last part checks how the mailbox's own state is
// translated.
TEST(PHVoicemailGreetingModelTest, AFetchGivesTheStateOfTheMailboxAndItsGreetingPlaysAgainFromTheStart) {
  ui::testing::AppDriver d;
  auto player = DralvenApplication::voicemailPlayerController()->player();
  struct Case {
    const char* what;
    std::optional<VMVoicemailGreeting> greeting;
    std::optional<Error> error;
    std::vector<std::string> events;
  };
  const fs::path two = greetingFile("greeting.fetched.amr", 2);
  // Each model removes the greeting files of its folder that it was handed: each case gets its own.
  int made = 0;
  for (const Case& c : std::vector<Case>{
           {"the default", VMVoicemailGreeting{kVMVoicemailGreetingTypeDefault, two, 2}, std::nullopt, {"state 1", "state 2"}},
           {"none", std::nullopt, std::nullopt, {"state 1", "state 2"}},
           // The failure is told before the state it leaves.
           {"a failure", std::nullopt, Error("com.orvek.voicemail", 1034), {"state 1", "failed", "state 2"}},
           {"a custom one", VMVoicemailGreeting{kVMVoicemailGreetingTypeCustom, two, 2}, std::nullopt, {"state 1", "state 3", "duration 2"}},
       }) {
    auto store = std::make_shared<FakeStore>();
    store->greeting = c.greeting;
    // Replaces the shared path of the table with a file for this case alone. The shared one is
    // thereby never handed to these short-lived models and is still there to be played further
    // down.
    if (store->greeting) store->greeting->url = greetingFile("greeting.case" + std::to_string(++made) + ".amr", 2);
    store->fetchError = c.error;
    auto model = PHVoicemailGreetingModel::create(store, DralvenApplication::voicemailPlayerController());
    ModelLog log;
    model->setDelegate(&log);
    model->fetchGreeting();
    d.runUntilIdle();
    EXPECT_EQ(log.events, c.events) << c.what;
    // Derived from the expected events. Failure and custom both have three, and the error tells
    // them apart, so only the custom row expects a greeting. The default row was handed a file as
    // well, yet does not count as having one.
    EXPECT_EQ(model->greetingExists(), c.events.size() == 3 && !c.error) << c.what;
    // The model holds a plain pointer to the log, and the log, declared later, is destroyed first.
    // Letting go here keeps the model's own destruction from reaching a dead object.
    model->setDelegate(nullptr);
  }
  // The custom one plays to its end, then again from its start (on the speaker, so that
  // it starts at once).
  DralvenApplication::audioDeviceController()->pickSpeakerRoute();
  auto store = std::make_shared<FakeStore>();
  store->greeting = VMVoicemailGreeting{kVMVoicemailGreetingTypeCustom, two, 2};
  auto model = PHVoicemailGreetingModel::create(store, DralvenApplication::voicemailPlayerController());
  ModelLog log;
  model->setDelegate(&log);
  model->fetchGreeting();
  d.runUntilIdle();
  model->playGreeting();
  EXPECT_EQ(model->greetingState(), PHVoicemailGreetingStatePlaying);
  d.advance(1);
  EXPECT_NEAR(log.played, 1, 0.15);
  // One second plus 1.5 passes the end of the 2 s file. The state then returns from playing to
  // custom without a call to pause.
  d.advance(1.5);
  d.runUntilIdle();
  EXPECT_EQ(model->greetingState(), PHVoicemailGreetingStateCustom);
  EXPECT_TRUE(player->isAtEnd());
  model->playGreeting();
  EXPECT_TRUE(player->isPlaying());
  // The player stood at its end, so a play that merely resumed would have nothing left to sound.
  // The position near 0 shows that the model went back to the start first.
  EXPECT_LT(player->currentTime(), 0.1);
  model->pauseGreeting();
  EXPECT_EQ(model->greetingState(), PHVoicemailGreetingStateCustom);
  EXPECT_FALSE(player->isPlaying());
  model->setDelegate(nullptr);

  // The store's mailbox state as a greeting state.
  for (const auto& [mailbox, state] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {1, 2}, {2, 3}, {3, 2}, {7, 0}, {-1, 0}}) {
    store->mailboxState = mailbox;
    EXPECT_EQ(model->mailboxGreetingState(), state) << mailbox;
  }
}

// A single model goes through a good take, a save, a take that is too long, a failing microphone
// and a missing limit. The steps build on each other: the good take must survive the failures that
// follow and be deleted only with the model.
TEST(PHVoicemailGreetingModelTest, ARecordingBecomesTheGreetingAndTheLimitOrAFailureTellsWhy) {
  ui::testing::AppDriver d;
  useMicrophone();
  auto player = DralvenApplication::voicemailPlayerController()->player();
  auto store = std::make_shared<FakeStore>();
  store->limit = 10;
  auto model = PHVoicemailGreetingModel::create(store, DralvenApplication::voicemailPlayerController());
  ModelLog log;
  model->setDelegate(&log);
  model->fetchGreeting();
  d.runUntilIdle();
  log.events.clear();
  model->startRecording();
  EXPECT_EQ(model->greetingState(), PHVoicemailGreetingStateRecording);
  EXPECT_EQ(model->maximumGreetingDuration(), 10);
  d.advance(2);
  d.runUntilIdle();
  // Two seconds of the 10 allowed is 0.2: the progress told to the screen is a share of the limit,
  // not a time.
  EXPECT_NEAR(log.fraction, 0.2, 0.02);  // of the store's limit
  model->stopRecording();
  d.runUntilIdle();
  // "finished" comes before the change to the custom state and before the length. A listener that
  // acts on it cannot yet count on having been told of either.
  EXPECT_EQ(log.events, (std::vector<std::string>{"state 5", "finished", "state 3", "duration 2"}));
  ASSERT_TRUE(model->currentGreeting());
  const fs::path recorded = model->currentGreeting()->url;
  EXPECT_EQ(recorded.parent_path(), platform::files::devicePath(kDVVoicemailTemporaryFolder));
  EXPECT_EQ(recorded.filename().string().rfind("greeting.", 0), 0u);
  EXPECT_EQ(recorded.extension(), ".amr");
  EXPECT_EQ(model->currentGreeting()->type, kVMVoicemailGreetingTypeCustom);
  EXPECT_EQ(model->currentGreeting()->duration, 2);
  EXPECT_TRUE(model->greetingExists());
  // The new take is already loaded in the shared player, though nobody has asked to hear it, so a
  // play right after recording sounds this file and not an earlier one.
  EXPECT_EQ(player->url(), recorded);

  // Saved as the custom greeting: the recording is what the store is given.
  log.events.clear();
  model->saveGreeting(kVMVoicemailGreetingTypeCustom);
  d.runUntilIdle();
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(store->saved[0].url, recorded);
  EXPECT_EQ(log.events, (std::vector<std::string>{"state 6", "state 3", "saved"}));

  // The limit reached: too long, nothing kept of that take, Default.
  store->limit = 1;
  log.events.clear();
  // The limit lowered to 1 takes effect with no new fetch: the store is asked as each recording
  // starts.
  model->startRecording();
  d.advance(2);
  d.runUntilIdle();
  // The state falls to default although a recorded greeting is still held, as checked below. State
  // and greeting in hand can differ, so one must not be worked out from the other.
  EXPECT_EQ(model->greetingState(), PHVoicemailGreetingStateDefault);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0].domain(), kPHVoicemailGreetingErrorDomain);
  EXPECT_EQ(log.errors[0].code(), -1);
  EXPECT_EQ(log.errors[0].localizedDescription(), "Greeting Too Long");
  EXPECT_EQ(model->currentGreeting()->url, recorded);  // the earlier take stays in hand

  // A microphone that does not start: the failure is told, never a recording under way.
  store->limit = 10;
  setMicrophone("MicrophoneFails", platform::Value(true));
  model->startRecording();
  d.advance(0.5);
  d.runUntilIdle();
  EXPECT_EQ(model->greetingState(), PHVoicemailGreetingStateDefault);
  ASSERT_EQ(log.errors.size(), 2u);
  EXPECT_EQ(log.errors[1].localizedDescription(), "Cannot Record Greeting");
  setMicrophone("MicrophoneFails", platform::Value(false));
  // No limit from the store: nothing starts.
  store->limit = 0;
  model->startRecording();
  EXPECT_EQ(model->greetingState(), PHVoicemailGreetingStateDefault);
  // Told at once, without a run of the driver: with no limit the model gives up inside the call,
  // and the user still gets an error rather than a button that does nothing.
  EXPECT_EQ(log.errors.size(), 3u);

  // The model's files go with it.
  model->setDelegate(nullptr);
  // Drops the test's reference so that the model is destroyed now. Its recording has lasted
  // through the save and two failed takes and disappears only here.
  model.reset();
  EXPECT_FALSE(fs::exists(recorded));
}

// Three saves from one custom greeting: refused, never answered, and finally the default. The file
// must outlive the first two, since the second sends the same greeting again, and go only when the
// default is accepted.
TEST(PHVoicemailGreetingModelTest, SavingTheDefaultRemovesTheGreetingInHandAndAFailedOrUnansweredSaveEndsInDefault) {
  ui::testing::AppDriver d;
  auto player = DralvenApplication::voicemailPlayerController()->player();
  auto store = std::make_shared<FakeStore>();
  const fs::path fetched = greetingFile("greeting.inhand.amr", 1);
  store->greeting = VMVoicemailGreeting{kVMVoicemailGreetingTypeCustom, fetched, 1};
  auto model = PHVoicemailGreetingModel::create(store, DralvenApplication::voicemailPlayerController());
  ModelLog log;
  model->setDelegate(&log);
  model->fetchGreeting();
  d.runUntilIdle();
  ASSERT_EQ(model->greetingState(), PHVoicemailGreetingStateCustom);

  // Failed: Default first, then the store's error.
  store->saveError = Error("com.orvek.voicemail", 1035);
  log.events.clear();
  model->saveGreeting(kVMVoicemailGreetingTypeCustom);
  d.runUntilIdle();
  // The state changes before the failure is told, the reverse of a failed fetch, where the error
  // comes first.
  EXPECT_EQ(log.events, (std::vector<std::string>{"state 6", "state 2", "failed"}));
  EXPECT_EQ(log.errors.back().code(), 1035);
  EXPECT_TRUE(fs::exists(fetched));

  // Unanswered: the same after the time-out; the late answer changes nothing.
  store->saveError.reset();
  store->answerSaves = false;
  log.events.clear();
  model->saveGreeting(kVMVoicemailGreetingTypeCustom);
  // Just past the time-out, so that the model's timer has surely fired; without this wait the save
  // would still stand open.
  d.advance(PHVoicemailGreetingModel::kSaveTimeout + 0.1);
  d.runUntilIdle();
  EXPECT_EQ(log.events, (std::vector<std::string>{"state 6", "state 2", "failed"}));
  // The model has given up, but the request is still counted because the store never answered it.
  // The count is a static one, not that of a single model.
  EXPECT_EQ(PHVoicemailGreetingModel::pendingRequests(), 1u);

  // The default: sent as type 0 with no file; the greeting in hand is removed.
  store->answerSaves = true;
  log.events.clear();
  model->saveGreeting(kVMVoicemailGreetingTypeDefault);
  d.runUntilIdle();
  ASSERT_EQ(store->saved.size(), 3u);
  EXPECT_EQ(store->saved.back().type, kVMVoicemailGreetingTypeDefault);
  EXPECT_TRUE(store->saved.back().url.empty());
  EXPECT_EQ(log.events, (std::vector<std::string>{"state 6", "state 2", "saved"}));
  EXPECT_FALSE(fs::exists(fetched));
  EXPECT_FALSE(model->greetingExists());
  model->setDelegate(nullptr);
}

class PHVoicemailGreetingScreenTest : public ::testing::Test {
 protected:
  // Counts the closings instead of noting that there was one, so a screen that reported itself
  // finished twice would be caught.
  struct Presenter : PHVoicemailGreetingViewControllerDelegate {
    int finished = 0;
    void voicemailGreetingViewControllerFinished(PHVoicemailGreetingViewController&) override { ++finished; }
  };
  void SetUp() override { useMicrophone(); }
  // The text size category is process-wide, so it goes back to Large even when a test has left
  // early through an ASSERT.
  void TearDown() override { ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large); }
  // Shows the screen in a navigation controller and returns once the fetch has been handled and
  // the transition is over. The screen is given the store here, so a test that wants another store
  // has to put it in the member before calling.
  std::shared_ptr<PHVoicemailGreetingViewController> open(bool fromSetup = false) {
    auto screen = std::make_shared<PHVoicemailGreetingViewController>(
        store, DVAppServices{.audioDeviceController = DralvenApplication::audioDeviceController(), .voicemailPlayer = DralvenApplication::voicemailPlayerController()},
        fromSetup);
    screen->greetingDelegate = &presenter;
    nav = std::make_shared<ui::UINavigationController>(screen);
    d.showRootViewController(nav);
    d.runUntilIdle();
    d.finishTransitions();
    return screen;
  }
  ui::UITableViewCell& row(PHVoicemailGreetingViewController& screen, long section, long r) {
    return *screen.tableView().cellForRowAtIndexPath({section, r});
  }
  // The first section holds the choice of greeting: row 0 is the default and row 1 the custom one,
  // and the checkmark is the mark of the selection.
  bool checked(PHVoicemailGreetingViewController& screen, long r) {
    return row(screen, 0, r).accessoryType == ui::UITableViewCellAccessoryType::Checkmark;
  }

  // Declared first on purpose of order: members are built from top to bottom and destroyed the
  // other way, so the driver is up before the player is fetched from the application and outlasts
  // the screen.
  ui::testing::AppDriver d;
  std::shared_ptr<vm::VMPlayerController> player = DralvenApplication::voicemailPlayerController()->player();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<ui::UINavigationController> nav;
  Presenter presenter;
};

// Save is judged against what the mailbox has, not against which row is ticked. The first screen
// starts from the default and makes a recording; the second starts from a custom greeting and goes
// back to the default.
TEST_F(PHVoicemailGreetingScreenTest, SaveFollowsWhatChangedAndTheRowsFollowTheMailbox) {
  {
    auto screen = open();
    EXPECT_EQ(screen->saveItem()->title(), "Save");
    EXPECT_FALSE(screen->saveItem()->isEnabled());
    EXPECT_EQ(screen->tableView().style(), ui::UITableViewStyle::Grouped);
    EXPECT_TRUE(checked(*screen, 0));
    EXPECT_FALSE(d.findAs<ui::UIControl>("id:greeting.play")->isEnabled());
    // A row of the second section selects nothing.
    EXPECT_FALSE(screen->tableViewWillSelectRowAtIndexPath(screen->tableView(), {1, 0}).has_value());
    // Record is off until Custom is chosen; recorded from the default, Save is off until
    // the recording ends, then on.
    EXPECT_FALSE(d.findAs<ui::UIControl>("id:greeting.record")->isEnabled());
    ASSERT_TRUE(d.tap("id:greeting.custom"));
    EXPECT_TRUE(checked(*screen, 1));
    EXPECT_FALSE(checked(*screen, 0));
    // Choosing Custom is not enough: with nothing recorded or fetched there is no file to save,
    // and for the same reason Play stays off.
    EXPECT_FALSE(screen->saveItem()->isEnabled());
    EXPECT_FALSE(d.findAs<ui::UIControl>("id:greeting.play")->isEnabled());
    ASSERT_TRUE(d.tap("id:greeting.record"));
    EXPECT_FALSE(screen->saveItem()->isEnabled());
    EXPECT_EQ(screen->navigationItem().prompt, "Callers hear this greeting when you do not answer.");
    d.advance(1.2);
    ASSERT_TRUE(d.tap("id:greeting.record"));
    EXPECT_TRUE(screen->saveItem()->isEnabled());
    EXPECT_TRUE(checked(*screen, 1));
    EXPECT_TRUE(d.findAs<ui::UIControl>("id:greeting.play")->isEnabled());
    // Play is heard on the speaker; Stop pauses it.
    DralvenApplication::audioDeviceController()->pickHandsetRoute();
    ASSERT_TRUE(d.tap("id:greeting.play"));
    EXPECT_TRUE(player->isPlaying());
    // The receiver was picked just before, so it is Play that moved the sound to the speaker. On
    // the receiver the player would first wait for the ear and would not be playing yet.
    EXPECT_TRUE(DralvenApplication::audioDeviceController()->speakerRouteIsPicked());
    EXPECT_EQ(d.find("id:greeting.play")->visibleText(), "Stop");
    EXPECT_FALSE(d.findAs<ui::UIControl>("id:greeting.record")->isEnabled());
    ASSERT_TRUE(d.tap("id:greeting.play"));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(screen->greetingModel()->greetingState(), PHVoicemailGreetingStateCustom);
    // Dragging the slider seeks to the whole second below it.
    {
      // The scrub controller's report of a finger at that second.
      auto& slider = *screen->sliderCell()->timelineSlider()->slider();
      slider.detailScrubControllerDidChangeValue(slider.detailScrubController(), 0.9f);
    }
    // The report of 0.9 goes down to 0, where rounding would give 1. The second screen checks the
    // same with 4.9, which gives 4.
    EXPECT_EQ(player->currentTime(), 0);
    // A failed save with a new recording: the alert, and Save on again.
    store->saveError = Error::withDescription("com.orvek.voicemail", 1035, "Greeting Not Saved");
    screen->save();
    d.runUntilIdle();
    d.finishTransitions();
    ASSERT_FALSE(d.alerts().empty());
    EXPECT_EQ(d.alerts().back().title, std::optional<std::string>("Greeting Not Saved"));
    // The recording is still unsaved, so Save has to come back for another try, and the screen
    // must not have told its presenter that it is finished.
    EXPECT_TRUE(screen->saveItem()->isEnabled());
    EXPECT_EQ(presenter.finished, 0);
    ASSERT_TRUE(d.pickAlertAction("OK"));
    d.finishTransitions();
  }
  // A mailbox with a custom greeting opens on Custom; choosing Default then saves type 0.
  const fs::path greeting = greetingFile("greeting.screen.amr", 5);
  store->saveError.reset();
  store->saved.clear();
  // Set together with the greeting so that the two agree: mailbox state 2 is the one that stands
  // for a custom greeting. The store is shared by both screens of this test, which is why the
  // error and the list of saves are cleared as well.
  store->mailboxState = 2;
  store->greeting = VMVoicemailGreeting{kVMVoicemailGreetingTypeCustom, greeting, 5};
  auto screen = open();
  EXPECT_TRUE(checked(*screen, 1));
  // Custom is ticked and can be played, yet Save is off, because it is what the mailbox already
  // has.
  EXPECT_FALSE(screen->saveItem()->isEnabled());
  EXPECT_NEAR(screen->sliderCell()->timelineSlider()->duration(), 5, 0.05);
  EXPECT_TRUE(d.findAs<ui::UIControl>("id:greeting.play")->isEnabled());
  {
    // The scrub controller's report of a finger at that second.
    auto& slider = *screen->sliderCell()->timelineSlider()->slider();
    slider.detailScrubControllerDidChangeValue(slider.detailScrubController(), 4.9f);
  }
  EXPECT_EQ(player->currentTime(), 4);
  ASSERT_TRUE(d.tap("id:greeting.default"));
  EXPECT_TRUE(checked(*screen, 0));
  EXPECT_FALSE(checked(*screen, 1));
  EXPECT_TRUE(screen->saveItem()->isEnabled());
  screen->save();
  d.runUntilIdle();
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(store->saved[0].type, kVMVoicemailGreetingTypeDefault);
  EXPECT_EQ(presenter.finished, 1);
}

// During setup there need be no change to finish with, so the button is on from the start. Leaving
// the app in the middle of a recording ends the recording and closes the screen once, and the take
// is not sent to the store.
TEST_F(PHVoicemailGreetingScreenTest, FromSetupDoneIsOnAtOnceAndLeavingTheAppStopsARecordingAndCloses) {
  auto screen = open(true);
  EXPECT_EQ(screen->saveItem()->title(), "Done");
  EXPECT_TRUE(screen->saveItem()->isEnabled());
  ASSERT_TRUE(d.tap("id:greeting.custom"));
  ASSERT_TRUE(d.tap("id:greeting.record"));
  ASSERT_EQ(screen->greetingModel()->greetingState(), PHVoicemailGreetingStateRecording);
  d.advance(1);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kPhoneApplicationDeactivatedNotification, nullptr);
  d.runUntilIdle();
  EXPECT_FALSE(screen->greetingModel()->greetingRecorder().isRecording());
  EXPECT_EQ(presenter.finished, 1);
  EXPECT_TRUE(store->saved.empty());
}

TEST_F(PHVoicemailGreetingScreenTest, TheSpinnerStandsForSaveWhileTheGreetingIsFetched) {
  struct SlowStore : FakeStore {
    // Keeps the callback and returns, which holds the screen in its fetching state until the test
    // answers.
    void retrieveGreeting(Retrieved done) override { fetches.push_back(std::move(done)); }
  };
  auto slow = std::make_shared<SlowStore>();
  store = slow;
  auto screen = open();
  EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), screen->progressItem());
  EXPECT_EQ(screen->navigationItem().prompt, "Retrieving greeting…");
  EXPECT_FALSE(screen->tableView().isUserInteractionEnabled());
  EXPECT_FALSE(d.findAs<ui::UIControl>("id:greeting.record")->isEnabled());
  ASSERT_EQ(slow->fetches.size(), 1u);
  // No greeting and no error: an empty mailbox, which ends the wait in the default state and
  // brings the Save button back.
  slow->fetches[0](std::nullopt, std::nullopt);
  d.runUntilIdle();
  EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), screen->saveItem());
  EXPECT_TRUE(screen->tableView().isUserInteractionEnabled());
  EXPECT_EQ(screen->greetingModel()->greetingState(), PHVoicemailGreetingStateDefault);
}

TEST(PHVoicemailGreetingCellsTest, TheButtonsStackAtAnAccessibilityTextSizeAndTheBarGrows) {
  ui::testing::AppDriver d;
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large);
  PHVoicemailGreetingPlaybackCell playback(ui::UITableViewCellStyle::Default, PHVoicemailGreetingViewController::kPlaybackCellIdentifier);
  PHVoicemailGreetingSliderCell slider(ui::UITableViewCellStyle::Default, PHVoicemailGreetingSliderCell::reuseIdentifier());
  EXPECT_EQ(PHVoicemailGreetingSliderCell::reuseIdentifier(), "PHVoicemailGreetingSliderCellReuseIdentifier");
  EXPECT_EQ(slider.progressViewHeightAnchorConstraint->constant(), 7);
  // Both bars exist from the start and the alpha decides which one shows; a new cell begins with
  // the progress bar.
  EXPECT_EQ(slider.progressView()->alpha(), 1);
  EXPECT_EQ(slider.timelineSlider()->alpha(), 0);
  EXPECT_EQ(playback.recordStopXConstraint->constant(), -15);
  EXPECT_EQ(playback.recordStopXConstraint->firstAttribute(), ui::NSLayoutAttribute::Right);
  EXPECT_EQ(playback.playStopYConstraint->constant(), 0);
  playback.setEnabled(false);
  EXPECT_EQ(playback.playStopButton->titleColorForState(ui::UIControlStateDisabled), ui::UIColor::systemGrayColor());

  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  // The playback cell rearranges itself on this notification. The slider cell is instead asked
  // directly below, through updateConstraintsConstants.
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIContentSizeCategoryDidChangeNotification, nullptr);
  EXPECT_TRUE(playback.accessibilityConstraintsEnabled);
  const double height = PHVoicemailGreetingPlaybackCell::rowHeight();
  EXPECT_GT(height, 86);
  EXPECT_EQ(playback.recordStopXConstraint->firstAttribute(), ui::NSLayoutAttribute::Left);
  EXPECT_EQ(playback.recordStopXConstraint->secondItem(), playback.playStopButton.get());
  // A quarter of the row up for Play and a quarter down for Record puts each in the middle of its
  // half: in a row 120 high, 30 above and 30 below the centre line.
  EXPECT_DOUBLE_EQ(playback.playStopYConstraint->constant(), -0.25 * height);
  EXPECT_DOUBLE_EQ(playback.recordStopYConstraint->constant(), 0.25 * height);
  slider.updateConstraintsConstants();
  EXPECT_EQ(slider.progressViewHeightAnchorConstraint->constant(), 14);

  // Going back must undo the stacking completely: Record hangs from the right edge by 15 again and
  // the vertical shift is 0, so nothing of the large layout remains in the constraints.
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIContentSizeCategoryDidChangeNotification, nullptr);
  EXPECT_EQ(playback.recordStopXConstraint->firstAttribute(), ui::NSLayoutAttribute::Right);
  EXPECT_EQ(playback.recordStopXConstraint->constant(), -15);
  EXPECT_EQ(playback.recordStopYConstraint->constant(), 0);
}

// What the timeline's slider and its delegate hear, in order.
struct TimelineEvents : vm::VMPlayerTimelineSliderDelegate {
  std::vector<std::string> heard;
  void playerTimelineSliderScrubbingDidBegin(vm::VMPlayerTimelineSlider&) override { heard.push_back("begin"); }
  void playerTimelineSliderScrubbingDidCancel(vm::VMPlayerTimelineSlider&) override { heard.push_back("cancel"); }
  void playerTimelineSliderScrubbingDidEnd(vm::VMPlayerTimelineSlider&) override { heard.push_back("end"); }
  // Rounded to whole seconds, as a position worked out from a point on the track comes only close
  // to the exact time.
  void playerTimelineSliderDidChangeElapsedTime(vm::VMPlayerTimelineSlider&, double seconds) override {
    heard.push_back("time " + std::to_string(static_cast<int>(std::lround(seconds))));
  }
};

TEST(VMPlayerTimelineSliderTest, TimesAreHeldToTheSlidersRangeAndTheLabelsShowThemOrTheUnknownText) {
  ui::testing::AppDriver d;
  struct Case {
    double maximum, elapsed, storedElapsed;
    float value;
  };
  // Times outside the range are held to its ends: 90 of 60 is stored as 60 and shown full, -5 as
  // 0. With 15 of 60 the value is 0.25. A maximum of 0 must not lead to a division by it, and a
  // time that is not a number counts as 0.
  for (const Case& c : {Case{60, 90, 60, 1}, Case{60, -5, 0, 0}, Case{60, 15, 15, 0.25f}, Case{0, 5, 0, 0},
                        Case{60, std::nan(""), 0, 0}}) {
    vm::VMDetailSlider slider;
    // The maximum goes in first, since an elapsed time is held to the range in force when it is
    // set: with a maximum of 0 even 5 is stored as 0.
    slider.setMaximumTime(c.maximum);
    slider.setElapsedTime(c.elapsed);
    EXPECT_EQ(slider.elapsedTime(), c.storedElapsed) << c.maximum << " " << c.elapsed;
    EXPECT_FLOAT_EQ(slider.value(), c.value) << c.maximum << " " << c.elapsed;
  }
  vm::VMDetailSlider slider;
  slider.setMaximumTime(std::nan(""));
  EXPECT_EQ(slider.maximumTime(), 0);
  slider.setMaximumTime(60);
  slider.setElapsedTime(12);
  // Near 12 neighbouring doubles lie about 1.8e-15 apart, so this sum is exactly 12 again and the
  // call sets the time already shown.
  slider.setElapsedTime(12 + 1e-17);
  EXPECT_EQ(slider.elapsedTime(), 12);

  vm::VMPlayerTimelineSlider timeline;
  EXPECT_EQ(timeline.elapsedTimeLabel()->text(), "--:--");
  EXPECT_EQ(timeline.remainingTimeLabel()->text(), "--:--");
  timeline.setDuration(30);
  timeline.setElapsedTime(12);
  EXPECT_EQ(timeline.remainingTime(), 18);
  EXPECT_EQ(timeline.elapsedTimeLabel()->text(), "0:12");
  EXPECT_EQ(timeline.remainingTimeLabel()->text(), "-0:18");
  // A length not known: the time left is not either.
  timeline.setDuration(std::nan(""));
  EXPECT_EQ(timeline.duration(), 0);
  // The duration reads 0 but the time left is not a number, which keeps an unknown length apart
  // from a finished one. Callers have to test for it with isnan, because ordinary comparisons with
  // such a value are false.
  EXPECT_TRUE(std::isnan(timeline.remainingTime()));
  EXPECT_EQ(timeline.remainingTimeLabel()->text(), "--:--");
}

// A drag starts only on or near the thumb; while it runs the player's ticks are dropped and
// the scrub controller's positions are stored, held to the range, and told on through the
// timeline to its delegate.
TEST(VMPlayerTimelineSliderTest, OnlyATouchNearTheThumbDragsAndTheDragIsToldOnWhileTicksWait) {
  ui::testing::AppDriver d;
  vm::VMPlayerTimelineSlider timeline;
  TimelineEvents events;
  timeline.delegate = &events;
  // The frame and the layout come before the track is measured; the touch positions below are all
  // computed from that rectangle.
  timeline.setFrame({0, 0, 300, 61});
  timeline.layoutIfNeeded();
  auto& slider = *timeline.slider();
  ASSERT_GT(slider.bounds().width(), 100);
  timeline.setDuration(60);
  timeline.setElapsedTime(30);
  const ui::CGRect track = slider.trackRect();
  // The right edge of the thumb: 30 of 60 s puts its centre halfway along the track, and half its
  // side is added.
  const double thumbEdge = track.minX() + 0.5 * track.width() + slider.thumbSide() / 2;
  auto touch = [&](ui::UITouchPhase phase, double x) {
    return ui::UITouch{phase, slider.convertPointToView({x, track.midY()}, nullptr), 1, 0, nullptr};
  };
  // 16 points beyond the edge is refused and 14 is taken, so the thumb can be caught up to about
  // 15 points outside itself.
  slider.touchesBegan(touch(ui::UITouchPhase::Began, thumbEdge + 16));
  EXPECT_FALSE(slider.isTracking());
  EXPECT_TRUE(events.heard.empty());

  slider.touchesBegan(touch(ui::UITouchPhase::Began, thumbEdge + 14));
  ASSERT_TRUE(slider.isTracking());
  timeline.setElapsedTime(40);  // a player tick
  EXPECT_EQ(slider.elapsedTime(), 30);
  slider.touchesMoved(touch(ui::UITouchPhase::Moved, track.minX() + 0.25 * track.width()));
  EXPECT_NEAR(slider.elapsedTime(), 15, 0.01);
  slider.touchesMoved(touch(ui::UITouchPhase::Moved, track.maxX() + 80));
  // The finger is 80 points past the track, and the time stops at the maximum instead of running
  // on.
  EXPECT_EQ(slider.elapsedTime(), 60);
  slider.touchesEnded(touch(ui::UITouchPhase::Ended, track.maxX() + 80));
  EXPECT_FALSE(slider.isTracking());
  // A quarter of the track gives 15 s, the move past the end 60, and lifting the finger tells its
  // position once more before "end". A delegate must therefore cope with the same time twice in a
  // row.
  EXPECT_EQ(events.heard, (std::vector<std::string>{"begin", "time 15", "time 60", "time 60", "end"}));

  events.heard.clear();
  // The last drag left the thumb at 60 s, the right end of the track, so this touch lands on it.
  slider.touchesBegan(touch(ui::UITouchPhase::Began, track.maxX()));
  slider.touchesCancelled(touch(ui::UITouchPhase::Cancelled, track.maxX()));
  // A cancelled drag tells no time, unlike one that ends, and the next tick is accepted again.
  EXPECT_EQ(events.heard, (std::vector<std::string>{"begin", "cancel"}));
  timeline.setElapsedTime(10);
  EXPECT_EQ(slider.elapsedTime(), 10);
}

TEST(VMPlayerTimelineSliderTest, LabelsOffLetTheSliderMeetTheBottomAndTheImagesGrowAtAnAccessibilitySize) {
  ui::testing::AppDriver d;
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large);
  vm::VMPlayerTimelineSlider timeline;
  EXPECT_TRUE(timeline.labelsEnabled());
  EXPECT_EQ(timeline.elapsedTimeLabel()->superview(), &timeline);
  ASSERT_TRUE(timeline.elapsedTimeLabelFirstBaselineAnchorLayoutConstraint);
  EXPECT_TRUE(timeline.elapsedTimeLabelFirstBaselineAnchorLayoutConstraint->isActive());
  EXPECT_EQ(timeline.elapsedTimeLabelFirstBaselineAnchorLayoutConstraint->identifier(), "elapsedTimeLabelFirstBaselineAnchorLayoutConstraint");
  EXPECT_GE(timeline.elapsedTimeLabelFirstBaselineAnchorLayoutConstraintConstant(), 16);
  // This constraint exists only while the labels are off, and the ones for the labels' baselines
  // belong to the other arrangement. Code that reads them has to allow for null after a switch.
  EXPECT_FALSE(timeline.sliderBottomAnchorLayoutConstraint);

  timeline.setLabelsEnabled(false);
  EXPECT_EQ(timeline.elapsedTimeLabel()->superview(), nullptr);
  EXPECT_EQ(timeline.remainingTimeLabel()->superview(), nullptr);
  ASSERT_TRUE(timeline.sliderBottomAnchorLayoutConstraint);
  EXPECT_TRUE(timeline.sliderBottomAnchorLayoutConstraint->isActive());
  timeline.setFrame({0, 0, 200, 100});
  timeline.layoutIfNeeded();
  EXPECT_DOUBLE_EQ(timeline.slider()->frame().maxY(), 100);

  timeline.setLabelsEnabled(true);
  EXPECT_EQ(timeline.remainingTimeLabel()->superview(), &timeline);
  EXPECT_FALSE(timeline.sliderBottomAnchorLayoutConstraint);
  ASSERT_TRUE(timeline.remainingTimeLabelFirstBaselineAnchorLayoutConstraint);
  EXPECT_TRUE(timeline.remainingTimeLabelFirstBaselineAnchorLayoutConstraint->isActive());

  auto& slider = *timeline.slider();
  ASSERT_TRUE(slider.thumbImage());
  EXPECT_EQ(slider.thumbImage()->size().width, 6);
  EXPECT_EQ(slider.minimumTrackImage()->size().width, 3);
  EXPECT_EQ(slider.minimumTrackImage(), slider.maximumTrackImage());
  // Taken before the category changes, because it is passed below as the former traits, which a
  // change is judged against.
  const ui::UITraitCollection before = slider.traitCollection();
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  slider.traitCollectionDidChange(before);
  EXPECT_TRUE(slider.isAccessibilityConstraintsEnabled());
  // The images double at an accessibility size, the thumb from 6 to 12 wide and the track from 3
  // to 6.
  EXPECT_EQ(slider.thumbImage()->size().width, 12);
  EXPECT_EQ(slider.maximumTrackImage()->size().width, 6);
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large);
}

// Follows the shared player through loading, learning the length, playing on the speaker, stopping
// from another thread, reaching the end and the delayed start on the receiver.
TEST(PHVoicemailPlayerControllerTest, OnePlayerTellsItsStateByNotificationAndWaitsForTheEarOnTheReceiver) {
  ui::testing::AppDriver d;
  auto& shared = *DralvenApplication::voicemailPlayerController();
  EXPECT_EQ(&shared, DralvenApplication::voicemailPlayerController().get());
  std::vector<std::string> told;
  auto& center = ui::NSNotificationCenter::defaultCenter();
  std::vector<ui::NSNotificationCenter::Token> tokens;
  for (const char* name : {kPHVoicemailPlayerControllerStatusChangedNotification, kPHVoicemailPlayerControllerRateChangedNotification,
                           kPHVoicemailPlayerControllerDidStartPlayingNotification, kPHVoicemailPlayerControllerDidPlayToEndNotification,
                           kPHVoicemailPlayerControllerMediaServicesResetNotification})
    tokens.push_back(center.addObserverForName(name, nullptr, [&told](const ui::NSNotification& n) {
      // Repeats in a row are noted once, so the lists below check the order of different
      // notifications and not how many times one was sent.
      if (told.empty() || told.back() != n.name) told.push_back(n.name);
    }));
  shared.loadAudio("", 0.01, {});  // nothing to load: nothing told
  EXPECT_TRUE(told.empty());
  const fs::path file = greetingFile("greeting.shared.amr", 9.9);
  std::vector<double> ticks;
  shared.loadAudio(file, 0.01, [&ticks](double seconds) { ticks.push_back(seconds); });
  EXPECT_EQ(told, std::vector<std::string>{kPHVoicemailPlayerControllerStatusChangedNotification});
  EXPECT_EQ(shared.status(), PHVoicemailPlayerController::kStatusReadyToPlay);
  // Its length is unknown until asked, and learnt off the main queue.
  EXPECT_FALSE(shared.duration());
  // While the length is unknown the player answers that it is at its end, so this alone does not
  // prove that the audio has been played.
  EXPECT_TRUE(shared.isAtEnd());
  std::optional<double> learnt;
  shared.currentAssetDurationWithBlock([&](double seconds) {
    learnt = seconds;
  });
  ASSERT_TRUE(d.runUntil([&] { return learnt.has_value(); }, 10));
  EXPECT_NEAR(*learnt, 9.9, 0.05);
  bool atOnce = false;
  shared.currentAssetDurationWithBlock([&](double) { atOnce = true; });
  EXPECT_TRUE(atOnce);  // known: at once

  // On the speaker it starts at once; a third of a second in it has started; 9.6 s of
  // 9.9 s is its end in whole seconds.
  DralvenApplication::audioDeviceController()->pickSpeakerRoute();
  told.clear();
  shared.play();
  EXPECT_TRUE(shared.isPlaying());
  d.advance(0.5);
  EXPECT_EQ(told, (std::vector<std::string>{kPHVoicemailPlayerControllerRateChangedNotification,
                                            kPHVoicemailPlayerControllerDidStartPlayingNotification}));
  // Half a second at one tick every 0.01 s is about 50; asking for more than 30 leaves room for
  // timer slack.
  EXPECT_GT(ticks.size(), 30u);  // every 1/100 s
  // Paused from another thread: done on the main queue.
  std::thread([&] { shared.pause(); }).join();
  d.runUntilIdle();
  EXPECT_FALSE(shared.isPlaying());
  shared.seekToTime(9.6);
  // Compared in whole seconds: 9.6 and 9.9 both go down to 9, so this is the end, while 8.9 goes
  // down to 8 and is not.
  EXPECT_TRUE(shared.isAtEnd());
  shared.seekToTime(8.9);
  EXPECT_FALSE(shared.isAtEnd());
  told.clear();
  shared.play();
  d.advance(1.2);
  d.runUntilIdle();
  EXPECT_EQ(told.back(), kPHVoicemailPlayerControllerDidPlayToEndNotification);
  EXPECT_FALSE(shared.interrupted());  // the session given back at the end

  // On the receiver the start waits for the ear, or 2 s; a pause in the wait cancels it.
  DralvenApplication::audioDeviceController()->pickHandsetRoute();
  shared.seekToTime(0);
  shared.play();
  EXPECT_TRUE(shared.isWaitingForProximitySensor());
  EXPECT_FALSE(shared.isPlaying());
  shared.pause();
  // Longer than the 2 s wait, so a start left pending by the pause would have shown itself by now.
  d.advance(2.5);
  EXPECT_FALSE(shared.isPlaying());
  shared.play();
  // The wait begins afresh with this play: 1.9 s is still short of 2, and the further 0.2 s passes
  // it.
  d.advance(1.9);
  EXPECT_FALSE(shared.isPlaying());
  d.advance(0.2);
  EXPECT_TRUE(shared.isPlaying());
  EXPECT_FALSE(shared.isWaitingForProximitySensor());
  shared.pause();
  d.runUntilIdle();
  // The observers hold a reference to a local list and the centre outlives this test, so a token
  // left behind would write to a list that is gone.
  for (auto token : tokens) center.removeObserver(token);
}

TEST(PHAudioDeviceControllerTest, ASongdriftRouteIsNeverOfferedAndAuxiliaryRoutesAreThoseBeyondTheBuiltInOnes) {
  ui::testing::AppDriver d;
  auto& routes = *DralvenApplication::audioDeviceController();
  // Replaces the whole list of attached devices, given as names separated by commas; an empty
  // string leaves the receiver and the speaker.
  auto attach = [](const char* names) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("AudioRoutes", platform::Value(std::string(names)), "com.orvek.Telephony").ok());
  };
  attach("");
  EXPECT_EQ(routes.numberOfAudioRoutes(), 2u);
  EXPECT_FALSE(routes.auxiliaryAudioRoutesAvailable());
  attach("Songdrift");
  EXPECT_EQ(routes.numberOfAudioRoutes(), 2u);
  EXPECT_FALSE(routes.auxiliaryAudioRoutesAvailable());
  EXPECT_FALSE(routes.pickRoute("Songdrift"));
  attach("Songdrift,Bluetooth Headset");
  EXPECT_EQ(routes.audioRoutes(), (std::vector<std::string>{"Receiver", "Speaker", "Bluetooth Headset"}));
  EXPECT_TRUE(routes.auxiliaryAudioRoutesAvailable());
  ASSERT_TRUE(routes.pickRoute("Bluetooth Headset"));
  // Starts as true so that the false below proves the flag was written. An index past the end
  // writes it too: no name, and false.
  bool picked = true;
  EXPECT_EQ(routes.routeNameAtIndex(0, picked), std::optional<std::string>("Receiver"));
  EXPECT_FALSE(picked);
  EXPECT_EQ(routes.routeNameAtIndex(2, picked), std::optional<std::string>("Bluetooth Headset"));
  EXPECT_TRUE(picked);
  EXPECT_EQ(routes.routeNameAtIndex(3, picked), std::nullopt);
  EXPECT_FALSE(picked);
  attach("");
  EXPECT_TRUE(routes.receiverRouteIsPicked());  // the headset gone, the receiver again
}

// Three lists of routes are set at once, so the one that is offered shows which source won. The
// answer is worked out when asked: category and TTY change between questions with no other call to
// the controller.
TEST(PHAudioDeviceControllerTest, TheRoutesFollowTheVoicemailCategoryThenATTYCallThenTheBestGuess) {
  ui::testing::AppDriver d;
  auto& routes = *DralvenApplication::audioDeviceController();
  auto& session = ui::AVAudioSession::sharedInstance();
  auto& defaults = platform::UserDefaults::shared();
  // The audio session is shared by the process, so its category is kept here and put back at the
  // end.
  const std::string categoryBefore = session.category();
  auto set = [&](const char* key, platform::Value value) {
    ASSERT_TRUE(defaults.setAppValue(key, std::move(value), "com.orvek.Telephony").ok());
  };
  set(kPHAudioRoutesBestGuessKey, platform::Value(std::string("Bluetooth Headset")));
  set(kPHAudioRoutesForVoicemailKey, platform::Value(std::string("Car Audio,Songdrift")));
  set(kPHAudioRoutesForTTYKey, platform::Value(std::string("TTY Device")));

  using Routes = std::vector<std::string>;
  struct Case {
    const char* category;
    bool tty;
    Routes expected;
  };
  const Case cases[] = {
      {ui::AVAudioSessionCategoryAmbient, false, {"Receiver", "Speaker", "Bluetooth Headset"}},
      {ui::AVAudioSessionCategoryAmbient, true, {"Receiver", "Speaker", "TTY Device"}},
      {ui::AVAudioSessionCategoryPlayback, true, {"Receiver", "Speaker", "TTY Device"}},
      // The voicemail category decides whatever call there is; Songdrift stays out of it too.
      {ui::AVAudioSessionCategoryVoiceMail, true, {"Receiver", "Speaker", "Car Audio"}},
      {ui::AVAudioSessionCategoryVoiceMail, false, {"Receiver", "Speaker", "Car Audio"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.category) + (c.tty ? " tty" : ""));
    ASSERT_TRUE(session.setCategory(c.category).ok());
    set(kPHAudioSystemTTYKey, platform::Value(c.tty));
    EXPECT_EQ(routes.audioRoutes(), c.expected);
    EXPECT_TRUE(routes.auxiliaryAudioRoutesAvailable());
  }

  // Picks are among the routes of now: the best guess's headset is not there for voicemail.
  EXPECT_FALSE(routes.pickRoute("Bluetooth Headset"));
  // Picking works on the list in force, here the voicemail one. The UID is checked against the one
  // made from the name, which is how a picked route is identified.
  ASSERT_TRUE(routes.pickRoute("Car Audio"));
  EXPECT_EQ(routes.pickedRouteUID(), PHAudioRouteUID("Car Audio"));
  // Out of the voicemail category the car route is not offered, and the receiver takes over.
  ASSERT_TRUE(session.setCategory(ui::AVAudioSessionCategoryAmbient).ok());
  EXPECT_TRUE(routes.receiverRouteIsPicked());

  // A category or TTY with no list of its own offers the best guess.
  set(kPHAudioRoutesForVoicemailKey, platform::Value());
  set(kPHAudioRoutesForTTYKey, platform::Value());
  set(kPHAudioSystemTTYKey, platform::Value(true));
  EXPECT_EQ(routes.audioRoutes(), (Routes{"Receiver", "Speaker", "Bluetooth Headset"}));
  ASSERT_TRUE(session.setCategory(ui::AVAudioSessionCategoryVoiceMail).ok());
  EXPECT_EQ(routes.audioRoutes(), (Routes{"Receiver", "Speaker", "Bluetooth Headset"}));

  // The voicemail and TTY lists were cleared above; these are the two settings still left to
  // remove before another test reads the routes.
  for (const char* key : {kPHAudioRoutesBestGuessKey, kPHAudioSystemTTYKey}) set(key, platform::Value());
  ASSERT_TRUE(session.setCategory(categoryBefore).ok());
}

TEST(PHAudioDeviceControllerTest, EachRouteKindHasItsGlyphAndTheReceiverTheDevicesOwn) {
  // The receiver's glyph is supplied by the caller and handed back unchanged, as the tablet and
  // phone rows show, and other routes ignore it. "Bluetooth Headset" must not be taken for a plain
  // "Headset", which has the headphones glyph.
  const struct {
    const char* route;
    const char* receiverGlyph;
    const char* glyph;
  } cases[] = {
      {"Receiver", "audio-route-receiver-tablet", "audio-route-receiver-tablet"},
      {"Receiver", "audio-route-receiver-phone", "audio-route-receiver-phone"},
      {"Speaker", "audio-route-receiver-phone", "audio-route-speaker"},
      {"Bluetooth Headset", "audio-route-receiver-phone", "audio-route-bluetooth"},
      {"Car Audio", "audio-route-receiver-phone", "audio-route-car"},
      {"Headset", "audio-route-receiver-phone", "audio-route-headphones"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(PHAudioRouteGlyphName(c.route, c.receiverGlyph), c.glyph);
    // Every one of them is drawn when the bundle has no image of it.
    EXPECT_TRUE(PHImageNamed(c.glyph));
  }
}
