/*
 * Gives tests of one-process-per-device-root daemons their helpers: reading what a run left on
 * disk, starting an executable a second time, and calling several names at once. Both second-start
 * functions pick a bus address and a device root, then share one fork, exec and wait routine that
 * collects stderr through a temporary file. The first-calls function holds one thread per call at
 * a latch and reads the daemon's log only after the bus's services have ended. Environment
 * variables are process-wide state here, so their old values are captured before a private bus or
 * a log setting changes them, and put back later.
 */
#include "platform/ipc/testing/SingleInstance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <latch>
#include <optional>
#include <regex>
#include <thread>

#include "platform/base/Value.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace platform::ipc::testing {

namespace fs = std::filesystem;

namespace {

// Copies the value, since a later setenv may invalidate the pointer getenv returned; unset stays
// distinct from empty, which restore() relies on.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

FileSnapshot filesUnder(const std::vector<fs::path>& tops) {
  FileSnapshot seen;
  auto note = [&](const fs::path& path) {
    struct stat info {};
    // lstat records a symbolic link itself, not its target; a path that is missing or vanishes
    // during the walk is left out.
    if (::lstat(path.c_str(), &info) != 0) return;
    seen[path.string()] = {S_ISDIR(info.st_mode), static_cast<std::uintmax_t>(info.st_size),
                           info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
  };
  for (const fs::path& top : tops) {
    note(top);
    std::error_code error;
    // With the error code, a top that is missing or is a plain file gives an empty walk instead of
    // an exception.
    for (const auto& entry : fs::recursive_directory_iterator(top, error)) note(entry.path());
  }
  return seen;
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<long> processesInLog(const std::string& text) {
  // A line is "<date> <time> <process>[<pid>] [<subsystem>:<category>] ..."; the date and
  // time hold no brackets.
  static const std::regex kLine(R"(^\S+ \S+ [^\[\s]+\[(\d+)\] )");
  std::set<long> pids;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts: for "a\nb" the second pass has start 2 and end
    // 3, then start becomes 4 and the loop ends.
    if (end == std::string::npos) end = text.size();
    std::smatch match;
    const std::string line = text.substr(start, end - start);
    // A line "D T worker[42] [s:c] text" adds 42; lines without that prefix are skipped, and
    // repeated identifiers collapse in the set.
    if (std::regex_search(line, match, kLine)) pids.insert(std::stol(match[1].str()));
    start = end + 1;
  }
  return pids;
}

namespace {

// Runs the executable with the bus address and device root given, its log on stderr only.
SecondStart runUntilItEnds(const std::string& executable, const std::string& busAddress, const std::string& deviceRoot,
                           double seconds) {
  SecondStart outcome;
  const fs::path output = fs::temp_directory_path() / ("second-start-" + Uuid::random().string() + ".log");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    ::setenv("DEVICE_ROOT", deviceRoot.c_str(), 1);
    ::unsetenv("LOG_FILE");
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The duplicate does not inherit close-on-exec, so the executed program keeps stderr while the
    // original descriptor closes.
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    ::execl(executable.c_str(), fs::path(executable).filename().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // A failed fork skips the loop, leaving ended false and exitStatus -1.
  while (pid > 0 && !outcome.ended) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      outcome.ended = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    } else {
      // Another process does the work; there is no clock of ours to drive.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // A child that died of a signal by itself has ended true but exitStatus -1; a failed exec shows
  // as 127.
  if (outcome.ended && WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  outcome.output = readWholeFile(output);
  std::error_code ignored;
  fs::remove(output, ignored);
  return outcome;
}

}  // namespace

SecondStart startOnAnotherBus(const std::string& executable, double seconds) {
  const auto ourBus = environment("DBUS_SESSION_BUS_ADDRESS");
  const auto ourRoot = environment("DEVICE_ROOT");
  PrivateBus other;
  if (!other.start().ok()) return {};
  // The other bus set both for this process; only the child is to have its address.
  restore("DBUS_SESSION_BUS_ADDRESS", ourBus);
  restore("DEVICE_ROOT", ourRoot);
  // The bus must stay up until the child has ended, so stop() comes after this call.
  SecondStart outcome = runUntilItEnds(executable, other.address(), ourRoot.value_or(""), seconds);
  other.stop();
  return outcome;
}

SecondStart startOnThisBusOverAnotherRoot(const std::string& executable, double seconds) {
  const fs::path root = fs::temp_directory_path() / ("second-root-" + Uuid::random().string());
  fs::create_directories(root);
  SecondStart outcome =
      runUntilItEnds(executable, environment("DBUS_SESSION_BUS_ADDRESS").value_or(""), root.string(), seconds);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return outcome;
}

FirstCallsOutcome callEveryNameAtOnce(const std::string& logName, const std::vector<FirstCall>& calls,
                                      const std::function<void()>& beforeTheCalls) {
  FirstCallsOutcome outcome;
  outcome.answered.assign(calls.size(), false);
  const auto ourLogFile = environment("LOG_FILE");
  ::setenv("LOG_FILE", "1", 1);
  // A device root of the call's own, so that it outlives the bus and the wait for its
  // services.
  const fs::path root = fs::temp_directory_path() / (logName + "-first-calls-" + Uuid::random().string());
  fs::create_directories(root);
  {
    PrivateBus bus(root.string());
    if (bus.start().ok()) {
      if (beforeTheCalls) beforeTheCalls();
      std::latch go(static_cast<std::ptrdiff_t>(calls.size()));
      std::vector<std::thread> callers;
      // Ints, not vector<bool>: its packed bits would make threads writing neighbouring entries
      // race.
      std::vector<int> answered(calls.size(), 0);
      for (std::size_t index = 0; index < calls.size(); ++index) {
        callers.emplace_back([&, index] {
          auto connection = Connection::create(calls[index].name);
          // Connections are created before this point, so the last thread to arrive releases all
          // the calls together.
          go.arrive_and_wait();
          answered[index] = calls[index].call(connection) ? 1 : 0;
          connection->invalidate();
        });
      }
      for (auto& caller : callers) caller.join();
      for (std::size_t index = 0; index < calls.size(); ++index) outcome.answered[index] = answered[index] != 0;
      // Once the bus and every process it started are gone, the log is whole.
      bus.stopAndWaitForServices();
    }
  }
  outcome.log = readWholeFile(root / "var/log" / (logName + ".log"));
  restore("LOG_FILE", ourLogFile);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return outcome;
}

}  // namespace platform::ipc::testing
