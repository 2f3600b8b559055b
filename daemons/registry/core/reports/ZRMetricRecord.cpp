/*
 * Stores, encodes, compares and submits metric records whose fields are described by a table
 * instead of by members. Slot i holds the value of table entry i, and accessors find it by field
 * number; encoding, decoding and the dictionary form walk the same table. Submission wraps a
 * record in a container with both its dictionary and its encoded bytes and sends it over one
 * shared connection, either at once or from the background queue. Helpers convert durations,
 * counts and device properties into field values.
 */
#include "daemons/registry/core/reports/ZRMetricRecord.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <utility>

#include "daemons/registry/core/reports/ZRPairingReport.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry/RegistryNames.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;

// The table must outlive the record, which keeps a view of it. One slot is made per entry, and
// that equal length is what lets the loops below use one index for both.
ZRMetricRecord::ZRMetricRecord(std::span<const ZRMetricField> fields) : fields_(fields), slots_(fields.size()) {}

std::size_t ZRMetricRecord::indexOf(std::uint32_t number) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].number == number) return i;
  }
  // The size is one past the last slot, so callers that pass it to at() get an exception rather
  // than another field's slot.
  return fields_.size();
}

std::uint64_t ZRMetricRecord::scalar(std::uint32_t number) const {
  const auto& slot = slots_.at(indexOf(number));
  return slot.has ? slot.value : 0;
}

void ZRMetricRecord::setScalar(std::uint32_t number, std::uint64_t value) {
  auto& slot = slots_.at(indexOf(number));
  slot.value = value;
  slot.has = true;
}

bool ZRMetricRecord::hasScalar(std::uint32_t number) const { return slots_.at(indexOf(number)).has; }

// Leaves the value alone, so a cleared field still holds its old number; readers must test the
// flag first, as scalar() does.
void ZRMetricRecord::setHasScalar(std::uint32_t number, bool has) { slots_.at(indexOf(number)).has = has; }

const std::optional<std::string>& ZRMetricRecord::string(std::uint32_t number) const {
  return slots_.at(indexOf(number)).text;
}

void ZRMetricRecord::setString(std::uint32_t number, std::optional<std::string> value) {
  slots_.at(indexOf(number)).text = std::move(value);
}

void ZRMetricRecord::writeTo(DataWriter& writer) const {
  // The tables list fields in ascending number.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& field = fields_[i];
    const auto& slot = slots_[i];
    // Presence decides, not the value: a present 0 or false is written, although such values are
    // often omitted in protobuf.
    switch (field.type) {
      case ZRMetricFieldType::UInt32:
        if (slot.has) writer.writeUInt32(field.number, static_cast<std::uint32_t>(slot.value));
        break;
      case ZRMetricFieldType::UInt64:
        if (slot.has) writer.writeUInt64(field.number, slot.value);
        break;
      case ZRMetricFieldType::Bool:
        if (slot.has) writer.writeBool(field.number, slot.value != 0);
        break;
      case ZRMetricFieldType::String:
        if (slot.text) writer.writeString(field.number, *slot.text);
        break;
    }
  }
}

// Nothing is cleared first, so fields the input lacks keep their earlier values, and a field that
// occurs twice ends with the last one. After a failure, fields read up to then stay changed.
bool ZRMetricRecord::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const auto& field = fields_[i];
      auto& slot = slots_[i];
      const bool isString = field.type == ZRMetricFieldType::String;
      // The tag combines number and wire type: field 5 as a string is 5 * 8 + 2 = 42, as a varint
      // 40. A known number with the wrong wire type therefore matches no entry and is treated as
      // unknown.
      if (tag != (isString ? lengthDelimitedTag(field.number) : varintTag(field.number))) continue;
      switch (field.type) {
        case ZRMetricFieldType::UInt32: slot.value = reader.readUInt32(); break;
        case ZRMetricFieldType::UInt64: slot.value = reader.readUInt64(); break;
        case ZRMetricFieldType::Bool: slot.value = reader.readBool() ? 1 : 0; break;
        case ZRMetricFieldType::String: slot.text = reader.readString(); break;
      }
      // A string's presence is its text.
      slot.has = !isString;
      return reader.hasError() ? FieldRead::Failed : FieldRead::Read;
    }
    return FieldRead::Unknown;
  });
}

Dictionary ZRMetricRecord::dictionaryRepresentation() const {
  Dictionary d;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& field = fields_[i];
    const auto& slot = slots_[i];
    switch (field.type) {
      case ZRMetricFieldType::UInt32:
      case ZRMetricFieldType::UInt64:
        if (slot.has) d.set(field.name, Value(slot.value));
        break;
      case ZRMetricFieldType::Bool:
        if (slot.has) d.set(field.name, Value(slot.value != 0));
        break;
      case ZRMetricFieldType::String:
        if (slot.text) d.set(field.name, Value(*slot.text));
        break;
    }
  }
  return d;
}

// A merge, not an overwrite: fields that are set only in the target survive.
void ZRMetricRecord::copyTo(Codable& other) const { other.mergeFrom(*this); }

void ZRMetricRecord::mergeFrom(const Codable& other) {
  // The exact type check has to come before the cast; it also ensures that both records have the
  // same table, so index i means the same field in both.
  if (typeid(other) != typeid(*this)) return;
  const auto& from = static_cast<const ZRMetricRecord&>(other);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    // Only present fields carry over, so a merge can add or replace fields but never remove one.
    if (from.slots_[i].has) {
      slots_[i].value = from.slots_[i].value;
      slots_[i].has = true;
    }
    if (from.slots_[i].text) slots_[i].text = from.slots_[i].text;
  }
}

bool ZRMetricRecord::isEqual(const Codable& other) const {
  if (typeid(other) != typeid(*this)) return false;
  const auto& o = static_cast<const ZRMetricRecord&>(other);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const auto& a = slots_[i];
    const auto& b = o.slots_[i];
    // Values count only when present, so a number left behind in a cleared field does not make two
    // records differ.
    if (a.has != b.has || (a.has && a.value != b.value) || a.text != b.text) return false;
  }
  return true;
}

std::uint64_t ZRMetricRecord::hash() const {
  std::uint64_t h = 0;
  for (const auto& slot : slots_) {
    // Skips absent values for the same reason as isEqual, so that equal records get equal hashes.
    if (slot.has) h ^= hashInteger(slot.value);
    h ^= hashField(slot.text);
  }
  return h;
}

platform::metrics::MetricContainer ZRMetricRecord::containerWithID(std::uint32_t metricID) const {
  platform::metrics::MetricContainer container;
  container.metricID = metricID;
  container.recordName = className();
  container.fields = dictionaryRepresentation();
  container.data = data();
  return container;
}

const platform::metrics::MetricConnection& ZRSharedMetricConnection() {
  // Created on first use and then shared. C++ makes this initialization thread-safe, which matters
  // because submissions can come from callers' threads and the background queue.
  static const platform::metrics::MetricConnection connection(kZRMetricsComponent);
  return connection;
}

bool ZRSubmitMetricRecord(std::uint32_t metricID, const ZRMetricRecord& record) {
  const auto& connection = ZRSharedMetricConnection();
  // Serves as the test that the service can provide a container for this ID; the one actually sent
  // is built from the record below.
  auto container = connection.newContainer(metricID);
  if (!container) {
    ZRPairingReporterLog().log("Could not create report container for metric %{public}@ %@", record.className(),
                               record.description());
    return false;
  }
  auto filled = record.containerWithID(metricID);
  const bool accepted = connection.submit(std::move(filled));
  ZRPairingReporterLog().log("Metric %{public}@ submission %@ %@", record.className(),
                             accepted ? "SUCCESS" : "FAILURE", record.description());
  return accepted;
}

void ZRSubmitMetricRecordInBackground(std::uint32_t metricID, std::shared_ptr<const ZRMetricRecord> record) {
  // Lets factories signal "no report" with null.
  if (!record) return;
  // The captured shared pointer keeps the record alive until the block has run. Callers must not
  // change the record after handing it over, since it is read on another thread.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Background)->async([metricID, record] {
    ZRSubmitMetricRecord(metricID, *record);
  });
}

std::uint64_t ZRNanosecondsFromSeconds(double seconds) {
  const double nanoseconds = seconds * 1'000'000'000.0;
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends up
  // as 0.
  if (!(nanoseconds > 0)) return 0;
  // The literal rounds to 2^64 as a double, the first value that does not fit; converting it or
  // anything larger would be undefined behaviour, so it is capped, at roughly 584 years.
  if (nanoseconds >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(nanoseconds);
}

std::uint32_t ZRClampToUInt32(std::uint64_t value) {
  // 4294967296 becomes 4294967295, where a plain cast would give 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

void ZRDeviceMetricRecord::setKivraBuildAndHardwareFrom(const platform::registry::ZRMutableDevice& device) {
  // A property that is missing or not a string arrives as nullopt, so the field is left out
  // instead of being sent empty.
  setKivraBuild(ZRDeviceStringProperty(device, platform::registry::ZRDevicePropertySystemBuildVersion));
  setKivraHardware(ZRDeviceStringProperty(device, platform::registry::ZRDevicePropertyHWModelString));
}

std::optional<std::string> ZRDeviceStringProperty(const platform::registry::ZRMutableDevice& device,
                                                  std::string_view key) {
  // Held in a local because asString returns a pointer to the text; the text is copied out before
  // the value goes away.
  const Value value = device[key].valueOrNull();
  if (const auto* text = value.asString()) return *text;
  return std::nullopt;
}

std::optional<std::uint64_t> ZRDeviceIntegerProperty(const platform::registry::ZRMutableDevice& device,
                                                     std::string_view key) {
  const Value value = device[key].valueOrNull();
  // Unsigned is tried first, and the signed form only if that gives nothing; a value that is
  // neither yields nullopt, which callers can tell from a real 0.
  if (auto number = value.asUInt64()) return number;
  if (auto number = value.asInt64()) return static_cast<std::uint64_t>(*number);
  return std::nullopt;
}

bool ZRIsAutomated() {
  // Looked up anew on each call, so every record reflects the setting at the time it is filled.
  return platform::UserDefaults::shared().getAppBooleanValue("_ShowInternalAutomationUI",
                                                             "com.orvek.veskguidrel.automationhelper");
}

}  // namespace quellind
