// The fitness library's workout settings: the kinds of workout (activity types) and, per
// kind, the metrics the wrist device's workout application shows, in order.
//
// Contract:
// - A kind's enabled metrics are one key of the active watch's synced workout domain
//   kFIKestrowDomain ("EnabledMetrics-<identifier>-indoor|outdoor", an array of metric
//   numbers). Each change is written as that one key, flushed and sent to the watch as that
//   one key, so the list is old or new whole on both sides. A stored value that is not a
//   list of known metrics without repeats (as another process or the watch may leave it)
//   reads as the kind's defaults and is not written back until the user changes the list.
// - The disabled metrics are the others, always in the fixed order kFIWorkoutMetricOrder.
// - Between kFIMinimumEnabledMetrics and kFIMaximumEnabledMetrics metrics are enabled;
//   the limits count only the metrics the caller lists (`unlisted` names the others, such
//   as elevation on a watch without it), so a hidden metric neither takes a place nor
//   lets one more in.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::health {

inline constexpr const char* kFIKestrowDomain = "com.orvek.vesklifestyle.kestrowapp";
inline constexpr std::size_t kFIMinimumEnabledMetrics = 2;
inline constexpr std::size_t kFIMaximumEnabledMetrics = 5;
// The phone's fitness privacy choices: "HeartRateEnabled" (absent: measured).
inline constexpr const char* kFIPrivacyDomain = "com.orvek.fitness.privacy";
inline constexpr const char* kFIHeartRateEnabledKey = "HeartRateEnabled";

// Whether the wrist device measures heart rate.
bool FIHeartRateMeasurementEnabled();

// Metric numbers: 1 distance, 2 active energy, 3 duration, 4 current pace, 5 heart rate,
// 7 total energy, 8 average pace, 9 laps, 10 elevation.
extern const std::vector<std::int64_t> kFIWorkoutMetricOrder;

// Health-store workout activity identifiers: 13 cycling, 16 elliptical, 35 rowing, 37
// running, 44 stair climbing, 52 walking, 70 wheelchair walk pace, 71 wheelchair run pace,
// 3000 other.
struct FIWorkoutActivityType {
  std::int64_t identifier = 3000;
  std::int64_t swimmingLocationType = 0;
  bool isIndoor = false;
  bool operator==(const FIWorkoutActivityType&) const = default;

  std::string localizedName() const;
  // The types a workout can be, for a wheelchair user or not; then the wheelchair types.
  static std::vector<FIWorkoutActivityType> supportedTypes(bool wheelchairUser);
  static std::vector<FIWorkoutActivityType> wheelchairTypes();
};

class FIWorkoutSettingsManager {
 public:
  explicit FIWorkoutSettingsManager(FIWorkoutActivityType type);
  const FIWorkoutActivityType& activityType() const { return type_; }
  std::string storageKey() const;

  std::vector<std::int64_t> enabledMetrics() const;
  std::vector<std::int64_t> disabledMetrics() const;
  bool isMetricEnabled(std::int64_t metric) const;
  // Whether anything changed (and was stored and sent): false for a metric already so, an
  // unknown one, one past the limits, or a store that refused the write.
  bool setMetricEnabled(std::int64_t metric, bool enabled, const std::set<std::int64_t>& unlisted = {});
  // Where the metric stands among the listed disabled metrics once disabled.
  std::size_t disabledIndexForMetric(std::int64_t metric, const std::set<std::int64_t>& unlisted = {}) const;
  // Moves an enabled metric to the index among the listed enabled metrics.
  bool moveMetricToIndex(std::int64_t metric, std::size_t index, const std::set<std::int64_t>& unlisted = {});

  static std::vector<std::int64_t> defaultMetrics(const FIWorkoutActivityType& type);

 private:
  bool store(const std::vector<std::int64_t>& metrics);

  FIWorkoutActivityType type_;
};

}  // namespace platform::health
