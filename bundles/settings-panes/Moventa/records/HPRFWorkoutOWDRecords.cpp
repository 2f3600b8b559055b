/*
 * Encodes, decodes, names, compares and merges the workout metric change record, and maps its
 * enumerations to names and back. Two small lookups over constant tables serve all the name
 * functions, which dictionaryRepresentation uses for readable output. Decoding goes through one
 * free function that fills the record by its public setters, so each field read also becomes
 * present. Presence decides what is written, listed and merged, so an absent field differs from
 * one set to zero.
 */
#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDRecords.h"

#include <array>
#include <utility>

namespace moventa {

namespace pb = platform::protobuf;
using platform::Dictionary;
using platform::Value;

namespace {

using Names = std::initializer_list<std::pair<std::int32_t, const char*>>;
constexpr Names kChangeTypes = {{1, "ChangeTypeAdded"}, {2, "ChangeTypeRemoved"}};
constexpr Names kMetricTypes = {{0, "MetricTypeNone"},         {1, "MetricTypeDistance"},
                                {2, "MetricTypeActiveEnergyBurned"}, {3, "MetricTypeDuration"},
                                {4, "MetricTypeCurrentPace"},  {5, "MetricTypeHeartRate"},
                                {6, "MetricTypeClock"},        {7, "MetricTypeTotalEnergyBurned"},
                                {8, "MetricTypeAveragePage"},  {9, "MetricTypeLaps"}};
constexpr Names kActivityTypes = {{1, "WorkoutWalking"},    {2, "WorkoutRunning"}, {3, "WorkoutCycling"},
                                  {4, "WorkoutElliptical"}, {5, "WorkoutRowing"},  {6, "WorkoutStairClimbing"},
                                  {3000, "WorkoutOther"}};

// Scans the table in order and returns the first match. An unlisted number stays visible in the
// text: metric type 12 gives "(unknown: 12)".
std::string nameOf(Names names, std::int32_t value) {
  for (const auto& [known, name] : names) {
    if (known == value) return name;
  }
  return "(unknown: " + std::to_string(value) + ")";
}

// Matches the whole name, case included. The text nameOf makes for an unlisted number is not
// parsed back, so "(unknown: 12)" yields the fallback and the number is lost.
std::int32_t valueOf(Names names, std::string_view name, std::int32_t fallback) {
  for (const auto& [value, known] : names) {
    if (name == known) return value;
  }
  return fallback;
}

}  // namespace

std::string changeTypeAsString(std::int32_t value) { return nameOf(kChangeTypes, value); }
std::string metricTypeAsString(std::int32_t value) { return nameOf(kMetricTypes, value); }
std::string activityTypeAsString(std::int32_t value) { return nameOf(kActivityTypes, value); }
// The fallbacks 1, 0 and 1 are the same values the record's getters give for an absent change,
// metric and activity type.
std::int32_t StringAsChangeType(std::string_view name) { return valueOf(kChangeTypes, name, 1); }
std::int32_t StringAsMetricType(std::string_view name) { return valueOf(kMetricTypes, name, 0); }
std::int32_t StringAsActivityType(std::string_view name) { return valueOf(kActivityTypes, name, 1); }

// Writes present fields in ascending field number. A field set to 0 or false is still written, so
// its presence survives a round trip.
void HPRFWorkoutOWDWorkoutMetricChangeEvent::writeTo(pb::DataWriter& writer) const {
  if (timestamp_.has()) writer.writeUInt64(1, timestamp_.value());
  if (changeType_.has()) writer.writeInt32(2, changeType_.value());
  if (metricType_.has()) writer.writeInt32(3, metricType_.value());
  if (activityType_.has()) writer.writeInt32(4, activityType_.value());
  if (isIndoor_.has()) writer.writeBool(5, isIndoor_.value());
}

// Fields are added to whatever the record already holds; nothing is cleared first, and a field
// that occurs twice keeps its last value.
bool HPRFWorkoutOWDWorkoutMetricChangeEventReadFrom(HPRFWorkoutOWDWorkoutMetricChangeEvent& record, pb::DataReader& reader) {
  while (reader.hasMore() && !reader.hasError()) {
    // The key holds the field number above three bits of wire type: key 16 is field 2 with type 0,
    // the change type.
    const std::uint64_t key = reader.readVarint();
    // Wire type 4 ends a group. Key 12, field 1 with type 4, therefore stops the loop without
    // touching the timestamp, and the result is still true.
    if (reader.hasError() || (key & 7) == 4) break;
    const std::uint64_t field = key >> 3;
    // A field of the record is one varint whatever wire type its key names; a value cut
    // short reads as 0, and the field is still present.
    switch (field) {
      case 1: record.setTimestamp(reader.readVarint()); break;
      // The cast keeps the low 32 bits, so a negative value sign-extended to 64 bits on the wire
      // comes back as the same negative number.
      case 2: record.setChangeType(static_cast<std::int32_t>(reader.readVarint())); break;
      case 3: record.setMetricType(static_cast<std::int32_t>(reader.readVarint())); break;
      case 4: record.setActivityType(static_cast<std::int32_t>(reader.readVarint())); break;
      case 5: record.setIsIndoor(reader.readVarint() != 0); break;
      default:
        // The range test must come before the cast to 32 bits, which would otherwise turn field
        // 0x100000001 into field 1 in the tag.
        if (field > 0xFFFFFFFFu ||
            !reader.skipField(pb::Tag{static_cast<std::uint32_t>(field), static_cast<pb::WireType>(key & 7)})) {
          return false;
        }
    }
  }
  return !reader.hasError();
}

bool HPRFWorkoutOWDWorkoutMetricChangeEvent::readFrom(pb::DataReader& reader) {
  return HPRFWorkoutOWDWorkoutMetricChangeEventReadFrom(*this, reader);
}

// Enumerated fields appear by name, the timestamp and the indoor flag as plain values. Absent
// fields get no key.
Dictionary HPRFWorkoutOWDWorkoutMetricChangeEvent::dictionaryRepresentation() const {
  Dictionary d;
  if (timestamp_.has()) d.set("timestamp", Value(timestamp_.value()));
  if (changeType_.has()) d.set("changeType", Value(changeTypeAsString(changeType_.value())));
  if (metricType_.has()) d.set("metricType", Value(metricTypeAsString(metricType_.value())));
  if (activityType_.has()) d.set("activityType", Value(activityTypeAsString(activityType_.value())));
  if (isIndoor_.has()) d.set("isIndoor", Value(isIndoor_.value()));
  return d;
}

std::shared_ptr<pb::Codable> HPRFWorkoutOWDWorkoutMetricChangeEvent::copy() const {
  return std::make_shared<HPRFWorkoutOWDWorkoutMetricChangeEvent>(*this);
}

// Copying is a merge into the target: fields absent here keep the value the target already had. A
// target of another class is left alone.
void HPRFWorkoutOWDWorkoutMetricChangeEvent::copyTo(pb::Codable& other) const {
  if (auto* o = pb::sameClass(*this, other)) o->mergeFrom(*this);
}

void HPRFWorkoutOWDWorkoutMetricChangeEvent::mergeFrom(const pb::Codable& other) {
  const auto* o = pb::sameClass(*this, other);
  if (!o) return;
  pb::takeIfPresent(timestamp_, o->timestamp_);
  pb::takeIfPresent(changeType_, o->changeType_);
  pb::takeIfPresent(metricType_, o->metricType_);
  pb::takeIfPresent(activityType_, o->activityType_);
  pb::takeIfPresent(isIndoor_, o->isIndoor_);
}

bool HPRFWorkoutOWDWorkoutMetricChangeEvent::isEqual(const pb::Codable& other) const {
  const auto* o = pb::sameClass(*this, other);
  return o && timestamp_ == o->timestamp_ && changeType_ == o->changeType_ && metricType_ == o->metricType_ &&
         activityType_ == o->activityType_ && isIndoor_ == o->isIndoor_;
}

// Combined by XOR, so the order of the terms has no effect. A field added to isEqual may be left
// out here, but a field hashed here must also be compared there, or equal records could hash
// differently.
std::uint64_t HPRFWorkoutOWDWorkoutMetricChangeEvent::hash() const {
  return pb::hashField(timestamp_) ^ pb::hashField(changeType_) ^ pb::hashField(metricType_) ^
         pb::hashField(activityType_) ^ pb::hashField(isIndoor_);
}

}  // namespace moventa
