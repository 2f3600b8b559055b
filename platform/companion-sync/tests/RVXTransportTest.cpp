// The framework's transport over the messaging service while the link service goes away
// under it and comes back: in process, a link engine behind a phone connection that is
// made again once the connector answers, and a scripted wrist device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/PropertyList.h"
#include "platform/companion-sync/SYTransport.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/messaging/Channel.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/LinkEngine.h"
#include "platform/messaging/Loopback.h"
#include "platform/messaging/PeerEndpoint.h"

namespace platform::companionsync {
namespace {

namespace msg = platform::messaging;
constexpr const char* kService = "com.orvek.private.test.companionsync";

class RVXTransportTest : public ::testing::Test {
 protected:
  dispatch::testing::ManualClock clock{1'700'000'000.0};
  std::shared_ptr<msg::LinkEngine> engine = msg::LinkEngine::create({});
  bool linkServiceUp = true;
  std::shared_ptr<msg::LinkConnection> connection;
  std::shared_ptr<msg::PeerEndpoint> watch;

  void SetUp() override {
    connection = msg::LinkConnection::reconnecting([this]() -> Result<std::shared_ptr<msg::FrameChannel>> {
      if (!linkServiceUp) return msg::makeRVXError(msg::kRVXErrorLinkUnavailable, "The link service is away");
      auto [phone, engineSide] = msg::makeLocalChannelPair();
      engine->addClient(engineSide);
      return phone;
    });
    msg::LinkConnection::setCurrent(connection);
    auto identity = msg::LoopbackLink::identity("Watch");
    engine->addPairedDevice(*identity.nsuuid, true, true);
    auto [wrist, engineSide] = msg::makeLocalChannelPair();
    engine->addPeer(engineSide);
    watch = msg::PeerEndpoint::create(wrist, identity);
    clock.runUntilIdle();
  }
  void TearDown() override {
    msg::LinkConnection::setCurrent(nullptr);
    engine->shutdown();
  }

  // The "n" of each message the watch took in, in order.
  std::vector<std::int64_t> taken() const {
    std::vector<std::int64_t> numbers;
    for (const auto& m : watch->received()) {
      auto decoded = plist::decode(m.payload);
      const Dictionary* d = decoded.ok() ? decoded->asDictionary() : nullptr;
      numbers.push_back(d ? d->get("n").int64Value(-1) : -1);
    }
    return numbers;
  }
};

// What the link took and then lost with the link service, and what was sent while it was
// away, go once it is back, in send order; what waited beyond its time-out does not.
TEST_F(RVXTransportTest, MessagesTheLinkServiceLostOrRefusedGoInOrderOnceItIsBack) {
  auto transport = makeRVXTransport(kService, {});
  transport->setReceiver([](Dictionary) {});
  ASSERT_TRUE(transport->start().ok());
  clock.runUntilIdle();

  watch->setDelivery(msg::PeerEndpoint::Delivery::Drop);
  transport->send(Dictionary{{"n", Value(1)}}, 60);
  clock.runUntilIdle();
  EXPECT_TRUE(taken().empty());

  linkServiceUp = false;
  connection->close();
  clock.runUntilIdle();
  transport->send(Dictionary{{"n", Value(2)}}, 60);
  transport->send(Dictionary{{"n", Value(3)}}, 1);
  transport->send(Dictionary{{"n", Value(4)}}, 60);
  clock.advance(5);
  EXPECT_TRUE(taken().empty());

  watch->setDelivery(msg::PeerEndpoint::Delivery::Acknowledge);
  linkServiceUp = true;
  clock.advance(1);
  clock.runUntilIdle();
  EXPECT_EQ(taken(), (std::vector<std::int64_t>{1, 2, 4}));

  // And after that, one at a time as before.
  transport->send(Dictionary{{"n", Value(5)}}, 60);
  clock.runUntilIdle();
  EXPECT_EQ(taken(), (std::vector<std::int64_t>{1, 2, 4, 5}));
}

}  // namespace
}  // namespace platform::companionsync
