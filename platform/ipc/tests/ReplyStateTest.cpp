#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>
#include <memory>

#include <systemd/sd-bus.h>

#include "platform/ipc/internal/Core.h"
#include "platform/ipc/internal/EventLoop.h"

namespace platform::ipc::internal {
namespace {

// One side of a connection whose bus is a plain one of the test's own.
class BusEndpoint : public Endpoint {
 public:
  explicit BusEndpoint(sd_bus* bus) : Endpoint("", false, std::make_shared<ConnectionShared>()), bus_(bus) {}
  void resume() override {}
  void invalidateByOwner() override {}

 protected:
  sd_bus* bus() const override { return bus_; }

 private:
  sd_bus* bus_;
};

// Two buses on the ends of a socket pair, authenticated to each other.
bool connectedPair(sd_bus** server, sd_bus** client) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  sd_id128_t id;
  if (sd_id128_randomize(&id) < 0 || sd_bus_new(server) < 0 || sd_bus_new(client) < 0) return false;
  if (sd_bus_set_fd(*server, fds[0], fds[0]) < 0 || sd_bus_set_server(*server, 1, id) < 0 ||
      sd_bus_set_anonymous(*server, 1) < 0 || sd_bus_start(*server) < 0) {
    return false;
  }
  if (sd_bus_set_fd(*client, fds[1], fds[1]) < 0 || sd_bus_set_anonymous(*client, 1) < 0 ||
      sd_bus_start(*client) < 0) {
    return false;
  }
  while (sd_bus_is_ready(*server) <= 0 || sd_bus_is_ready(*client) <= 0) {
    if (sd_bus_process(*server, nullptr) < 0 || sd_bus_process(*client, nullptr) < 0) return false;
    if (sd_bus_is_ready(*server) <= 0 && sd_bus_wait(*server, 100000) < 0) return false;
  }
  return true;
}

// A peer's own socket can close while its request is being handled: the socket's bus is
// then closed and let go, and the request still holds it. Sending the answer must leave
// the loop nothing to look at on a bus that goes with the request.
TEST(ReplyStateTest, AnAnswerToARequestWhoseBusClosedMeanwhileLeavesNothingBehind) {
  sd_bus* server = nullptr;
  sd_bus* client = nullptr;
  ASSERT_TRUE(connectedPair(&server, &client));
  sd_bus_message* call = nullptr;
  ASSERT_GE(sd_bus_message_new_method_call(client, &call, nullptr, kObjectPath, kObjectInterface, "ask"), 0);
  ASSERT_GE(sd_bus_send(client, call, nullptr), 0);
  sd_bus_message_unref(call);
  sd_bus_message* request = nullptr;
  while (!request) {
    ASSERT_GE(sd_bus_process(server, &request), 0);
    if (!request) {
      ASSERT_GE(sd_bus_wait(server, 100000), 0);
    }
  }

  auto endpoint = std::make_shared<BusEndpoint>(server);
  auto state = std::make_shared<ReplyState>(endpoint, request, "ask");  // takes the reference
  // As a peer's own socket is let go when its client closes it.
  sd_bus_flush_close_unref(client);
  sd_bus_flush_close_unref(server);

  const Array values{Value(std::int64_t{1})};
  bool performed = false;
  EventLoop::shared().perform([&]() -> sd_bus* {
    performed = true;
    sd_bus* used = state->sendOnLoop(&values, nullptr);
    EXPECT_EQ(used, nullptr);
    return used;
  });
  std::promise<void> drained;
  EventLoop::shared().post([&drained] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_TRUE(performed);
}

}  // namespace
}  // namespace platform::ipc::internal
