// The process's audio session, a stand-in for the phone's: its category, its activation,
// the route its sound takes, and the notices of interruptions, route changes and the loss
// or reset of the media services.
//
// Contract:
// - setCategory and setActive answer as the device settings of "com.orvek.Telephony" say:
//   "AudioSessionCategory" "fails" refuses every category change; "AudioSessionActivation"
//   "fails" refuses activation, "busy" refuses deactivation with
//   kAVAudioSessionErrorCodeIsBusy (another client still plays). Absent: both succeed.
// - The route is one output port, kAVAudioSessionPortBuiltInReceiver at start; setRoute
//   (the audio route controller picks one) changes it and posts the route-change notice
//   with its reason.
// - Notices go on the in-app default centre, the session as object, on the thread that
//   causes them: interruption (began or ended, with the should-resume option), route change,
//   media services lost and reset. interrupt(), loseMediaServices() and resetMediaServices()
//   play what the phone's media services would do (tests and the runner's verbs).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace platform::ui {

inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategoryVoiceMail = "AVAudioSessionCategoryVoiceMail";
inline constexpr const char* AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";

inline constexpr const char* AVAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* AVAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* AVAudioSessionPortBluetoothHFP = "BluetoothHFP";
inline constexpr const char* AVAudioSessionPortCarAudio = "CarAudio";

inline constexpr const char* AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr const char* AVAudioSessionMediaServicesWereLostNotification = "AVAudioSessionMediaServicesWereLostNotification";
inline constexpr const char* AVAudioSessionMediaServicesWereResetNotification = "AVAudioSessionMediaServicesWereResetNotification";
// userInfo keys: integers.
inline constexpr const char* AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";      // 1 began, 0 ended
inline constexpr const char* AVAudioSessionInterruptionOptionKey = "AVAudioSessionInterruptionOptionKey";  // 1 should resume
inline constexpr const char* AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";

enum AVAudioSessionRouteChangeReason : std::int64_t {
  AVAudioSessionRouteChangeReasonNewDeviceAvailable = 1,
  AVAudioSessionRouteChangeReasonOldDeviceUnavailable = 2,
  AVAudioSessionRouteChangeReasonCategoryChange = 3,
  AVAudioSessionRouteChangeReasonOverride = 4,
  AVAudioSessionRouteChangeReasonWakeFromSleep = 6,
};

inline constexpr const char* kAVAudioSessionErrorDomain = "AVAudioSessionErrorDomain";
// "!act": the session could not be deactivated while other audio still plays through it.
inline constexpr std::int64_t kAVAudioSessionErrorCodeIsBusy = 560030580;
inline constexpr std::int64_t kAVAudioSessionErrorCodeCannotStart = 561015905;
// setActive's option: tell the other audio clients that they may resume.
inline constexpr std::int64_t AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation = 1;

class AVAudioSession {
 public:
  static AVAudioSession& sharedInstance();
  std::string category() const;
  Status setCategory(const std::string& category);
  bool isActive() const;
  Status setActive(bool active, std::int64_t options = 0);
  // The output ports of the current route.
  std::vector<std::string> currentRouteOutputs() const;
  void setRoute(const std::string& port, AVAudioSessionRouteChangeReason reason);

  void interrupt(bool began, bool shouldResume);
  void loseMediaServices();
  void resetMediaServices();
  // Back to the start (tests).
  void reset();

 private:
  mutable std::mutex lock_;
  std::string category_ = AVAudioSessionCategoryAmbient;
  bool active_ = false;
  std::string port_ = AVAudioSessionPortBuiltInReceiver;
};

}  // namespace platform::ui
