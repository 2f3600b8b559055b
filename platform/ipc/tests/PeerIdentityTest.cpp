// Who a service takes its peer for: the image the peer's process runs, read when the peer
// is first seen and looked at again at each request, and the build's manifest only.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <systemd/sd-bus.h>

#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/tests/TestInterfaces.h"
#include "platform/ipc/tests/TestProcesses.h"

namespace platform::ipc {
namespace {

using PeerIdentityTest = testing::PrivateBusTest;

std::string impostor(const std::string& how) {
  return test::runProgram(IPC_TEST_IMPOSTOR_PATH, {how, test::kServerName, "guarded", IPC_TEST_ENTITLED_PATH}).output;
}

TEST_F(PeerIdentityTest, TheEntitledExecutableIsGranted) {
  EXPECT_EQ(test::runProgram(IPC_TEST_ENTITLED_PATH, {"call", test::kServerName, "guarded"}).output, "reply\n");
}

// A process that connects and then runs the entitled executable, while the connection
// stays with its own code in another process.
TEST_F(PeerIdentityTest, ProcessThatRunsTheEntitledExecutableAfterConnectingIsNotTakenForIt) {
  struct Case {
    const char* how;
    const char* answers;
  } cases[] = {
      // Held at the executable's first instruction by the impostor, its tracer.
      {"traced", "error platform.ipc.Error.ConnectionRefused\n"},
      // Held with SIGSTOP once it runs the executable.
      {"stopped", "error platform.ipc.Error.ConnectionRefused\n"},
      // Seen as itself first; running another image later ends the connection.
      {"exec-later", "first error platform.ipc.Error.NotEntitled\nthen error platform.ipc.Error.ConnectionRefused\n"},
  };
  for (const auto& k : cases) EXPECT_EQ(impostor(k.how), k.answers) << k.how;
}

TEST_F(PeerIdentityTest, BindMountOverTheEntitledPathInANamespaceGrantsNothing) {
  std::string answer = impostor("bind");
  if (answer.rfind("failed unshare", 0) == 0 || answer.rfind("failed mapping", 0) == 0) {
    GTEST_SKIP() << "no user namespaces here: " << answer;
  }
  EXPECT_EQ(answer, "error platform.ipc.Error.NotEntitled\n");
}

// Any client may change the environment the bus starts services with; a manifest named
// there must not reach them.
TEST_F(PeerIdentityTest, ServicesIgnoreAManifestNamedInTheActivationEnvironment) {
  std::string forged = bus_.deviceRoot() + "/forged-entitlements.json";
  std::ofstream(forged) << "{\"" IPC_TEST_CLIENT_PATH "\": {\"" << test::kGuardedEntitlement << "\": true}}";
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_new(&bus), 0);
  ASSERT_GE(sd_bus_set_address(bus, bus_.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(bus, 1), 0);
  ASSERT_GE(sd_bus_start(bus), 0);
  sd_bus_message* m = nullptr;
  ASSERT_GE(sd_bus_message_new_method_call(bus, &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "UpdateActivationEnvironment"),
            0);
  ASSERT_GE(sd_bus_message_append(m, "a{ss}", 1, "ENTITLEMENTS_MANIFEST", forged.c_str()), 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  EXPECT_GE(sd_bus_call(bus, m, 0, &error, nullptr), 0) << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  sd_bus_message_unref(m);
  sd_bus_flush_close_unref(bus);

  std::string answer = test::runProgram(IPC_TEST_CLIENT_PATH, {test::kServerName, "guarded"}).output;
  EXPECT_EQ(answer, "error " + std::to_string(static_cast<int>(ErrorCode::NotEntitled)) + "\n");
}

}  // namespace
}  // namespace platform::ipc
