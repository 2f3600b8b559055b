// zelmod's two definitions as its end sends them: each message's priority and the messaging
// service's options its delivery gives, which the counterpart daemon and the link know.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemons/app-connectivity/daemon/TethrixDaemon.h"
#include "platform/messaging/peer/RVXTransport.h"

namespace zelmod {
namespace {

namespace msg = platform::messaging;
using platform::Dictionary;
using platform::Value;

// One call to the transport. send() fills in the options and leaves the sub-service empty;
// respond() does the reverse.
struct Taken {
  std::uint16_t type = 0;
  std::int64_t priority = 0;
  double timeout = 0;
  Dictionary options;  // a request's, as the service gets them
  std::string subService;
};

// Stands in for the link: it keeps what the endpoints hand over and reports success, so the test
// can read type, priority and options without a peer.
class TakingTransport : public peer::Transport {
 public:
  // The options go through RVXTransport's own translation, so the rows below are compared with the
  // service's keys and not with the fields of SendOptions. The payload is ignored.
  platform::Result<std::string> send(std::uint16_t type, platform::Data, const peer::SendOptions& options) override {
    taken.push_back({type, options.priority, options.timeoutSeconds, peer::RVXTransport::sendOptions(options), {}});
    // The size is read after the push, so the first identifier is "sent-1".
    return "sent-" + std::to_string(taken.size());
  }
  platform::Result<std::string> respond(const peer::Envelope& request, platform::Data, std::int64_t priority,
                                        double timeout) override {
    taken.push_back({request.type, priority, timeout, {}, request.subService});
    return "answer-" + std::to_string(taken.size());
  }
  std::vector<Taken> taken;
};

// A record with version 1 and nothing else set, enough for tests that look at how a message
// travels and not at what it holds.
template <class Record>
Record versioned() {
  Record record;
  record.version.set(1);
  return record;
}

TEST(TethrixPeerProtocolTest, EachMessageLeavesWithItsPriorityAndServiceOptions) {
  auto transport = std::make_shared<TakingTransport>();
  // Both endpoints are given the same transport, so one list receives the sends of either
  // definition.
  auto main = TethrixDaemon::makeEndpoint({}, nullptr);
  auto classD = TethrixDaemon::makeClassDEndpoint({}, nullptr);
  main->setTransport(transport);
  classD->setTransport(transport);
  using Main = TethrixPeerProtocol;
  using ClassD = TethrixClassDPeerProtocol;
  // The longest time-out the messaging service names, which the two first-unlock messages are
  // expected to carry.
  const Value kWeek(msg::RVXMaxMessageTimeout);
  struct Row {
    const char* message;
    // A callable and not a result, so the message leaves inside the loop below, after the list has
    // been cleared for its row.
    std::function<platform::Result<std::string>()> send;
    std::uint16_t type;
    std::int64_t priority;
    Dictionary options;
  };
  // The dictionaries are compared whole: an option too many fails a row just as a missing one
  // does. The complication's user info, for instance, must carry the bypass key and no time-out or
  // queue-one identifier.
  const std::vector<Row> rows{
      {"an application's request",
       [&] { return main->post(Main::kRequest, versioned<ZelmodProtoMessageRequest>(), true); },
       1,
       200,
       {{msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
        {msg::RVXSendMessageOptionTimeoutKey, Value(15.0)}}},
      {"an application context",
       [&] { return main->send(Main::kApplicationContext, versioned<ZelmodProtoApplicationContext>()); },
       3,
       200,
       {{msg::RVXSendMessageOptionBypassPrognelKey, Value(true)}}},
      {"the daemon's start",
       [&] { return main->send(Main::kDaemonStarted, versioned<ZelmodProtoDaemonStartedUp>()); },
       4,
       300,
       {{msg::RVXSendMessageOptionQueueOneIdentifierKey, Value("ZelmodPayloadSendTypeDaemonStarted")}}},
      {"a complication's user info",
       [&] { return main->send(Main::kUserInfoComplication, versioned<ZelmodProtoUserInfoTransfer>()); },
       9,
       200,
       {{msg::RVXSendMessageOptionBypassPrognelKey, Value(true)}}},
      {"the first-unlock state",
       [&] { return classD->send(ClassD::kFirstUnlockState, versioned<ZelmodProtoFirstUnlockState>()); },
       10,
       300,
       {{msg::RVXSendMessageOptionQueueOneIdentifierKey, Value("ZelmodProtoCompanionFirstUnlockState")},
        {msg::RVXSendMessageOptionTimeoutKey, kWeek}}},
      {"the first-unlock acknowledgement",
       [&] { return classD->send(ClassD::kFirstUnlockAck, versioned<ZelmodProtoFirstUnlockAck>()); },
       12,
       200,
       {{msg::RVXSendMessageOptionQueueOneIdentifierKey, Value("ZelmodProtoCompanionFirstUnlockAck")},
        {msg::RVXSendMessageOptionTimeoutKey, kWeek}}},
      {"a complications sync's start",
       [&] {
         return classD->post(ClassD::kPairedSyncComplicationsStarted,
                             versioned<ZelmodProtoPairedSyncComplicationsStarted>());
       },
       15,
       200,
       {{msg::RVXSendMessageOptionQueueOneIdentifierKey, Value("ZelmodProtoPairedSyncComplicationsStarted")}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    // Leaves index 0 for this row's message.
    transport->taken.clear();
    ASSERT_TRUE(row.send().ok());
    // Stops the test before index 0 is read from an empty list, and catches a message that was
    // sent twice.
    ASSERT_EQ(transport->taken.size(), 1u);
    EXPECT_EQ(transport->taken[0].type, row.type);
    EXPECT_EQ(transport->taken[0].priority, row.priority);
    EXPECT_EQ(transport->taken[0].options, row.options);
  }

  // The application's answer to the wrist's request, which the daemon sends for it: under
  // the answer's type, the request's sub-service and the interactive time-out.
  transport->taken.clear();
  // The definition passed is the request's, which leaves as type 1 in the first row; its answer
  // must leave as type 2.
  ASSERT_TRUE(main->respondTo(Main::kRequest, "A1B2C3D4-0000-4000-8000-00000000000A",
                              versioned<ZelmodProtoMessageResponse>(), "com.example.lamp")
                  .ok());
  ASSERT_EQ(transport->taken.size(), 1u);
  EXPECT_EQ(transport->taken[0].type, 2);
  EXPECT_EQ(transport->taken[0].priority, 200);
  // The same 15 seconds that the request's row carries as its time-out option.
  EXPECT_EQ(transport->taken[0].timeout, 15);
  EXPECT_EQ(transport->taken[0].subService, "com.example.lamp");
}

// A reply the wrist sends under another type than the answers' (a context's) answers
// nothing and is no context either: it is dropped, never stored as the application's.
TEST(TethrixPeerProtocolTest, AnAnswerUnderAnotherTypeThanTheAnswersIsDropped) {
  // No transport is set, as this test feeds in an incoming envelope and sends nothing.
  auto main = TethrixDaemon::makeEndpoint({}, nullptr);
  ZelmodProtoMessageResponse reply = versioned<ZelmodProtoMessageResponse>();
  reply.clientData = platform::dataFromString("wrist: hello");
  peer::Envelope envelope;
  envelope.type = ZelmodPayloadSendTypeApplicationContext;
  envelope.isResponse = true;
  // The payload is a well-formed answer with a version and data, so the mismatch lies in the
  // envelope and not in unreadable bytes.
  envelope.payload = reply.data();
  envelope.inReplyTo = "A1B2C3D4-0000-4000-8000-00000000000B";
  envelope.subService = "com.example.lamp";
  // The refusal shows in three places: receive() returns false, the unmatched count goes up by
  // one, and the handled count stays at zero.
  EXPECT_FALSE(main->receive(envelope));
  EXPECT_EQ(main->unmatched(), 1u);
  EXPECT_EQ(main->handled(), 0u);
}

}  // namespace
}  // namespace zelmod
