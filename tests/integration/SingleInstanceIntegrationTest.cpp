// The daemons that serve several names keep to one process per device root: the install
// daemon, the watch-face daemon, the app registry and the icon daemon, each run as the bus
// starts it, on a private bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/testing/SingleInstance.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/PairedForSync.h"
#include "platform/base/testing/WaitUntil.h"

namespace single_instance_test {
namespace {

namespace fs = std::filesystem;
namespace ipc = platform::ipc;
using ipc::testing::filesUnder;

// A daemon's refusal to own one of its names because another process holds it. The same
// words with the bus's own end as their reason come from the round's bus going away while a
// daemon was still taking its last name: no second instance there.
bool refusedANameHeldByAnother(const std::string& log) {
  for (std::size_t at = log.find("cannot own the name"); at != std::string::npos;
       at = log.find("cannot own the name", at + 1)) {
    const std::size_t end = log.find('\n', at);
    if (log.substr(at, end == std::string::npos ? std::string::npos : end - at).find("Connection terminated") ==
        std::string::npos)
      return true;
  }
  return false;
}

// True once the test passes, checked until `seconds` have gone by.
template <typename Test>
bool eventually(Test test, double seconds = 30.0) {
  // Another process does the work; there is no clock of ours to drive.
  return platform::testing::waitUntil(test, seconds);
}

struct Daemon {
  const char* name;        // as its log lines and the lock's refusal name it
  const char* executable;
  std::vector<const char*> busNames;  // the first is the one the others start through
  std::vector<const char*> folders;   // phone paths of what it keeps on the device root
  bool servesAllOnlyWhenPaired = false;  // a name waits for a paired device's store
};

const std::vector<Daemon>& daemons() {
  static const std::vector<Daemon> all = {
      {"braxild", BRAXILD_PATH, {"com.orvek.braxild.device-connection", "com.orvek.pairedsync.braxild"},
       {"/var/mobile/Library/Braxil", "/var/mobile/Library/Caches/com.orvek.Braxil.staging"}},
      {"hostrand", HOSTRAND_PATH,
       {"com.orvek.dialmere.collections", "com.orvek.pairedsync.clockface", "com.orvek.dialmere.complicationstore",
        "com.orvek.dialmere.facesnapshots"},
       {"/var/mobile/Library/Dialmere", "/var/mobile/Library/Caches/com.orvek.dialmere"}},
      {"dunmard", DUNMARD_PATH, {"com.orvek.pairedsync.veskappregistry", "com.orvek.veskappregistry.workspace"},
       {"/var/mobile/Library/VeskAppRegistry.state", "/var/mobile/Library/VeskAppRegistry"},
       true},
      {"trogand", TROGAND_PATH, {"com.orvek.pairedsync.vesktrogan", "com.orvek.vesk.vesktrogan"},
       {"/var/mobile/Library/VeskTrogan.state"}},
  };
  return all;
}

// A request no service has: any answer (an unknown method, a refused connection or
// request) comes from a process that owns the name. Only silence or a bus failure is none.
bool answered(const std::shared_ptr<ipc::Connection>& connection) {
  connection->resume();
  bool answer = false;
  auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler(
      [&](const platform::Error& error) {
        answer = !ipc::isError(error, ipc::ErrorCode::TimedOut) && !ipc::isError(error, ipc::ErrorCode::BusFailure) &&
                 !ipc::isError(error, ipc::ErrorCode::ConnectionInvalid) &&
                 !ipc::isError(error, ipc::ErrorCode::ConnectionInterrupted);
      },
      std::chrono::seconds(30));
  proxy.call("probeFirstCall", {}, [&](platform::Array) { answer = true; });
  return answer;
}

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<fs::path> foldersOf(const Daemon& daemon) {
  std::vector<fs::path> folders;
  for (const char* folder : daemon.folders) folders.push_back(platform::files::devicePath(folder));
  return folders;
}

class SingleInstanceIntegrationTest : public ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    PrivateBusTest::SetUp();
  }
  void TearDown() override {
    PrivateBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  // Starts the daemon through its first name and waits until it has stopped writing to its
  // folders (nothing changed for 3 s: the face daemon writes its stores out after 2 s quiet).
  pid_t startAndLetSettle(const Daemon& daemon) {
    EXPECT_TRUE(answered(ipc::Connection::create(daemon.busNames.front())));
    pid_t pid = -1;
    EXPECT_TRUE(eventually([&] { return (pid = platform::testing::findProcessOnThisBus(daemon.executable)) > 0; }));
    auto last = filesUnder(foldersOf(daemon));
    auto since = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] {
      auto now = filesUnder(foldersOf(daemon));
      if (now != last) {
        last = std::move(now);
        since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - since > std::chrono::seconds(3);
    }, 60.0));
    return pid;
  }
};

// A second daemon started on another bus (where its names are free) over the device root
// the running one serves leaves at once, saying why, and changes none of its files.
TEST_F(SingleInstanceIntegrationTest, ASecondStartOnTheSameDeviceRootExitsAndTouchesNothing) {
  for (const Daemon& daemon : daemons()) {
    SCOPED_TRACE(daemon.name);
    const pid_t first = startAndLetSettle(daemon);
    ASSERT_GT(first, 0);
    const auto before = filesUnder(foldersOf(daemon));
    const auto second = ipc::testing::startOnAnotherBus(daemon.executable);
    ASSERT_TRUE(second.ended) << "the second ran on beside the first";
    EXPECT_EQ(second.exitStatus, EXIT_FAILURE);
    EXPECT_NE(second.output.find(std::string("Another ") + daemon.name + " serves this device root"), std::string::npos)
        << second.output;
    // The refusal is all it did.
    EXPECT_EQ(lines(second.output), 1u) << second.output;
    EXPECT_EQ(filesUnder(foldersOf(daemon)), before);
    EXPECT_EQ(platform::testing::findProcessOnThisBus(daemon.executable), first);
  }
}

// Clients of every name of a daemon arriving while none runs (first use, or after a crash)
// start one process, which answers them all.
TEST(SingleInstanceFirstCallTest, ConcurrentFirstCallsOnEveryNameStartOneProcess) {
  for (const Daemon& daemon : daemons()) {
    SCOPED_TRACE(daemon.name);
    std::vector<ipc::testing::FirstCall> calls;
    for (const char* name : daemon.busNames) calls.push_back({name, answered});
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry;
      auto pair = [&] {
        const platform::Uuid pairingID = platform::Uuid::random();
        const fs::path store = platform::files::deviceRoot() / "pairings" / pairingID.string();
        fs::create_directories(store);
        quellind::testing::pairForSync(registry, pairingID, platform::Uuid::random(), "First-call wrist", store);
      };
      const auto outcome = ipc::testing::callEveryNameAtOnce(daemon.name, calls,
                                                             daemon.servesAllOnlyWhenPaired ? pair : std::function<void()>());
      registry.reset();
      EXPECT_EQ(outcome.answered, std::vector<bool>(calls.size(), true));
      EXPECT_EQ(ipc::testing::processesInLog(outcome.log).size(), 1u) << "more than one started:\n" << outcome.log;
      EXPECT_EQ(outcome.log.find("serves this device root"), std::string::npos);
      EXPECT_FALSE(refusedANameHeldByAnother(outcome.log)) << outcome.log;
    }
  }
}

// A face daemon that finds its name held (another serves this bus) leaves before it cleans
// up or migrates anything of its device root.
TEST_F(SingleInstanceIntegrationTest, AFaceDaemonWithoutItsNameNeverMigrates) {
  const Daemon& faces = daemons()[1];
  ASSERT_GT(startAndLetSettle(faces), 0);
  // A fresh device root migrates at its first start, as the running one did.
  const std::string log = ipc::testing::readWholeFile(platform::files::devicePath("/var/log/hostrand.log"));
  ASSERT_NE(log.find("beginning pre migration"), std::string::npos) << log;

  const auto second = ipc::testing::startOnThisBusOverAnotherRoot(HOSTRAND_PATH);
  ASSERT_TRUE(second.ended) << "the second ran on beside the first";
  EXPECT_EQ(second.exitStatus, EXIT_FAILURE);
  EXPECT_NE(second.output.find("hostrand cannot own the name"), std::string::npos) << second.output;
  for (const char* line : {"migration", "Performing activity", "Cleaning up"}) {
    EXPECT_EQ(second.output.find(line), std::string::npos) << line << " in:\n" << second.output;
  }
}

}  // namespace
}  // namespace single_instance_test
