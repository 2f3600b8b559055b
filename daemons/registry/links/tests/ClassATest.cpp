#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemons/registry/links/ZRRemoteObjectClassA.h"
#include "daemons/registry/links/tests/LinkTestSupport.h"
#include "daemons/registry/protocol/ZRPBMigration.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/RVXTypes.h"

namespace quellind::testing {
namespace {

using platform::Error;
using registry::protocol::ZRPBMigrationSetKeyRequest;
using registry::protocol::ZRPBMigrationSetKeyResponse;
using Direction = PeerEndpoint::Direction;

constexpr const char* kService = kZRRemoteObjectClassAServiceName;

struct Answer {
  std::optional<Error> error;
  std::int32_t errorCode = -1;
  bool onClientQueue = false;
};

class ClassATest : public LinkTest {
 protected:
  std::shared_ptr<ZRRemoteObjectClassADelegate> owner = std::make_shared<ZRRemoteObjectClassADelegate>();

  // Not released from the disconnected hold: the migration code uses the link without
  // doing so, and an always-connected link must deliver answers regardless.
  std::shared_ptr<ZRRemoteObjectClassA> makeLink() {
    auto link = ZRRemoteObjectClassA::create(owner, client);
    run();
    return link;
  }

  ZRRemoteObjectClassA::ResponseBlock recordInto(std::vector<Answer>& answers) {
    return [this, &answers](const std::optional<Error>& error, std::int32_t errorCode) {
      answers.push_back({error, errorCode, client->isCurrent()});
    };
  }

  void answerSetKeyRequestsWith(Data payload, std::shared_ptr<PeerEndpoint> peer = nullptr) {
    if (!peer) peer = watch;
    peer->setHandler(kService, ZRClassAMessageTypeMigrationSetKey, Direction::Request,
                     [w = std::weak_ptr<PeerEndpoint>(peer), payload](const PeerEndpoint::Incoming& request) {
                       w.lock()->respond(request, payload);
                     });
  }

  static Data responseWithCode(std::int32_t code) {
    ZRPBMigrationSetKeyResponse response;
    response.setErrorCode(code);
    return response.data();
  }
};

TEST_F(ClassATest, SetKeyRequestCarriesKeyAndRevisionAndDeliversTheAnswerOnce) {
  auto link = makeLink();
  EXPECT_FALSE(link->isIncomingMessageDeliveryQueueSuspended());
  answerSetKeyRequestsWith(responseWithCode(7));
  const Data key = platform::dataFromString("migration key bytes");
  std::vector<Answer> answers;
  link->sendMigrationSetKeyRequestToBTUUID(watchUUID(), key, 3, recordInto(answers));
  run();

  auto messages = received(kService, ZRClassAMessageTypeMigrationSetKey);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].isResponse);
  EXPECT_EQ(messages[0].priority, 300);
  ZRPBMigrationSetKeyRequest request;
  ASSERT_TRUE(request.readFromData(messages[0].payload));
  EXPECT_EQ(request.key(), key);
  ASSERT_TRUE(request.hasRevision());
  EXPECT_EQ(request.revision(), 3);

  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].error) << answers[0].error->description();
  EXPECT_EQ(answers[0].errorCode, 7);
  EXPECT_TRUE(answers[0].onClientQueue);

  // The answer stopped the response timer: nothing more comes.
  clock.advance(kZRMigrationSetKeyTimeout + 1);
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(ClassATest, EveryFailureCallsBackOnceWithAnError) {
  enum class Script { UnknownDevice, NoAnswer, MalformedAnswer, InvalidatedBeforeReport, InvalidatedAwaitingAnswer };
  struct Case {
    const char* name;
    Script script;
    const char* domain;
    std::int64_t code;
  };
  const Case cases[] = {
      {"no device for the UUID", Script::UnknownDevice, kZRRemoteObjectNoDefaultPairedDeviceErrorDomain, 2},
      {"no answer in time", Script::NoAnswer, kZRRemoteObjectClassAErrorDomain, 1},
      // A truncated varint: the answer cannot be read, so its code is unknown.
      {"undecodable answer", Script::MalformedAnswer, kZRRemoteObjectClassAErrorDomain, 1},
      {"link invalidated before the send is reported", Script::InvalidatedBeforeReport,
       kZRRemoteObjectInvalidatedErrorDomain, 567},
      {"link invalidated while awaiting the answer", Script::InvalidatedAwaitingAnswer,
       kZRRemoteObjectClassAErrorDomain, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = makeLink();
    watch->setHandler(kService, ZRClassAMessageTypeMigrationSetKey, Direction::Request, nullptr);
    if (c.script == Script::MalformedAnswer) answerSetKeyRequestsWith(Data{0x08, 0xFF});
    watch->setDelivery(c.script == Script::InvalidatedBeforeReport ? PeerEndpoint::Delivery::Hold
                                                                   : PeerEndpoint::Delivery::Acknowledge);
    std::vector<Answer> answers;
    link->sendMigrationSetKeyRequestToBTUUID(c.script == Script::UnknownDevice ? Uuid::random() : watchUUID(),
                                             platform::dataFromString("k"), 1, recordInto(answers));
    run();
    if (c.script == Script::NoAnswer) {
      clock.advance(kZRMigrationSetKeyTimeout - 1);
      EXPECT_TRUE(answers.empty()) << "the answer is awaited for its full time-out";
    }
    if (c.script == Script::InvalidatedBeforeReport || c.script == Script::InvalidatedAwaitingAnswer) {
      link->invalidate();
      run();
    }
    clock.advance(kZRMigrationSetKeyTimeout + 1);
    watch->setDelivery(PeerEndpoint::Delivery::Acknowledge);
    watch->releaseHeld();
    clock.advance(3600);

    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_TRUE(answers[0].error->is(c.domain, c.code)) << answers[0].error->description();
    if (c.code == 1) {
      EXPECT_EQ(answers[0].error->localizedDescription(), "RVX response failure");
    }
    EXPECT_EQ(answers[0].errorCode, 0);
    EXPECT_TRUE(answers[0].onClientQueue);
    link->invalidate();
    run();
  }
}

TEST_F(ClassATest, OnlyTheLatestSetKeyRequestWaitsForAnAbsentDevice) {
  auto link = makeLink();
  watch->disconnect();
  run();
  std::vector<Answer> first, second;
  link->sendMigrationSetKeyRequestToBTUUID(watchUUID(), platform::dataFromString("old"), 1, recordInto(first));
  link->sendMigrationSetKeyRequestToBTUUID(watchUUID(), platform::dataFromString("new"), 2, recordInto(second));
  run();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].error);
  EXPECT_EQ(first[0].error->code(), platform::messaging::kRVXErrorSuperseded);
  EXPECT_TRUE(second.empty());

  auto identity = LoopbackLink::identity("Watch");
  identity.nsuuid = watchUUID();
  auto back = loopback.connectPeer(identity);
  answerSetKeyRequestsWith(responseWithCode(0), back);
  run();
  std::vector<std::int32_t> revisions;
  for (const auto& m : back->received()) {
    ZRPBMigrationSetKeyRequest request;
    ASSERT_TRUE(request.readFromData(m.payload));
    revisions.push_back(request.revision());
  }
  EXPECT_THAT(revisions, ::testing::ElementsAre(2));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].error);
  EXPECT_EQ(first.size(), 1u);
}

TEST_F(ClassATest, TheMigrationKeyNeverReachesTheLog) {
  platform::log::CaptureSink capture;
  platform::log::setShowPrivate(true);
  const Data key = platform::dataFromString("K3y-M4teri4l");
  auto link = makeLink();
  answerSetKeyRequestsWith(responseWithCode(0));
  std::vector<Answer> answers;
  link->sendMigrationSetKeyRequestToBTUUID(watchUUID(), key, 5, recordInto(answers));
  link->sendMigrationSetKeyRequestToBTUUID(Uuid::random(), key, 5, nullptr);
  run();
  platform::log::setShowPrivate(false);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(capture.messages().empty());
  const std::string forms[] = {"K3y-M4teri4l", platform::hexString(key), platform::Value(key).description()};
  for (const auto& message : capture.messages())
    for (const auto& form : forms) EXPECT_EQ(message.find(form), std::string::npos) << message;
}

}  // namespace
}  // namespace quellind::testing
