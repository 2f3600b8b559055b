/*
 * Finds a running process by name through /proc and sends it a signal. A candidate must match in
 * command name, have its executable below one of the configured roots and run under the same
 * device root as this process; the lowest matching pid is taken. The root list is shared by all
 * callers and guarded by a mutex, while the process scan itself keeps no state between calls.
 */
#include "daemons/registry/foundation/process/ZRUnixProcessSignaler.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using std::filesystem::path;

namespace {

// The kernel keeps command names of at most 15 bytes.
constexpr std::size_t kMaxCommandLength = 15;

std::mutex gRootsMutex;

// Returns a reference to the shared list, so callers hold gRootsMutex for as long as they use it.
// It starts with the build tree alone, in its uncanonicalized form if resolving fails.
std::vector<path>& roots() {
  static std::vector<path> value = [] {
    std::error_code error;
    path build = std::filesystem::weakly_canonical(ZR_BUILD_TREE, error);
    return std::vector<path>{error ? path(ZR_BUILD_TREE) : build};
  }();
  return value;
}

bool isWithin(const path& candidate, const path& root) {
  if (root.empty() || !root.is_absolute()) return false;
  auto rootEnd = root.end();
  if (!root.has_filename()) --rootEnd;  // a trailing separator
  // Compares whole path components, not characters: root /a/b contains /a/b/c but neither /a/bc
  // nor /a/b itself, as at least one component must remain after the root.
  auto [rootIt, candidateIt] = std::mismatch(root.begin(), rootEnd, candidate.begin(), candidate.end());
  return rootIt == rootEnd && candidateIt != candidate.end();
}

std::optional<std::string> commandName(const std::string& pidText) {
  std::ifstream comm("/proc/" + pidText + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return std::nullopt;
  return name;
}

std::optional<path> executablePath(const std::string& pidText) {
  std::error_code error;
  path exe = std::filesystem::read_symlink("/proc/" + pidText + "/exe", error);
  if (error) return std::nullopt;  // another user's process, a kernel thread, or gone
  return exe;
}

// The device root the process runs under (its DEVICE_ROOT), empty when it names none.
std::optional<std::string> deviceRootOf(const std::string& pidText) {
  // Entries are separated by NUL bytes. An unreadable environment gives no value, which is
  // distinct from the empty string for a process without the variable.
  std::ifstream environ("/proc/" + pidText + "/environ", std::ios::binary);
  if (!environ) return std::nullopt;
  constexpr std::string_view kKey = "DEVICE_ROOT=";
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    if (entry.rfind(kKey, 0) == 0) return entry.substr(kKey.size());
  }
  return std::string();
}

// A process of another phone on this host (another device root: another test, another
// demo) is not this registry's to signal.
bool sharesOurDeviceRoot(const std::string& pidText) {
  const char* ours = std::getenv("DEVICE_ROOT");
  auto theirs = deviceRootOf(pidText);
  // An unreadable environment never matches. When neither side sets the variable, both count as
  // empty and match.
  return theirs && *theirs == (ours ? ours : "");
}

}  // namespace

std::vector<path> ZRUnixProcessSignaler::executableRoots() {
  std::lock_guard lock(gRootsMutex);
  return roots();
}

void ZRUnixProcessSignaler::setExecutableRoots(std::vector<path> newRoots) {
  for (auto& root : newRoots) {
    std::error_code error;
    // Resolved before the lock is taken, as this touches the file system. A root that cannot be
    // resolved is kept as given; an empty list makes isOurExecutable() refuse every path.
    auto canonical = std::filesystem::weakly_canonical(root, error);
    if (!error) root = canonical;
  }
  std::lock_guard lock(gRootsMutex);
  roots() = std::move(newRoots);
}

bool ZRUnixProcessSignaler::isOurExecutable(const path& executable) {
  if (!executable.is_absolute()) return false;
  // Folds ".." textually, so /a/b/../c/x becomes /a/c/x and does not pass as lying under /a/b.
  path normal = executable.lexically_normal();
  std::lock_guard lock(gRootsMutex);
  return std::any_of(roots().begin(), roots().end(), [&](const path& root) { return isWithin(normal, root); });
}

pid_t ZRUnixProcessSignaler::findProcessNamed(std::string_view name) {
  DIR* proc = opendir("/proc");
  if (!proc) {
    // Copied at once, since logging may change errno.
    int error = errno;
    ZRDaemonLog().error("ZRUnixProcessSignaler: Error %d getting process info", error);
    return -1;
  }
  std::vector<pid_t> pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only fully numeric names are pids: for "self" strtol stops at the first letter, so *end is
    // not NUL.
    if (end && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  std::sort(pids.begin(), pids.end());

  pid_t found = -1;
  // A name of 16 bytes or more could never equal the kernel's shortened one, so the scan is
  // skipped and the process is reported as not found.
  if (!name.empty() && name.size() <= kMaxCommandLength) {
    for (pid_t pid : pids) {
      std::string pidText = std::to_string(pid);
      auto command = commandName(pidText);
      // A process may exit at any point during the scan; its /proc files then fail to open and it
      // is passed over.
      if (!command || *command != name) continue;
      auto exe = executablePath(pidText);
      if (!exe || !isOurExecutable(*exe)) continue;
      if (!sharesOurDeviceRoot(pidText)) continue;
      found = pid;
      break;
    }
  }
  if (found < 0) {
    ZRDaemonLog().error("ZRUnixProcessSignaler: process %{public}@ not found", std::string(name));
  } else {
    ZRDaemonLog().error("ZRUnixProcessSignaler: found process %{public}@ with pid %d", std::string(name), found);
  }
  return found;
}

bool ZRUnixProcessSignaler::signalProcessNamed(std::string_view name, int signal) {
  pid_t pid = findProcessNamed(name);
  // This check must come before kill(), where a pid of -1 addresses every process the caller may
  // signal.
  if (pid < 0) {
    ZRDaemonLog().error("ZRUnixProcessSignaler: cannot signal %{public}@, it is not running", std::string(name));
    return false;
  }
  if (kill(pid, signal) != 0) {
    int error = errno;
    ZRDaemonLog().error("ZRUnixProcessSignaler: signal to pid %d (%{public}@) failed with errno %d", pid,
                        std::string(name), error);
    return false;
  }
  // True means the kernel accepted the signal, not that the process has acted on it or ended.
  return true;
}

// SIGKILL cannot be caught or ignored, so the target gets no chance to clean up.
bool ZRUnixProcessSignaler::killProcessNamed(std::string_view name) { return signalProcessNamed(name, SIGKILL); }

}  // namespace quellind
