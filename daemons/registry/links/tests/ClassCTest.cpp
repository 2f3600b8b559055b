#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemons/registry/links/tests/LinkTestSupport.h"
#include "daemons/registry/protocol/ZRPBRecords.h"
#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing::class_c {
namespace {

using registry::protocol::ZRPBPropertiesChanged;
using registry::protocol::ZRPBPropertyResponse;
using registry::protocol::ZRPropertyNumber;
using registry::protocol::ZRPropertyPacking;
using registry::protocol::ZRPropertyValue;
using Direction = PeerEndpoint::Direction;

constexpr const char* kService = kZRRemoteObjectClassCServiceName;

ZRPropertyDictionary sampleProperties() {
  return {{"name", ZRPropertyValue("Wrist of Alex")}, {"count", ZRPropertyValue(ZRPropertyNumber::int32(3))}};
}

class ClassCTest : public LinkTest {
 protected:
  std::shared_ptr<ZRRemoteObjectClassC> makeLink() {
    auto link = ZRRemoteObjectClassC::create(delegate, client);
    link->setDisconnected(false);
    run();
    return link;
  }

  void answerPropertyRequestsWith(const ZRPropertyDictionary& properties) {
    ZRPBPropertyResponse response;
    response.setProperties(ZRPropertyPacking::packProperties(properties, true)->properties());
    answerPropertyRequestsWithBytes(response.data());
  }
  void answerPropertyRequestsWithBytes(const Data& bytes) {
    watch->setHandler(kService, ZRClassCMessageTypeProperty, Direction::Request,
                      [w = std::weak_ptr<PeerEndpoint>(watch), bytes](const PeerEndpoint::Incoming& request) {
                        w.lock()->respond(request, bytes);
                      });
  }

  // What one property request with a 30-second time-out called back with, once it is over.
  std::vector<std::optional<ZRPropertyDictionary>> requestProperties(ZRRemoteObjectClassC& link) {
    std::vector<std::optional<ZRPropertyDictionary>> answers;
    link.sendPropertyRequestWithTimeout(30, watchUUID(),
                                        [&](const std::optional<ZRPropertyDictionary>& p) { answers.push_back(p); });
    run();
    clock.advance(31);
    return answers;
  }
};

TEST_F(ClassCTest, PropertyUpdatesFromThePairedDeviceReachTheDelegate) {
  auto link = makeLink();
  watch->send(kService, ZRClassCMessageTypePropertiesChanged,
              ZRPropertyPacking::packProperties(sampleProperties(), true)->data());
  watch->send(kService, ZRClassCMessageTypePropertiesChanged, Data{0x08, 0x00});  // the required field alone
  run();
  ASSERT_EQ(delegate->propertyUpdates.size(), 2u);
  EXPECT_EQ(delegate->propertyUpdates[0], sampleProperties());
  EXPECT_TRUE(delegate->propertyUpdatesAll[0]);
  EXPECT_TRUE(delegate->propertyUpdates[1].empty());
  EXPECT_FALSE(delegate->propertyUpdatesAll[1]);
  EXPECT_TRUE(delegate->allOnClientQueue);
}

TEST_F(ClassCTest, PropertyUpdatesFromAnotherDeviceAreDropped) {
  auto identity = LoopbackLink::identity("Stranger");
  loopback.engine()->addPairedDevice(*identity.nsuuid, true, false);
  auto stranger = loopback.connectPeer(identity);
  auto link = makeLink();
  stranger->send(kService, ZRClassCMessageTypePropertiesChanged,
                 ZRPropertyPacking::packProperties(sampleProperties(), true)->data());
  run();
  EXPECT_TRUE(delegate->propertyUpdates.empty());
}

TEST_F(ClassCTest, SendingPropertyUpdates) {
  auto link = makeLink();
  struct Case {
    const char* name;
    ZRPropertyDictionary properties;
    bool all;
    bool sendsRecord;
  };
  const Case cases[] = {
      {"nothing to tell", {}, false, false},
      {"no property at all", {}, true, true},
      {"some properties", sampleProperties(), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = received(kService, ZRClassCMessageTypePropertiesChanged).size();
    std::vector<bool> sent;
    link->sendPropertyChanges(c.properties, c.all, watchUUID(), [&](bool ok) {
      EXPECT_TRUE(client->isCurrent());
      sent.push_back(ok);
    });
    EXPECT_TRUE(sent.empty()) << "the sent callback must come asynchronously";
    run();
    EXPECT_THAT(sent, ::testing::ElementsAre(true));
    auto messages = received(kService, ZRClassCMessageTypePropertiesChanged);
    ASSERT_EQ(messages.size(), before + (c.sendsRecord ? 1 : 0));
    if (!c.sendsRecord) continue;
    ZRPBPropertiesChanged update;
    ASSERT_TRUE(update.readFromData(messages.back().payload));
    EXPECT_EQ(update.thisIsAllOfThem(), c.all);
    EXPECT_EQ(ZRPropertyPacking::unpackProperties(update.properties()), c.properties);
  }
}

TEST_F(ClassCTest, PropertyRequestGetsThePeersProperties) {
  auto link = makeLink();
  answerPropertyRequestsWith(sampleProperties());
  const auto answers = requestProperties(*link);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], sampleProperties());
}

TEST_F(ClassCTest, FailedPropertyRequestCallsBackOnceWithNone) {
  auto link = makeLink();
  struct Case {
    const char* name;
    bool unknownDevice;
    bool dropAtPeer;
  };
  const Case cases[] = {
      {"no device for the UUID", true, false},
      {"delivery fails", false, true},
      {"no answer in time", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watch->setDelivery(c.dropAtPeer ? PeerEndpoint::Delivery::Drop : PeerEndpoint::Delivery::Acknowledge);
    std::vector<std::optional<ZRPropertyDictionary>> answers;
    link->sendPropertyRequestWithTimeout(20, c.unknownDevice ? Uuid::random() : watchUUID(),
                                         [&](const std::optional<ZRPropertyDictionary>& p) { answers.push_back(p); });
    run();
    clock.advance(21);
    clock.advance(3600);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
  }
}

TEST_F(ClassCTest, IncomingPropertyRequestIsAnsweredThroughTheDelegate) {
  auto link = makeLink();
  std::string identifier = watch->send(kService, ZRClassCMessageTypeProperty, Data{});
  run();
  ASSERT_EQ(delegate->propertyRequests.size(), 1u);
  EXPECT_EQ(delegate->propertyRequests[0]->rvxBTUUID(), watchUUID());

  std::vector<bool> sent;
  link->sendPropertyResponseWithTimeout(std::nullopt, sampleProperties(), delegate->propertyRequests[0],
                                        [&](bool ok) { sent.push_back(ok); });
  run();
  EXPECT_THAT(sent, ::testing::ElementsAre(true));
  std::optional<PeerEndpoint::Incoming> answer;
  for (const auto& m : watch->received())
    if (m.isResponse && m.inReplyTo == identifier) answer = m;
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, ZRClassCMessageTypeProperty);
  ZRPBPropertyResponse response;
  ASSERT_TRUE(response.readFromData(answer->payload));
  EXPECT_EQ(ZRPropertyPacking::unpackProperties(response.properties()), sampleProperties());
}

TEST_F(ClassCTest, PropertyValuesNeverReachTheLog) {
  platform::log::CaptureSink capture;
  platform::log::setShowPrivate(true);
  const ZRPropertyDictionary secret{{"passcodeHint", ZRPropertyValue("s3cr3t-value")}};
  auto link = makeLink();
  answerPropertyRequestsWith(secret);
  link->sendPropertyChanges(secret, true, watchUUID(), nullptr);
  link->sendPropertyRequestWithTimeout(30, watchUUID(), nullptr);
  watch->send(kService, ZRClassCMessageTypePropertiesChanged, ZRPropertyPacking::packProperties(secret, false)->data());
  run();
  platform::log::setShowPrivate(false);
  ASSERT_EQ(delegate->propertyUpdates.size(), 1u);
  for (const auto& message : capture.messages()) EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
}

// An update that does not decode is dropped: a cut-off complete set, or one whose
// properties are damaged, is never taken for the sender's properties.
TEST_F(ClassCTest, UndecodablePropertyUpdatesAreDropped) {
  auto link = makeLink();
  const Data whole = ZRPropertyPacking::packProperties(sampleProperties(), true)->data();
  const Data cases[] = {
      Data{},                                     // no field at all: is it all of them?
      Data(whole.begin(), whole.end() - 1),       // cut off in the last property
      Data{0x12, 0x03, 0x0a, 0x01, 0x61},        // a property without the flag
      Data{0x08, 0x01, 0x12, 0x02, 0x12, 0x00, 0x0c},  // a stray end-group after a property
  };
  for (const auto& bytes : cases) watch->send(kService, ZRClassCMessageTypePropertiesChanged, bytes);
  run();
  EXPECT_TRUE(delegate->propertyUpdates.empty());
}

TEST_F(ClassCTest, UndecodablePropertyResponseIsNoAnswer) {
  auto link = makeLink();
  // One property whose value's size lacks its required height.
  answerPropertyRequestsWithBytes(Data{0x0a, 0x0c, 0x0a, 0x01, 0x73, 0x12, 0x07, 0x2a, 0x05, 0x0d, 0x00, 0x00, 0x80, 0x3f});
  const auto answers = requestProperties(*link);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0]);
}

TEST_F(ClassCTest, PropertyRequestsFromAnotherDeviceAreDropped) {
  auto identity = LoopbackLink::identity("Stranger");
  loopback.engine()->addPairedDevice(*identity.nsuuid, true, false);
  auto stranger = loopback.connectPeer(identity);
  auto link = makeLink();
  stranger->send(kService, ZRClassCMessageTypeProperty, Data{});
  run();
  EXPECT_TRUE(delegate->propertyRequests.empty());
  watch->send(kService, ZRClassCMessageTypeProperty, Data{});
  run();
  EXPECT_EQ(delegate->propertyRequests.size(), 1u);
}

// Requests reach the link's handlers through its peer endpoint: bytes that are no record
// reach no delegate, and the next sound request still does.
TEST_F(ClassCTest, PropertyRequestsThatAreNoRecordAreDropped) {
  auto link = makeLink();
  watch->send(kService, ZRClassCMessageTypeProperty, Data{0x0a, 0x05});
  run();
  EXPECT_TRUE(delegate->propertyRequests.empty());
  watch->send(kService, ZRClassCMessageTypeProperty, Data{});
  run();
  EXPECT_EQ(delegate->propertyRequests.size(), 1u);
}

}  // namespace
}  // namespace quellind::testing::class_c
