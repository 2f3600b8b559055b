#include "platform/ipc/testing/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/Errors.h"

extern char** environ;

namespace platform::ipc::testing {

namespace {

Error failure(std::string why) { return makeError(ErrorCode::BusFailure, std::move(why)); }

std::string findDaemon() {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/dbus-daemon";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}


// The live processes of the group, up to `capacity` of them written to `members` (which may
// be null for a capacity of one): their number, or -1 when /proc cannot be read. A zombie is
// not live: a service whose parent, the daemon, is gone waits for the init process to reap
// it, which may take seconds. Raw system calls only, so that a forked child of this threaded
// process may call it.
int liveMembers(pid_t group, pid_t* members, int capacity) {
  int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return -1;
  int found = 0;
  alignas(8) char entries[8192];
  while (found < capacity) {
    long n = syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (n <= 0) break;
    for (long offset = 0; offset < n && found < capacity;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short length;
      std::memcpy(&length, entries + offset + 16, sizeof length);
      const char* name = entries + offset + 19;
      offset += length;
      if (name[0] < '1' || name[0] > '9') continue;
      char path[64] = "/proc/";
      std::size_t at = 6;
      for (const char* c = name; *c && at < 50; ++c) path[at++] = *c;
      const char kStat[] = "/stat";
      for (char c : kStat) path[at++] = c;
      int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      ssize_t got = read(fd, stat, sizeof stat - 1);
      close(fd);
      if (got <= 0) continue;
      stat[got] = '\0';
      // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses.
      const char* p = nullptr;
      for (ssize_t i = got - 1; i >= 0; --i) {
        if (stat[i] == ')') {
          p = stat + i + 1;
          break;
        }
      }
      if (!p || p[0] != ' ' || p[1] == 'Z' || p[1] == 'X') continue;
      p += 2;
      int field = 0;
      while (*p && field < 2) {
        if (*p++ == ' ') ++field;
      }
      long pgrp = 0;
      while (*p >= '0' && *p <= '9') pgrp = pgrp * 10 + (*p++ - '0');
      if (pgrp != group) continue;
      if (members) {
        pid_t pid = 0;
        for (const char* c = name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
        members[found] = pid;
      }
      ++found;
    }
  }
  close(proc);
  return found;
}

// True while a process of the group is alive (see liveMembers).
bool groupHasLiveMember(pid_t group) {
  int found = liveMembers(group, nullptr, 1);
  return found < 0 ? kill(-group, 0) == 0 : found > 0;
}

void pause(long milliseconds) {
  timespec delay{0, milliseconds * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

long monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

constexpr long kGracePeriodMilliseconds = 2000;
constexpr long kPollMilliseconds = 5;
constexpr int kMembersAtOnce = 64;

// Waits out the group as its watcher does: the grace period, then what SIGKILL takes. The
// members found are waited on through their process descriptors, which wake this the moment
// each ends, rather than by reading every process's /proc entry every few milliseconds
// (hundreds of entries while the suite runs); the group is read again once those are over,
// for whatever a member started meanwhile. Where no descriptor can be had, a short pause
// between readings, as before. Only the time spent waiting counts towards the limit.
void waitForGroupToEnd(pid_t group) {
  long waited = 0;
  const long limit = kGracePeriodMilliseconds + 1000;
  while (waited < limit) {
    pid_t members[kMembersAtOnce];
    int found = liveMembers(group, members, kMembersAtOnce);
    if (found == 0 || (found < 0 && kill(-group, 0) != 0)) return;
    pollfd ends[kMembersAtOnce];
    int watched = 0;
    for (int i = 0; i < found; ++i) {
      // A member that ended since the reading may have no descriptor to give, and needs none.
      int fd = static_cast<int>(syscall(SYS_pidfd_open, members[i], 0u));
      if (fd >= 0) ends[watched++] = pollfd{fd, POLLIN, 0};
    }
    if (watched == 0) {
      pause(kPollMilliseconds);
      waited += kPollMilliseconds;
      continue;
    }
    for (int open = watched; open > 0 && waited < limit;) {
      const long before = monotonicMilliseconds();
      int ready = poll(ends, static_cast<nfds_t>(watched), static_cast<int>(limit - waited));
      waited += monotonicMilliseconds() - before;
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; i < watched && ready > 0; ++i) {
        if (ends[i].fd >= 0 && ends[i].revents != 0) {
          close(ends[i].fd);
          ends[i].fd = -1;  // poll passes over it from now on
          --open;
        }
      }
    }
    for (int i = 0; i < watched; ++i) {
      if (ends[i].fd >= 0) close(ends[i].fd);
    }
  }
}

// Groups stopped but perhaps not ended yet, by the device root (given by the caller) their
// services used.
std::mutex endingMutex;
std::map<std::string, pid_t> endingGroups;

void rememberEndingGroup(const std::string& deviceRoot, pid_t group) {
  std::lock_guard lock(endingMutex);
  endingGroups[deviceRoot] = group;
}

void waitForEndingGroup(const std::string& deviceRoot) {
  pid_t group = 0;
  {
    std::lock_guard lock(endingMutex);
    auto it = endingGroups.find(deviceRoot);
    if (it == endingGroups.end()) return;
    group = it->second;
    endingGroups.erase(it);
  }
  waitForGroupToEnd(group);
}

// What the bus's guardian runs once its lifeline ends: stop() writes "stop" into it and closes
// it; a test process that dies however it dies (a crash, a time-out's kill) only closes it.
// Either way the guardian ends the group (SIGTERM, the grace period, then SIGKILL) and
// removes the bus's directory. After a death it also ends every other process still
// connected to this bus by its environment (a program the test started beside the bus, a
// service that left the group) but the test process itself: after a stop() those stay,
// since a test may keep them across a restart of the bus on the same device root.
constexpr char kGuardianScript[] = R"sh(
group=$1 socket=$2 directory=$3 test=$4
stopped=no
if IFS= read -r word <&3 && [ "$word" = stop ]; then stopped=yes; fi
exec 3<&-
kill -s TERM -- "-$group" 2>/dev/null
waited=0
while [ "$waited" -lt 40 ] && kill -s 0 -- "-$group" 2>/dev/null; do
  sleep 0.05
  waited=$((waited + 1))
done
kill -s KILL -- "-$group" 2>/dev/null
[ "$stopped" = yes ] || for environment in $(grep -lzF -- "DBUS_SESSION_BUS_ADDRESS=unix:path=$socket" /proc/[0-9]*/environ 2>/dev/null); do
  pid=${environment#/proc/}
  pid=${pid%/environ}
  [ "$pid" = "$test" ] || [ "$pid" = "$$" ] || kill -s KILL "$pid" 2>/dev/null
done
[ -n "$directory" ] && rm -rf -- "$directory"
)sh";

// What the test process's exit watcher runs: it reads the socket of each bus the process
// starts, one a line, until the process is over however it ended (the watcher holds the
// only other end). Then whatever still runs with one of those buses in its environment
// (a program the test started beside a bus it stopped, a service that outlived its
// group's end) is ended: SIGTERM, the grace period, then SIGKILL. A bus's own guardian
// keeps what was started beside it across a stop(), for a test that restarts the bus;
// once the test process is gone, nothing of its buses has a reason to run.
constexpr char kExitWatcherScript[] = R"sh(
test=$1
sockets=
while IFS= read -r socket <&3; do sockets="$sockets $socket"; done
exec 3<&-
pids=
for socket in $sockets; do
  for environment in $(grep -lzF -- "DBUS_SESSION_BUS_ADDRESS=unix:path=$socket" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environment#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$test" ] || [ "$pid" = "$$" ] || pids="$pids $pid"
  done
done
[ -n "$pids" ] || exit 0
alive() {
  for pid in $pids; do kill -s 0 "$pid" 2>/dev/null && return 0; done
  return 1
}
kill -s TERM $pids 2>/dev/null
waited=0
while [ "$waited" -lt 40 ] && alive; do
  sleep 0.05
  waited=$((waited + 1))
done
kill -s KILL $pids 2>/dev/null
exit 0
)sh";

// Starts a detached process running `script` with `arguments`, holding on its descriptor 3
// one end of a socket pair whose other end only this process holds (close-on-exec, so that
// nothing it starts keeps it open): the returned descriptor, or -1 when none could be
// started. The process holds none of this process's other files, so that nothing waiting
// for their end (a test runner reading the output) waits for it.
int startDetached(const char* script, const char* name, std::vector<std::string> arguments) {
  // A socket rather than a pipe, so that a word to a watcher that is gone fails without a
  // SIGPIPE.
  int lifeline[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lifeline) != 0) return -1;
  std::string text = script;
  std::string shell = "/bin/sh";
  std::string dashC = "-c";
  std::string argv0 = name;
  std::vector<char*> argv = {shell.data(), dashC.data(), text.data(), argv0.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path, nullptr};
  pid_t child = fork();
  if (child < 0) {
    close(lifeline[0]);
    close(lifeline[1]);
    return -1;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (fork() != 0) _exit(0);
    setsid();
    if (lifeline[0] == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(lifeline[0], 3);
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
      for (int fd = 4; fd < 4096; ++fd) close(fd);
    }
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  close(lifeline[0]);
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return lifeline[1];
}

// Starts the bus's guardian (see startDetached): its lifeline's descriptor, or -1.
int startGuardian(pid_t group, const std::string& socket, const std::string& directory) {
  return startDetached(kGuardianScript, "bus-guardian",
                       {std::to_string(group), socket, directory, std::to_string(getpid())});
}

// Tells the test process's exit watcher, started with its first bus, of a bus's socket.
// The descriptor stays open until the process ends.
void watchAtExit(const std::string& socket) {
  static std::mutex mutex;
  static int watcher = -2;
  std::lock_guard lock(mutex);
  if (watcher == -2) {
    watcher = startDetached(kExitWatcherScript, "bus-exit-watcher", {std::to_string(getpid())});
  }
  if (watcher < 0) return;
  std::string line = socket + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    ssize_t n = send(watcher, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Without a guardian: waits out the group here rather than leave anything behind.
void endHere(pid_t group, const std::string& directory) {
  waitForGroupToEnd(group);
  if (groupHasLiveMember(group)) kill(-group, SIGKILL);
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
}
}  // namespace

PrivateBus::PrivateBus(std::string deviceRoot) : deviceRoot_(std::move(deviceRoot)) {}

namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Puts back what `name` held unless another (a bus started after this one) set it since.
void putBack(const char* name, const std::string& set, const std::optional<std::string>& before) {
  if (environmentValue(name) != set) return;
  if (before) {
    setenv(name, before->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

PrivateBus::~PrivateBus() {
  stop();
  if (environmentSaved_) {
    putBack("DBUS_SESSION_BUS_ADDRESS", addressSet_, addressBefore_);
  }
}

std::string PrivateBus::servicesDirectory() { return PLATFORM_IPC_SERVICES_DIR; }
std::string PrivateBus::manifestPath() { return PLATFORM_IPC_MANIFEST; }
std::string PrivateBus::buildDirectory() { return PLATFORM_IPC_BUILD_DIR; }

Status PrivateBus::start() {
  if (running()) return ok();
  std::string daemon = findDaemon();
  if (daemon.empty()) return failure("dbus-daemon is not installed");

  char pattern[] = "/tmp/ipc-bus-XXXXXX";
  if (!mkdtemp(pattern)) return failure(std::string("cannot make a temporary directory: ") + std::strerror(errno));
  directory_ = pattern;
  if (deviceRoot_.empty()) {
    deviceRoot_ = directory_ + "/device-root";
    std::filesystem::create_directories(deviceRoot_);
    ownsDeviceRoot_ = true;
  }
  std::string socket = directory_ + "/bus";
  std::string config = directory_ + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << xmlEscape(socket)
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           // A sanitized daemon started on a loaded machine can take longer than the bus's
           // own 25 s to claim its name; a call's own time limit still bounds the caller.
           "  <limit name=\"service_start_timeout\">120000</limit>\n"
           "  <servicedir>"
        << xmlEscape(servicesDirectory())
        << "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    if (!out) return failure("cannot write " + config);
  }

  // The daemon passes its environment to the services it starts: give it the bus and the
  // device root, and nothing of the machine's own bus. (The manifest is the build's own,
  // compiled in: a variable of the environment could be set by any client of the bus.)
  std::string busAddress = "unix:path=" + socket;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    for (const char* drop : {"DBUS_SESSION_BUS_ADDRESS=", "DBUS_STARTER_ADDRESS=", "DBUS_STARTER_BUS_TYPE=",
                             "DEVICE_ROOT=", "ENTITLEMENTS_MANIFEST="}) {
      if (entry.rfind(drop, 0) == 0) {
        entry.clear();
        break;
      }
    }
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
  env.push_back("DEVICE_ROOT=" + deviceRoot_);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failure("cannot make a pipe");
  std::string configArg = "--config-file=" + config;
  std::string printArg = "--print-address=" + std::to_string(pipeFds[1]);
  std::vector<char*> argv = {daemon.data(), configArg.data(), printArg.data(), const_cast<char*>("--nofork"),
                             nullptr};

  // A previous bus on the same device root may still be ending: its services must be
  // gone before new ones read and write the same files.
  waitForEndingGroup(deviceRoot_);

  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return failure("cannot fork");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    setpgid(0, 0);
    fcntl(pipeFds[1], F_SETFD, 0);
    execve(daemon.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  daemon_ = pid;
  close(pipeFds[1]);
  lifeline_ = startGuardian(pid, socket, directory_);
  watchAtExit(socket);

  std::string line;
  char c;
  for (;;) {
    ssize_t n = read(pipeFds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  close(pipeFds[0]);
  if (line.empty()) {
    stop();
    return failure("dbus-daemon did not start");
  }
  address_ = line;
  if (!environmentSaved_) {
    environmentSaved_ = true;
    addressBefore_ = environmentValue("DBUS_SESSION_BUS_ADDRESS");
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  unsetenv("DBUS_STARTER_ADDRESS");
  unsetenv("DBUS_STARTER_BUS_TYPE");
  setenv("DEVICE_ROOT", deviceRoot_.c_str(), 1);
  addressSet_ = address_;
  return ok();
}

void PrivateBus::stop() {
  if (daemon_ > 0) {
    // The group holds the daemon and the services it started, and nothing else. The
    // daemon ends at once on SIGTERM and is reaped here, so the bus is gone when stop()
    // returns. A service may defer SIGTERM while it holds a transaction: as the platform
    // does after its exit grace period, a detached watcher kills what is still alive then
    // and removes the bus's directory after, so the test does not wait for it.
    kill(-daemon_, SIGTERM);
    int status;
    while (waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ownsDeviceRoot_) rememberEndingGroup(deviceRoot_, daemon_);
    if (lifeline_ >= 0) {
      static const char kStop[] = "stop\n";
      ssize_t written;
      do {
        written = send(lifeline_, kStop, sizeof kStop - 1, MSG_NOSIGNAL);
      } while (written < 0 && errno == EINTR);
      close(lifeline_);
      lifeline_ = -1;
    } else {
      endHere(daemon_, directory_);
    }
    directory_.clear();
    daemon_ = -1;
  }
  if (!directory_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
    directory_.clear();
  }
  if (ownsDeviceRoot_) {
    deviceRoot_.clear();
    ownsDeviceRoot_ = false;
  }
}

void PrivateBus::stopAndWaitForServices() {
  const std::string root = ownsDeviceRoot_ ? std::string() : deviceRoot_;
  stop();
  if (!root.empty()) waitForEndingGroup(root);
}

bool busHasConnectionOf(pid_t pid) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::vector<std::string> unique;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                         &error, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "s") > 0) {
    for (const char* name = nullptr; sd_bus_message_read(reply, "s", &name) > 0;) {
      if (name[0] == ':') unique.emplace_back(name);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  bool found = false;
  for (const std::string& name : unique) {
    reply = nullptr;
    std::uint32_t owner = 0;
    // A connection that left meanwhile has no process to answer with.
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", &error, &reply, "s", name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "u", &owner) > 0 && static_cast<pid_t>(owner) == pid) {
      found = true;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (found) break;
  }
  sd_bus_flush_close_unref(bus);
  return found;
}

pid_t busNameOwner(const std::string& name) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::uint32_t owner = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", &error, &reply, "s", name.c_str()) >= 0)
    (void)sd_bus_message_read(reply, "u", &owner);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return static_cast<pid_t>(owner);
}

namespace {

// Whether the process has ended: gone, or a zombie its parent has not reaped yet.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

bool stopServiceOwning(const std::string& name, double limitSeconds) {
  const pid_t pid = busNameOwner(name);
  if (pid <= 0) return true;
  if (::kill(pid, SIGTERM) != 0) return errno == ESRCH;
  struct timespec pause {0, 2'000'000};
  for (double waited = 0; waited < limitSeconds; waited += 0.002) {
    if (ended(pid) && !busHasConnectionOf(pid)) return true;
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

Status setActivationEnvironment(const std::string& name, const std::string& value) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return failure("no session bus");
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "UpdateActivationEnvironment");
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{ss}");
  if (r >= 0) r = sd_bus_message_append(call, "{ss}", name.c_str(), value.c_str());
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
  const std::string why = error.message ? error.message : "the bus refused it";
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  if (r < 0) return failure("The activation environment was not set: " + why);
  return platform::ok();
}

}  // namespace platform::ipc::testing
