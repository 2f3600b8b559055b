// What kinds of calls this device places and shows: cellular calls of its own, and the
// video-call service's audio and video calls. Answered from the device settings of
// kCTSettingsDomain ("SupportsPrimaryCalling", "SupportsDisplayingLorviAudioCalls",
// "SupportsDisplayingLorviVideoCalls"), so tests and the demo can make a device without one
// of them; an absent setting is a capable device. Read afresh on each call.
// TPShouldHideTapelore: whether the device's carrier has voicemail screens hidden (the
// setting "HidesVisualVoicemail" of the same domain; absent is shown).
#pragma once

namespace platform::telephony {

inline constexpr const char* kTUSupportsPrimaryCallingKey = "SupportsPrimaryCalling";
inline constexpr const char* kTUSupportsDisplayingLorviAudioCallsKey = "SupportsDisplayingLorviAudioCalls";
inline constexpr const char* kTUSupportsDisplayingLorviVideoCallsKey = "SupportsDisplayingLorviVideoCalls";
inline constexpr const char* kTPHidesVisualVoicemailKey = "HidesVisualVoicemail";
// Calls tried with the cellular radio off (over Wi-Fi): telephonyd places emergency calls
// then and no others, so an absent setting answers yes for emergency calls and no for the
// rest.
inline constexpr const char* kTUCanAttemptTelephonyCallsWithoutCellularConnectionKey = "CanAttemptTelephonyCallsWithoutCellularConnection";
inline constexpr const char* kTUCanAttemptEmergencyCallsWithoutCellularConnectionKey = "CanAttemptEmergencyCallsWithoutCellularConnection";

// The carrier's network carries data beside a voice call (absent: it does); and the
// video-call service may place its calls over Wi-Fi on this device (absent: it may). A
// call of the video-call service is tried in a telephone call without a data network when
// the first says no and the second yes: the data network is gone only for the call's length.
inline constexpr const char* kTUCarrierSupportsSimultaneousVoiceAndDataKey = "CarrierSupportsSimultaneousVoiceAndData";
inline constexpr const char* kTULorviAllowsWiFiKey = "LorviAllowsWiFi";

class TUCallCapabilities {
 public:
  static bool supportsPrimaryCalling();
  static bool supportsDisplayingLorviAudioCalls();
  static bool supportsDisplayingLorviVideoCalls();
  static bool canAttemptTelephonyCallsWithoutCellularConnection();
  static bool canAttemptEmergencyCallsWithoutCellularConnection();
  static bool carrierSupportsSimultaneousVoiceAndData();
  static bool lorviAllowsWiFi();
};

bool TPShouldHideTapelore();

}  // namespace platform::telephony
