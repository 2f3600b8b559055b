// Who a service takes its peer for: the image the peer's process runs, read when the peer
// is first seen and looked at again at each request, and the build's manifest only; and
// for an entitled image, that the process runs it as built and opened its own connection.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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
      // The same on its own socket, with runs of calls the service reads together: a run
      // after the exec is refused whole, though the runs before passed the service's look.
      {"exec-direct", "first error platform.ipc.Error.NotEntitled\nthen error platform.ipc.Error.ConnectionRefused\n"},
  };
  for (const auto& k : cases) EXPECT_EQ(impostor(k.how), k.answers) << k.how;
}

// The bus takes a connection's process from its socket as it was connected. A process
// that connects one, runs the entitled executable and is held there by a pipe it writes
// to (neither traced nor stopped) while a process of the connecting code speaks on the
// socket is not taken for that executable: whether its socket closed on the exec, stayed
// open across it, or the executable opened a connection of its own before it was held.
TEST_F(PeerIdentityTest, AConnectionOpenedBeforeTheProcessRanTheEntitledExecutableGetsNothing) {
  for (const char* how : {"held", "held-kept", "held-own"}) {
    EXPECT_EQ(impostor(how), "error platform.ipc.Error.ConnectionRefused\n") << how;
  }
}

// The same with the exec racing the first request: whichever the service sees first, the
// call is not granted.
TEST_F(PeerIdentityTest, AnExecRacingTheFirstRequestIsNotGranted) {
  for (int round = 0; round < 20; ++round) {
    std::string answer = impostor("race");
    EXPECT_TRUE(answer == "error platform.ipc.Error.ConnectionRefused\n" ||
                answer == "error platform.ipc.Error.NotEntitled\n")
        << "round " << round << ": " << answer;
  }
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Variables that make the loader add code turn the entitled executable into another
// program: it is refused. An empty one adds nothing.
TEST_F(PeerIdentityTest, TheEntitledExecutableStartedWithLoaderVariablesThatAddCodeIsRefused) {
  struct Case {
    const char* variable;
    const char* answers;
  } cases[] = {
      {"LD_PRELOAD=libc.so.6", "error platform.ipc.Error.ConnectionRefused\n"},
      {"LD_LIBRARY_PATH=/nonexistent-libraries", "error platform.ipc.Error.ConnectionRefused\n"},
      {"LD_AUDIT=/nonexistent-audit.so", "error platform.ipc.Error.ConnectionRefused\n"},
      {"LD_PRELOAD=", "reply\n"},
  };
  // A sanitizer's runtime insists on coming first; the library preloaded here is harmless.
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  for (const auto& k : cases) {
    // ThreadSanitizer's runtime cannot load beside an audit interface (no room in its static
    // TLS block), so under it the program never starts and there is nothing to refuse.
    if (kThreadSanitizer && std::string_view(k.variable).starts_with("LD_AUDIT")) continue;
    std::string answer = test::runProgram(IPC_TEST_IMPOSTOR_PATH, {"loader", test::kServerName, "guarded",
                                                                   IPC_TEST_ENTITLED_PATH, k.variable})
                             .output;
    EXPECT_EQ(answer, k.answers) << k.variable;
  }
  unsetenv("ASAN_OPTIONS");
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
  std::ofstream(forged) << "{\"" << IPC_TEST_CLIENT_PATH << "\": {\"" << test::kGuardedEntitlement << "\": true}}";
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
