/*
 * Turns log calls that pass the level check into one formatted entry each and delivers it to the
 * registered sinks, stderr and an optional log file. Logger::emit builds the message and the line
 * without holding the lock, then takes the one lock in Output to deliver them. The minimum level
 * and the privacy switch are atomics outside that lock. The environment is read once, through
 * ensureConfigured, which has to run before the output lock is taken because reading the
 * environment may take that lock itself.
 */
#include "platform/log/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/Files.h"

namespace platform::log {

namespace detail {
// Initialised at compile time, so static constructors in other files can log before this file's
// dynamic initialisation. The value -1 is what sends levelEnabled to resolveMinimumLevel.
constinit std::atomic<int> gMinimumLevel{-1};
}  // namespace detail

namespace {

constinit std::atomic<bool> gShowPrivate{false};

// Everything behind the log's lock. Made once and never destroyed, so that objects
// destroyed at exit can still log.
struct Output {
  // Guards the fields below, and is held while sinks run and lines are written.
  std::mutex mutex;
  std::vector<std::shared_ptr<Sink>> sinks;
  bool stderrEnabled = true;
  int fileDescriptor = -1;
  std::filesystem::path filePath;
};

Output& output() {
  static Output* instance = new Output;
  return *instance;
}

// A write may accept only part of the data, so the loop advances until all of it is out. An
// interrupted call is retried; on any other error the rest of the line is dropped without a
// report.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Caller holds the lock.
void openLogFile(Output& out, std::optional<std::filesystem::path> path) {
  // The old file is closed first, so a missing or empty path simply leaves file output off, and so
  // does a failed open.
  if (out.fileDescriptor >= 0) {
    ::close(out.fileDescriptor);
    out.fileDescriptor = -1;
  }
  out.filePath.clear();
  if (!path || path->empty()) return;
  // A directory that cannot be created needs no report of its own, since the open below then fails
  // and prints the reason.
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  // O_APPEND places each write at the current end of the file, even if another process appends
  // too, and O_CLOEXEC keeps the descriptor out of programs started with exec.
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string message = "log: cannot open log file ";
    message += path->string();
    message += ": ";
    message += std::strerror(errno);
    message += '\n';
    // Written straight to stderr because the caller holds the output lock, which a log call would
    // try to take again.
    writeAll(STDERR_FILENO, message.data(), message.size());
    return;
  }
  out.fileDescriptor = fd;
  out.filePath = *path;
}

const char* processName() {
  const char* name = program_invocation_short_name;
  return name && *name ? name : "unknown";
}

std::once_flag gConfigured;

void readEnvironment() {
  Level level = Level::Info;
  if (const char* text = std::getenv("LOG_LEVEL")) {
    if (auto parsed = levelFromName(text)) level = *parsed;
  }
  int expected = -1;
  // Stores the level only if it is still -1, so a level that is already set is kept. An
  // unrecognised LOG_LEVEL leaves Info.
  detail::gMinimumLevel.compare_exchange_strong(expected, static_cast<int>(level));

  if (const char* text = std::getenv("LOG_PRIVATE")) {
    std::string_view value = text;
    gShowPrivate.store(value == "1" || value == "YES" || value == "yes" || value == "true");
  }

  if (const char* text = std::getenv("LOG_FILE"); text && *text) {
    std::string phonePath = text;
    // For a process called quellind, LOG_FILE=1 becomes /var/log/quellind.log, which devicePath
    // then maps to a host path.
    if (phonePath == "1") {
      phonePath = "/var/log/";
      phonePath += processName();
      phonePath += ".log";
    }
    std::filesystem::path host = files::devicePath(phonePath);
    Output& out = output();
    std::lock_guard lock(out.mutex);
    if (host.empty()) {
      std::string message = "log: LOG_FILE ";
      message += phonePath;
      message += " is not a path under the device root\n";
      writeAll(STDERR_FILENO, message.data(), message.size());
    } else {
      openLogFile(out, host);
    }
  }
}

// Threads that arrive during the first call wait until readEnvironment has finished. Nothing in
// readEnvironment may log, as that would enter the same call_once again.
void ensureConfigured() { std::call_once(gConfigured, readEnvironment); }

void appendTimestamp(std::string& out, std::chrono::system_clock::time_point time) {
  auto sinceEpoch = time.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch - seconds).count();
  // duration_cast rounds toward zero, so times before 1970 leave a negative remainder. At -0.25 s,
  // seconds is 0 and micros -250000; the adjustment gives -1 and 750000.
  if (micros < 0) {
    micros += 1'000'000;
    seconds -= std::chrono::seconds(1);
  }
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  localtime_r(&whole, &tm);
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  out.append(buffer, n);
  std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(micros));
  out += buffer;
  n = std::strftime(buffer, sizeof buffer, "%z", &tm);
  out.append(buffer, n);
}

// Logged values come from peers, files and users: escape what would break the one-line
// form (or forge a second entry) when the line is written out.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass through, which keeps UTF-8 text readable. The comparison uses the
    // unsigned byte because a plain char may be negative there.
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    }
  }
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "Debug";
    case Level::Info:
      return "Info";
    case Level::Default:
      return "Default";
    case Level::Error:
      return "Error";
    case Level::Fault:
      return "Fault";
  }
  // Reached only for a value outside the enumeration, such as one made by a cast.
  return "Default";
}

std::optional<Level> levelFromName(std::string_view name) {
  for (Level level : {Level::Debug, Level::Info, Level::Default, Level::Error, Level::Fault}) {
    std::string_view candidate = levelName(level);
    // Sizes are compared first because std::equal takes no end for the candidate and could read
    // past it. "ERROR" matches Error, while "Err" does not.
    if (candidate.size() == name.size() &&
        std::equal(name.begin(), name.end(), candidate.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return level;
    }
  }
  return std::nullopt;
}

int detail::resolveMinimumLevel() {
  ensureConfigured();
  return detail::gMinimumLevel.load(std::memory_order_relaxed);
}

void setMinimumLevel(Level level) {
  ensureConfigured();
  detail::gMinimumLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level minimumLevel() { return static_cast<Level>(detail::resolveMinimumLevel()); }

void setShowPrivate(bool show) {
  // Must come before the store: a later first read of the environment would overwrite the choice
  // whenever LOG_PRIVATE is set.
  ensureConfigured();
  gShowPrivate.store(show);
}

bool showPrivate() {
  ensureConfigured();
  return gShowPrivate.load();
}

void setLogFile(std::optional<std::filesystem::path> path) {
  ensureConfigured();
  Output& out = output();
  std::lock_guard lock(out.mutex);
  openLogFile(out, std::move(path));
}

void setStderrEnabled(bool enabled) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  out.stderrEnabled = enabled;
}

void addSink(std::shared_ptr<Sink> sink) {
  // emit calls each sink without a null check, so an empty pointer must not get into the list.
  if (!sink) return;
  Output& out = output();
  std::lock_guard lock(out.mutex);
  out.sinks.push_back(std::move(sink));
}

// Waits for an entry being delivered, so once this returns no write from the log is running on the
// sink. Calling it from inside Sink::write would deadlock. A sink added twice is removed entirely.
void removeSink(const std::shared_ptr<Sink>& sink) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  std::erase(out.sinks, sink);
}

// Stays outside the unnamed namespace so that it is the struct Logger names as a friend, which
// lets it call the private constructor.
struct LoggerRegistry {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Logger*, std::less<>> loggers;

  Logger& get(std::string_view subsystem, std::string_view category) {
    // One lock spans both lookup and insertion, so two threads asking for the same new pair get
    // the same Logger.
    std::lock_guard lock(mutex);
    auto key = std::make_pair(std::string(subsystem), std::string(category));
    auto it = loggers.find(key);
    if (it == loggers.end()) {
      // Never freed: loggers are held by reference for the life of the process.
      it = loggers.emplace(key, new Logger(key.first, key.second)).first;
    }
    return *it->second;
  }
};

Logger& Logger::get(std::string_view subsystem, std::string_view category) {
  static LoggerRegistry* registry = new LoggerRegistry;
  return registry->get(subsystem, category);
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::emit(Level level, std::string_view format, const detail::Arg* args, std::size_t count) const {
  // Needed even though the level was checked: another thread may have stored the level while still
  // reading the privacy and file settings, and this waits for it to finish.
  ensureConfigured();
  Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.subsystem = subsystem_;
  entry.category = category_;
  entry.format = format;

  std::string message;
  // Formatting happens before the lock is taken, so an object whose description itself logs does
  // not deadlock.
  detail::formatInto(message, format, args, count, gShowPrivate.load() ? Privacy::Show : Privacy::Redact);
  // The entry only views the local message, which therefore has to outlive the sink calls below.
  // It stays unescaped; only the line is escaped.
  entry.message = message;

  std::string line;
  line.reserve(message.size() + subsystem_.size() + category_.size() + 80);
  appendTimestamp(line, entry.time);
  line += ' ';
  line += processName();
  line += '[';
  line += std::to_string(::getpid());
  line += "] [";
  appendEscaped(line, subsystem_);
  line += ':';
  appendEscaped(line, category_);
  line += "] <";
  line += levelName(level);
  line += "> ";
  appendEscaped(line, message);

  Output& out = output();
  // One lock covers sinks, stderr and file, so all of them see entries in the same order.
  std::lock_guard lock(out.mutex);
  for (const auto& sink : out.sinks) sink->write(entry, line);
  line += '\n';
  if (out.stderrEnabled) writeAll(STDERR_FILENO, line.data(), line.size());
  if (out.fileDescriptor >= 0) writeAll(out.fileDescriptor, line.data(), line.size());
}

}  // namespace platform::log
