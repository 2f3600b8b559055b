/*
 * Reads device settings afresh on each call, to choose the energy unit's text key and to decide
 * how a calibration reset ends.
 */
#include "platform/health/FIFormattingManager.h"

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/HKHealthStore.h"

namespace platform::health {

FIFormattingManager& FIFormattingManager::sharedFormattingManager() {
  static FIFormattingManager manager;
  return manager;
}

std::string FIFormattingManager::localizationKeyForEnergyBaseKey(const std::string& base) const {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kHKSettingsDomain);
  const bool kilojoules = defaults.getAppStringValue("EnergyUnit", kHKSettingsDomain) == "kilojoule";
  return base + (kilojoules ? "_KILOJOULES" : "_CALORIES");
}

void CMCalibrationService::resetCalibrationData(std::function<void(const std::optional<Error>&)> completion) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCMSettingsDomain);
  // Set by the lookup below when the setting exists; an empty text still counts as success.
  bool failing = false;
  const std::string failure = defaults.getAppStringValue("CalibrationResetError", kCMSettingsDomain, &failing);
  std::optional<Error> error;
  if (failing && !failure.empty()) error = Error::withDescription(kCMErrorDomain, 1, failure);
  // One serial queue serves every call, so completions run one at a time in call order. The error
  // was read before queueing, so a later change of the setting does not alter an answer already on
  // its way.
  static const auto queue = dispatch::Queue::serial("com.orvek.motion.calibration");
  queue->async([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

}  // namespace platform::health
