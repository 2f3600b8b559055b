#include "platform/ipc/Entitlements.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/ipc/Errors.h"
#include "platform/log/Log.h"

#ifndef PLATFORM_IPC_DEFAULT_MANIFEST
#define PLATFORM_IPC_DEFAULT_MANIFEST ""
#endif

namespace platform::ipc {

bool isGranted(const Value& value) { return value.isBool() && value.boolValue(); }

bool isGranted(const Dictionary& entitlements, std::string_view key) {
  const Value* value = entitlements.find(key);
  return value && isGranted(*value);
}

namespace {

Value fromJson(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      // JSON has one kind of integer; keep those that fit signed, as a reader expects.
      auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
      return Value(u);
    }
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array a;
      for (const auto& e : j) a.push_back(fromJson(e));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      Dictionary d;
      for (const auto& [k, v] : j.items()) d.set(k, fromJson(v));
      return Value(std::move(d));
    }
    default: return Value();
  }
}

std::string canonical(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

}  // namespace

Result<EntitlementsManifest> EntitlementsManifest::parse(const std::string& json) {
  auto j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return makeError(ErrorCode::MalformedMessage, "entitlements manifest is not JSON");
  if (!j.is_object()) return makeError(ErrorCode::MalformedMessage, "entitlements manifest is not an object");
  EntitlementsManifest manifest;
  for (const auto& [path, entitlements] : j.items()) {
    if (!entitlements.is_object()) {
      return makeError(ErrorCode::MalformedMessage, "entitlements of " + path + " are not an object");
    }
    Value v = fromJson(entitlements);
    manifest.executables_[path] = std::move(*v.asDictionary());
  }
  return manifest;
}

Result<EntitlementsManifest> EntitlementsManifest::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return makeError(ErrorCode::BusFailure, "cannot read entitlements manifest " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

std::string EntitlementsManifest::defaultPath() { return PLATFORM_IPC_DEFAULT_MANIFEST; }

const EntitlementsManifest& EntitlementsManifest::process() {
  static const EntitlementsManifest manifest = [] {
    std::string path = defaultPath();
    auto loaded = load(path);
    if (!loaded) {
      log::Logger::get("platform.ipc", "entitlements")
          .error("%{public}s; no client is granted any entitlement", loaded.error().localizedDescription());
      return EntitlementsManifest();
    }
    return std::move(*loaded);
  }();
  return manifest;
}

Dictionary EntitlementsManifest::entitlementsForExecutable(const std::string& path) const {
  if (path.empty()) return {};
  // The listed paths are resolved here rather than when the manifest is read: the services
  // look their peers up by file identity, and each of their processes would otherwise
  // resolve every listed path, component by component, at its start for nothing.
  const std::string wanted = canonical(path);
  const Dictionary* found = nullptr;
  for (const auto& [listed, entitlements] : executables_) {
    // Of two spellings of one file, the later key counts, as a later key of the same path.
    if (canonical(listed) == wanted) found = &entitlements;
  }
  return found ? *found : Dictionary();
}

Dictionary EntitlementsManifest::entitlementsForIdentity(const ExecutableIdentity& identity) const {
  for (const auto& [path, entitlements] : executables_) {
    if (ExecutableIdentity::ofFile(path) == identity) return entitlements;
  }
  return {};
}

bool EntitlementsManifest::grantsToAny(std::string_view key) const {
  for (const auto& [path, entitlements] : executables_) {
    if (isGranted(entitlements, key)) return true;
  }
  return false;
}

std::optional<ExecutableIdentity> ExecutableIdentity::ofFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ExecutableIdentity{st.st_dev, st.st_ino};
}

std::optional<ExecutableIdentity> ExecutableIdentity::ofProcess(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // stat() follows the exe link to the mapped file itself, not to what its path names.
  return ofFile("/proc/" + std::to_string(pid) + "/exe");
}

namespace {

// The whole of a /proc file: they report a size of zero, so read until the end.
std::optional<std::string> readProcFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// A /proc file held open, read afresh from its start into `buffer` and ended with a NUL:
// its length, or -1 when it cannot be read or is empty (the process is gone). These files
// are made whole at each read from the start, so one read gives one consistent text; a
// text that fills the buffer is taken as no text, never as a shortened one, unless only
// its `start` is wanted.
enum class ProcRead { Whole, Start };
ssize_t readOpenProcFile(int fd, char* buffer, std::size_t size, ProcRead wanted = ProcRead::Whole) {
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = pread(fd, buffer, size - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || (wanted == ProcRead::Whole && static_cast<std::size_t>(n) == size - 1)) return -1;
  buffer[n] = '\0';
  return n;
}

// What the process's stat line tells of its run: its state letter, when it started and
// where its exec laid it out.
struct StatLine {
  char state = 0;
  std::uint64_t flags = 0;
  std::uint64_t startTime = 0;
  std::array<std::uint64_t, 10> layout{};
};

// A field of the stat line: its digits as a number, read here rather than by strtoull(),
// which costs more than the rest of the line; anything else (the state letter, a
// negative priority) as strtoull() reads it.
std::uint64_t decimal(const char* token, const char* end) {
  std::uint64_t value = 0;
  for (const char* c = token; c != end; ++c) {
    if (*c < '0' || *c > '9' || end - token > 19) return std::strtoull(token, nullptr, 10);
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  return value;
}

std::optional<StatLine> parseStatLine(const char* text) {
  // The command name (field 2) may hold anything, parentheses too: fields follow the last ')'.
  const char* close = std::strrchr(text, ')');
  if (!close) return std::nullopt;
  std::array<std::uint64_t, 64> fields{};  // fields[0] is field 3
  std::size_t count = 0;
  char state = 0;
  const char* p = close + 1;
  while (*p && count < fields.size()) {
    while (*p == ' ' || *p == '\n') ++p;
    if (!*p) break;
    const char* token = p;
    while (*p && *p != ' ' && *p != '\n') ++p;
    if (count == 0) state = *token;
    fields[count++] = decimal(token, p);
  }
  if (count < 20) return std::nullopt;
  auto at = [&](std::size_t number) { return number - 3 < count ? fields[number - 3] : 0; };
  StatLine line;
  line.state = state;
  line.flags = at(9);
  line.startTime = at(22);
  // Code, stack, data, heap start, arguments and environment: laid out by each exec.
  line.layout = {at(26), at(27), at(28), at(45), at(46), at(47), at(48), at(49), at(50), at(51)};
  return line;
}

bool stoppedState(char state) { return state == 'T' || state == 't'; }

}  // namespace

ProcessWatch::ProcessWatch(pid_t pid) : pid_(pid) {
  if (pid <= 0) return;
  directory_ = open(("/proc/" + std::to_string(pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0) {
    goneAtFirstLook_ = errno == ENOENT || errno == ESRCH;
    return;
  }
  // The stat line of the process's first thread rather than of the whole process: the
  // same state, start time and layout (its memory is the process's), without the sums
  // over every thread that the process's line adds up at each read.
  stat_ = openat(directory_, ("task/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  status_ = openat(directory_, "status", O_RDONLY | O_CLOEXEC);
}

ProcessWatch::~ProcessWatch() {
  for (int fd : {status_, stat_, directory_}) {
    if (fd >= 0) close(fd);
  }
}

namespace {

// fstatat() follows the exe link to the mapped file itself, not to what its path names.
std::optional<ExecutableIdentity> executableIn(int directory) {
  struct stat st;
  if (directory < 0 || fstatat(directory, "exe", &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ExecutableIdentity{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<ProcessImage> ProcessWatch::image() const {
  if (directory_ < 0) return std::nullopt;
  auto before = executableIn(directory_);
  char text[4096];
  bool read = readOpenProcFile(stat_, text, sizeof text) >= 0;
  // The image again after the layout: an exec between the two reads shows as a change.
  if (!before || !read || executableIn(directory_) != before) return std::nullopt;
  auto line = parseStatLine(text);
  if (!line) return std::nullopt;
  ProcessImage image;
  image.pid = pid_;
  image.executable = *before;
  image.startTime = line->startTime;
  image.layout = line->layout;
  return image;
}

namespace {

// A sanitized build's leak check, at the end of a process, stops every thread of it under
// a tracer of its own making: a clone of the process, its child, sharing its memory and
// running its image. Held so, the process runs nothing but its own code, and what it sent
// before is its own; any other tracer, or a child that runs another image, holds it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakCheckTraces = true;
#else
constexpr bool kLeakCheckTraces = false;
#endif

bool tracedByItsOwnLeakCheck(pid_t pid, int directory, pid_t tracer) {
  if (!kLeakCheckTraces || tracer <= 0) return false;
  int tracerDirectory = open(("/proc/" + std::to_string(tracer)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (tracerDirectory < 0) return false;
  bool own = false;
  int stat = openat(tracerDirectory, "stat", O_RDONLY | O_CLOEXEC);
  char text[4096];
  if (readOpenProcFile(stat, text, sizeof text) >= 0) {
    // The parent's number follows the state letter after the name's closing bracket.
    const char* close = std::strrchr(text, ')');
    char state = 0;
    int parent = 0;
    own = close && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == pid;
    // A check that has ended leaves its tracer a zombie, which runs nothing and has no image
    // to compare, until the process reaps it.
    if (own && (state == 'Z' || state == 'X')) {
      ::close(stat);
      ::close(tracerDirectory);
      return true;
    }
  }
  if (stat >= 0) ::close(stat);
  if (own) {
    auto image = executableIn(tracerDirectory);
    own = image && image == executableIn(directory);
  }
  ::close(tracerDirectory);
  return own;
}

}  // namespace

bool ProcessWatch::held() const {
  char status[4096];
  for (int look = 0;; ++look) {
    // The lines looked for come first; a longer file (a long list of groups) is read in part.
    if (readOpenProcFile(status_, status, sizeof status, ProcRead::Start) < 0) return false;
    const char* tracer = std::strstr(status, "\nTracerPid:\t");
    const char* state = std::strstr(status, "\nState:\t");
    if (const pid_t by = tracer ? std::atoi(tracer + 12) : 0; by != 0) {
      if (tracedByItsOwnLeakCheck(pid_, directory_, by)) return false;
      // A leak check's tracer already gone has let the process go, which a second look shows.
      if (kLeakCheckTraces && look == 0 && ::kill(by, 0) != 0 && errno == ESRCH) continue;
      return true;
    }
    if (!state || !stoppedState(state[8])) return false;
    // Stopped for a tracer that has left: the end of a leak check's hold, the thread about
    // to run on.
    return !(kLeakCheckTraces && state[8] == 't');
  }
}

bool ProcessWatch::stillRuns(const ProcessImage& first) const {
  if (directory_ < 0 || first.pid != pid_) return false;
  char text[4096];
  if (readOpenProcFile(stat_, text, sizeof text) < 0) return false;
  auto line = parseStatLine(text);
  if (!line || line->startTime != first.startTime || line->layout != first.layout) return false;
  // Stopped or traced: held() tells by whom.
  if (held()) return false;
  // The image file last: an exec before it, after the layout was read, is seen here.
  return executableIn(directory_) == first.executable;
}

namespace {

// The kernel's mark of a thread on its way out (its memory, image and files going).
constexpr std::uint64_t kThreadExiting = 0x4;

// Whether a thread has a kill pending, which it cannot survive and which ends every thread
// of its process: a process ending by exit() or by a kill marks its other threads so
// before it lets its memory go, and a thread so marked runs none of its own code again.
bool killPending(int status) {
  char text[4096];
  if (readOpenProcFile(status, text, sizeof text, ProcRead::Start) < 0) return false;
  constexpr std::uint64_t kKill = std::uint64_t{1} << (SIGKILL - 1);
  for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
    const char* at = std::strstr(text, field);
    if (at && (std::strtoull(at + std::strlen(field), nullptr, 16) & kKill) != 0) return true;
  }
  return false;
}

// Whether the thread whose stat file is open is done: exited, exiting, or killed (its
// status file, when open, tells of that). Nothing when the stat file cannot be read for
// another reason.
std::optional<bool> threadDone(int stat, int status) {
  char text[4096];
  ssize_t n;
  do {
    n = pread(stat, text, sizeof text - 1, 0);
  } while (n < 0 && errno == EINTR);
  // A reaped thread's file, held open, reads as no such process.
  if (n < 0) return errno == ESRCH ? std::optional<bool>(true) : std::nullopt;
  if (n == 0) return std::nullopt;
  text[n] = '\0';
  auto line = parseStatLine(text);
  if (!line) return std::nullopt;
  return line->state == 'Z' || line->state == 'X' || (line->flags & kThreadExiting) != 0 || killPending(status);
}

}  // namespace

bool ProcessWatch::leaving() const {
  if (directory_ < 0) return goneAtFirstLook_;
  auto first = threadDone(stat_, status_);
  return first && *first;
}

bool ProcessWatch::ended() const {
  if (directory_ < 0) return goneAtFirstLook_;
  if (stat_ < 0) return false;
  auto first = threadDone(stat_, status_);
  if (!first || !*first) return false;
  // A first thread that exited leaves a zombie while the process's other threads run on:
  // the process has ended only when each of them is done too.
  int tasks = openat(directory_, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return errno == ESRCH || errno == ENOENT;
  DIR* listing = fdopendir(tasks);
  if (!listing) {
    close(tasks);
    return false;
  }
  bool done = true;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    int stat = openat(tasks, (std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    // A thread gone since the listing is done.
    if (stat < 0) continue;
    // The process ends in the time between one thread's end and the next's: a thread still
    // on its way to its own end then has the kill pending.
    int status = openat(tasks, (std::string(entry->d_name) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    auto thread = threadDone(stat, status);
    if (status >= 0) close(status);
    close(stat);
    if (!thread || !*thread) {
      done = false;
      break;
    }
  }
  closedir(listing);
  return done;
}

std::string ProcessWatch::executablePath() const {
  if (directory_ < 0) return {};
  char buffer[4096];
  ssize_t n = readlinkat(directory_, "exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<ProcessImage> ProcessImage::ofProcess(pid_t pid) { return ProcessWatch(pid).image(); }

std::vector<std::string> codeInjectingLoaderVariables(std::string_view environment) {
  static constexpr std::string_view kInjecting[] = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "LD_ORIGIN_PATH",
                                                    "GCONV_PATH"};
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string_view::npos) end = environment.size();
    std::string_view entry = environment.substr(start, end - start);
    start = end + 1;
    auto equals = entry.find('=');
    if (equals == std::string_view::npos || equals + 1 == entry.size()) continue;
    std::string_view name = entry.substr(0, equals);
    for (std::string_view injecting : kInjecting) {
      if (name == injecting) found.emplace_back(name);
    }
  }
  return found;
}

std::optional<std::vector<std::string>> codeInjectingLoaderVariables(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto environment = readProcFile("/proc/" + std::to_string(pid) + "/environ");
  if (!environment) return std::nullopt;
  return codeInjectingLoaderVariables(std::string_view(*environment));
}

}  // namespace platform::ipc
