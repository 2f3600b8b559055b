#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/HttpsServer.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

using platform::testing::HttpsServer;

// Asks the helper to end and gives it `seconds` to do so (a process that crashed under the
// sanitizers may hang in its report instead); the exit status, or -1.
int endWithin(platform::testing::ChildProcess& helper, double seconds) {
  ::kill(helper.pid(), SIGTERM);
  // WNOWAIT leaves the process for the helper object to collect.
  const bool ended = platform::testing::waitUntil([&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(helper.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  }, seconds);
  if (!ended) ::kill(helper.pid(), SIGKILL);
  return helper.stop();
}

// A process that ends while its clients are still connecting and reading answers ends with
// its own status: the clients' threads are out of the TLS library before its exit handlers
// tear it down. The race is narrow, so the ending is repeated.
TEST(JsonServiceClientExitTest, AProcessEndingWhileItsClientsWorkEndsWithItsOwnStatus) {
  platform::testing::TemporaryDeviceRoot root;
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server(certificate);
  server.answer("/probe", 200, R"({"figure":"12.5"})");
  ASSERT_TRUE(platform::testing::configureClient(certificate, server.url(""), "/var/anchors/probe-server.pem",
                                                 "com.orvek.exitprobe", "ServerURL", "ServerAnchor"));
  constexpr int kClients = 3;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t before = server.requests().size();
    platform::testing::ChildProcess helper;
    ASSERT_TRUE(helper.start({EXITING_CLIENT_PATH, std::to_string(kClients)})) << "round " << round;
    ASSERT_TRUE(server.waitForRequests(before + kClients, 30.0)) << "round " << round;
    ASSERT_EQ(endWithin(helper, 15.0), 0) << "round " << round;
  }
}

}  // namespace
