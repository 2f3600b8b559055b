// The private-bus fixture itself: its teardown does not wait for services, and leaves none.
#include "platform/ipc/testing/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/Connection.h"
#include "platform/ipc/tests/TestInterfaces.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::ipc {
namespace {

// Alive and not merely waiting to be reaped.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// A bus's address goes with the bus: the program's next case finds the address it started
// with, never that of a bus that is gone; its device root stays for what the test does next
// on that root's files. A bus started later keeps its own when an earlier one ends.
TEST(PrivateBusTest, ItsEndPutsBackTheEnvironmentOfBeforeAndLeavesALaterBussAlone) {
  const auto addressAtFirst = environmentValue("DBUS_SESSION_BUS_ADDRESS");
  const auto rootAtFirst = environmentValue("DEVICE_ROOT");
  const std::string rootBefore = (std::filesystem::temp_directory_path() / ("ipc-root-before-" + Uuid::random().string())).string();
  const struct {
    const char* name;
    std::optional<std::string> address, root;
  } befores[] = {{"nothing set", std::nullopt, std::nullopt}, {"a root and an address", "unix:path=/nonexistent/bus-before", rootBefore}};
  for (const auto& before : befores) {
    SCOPED_TRACE(before.name);
    setOrUnset("DBUS_SESSION_BUS_ADDRESS", before.address);
    setOrUnset("DEVICE_ROOT", before.root);
    std::string root;
    {
      testing::PrivateBus bus;
      ASSERT_TRUE(bus.start().ok());
      const std::string address = bus.address();
      root = bus.deviceRoot();
      EXPECT_EQ(environmentValue("DBUS_SESSION_BUS_ADDRESS"), address);
      bus.stop();
      // Still there for a test that reads the services' files after the bus.
      EXPECT_EQ(environmentValue("DEVICE_ROOT"), root);
      // Started again, it still puts back what came before its first start.
      ASSERT_TRUE(bus.start().ok());
      root = bus.deviceRoot();
      bus.stop();
    }
    EXPECT_EQ(environmentValue("DBUS_SESSION_BUS_ADDRESS"), before.address);
    EXPECT_EQ(environmentValue("DEVICE_ROOT"), root);
  }
  {
    auto first = std::make_unique<testing::PrivateBus>();
    ASSERT_TRUE(first->start().ok());
    testing::PrivateBus later;
    ASSERT_TRUE(later.start().ok());
    first.reset();
    EXPECT_EQ(environmentValue("DBUS_SESSION_BUS_ADDRESS"), later.address());
    EXPECT_EQ(environmentValue("DEVICE_ROOT"), later.deviceRoot());
  }
  setOrUnset("DBUS_SESSION_BUS_ADDRESS", addressAtFirst);
  setOrUnset("DEVICE_ROOT", rootAtFirst);
}

TEST(PrivateBusTest, StopDoesNotWaitForAServiceThatOutlivesSigtermNorLeavesIt) {
  auto root = std::filesystem::temp_directory_path() / ("ipc-bus-root-" + Uuid::random().string());
  std::filesystem::create_directories(root);
  pid_t service = -1;
  {
    testing::PrivateBus bus(root.string());
    ASSERT_TRUE(bus.start().ok());
    auto c = Connection::create(test::kServerName);
    c->resume();
    c->synchronousRemoteObjectProxyWithErrorHandler([](const Error& e) { ADD_FAILURE() << e.description(); })
        .call("ignoreTerminate", {}, [&](const Array& v) { service = static_cast<pid_t>(v[0].int64Value()); });
    ASSERT_GT(service, 0);
    c->invalidate();
    bus.stop();
    // stop() returned within the service's grace period.
    EXPECT_TRUE(running(service));

    // A bus on the same device root starts only once the earlier services are gone.
    testing::PrivateBus again(root.string());
    ASSERT_TRUE(again.start().ok());
    EXPECT_FALSE(running(service));
    again.stop();
  }
  std::filesystem::remove_all(root);
}

// Waits, within `seconds` of real time (other processes are awaited), until none of `pids`
// runs; true when none does. Each is watched through a descriptor that becomes readable
// when it ends.
bool allEnd(const std::vector<pid_t>& pids, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (pid_t pid : pids) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // gone already
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watched{fd, POLLIN, 0};
      const int ready = poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
    close(fd);
    if (running(pid)) return false;
  }
  return true;
}

pid_t servicePid(const char* method) {
  pid_t service = -1;
  auto c = Connection::create(test::kServerName);
  c->resume();
  c->synchronousRemoteObjectProxyWithErrorHandler([](const Error& e) { ADD_FAILURE() << e.description(); })
      .call(method, {}, [&](const Array& v) { service = static_cast<pid_t>(v[0].int64Value()); });
  c->invalidate();
  return service;
}

TEST(PrivateBusTest, AServiceTheBusActivatedIsGoneSoonAfterTheTeardown) {
  struct Case {
    const char* name;
    const char* method;  // "ignoreTerminate": it defers SIGTERM, as a service holding a transaction does
  };
  for (const Case& c : {Case{"ends on SIGTERM", "pid"}, Case{"defers SIGTERM", "ignoreTerminate"}}) {
    SCOPED_TRACE(c.name);
    pid_t service = -1;
    {
      testing::PrivateBus bus;
      ASSERT_TRUE(bus.start().ok());
      service = servicePid(c.method);
      ASSERT_GT(service, 0);
      ASSERT_TRUE(running(service));
    }
    // The grace period, then what SIGKILL takes.
    EXPECT_TRUE(allEnd({service}, 10)) << "service " << service << " outlived its bus";
  }
}

// A process that ended is off the bus once the bus has dealt with its socket, while it is
// still a zombie its parent has not reaped: one a signal of 0 would still find.
TEST(PrivateBusTest, AKilledProcessLeavesTheBusBeforeItIsReaped) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  const auto within = [](double seconds, const std::function<bool()>& test) { return platform::testing::waitUntil(test, seconds); };
  char* argv[] = {const_cast<char*>(IPC_TEST_SERVER_PATH), nullptr};
  pid_t server = -1;
  ASSERT_EQ(posix_spawn(&server, IPC_TEST_SERVER_PATH, nullptr, nullptr, argv, environ), 0);
  EXPECT_FALSE(testing::busHasConnectionOf(1)) << "the init process has no connection on a private bus";
  EXPECT_TRUE(within(30, [&] { return testing::busHasConnectionOf(server); }));
  ASSERT_EQ(kill(server, SIGKILL), 0);
  EXPECT_TRUE(within(30, [&] { return !testing::busHasConnectionOf(server); }));
  EXPECT_EQ(kill(server, 0), 0) << "reaped before it was waited for";
  int status = 0;
  EXPECT_EQ(waitpid(server, &status, 0), server);
  bus.stop();
}

// The body of a test program that starts a bus, has a service activated and starts a
// program beside the bus, and then ends as `PRIVATE_BUS_CHILD_END` says: "stop" stops the
// bus and returns (the program beside it is left running), "die" ends the process at once
// with the bus still running. It writes the pids of the service and of the program beside it
// to the file `PRIVATE_BUS_CHILD_REPORT` names. Run only by the test below.
TEST(PrivateBusChild, StartsABusAServiceAndAProgramBesideIt) {
  const char* report = std::getenv("PRIVATE_BUS_CHILD_REPORT");
  const char* end = std::getenv("PRIVATE_BUS_CHILD_END");
  if (!report || !end) GTEST_SKIP() << "run by PrivateBusTest.NothingOfATestProcessOutlivesIt";
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  pid_t service = servicePid("ignoreTerminate");
  ASSERT_GT(service, 0);
  char sleepPath[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {sleepPath, seconds, nullptr};
  pid_t beside = -1;
  ASSERT_EQ(posix_spawn(&beside, sleepPath, nullptr, nullptr, argv, environ), 0);
  {
    std::ofstream out(report);
    out << service << ' ' << beside << '\n';
  }
  if (std::string(end) == "die") std::_Exit(0);
  bus.stop();
}

TEST(PrivateBusTest, NothingOfATestProcessOutlivesIt) {
  for (const char* end : {"stop", "die"}) {
    SCOPED_TRACE(end);
    auto report = std::filesystem::temp_directory_path() / ("ipc-bus-child-" + Uuid::random().string());
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PrivateBusChild.StartsABusAServiceAndAProgramBesideIt";
    std::string reportVariable = "PRIVATE_BUS_CHILD_REPORT=" + report.string();
    std::string endVariable = std::string("PRIVATE_BUS_CHILD_END=") + end;
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) variables.emplace_back(*e);
    variables.push_back(reportVariable);
    variables.push_back(endVariable);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    pid_t service = -1, beside = -1;
    {
      std::ifstream in(report);
      in >> service >> beside;
    }
    std::filesystem::remove(report);
    ASSERT_GT(service, 0);
    ASSERT_GT(beside, 0);
    EXPECT_TRUE(allEnd({service, beside}, 15)) << "left: service " << service << (running(service) ? " (running)" : "")
                                               << ", beside " << beside << (running(beside) ? " (running)" : "");
    for (pid_t pid : {service, beside}) {
      if (running(pid)) kill(pid, SIGKILL);
    }
  }
}

// The pids of the processes whose environment holds `mark` (a NAME=value line).
std::vector<pid_t> processesMarked(const std::string& mark) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environment(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environment, variable, '\0');) {
      if (variable == mark) {
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (running(pid)) found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// scripts/with-bus, as a user's run uses it: the bus it starts and the services the bus
// activated are gone once the script is, also when the script was killed with its whole
// process group, where no trap of its runs.
TEST(WithBusScriptTest, TheBusAndItsServicesGoWithTheScriptHoweverItEnds) {
  struct Case {
    const char* name;
    const char* then;  // what the command does once the service runs
    bool killed;       // the script's whole group is killed then
  };
  for (const Case& c : {Case{"the command ends", "exit 0", false}, Case{"killed with its group", "exec sleep 600", true}}) {
    SCOPED_TRACE(c.name);
    const std::string mark = "WITH_BUS_TEST_MARK=" + Uuid::random().string();
    // The service runs once its name has an owner on this bus: another test's server, on a
    // bus of its own, is no sign of this one's.
    const std::string command = std::string("until dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:") +
                                test::kServerName + " 2>/dev/null | grep -q 'boolean true'; do dbus-send --session --print-reply --dest=" +
                                test::kServerName + " / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; sleep 0.1; done; " + c.then;
    std::vector<std::string> arguments = {"/bin/bash", IPC_WITH_BUS_SCRIPT, "--build", testing::PrivateBus::buildDirectory(),
                                          "/bin/sh", "-c", command};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) variables.emplace_back(*e);
    variables.push_back(mark);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t script = -1;
    ASSERT_EQ(posix_spawn(&script, argv[0], &files, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);

    // The bus has activated the service (a real process is awaited: a bound of real time).
    const bool serviceRuns = platform::testing::waitUntil([&] {
      for (pid_t pid : processesMarked(mark)) {
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == IPC_TEST_SERVER_PATH) return true;
      }
      return false;
    }, 60);
    if (c.killed) kill(-script, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(script, &status, 0), script);
    ASSERT_TRUE(serviceRuns) << "the bus never started the service";

    const std::vector<pid_t> marked = processesMarked(mark);
    EXPECT_TRUE(allEnd(marked, 15)) << "processes of the bus outlived the script";
    for (pid_t pid : processesMarked(mark)) kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace platform::ipc
