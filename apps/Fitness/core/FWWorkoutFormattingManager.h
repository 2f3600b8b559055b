// The workout texts and icons of the day pages: a workout's one-line day description (its
// goal and activity type), its duration and energy, and its icon.
//
// Contract:
// - A workout is a "Workout" sample: its value the duration in seconds, its metadata
//   "activityType" (Running, Walking, Cycling, Swimming, Yoga...), "indoor" ("1"),
//   "goal" (a text such as "5 KM"; none for an open goal), "energy" (kcal), "distance" (km).
//   A metric the workout lacks gives no text, and the caller hides it.
// - fetchIconImageForWorkout: a workout recorded on the wrist device by one of this system's
//   own apps gets the ring image, on the main queue; another of this system's own the health
//   app's phone icon. Any other app's workout gets that app's icon from the icon cache (its
//   round icon when recorded on the wrist), which may answer synchronously from memory, and
//   a second time when a stale stored icon is refreshed; no icon is answered as null.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/Fitness/core/FWIconCache.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Graphics.h"

namespace fitness {

class FWWorkoutFormattingManager {
 public:
  std::string activityName(const platform::health::SMSample& workout) const;
  std::string dayViewDescription(const platform::health::SMSample& workout) const;
  std::string durationText(const platform::health::SMSample& workout) const;     // "32:10" or "1:02:05"
  std::optional<std::string> energyText(const platform::health::SMSample& workout) const;    // "320 KCAL"
  std::optional<std::string> distanceText(const platform::health::SMSample& workout) const;  // "5.10 KM"
  // Which icon a workout gets: "ring" or the bundle identifier of the app whose icon it is.
  std::string iconSourceForWorkout(const platform::health::SMSample& workout) const;
  // The workout screens' values; a value that is not a finite, sensible number gives the
  // placeholder "––", never "nan".
  static constexpr const char* kPlaceholder = "––";
  static std::string formatDuration(double seconds);                // "32:10", "1:02:05"
  static std::string formatDistance(double meters, bool swim);      // "5.10 KM", "1,000 M"
  // Time per `per` metres: "5'12\"/KM" (per 1000) or "2'05\"/100M" (per 100, 50, 25).
  static std::string formatPace(double seconds, double meters, double per);
  static std::string formatHeartRate(std::optional<double> bpm);   // "142 BPM"
  static std::string formatEnergy(std::optional<double> kcal);     // "320 KCAL"
  // The workout's average pace (a kilometre, or 100 m for a swim); nothing without a
  // distance.
  std::optional<std::string> paceText(const platform::health::SMSample& workout) const;
  // The weather the workout recorded ("18°C, humidity 60%"); empty without any.
  std::string weatherText(const platform::health::SMSample& workout) const;
  void fetchIconImageForWorkout(const platform::health::SMSample& workout,
                                std::function<void(std::shared_ptr<platform::ui::UIImage>)> completion) const;
  // The icon cache asked for apps' icons; the process's own unless a test sets another.
  void setIconCache(FWIconCache* cache) { iconCache_ = cache; }
  static constexpr double kAppIconWidth = 44;

 private:
  FWIconCache& iconCache() const { return iconCache_ ? *iconCache_ : FWIconCache::shared(); }
  FWIconCache* iconCache_ = nullptr;
};

}  // namespace fitness
