// The compass's own defaults: its domain "com.orvek.compass" of the user's preferences,
// with the values the pages register, and the in-process change notification the pages
// observe ("NSUserDefaultsDidChangeNotification"), posted by set() and by
// changedElsewhere() (a test, or a settings change another process made).
//
// Keys: "kCompassPage" (integer, the page shown last), "kCompassHeadingFilterKey" (float,
// 0.85), "kMagneticNorth" (bool: YES selects true north), "DisplayAltitude",
// "CalibrationGestureEnabled", "ConsoleEnabled" (bools) and "kLevelZeroRange" (float, 0.5).
// A value of the wrong type reads as the registered one (or as absent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace compass {

inline constexpr const char* kCompassDefaultsDomain = "com.orvek.compass";
inline constexpr const char* kCompassPageKey = "kCompassPage";
inline constexpr const char* kCompassHeadingFilterKey = "kCompassHeadingFilterKey";
inline constexpr const char* kMagneticNorthKey = "kMagneticNorth";
inline constexpr const char* kDisplayAltitudeKey = "DisplayAltitude";
inline constexpr const char* kCalibrationGestureEnabledKey = "CalibrationGestureEnabled";
inline constexpr const char* kConsoleEnabledKey = "ConsoleEnabled";
inline constexpr const char* kLevelZeroRangeKey = "kLevelZeroRange";
inline constexpr const char* kUserDefaultsDidChangeNotification = "NSUserDefaultsDidChangeNotification";

class CompassDefaults {
 public:
  static void registerDefault(const std::string& key, platform::Value value);
  static bool boolForKey(const std::string& key);
  static double doubleForKey(const std::string& key);
  // Absent (or not an integer): none.
  static std::optional<std::int64_t> integerForKey(const std::string& key);
  // Written to the file at once (atomically: a crash leaves the old or the new value),
  // then the change notification.
  static platform::Status set(const std::string& key, platform::Value value);
  static void changedElsewhere();
};

}  // namespace compass
