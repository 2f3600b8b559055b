// The private-bus fixture itself: its teardown does not wait for services, and leaves none.
#include "platform/ipc/testing/PrivateBus.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ipc/Connection.h"
#include "platform/ipc/tests/TestInterfaces.h"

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

}  // namespace
}  // namespace platform::ipc
