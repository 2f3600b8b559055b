// What the workout screens derive from stored workouts: the type a filter names, the
// workout's recorded events and values, a month's or year's statistics, distance splits,
// the swimming values (distance by stroke style, sets and splits at 100, 50 and 25) and the
// heart-rate chart's buckets. Pure functions over samples, so every rule is testable alone.
//
// Contract:
// - A workout is a "Workout" sample (FWWorkoutFormattingManager.h for its metadata); its own
//   samples (heart rate, distances, strokes, its route) carry its UUID under
//   kFWWorkoutUUIDKey. Further metadata of the workout: "events" (lap and segment events,
//   "TYPE:START:END[:STROKE]" separated by ";"), "lapLength" (metres, a pool swim's),
//   "swimLocation" ("1" pool, "2" open water), "weatherTemperature" (degrees Celsius),
//   "weatherHumidity" (percent), "weatherCondition" (the store's condition, which the
//   formatting manager turns into a glyph's condition code).
// - Nothing here yields a NaN or an infinity: zero distances, zero durations and metadata
//   that does not read give no value, an empty list or a zero.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/health/SMHealthTypes.h"

namespace fitness {

inline constexpr const char* kFWWorkoutUUIDKey = "_WorkoutUUID";
inline constexpr const char* kFWHeartRateType = "HeartRate";
inline constexpr const char* kFWDistanceWalkingRunningType = "DistanceWalkingRunning";
inline constexpr const char* kFWDistanceCyclingType = "DistanceCycling";
inline constexpr const char* kFWDistanceSwimmingType = "DistanceSwimming";
inline constexpr const char* kFWSwimmingStrokeCountType = "SwimmingStrokeCount";
inline constexpr const char* kFWWorkoutRouteType = "WorkoutRoute";
inline constexpr const char* kFWStrokeStyleKey = "strokeStyle";
// Posted on the main queue with the deleted workout's UUID under "uuid".
inline constexpr const char* FitnessWorkoutWasDeletedNotification = "FitnessWorkoutWasDeletedNotification";

// The types whose samples belong to a workout and leave with it when asked.
const std::vector<std::string>& FWWorkoutAssociatedTypes();

// The filter's key: an activity type and whether indoors; the empty key is every workout.
struct FWWorkoutTypeKey {
  std::string activityType;
  bool indoor = false;
  static FWWorkoutTypeKey emptyKey() { return {}; }
  static FWWorkoutTypeKey forWorkout(const platform::health::SMSample& workout);
  bool isEmpty() const { return activityType.empty(); }
  bool matches(const platform::health::SMSample& workout) const;
  std::string identifier() const;  // "Running/outdoor"; "" for the empty key
  auto operator<=>(const FWWorkoutTypeKey&) const = default;
};

enum class FWWorkoutEventType : int { Pause = 1, Resume = 2, Lap = 3, Marker = 4, Segment = 7 };
struct FWWorkoutEvent {
  int type = 0;
  double start = 0, end = 0;
  std::optional<int> strokeStyle;
};
// The workout's events in their stored order; an entry that does not read is left out.
std::vector<FWWorkoutEvent> FWWorkoutEvents(const platform::health::SMSample& workout);

// The stretches of the workout that were not paused, in time order: from its start to its
// first pause, from each resume to the next pause, from the last resume to its end. A pause
// while paused and a resume while running change nothing; events outside the workout are
// clipped to it.
std::vector<std::pair<double, double>> FWWorkoutActivePeriods(const platform::health::SMSample& workout);

// ---- segments
struct FWWorkoutSegment {
  double startDate = 0, endDate = 0;
  double elapsedTime = 0;                    // the part inside the workout's active periods
  std::optional<double> distanceMeters;      // workouts with distance and pace
  std::optional<double> activeEnergyKcal;    // the others
  // The pace's time: the elapsed time, or the whole segment when none of it was active.
  double paceDuration() const { return std::fabs(elapsedTime) < 2.220446049250313e-16 ? endDate - startDate : elapsedTime; }
};
// The segments' bounds, their elapsed times set: one per segment event when there is any,
// else from the start through each marker at least half a second (rounded to whole
// seconds) after the last boundary to the end. Fewer than two segments give none.
// fakeMarkers: markers at a third and two thirds of the workout in place of its own.
std::vector<FWWorkoutSegment> FWWorkoutSegmentBounds(const platform::health::SMSample& workout, bool fakeMarkers = false);
// The distance of the samples over [start, end], each sample counted by the share of its
// own interval inside (a sample of no length counts whole when it lies inside).
double FWDistanceOverInterval(const std::vector<platform::health::SMSample>& distances, double start, double end);

// A finite, non-negative number of the workout's metadata.
std::optional<double> FWWorkoutNumber(const platform::health::SMSample& workout, const char* key);
std::optional<double> FWWorkoutDistanceMeters(const platform::health::SMSample& workout);
bool FWWorkoutIsSwim(const platform::health::SMSample& workout);
bool FWWorkoutIsPoolSwim(const platform::health::SMSample& workout);
bool FWWorkoutIsOpenWaterSwim(const platform::health::SMSample& workout);
// Written by one of this system's own apps.
bool FWWorkoutIsFirstParty(const platform::health::SMSample& workout);
bool FWWorkoutSupportsPace(const platform::health::SMSample& workout);
std::string FWDistanceTypeForWorkout(const platform::health::SMSample& workout);

// ---- statistics of a month or a year
struct FWMonthKey {
  int year = 0, month = 0;  // month 0: the whole year
  auto operator<=>(const FWMonthKey&) const = default;
};
struct FIUIWorkoutStatistics {
  std::int64_t workoutCount = 0;
  double totalDuration = 0;        // seconds
  double totalDistanceMeters = 0;  // of the workouts with a distance
  std::int64_t workoutsWithDistance = 0;
  double totalEnergy = 0;          // kcal
  std::optional<FWMonthKey> startOfMonth;  // the first month holding a counted workout
  void add(const platform::health::SMSample& workout, FWMonthKey month);
  double averageDuration() const { return workoutCount ? totalDuration / static_cast<double>(workoutCount) : 0; }
  double averageDistanceMeters() const {
    return workoutsWithDistance ? totalDistanceMeters / static_cast<double>(workoutsWithDistance) : 0;
  }
};
// The calendar month of a date in a time zone.
FWMonthKey FWMonthOfDate(double date, const std::string& timeZone);
// The same over one calendar of the zone, opened once for many dates.
class FWMonthCalendar {
 public:
  explicit FWMonthCalendar(const std::string& timeZone);
  ~FWMonthCalendar();
  FWMonthCalendar(const FWMonthCalendar&) = delete;
  FWMonthCalendar& operator=(const FWMonthCalendar&) = delete;
  FWMonthKey monthOf(double date) const;

 private:
  std::string zone_;
  void* calendar_ = nullptr;  // an ICU calendar, or none when the zone does not open
};

// ---- distance splits: one per whole split length, the last partial one after them
struct FIUIWorkoutSplit {
  double distanceMeters = 0;  // covered; the split length except for the last
  double duration = 0;        // seconds
};
std::vector<FIUIWorkoutSplit> FWSplitsFromDistanceSamples(const std::vector<platform::health::SMSample>& samples,
                                                          double metersPerSplit);

// ---- swimming
struct FWWorkoutSwimmingSet {
  double startDate = 0, movementEndDate = 0, endDate = 0;
  int dominantStrokeStyle = 0;
  std::int64_t strokeCount = 0;
  double distanceMeters = 0;
  double activeDuration() const { return movementEndDate - startDate; }
  double restingDuration() const { return endDate - movementEndDate; }
};
struct FWWorkoutSwimmingSplit {
  double duration = 0;
  int splitDistance = 0;  // 100, 50 or 25 of the user's unit
  double distanceInUserUnit = 0;
  std::int64_t strokeCount = 0;
  double fractionToFill() const { return distanceInUserUnit > 0 ? splitDistance / distanceInUserUnit : 0; }
  std::int64_t strokeCountScaledToFillSplit() const;
  double durationScaledToFillSplit() const { return duration * fractionToFill(); }
};
enum FWStrokeStyle : int { kStrokeUnknown = 0, kStrokeMixed = 1, kStrokeFreestyle = 2, kStrokeBackstroke = 3,
                           kStrokeBreaststroke = 4, kStrokeButterfly = 5, kStrokeKickboard = 6 };
std::string FWStrokeStyleName(int style);
int FWDominantStrokeStyle(const std::vector<platform::health::SMSample>& strokeSamples);
std::map<int, double> FWPoolDistanceByStrokeStyle(const platform::health::SMSample& workout);
std::map<int, double> FWOpenWaterDistanceByStrokeStyle(const std::vector<platform::health::SMSample>& strokes,
                                                       const std::vector<platform::health::SMSample>& distances);
std::vector<FWWorkoutSwimmingSet> FWSwimmingSets(const platform::health::SMSample& workout,
                                                 std::vector<platform::health::SMSample> strokes,
                                                 std::vector<platform::health::SMSample> distances);
// Keys 100, 50 and 25 when the lists pair; an empty map for a pool swim whose lists differ
// in length. metersPerUnit: 1 for metres, 0.9144 for yards.
std::map<int, std::vector<FWWorkoutSwimmingSplit>> FWSwimmingSplits(const platform::health::SMSample& workout,
                                                                    std::vector<platform::health::SMSample> strokes,
                                                                    const std::vector<platform::health::SMSample>& distances,
                                                                    double metersPerUnit);

// ---- heart rate
inline constexpr int kFWHeartRateBucketCount = 96;
// Whether an interval is long enough to chart.
bool FWHeartRateIntervalIsAdequate(double start, double end);
// The mean of the samples inside [start, end] per bucket of the interval (nothing where a
// bucket has none); a sample at the end falls in the last bucket.
std::vector<std::optional<double>> FWHeartRateBuckets(const std::vector<platform::health::SMSample>& samples, double start,
                                                      double end);
// Whether the samples are dense enough to chart over [start, end]: at least four a minute
// of the interval (all samples count) and data in more than 24 of the 48 pairs of adjacent
// buckets. A zero-length interval never is.
bool FWHeartRateChartHasAdequateData(const std::vector<platform::health::SMSample>& samples, double start, double end);
// The time-weighted average over the samples inside [start, end]; nothing without any.
std::optional<double> FWWeightedAverageHeartRate(const std::vector<platform::health::SMSample>& samples, double start,
                                                 double end);

// ---- route: [date, latitude, longitude, altitude, h. accuracy, v. accuracy, course, speed]
struct FWRouteLocation {
  double date = 0, latitude = 0, longitude = 0;
};
std::vector<FWRouteLocation> FWRouteLocations(const platform::health::SMSample& route);

}  // namespace fitness
