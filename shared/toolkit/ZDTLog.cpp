#include "shared/toolkit/ZDTLog.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/base/UserDefaults.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/Random.h"
#include "shared/toolkit/ZDTSQLogging.h"

namespace toolkit {
namespace {

// Relaxed order is enough because no other data is published through this flag. It starts off, so
// values pass unchanged until a facility or a caller sets it.
std::atomic<bool> gObfuscate{false};

// Filled on first use and kept until exit; marks from one run match only because the key never
// changes.
const platform::Data& processKey() {
  static const platform::Data key = [] {
    auto bytes = platform::crypto::randomBytes(32);
    return bytes ? *bytes : platform::Data(32, 0);
  }();
  return key;
}

// Reads the first four bytes of the hash as a little-endian number: 78 56 34 12 becomes
// "[12345678]". Without a usable hash, every text gets the same fixed mark.
std::string markFor(std::string_view text) {
  auto mac = platform::crypto::hmacSha256(processKey(), text);
  if (!mac || mac->size() < 4) return "[VOID]";
  const auto& b = *mac;
  // Each byte is widened before its shift; as a plain int, a high b[3] would be shifted into the
  // sign bit.
  std::uint32_t low = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  char out[16];
  std::snprintf(out, sizeof out, "[%08lx]", static_cast<unsigned long>(low));
  return out;
}

}  // namespace

void ZDTLog::setObfuscate(bool on) { gObfuscate.store(on, std::memory_order_relaxed); }
bool ZDTLog::obfuscate() { return gObfuscate.load(std::memory_order_relaxed); }

bool ZDTLog::isInternalDevice() {
  // The environment is read once, so later changes have no effect. Only the exact value "1"
  // counts.
  static const bool internal = [] {
    const char* value = std::getenv("INTERNAL_BUILD");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return internal;
}

std::shared_ptr<ZDTLogFacility> ZDTLog::facilityWithSubsystem(std::string_view subsystem, std::string_view category) {
  auto facility = std::make_shared<ZDTLogFacility>(ZDTLogFacility{
      platform::log::Logger::get(subsystem, category),
      std::make_shared<ZDTSQLogging>(std::string(subsystem), std::string(category))});
  facility->sq_log_facility->setTrimAmount(30000);
  facility->sq_log_facility->setTrimProbabilityDenominator(1000);
  bool present = false;
  bool value = platform::UserDefaults::shared().getAppBooleanValue("Obfuscate", subsystem, &present);
  // present tells a stored false from a missing key: a stored false turns hiding off, a missing
  // one turns it on unless the device is internal.
  setObfuscate(present ? value : !isInternalDevice());
  return facility;
}

std::optional<std::string> ZDTObfuscateForLog(std::optional<std::string_view> value) {
  if (!ZDTLog::obfuscate()) return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  if (!value) return std::nullopt;
  return markFor(*value);
}

// The number 42 and the string "42" give the same text and so the same mark.
std::optional<std::string> ZDTObfuscateForLog(const platform::Value& value) {
  if (value.isNull()) return std::nullopt;
  std::string text;
  if (const auto* string = value.asString()) {
    text = *string;
  } else if (value.isInteger()) {
    // Unsigned values are printed separately, as those above the signed maximum would otherwise
    // come out negative.
    text = value.type() == platform::ValueType::UInt ? std::to_string(value.uint64Value())
                                                      : std::to_string(value.int64Value());
  } else if (auto number = value.asDouble(); number && value.type() == platform::ValueType::Double) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", *number);
    text = buffer;
  } else {
    text = value.description();
  }
  return ZDTObfuscateForLog(std::optional<std::string_view>(text));
}

double ZDTMachTimeSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Taken from the steady clock, so clock adjustments don't disturb it, but only differences between
// two readings mean anything.
std::int64_t ZDTPerf::currentWallTime() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t ZDTPerf::currentCpuTime() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // 1 s and 500000 µs give 1,500,000,000 ns.
  auto ns = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + std::int64_t{t.tv_usec} * 1000; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

std::int64_t ZDTPerf::currentDirtyMemory() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // The second field counts resident pages: 2560 pages of 4096 bytes give 10,485,760.
  return resident * sysconf(_SC_PAGESIZE);
}

std::optional<ZDTPerf> ZDTPerf::sample() {
  rusage usage{};
  // Checked up front because currentCpuTime answers 0 on failure, which would look like a real
  // reading.
  if (getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
  return ZDTPerf{currentWallTime(), currentCpuTime(), currentDirtyMemory()};
}

// The memory difference is negative when the process has shrunk since the earlier sample.
ZDTPerf ZDTPerf::nowMinusPrevious(const ZDTPerf& previous) {
  ZDTPerf now = sample().value_or(ZDTPerf{});
  return ZDTPerf{now.wallTime - previous.wallTime, now.cpuTime - previous.cpuTime,
                 now.dirtyMemory - previous.dirtyMemory};
}

std::string ZDTPerf::description() const {
  char out[160];
  std::snprintf(out, sizeof out, "<ZDTPerf:%p cpu=%lld, wall=%lld, dmem=%lld>", static_cast<const void*>(this),
                static_cast<long long>(cpuTime), static_cast<long long>(wallTime), static_cast<long long>(dirtyMemory));
  return out;
}

int ZDTCrashSynthesizer::writeStackshot(std::string_view reason) {
  static auto& log = platform::log::Logger::get("com.orvek.toolkit", "crash");
  log.error("Stackshot requested (0xadeadcad): %{public}s", reason);
  return 1;
}

int ZDTCrashSynthesizer::writeCrashReport(std::string_view reason) {
  static auto& log = platform::log::Logger::get("com.orvek.toolkit", "crash");
  log.error("Crash report requested for %d (0xadeadcad): %{public}s", static_cast<int>(getpid()), reason);
  return 1;
}

}  // namespace toolkit
