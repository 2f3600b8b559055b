/*
 * Drives the workout session record from one table, kFields, which gives each optional field its
 * wire number, dictionary key, kind and naming function. Writing, reading and the dictionary loop
 * over that table, while values and presence flags sit in two arrays indexed the same way. Values
 * pass through narrow on their way in, both from the setters and from the wire, so comparison and
 * hashing see one form. The repeated metrics list lies outside the table and is handled separately
 * in each operation.
 */
#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDSessionEvent.h"

#include <utility>

namespace moventa {

namespace pb = platform::protobuf;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using Session = HPRFWorkoutOWDWorkoutSessionEvent;

namespace {

using Names = std::initializer_list<std::pair<std::int32_t, const char*>>;
constexpr Names kStartMethods = {{1, "StartMethodManual"}, {2, "StartMethodVocca"}, {3, "StartMethodQuickStart"}, {4, "StartMethodRemote"}};
constexpr Names kGoalTypes = {{0, "GoalTypeNone"}, {1, "GoalTypeDistance"}, {2, "GoalTypeTime"}, {3, "GoalTypeActiveEnergyBurned"}};
constexpr Names kViewModes = {{1, "SimpleMode"}, {2, "ProMode"}};
constexpr Names kEndMethods = {{0, "EndMethodUnknown"},      {1, "EndMethodSwipe"}, {2, "EndMethodDeeppress"},
                               {3, "EndMethodInterruption"}, {4, "EndMethodVocca"}, {5, "EndMethodErrorStarting"}};

// Returns the first match, or text that keeps the number: end method 9 gives "(unknown: 9)".
std::string sessionEventNameOf(Names names, std::int32_t value) {
  for (const auto& [known, name] : names) {
    if (known == value) return name;
  }
  return "(unknown: " + std::to_string(value) + ")";
}

std::int32_t sessionEventValueOf(Names names, std::string_view name, std::int32_t fallback) {
  for (const auto& [value, known] : names) {
    if (name == known) return value;
  }
  return fallback;
}

// The kind selects how a raw value is narrowed, which writer call is used and how the dictionary
// shows it. All kinds share the same 64-bit storage.
enum class Kind { UInt64, Int32, Bool, Int64 };
// A non-null name marks a field as enumerated. Only then is absent consulted; for the other fields
// its 0 is a filler.
struct Descriptor {
  std::uint32_t number;
  const char* key;
  Kind kind;
  std::string (*name)(std::int32_t);  // enumerated fields
  std::int64_t absent;                // what an absent enumerated field reads as
};
// In field-number order, as Session::Field.
constexpr Descriptor kFields[] = {
    {1, "timestamp", Kind::UInt64, nullptr, 0},
    {10, "startMethod", Kind::Int32, &startMethodAsString, 1},
    {11, "launchedFromVocca", Kind::Bool, nullptr, 0},
    {12, "activityType", Kind::Int32, &activityTypeAsString, 1},
    {13, "goalType", Kind::Int32, &goalTypeAsString, 0},
    {15, "autoPauseEnabled", Kind::Bool, nullptr, 0},
    {16, "isIndoor", Kind::Bool, nullptr, 0},
    {20, "metricViewChangeCount_TwoMinutes", Kind::Int64, nullptr, 0},
    {21, "viewMode", Kind::Int32, &viewModeAsString, 1},
    {22, "preferredMetric", Kind::Int32, &metricTypeAsString, 0},
    {23, "metricChangeCount", Kind::Int64, nullptr, 0},
    {24, "pauseCountDeeppress", Kind::Int64, nullptr, 0},
    {25, "pauseCountAutopause", Kind::Int64, nullptr, 0},
    {26, "pauseCountSwipe", Kind::Int64, nullptr, 0},
    {27, "usedSegments", Kind::Bool, nullptr, 0},
    {30, "endMethod", Kind::Int32, &endMethodAsString, 0},
    {31, "goalCompletionFractionQuarters", Kind::Int64, nullptr, 0},
    {32, "workoutSummaryDidScroll", Kind::Bool, nullptr, 0},
    {33, "workoutSummaryDidSave", Kind::Bool, nullptr, 0},
    {40, "meanSecondsBetweenHeartRateChecks", Kind::Int64, nullptr, 0},
    {41, "stddevSecondsBetweenHeartRateChecks", Kind::Int64, nullptr, 0},
    {42, "percentHeartRateChecksValid", Kind::Int64, nullptr, 0},
};
// This checks the number of entries, not their order. The table is indexed by Session::Field, so a
// new field must take the same position in both, or getters and setters would use another field's
// kind and default.
static_assert(std::size(kFields) == Session::kFieldCount);
// Kept out of kFields because a repeated field has neither a single value nor a presence flag.
constexpr std::uint32_t kMetricsNumber = 14;

// A raw varint as the field's kind keeps it.
std::int64_t narrow(Kind kind, std::uint64_t raw) {
  // Int32 keeps the low 32 bits with their sign, so 0xFFFFFFFF becomes -1. Bool folds any nonzero
  // value to 1, so 7 becomes 1. The 64-bit kinds keep their bits, with large unsigned values held
  // as negative numbers.
  switch (kind) {
    case Kind::Int32: return static_cast<std::int32_t>(raw);
    case Kind::Bool: return raw != 0;
    default: return static_cast<std::int64_t>(raw);
  }
}

}  // namespace

std::string startMethodAsString(std::int32_t value) { return sessionEventNameOf(kStartMethods, value); }
std::string goalTypeAsString(std::int32_t value) { return sessionEventNameOf(kGoalTypes, value); }
std::string viewModeAsString(std::int32_t value) { return sessionEventNameOf(kViewModes, value); }
std::string endMethodAsString(std::int32_t value) { return sessionEventNameOf(kEndMethods, value); }
// The fallbacks 1, 0, 1 and 0 match the absent column of the corresponding entries in kFields.
std::int32_t StringAsStartMethod(std::string_view name) { return sessionEventValueOf(kStartMethods, name, 1); }
std::int32_t StringAsGoalType(std::string_view name) { return sessionEventValueOf(kGoalTypes, name, 0); }
std::int32_t StringAsViewMode(std::string_view name) { return sessionEventValueOf(kViewModes, name, 1); }
std::int32_t StringAsEndMethod(std::string_view name) { return sessionEventValueOf(kEndMethods, name, 0); }

// An absent view mode reads as 1 whatever its slot holds. A field that is not enumerated returns
// its slot, which is 0 until set but keeps the old value after its flag is cleared.
std::int64_t Session::value(Field field) const {
  const Descriptor& d = kFields[field];
  if (d.name && !has_[field]) return d.absent;
  return values_[field];
}

// Narrowing here as the reader does means a record filled by setters equals the same record read
// from the wire.
void Session::set(Field field, std::int64_t value) {
  values_[field] = narrow(kFields[field].kind, static_cast<std::uint64_t>(value));
  has_[field] = true;
}

std::int32_t Session::metricsAtIndex(std::size_t index) const {
  if (index >= metrics_.size()) {
    throw std::out_of_range("idx (" + std::to_string(index) + ") is out of range (" + std::to_string(metrics_.size()) + ")");
  }
  return metrics_[index];
}

void Session::writeTo(pb::DataWriter& writer) const {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const Descriptor& d = kFields[i];
    // The metrics have number 14, so they go out when the loop reaches 15, after 13. This comes
    // before the presence test because they must be written even when field 15 is absent.
    if (d.number == 15) {
      for (std::int32_t metric : metrics_) writer.writeInt32(kMetricsNumber, metric);
    }
    if (!has_[i]) continue;
    switch (d.kind) {
      case Kind::UInt64: writer.writeUInt64(d.number, static_cast<std::uint64_t>(values_[i])); break;
      case Kind::Int32: writer.writeInt32(d.number, static_cast<std::int32_t>(values_[i])); break;
      case Kind::Bool: writer.writeBool(d.number, values_[i] != 0); break;
      case Kind::Int64: writer.writeInt64(d.number, values_[i]); break;
    }
  }
}

bool HPRFWorkoutOWDWorkoutSessionEventReadFrom(Session& record, pb::DataReader& reader) {
  while (reader.hasMore() && !reader.hasError()) {
    const std::uint64_t key = reader.readVarint();
    if (reader.hasError() || (key & 7) == 4) break;
    const std::uint64_t number = key >> 3;
    const auto wire = static_cast<pb::WireType>(key & 7);
    if (number == kMetricsNumber) {
      // Both encodings append: a packed run adds all its elements, any other wire type adds one
      // varint. The two may be mixed in one record.
      if (wire == pb::WireType::LengthDelimited) {
        // A packed run: its elements up to the end its length gives.
        const std::uint64_t length = reader.readVarint();
        // Checking the length against what remains keeps the end position below within the data,
        // however large the length read.
        if (reader.hasError() || length > reader.remaining()) return false;
        const std::size_t end = reader.position() + static_cast<std::size_t>(length);
        while (reader.position() < end && !reader.hasError()) record.metrics_.push_back(static_cast<std::int32_t>(reader.readVarint()));
        // An element may run over the end of the run: with a length of 1 and a two-byte varint the
        // position ends one past it, and the read fails. The element has already been appended by
        // then.
        if (reader.position() > end) return false;
      } else {
        record.metrics_.push_back(static_cast<std::int32_t>(reader.readVarint()));
      }
      continue;
    }
    bool known = false;
    for (std::size_t i = 0; i < Session::kFieldCount; ++i) {
      if (kFields[i].number != number) continue;
      known = true;
      // The flag is set before the value is read, so a field cut short by the end of the data is
      // still present, though the function returns false.
      record.has_[i] = true;
      record.values_[i] = narrow(kFields[i].kind, reader.readVarint());
      break;
    }
    // The number is tested before it is cast to 32 bits, so an oversized one fails the read
    // instead of being skipped under a different number.
    if (!known && (number > 0xFFFFFFFFu || !reader.skipField(pb::Tag{static_cast<std::uint32_t>(number), wire}))) return false;
  }
  return !reader.hasError();
}

bool Session::readFrom(pb::DataReader& reader) { return HPRFWorkoutOWDWorkoutSessionEventReadFrom(*this, reader); }

Dictionary Session::dictionaryRepresentation() const {
  Dictionary d;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const Descriptor& f = kFields[i];
    // The list takes its place before field 15, as in writing, and an empty list adds no key.
    if (f.number == 15 && !metrics_.empty()) {
      Array names;
      for (std::int32_t metric : metrics_) names.push_back(Value(metricTypeAsString(metric)));
      d.set("metrics", Value(std::move(names)));
    }
    if (!has_[i]) continue;
    // The name test comes first because enumerated fields also have kind Int32 and would otherwise
    // be shown as numbers.
    if (f.name) {
      d.set(f.key, Value(f.name(static_cast<std::int32_t>(values_[i]))));
    } else if (f.kind == Kind::Bool) {
      d.set(f.key, Value(values_[i] != 0));
    } else if (f.kind == Kind::UInt64) {
      // Casting back restores timestamps above the signed range, which are stored as negative
      // numbers.
      d.set(f.key, Value(static_cast<std::uint64_t>(values_[i])));
    } else {
      d.set(f.key, Value(values_[i]));
    }
  }
  return d;
}

std::shared_ptr<pb::Codable> Session::copy() const { return std::make_shared<Session>(*this); }

// Present fields overwrite the target's, and a non-empty metrics list replaces its list. With
// metrics 5 here and 1, 2 in the target, the target ends with 5 alone; an empty list here leaves
// 1, 2.
void Session::copyTo(pb::Codable& other) const {
  auto* o = pb::sameClass(*this, other);
  if (!o) return;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (!has_[i]) continue;
    o->values_[i] = values_[i];
    o->has_[i] = true;
  }
  if (!metrics_.empty()) o->metrics_ = metrics_;
}

// Unlike copyTo, the metrics are appended: 1, 2 here merged with 5 gives 1, 2, 5. Merging the same
// record twice therefore repeats its metrics.
void Session::mergeFrom(const pb::Codable& other) {
  const auto* o = pb::sameClass(*this, other);
  if (!o) return;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (!o->has_[i]) continue;
    values_[i] = o->values_[i];
    has_[i] = true;
  }
  metrics_.insert(metrics_.end(), o->metrics_.begin(), o->metrics_.end());
}

// Values are compared only where both flags are set, so a value left in an absent field's slot
// does not matter. The metrics must match in order as well as content.
bool Session::isEqual(const pb::Codable& other) const {
  const auto* o = pb::sameClass(*this, other);
  if (!o || metrics_ != o->metrics_) return false;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (has_[i] != o->has_[i]) return false;
    if (has_[i] && values_[i] != o->values_[i]) return false;
  }
  return true;
}

// Skipping absent fields keeps the hash consistent with isEqual.
std::uint64_t Session::hash() const {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (has_[i]) h ^= pb::hashInteger(static_cast<std::uint64_t>(values_[i]));
  }
  // The list hash starts from the size and depends on order: metrics 1, 5 give 2*31+1=63, then
  // 63*31+5=1958, while 5, 1 give 2078.
  std::uint64_t list = metrics_.size();
  for (std::int32_t metric : metrics_) list = list * 31 + static_cast<std::uint64_t>(static_cast<std::int64_t>(metric));
  return h ^ list;
}

}  // namespace moventa
