// The user client against a driver played in process: one thread answering one socket
// with a canned reply per request.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ispdriver/IspDriver.h"

namespace {

namespace isp = platform::ispdriver;

// Answers every request of every connection with what `answer` makes of it, until the
// listener goes.
class FakeDriver {
 public:
  // The listener is bound in the initialiser list, before the thread starts, so the service can be
  // matched as soon as the constructor returns.
  explicit FakeDriver(std::function<isp::CallResult(const isp::wire::Request&)> answer)
      : answer_(std::move(answer)), listener_(isp::wire::listenOn(isp::servicePath("OrvekJ58CamIn"))) {
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        // One connection is served until its client closes it; others wait in the listen queue
        // meanwhile. A test must therefore not hold one connection open while waiting for an
        // answer on a second.
        while (auto request = isp::wire::readRequest(fd)) {
          ++requests;
          if (!isp::wire::writeReply(fd, answer_(*request))) break;
        }
        ::close(fd);
      }
    });
  }
  // Shutting the listener down wakes the thread from accept(), and the descriptor is closed only
  // after the join, when nothing uses it. The thread may instead be waiting on an open client, so
  // tests declare the client after the driver: it is then destroyed first, which ends that
  // connection.
  ~FakeDriver() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::atomic<int> requests{0};

 private:
  std::function<isp::CallResult(const isp::wire::Request&)> answer_;
  int listener_;
  std::thread thread_;
};

isp::Service theService() {
  auto services = isp::matchServices("OrvekJ58CamIn");
  // With no match the socket path is empty, which the caller can test, and front() is never called
  // on an empty list.
  return services.empty() ? isp::Service{} : services.front();
}

TEST(IspDriverTest, CallsCarryScalarsAndStructuresBothWays) {
  platform::testing::TemporaryDeviceRoot root("ispdriver");
  FakeDriver driver([](const isp::wire::Request& request) {
    isp::CallResult reply{0, {}, {}};
    if (request.kind == isp::wire::Kind::Call) {
      // Echoes the selector and the number of scalars, and adds one byte to the input, so the test
      // can tell that both directions were carried.
      reply.scalars = {request.selector, request.scalars.size()};
      reply.structure = request.input;
      reply.structure.push_back(0x7a);
    }
    if (request.kind == isp::wire::Kind::Property) reply.structure = {0xA2, 0, 0, 0};
    return reply;
  });
  auto service = theService();
  ASSERT_FALSE(service.socket.empty());
  EXPECT_EQ(service.property("sensor-type"), (platform::Data{0xA2, 0, 0, 0}));

  isp::UserClient client;
  ASSERT_EQ(client.open(service, 42), 0u);
  EXPECT_EQ(client.open(service, 42), isp::kIOReturnExclusiveAccess);
  const std::uint64_t scalars[] = {1, 2, 3};
  // The limits are exactly what the driver sends: two scalars, and two input bytes plus 0x7a. A
  // reply that just fits must be accepted.
  auto result = client.call(10, scalars, {1, 2}, 2, 3);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.scalars, (std::vector<std::uint64_t>{10, 3}));
  EXPECT_EQ(result.structure, (platform::Data{1, 2, 0x7a}));
}

TEST(IspDriverTest, AReplyLargerThanAskedIsRefusedAndAClosedClientReachesNoDriver) {
  platform::testing::TemporaryDeviceRoot root("ispdriver");
  FakeDriver driver([](const isp::wire::Request&) { return isp::CallResult{0, {7, 8}, platform::Data(64, 1)}; });
  isp::UserClient client;
  ASSERT_EQ(client.open(theService(), 42), 0u);
  EXPECT_EQ(client.call(5, {}, {}, 1, 64).status, isp::kIOReturnError) << "two scalars where one was asked";
  EXPECT_EQ(client.call(5, {}, {}, 2, 63).status, isp::kIOReturnError) << "64 bytes where 63 were asked";
  // Succeeds on the same connection after two refused replies, which shows that an oversized reply
  // does not close the client.
  EXPECT_EQ(client.call(5, {}, {}, 2, 64).status, 0u);
  const int before = driver.requests;
  client.close();
  EXPECT_EQ(client.call(5, {}, {}, 2, 64).status, isp::kIOReturnError);
  // An unchanged count proves that the call failed in the client, without a request being sent.
  EXPECT_EQ(driver.requests, before);
}

TEST(IspDriverTest, ARefusedOpenLeavesTheClientClosed) {
  platform::testing::TemporaryDeviceRoot root("ispdriver");
  FakeDriver driver([](const isp::wire::Request& request) {
    return isp::CallResult{request.kind == isp::wire::Kind::Open && request.type != 42 ? isp::kIOReturnBadArgument : 0u,
                           {}, {}};
  });
  isp::UserClient client;
  EXPECT_EQ(client.open(theService(), 7), isp::kIOReturnBadArgument);
  EXPECT_FALSE(client.isOpen());
  EXPECT_EQ(client.call(5, {}, {}, 1, 0).status, isp::kIOReturnError);
  // The same client can be opened again after a refusal.
  EXPECT_EQ(client.open(theService(), 42), 0u);
}

TEST(IspDriverTest, NoServiceNoMatch) {
  platform::testing::TemporaryDeviceRoot root("ispdriver");
  EXPECT_TRUE(isp::matchServices("OrvekJ58CamIn").empty());
}

}  // namespace
