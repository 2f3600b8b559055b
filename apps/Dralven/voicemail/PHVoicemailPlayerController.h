// The app's one voicemail player outside the message screen, for the whole process: the
// voicemail tab's list, the greeting screen and the car screen all play through it. It
// wraps one VMPlayerController and tells of its state by in-app notifications (nil
// object): status changed, rate changed, started (once 1/3 s of an item has played),
// played to its end, and media services reset.
//
// Contract:
// - One for the process: the application object makes it over the process's audio routes
//   (PHAudioDeviceController.h) and hands it the screens in the app's services
//   (DVAppServices.h). It is never destroyed: blocks it queued may reach it to the end.
// - loadAudio loads a file paused at its start (an empty path does nothing) and calls the
//   given block on the main queue every `interval` seconds of playback with the position.
//   The duration is unknown after a load; currentAssetDurationWithBlock learns it off the
//   main queue and calls the block there (at once when it is known; never when the file
//   cannot be read).
// - play on the receiver waits for the phone at the ear, or 2 s; a pause in the wait
//   cancels the start. pause may be called from any thread: it is done on the main queue.
// - isAtEnd compares whole seconds of the position and the duration (unknown counts as 0).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "platform/ui/Notifications.h"

namespace dralven {

inline constexpr const char* kPHVoicemailPlayerControllerStatusChangedNotification = "kPHVoicemailPlayerControllerStatusChangedNotification";
inline constexpr const char* kPHVoicemailPlayerControllerRateChangedNotification = "kPHVoicemailPlayerControllerRateChangedNotification";
inline constexpr const char* kPHVoicemailPlayerControllerDidStartPlayingNotification = "kPHVoicemailPlayerControllerDidStartPlayingNotification";
inline constexpr const char* kPHVoicemailPlayerControllerDidPlayToEndNotification = "kPHVoicemailPlayerControllerDidPlayToEndNotification";
inline constexpr const char* kPHVoicemailPlayerControllerMediaServicesResetNotification = "PHVoicemailPlayerControllerMediaServicesResetNotification";

class PHVoicemailPlayerController {
 public:
  static constexpr double kStartedAfter = 1.0 / 3.0;
  static constexpr double kProximityWait = 2.0;
  enum Status : std::int64_t { kStatusUnknown = 0, kStatusReadyToPlay = 1, kStatusFailed = 2 };

  // A player that starts on the routes' picked route (the receiver waits for the ear).
  static std::shared_ptr<PHVoicemailPlayerController> create(std::shared_ptr<PHAudioDeviceController> routes);
  // The player underneath, for the screens that show its state.
  const std::shared_ptr<vm::VMPlayerController>& player() const { return player_; }

  using TimeBlock = std::function<void(double seconds)>;
  void loadAudio(const std::filesystem::path& file, double interval, TimeBlock block);
  void play();
  void pause();
  void seekToTime(double seconds);
  double currentTime() const { return player_->currentTime(); }
  std::optional<double> duration() const;
  bool isPlaying() const { return player_->isPlaying(); }
  bool isAtEnd() const;
  bool isWaitingForProximitySensor() const { return waiting_; }
  Status status() const { return status_; }
  void currentAssetDurationWithBlock(std::function<void(double seconds)> block);
  bool beginInterruption();
  bool endInterruption();
  bool interrupted() const { return player_->isAudioSessionActive(); }

 private:
  explicit PHVoicemailPlayerController(std::shared_ptr<PHAudioDeviceController> routes);
  void playerEvent(vm::VMPlayerController::Event event);
  void startNow();
  void cancelWait();
  void tick(std::uint64_t generation);
  void post(const char* name);

  std::shared_ptr<PHAudioDeviceController> routes_;
  std::shared_ptr<vm::VMPlayerController> player_;
  std::filesystem::path file_;
  mutable std::mutex lock_;
  std::optional<double> duration_;
  Status status_ = kStatusUnknown;
  TimeBlock block_;
  double interval_ = 0.01;
  bool waiting_ = false, started_ = false;
  std::uint64_t waitGeneration_ = 0, tickGeneration_ = 0, loads_ = 0;
  platform::ui::NSNotificationCenter::Token proximityToken_ = 0;
};

}  // namespace dralven
