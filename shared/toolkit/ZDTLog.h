// Log facilities of the sync daemons: a system-log handle per subsystem and category,
// paired with a structured log kept in a toolkit database (ZDTSQLogging), and the hiding
// of personal values in log lines (ZDTObfuscateForLog).
//
// Obfuscation replaces a value by "[xxxxxxxx]": the low 32 bits, in hexadecimal, of a hash
// keyed with random bytes drawn once per process. The same text gives the same mark within
// one run of a daemon, so lines can still be matched up, but a list of likely titles or
// addresses cannot be hashed to reverse it. The switch is process-wide: every new facility
// sets it from the boolean "Obfuscate" of the subsystem's preference domain, and without
// that key it is on unless the device is internal (INTERNAL_BUILD=1 in the environment
// stands in for the device-property service).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/Value.h"
#include "platform/log/Log.h"

namespace toolkit {

class ZDTSQLogging;

struct ZDTLogFacility {
  platform::log::Logger& os_log_facility;
  std::shared_ptr<ZDTSQLogging> sq_log_facility;

  // The structured log, for a caller to attach to a database file with addSchema.
  const std::shared_ptr<ZDTSQLogging>& zdtSqSchema() const { return sq_log_facility; }
};

class ZDTLog {
 public:
  static void setObfuscate(bool on);
  static bool obfuscate();
  static bool isInternalDevice();
  static std::shared_ptr<ZDTLogFacility> facilityWithSubsystem(std::string_view subsystem, std::string_view category);
};

// The text to put into a log line for a value that may be personal: the value itself
// while obfuscation is off, nothing for nothing, otherwise the keyed mark.
std::optional<std::string> ZDTObfuscateForLog(std::optional<std::string_view> value);
std::optional<std::string> ZDTObfuscateForLog(const platform::Value& value);
template <typename Number>
  requires std::is_arithmetic_v<Number>
std::optional<std::string> ZDTObfuscateForLog(Number value) {
  if constexpr (std::is_floating_point_v<Number>) {
    return ZDTObfuscateForLog(platform::Value(static_cast<double>(value)));
  } else {
    return ZDTObfuscateForLog(std::optional<std::string_view>(std::to_string(value)));
  }
}
inline std::optional<std::string> ZDTObfuscateForLog(const char* value) {
  return value ? ZDTObfuscateForLog(std::optional<std::string_view>(value)) : std::nullopt;
}
inline std::optional<std::string> ZDTObfuscateForLog(const std::string& value) {
  return ZDTObfuscateForLog(std::optional<std::string_view>(value));
}

// The machine clock in seconds, for the structured log's machine time.
double ZDTMachTimeSeconds();

// A performance sample of the own process: wall time and CPU time in nanoseconds, the
// resident memory in bytes.
struct ZDTPerf {
  std::int64_t wallTime = 0;
  std::int64_t cpuTime = 0;
  std::int64_t dirtyMemory = 0;

  // Nothing when the process's resource usage cannot be read.
  static std::optional<ZDTPerf> sample();
  static ZDTPerf nowMinusPrevious(const ZDTPerf& previous);
  static std::int64_t currentWallTime();
  static std::int64_t currentCpuTime();
  static std::int64_t currentDirtyMemory();
  std::string description() const;
};

// Synthetic crash and stack-shot reports. There is no crash-reporting library on this
// platform: both only log the reason and answer 1, and neither stops the process.
class ZDTCrashSynthesizer {
 public:
  static int writeStackshot(std::string_view reason);
  static int writeCrashReport(std::string_view reason);
};

}  // namespace toolkit
