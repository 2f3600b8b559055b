// The workout texts and icons of the day pages: a workout's one-line day description (its
// goal and activity type), its duration and energy, and its icon.
//
// Contract:
// - A workout is a "Workout" sample: its value the duration in seconds, its metadata
//   "activityType" (Running, Walking, Cycling, Swimming, Yoga...), "indoor" ("1"),
//   "goal" (a text such as "5 KM"; none for an open goal), "energy" (kcal), "distance" (km).
//   A metric the workout lacks gives no text, and the caller hides it.
// - Distances, paces, energies and elevations are shown in the user's units (the unit
//   manager, FIUIUnitManager.h): a walk's or run's and a ride's distance in kilometres or
//   miles, a swim's in metres or yards, its pace per 100 of them. The static formatters
//   without a unit are the metric ones.
// - fetchIconImageForWorkout: a workout recorded on the wrist device by one of this system's
//   own apps gets its ring image, on the main queue; another of this system's own the health
//   app's phone icon. Any other app's workout gets that app's icon from the icon cache (its
//   round icon when recorded on the wrist), which may answer synchronously from memory, and
//   a second time when a stale stored icon is refreshed; no icon is answered as null. Icons
//   are asked at the display context's app icon width, the ring drawn at its ring size.
// - Styled texts take a display context's name (FWWorkoutDisplayContext.h) and use its fonts
//   and template: a value with its unit in the value font with the unit in the goal
//   description font, in the metric's colour. Further metadata they read: "brandName",
//   "goalType" (1 distance, 2 time, 3 energy, else an open goal), "goalCompletion" (1 is the
//   goal reached), "strokeStyle", "elevationAscended" (m), "averageCadence" (per minute),
//   "averagePower" (W), "stepCount", "flightsClimbed", "privateWeatherCondition" (0..39),
//   "weatherCondition" (the store's condition, 0..27), "daytime" ("1"/"0"), "timeZone" (a
//   zone name), "weatherLatitude" and "weatherLongitude" (degrees).
// - A metric the workout lacks gives no styled text; a zero elevation gain still gives one.
//   No text holds "nan" or "inf": what does not read shows the placeholder "––".
// - weatherConditionForWorkout answers a condition code of the weather glyphs: 44 without
//   any condition, 3200 for a stored condition outside the known ones.
#pragma once

#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/core/FIUIUnitManager.h"
#include "apps/Fitness/core/FWIconCache.h"
#include "apps/Fitness/core/FWWorkoutDisplayContext.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Graphics.h"

namespace fitness {

// The text colour of a metric, as the styled texts show it.
enum class FWMetric { Energy, ElapsedTime, Distance, Pace };
platform::ui::UIColor FWMetricTextColor(FWMetric metric);

// The glyph of a workout's activity type, drawn as a template image (its strokes white,
// for the view's tint); one for runs, walks and hikes, rides, swims, and one for the rest.
enum class FWWorkoutGlyph { Run, Walk, Cycle, Swim, Other };
FWWorkoutGlyph FWWorkoutGlyphForWorkout(const platform::health::SMSample& workout);
const char* FWWorkoutGlyphName(FWWorkoutGlyph glyph);
std::shared_ptr<platform::ui::UIImage> FWStaticWorkoutIconImage(FWWorkoutGlyph glyph, double size);
// The text colour of the workout's goal: distance, time, energy, or the open goal's.
platform::ui::UIColor FWGoalTextColorForWorkout(const platform::health::SMSample& workout);

class FWWorkoutFormattingManager {
 public:
  std::string activityName(const platform::health::SMSample& workout) const;
  std::string dayViewDescription(const platform::health::SMSample& workout) const;
  std::string durationText(const platform::health::SMSample& workout) const;     // "32:10" or "1:02:05"
  std::optional<std::string> energyText(const platform::health::SMSample& workout) const;    // "320 KCAL"
  std::optional<std::string> distanceText(const platform::health::SMSample& workout) const;  // "5.10 KM"
  // Which icon a workout gets: "ring" or the bundle identifier of the app whose icon it is.
  std::string iconSourceForWorkout(const platform::health::SMSample& workout) const;
  // A workout recorded by connected gym equipment (the store's gym device), and whether its
  // maker (the workout's brand) has an icon of its own, which the icon fetch then delivers.
  static bool isConnectedGymWorkout(const platform::health::SMSample& workout);
  bool hasConnectedGymVendorIconForWorkout(const platform::health::SMSample& workout) const;
  // The workout screens' values; a value that is not a finite, sensible number gives the
  // placeholder "––", never "nan".
  static constexpr const char* kPlaceholder = "––";
  static std::string formatDuration(double seconds);                // "32:10", "1:02:05"
  static std::string formatDistance(double meters, bool swim);      // "5.10 KM", "1,000 M"
  // Time per `per` metres: "5'12\"/KM" (per 1000) or "2'05\"/100M" (per 100, 50, 25).
  static std::string formatPace(double seconds, double meters, double per);
  static std::string formatHeartRate(std::optional<double> bpm);   // "142 BPM"
  static std::string formatEnergy(std::optional<double> kcal);     // "320 KCAL"
  // The same in a unit: "3.11 MI", "547 YD"; a long unit (km, mi) with two decimals, a
  // short one (m, yd, ft) in whole units.
  static std::string formatDistanceInUnit(double meters, const std::string& unit);
  // Time per `perUnits` of the unit: "8'22\"/MI", "1'54\"/100YD".
  static std::string formatPaceInUnit(double seconds, double meters, const std::string& unit, double perUnits);
  static std::string formatEnergyInUnit(std::optional<double> kcal, const std::string& unit);  // "1381 KJ"

  // ---- in the user's units
  // The device's preferences, read when first asked, unless a manager was set.
  FIUIUnitManager& unitManager() const;
  void setUnitManager(std::shared_ptr<FIUIUnitManager> manager) { units_ = std::move(manager); }
  // The user's unit for the workout's distance type: "km", "mi", "m" or "yd".
  std::string distanceUnitForWorkout(const platform::health::SMSample& workout) const;
  std::string localizedDistance(double meters, const platform::health::SMSample& workout) const;
  std::string localizedEnergy(std::optional<double> kcal) const;
  // Per one kilometre or mile, per 100 metres or yards.
  std::string localizedPace(double seconds, double meters, const platform::health::SMSample& workout) const;
  std::string energyUnitLabel() const;  // "KCAL" or "KJ"
  // The weather the workout recorded ("18°C, humidity 60%"); empty without any.
  std::string weatherText(const platform::health::SMSample& workout) const;
  // The icon at the display context's app icon width; the ring at its ring size.
  void fetchIconImageForWorkout(const platform::health::SMSample& workout,
                                std::function<void(std::shared_ptr<platform::ui::UIImage>)> completion,
                                const std::string& context = kFWWorkoutListDisplayContext) const;
  // The workout's own ring at the context's ring size: its goal's colours, filled as far as
  // the goal was met (an open goal's full).
  std::shared_ptr<platform::ui::UIImage> ringImageForWorkout(const platform::health::SMSample& workout,
                                                             const std::string& context) const;
  // The icon cache asked for apps' icons; the process's own unless a test sets another.
  void setIconCache(FWIconCache* cache) { iconCache_ = cache; }

  // ---- styled texts, by display context name
  using Styled = platform::ui::NSAttributedString;
  using Workout = platform::health::SMSample;
  // Only for the day pages and the workout list.
  std::optional<Styled> formattedDescriptionForWorkout(const Workout& w, const std::string& context) const;
  // The list's date (today's word, a weekday within six days, else the short date in
  // capitals) or the detail's ("Fri, Jan 15") for any other context.
  Styled formattedDateForWorkout(const Workout& w, const std::string& context, double now) const;
  Styled formattedTypeForWorkout(const Workout& w, const std::string& context) const;
  std::optional<Styled> formattedSwimmingStrokeTypeForWorkout(const Workout& w, const std::string& context) const;
  // One line per stroke style, shortest distance first.
  Styled formattedDistanceByStrokeStyle(const std::map<int, double>& metersByStyle, bool isPoolSwim,
                                        const std::string& context) const;
  Styled formattedTimeRangeForWorkout(const Workout& w, const std::string& context) const;
  Styled formattedGoalForWorkout(const Workout& w, const std::string& context) const;
  Styled formattedHeartRate(std::optional<double> bpm, const std::string& context) const;
  Styled formattedEnergyBurn(std::optional<double> kcal, const std::string& context) const;
  Styled formattedActiveEnergyForWorkout(const Workout& w, const std::string& context) const;
  Styled formattedBasalEnergyForWorkout(std::optional<double> basalKcal, const std::string& context) const;
  Styled formattedTotalEnergyForWorkout(const Workout& w, std::optional<double> basalKcal, const std::string& context) const;
  Styled formattedDurationForWorkout(const Workout& w, const std::string& context) const;
  Styled formattedDistanceForWorkout(const Workout& w, const std::string& context) const;
  // A ride's speed, a swim's time per 100 m, any other workout's time per kilometre.
  Styled formattedPaceOrSpeedForWorkout(const Workout& w, const std::string& context) const;
  std::optional<Styled> formattedPoolLengthForWorkout(const Workout& w, const std::string& context) const;
  std::optional<Styled> formattedElevationGainForWorkout(const Workout& w, const std::string& context) const;
  std::optional<Styled> formattedAverageCadenceForWorkout(const Workout& w, const std::string& context) const;
  std::optional<Styled> formattedFlightsClimbedForWorkout(const Workout& w, const std::string& context) const;
  std::optional<Styled> formattedStepCountForWorkout(const Workout& w, const std::string& context) const;
  std::optional<Styled> formattedAveragePowerForWorkout(const Workout& w, const std::string& context) const;
  std::optional<Styled> formattedLapCountForWorkout(const Workout& w, const std::string& context) const;

  bool workoutSupportsDistance(const Workout& w) const;
  bool workoutHasElevationData(const Workout& w) const;
  bool workoutHasAveragePower(const Workout& w) const;
  bool workoutHasStepCount(const Workout& w) const;
  bool workoutHasAverageCadence(const Workout& w) const;
  bool workoutHasFlightsClimbed(const Workout& w) const;

  // ---- weather, place and sharing
  int weatherConditionForWorkout(const Workout& w) const;
  std::optional<double> weatherTemperatureForWorkout(const Workout& w) const;  // degrees Celsius
  std::optional<double> weatherHumidityForWorkout(const Workout& w) const;     // percent
  // The zone the workout names, when it is one.
  std::optional<std::string> timeZoneForWorkout(const Workout& w) const;
  bool workoutWasInDayTime(const Workout& w) const;
  std::optional<std::pair<double, double>> locationForWorkout(const Workout& w) const;  // latitude, longitude
  std::string shareTextForWorkout(const Workout& w) const;
  // What the share picture says inside its ring: the sport, its distance (when it went one), its time.
  std::vector<std::string> shareLinesForWorkout(const Workout& w) const;
  // The 1200-pixel square picture a workout is shared as.
  std::shared_ptr<platform::ui::UIImage> shareImageForWorkout(const Workout& w) const;
  // Fixed weather and zone answers in place of the workout's.
  bool shouldFakeData = false;

 private:
  FWIconCache& iconCache() const { return iconCache_ ? *iconCache_ : FWIconCache::shared(); }
  FWIconCache* iconCache_ = nullptr;
  mutable std::shared_ptr<FIUIUnitManager> units_;
};

}  // namespace fitness
