// The workout session record: how one workout was started and ended, its kind and goal,
// the metrics shown, pauses by kind, the summary's use and the heart-rate checks. Nothing
// fills or submits it yet; it reads, writes, names, compares and merges as the metric
// change record does (HPRFWorkoutOWDRecords.h). Its one repeated field, the metrics, is
// written one field 14 per element and read packed or not.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDRecords.h"

namespace moventa {

// There is no 0 here, nor in ViewMode. An absent field of either type reads as 1, so callers that
// must tell "manual" from "not recorded" have to ask the has method.
enum StartMethod : std::int32_t { StartMethodManual = 1, StartMethodVocca = 2, StartMethodQuickStart = 3, StartMethodRemote = 4 };
enum GoalType : std::int32_t { GoalTypeNone = 0, GoalTypeDistance = 1, GoalTypeTime = 2, GoalTypeActiveEnergyBurned = 3 };
enum ViewMode : std::int32_t { SimpleMode = 1, ProMode = 2 };
enum EndMethod : std::int32_t {
  EndMethodUnknown = 0,
  EndMethodSwipe = 1,
  EndMethodDeeppress = 2,
  EndMethodInterruption = 3,
  EndMethodVocca = 4,
  EndMethodErrorStarting = 5,
};

// An unlisted number is put into the returned text rather than rejected. The field table points to
// these functions, so their signature must stay as it is.
std::string startMethodAsString(std::int32_t value);
std::string goalTypeAsString(std::int32_t value);
std::string viewModeAsString(std::int32_t value);
std::string endMethodAsString(std::int32_t value);
// Names must match exactly, case included. Anything else gives 1, 0, 1 and 0 in the order declared
// here, so an unknown name cannot be told from the default.
std::int32_t StringAsStartMethod(std::string_view name);
std::int32_t StringAsGoalType(std::string_view name);
std::int32_t StringAsViewMode(std::string_view name);
std::int32_t StringAsEndMethod(std::string_view name);

// Stores every optional field as a 64-bit integer plus a presence flag, both indexed by Field, and
// offers typed accessors on top. The typed methods go through value, set, has and setHas, so the
// rules for narrowing and defaults live in one place. The metrics list stands apart, with its own
// methods and no flag.
class HPRFWorkoutOWDWorkoutSessionEvent final : public platform::protobuf::Codable {
 public:
  // The optional fields, in field-number order.
  enum Field : std::size_t {
    // These are array positions, not wire numbers: kGoalType is 4 while its wire number is 13.
    // kFieldCount must stay last, since it sizes both arrays and is checked against the field
    // table.
    kTimestamp, kStartMethod, kLaunchedFromVocca, kActivityType, kGoalType, kAutoPauseEnabled, kIsIndoor,
    kMetricViewChangeCountTwoMinutes, kViewMode, kPreferredMetric, kMetricChangeCount, kPauseCountDeeppress,
    kPauseCountAutopause, kPauseCountSwipe, kUsedSegments, kEndMethod, kGoalCompletionFractionQuarters,
    kWorkoutSummaryDidScroll, kWorkoutSummaryDidSave, kMeanSecondsBetweenHeartRateChecks,
    kStddevSecondsBetweenHeartRateChecks, kPercentHeartRateChecksValid, kFieldCount
  };

// Makes four methods for each field: for kGoalType they are goalType, setGoalType, hasGoalType and
// setHasGoalType. The casts carry a 64-bit unsigned timestamp through signed storage and back
// unchanged.
#define HPRF_SESSION_FIELD(Type, getter, Setter, field)                          \
  Type getter() const { return static_cast<Type>(value(field)); }                \
  void set##Setter(Type v) { set(field, static_cast<std::int64_t>(v)); }        \
  bool has##Setter() const { return has(field); }                                \
  void setHas##Setter(bool h) { setHas(field, h); }
  // The type given here has to fit the kind the field table lists for the same field, because set
  // narrows by the kind before the getter casts to the type.
  HPRF_SESSION_FIELD(std::uint64_t, timestamp, Timestamp, kTimestamp)
  HPRF_SESSION_FIELD(std::int32_t, startMethod, StartMethod, kStartMethod)
  HPRF_SESSION_FIELD(bool, launchedFromVocca, LaunchedFromVocca, kLaunchedFromVocca)
  HPRF_SESSION_FIELD(std::int32_t, activityType, ActivityType, kActivityType)
  HPRF_SESSION_FIELD(std::int32_t, goalType, GoalType, kGoalType)
  HPRF_SESSION_FIELD(bool, autoPauseEnabled, AutoPauseEnabled, kAutoPauseEnabled)
  HPRF_SESSION_FIELD(bool, isIndoor, IsIndoor, kIsIndoor)
  HPRF_SESSION_FIELD(std::int64_t, metricViewChangeCountTwoMinutes, MetricViewChangeCountTwoMinutes, kMetricViewChangeCountTwoMinutes)
  HPRF_SESSION_FIELD(std::int32_t, viewMode, ViewMode, kViewMode)
  HPRF_SESSION_FIELD(std::int32_t, preferredMetric, PreferredMetric, kPreferredMetric)
  HPRF_SESSION_FIELD(std::int64_t, metricChangeCount, MetricChangeCount, kMetricChangeCount)
  HPRF_SESSION_FIELD(std::int64_t, pauseCountDeeppress, PauseCountDeeppress, kPauseCountDeeppress)
  HPRF_SESSION_FIELD(std::int64_t, pauseCountAutopause, PauseCountAutopause, kPauseCountAutopause)
  HPRF_SESSION_FIELD(std::int64_t, pauseCountSwipe, PauseCountSwipe, kPauseCountSwipe)
  HPRF_SESSION_FIELD(bool, usedSegments, UsedSegments, kUsedSegments)
  HPRF_SESSION_FIELD(std::int32_t, endMethod, EndMethod, kEndMethod)
  HPRF_SESSION_FIELD(std::int64_t, goalCompletionFractionQuarters, GoalCompletionFractionQuarters, kGoalCompletionFractionQuarters)
  HPRF_SESSION_FIELD(bool, workoutSummaryDidScroll, WorkoutSummaryDidScroll, kWorkoutSummaryDidScroll)
  HPRF_SESSION_FIELD(bool, workoutSummaryDidSave, WorkoutSummaryDidSave, kWorkoutSummaryDidSave)
  HPRF_SESSION_FIELD(std::int64_t, meanSecondsBetweenHeartRateChecks, MeanSecondsBetweenHeartRateChecks, kMeanSecondsBetweenHeartRateChecks)
  HPRF_SESSION_FIELD(std::int64_t, stddevSecondsBetweenHeartRateChecks, StddevSecondsBetweenHeartRateChecks,
                     kStddevSecondsBetweenHeartRateChecks)
  HPRF_SESSION_FIELD(std::int64_t, percentHeartRateChecksValid, PercentHeartRateChecksValid, kPercentHeartRateChecksValid)
#undef HPRF_SESSION_FIELD

  // The getter of a field: its stored value, or for an absent enumerated field its default.
  std::int64_t value(Field field) const;
  // Narrows the value to the field's kind and marks the field present, even when the value is 0.
  void set(Field field, std::int64_t value);
  bool has(Field field) const { return has_[field]; }
  // Changes only the flag. Clearing it keeps the stored value, and setting it on an untouched
  // field makes a 0 present: viewMode then reads 0 instead of its default 1, and that 0 is
  // written.
  void setHas(Field field, bool has) { has_[field] = has; }

  std::size_t metricsCount() const { return metrics_.size(); }
  // The pointer is into the vector, so adding, replacing or clearing metrics can invalidate it.
  // Read at most metricsCount elements from it.
  const std::int32_t* metrics() const { return metrics_.data(); }
  // std::out_of_range "idx (I) is out of range (N)" past the end.
  std::int32_t metricsAtIndex(std::size_t index) const;
  // Any number is accepted and kept, duplicates included; one outside the metric types is named
  // "(unknown: N)" in the dictionary.
  void addMetrics(std::int32_t value) { metrics_.push_back(value); }
  // Swapping with an empty temporary also releases the memory, which a plain clear would keep as
  // capacity.
  void clearMetrics() { std::vector<std::int32_t>().swap(metrics_); }
  // Replaces the list with copies of the given elements. The source must not be this record's own
  // metrics, since assigning a vector from its own range is not allowed.
  void setMetrics(const std::int32_t* values, std::size_t count) { metrics_.assign(values, values + count); }

  std::string className() const override { return "HPRFWorkoutOWDWorkoutSessionEvent"; }
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  // The reader needs access to the private arrays because it finds fields by wire number and
  // stores them directly, without the setters.
  friend bool HPRFWorkoutOWDWorkoutSessionEventReadFrom(HPRFWorkoutOWDWorkoutSessionEvent&, platform::protobuf::DataReader&);
  // Starts at zero, so a numeric or boolean field never set reads as 0 or false.
  std::array<std::int64_t, kFieldCount> values_{};
  std::array<bool, kFieldCount> has_{};
  // An empty list is the same as no metrics: nothing is written, and there is no way to record a
  // present but empty list.
  std::vector<std::int32_t> metrics_;
};

// Reads on top of what the record holds: single fields are overwritten and metrics appended, so
// start from a new record for a clean decode. On false, whatever was read before the failure
// remains in the record.
bool HPRFWorkoutOWDWorkoutSessionEventReadFrom(HPRFWorkoutOWDWorkoutSessionEvent& record, platform::protobuf::DataReader& reader);

}  // namespace moventa
