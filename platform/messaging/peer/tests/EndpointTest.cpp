/*
 * Checks endpoints, the mapping of send options and the matcher without a messaging service. A
 * fake transport records what the endpoints send and hands back identifiers, and the tests feed
 * hand-built envelopes to receive() as if the other end had sent them. Endpoints in one test
 * mostly share one transport, so the indexes into its list follow the order of all sends and
 * answers so far. Time-outs run on a manual clock, and the store tests drive a Matcher directly
 * over a store in memory.
 */
#include "platform/messaging/peer/Endpoint.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/dispatch/ManualClock.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/testing/ChildProcess.h"

namespace platform::messaging::peer {
namespace {

namespace pb = platform::protobuf;

// A record with one required text field (1).
class Note final : public pb::EncodedRecord<Note> {
 public:
  std::string text;
  void writeTo(pb::DataWriter& writer) const override { writer.writeString(1, text); }
  // Field 1 is passed as required, so an empty payload does not decode; the "required field
  // missing" case below rests on this.
  bool readFrom(pb::DataReader& reader) override {
    return pb::readFields(reader, {1}, [&](std::uint32_t tag) {
      // The whole tag is compared, wire type included, so a field 1 of another wire type counts as
      // unknown and is not read as a string.
      if (tag != pb::lengthDelimitedTag(1)) return pb::FieldRead::Unknown;
      text = reader.readString();
      return pb::FieldRead::Read;
    });
  }
  Dictionary dictionaryRepresentation() const override { return Dictionary{{"text", Value(text)}}; }
};

Note note(std::string text) {
  Note n;
  n.text = std::move(text);
  return n;
}

// One message for each kind of sender: phone only, device only, either. Ring and echo are
// answered, tell is not, as it names no answer record. Ring's two priorities differ (300 and 250)
// so that a test can tell which side's was used; echo sets none and shows the default, 200.
struct ChimeProtocol {
  static constexpr const char* kServiceName = "com.example.private.chime";
  static constexpr Message<Note, Note> kRing{
      4, "ring", Sender::Phone, {.priority = 300, .devicePriority = 250, .responseTimeout = 7}};
  static constexpr Message<Note> kTell{5, "tell", Sender::Device};
  static constexpr Message<Note, Note> kEcho{6, "echo", Sender::Either};
  static constexpr auto kMessages = std::tuple(kRing, kTell, kEcho);
};
// Toll has the number, the records and the sender of ring, so a check of the type number alone
// would take one for the other.
struct OtherProtocol {
  static constexpr const char* kServiceName = "com.example.private.other";
  static constexpr Message<Note, Note> kToll{4, "toll", Sender::Phone};
  static constexpr auto kMessages = std::tuple(kToll);
};

// A record with a reader and a writer of its own: one byte, a count below 100.
struct Tally {
  int count = 0;
  Data encode() const { return Data{static_cast<std::uint8_t>(count)}; }
  // Takes exactly one byte below 100: {7} is a tally of 7, while {200}, {1, 2} and an empty
  // payload are errors. The tests use these to make bytes that the record's own reader refuses.
  static Result<Tally> decode(const Data& bytes) {
    if (bytes.size() != 1 || bytes[0] >= 100) return Error::withDescription("test", 2, "not a tally");
    return Tally{bytes[0]};
  }
};

// Must stay usable in a constant expression, as the messages it serves are constexpr. The time-out
// given is the request's; the one for answers is left at its default.
constexpr Delivery queuedLocally(const char* queueOne, double timeout) {
  Delivery delivery;
  delivery.requestTimeout = timeout;
  delivery.forceLocalDelivery = true;
  delivery.bypassPrognel = true;
  delivery.allowCloudDelivery = true;
  delivery.queueOne = queueOne;
  return delivery;
}

// Count goes from phone to device and is not answered; sum goes the other way and is.
struct TallyProtocol {
  static constexpr const char* kServiceName = "com.example.private.tally";
  static constexpr Message<Tally> kCount{1, "count", Sender::Phone, queuedLocally("tallyQueueOne", 2)};
  static constexpr Message<Tally, Tally> kSum{2, "sum", Sender::Device};
  static constexpr auto kMessages = std::tuple(kCount, kSum);
};

// Answers that travel under types of their own: a query (10) and a poke (11) are both
// answered by a state (12), which also travels as a request of its own.
constexpr Delivery answeredLocally() {
  Delivery delivery;
  // The time-out and the local delivery apply to the answer, the report on handover to the request
  // itself; the test of answer types checks each on its own message.
  delivery.responseTimeout = 15;
  delivery.forceLocalResponse = true;
  delivery.reportOnHandover = true;
  return delivery;
}
// The trailing 12 is the type the answers travel under. Since state is also a request of type 12,
// only the envelope's isResponse tells the two apart. Poke has a plain delivery, to contrast with
// query's.
struct StateProtocol {
  static constexpr const char* kServiceName = "com.example.private.state";
  static constexpr Message<Note, Note> kQuery{10, "query", Sender::Either, answeredLocally(), 12};
  static constexpr Message<Note, Note> kPoke{11, "poke", Sender::Either, {}, 12};
  static constexpr Message<Note> kState{12, "state", Sender::Either};
  static constexpr auto kMessages = std::tuple(kQuery, kPoke, kState);
};

// One message that left, request or answer; fields that do not apply to its kind stay empty or at
// their defaults.
struct Sent {
  std::uint16_t type;
  Data payload;
  bool expectsResponse;
  std::int64_t priority;
  double timeout;
  std::string answering;  // a response: the identifier it quotes
  SendOptions options;    // a request: how it was sent
  std::string subService;
};

// Keeps requests and answers in one list in the order they left. The separate lists of identifiers
// tell which way of answering was used, which the common list does not show.
class FakeTransport : public Transport {
 public:
  Result<std::string> send(std::uint16_t type, Data payload, const SendOptions& options) override {
    // Refuses before anything is recorded, so a refused send leaves no entry and uses up no
    // identifier.
    if (refuse) return Error::withDescription("test", 1, "refused");
    sent.push_back(
        {type, payload, options.expectsResponse, options.priority, options.timeoutSeconds, "", options, options.subService});
    // Numbered by the length of the list, answers included: the first message gets s1, and a
    // request sent after one request and one answer gets s3.
    const std::string identifier = "s" + std::to_string(sent.size());
    // Runs before the identifier is returned, so a test can let an answer to it arrive while the
    // send is still under way.
    if (duringSend) duringSend(identifier);
    return identifier;
  }
  Result<std::string> respond(const Envelope& request, Data payload, std::int64_t priority, double timeout) override {
    // The type recorded is the envelope's, which the endpoint has by then set to the answer's
    // type: a query of type 10 shows up here as 12.
    sent.push_back({request.type, payload, false, priority, timeout, request.identifier, SendOptions{}, request.subService});
    return "r" + std::to_string(sent.size());
  }
  Result<std::string> respondAsAsked(const Envelope& request, Data payload, std::int64_t priority,
                                     double timeout) override {
    // Notes the way taken and then records the answer as any other, so an answer sent so appears
    // in both lists.
    askedAnswers.push_back(request.identifier);
    return respond(request, std::move(payload), priority, timeout);
  }
  Result<std::string> respondLocalOnly(const Envelope& request, Data payload, std::int64_t priority,
                                       double timeout) override {
    localAnswers.push_back(request.identifier);
    return respond(request, std::move(payload), priority, timeout);
  }
  bool refuse = false;
  std::vector<std::string> askedAnswers;  // the requests answered as they asked
  std::vector<std::string> localAnswers;  // the requests answered by local delivery only
  std::function<void(const std::string&)> duringSend;
  std::vector<Sent> sent;
};

// A request as the other end would send it, one that wants an answer. The identifier is what the
// answer must quote; tests that do not look at the answer leave it at q1.
Envelope request(std::uint16_t type, Data payload, std::string identifier = "q1") {
  Envelope e;
  e.type = type;
  e.payload = std::move(payload);
  e.identifier = std::move(identifier);
  e.expectsResponse = true;
  return e;
}
// An answer as it arrives: matched by inReplyTo and type, so it needs no identifier of its own.
Envelope answer(std::uint16_t type, Data payload, std::string inReplyTo) {
  Envelope e;
  e.type = type;
  e.isResponse = true;
  e.payload = std::move(payload);
  e.inReplyTo = std::move(inReplyTo);
  return e;
}

const Data kMalformed{0x0a, 0x05};  // a length-delimited field 1 that claims bytes it lacks

// A device end without a queue, enough for tests in which no time-out of the matcher is set. Tests
// that need a second end give it this same transport, and carry payloads between the two by hand.
struct EndpointTest : ::testing::Test {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  Endpoint<ChimeProtocol> device{Side::Device, nullptr};
  void SetUp() override { device.setTransport(transport); }
};

TEST_F(EndpointTest, ARequestReachesItsHandlerDecodedAndIsAnsweredWithTheMessagesDelivery) {
  std::string seen;
  device.on(ChimeProtocol::kRing, [&](RequestFor<ChimeProtocol::kRing> asked, const Note& record) {
    seen = record.text;
    EXPECT_TRUE(asked.respond(note("rang " + record.text)).ok());
  });
  // The handler runs within receive(), so what it saw and sent can be checked as soon as the call
  // returns.
  EXPECT_TRUE(device.receive(request(4, note("bell").data(), "phone-7")));
  EXPECT_EQ(seen, "bell");
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(transport->sent[0].answering, "phone-7");
  EXPECT_EQ(transport->sent[0].type, 4);
  EXPECT_EQ(transport->sent[0].priority, 250);  // the device answers with its own priority
  // Ring's responseTimeout, which goes with the answer and not with the request.
  EXPECT_EQ(transport->sent[0].timeout, 7);
  EXPECT_EQ(pb::Codable::initWithData<Note>(transport->sent[0].payload)->text, "rang bell");
}

// A peer that names its answer's priority and time-out (a ping) is answered so, whether its
// request decoded or not; every other answer keeps the message's delivery.
TEST_F(EndpointTest, AnAnswerAsItsRequestAskedLeavesWithThePriorityAndTimeOutAsked) {
  // Both values differ from ring's own (250 and 7), so the checks below can tell which delivery an
  // answer left with.
  const AskedDelivery asked{.priority = 120, .timeoutSeconds = 45};
  device.on(ChimeProtocol::kRing, [&](RequestFor<ChimeProtocol::kRing> ring, const Note& record) {
    EXPECT_TRUE((record.text == "plain" ? ring.respond(note("a")) : ring.respondAsAsked(note("b"), asked)).ok());
  });
  using Ring = std::remove_cvref_t<decltype(ChimeProtocol::kRing)>;
  // Lets an end answer a request whose payload it could not read. Only the envelope is at hand
  // there, so the answer cannot depend on the record.
  device.onUndecodable(ChimeProtocol::kRing,
                       [&](Unreadable<Ring> ring) { EXPECT_TRUE(ring.respondAsAsked(note("c"), asked).ok()); });
  EXPECT_TRUE(device.receive(request(4, note("plain").data(), "q-plain")));
  EXPECT_TRUE(device.receive(request(4, note("asked").data(), "q-asked")));
  // False although an answer was sent: the result tells whether the request reached its handler,
  // not whether it was answered.
  EXPECT_FALSE(device.receive(request(4, kMalformed, "q-unreadable")));

  ASSERT_EQ(transport->sent.size(), 3u);
  EXPECT_EQ(transport->askedAnswers, (std::vector<std::string>{"q-asked", "q-unreadable"}));
  EXPECT_EQ(transport->sent[0].priority, 250);
  EXPECT_EQ(transport->sent[0].timeout, 7);
  // Entry 0 is the plain answer; entries 1 and 2 are the one asked for by the handler and the one
  // for the unreadable request.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(transport->sent[i].priority, 120) << i;
    EXPECT_EQ(transport->sent[i].timeout, 45) << i;
  }
}

TEST_F(EndpointTest, RecordsOfTheirOwnCodingDecodeAndAMessagesDeliveryReachesTheTransport) {
  Endpoint<TallyProtocol> phone{Side::Phone, nullptr};
  Endpoint<TallyProtocol> wrist{Side::Device, nullptr};
  phone.setTransport(transport);
  wrist.setTransport(transport);
  std::vector<int> counted;
  wrist.on(TallyProtocol::kCount, [&](auto, const Tally& tally) { counted.push_back(tally.count); });
  phone.on(TallyProtocol::kSum, [&](RequestFor<TallyProtocol::kSum> asked, const Tally& tally) {
    EXPECT_TRUE(asked.respond(Tally{tally.count * 2}).ok());
  });

  ASSERT_TRUE(phone.send(TallyProtocol::kCount, Tally{7}).ok());
  ASSERT_EQ(transport->sent.size(), 1u);
  // Refers into the transport's list, where the next message recorded may move the entries. All
  // checks on it therefore come before the next receive() that answers.
  const SendOptions& options = transport->sent[0].options;
  EXPECT_EQ(transport->sent[0].payload, (Data{7}));
  EXPECT_FALSE(options.expectsResponse);
  EXPECT_EQ(options.timeoutSeconds, 2);
  EXPECT_TRUE(options.forceLocalDelivery);
  EXPECT_TRUE(options.bypassPrognel);
  EXPECT_TRUE(options.allowCloudDelivery);
  EXPECT_STREQ(options.queueOne, "tallyQueueOne");
  const Dictionary onTheService = RVXTransport::sendOptions(options);
  EXPECT_TRUE(onTheService.get(RVXSendMessageOptionForceLocalDeliveryKey).boolValue());
  EXPECT_TRUE(onTheService.get(RVXSendMessageOptionBypassPrognelKey).boolValue());
  EXPECT_TRUE(onTheService.get(RVXSendMessageOptionAllowCloudDeliveryKey).boolValue());
  EXPECT_EQ(onTheService.get(RVXSendMessageOptionQueueOneIdentifierKey).stringValue(), "tallyQueueOne");
  EXPECT_EQ(onTheService.get(RVXSendMessageOptionTimeoutKey).doubleValue(), 2.0);
  // A send that chose nothing puts no key on the service, not even one set to false or zero.
  EXPECT_TRUE(RVXTransport::sendOptions(SendOptions{}).empty());

  EXPECT_TRUE(wrist.receive(request(1, transport->sent[0].payload)));
  // The phone's handler doubles the count, so 21 goes back as 42 in one byte.
  EXPECT_TRUE(phone.receive(request(2, Data{21}, "wrist-3")));
  EXPECT_EQ(counted, std::vector<int>{7});
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(transport->sent[1].answering, "wrist-3");
  EXPECT_EQ(transport->sent[1].payload, (Data{42}));

  // Bytes the record's own reader refuses are recorded and reach no handler.
  EXPECT_FALSE(wrist.receive(request(1, Data{200})));
  // Refused for its length, where the one before was refused for its value.
  EXPECT_FALSE(phone.receive(request(2, Data{1, 2}, "wrist-4")));
  EXPECT_EQ(counted, std::vector<int>{7});
  EXPECT_EQ(wrist.undecodable().size(), 1u);
  ASSERT_EQ(phone.undecodable().size(), 1u);
  EXPECT_STREQ(phone.undecodable()[0].message.c_str(), "sum");
  // Still the count and the one answer: no handler for undecodable requests is bound here, so the
  // unreadable sum is not answered.
  EXPECT_EQ(transport->sent.size(), 2u);
}

// A service that carries several applications' traffic: each send names its application
// and chooses some of its delivery itself, and answers go back under their request's
// application, whether the handler answers or leaves it to a client that answers later.
TEST_F(EndpointTest, ASendsOwnChoicesReachTheServiceAndAnswersKeepTheirRequestsSubService) {
  Endpoint<ChimeProtocol> phone{Side::Phone, nullptr};
  phone.setTransport(transport);
  PerSend perSend;
  perSend.subService = "com.example.lamp";
  perSend.identifier = "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  perSend.queueOne = "com.example.lamp-latest";
  perSend.allowCloudDelivery = true;
  perSend.wantsClientAck = true;
  // The third argument asks for an answer. The post after it leaves it out, and so must come out
  // with no options at all, although echo is a message that has an answer.
  ASSERT_TRUE(phone.post(ChimeProtocol::kEcho, note("hi"), true, perSend).ok());
  ASSERT_TRUE(phone.post(ChimeProtocol::kEcho, note("plain")).ok());
  ASSERT_EQ(transport->sent.size(), 2u);
  const Dictionary chosen = RVXTransport::sendOptions(transport->sent[0].options);
  EXPECT_EQ(chosen.get(RVXSendMessageOptionSubServiceKey).stringValue(), "com.example.lamp");
  const auto uuid = Uuid::parse(perSend.identifier);
  ASSERT_TRUE(uuid);
  EXPECT_EQ(chosen.get(RVXSendMessageOptionMessageIdentifierKey), Value(Data(uuid->bytes().begin(), uuid->bytes().end())));
  EXPECT_EQ(chosen.get(RVXSendMessageOptionQueueOneIdentifierKey).stringValue(), "com.example.lamp-latest");
  EXPECT_TRUE(chosen.get(RVXSendMessageOptionAllowCloudDeliveryKey).boolValue());
  EXPECT_TRUE(chosen.get(RVXSendMessageOptionWantsClientAcknowledgementKey).boolValue());
  EXPECT_TRUE(chosen.get(RVXSendMessageOptionExpectsPeerResponseKey).boolValue());
  EXPECT_EQ(RVXTransport::sendOptions(transport->sent[1].options), Dictionary{})
      << "a send that chose nothing keeps its message's delivery only";
  // An identifier that is no UUID reaches the service as none, which refuses the send.
  perSend.identifier = "lamp-1";
  // The post itself succeeds, since the fake transport takes any identifier; the text is read as a
  // UUID only in sendOptions().
  ASSERT_TRUE(phone.post(ChimeProtocol::kEcho, note("odd"), true, perSend).ok());
  EXPECT_EQ(RVXTransport::sendOptions(transport->sent[2].options).get(RVXSendMessageOptionMessageIdentifierKey),
            Value(Data()));

  device.on(ChimeProtocol::kEcho, [&](RequestFor<ChimeProtocol::kEcho> asked, const Note& record) {
    // "later" is left to a client of the handler's, which answers it by its identifier.
    if (record.text == "now") {
      EXPECT_TRUE(asked.respond(note("echo")).ok());
    }
  });
  Envelope now = request(6, note("now").data(), "q-now");
  now.subService = "com.example.lamp";
  Envelope later = request(6, note("later").data(), "q-later");
  later.subService = "com.example.kettle";
  EXPECT_TRUE(device.receive(now));
  EXPECT_TRUE(device.receive(later));
  // No envelope is at hand here, so the caller has to give the sub-service as well as the
  // identifier; nothing else would bring the answer back under the right application.
  ASSERT_TRUE(device.respondTo(ChimeProtocol::kEcho, "q-later", note("echo later"), "com.example.kettle").ok());
  // Three posts and two answers, so the answers are entries 3 and 4.
  ASSERT_EQ(transport->sent.size(), 5u);
  EXPECT_EQ(transport->sent[3].answering, "q-now");
  EXPECT_EQ(transport->sent[3].subService, "com.example.lamp");
  EXPECT_EQ(transport->sent[4].answering, "q-later");
  EXPECT_EQ(transport->sent[4].subService, "com.example.kettle");
}

// A send's own priority and time-out replace its message's for that send only, on each
// way of sending; a send that chose none keeps the message's (ring: 300, 7 s answers;
// tally counts: 2 s requests).
TEST_F(EndpointTest, ASendsOwnPriorityAndTimeOutReplaceItsMessagesForThatSendOnly) {
  Endpoint<ChimeProtocol> phone{Side::Phone, nullptr};
  Endpoint<TallyProtocol> tally{Side::Phone, nullptr};
  phone.setTransport(transport);
  tally.setTransport(transport);
  // One set of choices passed to request(), post() and send() in turn, so that each way of sending
  // is seen to honour it.
  PerSend urgent;
  urgent.priority = 100;
  urgent.timeoutSeconds = 30;
  using Options = Endpoint<ChimeProtocol>::RequestOptions;
  auto ignore = [](Result<std::shared_ptr<Note>>) {};
  ASSERT_TRUE(phone.request(ChimeProtocol::kRing, note("a"), ignore, Options{.perSend = urgent}).ok());
  ASSERT_TRUE(phone.request(ChimeProtocol::kRing, note("b"), ignore).ok());
  ASSERT_TRUE(phone.post(ChimeProtocol::kEcho, note("c"), true, urgent).ok());
  ASSERT_TRUE(tally.send(TallyProtocol::kCount, Tally{3}, urgent).ok());
  ASSERT_TRUE(tally.send(TallyProtocol::kCount, Tally{4}).ok());
  struct Row {
    std::int64_t priority;
    double timeout;
  };
  // In the order of the sends above. The second ring has its own priority, 300, but a time-out of
  // 0, because ring's 7 seconds are for answers only. The last count falls back to the default
  // priority, 200, and its message's 2 seconds; the urgent send just before it left no trace.
  const std::vector<Row> expected{{100, 30}, {300, 0}, {100, 30}, {100, 30}, {200, 2}};
  ASSERT_EQ(transport->sent.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(transport->sent[i].priority, expected[i].priority) << i;
    EXPECT_EQ(transport->sent[i].timeout, expected[i].timeout) << i;
  }
  EXPECT_EQ(RVXTransport::sendOptions(transport->sent[0].options).get(RVXSendMessageOptionTimeoutKey), Value(30.0));
}

TEST_F(EndpointTest, WhatCannotBeHandledReachesNoHandler) {
  int calls = 0;
  device.on(ChimeProtocol::kRing, [&](auto, const Note&) { ++calls; });
  struct Case {
    const char* name;
    Envelope envelope;
    std::size_t undecodable;
  };
  // The last number is how many undecodable records the case leaves. Bytes are recorded only for a
  // message that has a handler here; a type without one is turned away with nothing recorded.
  const std::vector<Case> cases{
      {"malformed payload", request(4, kMalformed), 1},
      {"required field missing", request(4, Data{}), 1},
      {"type left unbound on this side", request(6, note("x").data()), 0},
      {"type the protocol lacks", request(9, note("x").data()), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new endpoint for each case, so its counts start at zero. It needs no transport, as nothing
    // is sent.
    Endpoint<ChimeProtocol> fresh{Side::Device, nullptr};
    fresh.on(ChimeProtocol::kRing, [&](auto, const Note&) { ++calls; });
    EXPECT_FALSE(fresh.receive(c.envelope));
    EXPECT_EQ(fresh.undecodable().size(), c.undecodable);
    EXPECT_EQ(fresh.handled(), 0u);
  }
  EXPECT_EQ(calls, 0);
  // The record keeps the request's identifier and its message's name, which is what a log or a
  // later answer needs to find it again.
  EXPECT_FALSE(device.receive(request(4, kMalformed, "bad-1")));
  ASSERT_EQ(device.undecodable().size(), 1u);
  EXPECT_EQ(device.undecodable()[0].identifier, "bad-1");
  EXPECT_EQ(device.undecodable()[0].message, "ring");
}

// A record a channel decoded itself reaches the handler of its type as a payload would,
// and only a record of its message's kind does.
TEST_F(EndpointTest, ADecodedRecordIsDeliveredToTheHandlerOfItsTypeOnly) {
  std::vector<std::string> seen;
  device.on(ChimeProtocol::kRing, [&](RequestFor<ChimeProtocol::kRing> asked, const Note& record) {
    seen.push_back(record.text);
    EXPECT_EQ(asked.envelope().identifier, "kept-3");
    EXPECT_TRUE(asked.respond(note("rang " + record.text)).ok());
  });
  // The payload is left empty on purpose: as bytes it would not decode, since the text is
  // required, so success shows that the given record was used and the payload was not read.
  EXPECT_TRUE(device.deliver(request(4, {}, "kept-3"), std::make_shared<const Note>(note("bell"))));
  EXPECT_EQ(seen, std::vector<std::string>{"bell"});
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(transport->sent[0].answering, "kept-3");
  EXPECT_EQ(device.handled(), 1u);

  struct Case {
    const char* name;
    std::function<bool()> deliver;
    std::size_t undecodable;
  };
  // A missing record counts as undecodable, as a payload that failed to decode would. A record of
  // the wrong kind is refused without being counted, and so is a type with no handler.
  const std::vector<Case> cases{
      {"a record of another kind", [&] { return device.deliver(request(4, {}), std::make_shared<const Tally>()); }, 0},
      {"no record", [&] { return device.deliver(request(4, {}), std::shared_ptr<const Note>()); }, 1},
      {"a type left unbound", [&] { return device.deliver(request(6, {}), std::make_shared<const Note>(note("x"))); }, 0},
      {"a type the protocol lacks", [&] { return device.deliver(request(9, {}), std::make_shared<const Note>(note("x"))); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one endpoint, so each is measured against the count before it.
    const std::size_t before = device.undecodable().size();
    EXPECT_FALSE(c.deliver());
    EXPECT_EQ(device.undecodable().size(), before + c.undecodable);
  }
  // The one delivery that succeeded at the start is still the only one handled.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(device.handled(), 1u);
}

TEST_F(EndpointTest, UnboundNamesWhatThisSideReceivesAndLeftOut) {
  Endpoint<ChimeProtocol> phone{Side::Phone, nullptr};
  // Ring is missing because the phone sends it and does not receive it; the names come in the
  // order of the protocol's kMessages. Echo, which either side sends, is listed for both ends.
  EXPECT_EQ(phone.unbound(), (std::vector<std::string>{"tell", "echo"}));
  EXPECT_EQ(device.unbound(), (std::vector<std::string>{"ring", "echo"}));
  device.on(ChimeProtocol::kEcho, [](auto, const Note&) {});
  EXPECT_EQ(device.unbound(), (std::vector<std::string>{"ring"}));
  // The types come from the protocol and the side, not from the bindings: nothing is bound on the
  // phone, yet both are listed.
  EXPECT_EQ(phone.requestTypes(), (std::vector<std::uint16_t>{5, 6}));
  // Answers the phone takes: those of the requests it sends that are answered.
  EXPECT_EQ(phone.responseTypes(), (std::vector<std::uint16_t>{4, 6}));
}

// Bytes a device made itself (a record cut short) leave as they stand under the message's
// type and delivery, and the answer is matched to them by identifier and decoded as for
// any request; an answer that does not decode ends it with the reason.
TEST_F(EndpointTest, ARequestOfBytesAsTheyStandIsMatchedAndDecodedAsAnyRequest) {
  Endpoint<TallyProtocol> wrist{Side::Device, nullptr};
  wrist.setTransport(transport);
  std::vector<std::string> outcomes;
  // Turns each outcome into a short text: the count of a decoded answer, or the kind of failure.
  auto completion = [&](Result<std::shared_ptr<Tally>> answered) {
    outcomes.push_back(answered.ok() ? std::to_string((*answered)->count)
                                     : isPeerError(answered.error(), PeerError::Undecodable) ? "undecodable" : "?");
  };
  const Data cutShort{0x08};
  auto first = wrist.requestBytes(TallyProtocol::kSum, cutShort, completion);
  // No bytes at all, which the tally's reader would refuse. They are sent all the same, as bytes
  // given so are not decoded on their way out.
  auto second = wrist.requestBytes(TallyProtocol::kSum, Data{}, completion);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(transport->sent[0].type, 2);
  EXPECT_EQ(transport->sent[0].payload, cutShort);
  EXPECT_TRUE(transport->sent[0].expectsResponse);

  EXPECT_FALSE(wrist.receive(answer(2, Data{7}, "someone-else")));
  // True although the answer does not decode: it was matched and ended its request. The second
  // request is answered before the first, so the outcomes stand in the order of the answers, not
  // of the sends.
  EXPECT_TRUE(wrist.receive(answer(2, Data{200}, *second)));
  EXPECT_TRUE(wrist.receive(answer(2, Data{7}, *first)));
  EXPECT_FALSE(wrist.receive(answer(2, Data{8}, *first))) << "each request ends once";
  EXPECT_EQ(outcomes, (std::vector<std::string>{"undecodable", "7"}));
  // The answer for a stranger and the repeated one. The undecodable answer found its request and
  // is not counted here.
  EXPECT_EQ(wrist.unmatched(), 2u);
}

TEST_F(EndpointTest, AnAnswerOfATypeOfItsOwnLeavesUnderItAndOnlyItEndsTheRequest) {
  Endpoint<StateProtocol> phone{Side::Phone, nullptr};
  Endpoint<StateProtocol> wrist{Side::Device, nullptr};
  phone.setTransport(transport);
  wrist.setTransport(transport);
  // The shared answer type is registered once.
  EXPECT_EQ(phone.responseTypes(), (std::vector<std::uint16_t>{12}));

  std::vector<std::string> outcomes;
  auto sent = phone.request(StateProtocol::kQuery, note("how"), [&](Result<std::shared_ptr<Note>> answered) {
    outcomes.push_back(answered.ok() ? (*answered)->text : answered.error().description());
  });
  ASSERT_TRUE(sent.ok());
  // Refers into the transport's list, so it is used only before the answer below is recorded
  // there.
  const SendOptions& options = transport->sent[0].options;
  EXPECT_EQ(transport->sent[0].type, 10);
  EXPECT_TRUE(options.reportOnHandover);
  EXPECT_TRUE(RVXTransport::sendOptions(options).get(RVXSendMessageOptionFireAndForgetKey).boolValue());

  // The other end answers under the answer type, by local delivery only with its time-out.
  wrist.on(StateProtocol::kQuery, [](RequestFor<StateProtocol::kQuery> query, const Note&) {
    EXPECT_TRUE(query.respond(note("fine")).ok());
  });
  // The request is handed over under the identifier the phone's send got, so that the answer
  // quotes what the phone waits for.
  EXPECT_TRUE(wrist.receive(request(10, note("how").data(), *sent)));
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(transport->sent[1].type, 12);
  EXPECT_EQ(transport->sent[1].answering, *sent);
  EXPECT_EQ(transport->sent[1].timeout, 15);
  EXPECT_EQ(transport->localAnswers, std::vector<std::string>{*sent});

  // An answer under the request's own type is none; the state is.
  std::vector<std::string> unawaited;
  phone.onAnswer(StateProtocol::kQuery, [&](const Envelope& envelope, Result<std::shared_ptr<Note>> answered) {
    unawaited.push_back(envelope.inReplyTo + ":" + (answered.ok() ? (*answered)->text : "?"));
  });
  // The identifier is right but the type is the query's own, 10. The request goes on waiting, and
  // the handler for unawaited answers is not called either.
  EXPECT_FALSE(phone.receive(answer(10, note("wrong type").data(), *sent)));
  // A waiting request has the first claim on an answer, so this one goes to the completion and not
  // to the handler bound above; the list checked further down holds the late state only.
  EXPECT_TRUE(phone.receive(answer(12, transport->sent[1].payload, *sent)));
  EXPECT_EQ(outcomes, std::vector<std::string>{"fine"});
  // A state no request waits for reaches the one handler of the shared answer type.
  EXPECT_TRUE(phone.receive(answer(12, note("late").data(), "gone")));
  EXPECT_EQ(unawaited, std::vector<std::string>{"gone:late"});
  // A poke's answer leaves with the message's plain delivery.
  wrist.on(StateProtocol::kPoke, [](RequestFor<StateProtocol::kPoke> poke, const Note&) {
    EXPECT_TRUE(poke.respond(note("poked")).ok());
  });
  EXPECT_TRUE(wrist.receive(request(11, note("hey").data(), "p1")));
  EXPECT_EQ(transport->sent.back().type, 12);
  // Still only the query's answer: sharing the answer type does not make poke share query's local
  // delivery.
  EXPECT_EQ(transport->localAnswers.size(), 1u);
  // A query known only by its identifier (taken before a restart) is answered as any other.
  ASSERT_TRUE(wrist.respondTo(StateProtocol::kQuery, "kept-7", note("later")).ok());
  EXPECT_EQ(transport->sent.back().type, 12);
  EXPECT_EQ(transport->sent.back().answering, "kept-7");
  // The delivery follows from the message named in the call, so the 15 seconds and the local
  // delivery hold without the request's envelope.
  EXPECT_EQ(transport->sent.back().timeout, 15);
  EXPECT_EQ(transport->localAnswers.back(), "kept-7");
}

// Ring is sent by the phone and so never arrives there. Like the functions after it, this one
// makes its own endpoint, since the death test runs it in a child process that is expected to
// abort.
void bindOnTheSideThatSendsIt() {
  Endpoint<ChimeProtocol> phone(Side::Phone, nullptr);
  phone.on(ChimeProtocol::kRing, [](auto, const Note&) {});
}
void bindAnotherProtocolsMessage() {
  Endpoint<ChimeProtocol> device(Side::Device, nullptr);
  device.on(OtherProtocol::kToll, [](auto, const Note&) {});
}
// Uses echo because either side receives it, so the second binding is the only thing wrong.
void bindTwice() {
  Endpoint<ChimeProtocol> device(Side::Device, nullptr);
  device.on(ChimeProtocol::kEcho, [](auto, const Note&) {});
  device.on(ChimeProtocol::kEcho, [](auto, const Note&) {});
}
// Two different messages, but both are answered under type 12, and an arriving answer of that type
// could not be told to belong to one handler or the other.
void bindASharedAnswerTypeTwice() {
  Endpoint<StateProtocol> phone(Side::Phone, nullptr);
  phone.onAnswer(StateProtocol::kQuery, [](const Envelope&, auto) {});
  phone.onAnswer(StateProtocol::kPoke, [](const Envelope&, auto) {});
}

// The texts are matched against what the dying process writes to standard error, so rewording
// those messages means changing them here too.
TEST(EndpointBindingDeathTest, WrongBindingsAbort) {
  EXPECT_DEATH(bindOnTheSideThatSendsIt(), "not received here");
  EXPECT_DEATH(bindAnotherProtocolsMessage(), "not a message of this protocol");
  EXPECT_DEATH(bindTwice(), "bound twice");
  EXPECT_DEATH(bindASharedAnswerTypeTwice(), "answers bound twice");
}

TEST_F(EndpointTest, AnAnswerEndsItsRequestOnceAndOnlyWithItsOwnType) {
  std::vector<std::string> outcomes;
  auto sent = device.request(ChimeProtocol::kEcho, note("hello"), [&](Result<std::shared_ptr<Note>> answered) {
    outcomes.push_back(answered.ok() ? (*answered)->text : answered.error().description());
  });
  ASSERT_TRUE(sent.ok());
  EXPECT_TRUE(transport->sent[0].expectsResponse);
  // Type 4 is ring's, while the request waiting is an echo. The refusal must leave the request in
  // place, or the right answer two lines on would find nothing.
  EXPECT_FALSE(device.receive(answer(4, note("wrong type").data(), *sent)));
  EXPECT_FALSE(device.receive(answer(6, note("stranger").data(), "someone-else")));
  EXPECT_TRUE(device.receive(answer(6, note("hello back").data(), *sent)));
  EXPECT_FALSE(device.receive(answer(6, note("again").data(), *sent)));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"hello back"}));
  // The wrong type, the stranger's identifier and the repeated answer.
  EXPECT_EQ(device.unmatched(), 3u);
}

TEST_F(EndpointTest, RequestsEndWithTheirFailures) {
  std::vector<std::string> outcomes;
  auto completion = [&](Result<std::shared_ptr<Note>> answered) {
    outcomes.push_back(answered.ok() ? "answered" : answered.error().localizedDescription());
  };
  auto undecodable = device.request(ChimeProtocol::kEcho, note("a"), completion);
  EXPECT_TRUE(device.receive(answer(6, kMalformed, *undecodable)));
  auto failed = device.request(ChimeProtocol::kEcho, note("b"), completion);
  EXPECT_TRUE(device.fail(*failed, Error::withDescription("test", 2, "send failed")));
  // The first failure already ended the request, so the second finds nothing and the completion
  // does not run again.
  EXPECT_FALSE(device.fail(*failed, Error::withDescription("test", 2, "send failed")));
  transport->refuse = true;
  // A refused send is reported by the call's own result and never registered, so its completion is
  // not called: the outcomes below number two for three requests.
  EXPECT_FALSE(device.request(ChimeProtocol::kEcho, note("c"), completion).ok());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"the answer to echo does not decode", "send failed"}));
  EXPECT_EQ(device.matcher().pendingCount(), 0u);
  ASSERT_EQ(device.undecodable().size(), 1u);
  // Undecodable answers are kept in the same list as undecodable requests, told apart by this
  // flag.
  EXPECT_TRUE(device.undecodable()[0].isResponse);
}

// A send its face follows itself waits in the matcher whether or not its message is
// answered, asks for an answer only when told, and gets its answer's bytes undecoded.
TEST_F(EndpointTest, ASendFollowedInTheMatcherGetsItsAnswersBytesAsTheyCame) {
  std::vector<std::string> outcomes;
  auto completion = [&](Result<Data> answer, const Dictionary&) {
    outcomes.push_back(answer.ok() ? std::to_string(answer->size()) + " bytes"
                                   : isPeerError(answer.error(), PeerError::Cancelled) ? "cancelled" : "?");
  };
  // Tell has no answer record, yet the send waits in the matcher until fail() ends it below, as no
  // answer will.
  auto told = device.expectBytes(ChimeProtocol::kTell, note("a").data(), false, completion);
  auto echoed = device.expectBytes(ChimeProtocol::kEcho, note("b").data(), true, completion);
  ASSERT_TRUE(told.ok() && echoed.ok());
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(transport->sent[0].type, 5);
  EXPECT_FALSE(transport->sent[0].expectsResponse);
  EXPECT_TRUE(transport->sent[1].expectsResponse);
  EXPECT_EQ(device.matcher().pendingCount(), 2u);
  // Bytes that are no readable note still end the request as a success, and the completion gets
  // both of them.
  EXPECT_TRUE(device.receive(answer(6, kMalformed, *echoed)));
  EXPECT_TRUE(device.fail(*told, peerError(PeerError::Cancelled, "delivered")));
  transport->refuse = true;
  // A refused send leaves nothing waiting here either, which the count of 0 below confirms.
  EXPECT_FALSE(device.expectBytes(ChimeProtocol::kTell, note("c").data(), false, completion).ok());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"2 bytes", "cancelled"}));
  EXPECT_EQ(device.matcher().pendingCount(), 0u);
  EXPECT_TRUE(device.undecodable().empty()) << "the bytes are the face's to read";
}

TEST_F(EndpointTest, AnAnswerThatBeatsTheSendsReturnIsStillMatched) {
  std::thread answering;
  // Atomic because the completion runs on the thread that brings the answer, not on the one that
  // sent the request.
  std::atomic<bool> answered{false};
  // Called from inside the send, while the matcher holds its lock. An answer arriving now cannot
  // be looked up until the request is registered, and this is the moment the test is after.
  transport->duringSend = [&](const std::string& identifier) {
    std::promise<pid_t> answeringId;
    // The identifier is copied, since the thread may go on after the send has returned and its
    // string is gone.
    answering = std::thread([&, identifier] {
      answeringId.set_value(platform::testing::currentThreadId());
      device.receive(answer(6, note("quick").data(), identifier));
    });
    // The send returns once the answering thread has gone as far as it can: done, or held
    // at the matcher, which takes the answer only once the request is registered.
    platform::testing::waitUntilThreadSleeps(answeringId.get_future().get(), 0.05);
  };
  // The transport's hook has started the answering thread by the time this returns, but the
  // completion may still be to come.
  ASSERT_TRUE(device.request(ChimeProtocol::kEcho, note("q"), [&](auto result) { answered = result.ok(); }).ok());
  // Joined before the check, so that the completion has run if it is going to.
  answering.join();
  EXPECT_TRUE(answered);
}

TEST_F(EndpointTest, AProtocolThatMatchesAnswersByKindAnswersEveryRequest) {
  std::vector<std::string> answers;
  // post() registers nothing with the matcher, so answers to it go to this handler whatever
  // identifier they quote; the envelope is passed along for an owner that wants to tell them
  // apart.
  device.onAnswer(ChimeProtocol::kEcho, [&](const Envelope& envelope, Result<std::shared_ptr<Note>> answered) {
    answers.push_back(envelope.inReplyTo + "=" + (answered.ok() ? (*answered)->text : "unreadable"));
  });
  // The only echo request received in this test is malformed, so this handler must not run.
  device.on(ChimeProtocol::kEcho, [&](RequestFor<ChimeProtocol::kEcho>, const Note&) { FAIL() << "handled"; });
  device.onUndecodable(ChimeProtocol::kEcho, [&](Unreadable<std::remove_cvref_t<decltype(ChimeProtocol::kEcho)>> r) {
    EXPECT_TRUE(r.respond(note("unread")).ok());
  });

  auto posted = device.post(ChimeProtocol::kEcho, note("p"));
  ASSERT_TRUE(posted.ok());
  ASSERT_TRUE(device.post(ChimeProtocol::kEcho, note("p"), true).ok());
  // That echo has an answer record does not make a post ask for one; only the argument does.
  EXPECT_FALSE(transport->sent[0].expectsResponse);
  EXPECT_TRUE(transport->sent[1].expectsResponse);
  EXPECT_EQ(transport->sent[0].priority, 200);  // the device's priority

  EXPECT_TRUE(device.receive(answer(6, note("one").data(), "anything")));
  // An answer that does not decode still reaches the handler, with an error in place of the
  // record, and so counts as taken.
  EXPECT_TRUE(device.receive(answer(6, kMalformed, *posted)));
  EXPECT_EQ(answers, (std::vector<std::string>{"anything=one", *posted + "=unreadable"}));

  EXPECT_FALSE(device.receive(request(6, kMalformed, "phone-9")));
  ASSERT_EQ(transport->sent.size(), 3u);
  EXPECT_EQ(transport->sent[2].answering, "phone-9");
  EXPECT_EQ(pb::Codable::initWithData<Note>(transport->sent[2].payload)->text, "unread");
  // The unreadable answer and the unreadable request; that both were passed to a handler does not
  // keep them off the list.
  EXPECT_EQ(device.undecodable().size(), 2u);
  // Counts requests that reached their handler: neither the two answers nor the unreadable request
  // adds to it.
  EXPECT_EQ(device.handled(), 0u);
}

TEST(EndpointTimeoutTest, TheMatchersTimeOutEndsARequestOnce) {
  // Declared first so that it is destroyed last, after the queue and the endpoint that use it.
  dispatch::testing::ManualClock clock;
  auto queue = dispatch::Queue::serial("peer.test");
  auto transport = std::make_shared<FakeTransport>();
  Endpoint<ChimeProtocol> phone{Side::Phone, queue};
  phone.setTransport(transport);
  std::vector<bool> timedOut;
  Endpoint<ChimeProtocol>::RequestOptions options;
  // Two separate limits: the 3 seconds are handed to the transport, the 10 are kept by the
  // matcher. With the fake transport the first has no effect on the request.
  options.serviceTimeout = 3;
  options.matchTimeout = 10;
  auto sent = phone.request(
      ChimeProtocol::kRing, note("r"),
      [&](auto result) { timedOut.push_back(!result.ok() && isPeerError(result.error(), PeerError::TimedOut)); },
      options);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(transport->sent[0].timeout, 3);
  // Nine seconds are past the service's limit but within the matcher's, so the request still
  // waits; two more make eleven and end it.
  clock.advance(9);
  EXPECT_TRUE(phone.isPending(*sent));
  clock.advance(2);
  EXPECT_EQ(timedOut, (std::vector<bool>{true}));
  // The time-out has already taken the request out, so the late answer finds nothing and the
  // completion does not run a second time.
  EXPECT_FALSE(phone.receive(answer(4, note("late").data(), *sent)));
  EXPECT_EQ(timedOut.size(), 1u);
}

class MemoryStore : public ContextStore {
 public:
  Status save(const Entry& entry) override {
    // Keyed by identifier, so saving a request again replaces its entry.
    entries[entry.identifier] = entry;
    return ok();
  }
  void erase(const std::string& identifier) override { entries.erase(identifier); }
  Result<std::vector<Entry>> load() override {
    // An unreadable store gives an error and not an empty list, which would read as no request
    // waiting.
    if (unreadable) return Error::withDescription("test", 3, "unreadable");
    std::vector<Entry> all;
    for (const auto& [id, entry] : entries) all.push_back(entry);
    return all;
  }
  std::map<std::string, Entry> entries;
  bool unreadable = false;
};

TEST(MatcherStoreTest, ContextsOfWaitingRequestsOutliveTheMatcher) {
  auto store = std::make_shared<MemoryStore>();
  {
    // The inner block stands for the earlier process: leaving it destroys the matcher while w1
    // still waits, and that must not erase w1's stored context.
    Matcher before(nullptr, store);
    // With a time-out of 0 no timer is needed, so the matcher does without a queue. The send only
    // hands back a fixed identifier.
    ASSERT_TRUE(before.expect(6, [] { return Result<std::string>("w1"); }, 0, [](auto, const auto&) {},
                              Dictionary{{"asset", Value("kite")}})
                    .ok());
    ASSERT_TRUE(before.expect(6, [] { return Result<std::string>("w2"); }, 0, [](auto, const auto&) {}).ok());
    // Answered, so its context is erased; w1's is the one entry left.
    EXPECT_TRUE(before.settle("w2", 6, Data{}));
  }
  ASSERT_EQ(store->entries.size(), 1u);
  Matcher after(nullptr, store);
  std::string resumed;
  ASSERT_TRUE(after.restore([&](const ContextStore::Entry& entry) -> Matcher::Completion {
                     // The type is copied, as the entry is only lent for this call while the
                     // completion is kept until the answer comes.
                     return [&, type = entry.type](Result<Data> answer, const Dictionary& context) {
                       resumed = context.get("asset").stringValue() + "/" + std::to_string(type) + "/" +
                                 std::to_string(answer.ok() ? answer->size() : 0);
                     };
                   })
                  .ok());
  // The context stored by the first matcher, the type and the size of the answer make up
  // "kite/6/3". Ending a restored request erases its entry like any other.
  EXPECT_TRUE(after.settle("w1", 6, Data{1, 2, 3}));
  EXPECT_EQ(resumed, "kite/6/3");
  EXPECT_TRUE(store->entries.empty());

  store->unreadable = true;
  Matcher unreadable(nullptr, store);
  // The store holds no entries by now, so only the error tells a store that cannot be read from an
  // empty one.
  EXPECT_FALSE(unreadable.restore([](const auto&) { return Matcher::Completion(); }).ok());
}

TEST(MatcherStoreTest, FailingAllEndsEachWaitingRequestOnceAndForgetsItsContext) {
  auto store = std::make_shared<MemoryStore>();
  Matcher matcher(nullptr, store);
  std::vector<std::string> ended;
  for (const char* id : {"a1", "a2"}) {
    ASSERT_TRUE(matcher
                    .expect(2, [id] { return Result<std::string>(id); }, 0,
                            [&, id](Result<Data> answer, const Dictionary&) {
                              // Gives the error's domain, to show that each completion receives
                              // the very failure passed to failAll().
                              ended.push_back(std::string(id) + (answer.ok() ? ":answered" : ":" + answer.error().domain()));
                            })
                    .ok());
  }
  EXPECT_EQ(matcher.failAll(Error::withDescription("gone", 1, "owner went away")), 2u);
  // The identifiers are chosen so that the order of sending and the sorted order of the matcher's
  // map agree.
  EXPECT_EQ(ended, (std::vector<std::string>{"a1:gone", "a2:gone"}));
  EXPECT_EQ(matcher.pendingCount(), 0u);
  EXPECT_TRUE(store->entries.empty());
  // A request ended by failAll() is gone for later answers as well, and a second failAll() finds
  // nothing to end, so it returns 0 and calls no completion.
  EXPECT_FALSE(matcher.settle("a1", 2, Data{}));
  EXPECT_EQ(matcher.failAll(Error::withDescription("gone", 1, "again")), 0u);
  EXPECT_EQ(ended.size(), 2u);
}

}  // namespace
}  // namespace platform::messaging::peer
