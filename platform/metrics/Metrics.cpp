/*
 * Turns each metrics call into a record, writes it as a line of JSON to the records file and hands
 * it to the installed sinks. The public calls fill in the fields of their kind and pass the record
 * to one internal submit, which checks the key, stamps the time, encodes the line and then, under
 * a single process-wide lock, appends it and calls the sinks. The same lock guards the sink list.
 * The reading half goes the other way, from file lines back to values and to the wire bytes of
 * metric records.
 */
#include "platform/metrics/Metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/HexData.h"
#include "platform/base/Json.h"
#include "platform/base/Utf8.h"
#include "platform/log/Log.h"

namespace platform::metrics {

namespace {

std::mutex gMutex;
// Guarded by gMutex. The list shares ownership, so a sink stays alive until it is removed.
std::vector<std::shared_ptr<Sink>> gSinks;

const log::Logger& metricsLog() {
  static auto& log = log::Logger::get("platform.metrics", "records");
  return log;
}

// UTF-8 with no control characters (C0, DEL, C1).
bool isCleanUtf8(std::string_view text) {
  // Decodes whole code points rather than testing bytes, because a C1 control such as U+0085 takes
  // two bytes in UTF-8 and the second, 0x85, is also a normal continuation byte in other
  // characters.
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = decodeUtf8(text, i);
    if (!sequence) return false;
    const std::uint32_t point = sequence->codePoint;
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return false;
    i += sequence->length;
  }
  return true;
}

// Payload values in a form JSON can hold.
Value jsonable(const Value& value) {
  // Builds converted copies and recurses through arrays and dictionaries, so a date nested at any
  // depth is converted too. The record is left alone, and sinks still see the original types.
  switch (value.type()) {
    case ValueType::Date: return Value(value.asDate()->unixTime());
    case ValueType::Uuid: return Value(value.asUuid()->string());
    case ValueType::Data: return Value(hexString(*value.asData()));
    case ValueType::Double: {
      double d = *value.asDouble();
      // JSON has no infinity or NaN, so infinity becomes the text "inf".
      return std::isfinite(d) ? value : Value(std::to_string(d));
    }
    case ValueType::Array: {
      Array out;
      for (const auto& element : *value.asArray()) out.push_back(jsonable(element));
      return Value(std::move(out));
    }
    case ValueType::Dictionary: {
      Dictionary out;
      for (const auto& [key, element] : *value.asDictionary()) out.set(key, jsonable(element));
      return Value(std::move(out));
    }
    default: return value;
  }
}

std::string line(const Record& record) {
  Dictionary object;
  object.set("kind", recordKindName(record.kind));
  object.set("key", record.key);
  object.set("time", record.time.unixTime());
  switch (record.kind) {
    case RecordKind::ScalarSet:
    case RecordKind::ScalarAdd: object.set("value", record.value); break;
    case RecordKind::Distribution: object.set("sample", record.sample); break;
    case RecordKind::Event: object.set("payload", jsonable(Value(record.payload))); break;
    case RecordKind::PowerLog:
    case RecordKind::Metric:
      object.set("value", record.value);
      object.set("payload", jsonable(Value(record.payload)));
      break;
  }
  auto encoded = json::encode(Value(object));
  if (!encoded.ok()) {
    // Only a payload string that is not UTF-8 gets here; the record itself still counts.
    object.set("payload", "<unencodable>");
    encoded = json::encode(Value(object));
  }
  // If the second attempt fails as well, the empty string tells append to write nothing, and the
  // sinks still receive the record.
  return encoded.ok() ? encoded.value() + "\n" : std::string();
}

// Runs with gMutex held, called from submit. Failures are logged and swallowed, so they never
// change the caller's result.
void append(const std::string& text) {
  auto path = recordsFile();
  if (path.empty() || text.empty()) return;
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made.ok()) {
    metricsLog().error("Could not create the metrics directory: %@", made.error());
    return;
  }
  // O_APPEND makes each write land at the current end of the file, even when another process has
  // extended it since the open. The mode applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    metricsLog().error("Could not open %{public}s: %{public}s", path.string(), std::strerror(errno));
    return;
  }
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      metricsLog().error("Could not write %{public}s: %{public}s", path.string(), std::strerror(errno));
      break;
    }
    // A write may take fewer bytes than asked: if 60 of 100 are accepted, the next round starts at
    // byte 60 with 40 left.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

bool submit(Record record) {
  if (!isValidKey(record.key)) {
    metricsLog().error("Refused a metrics record with an invalid key");
    return false;
  }
  record.time = Date::now();
  auto text = line(record);
  // Held across the append and the sink calls, so the file and the sinks see this process's
  // records in the same order. The mutex is not recursive: a sink that submits, or adds or removes
  // a sink, from its write would lock it twice. Encoding is done beforehand to keep the locked
  // part short.
  std::lock_guard lock(gMutex);
  append(text);
  for (const auto& sink : gSinks) sink->write(record);
  return true;
}

}  // namespace

std::filesystem::path recordsFile() { return files::devicePath(kRecordsPhonePath); }

const char* recordKindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::ScalarSet: return "scalarSet";
    case RecordKind::ScalarAdd: return "scalarAdd";
    case RecordKind::Distribution: return "distribution";
    case RecordKind::Event: return "event";
    case RecordKind::PowerLog: return "powerLog";
    case RecordKind::Metric: return "metric";
  }
  return "unknown";
}

void addSink(std::shared_ptr<Sink> sink) {
  if (!sink) return;
  std::lock_guard lock(gMutex);
  // Duplicates are kept: a sink added twice gets each record twice.
  gSinks.push_back(std::move(sink));
}

// Drops every entry for the sink. Since it waits for the lock, no write to that sink is running or
// will start through this list once it returns.
void removeSink(const std::shared_ptr<Sink>& sink) {
  std::lock_guard lock(gMutex);
  gSinks.erase(std::remove(gSinks.begin(), gSinks.end(), sink), gSinks.end());
}

bool isValidKey(std::string_view key) { return !key.empty() && isCleanUtf8(key); }

bool setScalar(std::string_view key, std::int64_t value) {
  Record record;
  record.kind = RecordKind::ScalarSet;
  record.key = std::string(key);
  record.value = value;
  return submit(std::move(record));
}

bool addScalar(std::string_view key, std::int64_t amount) {
  Record record;
  record.kind = RecordKind::ScalarAdd;
  record.key = std::string(key);
  record.value = amount;
  return submit(std::move(record));
}

bool pushDistribution(std::string_view key, double sample) {
  // Checked here because line() stores the sample directly, without the conversion that payload
  // values get.
  if (!std::isfinite(sample)) {
    metricsLog().error("Refused a non-finite sample for %{public}s", std::string(key));
    return false;
  }
  Record record;
  record.kind = RecordKind::Distribution;
  record.key = std::string(key);
  record.sample = sample;
  return submit(std::move(record));
}

bool submitEvent(std::string_view name, Dictionary payload) {
  Record record;
  record.kind = RecordKind::Event;
  record.key = std::string(name);
  record.payload = std::move(payload);
  return submit(std::move(record));
}

bool logPowerEvent(std::int64_t agent, std::string_view name, Dictionary payload) {
  Record record;
  record.kind = RecordKind::PowerLog;
  record.key = std::string(name);
  record.value = agent;
  record.payload = std::move(payload);
  return submit(std::move(record));
}

// A file that cannot be read gives an empty list, and a line that does not decode is skipped
// without stopping the rest.
std::vector<Value> readRecordsFile() {
  std::vector<Value> out;
  auto contents = files::readFile(recordsFile());
  if (!contents.ok()) return out;
  const std::string text(contents.value().begin(), contents.value().end());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline; it then ends at the end of the text, and the start moves
    // past the size, which ends the loop.
    if (end == std::string::npos) end = text.size();
    auto value = json::decode(std::string_view(text).substr(start, end - start));
    if (value.ok()) out.push_back(std::move(value.value()));
    start = end + 1;
  }
  return out;
}

std::optional<Data> metricRecordBytes(const Value& line) {
  // The kind is tested first because an event's payload may have a "data" entry of its own. The
  // hexadecimal read below is what jsonable() made of the record's bytes.
  if (line["kind"].stringValue() != recordKindName(RecordKind::Metric)) return std::nullopt;
  return dataFromHexString(line["payload"][kMetricDataKey].stringValue());
}

std::optional<MetricContainer> MetricConnection::newContainer(std::uint32_t metricID) const {
  // The upper half must match: 0x00120003 shifted right by 16 is 0x12, so only a connection for
  // component 0x12 accepts it.
  if ((metricID >> 16) != component_) return std::nullopt;
  MetricContainer container;
  container.metricID = metricID;
  return container;
}

bool MetricConnection::submit(MetricContainer container) const {
  // Tested again because the container is a plain struct whose identifier can be changed after
  // newContainer, or which can be built without it.
  if ((container.metricID >> 16) != component_) return false;
  Record record;
  record.kind = RecordKind::Metric;
  record.key = std::move(container.recordName);
  record.value = container.metricID;
  record.payload.set(kMetricFieldsKey, Value(std::move(container.fields)));
  record.payload.set(kMetricDataKey, Value(std::move(container.data)));
  // The qualifier is needed: inside this class a bare submit would name the member function and
  // not the one that takes a Record.
  return metrics::submit(std::move(record));
}

}  // namespace platform::metrics
