// The health store's records as both ends of its service see them: samples, predicates,
// statistics, and their dictionary form on the bus.
//
// Contract:
// - Dates are seconds since 1970 (UTC); a sample's end is never before its start.
// - A sample's type is an identifier such as "HeartRate" or "SleepAnalysis"; its kind
//   says which fields carry its value (a quantity in `unit`, a category value, a
//   correlation of other samples by UUID, a workout's duration, a document's bytes).
// - fromDictionary answers nothing for a record that does not read as a sound one (a
//   missing UUID or type, an end before the start, a value that is not a finite number),
//   so a damaged or hostile record never turns into a sample with made-up fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::health {

enum class SMSampleKind : std::int64_t { Quantity = 0, Category = 1, Correlation = 2, Workout = 3, Document = 4 };

struct SMSample {
  Uuid uuid;
  std::string type;
  SMSampleKind kind = SMSampleKind::Quantity;
  double startDate = 0;
  double endDate = 0;
  double value = 0;           // quantity in `unit`; workout duration in seconds
  std::string unit;           // ICU unit identifier ("count/min", "kg", "mmHg"...)
  std::int64_t categoryValue = 0;
  std::vector<Uuid> objects;  // a correlation's samples
  Data document;              // a document's bytes
  std::map<std::string, std::string> metadata;
  std::string source;         // the writing app's verified identity (set by the store)
  std::string device;
  std::int64_t anchor = 0;    // the store's row-id anchor (set by the store)

  Dictionary toDictionary() const;
  static std::optional<SMSample> fromDictionary(const Dictionary& dictionary);
  static SMSample quantity(std::string type, double value, std::string unit, double start, double end);
  bool operator==(const SMSample&) const = default;
};

// Many samples as one binary property list (an array of sample records): how batches and
// query answers cross the bus, so that ten thousand samples stay one compact message.
// Decoding answers nothing when any record does not read.
Data encodeSamples(const std::vector<SMSample>& samples);
std::optional<std::vector<SMSample>> decodeSamples(const Data& bytes);

// Which samples a query takes. Every field narrows; an empty predicate takes all of the type.
enum class SMComparison : std::int64_t { Equal = 4, NotEqual = 5 };
struct SMPredicate {
  std::optional<double> startDate;  // samples ending after it...
  std::optional<double> endDate;    // ...and starting before it (they overlap the range)
  std::optional<std::int64_t> categoryValue;
  SMComparison categoryComparison = SMComparison::Equal;
  std::optional<std::string> source;
  std::optional<std::string> device;  // the writing device's name, as its samples give it
  std::optional<std::string> metadataKey;
  std::optional<std::string> metadataValue;
  std::vector<Uuid> uuids;          // only these samples, when not empty
  // A keyset page: only samples after (end date, anchor) in the newest-first order by end
  // date, so a page goes on from the last one answered whatever was added or deleted.
  std::optional<double> afterEndDate;
  std::optional<std::int64_t> afterAnchor;

  static SMPredicate between(double start, double end) {
    SMPredicate p;
    p.startDate = start;
    p.endDate = end;
    return p;
  }
  SMPredicate matching(const SMPredicate& other) const;  // both at once (AND)
  Dictionary toDictionary() const;
  static std::optional<SMPredicate> fromDictionary(const Dictionary& dictionary);
};

// Statistics options, as bits.
enum SMStatisticsOptions : std::int64_t {
  kSMStatisticsAverage = 2,
  kSMStatisticsMin = 4,
  kSMStatisticsMax = 8,
  kSMStatisticsSum = 16,
};

struct SMStatistics {
  double startDate = 0;
  double endDate = 0;
  std::int64_t count = 0;
  std::optional<double> average, minimum, maximum, sum;
  Dictionary toDictionary() const;
  static std::optional<SMStatistics> fromDictionary(const Dictionary& dictionary);
  bool operator==(const SMStatistics&) const = default;
};

// The span of a type's samples: its earliest start and latest end.
struct SMDateRange {
  double startDate = 0;
  double endDate = 0;
  bool operator==(const SMDateRange&) const = default;
};

// A calendar interval of a statistics collection: so many days, weeks or months, or hours.
enum class SMCalendarUnit : std::int64_t { Hour = 0, Day = 1, Week = 2, Month = 3, Year = 4 };
struct SMIntervalComponents {
  SMCalendarUnit unit = SMCalendarUnit::Day;
  std::int64_t count = 1;
};

// ---- activity: the day's rings
//
// A day is known by its cache index: the whole days from 1970-01-01 to it in the calendar
// of a time zone, so the same local day has the same index whatever its length (23 or 25
// hours across a daylight-saving change).
inline constexpr const char* kSMActiveEnergyType = "ActiveEnergyBurned";  // kcal
inline constexpr const char* kSMExerciseTimeType = "ExerciseTime";        // min
inline constexpr const char* kSMStandHourType = "StandHour";              // category 1 stood, 0 idle
inline constexpr const char* kSMStepCountType = "StepCount";
inline constexpr const char* kSMMoveGoalType = "ActivityMoveGoal";        // kcal, in force from its start
inline constexpr const char* kSMWorkoutType = "Workout";
// The first day of the fitness week (1 Sunday .. 7 Saturday), a device setting of the
// health store's domain ("com.orvek.healthd"), and the system notification of its change.
inline constexpr const char* kSMFirstDayOfFitnessWeekKey = "FirstDayOfFitnessWeek";
inline constexpr const char* kSMFirstDayOfFitnessWeekDidChangeNotification = "com.orvek.healthd.FirstDayOfFitnessWeekDidChange";
inline constexpr double kSMDefaultExerciseGoal = 30;                     // minutes
inline constexpr double kSMDefaultStandGoal = 12;                        // hours

// The cache index of the day holding t in the zone (a name ICU knows; "UTC" otherwise
// refused by the callers that check it with SMIsKnownTimeZone).
std::int64_t SMCacheIndexForDate(double t, const std::string& timeZone);
// The local midnight that starts the day of a cache index.
double SMStartOfCacheIndex(std::int64_t index, const std::string& timeZone);
// The starts of `count` days from `first`, with one calendar (a range's day bounds).
std::vector<double> SMStartsOfCacheIndices(std::int64_t first, std::size_t count, const std::string& timeZone);
bool SMIsKnownTimeZone(const std::string& timeZone);
// Samples of the days first..last (inclusive) of the zone.
SMPredicate SMPredicateForDaysBetween(std::int64_t first, std::int64_t last, const std::string& timeZone);

// A day's activity against the goals in force that day. A goal of 0 is no goal.
struct SMActivitySummary {
  std::int64_t cacheIndex = 0;
  double activeEnergy = 0, activeEnergyGoal = 0;        // kcal
  double exerciseMinutes = 0, exerciseGoal = kSMDefaultExerciseGoal;
  double standHours = 0, standGoal = kSMDefaultStandGoal;
  double steps = 0;
  // Completion fractions, 0 with no goal; above 1 past the goal.
  double moveFraction() const { return activeEnergyGoal > 0 ? activeEnergy / activeEnergyGoal : 0; }
  double exerciseFraction() const { return exerciseGoal > 0 ? exerciseMinutes / exerciseGoal : 0; }
  double standFraction() const { return standGoal > 0 ? standHours / standGoal : 0; }
  Dictionary toDictionary() const;
  // Nothing for a record with a missing index or a value that is not a finite, non-negative number.
  static std::optional<SMActivitySummary> fromDictionary(const Dictionary& dictionary);
  bool operator==(const SMActivitySummary&) const = default;
};

// The name a person reads for whoever wrote or asked for health data, known by its bundle
// identifier: an installed app's display name; for a writer the app catalogue does not
// name (an app since deleted, a tool of the system), the words of the identifier's last
// part ("com.example.step-counter" is "Step Counter"); never the identifier itself. An
// empty identifier is "Unknown Source".
std::string SMSourceDisplayName(const std::string& bundleIdentifier);

}  // namespace platform::health
