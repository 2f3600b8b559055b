#include <gtest/gtest.h>

#include <string>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/HttpsServer.h"

namespace {

using platform::testing::HttpsServer;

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
    EXPECT_EQ(helper.stop(), 0) << "round " << round;
  }
}

}  // namespace
