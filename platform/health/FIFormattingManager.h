// The fitness formatting of the user's units, and the motion sensors' calibration reset, as
// the watch's privacy page uses them.
//
// Contract:
// - The user's energy unit is the device setting "EnergyUnit" of kHKSettingsDomain:
//   "kilojoule" for kilojoules, anything else (or nothing) for kilocalories.
//   localizationKeyForEnergyBaseKey(base) answers base + "_KILOJOULES" or base + "_CALORIES".
// - CMCalibrationService::resetCalibrationData answers once, on a queue of its own (never
//   inside the call): success, or an error when the device setting "CalibrationResetError"
//   (a text) of kCMSettingsDomain is set.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/Error.h"

namespace platform::health {

inline constexpr const char* kCMSettingsDomain = "com.orvek.motion";
inline constexpr const char* kCMErrorDomain = "com.orvek.motion";

class FIFormattingManager {
 public:
  // One per process.
  static FIFormattingManager& sharedFormattingManager();
  std::string localizationKeyForEnergyBaseKey(const std::string& base) const;
};

class CMCalibrationService {
 public:
  static void resetCalibrationData(std::function<void(const std::optional<Error>&)> completion);
};

}  // namespace platform::health
