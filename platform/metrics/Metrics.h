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
//   under a manual clock), "value" for scalars, "sample" for distributions, "payload" for
//   events}. A line is written with a single append, so records of several processes never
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
#include <string>
#include <string_view>

#include "platform/base/Value.h"

namespace platform::metrics {

inline constexpr const char* kRecordsPhonePath = "/var/mobile/Library/Metrics/records.jsonl";
std::filesystem::path recordsFile();

enum class RecordKind { ScalarSet, ScalarAdd, Distribution, Event };
// "scalarSet", "scalarAdd", "distribution", "event".
const char* recordKindName(RecordKind kind);

struct Record {
  RecordKind kind = RecordKind::ScalarSet;
  std::string key;
  Date time;
  std::int64_t value = 0;  // the value set, or the amount added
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

}  // namespace platform::metrics
