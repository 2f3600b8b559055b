// The greeting while the greeting screen is open: the mailbox's greeting fetched from
// cubrand, played through the voicemail player, a new one recorded (PHAudioRecorder.h) and
// the choice saved back, with one state the screen maps onto its controls.
//
// Contract:
// - greetingState() is one of PHVoicemailGreetingState; each change, and only a change, is
//   told to the delegate. It changes on the main thread only.
// - fetchGreeting: Fetching, then Custom with the greeting loaded in the player (its
//   duration told), or Default (a failure told first).
// - The greeting plays through the voicemail player it is made with, the app's one
//   (PHVoicemailPlayerController.h).
//   playGreeting plays it (from the start once it played to its end): Playing; pause, the
//   end of the greeting and reset media services (the greeting loaded again) give Custom.
// - startRecording records into a new "greeting.XXXXXX.amr" of the app's private folder,
//   at most the store's maximumGreetingDuration: Recording, progress about 30 times a
//   second as a fraction of the limit. stopRecording: DidFinishRecording, the new greeting
//   loaded, Custom. A recording that cannot start, or ends on its own (the limit, an
//   interruption), is told as a failure ("GREETING_TOO_LONG" for the limit, else
//   "GREETING_FAILED"), domain "com.orvek.dralven" code -1: Default.
// - saveGreeting(type): Saving; type 2 sends the greeting in hand, any other the default.
//   Saved: Custom (type 2) or Default (the file in hand removed), then DidSave. A failure,
//   or no answer within kSaveTimeout: Default, then the failure; a late answer only counts.
// - Files this model made are removed when it goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "apps/Dralven/voicemail/PHAudioRecorder.h"
#include "apps/Dralven/voicemail/PHVoicemailPlayerController.h"
#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "platform/base/Error.h"
#include "platform/telephony/VMVoicemailClient.h"

namespace dralven {

enum PHVoicemailGreetingState : std::int64_t {
  PHVoicemailGreetingStateUnknown = 0,
  PHVoicemailGreetingStateFetching = 1,
  PHVoicemailGreetingStateDefault = 2,
  PHVoicemailGreetingStateCustom = 3,
  PHVoicemailGreetingStatePlaying = 4,
  PHVoicemailGreetingStateRecording = 5,
  PHVoicemailGreetingStateSaving = 6,
};

inline constexpr std::uint64_t kVMVoicemailGreetingTypeDefault = 0;
inline constexpr std::uint64_t kVMVoicemailGreetingTypeCustom = 2;
inline constexpr const char* kPHVoicemailGreetingErrorDomain = "com.orvek.dralven";

struct VMVoicemailGreeting {
  std::uint64_t type = kVMVoicemailGreetingTypeDefault;
  std::filesystem::path url;
  double duration = 0;
};

// The voicemail store's greeting side, as the model uses it.
class PHVoicemailGreetingStore {
 public:
  virtual ~PHVoicemailGreetingStore() = default;
  using Retrieved = std::function<void(std::optional<VMVoicemailGreeting>, std::optional<platform::Error>)>;
  virtual void retrieveGreeting(Retrieved done) = 0;
  virtual void saveGreeting(const VMVoicemailGreeting& greeting, std::function<void(std::optional<platform::Error>)> done) = 0;
  // Seconds; 0 when the store has not said.
  virtual double maximumGreetingDuration() const = 0;
  virtual std::int64_t mailboxGreetingState() const = 0;
};

// Over cubrand's client: a fetched custom greeting is written to a file of the model's own.
std::shared_ptr<PHVoicemailGreetingStore> PHVoicemailGreetingStoreForClient(std::shared_ptr<platform::telephony::VMVoicemailClient> client);

class PHVoicemailGreetingModelDelegate {
 public:
  virtual ~PHVoicemailGreetingModelDelegate() = default;
  virtual void voicemailGreetingAudioControllerDidChangeState(std::int64_t state) = 0;
  virtual void voicemailGreetingFailedWithError(const platform::Error& error) = 0;
  virtual void voicemailGreetingRecordingProgressChanged(double fraction) = 0;
  virtual void voicemailGreetingPlayingProgressChanged(double seconds) = 0;
  virtual void voicemailGreetingDurationChanged(double seconds) = 0;
  virtual void voicemailGreetingDidFinishRecording() = 0;
  virtual void voicemailGreetingDidSave() = 0;
};

class PHVoicemailGreetingModel : public PHAudioRecorderDelegate, public std::enable_shared_from_this<PHVoicemailGreetingModel> {
 public:
  static constexpr double kSaveTimeout = 30;
  static std::shared_ptr<PHVoicemailGreetingModel> create(std::shared_ptr<PHVoicemailGreetingStore> store,
                                                          std::shared_ptr<PHVoicemailPlayerController> player);
  ~PHVoicemailGreetingModel() override;

  // Not owned; cleared by the screen as it goes (which also ends a recording).
  void setDelegate(PHVoicemailGreetingModelDelegate* delegate);
  std::int64_t greetingState() const { return state_; }
  const std::optional<VMVoicemailGreeting>& currentGreeting() const { return current_; }
  double maximumGreetingDuration() const { return maximumDuration_; }
  PHAudioRecorder& greetingRecorder();

  void fetchGreeting();
  void playGreeting();
  void pauseGreeting();
  void startRecording();
  void stopRecording();
  void saveGreeting(std::uint64_t type);
  bool greetingExists() const;
  std::int64_t mailboxGreetingState() const;

  // Fetches and saves asked of the store and not yet answered, in this process.
  static std::size_t pendingRequests();

  void audioRecorderStartedWithFile(const std::string& path) override;
  void audioRecorderContinuedWithFile(const std::string& path, double seconds) override;
  void audioRecorderEndedWithFile(const std::string& path, double seconds, const std::optional<platform::Error>& error) override;

  struct Private {};
  PHVoicemailGreetingModel(Private, std::shared_ptr<PHVoicemailGreetingStore> store, std::shared_ptr<PHVoicemailPlayerController> player);

 private:
  void setGreetingState(std::int64_t state);
  void loadGreeting(const std::filesystem::path& url);
  bool ownsPlayer() const;
  void playedToEnd();
  void mediaServicesReset();
  std::optional<std::filesystem::path> greetingTempFileLocation();
  void removeFile(const std::filesystem::path& file);

  std::shared_ptr<PHVoicemailGreetingStore> store_;
  std::shared_ptr<PHVoicemailPlayerController> player_;
  std::shared_ptr<PHAudioRecorder> recorder_;
  PHVoicemailGreetingModelDelegate* delegate_ = nullptr;
  std::int64_t state_ = PHVoicemailGreetingStateUnknown;
  std::optional<VMVoicemailGreeting> current_;
  double maximumDuration_ = 0;
  platform::ui::NSNotificationCenter::Token endToken_ = 0, resetToken_ = 0, statusToken_ = 0;
  std::uint64_t saves_ = 0;
  std::vector<std::filesystem::path> made_;  // the recordings this model made, removed as it goes
};

}  // namespace dralven
