// Playback of memos: the shared preview controller decodes a memo's M4A and plays it into
// the sound stand-in on the main queue's clock.
//
// Contract:
// - playWithTimeRange plays the composition controller's memo from `startTime` to the end
//   of the range; preview state 1 (preparing) until its audio is decoded, then 2 (playing),
//   then 0 at the end or on pause. Observers hear every change on the main queue, and the
//   current time at least every kRCPreviewTick seconds while playing.
// - RCSoundOutput is the stand-in for the speaker: what a playback played (from where it
//   began to where it stopped) is kept as a WAV file under the device root
//   ("/var/mobile/Library/Media/Heard/<n>-<context>.wav") and one line on the media
//   timeline ("voicememos played <file> <seconds> via <route>").
// - A playback activates the audio session of RCAudioSessionRoutingController and plays
//   into its current route; a route change while playing files what played so far under
//   the old route and plays the rest into the new one.
// - A memo whose audio does not decode stops the playback with the error, and nothing is
//   heard.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCCapture.h"
#include "platform/voicememos/RCComposition.h"

namespace platform::voicememos {

inline constexpr double kRCPreviewTick = 0.05;
inline constexpr const char* kRCPreviewControllerDidBeginPlaybackNotification = "RCPreviewControllerDidBegingPlaybackNotification";

class RCSavedRecordingPreviewController;

class RCPreviewControllerObserver {
 public:
  virtual ~RCPreviewControllerObserver() = default;
  virtual void previewControllerPlaybackDidBegin(RCSavedRecordingPreviewController&) {}
  virtual void previewControllerPlaybackDidStop(RCSavedRecordingPreviewController&, const std::optional<Error>&) {}
  virtual void previewControllerTimeDidUpdate(RCSavedRecordingPreviewController&, double) {}
  virtual void previewControllerDidChangePreparingState(RCSavedRecordingPreviewController&) {}
};

class RCSoundOutput {
 public:
  // The file that was written; empty when nothing was played.
  static std::filesystem::path play(const std::vector<std::int16_t>& samples, int sampleRate, const std::string& context,
                                    const std::string& route = "Speaker");
  static std::filesystem::path heardFolder();
  static std::filesystem::path lastHeard();
  // The route of the last file heard.
  static std::string lastHeardRoute();
};

class RCSavedRecordingPreviewController {
 public:
  RCSavedRecordingPreviewController();
  ~RCSavedRecordingPreviewController();
  static RCSavedRecordingPreviewController& sharedRecordingPreviewController();
  void setCompositionController(std::shared_ptr<RCCompositionController> controller);
  const std::shared_ptr<RCCompositionController>& compositionController() const { return controller_; }
  void playWithTimeRange(RCTimeRange range, double startTime, const std::string& playbackContextName);
  void pause();
  double currentTime() const;
  void setCurrentTime(double seconds);
  double duration() const;
  RCAVState AVState() const { return {0, state_}; }
  const std::optional<Error>& lastError() const { return error_; }

  void addObserver(RCPreviewControllerObserver* o);
  void removeObserver(RCPreviewControllerObserver* o);

 private:
  void tick(std::uint64_t generation);
  void routeDidChange();
  // Files what played from playStart_ to `until` under the route it played into.
  void hearUntil(double until);
  void stop(std::optional<Error> error);
  template <typename F>
  void each(F f) {
    for (auto* o : std::vector<RCPreviewControllerObserver*>(observers_)) f(*o);
  }

  std::shared_ptr<RCCompositionController> controller_;
  std::vector<RCPreviewControllerObserver*> observers_;
  std::optional<RCDecodedAudio> audio_;
  std::filesystem::path decodedFile_;
  int state_ = 0;
  double time_ = 0;          // where the playhead stands while not playing
  double playStart_ = 0;     // where the current run began
  double rangeEnd_ = 0;
  std::int64_t startedAt_ = 0;  // clock nanoseconds of the run's start
  std::uint64_t generation_ = 0;
  std::string context_;
  std::string route_;  // where the current run plays
  std::optional<Error> error_;
};

}  // namespace platform::voicememos
