// The voicemail player: plays one message's audio file (AMR-NB) into the sound stand-in on
// the main queue's clock, with play, pause, stop and seek, and reports to its observers.
//
// Contract:
// - status(): 0 unknown (nothing loaded), 1 ready, 2 failed (error() says why: a missing
//   file or audio that does not decode); timeControlStatus(): 0 paused, 2 playing.
// - loadURL loads the file paused at its start; playURL loads the file (a second load replaces the item, the first one's heard part
//   kept) and plays from its start; play() resumes; at the end it pauses at the duration
//   and reports kPlayedToEnd once.
// - Seeks keep their fraction of a second and are clamped to [0, duration].
// - Observers hear every change on the main queue, and the current time at least every
//   kTick seconds while playing.
// - What was played, from where a run began to where it stopped, goes to the sound
//   stand-in (RCSoundOutput, context "voicemail"); lastHeard() names its file.
// - Unpaced (setPaced(false)) a playback runs to the end at once: for measurements.
// - It holds the voicemail audio session (platform/ui/AVAudioSession.h) from play until
//   stop, the end of the message or an interruption; play does not start when the session
//   cannot be activated. While it holds the session it follows its notices: an
//   interruption that begins pauses and gives the session up (so its end is not heard; an
//   end heard with the should-resume option plays again), lost media services stop, reset
//   ones are reported as kReset (the owner makes a new controller).
// - Proximity monitoring is on exactly while the session is held and sound goes to the
//   built-in receiver; then the phone raised to the ear plays and taken away pauses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace dralven::vm {

class VMPlayerController : public std::enable_shared_from_this<VMPlayerController> {
 public:
  static constexpr double kTick = 0.1;
  enum Status : int { kStatusUnknown = 0, kStatusReady = 1, kStatusFailed = 2 };
  enum TimeControl : int { kPaused = 0, kWaiting = 1, kPlaying = 2 };
  enum class Event { kStatusChanged, kRateChanged, kTimeChanged, kPlayedToEnd, kReset };
  using Observer = std::function<void(VMPlayerController&, Event)>;

  static std::shared_ptr<VMPlayerController> create();
  ~VMPlayerController();

  void playURL(const std::filesystem::path& file);
  // Loaded and paused at its start; false when it does not play (error() says why).
  bool loadURL(const std::filesystem::path& file);
  void play();
  void pause();
  void stop();
  void seekToTime(double seconds);

  Status status() const { return status_; }
  TimeControl timeControlStatus() const { return timeControl_; }
  bool isPlaying() const { return timeControl_ == kPlaying; }
  // Played to its end and not moved since.
  bool isAtEnd() const { return status_ == kStatusReady && timeControl_ != kPlaying && position_ >= duration(); }
  const std::optional<platform::Error>& error() const { return error_; }
  const std::filesystem::path& url() const { return file_; }
  double currentTime() const;
  double duration() const;
  void setPaced(bool paced) { paced_ = paced; }
  const std::filesystem::path& lastHeard() const { return lastHeard_; }

  bool isAudioSessionActive() const { return audioSessionActive_; }
  void activateAudioSession();
  void deactivateAudioSession();
  bool shouldEnableProximityMonitoring() const;
  // The device's monitoring flag after the update.
  bool updateProximityMonitoring();

  int addObserver(Observer observer);
  void removeObserver(int token);

  struct Private {};
  explicit VMPlayerController(Private) {}

 private:
  bool load(const std::filesystem::path& file);
  void flushHeard();
  void tick(std::uint64_t generation);
  void report(Event event);
  void finish();
  void setAudioSessionActive(bool active);
  void handleSessionNotice(const std::string& name, const platform::Dictionary& info);

  std::filesystem::path file_;
  std::vector<std::int16_t> samples_;
  int rate_ = 8000;
  Status status_ = kStatusUnknown;
  TimeControl timeControl_ = kPaused;
  std::optional<platform::Error> error_;
  double position_ = 0;       // seconds, while paused
  double runStart_ = 0;       // position when this run began
  std::int64_t runClock_ = 0;  // clock when this run began
  std::uint64_t generation_ = 0;
  bool paced_ = true;
  std::filesystem::path lastHeard_;
  std::map<int, Observer> observers_;
  int nextToken_ = 1;
  bool audioSessionActive_ = false;
  std::vector<std::uint64_t> sessionTokens_;
  std::uint64_t proximityToken_ = 0;
};

// The shared audio session in the voice-mail category, activated; false when the category
// or the activation is refused (logged).
bool VMActivateVoicemailAudioSession();
// Deactivated, telling the other clients; a session still busy with other audio counts as
// deactivated. False on any other refusal.
bool VMDeactivateVoicemailAudioSession();

}  // namespace dralven::vm
