/*
 * Fetches, plays, records and saves a voicemail greeting, and reports each step to one delegate as
 * a state, a progress value or an error. A store adapter turns mailbox bytes into private
 * temporary files and back, and the model loads such a file into a player it may share with other
 * users. Answers from the store hop to the main queue before they touch the model, through weak
 * references so that the model may go first. current_ names the greeting in hand and must be set
 * before it is loaded. Files the model was given or created are listed in made_ and removed when
 * it is destroyed.
 */
#include "apps/Dralven/voicemail/PHVoicemailGreetingModel.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/voicemail/PHVoicemailListViewController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/VMAudio.h"

namespace dralven {

namespace fs = std::filesystem;
namespace tel = platform::telephony;
using platform::Error;

namespace {

// Counts fetches and saves still unanswered, over all models together. It rises before the store
// is called and falls on the main queue when the answer comes, even if the model that asked is
// gone.
std::atomic<std::size_t> gGreetingRequests{0};

// Only logs: the caller carries on after a failed assertion.
void modelAssert(const std::string& what) { PHDefaultLog().error("** TUAssertion failure: %@", what); }

// The run's story, on standard output: what reached the mailbox.
void greetingStory(const std::string& line) {
  // Flushed at once so that the line is not held in a buffer when output goes to a pipe or the
  // process is killed.
  std::printf("greeting: %s\n", line.c_str());
  std::fflush(stdout);
}

std::string modelText(const char* key) { return DVLocalizedString(key, "Voicemail", ""); }

// Both arguments are keys into the voicemail string table, not finished text; the code is the same
// for each error, so only the texts tell them apart.
Error greetingError(const char* description, const char* reason) {
  return Error(kPHVoicemailGreetingErrorDomain, -1,
               platform::Dictionary{{platform::kLocalizedDescriptionKey, platform::Value(modelText(description))},
                                    {kPHLocalizedFailureReasonKey, platform::Value(modelText(reason))}});
}

fs::path greetingFolder() { return platform::files::devicePath(kDVVoicemailTemporaryFolder); }

// A new file of the app's private folder, made exclusively under a name no one else has:
// what is written there cannot be a link someone placed.
std::optional<fs::path> makeGreetingFile() {
  const fs::path folder = greetingFolder();
  std::error_code ec;
  // An error here is not checked, because a folder that could not be made shows up as a failure of
  // mkstemps below.
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  std::string name = (folder / "greeting.XXXXXX.amr").string();
  // The 4 is the length of the ".amr" suffix, which tells mkstemps where the six X characters end.
  // It rewrites them in name, so name holds the real path afterwards.
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) {
    PHDefaultLog().error("Unable to create temp path for greeting file: %s: %d (%s)", name, errno, std::string(std::strerror(errno)));
    return std::nullopt;
  }
  ::close(fd);
  // The empty file stays on disk to reserve the name; the recorder or writeGreetingFile opens it
  // again by path.
  return fs::path(name);
}

// Written in place into a file made by makeGreetingFile, never through a link.
platform::Status writeGreetingFile(const fs::path& file, const platform::Data& bytes) {
  // There is no O_CREAT, so the file must already exist, and old content is cut off before
  // writing.
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::withDescription("NSPOSIXErrorDomain", errno, std::strerror(errno));
  // One write may take fewer bytes than asked. If 4096 of 10000 are taken, done becomes 4096 and
  // the next call continues from there with the remaining 5904.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before anything was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A failure or a write of nothing ends the loop; the count then falls short of the size and is
    // reported below as an input/output error.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) return Error::withDescription("NSPOSIXErrorDomain", EIO, "The greeting could not be written");
  return platform::ok();
}

// Guards deletion: only a file directly in the greeting folder whose name starts with "greeting."
// counts as ours. The paths are compared as text, without resolving links.
bool isGreetingFileOfOurs(const fs::path& file) { return file.parent_path() == greetingFolder() && file.filename().string().rfind("greeting.", 0) == 0; }

// Adapts the voicemail client to the store interface. Its callbacks run wherever the client calls
// them, so the model does the move to the main queue.
class ClientGreetingStore : public PHVoicemailGreetingStore {
 public:
  explicit ClientGreetingStore(std::shared_ptr<tel::VMVoicemailClient> client) : client_(std::move(client)) {}
  void retrieveGreeting(Retrieved done) override {
    client_->greeting([done](platform::Result<platform::Data> bytes) {
      if (!bytes.ok()) return done(std::nullopt, bytes.error());
      // An empty answer is not an error: it is passed on as a greeting without a custom recording,
      // and no file is made for it.
      if (bytes->empty()) return done(VMVoicemailGreeting{}, std::nullopt);
      auto file = makeGreetingFile();
      if (!file) return done(std::nullopt, greetingError("GREETING_FETCH_FAILED", "GREETING_FETCH_FAILED_DETAIL"));
      auto written = writeGreetingFile(*file, *bytes);
      if (!written) {
        // A partly written file is removed here because the model never hears of its path and so
        // could not clean it up.
        std::error_code ec;
        fs::remove(*file, ec);
        return done(std::nullopt, written.error());
      }
      // A length that cannot be read becomes 0 and does not fail the fetch; the audio itself is
      // still delivered.
      auto seconds = tel::VMAMRDuration(*bytes);
      done(VMVoicemailGreeting{kVMVoicemailGreetingTypeCustom, *file, seconds.ok() ? *seconds : 0}, std::nullopt);
    });
  }
  void saveGreeting(const VMVoicemailGreeting& greeting, std::function<void(std::optional<Error>)> done) override {
    // Stays empty for any type but custom, which is how the default greeting is asked for.
    platform::Data amr;
    if (greeting.type == kVMVoicemailGreetingTypeCustom) {
      auto bytes = platform::files::readFile(greeting.url);
      // An empty custom greeting is never sent: cubrand would take it for the default.
      if (!bytes.ok() || bytes->empty()) return done(greetingError("GREETING_FAILED", "GREETING_NOTHING_TO_SAVE"));
      amr = std::move(*bytes);
    }
    client_->saveGreeting(amr, [done](platform::Status status) { done(status ? std::nullopt : std::optional<Error>(status.error())); });
  }
  // Gives 0 while the client has no capabilities. The model then reports no recording progress,
  // since it would have to divide by this value.
  double maximumGreetingDuration() const override {
    auto capabilities = client_->capabilities();
    return capabilities ? capabilities->maximumGreetingDuration() : 0;
  }
  std::int64_t mailboxGreetingState() const override {
    auto capabilities = client_->capabilities();
    return capabilities ? capabilities->mailboxGreetingState() : 0;
  }

 private:
  std::shared_ptr<tel::VMVoicemailClient> client_;
};

}  // namespace

std::shared_ptr<PHVoicemailGreetingStore> PHVoicemailGreetingStoreForClient(std::shared_ptr<tel::VMVoicemailClient> client) {
  return std::make_shared<ClientGreetingStore>(std::move(client));
}

std::size_t PHVoicemailGreetingModel::pendingRequests() { return gGreetingRequests.load(); }

// The observers are registered here and not in the constructor because they need a weak pointer,
// which exists only once a shared pointer owns the model.
std::shared_ptr<PHVoicemailGreetingModel> PHVoicemailGreetingModel::create(std::shared_ptr<PHVoicemailGreetingStore> store,
                                                                           std::shared_ptr<PHVoicemailPlayerController> player) {
  auto model = std::make_shared<PHVoicemailGreetingModel>(Private{}, std::move(store), std::move(player));
  std::weak_ptr<PHVoicemailGreetingModel> weak = model;
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  // The player's status needs nothing of the model; its end and a reset do.
  model->statusToken_ = center.addObserverForName(kPHVoicemailPlayerControllerStatusChangedNotification, nullptr, [](const platform::ui::NSNotification&) {});
  model->endToken_ = center.addObserverForName(kPHVoicemailPlayerControllerDidPlayToEndNotification, nullptr, [weak](const platform::ui::NSNotification&) {
    if (auto self = weak.lock()) self->playedToEnd();
  });
  model->resetToken_ = center.addObserverForName(kPHVoicemailPlayerControllerMediaServicesResetNotification, nullptr, [weak](const platform::ui::NSNotification&) {
    if (auto self = weak.lock()) self->mediaServicesReset();
  });
  return model;
}

PHVoicemailGreetingModel::PHVoicemailGreetingModel(Private, std::shared_ptr<PHVoicemailGreetingStore> store, std::shared_ptr<PHVoicemailPlayerController> player)
    : store_(std::move(store)), player_(std::move(player)) {}

PHVoicemailGreetingModel::~PHVoicemailGreetingModel() {
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  // Done before anything is stopped, so that stopping the player cannot call back into the model
  // through a notification.
  for (auto token : {statusToken_, endToken_, resetToken_}) center.removeObserver(token);
  if (ownsPlayer()) player_->player()->stop();
  if (recorder_) {
    // The delegate is cleared before stop, since stopping can report the end of the recording to a
    // model that is being destroyed.
    recorder_->setAudioRecorderDelegate(nullptr);
    if (recorder_->isRecording()) recorder_->stop();
  }
  // Comes last, after player and recorder have let go of the files. Some may have been removed
  // already, which removeFile tolerates.
  for (const auto& file : made_) removeFile(file);
}

// The player can be loaded with something else, so its address is compared with the current
// greeting's before the model stops it or reacts to its end.
bool PHVoicemailGreetingModel::ownsPlayer() const { return current_ && player_->player()->url() == current_->url; }

void PHVoicemailGreetingModel::removeFile(const fs::path& file) {
  // The error code overload keeps remove from throwing, which matters because the destructor calls
  // this; a file that is already gone is not an error.
  std::error_code ec;
  fs::remove(file, ec);
}

void PHVoicemailGreetingModel::setDelegate(PHVoicemailGreetingModelDelegate* delegate) {
  // Stored before the early return and the clean-up, so with a null delegate nothing that happens
  // while pausing or stopping is reported.
  delegate_ = delegate;
  if (delegate) return;
  // Let go: the greeting stops sounding and a recording ends unheard.
  if (ownsPlayer()) {
    player_->pause();
    player_->endInterruption();
  }
  if (recorder_) {
    recorder_->setAudioRecorderDelegate(nullptr);
    if (recorder_->isRecording()) recorder_->stop();
  }
}

// Made on first use and then kept for later recordings, with this model as its delegate from the
// start.
PHAudioRecorder& PHVoicemailGreetingModel::greetingRecorder() {
  if (!recorder_) {
    recorder_ = PHAudioRecorder::create();
    recorder_->setAudioRecorderDelegate(this);
  }
  return *recorder_;
}

void PHVoicemailGreetingModel::setGreetingState(std::int64_t state) {
  if (!platform::dispatch::Queue::main()->isCurrent())
    modelAssert("Attempted to change to greeting state: " + std::to_string(state) +
               " from a background thread. You must set the greeting state from the main thread.");
  // A repeated state is dropped, so callers may set a state without checking and the delegate
  // hears only real changes. state_ is updated before the call, so the delegate sees the new value
  // if it asks.
  if (state == state_) return;
  state_ = state;
  if (delegate_) delegate_->voicemailGreetingAudioControllerDidChangeState(state);
}

void PHVoicemailGreetingModel::fetchGreeting() {
  setGreetingState(PHVoicemailGreetingStateFetching);
  ++gGreetingRequests;
  std::weak_ptr<PHVoicemailGreetingModel> weak = weak_from_this();
  store_->retrieveGreeting([weak](std::optional<VMVoicemailGreeting> greeting, std::optional<Error> error) {
    // The store may answer on another thread, while the state and the delegate belong to the main
    // one.
    platform::dispatch::Queue::main()->async([weak, greeting, error] {
      --gGreetingRequests;
      auto self = weak.lock();
      if (!self) {
        // Fetched for a screen that went: its file goes too.
        if (greeting && isGreetingFileOfOurs(greeting->url)) {
          std::error_code ec;
          fs::remove(greeting->url, ec);
        }
        return;
      }
      // Taken into made_ before the error is looked at, so the file is cleaned up whatever happens
      // next.
      if (greeting && isGreetingFileOfOurs(greeting->url)) self->made_.push_back(greeting->url);
      if (error) {
        if (self->delegate_) self->delegate_->voicemailGreetingFailedWithError(*error);
        self->setGreetingState(PHVoicemailGreetingStateDefault);
        return;
      }
      if (greeting && greeting->type == kVMVoicemailGreetingTypeCustom) {
        // Set before loadGreeting, whose length answer is accepted only if its file is still the
        // current one.
        self->current_ = *greeting;
        self->loadGreeting(greeting->url);
        self->setGreetingState(PHVoicemailGreetingStateCustom);
        return;
      }
      self->setGreetingState(PHVoicemailGreetingStateDefault);
    });
  });
}

void PHVoicemailGreetingModel::loadGreeting(const fs::path& url) {
  std::weak_ptr<PHVoicemailGreetingModel> weak = weak_from_this();
  // The player may outlive the model, so its progress callback holds a weak pointer and goes quiet
  // once the model or its delegate is gone.
  player_->loadAudio(url, 0.01, [weak](double seconds) {
    auto self = weak.lock();
    if (self && self->delegate_) self->delegate_->voicemailGreetingPlayingProgressChanged(static_cast<float>(seconds));
  });
  player_->seekToTime(0);
  // The length is learnt off the main queue; it is told here, for the greeting still loaded.
  player_->currentAssetDurationWithBlock([weak, url](double seconds) {
    platform::dispatch::Queue::main()->async([weak, url, seconds] {
      auto self = weak.lock();
      // If greeting A is replaced by B before A's length arrives, the addresses differ and the
      // late length is dropped instead of being shown for B.
      if (!self || !self->current_ || self->current_->url != url) return;
      if (self->delegate_) self->delegate_->voicemailGreetingDurationChanged(seconds);
    });
  });
}

// The observer is registered for any sender, so this also runs when other audio ends. For our own
// greeting, Custom serves as the idle state with something to play.
void PHVoicemailGreetingModel::playedToEnd() {
  if (!ownsPlayer()) return;  // the player played something else
  setGreetingState(PHVoicemailGreetingStateCustom);
}

// Loads the same file into the player again and falls back to the idle state, so playback under
// way does not resume by itself.
void PHVoicemailGreetingModel::mediaServicesReset() {
  if (!current_) return;
  loadGreeting(current_->url);
  setGreetingState(PHVoicemailGreetingStateCustom);
}

void PHVoicemailGreetingModel::playGreeting() {
  // Rewinds only after a full play; a paused greeting goes on from where it stopped.
  if (player_->isAtEnd()) player_->seekToTime(0);
  player_->play();
  setGreetingState(PHVoicemailGreetingStatePlaying);
}

void PHVoicemailGreetingModel::pauseGreeting() {
  player_->pause();
  setGreetingState(PHVoicemailGreetingStateCustom);
}

std::optional<fs::path> PHVoicemailGreetingModel::greetingTempFileLocation() {
  auto file = makeGreetingFile();
  // Listed as soon as it exists, so the file is removed with the model even if recording never
  // starts.
  if (file) made_.push_back(*file);
  return file;
}

void PHVoicemailGreetingModel::startRecording() {
  auto location = greetingTempFileLocation();
  // The shared way out for a failed start: log, tell the delegate, then return to Default. The
  // captured this is fine because the lambda is only called within this method.
  auto refuse = [this](const std::string& why) {
    modelAssert(why);
    // A recording that did not start is told, never shown as under way.
    if (delegate_) delegate_->voicemailGreetingFailedWithError(greetingError("GREETING_FAILED", "GREETING_FAILED_DETAIL"));
    setGreetingState(PHVoicemailGreetingStateDefault);
  };
  if (!location) return refuse("Unable to start recording, output file is nil");
  auto& recorder = greetingRecorder();
  recorder.setOutputFile(location->string());
  // Used twice: as the recorder's limit and as the divisor for the progress fraction.
  maximumDuration_ = store_->maximumGreetingDuration();
  recorder.setMaxRecordedDuration(maximumDuration_);
  Error error;
  if (!recorder.startWithError(&error)) {
    PHDefaultLog().error("(%@)", error.description());
    // The path remains in made_, so the destructor tries it once more, without harm.
    removeFile(*location);
    return refuse("Unable to start recording");
  }
  setGreetingState(PHVoicemailGreetingStateRecording);
}

// Reads the limit again and sets the state as startRecording does; whichever comes second changes
// nothing for the delegate, as setGreetingState ignores a repeat.
void PHVoicemailGreetingModel::audioRecorderStartedWithFile(const std::string&) {
  if (state_ == PHVoicemailGreetingStateRecording)
    modelAssert("audioRecorderStartedWithFile: called, but we were already recording!  State was " + std::to_string(state_) + ".");
  maximumDuration_ = store_->maximumGreetingDuration();
  setGreetingState(PHVoicemailGreetingStateRecording);
}

void PHVoicemailGreetingModel::audioRecorderContinuedWithFile(const std::string&, double seconds) {
  if (state_ != PHVoicemailGreetingStateRecording)
    modelAssert("audioRecorderContinuedWithFile:duration: called, but we were not recording!  State was " + std::to_string(state_) + ".");
  // Reported as a fraction: 15 seconds of a 60 second limit gives 0.25. A limit of 0 means unknown
  // and sends nothing, which also avoids dividing by zero.
  if (delegate_ && maximumDuration_ > 0) delegate_->voicemailGreetingRecordingProgressChanged(seconds / maximumDuration_);
}

void PHVoicemailGreetingModel::stopRecording() {
  if (!recorder_ || !recorder_->isRecording()) return;
  // The recorded file is not handled here but in audioRecorderEndedWithFile, which can run during
  // this call; the state is therefore tested again afterwards.
  recorder_->stop();
  // A recording that failed at its end left the state at Default.
  if (state_ == PHVoicemailGreetingStateRecording) setGreetingState(PHVoicemailGreetingStateCustom);
}

void PHVoicemailGreetingModel::audioRecorderEndedWithFile(const std::string& path, double seconds, const std::optional<Error>& error) {
  if (state_ != PHVoicemailGreetingStateRecording)
    modelAssert("audioRecorderEndedWithFile:duration:error: called, but we were not recording!  State was " + std::to_string(state_) + ".");
  // Reaching the maximum length arrives as an error too: the recording is discarded, not cut short
  // and kept, and only the message differs. current_ is left alone.
  if (error) {
    PHDefaultLog().error("The greeting recording ended: %@", error->description());
    removeFile(path);
    if (delegate_)
      delegate_->voicemailGreetingFailedWithError(error->code() == kPHAudioRecorderMaximumDurationReached
                                                      ? greetingError("GREETING_TOO_LONG", "GREETING_TOO_LONG_DETAIL")
                                                      : greetingError("GREETING_FAILED", "GREETING_FAILED_DETAIL"));
    setGreetingState(PHVoicemailGreetingStateDefault);
    return;
  }
  VMVoicemailGreeting greeting{kVMVoicemailGreetingTypeCustom, fs::path(path), seconds};
  greetingStory("recorded " + vm::VMDurationText(seconds) + " as AMR-NB");
  // Sent before current_ changes, so a delegate calling greetingExists from here is still told
  // about the previous greeting. The state is not touched on success; stopRecording moves it on.
  if (delegate_) delegate_->voicemailGreetingDidFinishRecording();
  current_ = greeting;
  loadGreeting(greeting.url);
}

void PHVoicemailGreetingModel::saveGreeting(std::uint64_t type) {
  setGreetingState(PHVoicemailGreetingStateSaving);
  VMVoicemailGreeting greeting;
  if (type == kVMVoicemailGreetingTypeCustom && current_) greeting = *current_;
  // Set last, so the requested type wins over the type copied from the current greeting.
  greeting.type = type;
  // Numbers this save so that only its first outcome counts. Save 1 leaves saves_ at 1; a timeout
  // raises it to 2, and an answer still carrying 1 no longer matches. The next save takes 3.
  const std::uint64_t save = ++saves_;
  ++gGreetingRequests;
  std::weak_ptr<PHVoicemailGreetingModel> weak = weak_from_this();
  // Shared by the timeout and a failed answer; both run on the main queue, so the check and the
  // increment cannot race.
  auto failed = [weak, save](const Error& error) {
    auto self = weak.lock();
    if (!self || self->saves_ != save) return;
    ++self->saves_;  // a later answer to this save only counts
    self->setGreetingState(PHVoicemailGreetingStateDefault);
    if (self->delegate_) self->delegate_->voicemailGreetingFailedWithError(error);
  };
  // A mailbox that never answers: the screen says so and may save again.
  platform::dispatch::Queue::main()->after(kSaveTimeout, [failed] {
    failed(greetingError("VOICEMAIL_ERROR_TITLE_ERROR", "GREETING_SAVE_NO_ANSWER"));
  });
  store_->saveGreeting(greeting, [weak, save, type, failed](std::optional<Error> error) {
    platform::dispatch::Queue::main()->async([weak, save, type, error, failed] {
      // Lowered by the answer and not by the timeout, so a save given up on the screen still
      // counts as pending until the store replies.
      --gGreetingRequests;
      greetingStory(error ? "the save failed: " + error->description()
                          : std::string(type == kVMVoicemailGreetingTypeCustom ? "the user's greeting saved" : "the default greeting restored"));
      if (error) {
        PHDefaultLog().error("(%@)", error->description());
        return failed(*error);
      }
      auto self = weak.lock();
      // The answer came after a timeout or after a newer save began, so it must not change the
      // state the screen now shows.
      if (!self || self->saves_ != save) return;
      ++self->saves_;
      std::int64_t next = PHVoicemailGreetingStateCustom;
      if (type != kVMVoicemailGreetingTypeCustom) {
        // The user's recording is no longer wanted once the default is restored. current_ keeps
        // its path, but with the file gone greetingExists returns false.
        if (self->current_ && isGreetingFileOfOurs(self->current_->url)) self->removeFile(self->current_->url);
        next = PHVoicemailGreetingStateDefault;
      }
      self->setGreetingState(next);
      if (self->delegate_) self->delegate_->voicemailGreetingDidSave();
    });
  });
  // Crash tests stop here: the greeting sent, its answer not yet heard.
  platform::files::testing::killPoint("voicemail:greeting:sent");
}

// A path alone is not enough: makeGreetingFile leaves an empty file before anything is recorded,
// so the size has to be above zero. The error code overloads keep a missing file from throwing.
bool PHVoicemailGreetingModel::greetingExists() const {
  if (!current_ || current_->url.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(current_->url, ec) && fs::file_size(current_->url, ec) > 0;
}

std::int64_t PHVoicemailGreetingModel::mailboxGreetingState() const {
  // Translates the mailbox's own numbering into the model's states. 0 is also what the client
  // store gives without capabilities, so that case reads as Default, while an unlisted number
  // becomes Unknown.
  switch (store_->mailboxGreetingState()) {
    case 0:
    case 1:
    case 3: return PHVoicemailGreetingStateDefault;
    case 2: return PHVoicemailGreetingStateCustom;
    default: return PHVoicemailGreetingStateUnknown;
  }
}

}  // namespace dralven
