// What the daemon's diagnostic metric records share. Each record is a protocol-buffer
// message whose fields are all optional, of four types: unsigned 32-bit, unsigned 64-bit
// and boolean (varints, each with a presence flag: its setter sets the flag, setHas...
// changes the flag alone, an absent scalar reads as 0 or false) and strings
// (length-delimited UTF-8, present when not empty-optional).
//
// A record class lists its fields once in a table (number, name, type) and gives each
// field its named accessors over the typed slots below; writing, reading, the dictionary
// form (keyed by field name), copying, merging, equality and hashing come from the table.
// Records are built, submitted and dropped: never stored, not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"
#include "platform/metrics/Metrics.h"
#include "platform/protobuf/Codable.h"
#include "platform/registry/Device.h"

namespace quellind {

// The daemon's metrics component, in the upper 16 bits of its metric identifiers.
inline constexpr std::uint16_t kZRMetricsComponent = 54;

enum class ZRMetricFieldType { UInt32, UInt64, Bool, String };

struct ZRMetricField {
  std::uint32_t number;
  const char* name;
  ZRMetricFieldType type;
};

class ZRMetricRecord : public platform::protobuf::Codable {
 public:
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

  // The record in a container for the metrics service: its class name, dictionary form
  // and wire bytes.
  platform::metrics::MetricContainer containerWithID(std::uint32_t metricID) const;

 protected:
  explicit ZRMetricRecord(std::span<const ZRMetricField> fields);

  std::uint64_t scalar(std::uint32_t number) const;
  void setScalar(std::uint32_t number, std::uint64_t value);
  bool hasScalar(std::uint32_t number) const;
  void setHasScalar(std::uint32_t number, bool has);
  const std::optional<std::string>& string(std::uint32_t number) const;
  void setString(std::uint32_t number, std::optional<std::string> value);

 private:
  struct Slot {
    bool has = false;
    std::uint64_t value = 0;
    std::optional<std::string> text;
  };
  std::size_t indexOf(std::uint32_t number) const;

  std::span<const ZRMetricField> fields_;
  std::vector<Slot> slots_;
};

// A record of the phone's device metrics: fields 1 to 4 are the same in each (the time,
// whether the run is automated, and the wrist device's build and hardware), so their
// accessors are written once here. The record's own table still lists them first.
class ZRDeviceMetricRecord : public ZRMetricRecord {
 public:
  std::uint64_t timestamp() const { return static_cast<std::uint64_t>(scalar(1)); }
  void setTimestamp(std::uint64_t value) { setScalar(1, value); }
  bool hasTimestamp() const { return hasScalar(1); }
  void setHasTimestamp(bool has) { setHasScalar(1, has); }
  bool isAutomated() const { return scalar(2) != 0; }
  void setIsAutomated(bool value) { setScalar(2, value); }
  bool hasIsAutomated() const { return hasScalar(2); }
  void setHasIsAutomated(bool has) { setHasScalar(2, has); }
  const std::optional<std::string>& kivraBuild() const { return string(3); }
  void setKivraBuild(std::optional<std::string> value) { setString(3, std::move(value)); }
  bool hasKivraBuild() const { return string(3).has_value(); }
  const std::optional<std::string>& kivraHardware() const { return string(4); }
  void setKivraHardware(std::optional<std::string> value) { setString(4, std::move(value)); }
  bool hasKivraHardware() const { return string(4).has_value(); }
  // The wrist device's build and hardware, from its record.
  void setKivraBuildAndHardwareFrom(const platform::registry::ZRMutableDevice& device);

 protected:
  using ZRMetricRecord::ZRMetricRecord;
};

// The metric service connection of the daemon's metric records, made once per process.
const platform::metrics::MetricConnection& ZRSharedMetricConnection();

// Hands the record to the metrics service under the identifier; whether the service took
// it. Logs the outcome; nothing is retried.
bool ZRSubmitMetricRecord(std::uint32_t metricID, const ZRMetricRecord& record);

// Submits the record later, from the background global queue; the result is logged only.
void ZRSubmitMetricRecordInBackground(std::uint32_t metricID, std::shared_ptr<const ZRMetricRecord> record);

// Seconds as whole nanoseconds, truncated toward zero; negative or not-a-number gives 0,
// too large gives the largest value.
std::uint64_t ZRNanosecondsFromSeconds(double seconds);

// The value, or the largest 32-bit value when it does not fit.
std::uint32_t ZRClampToUInt32(std::uint64_t value);

// A device property's value as a string or an integer; nothing when the device lacks it
// or holds another type.
std::optional<std::string> ZRDeviceStringProperty(const platform::registry::ZRMutableDevice& device,
                                                  std::string_view key);
std::optional<std::uint64_t> ZRDeviceIntegerProperty(const platform::registry::ZRMutableDevice& device,
                                                     std::string_view key);

// The automation flag the daemon's records carry: setup automation's internal UI switch.
bool ZRIsAutomated();

}  // namespace quellind
