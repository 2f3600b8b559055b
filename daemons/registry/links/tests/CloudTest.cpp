#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemons/registry/links/ZRRemoteObjectCloud.h"
#include "daemons/registry/links/tests/LinkTestSupport.h"
#include "daemons/registry/protocol/ZRPBMigration.h"

namespace quellind::testing::cloud {
namespace {

using platform::Error;
using registry::protocol::ZRPBMigratedAwayRequest;
using registry::protocol::ZRPBMigrationRequest;
using registry::protocol::ZRPBMigrationResponse;
using Direction = PeerEndpoint::Direction;

constexpr const char* kService = kZRRemoteObjectCloudServiceName;

class CloudDelegate : public ZRRemoteObjectCloudDelegate {
 public:
  explicit CloudDelegate(std::shared_ptr<platform::dispatch::Queue> client) : client_(std::move(client)) {}

  std::vector<std::optional<std::string>> migratedAway;
  std::vector<std::optional<platform::Uuid>> senders;
  bool allOnClientQueue = true;

  void remoteObjectReceivedMigrationRequestWithShouldCancel(const std::shared_ptr<ZRRemoteObjectCloud>&, bool,
                                                            MigrationResponseBlock) override {
    ADD_FAILURE() << "the cloud link has no incoming migration request";
  }
  void remoteObjectReceivedMigratedAwayWithAdvertisedName(const std::shared_ptr<ZRRemoteObjectCloud>&,
                                                          const std::optional<std::string>& name,
                                                          const std::optional<platform::Uuid>& sender) override {
    if (!client_->isCurrent()) allOnClientQueue = false;
    migratedAway.push_back(name);
    senders.push_back(sender);
  }

 private:
  std::shared_ptr<platform::dispatch::Queue> client_;
};

// What a caller's two callbacks received.
struct Outcome {
  std::vector<std::optional<Error>> sent;
  std::vector<std::pair<std::optional<Error>, std::int32_t>> responses;
  bool onClientQueue = true;
};

class CloudTest : public LinkTest {
 protected:
  std::shared_ptr<CloudDelegate> owner = std::make_shared<CloudDelegate>(client);

  void SetUp() override {
    auto identity = LoopbackLink::identity("Watch");
    identity.nsuuid = watchUUID();
    identity.uniqueIDOverride = "cloud-watch";
    watch->updateIdentity(identity);
    run();
  }

  // Always connected: used without being released from the disconnected hold.
  std::shared_ptr<ZRRemoteObjectCloud> makeLink() {
    auto link = ZRRemoteObjectCloud::create(owner, client);
    run();
    return link;
  }

  // Another device known to the service under its own unique-ID override.
  std::shared_ptr<PeerEndpoint> otherDevice(const std::string& uniqueIDOverride) {
    auto identity = LoopbackLink::identity("Other");
    identity.uniqueIDOverride = uniqueIDOverride;
    loopback.engine()->addPairedDevice(*identity.nsuuid, true, false);
    auto peer = loopback.connectPeer(identity);
    run();
    return peer;
  }

  void sendMigrationRequest(ZRRemoteObjectCloud& link, const std::set<std::string>& destinations, bool cancel,
                            Outcome& outcome) {
    link.sendMigrationRequestToDestinations(
        destinations, cancel,
        [this, &outcome](const std::optional<Error>& error) {
          outcome.onClientQueue &= client->isCurrent();
          outcome.sent.push_back(error);
        },
        [this, &outcome](const std::optional<Error>& error, std::int32_t code) {
          outcome.onClientQueue &= client->isCurrent();
          outcome.responses.emplace_back(error, code);
        });
  }

  static void answerWith(const std::shared_ptr<PeerEndpoint>& peer, Data payload) {
    peer->setHandler(kService, ZRCloudMessageTypeMigration, Direction::Request,
                     [w = std::weak_ptr<PeerEndpoint>(peer), payload](const PeerEndpoint::Incoming& request) {
                       w.lock()->respond(request, payload);
                     });
  }

  static void expectResponseFailure(const Outcome& outcome) {
    ASSERT_EQ(outcome.responses.size(), 1u);
    const auto& [error, code] = outcome.responses[0];
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kZRRemoteObjectCloudErrorDomain, 1)) << error->description();
    EXPECT_EQ(error->localizedDescription(), "RVX response failure");
    EXPECT_EQ(code, 0);
  }
};

TEST_F(CloudTest, MigrationRequestReachesEveryDestinationAndDeliversTheAnswer) {
  auto other = otherDevice("cloud-other");
  auto link = makeLink();
  EXPECT_FALSE(link->isIncomingMessageDeliveryQueueSuspended());
  ZRPBMigrationResponse response;
  response.setErrorCode(5);
  answerWith(watch, response.data());

  Outcome outcome;
  sendMigrationRequest(*link, {"cloud-watch", "cloud-other"}, true, outcome);
  run();

  for (const auto& peer : {watch, other}) {
    std::vector<PeerEndpoint::Incoming> messages;
    for (const auto& m : peer->received())
      if (m.service == kService && m.type == ZRCloudMessageTypeMigration) messages.push_back(m);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].priority, 300);
    ZRPBMigrationRequest request;
    ASSERT_TRUE(request.readFromData(messages[0].payload));
    ASSERT_TRUE(request.hasShouldCancel());
    EXPECT_TRUE(request.shouldCancel());
  }
  EXPECT_THAT(outcome.sent, ::testing::ElementsAre(std::nullopt));
  ASSERT_EQ(outcome.responses.size(), 1u);
  EXPECT_FALSE(outcome.responses[0].first);
  EXPECT_EQ(outcome.responses[0].second, 5);
  EXPECT_TRUE(outcome.onClientQueue);

  clock.advance(kZRMigrationRequestTimeout + 1);
  EXPECT_EQ(outcome.sent.size(), 1u);
  EXPECT_EQ(outcome.responses.size(), 1u);
}

TEST_F(CloudTest, RequestWithAnUnknownDestinationGoesNowhere) {
  auto link = makeLink();
  const std::set<std::string> cases[] = {{"nobody"}, {"cloud-watch", "nobody"}, {}};
  for (const auto& destinations : cases) {
    SCOPED_TRACE(destinations.size());
    Outcome outcome;
    sendMigrationRequest(*link, destinations, false, outcome);
    run();
    ASSERT_EQ(outcome.sent.size(), 1u);
    ASSERT_TRUE(outcome.sent[0]);
    EXPECT_TRUE(outcome.sent[0]->is(kZRRemoteObjectFailErrorDomain, 2)) << outcome.sent[0]->description();
    expectResponseFailure(outcome);
    EXPECT_TRUE(outcome.onClientQueue);
  }
  EXPECT_TRUE(received(kService, ZRCloudMessageTypeMigration).empty());
}

TEST_F(CloudTest, ResponseFailuresReachTheResponseCallbackOnce) {
  enum class Script { NoAnswer, MalformedAnswer, Invalidated };
  struct Case {
    const char* name;
    Script script;
  };
  const Case cases[] = {
      {"no answer in time", Script::NoAnswer},
      {"undecodable answer", Script::MalformedAnswer},
      {"link invalidated while awaiting the answer", Script::Invalidated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = makeLink();
    watch->setHandler(kService, ZRCloudMessageTypeMigration, Direction::Request, nullptr);
    if (c.script == Script::MalformedAnswer) answerWith(watch, Data{0x08, 0xFF});
    Outcome outcome;
    sendMigrationRequest(*link, {"cloud-watch"}, false, outcome);
    run();
    EXPECT_THAT(outcome.sent, ::testing::ElementsAre(std::nullopt));
    if (c.script == Script::NoAnswer) {
      clock.advance(kZRMigrationRequestTimeout - 1);
      EXPECT_TRUE(outcome.responses.empty()) << "the response waits its full hour";
    }
    if (c.script == Script::Invalidated) {
      link->invalidate();
      run();
    }
    clock.advance(kZRMigrationRequestTimeout + 1);
    expectResponseFailure(outcome);
    EXPECT_EQ(outcome.sent.size(), 1u);
    EXPECT_TRUE(outcome.onClientQueue);
    link->invalidate();
    run();
  }
}

TEST_F(CloudTest, MigratedAwayNoticeReachesTheDelegate) {
  auto link = makeLink();
  ZRPBMigratedAwayRequest named;
  named.setAdvertisedName("Alex's Wrist");
  watch->send(kService, ZRCloudMessageTypeMigratedAway, named.data());
  watch->send(kService, ZRCloudMessageTypeMigratedAway, Data{});
  // An over-long length: the record is damaged and must not name a watch to unpair.
  watch->send(kService, ZRCloudMessageTypeMigratedAway, Data{0x0A, 0x05, 'A'});
  run();
  EXPECT_THAT(owner->migratedAway, ::testing::ElementsAre(std::optional<std::string>("Alex's Wrist"), std::nullopt));
  // The owner learns who sent each notice, so it can refuse one about another watch.
  EXPECT_THAT(owner->senders, ::testing::Each(std::optional<platform::Uuid>(watchUUID())));
  EXPECT_TRUE(owner->allOnClientQueue);
}

TEST_F(CloudTest, MigratedAwaySendSendsNothingAndSaysSo) {
  auto link = makeLink();
  std::vector<std::optional<Error>> sent;
  bool onClientQueue = false;
  link->sendMigratedAwayToDestination("cloud-watch", "Alex's Wrist", [&](const std::optional<Error>& error) {
    onClientQueue = client->isCurrent();
    sent.push_back(error);
  });
  link->sendMigratedAwayToDestination("cloud-watch", "Alex's Wrist", nullptr);
  run();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0]);
  EXPECT_TRUE(sent[0]->is(kZRRemoteObjectCloudErrorDomain, kZRRemoteObjectCloudNotSentErrorCode));
  EXPECT_TRUE(onClientQueue);
  for (const auto& m : watch->received()) EXPECT_NE(m.service, kService);
}

}  // namespace
}  // namespace quellind::testing::cloud
