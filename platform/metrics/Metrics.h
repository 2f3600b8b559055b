// The metrics and counters service: scalar counters, distributions and events that a
// process submits for aggregation and later upload.
//
// Contract:
// - Every submission becomes one record, in the order the calls returned, and goes to
//   two places: a line of JSON appended to recordsFile() under the device root (created
//   with its directory, readable only by its owner), and every Sink installed in the
//   process. Sinks are called one record at a time, on the submitting thread, under the
//   service's lock: a sink must not submit.
// - A key (or event name) must be non-empty UTF-8 without control characters; anything
//   else is refused (false) and recorded nowhere.
// - The file holds one object per line: {"kind", "key", "time" (Unix seconds, virtual
//   under a manual clock), "value" for scalars, the agent of power-log events and the
//   metric identifier of metric records, "sample" for distributions, "payload" for events,
//   power-log events and metric records}. A line is written with a single append, so records of several processes never
//   interleave. Event payload values without a JSON form are written as text: dates as
//   Unix seconds, UUIDs in their 8-4-4-4-12 form, data as hexadecimal.
// - A record that cannot be written to the file still reaches the sinks; the failure is
//   logged at the error level and the call answers true, because aggregation is best
//   effort and no caller may depend on it.
// - The device root is looked up on every call. Everything here is thread-safe and never
//   throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

namespace platform::metrics {

inline constexpr const char* kRecordsPhonePath = "/var/mobile/Library/Metrics/records.jsonl";
std::filesystem::path recordsFile();

enum class RecordKind { ScalarSet, ScalarAdd, Distribution, Event, PowerLog, Metric };
// "scalarSet", "scalarAdd", "distribution", "event", "powerLog", "metric".
const char* recordKindName(RecordKind kind);

struct Record {
  RecordKind kind = RecordKind::ScalarSet;
  std::string key;
  Date time;
  std::int64_t value = 0;  // the value set, the amount added, the agent or the metric identifier
  double sample = 0.0;     // distributions
  Dictionary payload;      // events
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};
void addSink(std::shared_ptr<Sink> sink);
void removeSink(const std::shared_ptr<Sink>& sink);

bool isValidKey(std::string_view key);

// A scalar counter takes the value.
bool setScalar(std::string_view key, std::int64_t value);
// A scalar counter grows by the amount.
bool addScalar(std::string_view key, std::int64_t amount = 1);
// One sample of a distribution. NaN and the infinities are refused.
bool pushDistribution(std::string_view key, double sample);
// One event with its payload.
bool submitEvent(std::string_view name, Dictionary payload);

// One registered event of the power log: the agent that registered it, its name, its
// payload.
bool logPowerEvent(std::int64_t agent, std::string_view name, Dictionary payload);

// Diagnostic metric records. A record is a protocol-buffer message under a 32-bit metric
// identifier whose upper 16 bits name the component that submits it. Its file line's
// "key" is the record's class name, "value" the identifier and "payload" holds
// kMetricFieldsKey (the record's dictionary form, for reading) and kMetricDataKey (its
// wire bytes, hexadecimal in the file), from which a reader decodes the record itself.
inline constexpr const char* kMetricFieldsKey = "fields";
inline constexpr const char* kMetricDataKey = "data";

struct MetricContainer {
  std::uint32_t metricID = 0;
  std::string recordName;
  Dictionary fields;
  Data data;
};

// The records file as a reader sees it: one value per line that decodes, oldest first.
std::vector<Value> readRecordsFile();
// The wire bytes of a metric record's file line; nothing for another line or bad hex.
std::optional<Data> metricRecordBytes(const Value& line);

// A process's connection for one component. Made once, shared by any number of threads.
class MetricConnection {
 public:
  explicit MetricConnection(std::uint16_t component) : component_(component) {}
  std::uint16_t component() const { return component_; }
  // A container for one record, or nothing when the identifier belongs to another
  // component.
  std::optional<MetricContainer> newContainer(std::uint32_t metricID) const;
  // Whether the service took the record (false for a record name that is not a key).
  bool submit(MetricContainer container) const;

 private:
  std::uint16_t component_;
};

}  // namespace platform::metrics
