// The workout diagnostics records the workout pane sends the metrics and counters service
// (component 66): the metric change (a metric switched on or off for one kind of workout,
// metric 0x420001). Five optional varint fields, each with its presence flag; a value
// outside an enumeration is kept as it is and named "(unknown: N)".
//
// Reading follows the records' own rule: a key of one of the record's fields sets the
// field's flag and reads one varint whatever wire type the key carries; any other field is
// skipped by its wire type; an end-group key ends the record. It fails when the data ends
// inside a value or a field cannot be skipped, keeping what was read until then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace moventa {

inline constexpr std::uint16_t kWorkoutDiagnosticsComponent = 66;
inline constexpr std::uint32_t kWorkoutMetricChangeMetricID = 0x420001;

enum ChangeType : std::int32_t { ChangeTypeAdded = 1, ChangeTypeRemoved = 2 };
enum MetricType : std::int32_t {
  MetricTypeNone = 0,
  MetricTypeDistance = 1,
  MetricTypeActiveEnergyBurned = 2,
  MetricTypeDuration = 3,
  MetricTypeCurrentPace = 4,
  MetricTypeHeartRate = 5,
  MetricTypeClock = 6,
  MetricTypeTotalEnergyBurned = 7,
  MetricTypeAveragePage = 8,
  MetricTypeLaps = 9,
};
enum ActivityType : std::int32_t {
  WorkoutWalking = 1,
  WorkoutRunning = 2,
  WorkoutCycling = 3,
  WorkoutElliptical = 4,
  WorkoutRowing = 5,
  WorkoutStairClimbing = 6,
  WorkoutOther = 3000,
};

std::string changeTypeAsString(std::int32_t value);
std::string metricTypeAsString(std::int32_t value);
std::string activityTypeAsString(std::int32_t value);
// The value named exactly so; else 1, 0 and 1.
std::int32_t StringAsChangeType(std::string_view name);
std::int32_t StringAsMetricType(std::string_view name);
std::int32_t StringAsActivityType(std::string_view name);

class HPRFWorkoutOWDWorkoutMetricChangeEvent final : public platform::protobuf::Codable {
 public:
  std::uint64_t timestamp() const { return timestamp_.value(); }
  void setTimestamp(std::uint64_t value) { timestamp_.set(value); }
  bool hasTimestamp() const { return timestamp_.has(); }
  void setHasTimestamp(bool has) { timestamp_.setHas(has); }

  std::int32_t changeType() const { return changeType_.has() ? changeType_.value() : ChangeTypeAdded; }
  void setChangeType(std::int32_t value) { changeType_.set(value); }
  bool hasChangeType() const { return changeType_.has(); }
  void setHasChangeType(bool has) { changeType_.setHas(has); }

  std::int32_t metricType() const { return metricType_.has() ? metricType_.value() : MetricTypeNone; }
  void setMetricType(std::int32_t value) { metricType_.set(value); }
  bool hasMetricType() const { return metricType_.has(); }
  void setHasMetricType(bool has) { metricType_.setHas(has); }

  std::int32_t activityType() const { return activityType_.has() ? activityType_.value() : WorkoutWalking; }
  void setActivityType(std::int32_t value) { activityType_.set(value); }
  bool hasActivityType() const { return activityType_.has(); }
  void setHasActivityType(bool has) { activityType_.setHas(has); }

  bool isIndoor() const { return isIndoor_.value(); }
  void setIsIndoor(bool value) { isIndoor_.set(value); }
  bool hasIsIndoor() const { return isIndoor_.has(); }
  void setHasIsIndoor(bool has) { isIndoor_.setHas(has); }

  std::string className() const override { return "HPRFWorkoutOWDWorkoutMetricChangeEvent"; }
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<std::uint64_t> timestamp_;
  platform::protobuf::OptionalField<std::int32_t> changeType_;
  platform::protobuf::OptionalField<std::int32_t> metricType_;
  platform::protobuf::OptionalField<std::int32_t> activityType_;
  platform::protobuf::OptionalField<bool> isIndoor_;
};

bool HPRFWorkoutOWDWorkoutMetricChangeEventReadFrom(HPRFWorkoutOWDWorkoutMetricChangeEvent& record,
                                                    platform::protobuf::DataReader& reader);

}  // namespace moventa
