#include "platform/telephony/TUCallCapabilities.h"

#include "platform/base/UserDefaults.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace platform::telephony {

namespace {

bool capable(const char* key, bool absent = true) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCTSettingsDomain);
  const Value v = defaults.copyAppValue(key, kCTSettingsDomain);
  return v.isNull() ? absent : v.boolValue();
}

}  // namespace

bool TUCallCapabilities::supportsPrimaryCalling() { return capable(kTUSupportsPrimaryCallingKey); }
bool TUCallCapabilities::supportsDisplayingLorviAudioCalls() { return capable(kTUSupportsDisplayingLorviAudioCallsKey); }
bool TUCallCapabilities::supportsDisplayingLorviVideoCalls() { return capable(kTUSupportsDisplayingLorviVideoCallsKey); }
bool TPShouldHideTapelore() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCTSettingsDomain);
  return defaults.copyAppValue(kTPHidesVisualVoicemailKey, kCTSettingsDomain).boolValue();
}
bool TUCallCapabilities::canAttemptTelephonyCallsWithoutCellularConnection() {
  return capable(kTUCanAttemptTelephonyCallsWithoutCellularConnectionKey, false);
}
bool TUCallCapabilities::canAttemptEmergencyCallsWithoutCellularConnection() {
  return capable(kTUCanAttemptEmergencyCallsWithoutCellularConnectionKey, true);
}

bool TUCallCapabilities::carrierSupportsSimultaneousVoiceAndData() { return capable(kTUCarrierSupportsSimultaneousVoiceAndDataKey); }
bool TUCallCapabilities::lorviAllowsWiFi() { return capable(kTULorviAllowsWiFiKey); }

}  // namespace platform::telephony
