// The questions the telephone application's screens ask of the application object: how
// the shell is laid out, whether the keypad and voicemail exist, what a tap on a contact's
// number does, and which kinds of recent calls the history delivers. PhoneApplication
// declares them; DralvenApplication answers them for the full telephone application.
//
// Contract:
// - A question left to the subclass that the subclass does not answer logs
//   "Subclass of PhoneApplication should implement %@" as a fault and answers no.
// - The capability answers come from TUCallCapabilities; the video-call recents answers ask
//   the messaging service's availability for kLVCServiceAvailabilityListenerID first and
//   the capability second, live at each question (availability 1 only is available).
// - callHistoryControllerOptions(): bit 1 video-call audio recents, 2 video-call video
//   recents, 4 telephony recents, 8 third-party recents, from the answers now.
// - PHShouldAttemptCallWithProvider(provider, dialType): whether a call (dial type 0 normal,
//   1 emergency, 2 voicemail) may be tried now. The telephony provider: yes with airplane
//   mode off; in airplane mode only when calls of that type can be tried without a cellular
//   connection and the network is reachable. Another provider: yes when the network is
//   reachable. Each no is logged with its reasons.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/Application.h"

namespace dralven {

inline constexpr const char* kLVCServiceAvailabilityListenerID = "com.orvek.dralven.LVCServiceAvailabilityListenerID";

enum PhoneDefaultAction : std::int32_t { kPhoneDefaultActionTelephonyCall = 0, kPhoneDefaultActionLorviVideo = 1, kPhoneDefaultActionLorviAudio = 2 };

enum PHCallHistoryOptions : std::uint64_t {
  kPHCallHistoryLorviAudio = 1,
  kPHCallHistoryLorviVideo = 2,
  kPHCallHistoryTelephony = 4,
  kPHCallHistoryThirdParty = 8,
};

class PhoneApplication : public platform::ui::UIApplication {
 public:
  // The running application as a PhoneApplication, or none.
  static PhoneApplication* shared();

  virtual bool contentViewCanRotate() const { return subclassShouldImplement("contentViewCanRotate"); }
  virtual bool tabBarFillsScreen() const { return subclassShouldImplement("tabBarFillsScreen"); }
  virtual bool alwaysShowLocalVideo() const { return subclassShouldImplement("alwaysShowLocalVideo"); }
  virtual std::uint32_t userInterfaceStyle() const { return 0; }
  virtual bool showsPhoneDialer() const { return subclassShouldImplement("showsPhoneDialer"); }
  virtual bool showsPhoneVoicemail() const { return subclassShouldImplement("showsPhoneVoicemail"); }
  virtual std::int32_t defaultAction() const { return kPhoneDefaultActionTelephonyCall; }
  virtual bool showsTelephonyRecents() const { return subclassShouldImplement("showsTelephonyRecents"); }
  virtual bool showsThirdPartyRecents() const { return subclassShouldImplement("showsThirdPartyRecents"); }
  virtual bool showsLorviAudioRecents() const { return subclassShouldImplement("showsLorviAudioRecents"); }
  virtual bool showsLorviVideoRecents() const { return subclassShouldImplement("showsLorviVideoRecents"); }

  bool isDeviceCapableOfTelephonyCalls() const;
  bool isDeviceCapableOfLorviAudio() const;
  bool isDeviceCapableOfLorviVideo() const;
  // Whether the running application's default action places a telephony call.
  static bool defaultActionIsTelephonyCall();
  std::uint64_t callHistoryControllerOptions() const;

 protected:
  bool subclassShouldImplement(const char* question) const;
};

// Whether voicemail screens are hidden: the carrier's answer while the running application
// shows voicemail at all; hidden otherwise.
bool PHShouldHideTapelore();
bool PHShouldAttemptCallWithProvider(const std::string& providerIdentifier, int dialType);
// PHShouldAttemptCallWithProvider, and on a no the network-unavailable alert over
// `presenter` (none: the key window's frontmost screen), so the user learns why nothing rings.
bool PHAttemptCallOrShowNetworkAlert(const std::string& providerIdentifier, int dialType,
                                     platform::ui::UIViewController* presenter = nullptr);

}  // namespace dralven
