// A private session bus for integration tests, so that no test touches the machine's
// own buses.
//
// start() runs dbus-daemon in a process group of its own, with a configuration whose only
// service directory is the build's share/dbus-1/services, and waits for the address line
// it prints. The test process then has DBUS_SESSION_BUS_ADDRESS and DEVICE_ROOT (a fresh
// temporary directory unless one is given) set; the daemon has them too, so the services
// it starts on demand share the bus and the device root. They stay after stop(), for a test
// that reads the services' files next; the object's end puts back the bus address held
// before its first start (unless a later bus set its own), so the process's next case, in
// the same program, does not run on a bus that is gone. DEVICE_ROOT stays: a test that ends
// its bus object still works on that root's files (a simulated boot before the next start). Entitlements come from the
// build's manifest, which every process of the build finds on its own.
//
// stop() ends the daemon at once (the bus is gone when it returns) and sends SIGTERM to
// every service it started (the whole process group), without waiting for them: the bus's
// guardian, a detached process started with the bus, kills what is still alive after the
// grace period and removes the temporary directories. The guardian does the same when the
// test process dies without stop() (a crash, a time-out's kill), and then also ends every
// other process still on this bus (started beside it by the test, say), so that no process
// of a test outlives it; after a stop() those stay, for a test that restarts the bus on
// the same device root, until the test process ends: its exit watcher, started with its
// first bus, then ends whatever still runs with one of its buses in its environment. A
// later start() on the same given device root waits until the services of the earlier
// bus are gone, so that they never share the files.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/Result.h"

namespace platform::ipc::testing {

class PrivateBus {
 public:
  // An empty device root means a fresh temporary one.
  explicit PrivateBus(std::string deviceRoot = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  Status start();
  void stop();
  // stop(), then waits until the services of a given device root have ended (those that
  // outlive SIGTERM are killed after the grace period), for a test that reads or changes
  // their files next.
  void stopAndWaitForServices();
  bool running() const { return daemon_ > 0; }

  const std::string& address() const { return address_; }
  const std::string& deviceRoot() const { return deviceRoot_; }

  static std::string servicesDirectory();
  static std::string manifestPath();
  static std::string buildDirectory();

 private:
  std::string deviceRoot_;
  bool ownsDeviceRoot_ = false;
  std::string directory_;
  std::string address_;
  pid_t daemon_ = -1;
  // The process's environment before the first start, and what start() set in it.
  bool environmentSaved_ = false;
  std::optional<std::string> addressBefore_;
  std::string addressSet_;
  // The write end of the guardian's lifeline: closing it, or this process's end, has the
  // guardian end the bus's processes.
  int lifeline_ = -1;
};

// A test whose every case runs on a bus of its own.
class PrivateBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status started = bus_.start();
    ASSERT_TRUE(started.ok()) << started.error().description();
  }
  void TearDown() override { bus_.stop(); }

  PrivateBus bus_;
};

// True while a process `pid` has a connection on this process's session bus. A process
// that ended keeps its connection, and with it its names, until the bus has dealt with its
// closed socket, which a loaded bus may do after it has handed requests to it: those are
// lost with it. A test that restarts a service waits for this to turn false first.
bool busHasConnectionOf(pid_t pid);

// The process that owns `name` on this process's session bus; 0 while none does.
pid_t busNameOwner(const std::string& name);

// Ends the process that owns `name` on this process's session bus (SIGTERM) and waits until
// it is gone, so that the next request starts the service anew, with the settings and the
// activation environment of then. True when none owned the name, or once its owner ended.
bool stopServiceOwning(const std::string& name, double limitSeconds = 30);

// Sets a variable of the environment the session bus gives the services it starts from now
// on (the bus takes no empty value: one that means nothing clears it in effect).
Status setActivationEnvironment(const std::string& name, const std::string& value);

// Runs a program's body (a benchmark's, say) on a private bus of its own: 1 when the bus
// cannot start, else what the body answers.
inline int runOnPrivateBus(const std::function<int()>& body) {
  PrivateBus bus;
  Status started = bus.start();
  if (!started) {
    std::fprintf(stderr, "cannot start a private bus: %s\n", started.error().description().c_str());
    return 1;
  }
  int status = body();
  bus.stop();
  return status;
}

}  // namespace platform::ipc::testing
