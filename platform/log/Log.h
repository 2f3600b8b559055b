// The unified log: log objects by subsystem and category, five levels, private arguments.
//
//   static auto& log = platform::log::Logger::get("com.orvek.VeskRegistry", "kxlibrary");
//   log.error("Missing state %@ in state table %{public}@", name, table);
//
// Formats are printf-like and are written as the messages read; each argument is
// formatted by its own C++ type, so a mismatched conversion never reads the wrong thing:
//   %@ %s          the argument's text: strings, bools (YES/NO), platform::Value, Error,
//                  Dictionary, Uuid, Date, Data, optionals, containers, smart or raw pointers to
//                  objects, and any type with a description() method
//   %d %i %u %ld %lld %llu %zu %x %X %o %c   integers (length modifiers are accepted and
//                  ignored: the argument's own type decides its width)
//   %f %e %g %a    floating values; width, precision and the flags - + space # 0 apply
//   %p             an address
//   %%             a percent sign
// Privacy: strings and objects are private, numbers, bools and addresses public, unless
// the specifier says %{public}... or %{private}.... A private argument prints as
// "<private>" unless showing private values is switched on (setShowPrivate, or LOG_PRIVATE=1
// in the environment). A specifier without an argument prints "<missing argument>";
// arguments left over are counted at the end of the message. Nothing here throws.
//
// Each entry becomes one line on stderr (and, when configured, in a log file):
//   2026-01-02 10:11:12.123456+0100 quellind[4242] [com.orvek.VeskRegistry:kxlibrary] <Error> text
// Control characters in the text are escaped there, so an entry is always exactly one line,
// whatever the logged values hold. Lines are written whole, one write each, so entries
// from several threads never interleave.
//
// Levels, least severe first: Debug, Info, Default, Error, Fault. Entries below the
// minimum level (Info unless LOG_LEVEL says otherwise) cost one relaxed atomic load: their
// arguments are not formatted.
//
// Environment, read once on first use (explicit setters win over it):
//   LOG_LEVEL=debug|info|default|error|fault   minimum level
//   LOG_PRIVATE=1                               show private values
//   LOG_FILE=<phone path>                       also append to that file under the device
//                                               root; LOG_FILE=1 means /var/log/<process>.log
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/Arg.h"

namespace platform::log {

enum class Level : std::uint8_t { Debug = 0, Info = 1, Default = 2, Error = 3, Fault = 4 };

// "Debug", "Info", "Default", "Error", "Fault".
const char* levelName(Level level);
// Accepts those names in any case; anything else is nothing.
std::optional<Level> levelFromName(std::string_view name);

namespace detail {
// -1 until the environment has been read.
extern constinit std::atomic<int> gMinimumLevel;
int resolveMinimumLevel();
inline bool levelEnabled(Level level) {
  int minimum = gMinimumLevel.load(std::memory_order_relaxed);
  if (minimum < 0) minimum = resolveMinimumLevel();
  return static_cast<int>(level) >= minimum;
}

}  // namespace detail

enum class Privacy { Redact, Show };

namespace detail {
void formatInto(std::string& out, std::string_view format, const Arg* args, std::size_t count,
                Privacy privacy);
}  // namespace detail

// One log entry as sinks receive it. The views are valid only during Sink::write.
struct Entry {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view subsystem;
  std::string_view category;
  std::string_view format;   // as the caller wrote it
  std::string_view message;  // formatted; private values redacted unless shown
};

// Receives every entry at or above the minimum level, after it has been formatted. `line`
// is the text written to stderr, without its newline. Sinks are called one entry at a time
// under the log's lock, on the logging thread: a sink must not log.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Entry& entry, std::string_view line) = 0;
};

void addSink(std::shared_ptr<Sink> sink);
void removeSink(const std::shared_ptr<Sink>& sink);

void setMinimumLevel(Level level);
Level minimumLevel();
void setShowPrivate(bool show);
bool showPrivate();
// Also append every line to this host file (created with its directories, mode 0600);
// nothing stops the file output. A file that cannot be opened is reported once on stderr.
void setLogFile(std::optional<std::filesystem::path> path);
// Stderr output is on by default; tests that capture entries may turn it off.
void setStderrEnabled(bool enabled);

// The printf-like formatting of log calls, for callers that need the message text itself.
template <typename... Args>
std::string formatMessage(Privacy privacy, std::string_view format, const Args&... args) {
  const detail::Arg packed[sizeof...(Args) + 1] = {detail::makeArg(args)...};
  std::string out;
  detail::formatInto(out, format, packed, sizeof...(Args), privacy);
  return out;
}

// A log object. Made once per subsystem and category and kept for the life of the
// process, so a reference to one may be held anywhere, including in static objects.
// All operations are thread-safe.
class Logger {
 public:
  static Logger& get(std::string_view subsystem, std::string_view category);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }
  bool enabled(Level level) const { return detail::levelEnabled(level); }

  template <typename... Args>
  void log(Level level, std::string_view format, const Args&... args) const {
    if (!detail::levelEnabled(level)) return;
    const detail::Arg packed[sizeof...(Args) + 1] = {detail::makeArg(args)...};
    emit(level, format, packed, sizeof...(Args));
  }
  // The default level.
  template <typename... Args>
  void log(std::string_view format, const Args&... args) const {
    log(Level::Default, format, args...);
  }
  template <typename... Args>
  void info(std::string_view format, const Args&... args) const {
    log(Level::Info, format, args...);
  }
  template <typename... Args>
  void debug(std::string_view format, const Args&... args) const {
    log(Level::Debug, format, args...);
  }
  template <typename... Args>
  void error(std::string_view format, const Args&... args) const {
    log(Level::Error, format, args...);
  }
  template <typename... Args>
  void fault(std::string_view format, const Args&... args) const {
    log(Level::Fault, format, args...);
  }

 private:
  Logger(std::string subsystem, std::string category);
  friend struct LoggerRegistry;

  void emit(Level level, std::string_view format, const detail::Arg* args, std::size_t count) const;

  std::string subsystem_;
  std::string category_;
};

}  // namespace platform::log
