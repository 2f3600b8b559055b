// A structured log kept in a toolkit database file: one row per line in log_messages with
// the subsystem, category, file and function as row ids of four name tables, and the view
// log_messages_ex that joins them back. Old rows are trimmed in the background: the first
// line and then every trimProbabilityDenominator-th line start a trim that keeps the
// newest trimAmount rows.
//
// Lines are formatted as the system log formats them, so a value the system log redacts
// (strings and objects without %{public}) is redacted in the file too: the file is no
// place for personal values in the clear.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/log/Log.h"
#include "shared/toolkit/ZDTSQSchema.h"

namespace toolkit {

class ZDTSQLogging : public ZDTSQSchema, public std::enable_shared_from_this<ZDTSQLogging> {
 public:
  static constexpr std::uint64_t kNoRow = ~std::uint64_t{0};

  ZDTSQLogging() = default;
  ZDTSQLogging(std::optional<std::string> subsystem, std::optional<std::string> category);

  void createTables() override;
  std::string instanceName() override { return "ZDTSQLogging"; }

  template <typename... Args>
  void logLevel(int level, const char* file, int line, const char* function, double machTime,
                std::string_view format, const Args&... args) {
    writeLine(level, file, line, function, machTime,
              platform::log::formatMessage(platform::log::Privacy::Redact, format, args...));
  }
  // One formatted line.
  void writeLine(int level, std::string_view file, int line, std::string_view function, double machTime,
                 const std::string& message);

  std::uint32_t level() const { return level_; }
  void setLevel(std::uint32_t level) { level_ = level; }
  std::uint32_t trimProbabilityDenominator() const { return trimProbabilityDenominator_; }
  void setTrimProbabilityDenominator(std::uint32_t value) { trimProbabilityDenominator_ = value == 0 ? 1 : value; }
  std::uint64_t trimAmount() const { return trimAmount_; }
  void setTrimAmount(std::uint64_t value) { trimAmount_ = value; }
  std::uint64_t subsystemIndex() const { return subsystemIndex_; }
  std::uint64_t categoryIndex() const { return categoryIndex_; }

  // Runs the trims already started and waits for them; for tests and shutdown.
  void waitForTrims();

 private:
  std::uint64_t rowFor(const char* table, const char* column, const std::string& name);
  void startTrim(std::int64_t limit);

  std::optional<std::string> subsystem_;
  std::optional<std::string> category_;
  std::mutex cacheLock_;
  std::unordered_map<std::string, std::uint64_t> filenames_;
  std::unordered_map<std::string, std::uint64_t> functions_;
  std::uint64_t categoryIndex_ = kNoRow;
  std::uint64_t subsystemIndex_ = kNoRow;
  std::int64_t rowCount_ = 1;  // changed only inside the insert, on the file's queue
  std::atomic<std::uint32_t> level_{4};
  std::atomic<std::uint32_t> trimProbabilityDenominator_{500};
  std::atomic<std::uint64_t> trimAmount_{1000};
  std::mutex trimLock_;
  std::condition_variable trimDone_;
  int trimsRunning_ = 0;
};

}  // namespace toolkit
