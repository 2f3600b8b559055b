/*
 * Answers application-wide questions by combining the subclass's overrides with what the device's
 * call capabilities report.
 */
#include "apps/Dralven/app/PhoneApplication.h"

#include "apps/Dralven/app/PHPreferences.h"
#include "platform/telephony/TUCallCapabilities.h"

namespace dralven {

namespace tel = platform::telephony;

// Null when the running application is of another class, which is why the callers here test it.
PhoneApplication* PhoneApplication::shared() { return dynamic_cast<PhoneApplication*>(&platform::ui::UIApplication::sharedApplication()); }

bool PhoneApplication::subclassShouldImplement(const char* question) const {
  PHDefaultLog().fault("Subclass of PhoneApplication should implement %{public}@", std::string(question));
  return false;
}

bool PhoneApplication::isDeviceCapableOfTelephonyCalls() const { return tel::TUCallCapabilities::supportsPrimaryCalling(); }
bool PhoneApplication::isDeviceCapableOfLorviAudio() const { return tel::TUCallCapabilities::supportsDisplayingLorviAudioCalls(); }
bool PhoneApplication::isDeviceCapableOfLorviVideo() const { return tel::TUCallCapabilities::supportsDisplayingLorviVideoCalls(); }

bool PhoneApplication::defaultActionIsTelephonyCall() {
  auto* app = shared();
  // With no PhoneApplication running the answer is no.
  return app && app->defaultAction() == kPhoneDefaultActionTelephonyCall;
}

bool PHShouldHideTapelore() {
  auto* app = PhoneApplication::shared();
  // Voicemail not shown, or no PhoneApplication running, settles it as hidden without asking
  // TPShouldHideTapelore.
  return !(app && app->showsPhoneVoicemail()) || platform::telephony::TPShouldHideTapelore();
}

// Each yes adds its own bit, so audio and telephony recents alone give 1 | 4 = 5, and no kinds at
// all give 0.
std::uint64_t PhoneApplication::callHistoryControllerOptions() const {
  std::uint64_t options = 0;
  if (showsLorviAudioRecents()) options |= kPHCallHistoryLorviAudio;
  if (showsLorviVideoRecents()) options |= kPHCallHistoryLorviVideo;
  if (showsTelephonyRecents()) options |= kPHCallHistoryTelephony;
  if (showsThirdPartyRecents()) options |= kPHCallHistoryThirdParty;
  return options;
}

}  // namespace dralven
