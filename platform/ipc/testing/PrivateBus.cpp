#include "platform/ipc/testing/PrivateBus.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/ipc/Entitlements.h"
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

}  // namespace

PrivateBus::PrivateBus(std::string deviceRoot) : deviceRoot_(std::move(deviceRoot)) {}

PrivateBus::~PrivateBus() { stop(); }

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

  // The daemon passes its environment to the services it starts: give it the bus, the
  // device root and the manifest, and nothing of the machine's own bus.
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
  env.push_back(std::string(kEntitlementsManifestVariable) + "=" + manifestPath());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failure("cannot make a pipe");
  std::string configArg = "--config-file=" + config;
  std::string printArg = "--print-address=" + std::to_string(pipeFds[1]);
  std::vector<char*> argv = {daemon.data(), configArg.data(), printArg.data(), const_cast<char*>("--nofork"),
                             nullptr};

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
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  unsetenv("DBUS_STARTER_ADDRESS");
  unsetenv("DBUS_STARTER_BUS_TYPE");
  setenv("DEVICE_ROOT", deviceRoot_.c_str(), 1);
  setenv(kEntitlementsManifestVariable, manifestPath().c_str(), 1);
  return ok();
}

void PrivateBus::stop() {
  if (daemon_ > 0) {
    // The group holds the daemon and the services it started, and nothing else.
    kill(-daemon_, SIGTERM);
    int status;
    while (waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {
    }
    // A service may defer SIGTERM while it holds a transaction; as the platform does after
    // its exit grace period, what is still alive then is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (kill(-daemon_, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-daemon_, SIGKILL);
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

}  // namespace platform::ipc::testing
