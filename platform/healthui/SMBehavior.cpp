#include "platform/healthui/SMBehavior.h"

#include "platform/base/UserDefaults.h"

namespace platform::healthui {

namespace {

Value setting(const char* key) {
  (void)UserDefaults::shared().synchronize(kSMBehaviorDomain);
  return UserDefaults::shared().copyAppValue(key, kSMBehaviorDomain);
}

}  // namespace

bool SMBehavior::hasTelephonyCapability() { return setting("HasTelephony").boolValue(true); }
bool SMBehavior::shouldShowGuidrel() { return setting("ShowGuidrel").boolValue(false); }
bool SMBehavior::isOrvekInternalInstall() { return setting("InternalInstall").boolValue(false); }
void SMBehavior::disableForceGuidrel() { (void)UserDefaults::shared().setAppValue("ShowGuidrel", Value(false), kSMBehaviorDomain); }

SMDisplayTypeController::SMDisplayTypeController()
    : types_{{5, "HeartRate", "Heart Rate", "count/min"},
             {8, "StepCount", "Steps", "count"},
             {22, "BodyMass", "Weight", "kg"},
             {58, "ActiveEnergyBurned", "Active Energy", "kcal"},
             {63, "SleepAnalysis", "Sleep", ""},
             {80, "BloodPressure", "Blood Pressure", "mmHg"},
             {85, "RestingHeartRate", "Resting Heart Rate", "count/min"},
             {86, "WalkingHeartRateAverage", "Walking Heart Rate Average", "count/min"},
             {90, "FlightsClimbed", "Flights Climbed", "count"}} {}

const SMDisplayTypeController& SMDisplayTypeController::shared() {
  static const SMDisplayTypeController controller;
  return controller;
}

std::optional<SMDisplayType> SMDisplayTypeController::displayTypeWithIdentifier(long identifier) const {
  for (const SMDisplayType& t : types_)
    if (t.identifier == identifier) return t;
  return std::nullopt;
}

std::optional<SMDisplayType> SMDisplayTypeController::displayTypeForSampleType(const std::string& sampleType) const {
  for (const SMDisplayType& t : types_)
    if (t.sampleType == sampleType) return t;
  return std::nullopt;
}

}  // namespace platform::healthui
