#include "platform/testing/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

extern char** environ;

namespace platform::testing {

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(std::vector<std::string> arguments, double timeoutSeconds) {
  if (arguments.empty() || pid_ > 0) return false;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    return false;
  }
  out_ = out[0];
  std::string text;
  pollfd p{out_, POLLIN, 0};
  const int waitMs = static_cast<int>(timeoutSeconds * 1000);
  for (;;) {
    auto at = text.find("ready");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      readyLine_ = text.substr(at, text.find('\n', at) - at);
      return true;
    }
    int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[256];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string ChildProcess::readyField(const std::string& key) const {
  std::string needle = key + "=";
  for (std::size_t at = readyLine_.find(needle); at != std::string::npos; at = readyLine_.find(needle, at + 1)) {
    if (at != 0 && readyLine_[at - 1] != ' ') continue;
    auto begin = at + needle.size();
    return readyLine_.substr(begin, readyLine_.find(' ', begin) - begin);
  }
  return {};
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  return wait();
}

pid_t findProcessOnThisBus(const std::string& executable) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return -1;
  const std::string mine = std::string("DBUS_SESSION_BUS_ADDRESS=") + address;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "exe", linkError) != std::filesystem::path(executable)) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(in, variable, '\0');)
      if (variable == mine) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return -1;
}

namespace {

// The state letter of a task's stat file: nothing when the task is gone, '?' when the file
// does not read as one.
std::optional<char> taskState(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // "pid (comm) state ...": the command may hold spaces and parentheses.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

bool endedOrAsleep(std::optional<char> state) { return !state || *state == 'S' || *state == 'Z' || *state == 'X'; }

// Asks again, yielding the processor between looks, until `holds` or the limit.
bool waitUntil(const std::function<bool()>& holds, double limitSeconds) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
  while (!holds()) {
    if (Clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

bool processHasEnded(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const auto state = taskState("/proc/" + std::to_string(pid) + "/stat");
  return !state || *state == 'Z' || *state == 'X';
}

pid_t currentThreadId() { return ::gettid(); }

bool waitUntilThreadSleeps(pid_t thread, double limitSeconds) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
  return waitUntil([&] { return endedOrAsleep(taskState(path)); }, limitSeconds);
}

bool waitUntilProcessSleeps(pid_t pid, double limitSeconds) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  return waitUntil([&] {
    if (processHasEnded(pid)) return true;
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      any = true;
      if (!endedOrAsleep(taskState((task.path() / "stat").string()))) return false;
    }
    // A process whose tasks cannot be listed (it went meanwhile) has ended.
    return any || error;
  }, limitSeconds);
}

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

long processStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return 0;
}

}  // namespace platform::testing
