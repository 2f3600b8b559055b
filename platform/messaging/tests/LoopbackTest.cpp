/*
 * Drives messaging services and pairing calls end to end over an in-process loopback link, with
 * test peers acting as the watches at the far end. Time is virtual: work posted by a send, a
 * pairing call or a peer runs when a test drains the manual clock, and time-outs fire when it is
 * advanced. The usual path is to pair or connect a peer, open a service with a recording delegate,
 * send, drain, and compare the delegate's records with what the peer received. An assertion placed
 * before the drain therefore sees the earlier state. The store tests build a link over a file on
 * disk and build it anew to imitate a restart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/messaging/Loopback.h"
#include "platform/messaging/RVXDeliveryStatistics.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXService.h"

namespace platform::messaging {
namespace {

using dispatch::testing::ManualClock;
using Direction = PeerEndpoint::Direction;

// Two names are needed to show that traffic is kept apart per service. The classifier test also
// relies on the registry check classifier admitting the first name and not the second.
constexpr const char* kRegistryService = "com.orvek.private.velmet.bluetoothregistry";
constexpr const char* kSyncService = "com.orvek.private.velmet.sync";

// One delivery report, copied out of the callback so that a test can inspect it after the drain.
// The identifier is matched against the one the send returned.
struct Report {
  std::string identifier;
  bool success;
  std::optional<Error> error;
};

// Records every call; runs on the test's client queue.
class RecordingDelegate : public RVXServiceDelegate {
 public:
  // Appended in callback order, so an index tells which send finished first and the size shows
  // whether a send was reported twice.
  std::vector<Report> reports;
  // Kept apart from the reports because one send can appear in both: reported delivered first,
  // then timed out while waiting for its answer.
  std::vector<std::string> responseTimeOuts;
  // Receives protobufs that no registered action took. A service opened without actions gets
  // requests and responses alike here, which the two-process test uses to count both.
  std::vector<std::shared_ptr<RVXProtobuf>> unhandled;
  std::vector<Dictionary> messages;
  std::vector<Data> data;
  // One entry per change notice, made of a name and the size of the list, such as "devices:1". A
  // single comparison can then check the kinds, their order and the counts together.
  std::vector<std::string> events;
  std::vector<RVXDeviceList> connectedLists;
  std::vector<std::shared_ptr<RVXDevice>> switchedTo;
  // Blocks kept back while holdAcknowledgements is set. They must be stored to keep a switch open,
  // since a block that is destroyed uncalled counts as an acknowledgement. A test calls an entry
  // itself to let the switch go on.
  std::vector<std::function<void()>> acknowledgements;
  // Read when the switch notice arrives, so it has to be set before the drain that delivers the
  // notice.
  bool holdAcknowledgements = false;

  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override {
    reports.push_back({identifier, success, error});
  }
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string& identifier, const Error&) override {
    responseTimeOuts.push_back(identifier);
  }
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                               const std::shared_ptr<RVXProtobuf>& protobuf, const std::string&,
                                               const RVXMessageContext&) override {
    unhandled.push_back(protobuf);
  }
  void serviceAccountIncomingMessage(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                     const Dictionary& message, const std::string&, const RVXMessageContext&) override {
    messages.push_back(message);
  }
  void serviceAccountIncomingData(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                  const Data& bytes, const std::string&, const RVXMessageContext&) override {
    data.push_back(bytes);
  }
  void serviceActiveAccountsChanged(const std::shared_ptr<RVXService>&, const RVXAccountList& accounts) override {
    events.push_back("accounts:" + std::to_string(accounts.size()));
  }
  void serviceDevicesChanged(const std::shared_ptr<RVXService>&, const RVXDeviceList& devices) override {
    events.push_back("devices:" + std::to_string(devices.size()));
  }
  void serviceNearbyDevicesChanged(const std::shared_ptr<RVXService>&, const RVXDeviceList& devices) override {
    events.push_back("nearby:" + std::to_string(devices.size()));
  }
  void serviceConnectedDevicesChanged(const std::shared_ptr<RVXService>&, const RVXDeviceList& devices) override {
    events.push_back("connected:" + std::to_string(devices.size()));
    connectedLists.push_back(devices);
  }
  // The device is null when the switch is to no device, so the recorder stores the pointer without
  // looking into it. By default the block is called at once, which lets switches complete within
  // one drain.
  void serviceDidSwitchActivePairedDevice(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXDevice>& device,
                                          std::function<void()> acknowledgementBlock) override {
    switchedTo.push_back(device);
    if (holdAcknowledgements)
      acknowledgements.push_back(std::move(acknowledgementBlock));
    else
      acknowledgementBlock();
  }
  void serviceAllowedTrafficClassifiersDidReset(const std::shared_ptr<RVXService>&) override {
    events.push_back("classifiers-reset");
  }
};

// Builds options that hold a time-out alone. The value is not checked here, so the refusal test
// can pass zero, a negative number and NaN through it.
Dictionary timeout(double seconds) { return Dictionary{{RVXSendMessageOptionTimeoutKey, Value(seconds)}}; }

// Shares one clock, one client queue and one link among the helpers below. The helpers drain
// before they return, except send, which leaves the drain to the test so that several sends can be
// pending together.
class LoopbackTest : public ::testing::Test {
 protected:
  // Declared first, so it exists before the queue and the link are built and is destroyed after
  // them. It is not passed to either of them; constructing it is all the set-up the tests do for
  // virtual time.
  ManualClock clock{1'700'000'000.0};
  // Serial, so delegate callbacks and completions given this queue run one at a time and the
  // recorder can append to its vectors without a lock.
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("test.client");
  LoopbackLink link;

  // Runs what is due now and leaves later timers alone: a send with a 10 s time-out is still
  // pending after it, and needs clock.advance to fail.
  void run() { clock.runUntilIdle(); }

  // Adds the delegate and drains, so the device and account lists can be read as soon as this
  // returns. A connection passed in makes the service act as a second process; otherwise the
  // one-argument constructor picks the connection. Tests that want an action in place before the
  // delegate is added build the service by hand, because adding the first delegate releases
  // messages that were waiting.
  std::shared_ptr<RVXService> open(const std::string& name, const std::shared_ptr<RecordingDelegate>& delegate,
                                   std::shared_ptr<LinkConnection> connection = nullptr) {
    auto service = connection ? std::make_shared<RVXService>(name, connection) : std::make_shared<RVXService>(name);
    service->addDelegate(delegate, queue);
    run();
    return service;
  }

  // Sends one request and returns its identifier. This checks acceptance alone; delivery or
  // failure shows in the delegate after a drain or an advance. If the service refuses, the test is
  // marked failed but goes on with an empty identifier.
  std::string send(RVXService& service, std::uint16_t type, Data payload, Dictionary options = {},
                   std::string destination = RVXDefaultPairedDevice, std::int64_t priority = 200) {
    // The last protobuf argument is false for a request and true for a response.
    auto id = service.sendProtobuf(RVXProtobuf(std::move(payload), type, false), {destination}, priority, options);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().description());
    return id.ok() ? *id : std::string();
  }

  // Runs the completion-based call to its end and hands back the error it got.
  std::optional<Error> await(const std::function<void(RVXCompletion, QueuePtr)>& call) {
    // The completion writes to these locals by reference, so it has to run during the drain below.
    // A completion that needs the clock to advance would find done still false, which is why a
    // switch with held acknowledgements is not made through this helper. An empty result means
    // success, hence the many EXPECT_FALSE(await(...)) checks.
    bool done = false;
    std::optional<Error> result;
    call(
        [&](const std::optional<Error>& error) {
          done = true;
          result = error;
        },
        queue);
    run();
    EXPECT_TRUE(done);
    return result;
  }

  // True lists devices whose setup is not completed yet, false those whose setup is. The error is
  // ignored, so a failed call looks like an empty list.
  std::vector<Uuid> pairedList(bool pairing) {
    std::vector<Uuid> result;
    auto completion = [&](const std::vector<Uuid>& devices, const std::optional<Error>&) { result = devices; };
    if (pairing)
      RVXLocalPairingGetPairingDevicesWithCompletionBlock(completion, queue);
    else
      RVXLocalPairingGetPairedDevicesWithCompletionBlock(completion, queue);
    run();
    return result;
  }
};

// Separates arrival at the peer from acknowledgement by it: the first drain brings the message to
// a peer that holds it, and the report may come only after the peer lets go.
TEST_F(LoopbackTest, DeliveredSendIsReportedOnceAfterThePeerAcknowledges) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);

  // Set before the send, as the peer would otherwise acknowledge during the first drain.
  watch->setDelivery(PeerEndpoint::Delivery::Hold);
  std::string id = send(*service, 3, {0x08, 0x04});
  run();
  EXPECT_TRUE(delegate->reports.empty()) << "reported before the device acknowledged";

  watch->releaseHeld();
  run();
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_EQ(delegate->reports[0].identifier, id);
  EXPECT_TRUE(delegate->reports[0].success);
  ASSERT_EQ(watch->received().size(), 1u);
  EXPECT_EQ(watch->received()[0].service, kRegistryService);
  EXPECT_EQ(watch->received()[0].type, 3);
  EXPECT_EQ(watch->received()[0].payload, (Data{0x08, 0x04}));
  EXPECT_EQ(watch->received()[0].identifier, id);

  // Goes one second past the longest time-out, so a timer still armed for the delivered send would
  // show up as a second report.
  clock.advance(RVXMaxMessageTimeout + 1);
  EXPECT_EQ(delegate->reports.size(), 1u) << "the time-out must not report a delivered send again";
}

// Two requests of the same type are pending together, so the type cannot tell their answers apart;
// the identifier in each response's context has to.
TEST_F(LoopbackTest, ResponseReachesTheResponseActionMatchedToItsRequest) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  watch->setHandler(kRegistryService, 4, Direction::Request, [&](const PeerEndpoint::Incoming& request) {
    watch->respond(request, {0x0A, 0x00});
  });
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = std::make_shared<RVXService>(kRegistryService);
  std::vector<std::shared_ptr<RVXProtobuf>> responses;
  // Registered before the delegate is added, so that a response of type 4 goes to this action and
  // the delegate's unhandled list stays empty.
  service->setProtobufActionForIncomingResponsesOfType([&](const auto& protobuf) { responses.push_back(protobuf); }, 4);
  service->addDelegate(delegate, queue);
  run();

  std::string first = send(*service, 4, {});
  std::string second = send(*service, 4, {});
  run();

  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0]->context().incomingResponseIdentifier, first);
  EXPECT_EQ(responses[1]->context().incomingResponseIdentifier, second);
  EXPECT_TRUE(responses[0]->isResponse());
  EXPECT_EQ(responses[0]->type(), 4);
  EXPECT_EQ(responses[0]->data(), (Data{0x0A, 0x00}));
  // The sender's address in the context can be turned back into a device of this service, which is
  // how a receiver learns who answered.
  auto device = service->deviceForFromID(responses[0]->context().fromID);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->nsuuid(), watch->bluetoothUUID());
  EXPECT_TRUE(delegate->unhandled.empty());
}

TEST_F(LoopbackTest, PeerRequestIsAnsweredWithTheIdentifierItCarried) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = std::make_shared<RVXService>(kRegistryService);
  service->setProtobufActionForIncomingRequestsOfType(
      [&](const std::shared_ptr<RVXProtobuf>& request) {
        // The identifier taken from the request's context must go back as an option. It is what
        // the peer later reads as inReplyTo; the type and the response flag alone would not name
        // the request.
        Dictionary options{{RVXSendMessageOptionPeerResponseIdentifierKey,
                            Value(request->context().outgoingResponseIdentifier)}};
        // Replies to the address the request came from, not to the default paired device, so the
        // answer reaches the asker whichever device is active.
        auto id = service->sendProtobuf(RVXProtobuf({0x01}, 5, true), {request->context().fromID}, 300, options);
        EXPECT_TRUE(id.ok());
      },
      5);
  service->addDelegate(delegate, queue);
  run();

  std::string request = watch->send(kRegistryService, 5, {0x08, 0x01});
  watch->send(kRegistryService, 9, {0x02});  // no action registered for type 9
  run();

  auto received = watch->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].isResponse);
  EXPECT_EQ(received[0].inReplyTo, request);
  EXPECT_EQ(received[0].type, 5);
  ASSERT_EQ(delegate->unhandled.size(), 1u);
  EXPECT_EQ(delegate->unhandled[0]->type(), 9);
  // Maps the identifier of a peer's own send to the status the phone answered with: 0 for
  // accepted, otherwise an error code. The lookup throws if no acknowledgement has come, so the
  // drain must be done first.
  EXPECT_EQ(watch->acknowledgements().at(request), 0);
}

// Covers the two payload kinds that carry no protobuf. The kind decides which delegate callback
// receives the payload, and the type number is passed as 0.
TEST_F(LoopbackTest, DictionariesAndDataTravelBothWays) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kSyncService, delegate);

  Dictionary message{{"kind", Value("hello")}, {"count", Value(3)}};
  ASSERT_TRUE(service->sendMessage(message, {RVXDefaultPairedDevice}, 200, {}).ok());
  ASSERT_TRUE(service->sendData({9, 8, 7}, {RVXDefaultPairedDevice}, 200, {}).ok());
  run();
  auto received = watch->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].payloadKind, wire::PayloadKind::Message);
  // Compared after decoding, so the test depends on the content of the dictionary and not on the
  // order or format in which it was encoded.
  EXPECT_EQ(*plist::decode(received[0].payload), Value(message));
  EXPECT_EQ(received[1].payloadKind, wire::PayloadKind::Data);

  PeerEndpoint::SendParameters asMessage;
  asMessage.payloadKind = wire::PayloadKind::Message;
  watch->send(kSyncService, 0, *plist::encode(Value(message), plist::Format::Binary), asMessage);
  asMessage.payloadKind = wire::PayloadKind::Message;
  watch->send(kSyncService, 0, {0xDE, 0xAD}, asMessage);  // not a property list: dropped
  PeerEndpoint::SendParameters asData;
  asData.payloadKind = wire::PayloadKind::Data;
  watch->send(kSyncService, 0, {1, 2}, asData);
  run();
  // Two messages were sent and one is expected: the two bytes that do not decode produce no
  // callback, and they do not stop the data message sent after them.
  ASSERT_EQ(delegate->messages.size(), 1u);
  EXPECT_EQ(delegate->messages[0], message);
  ASSERT_EQ(delegate->data.size(), 1u);
  EXPECT_EQ(delegate->data[0], (Data{1, 2}));
}

// Brackets the 30 s time-out: nothing is reported after 29.9 s, and the further 0.2 s makes 30.1 s
// and brings the failure.
TEST_F(LoopbackTest, UndeliveredSendFailsAtItsTimeOutOnTheVirtualClock) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);

  // Drop makes the peer take the message without acknowledging it, so the time-out is what ends
  // this send.
  watch->setDelivery(PeerEndpoint::Delivery::Drop);
  std::string id = send(*service, 3, {}, timeout(30));
  clock.advance(29.9);
  EXPECT_TRUE(delegate->reports.empty());
  clock.advance(0.2);
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_EQ(delegate->reports[0].identifier, id);
  EXPECT_FALSE(delegate->reports[0].success);
  ASSERT_TRUE(delegate->reports[0].error);
  EXPECT_TRUE(delegate->reports[0].error->is(kRVXErrorDomain, kRVXErrorTimedOut));
}

// Sends made in any order fail each at its own time-out: a later send with a shorter
// time-out fails first, and one that was delivered leaves the others' time-outs as they
// were.
TEST_F(LoopbackTest, SendsFailEachAtItsOwnTimeOutWhateverTheOrderTheyWereMade) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);

  // Delivered within the drain, but its 5 s deadline lies before the others. At 9.9 s the count
  // must still be 1, so the passed deadline may neither report this send again nor fail another
  // one early.
  std::string delivered = send(*service, 3, {}, timeout(5));
  run();
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_TRUE(delegate->reports[0].success);

  watch->setDelivery(PeerEndpoint::Delivery::Drop);
  std::string late = send(*service, 3, {}, timeout(60));
  // Sent after the 60 s one but due first. It shares its 10 s deadline with the next send, and the
  // two must be reported in the order they were sent.
  std::string early = send(*service, 3, {}, timeout(10));
  std::string same = send(*service, 3, {}, timeout(10));
  run();
  clock.advance(9.9);
  EXPECT_EQ(delegate->reports.size(), 1u);
  clock.advance(0.2);
  ASSERT_EQ(delegate->reports.size(), 3u);
  EXPECT_EQ(delegate->reports[1].identifier, early);
  EXPECT_EQ(delegate->reports[2].identifier, same);
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(delegate->reports[i].error);
    EXPECT_TRUE(delegate->reports[i].error->is(kRVXErrorDomain, kRVXErrorTimedOut));
  }
  // The clock has moved 9.9 + 0.2 = 10.1 s, and this makes 59.8 s, just short of the 60 s
  // deadline. The next 0.5 s reaches 60.3 s.
  clock.advance(49.7);
  EXPECT_EQ(delegate->reports.size(), 3u);
  clock.advance(0.5);
  ASSERT_EQ(delegate->reports.size(), 4u);
  EXPECT_EQ(delegate->reports[3].identifier, late);
  EXPECT_FALSE(delegate->reports[3].success);
}

TEST_F(LoopbackTest, AwaitedResponseTimesOutAndALateOneIsDropped) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  // The handler keeps the requests instead of answering them, so the test decides when, and
  // whether, an answer is sent.
  std::vector<PeerEndpoint::Incoming> requests;
  watch->setHandler(kRegistryService, 4, Direction::Request,
                    [&](const PeerEndpoint::Incoming& request) { requests.push_back(request); });
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);
  std::vector<std::shared_ptr<RVXProtobuf>> responses;
  service->setProtobufActionForIncomingResponsesOfType([&](const auto& p) { responses.push_back(p); }, 4);

  Dictionary options = timeout(10);
  // Asks for the answer to be awaited. Such a send has two outcomes: a delivery report when the
  // peer acknowledges, and a response time-out if no answer comes in time.
  options.set(RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  std::string id = send(*service, 4, {}, options);
  run();
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_TRUE(delegate->reports[0].success) << "delivery is reported apart from the answer";
  clock.advance(10.1);
  EXPECT_THAT(delegate->responseTimeOuts, ::testing::ElementsAre(id));

  ASSERT_EQ(requests.size(), 1u);
  // The wait ended at 10 s, so this answer has no request left to match and must not reach the
  // action, although one is registered for its type.
  watch->respond(requests[0], {});
  run();
  EXPECT_TRUE(responses.empty());

  // A response in time ends the wait: no time-out later.
  std::string answered = send(*service, 4, {}, options);
  run();
  ASSERT_EQ(requests.size(), 2u);
  watch->respond(requests[1], {});
  // No drain comes first: the advance runs the posted response at the current time and then passes
  // the 10 s deadline, which must have been called off by it.
  clock.advance(20);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]->context().incomingResponseIdentifier, answered);
  EXPECT_EQ(delegate->responseTimeOuts.size(), 1u);
}

// Mixes deadlines that do not follow the order of sending with one that is called off, so a single
// timer has to be set again correctly as the earliest deadline changes.
TEST_F(LoopbackTest, EachAwaitedResponseTimesOutAtItsOwnDeadline) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  std::vector<PeerEndpoint::Incoming> requests;
  watch->setHandler(kRegistryService, 4, Direction::Request,
                    [&](const PeerEndpoint::Incoming& request) { requests.push_back(request); });
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);
  auto awaiting = [](double seconds) {
    Dictionary options = timeout(seconds);
    options.set(RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
    return options;
  };
  // Later sends with earlier deadlines, and an answer to the earliest one.
  std::string late = send(*service, 4, {}, awaiting(30));
  std::string middle = send(*service, 4, {}, awaiting(20));
  std::string answered = send(*service, 4, {}, awaiting(5));
  std::string early = send(*service, 4, {}, awaiting(10));
  run();
  ASSERT_EQ(requests.size(), 4u);
  // Requests arrive in the order they were sent, so index 2 is the third send, the one with the 5
  // s deadline.
  watch->respond(requests[2], {});
  run();

  // The clock stands at 6, 11, 19, 21, 31 and 91 s after these steps. At 6 s the answered send's
  // deadline of 5 s has passed in silence; 11 s is past early's 10 s; 19 s is just short of
  // middle's 20 s and 21 s past it; 31 s is past late's 30 s; and 91 s shows that nothing fires
  // twice. The lists are cumulative.
  const struct {
    double advance;
    std::vector<std::string> timedOut;
  } steps[] = {
      {6, {}},
      {5, {early}},
      {8, {early}},
      {2, {early, middle}},
      {10, {early, middle, late}},
      {60, {early, middle, late}},
  };
  for (const auto& step : steps) {
    clock.advance(step.advance);
    EXPECT_EQ(delegate->responseTimeOuts, step.timedOut) << "after " << step.advance << " s more";
  }
  // A send made after the others timed out still gets its own time-out.
  std::string again = send(*service, 4, {}, awaiting(3));
  run();
  clock.advance(3.1);
  EXPECT_EQ(delegate->responseTimeOuts.back(), again);
  EXPECT_EQ(delegate->responseTimeOuts.size(), 4u);
}

// Two sends differ in the fire-and-forget flag alone, and the peer holds both, so any difference
// in reporting comes from the flag.
TEST_F(LoopbackTest, FireAndForgetIsReportedWithoutWaitingForTheDevice) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);
  watch->setDelivery(PeerEndpoint::Delivery::Hold);

  Dictionary fireAndForget = timeout(5);
  fireAndForget.set(RVXSendMessageOptionFireAndForgetKey, Value(true));
  std::string quick = send(*service, 5, {}, fireAndForget);
  std::string normal = send(*service, 5, {}, timeout(5));
  run();
  // Success here says that the send went out, not that the device took it: the peer has
  // acknowledged neither message yet.
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_EQ(delegate->reports[0].identifier, quick);
  EXPECT_TRUE(delegate->reports[0].success);

  watch->releaseHeld();
  run();
  ASSERT_EQ(delegate->reports.size(), 2u);
  EXPECT_EQ(delegate->reports[1].identifier, normal);
  // Both messages still arrive; the flag changes when the report is made, not whether the message
  // is delivered.
  EXPECT_EQ(watch->received().size(), 2u);
}

TEST_F(LoopbackTest, QueueOneKeepsOnlyTheLatestWhileTheDeviceIsAwayAndPriorityOrdersTheRest) {
  auto identity = LoopbackLink::identity("Watch");
  // Pairs the device without connecting a peer, so sends wait for it. The first flag says that
  // setup is completed, the second makes the device the active one, which is the default
  // destination.
  link.engine()->addPairedDevice(*identity.nsuuid, true, true);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);

  // The three sends that carry this identifier take one place in the queue: payload 2 pushes out
  // payload 1, and payload 3 pushes out payload 2. Each one pushed out is reported as superseded,
  // in that order, while the device is still away.
  Dictionary queueOne{{RVXSendMessageOptionQueueOneIdentifierKey, Value("compatibilityState")}};
  std::string first = send(*service, 3, {1}, queueOne);
  std::string low = send(*service, 7, {0}, {}, RVXDefaultPairedDevice, 100);
  std::string second = send(*service, 3, {2}, queueOne);
  std::string latest = send(*service, 3, {3}, queueOne);
  std::string urgent = send(*service, 7, {9}, {}, RVXDefaultPairedDevice, 300);
  run();
  ASSERT_EQ(delegate->reports.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(delegate->reports[i].identifier, i == 0 ? first : second);
    ASSERT_TRUE(delegate->reports[i].error);
    EXPECT_TRUE(delegate->reports[i].error->is(kRVXErrorDomain, kRVXErrorSuperseded));
  }

  // Connecting the same identity is what releases the waiting sends.
  auto watch = link.connectPeer(identity);
  run();
  std::vector<std::string> order;
  for (const auto& m : watch->received()) order.push_back(m.identifier);
  // Goes by priority 300, then 200, then 100, although low was sent before latest and urgent came
  // last.
  EXPECT_THAT(order, ::testing::ElementsAre(urgent, latest, low));
  // Two superseded sends and three delivered ones: each of the five is reported once.
  EXPECT_EQ(delegate->reports.size(), 5u);
}

// A send still waiting for its device is taken back and reported cancelled, and never
// reaches the device; one on its way, one delivered or one of another service is not.
TEST_F(LoopbackTest, ACancelTakesBackOnlyASendThatStillWaitsForItsDevice) {
  auto identity = LoopbackLink::identity("Watch");
  link.engine()->addPairedDevice(*identity.nsuuid, true, true);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);
  auto other = open("com.orvek.other", std::make_shared<RecordingDelegate>());
  // Gives true only for an answer that says the send was taken back. A refusal and an error both
  // give false, and no answer at all also fails the check. The first star opens the optional, the
  // second the result inside it.
  auto cancel = [&](RVXService& on, const std::string& id) {
    std::optional<Result<bool>> answer;
    on.cancelSendWithIdentifier(id, [&](Result<bool> cancelled) { answer = std::move(cancelled); });
    run();
    EXPECT_TRUE(answer.has_value()) << "the link service did not answer";
    return answer && answer->ok() && **answer;
  };

  const std::string waiting = send(*service, 3, {1});
  const std::string kept = send(*service, 3, {2});
  run();
  // Tried while the send is still waiting, so the refusal can be due only to the service that
  // asks. After the successful cancel below, the same call would be refused for another reason.
  EXPECT_FALSE(cancel(*other, waiting)) << "another service's send";
  EXPECT_TRUE(cancel(*service, waiting));
  EXPECT_FALSE(cancel(*service, waiting)) << "a send taken back once is gone";
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_EQ(delegate->reports[0].identifier, waiting);
  ASSERT_TRUE(delegate->reports[0].error);
  EXPECT_TRUE(delegate->reports[0].error->is(kRVXErrorDomain, kRVXErrorCancelled));

  auto watch = link.connectPeer(identity);
  // Set before the drain that carries the waiting send out, so it leaves the phone but stays
  // unacknowledged. That is the state in which a cancel comes too late.
  watch->setDelivery(PeerEndpoint::Delivery::Hold);
  run();
  EXPECT_FALSE(cancel(*service, kept)) << "a send on its way cannot be recalled";
  watch->releaseHeld();
  run();
  ASSERT_EQ(watch->received().size(), 1u) << "the cancelled send reached the device";
  EXPECT_EQ(watch->received()[0].identifier, kept);
  ASSERT_EQ(delegate->reports.size(), 2u);
  EXPECT_TRUE(delegate->reports[1].success);
  EXPECT_FALSE(cancel(*service, kept)) << "a delivered send";
}

// Contrasts the two ways a send can fail. Bad arguments come back from the call, with no
// identifier and no later report; a well-formed but unknown destination is accepted and fails
// through the delegate.
TEST_F(LoopbackTest, RefusedSendsReturnAnErrorAndAreNeverReported) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);
  struct Case {
    const char* what;
    Dictionary options;
    std::set<std::string> destinations;
  };
  const std::set<std::string> dpd = {RVXDefaultPairedDevice};
  // Each case spoils one argument and leaves the rest acceptable, so a refusal points at that
  // argument. A wrong value type is refused rather than converted: the text "10" is no time-out.
  std::vector<Case> cases = {
      {"zero time-out", timeout(0), dpd},
      {"negative time-out", timeout(-1), dpd},
      {"NaN time-out", timeout(std::numeric_limits<double>::quiet_NaN()), dpd},
      {"time-out as text", Dictionary{{RVXSendMessageOptionTimeoutKey, Value("10")}}, dpd},
      {"flag as text", Dictionary{{RVXSendMessageOptionFireAndForgetKey, Value("yes")}}, dpd},
      {"queue-one as number", Dictionary{{RVXSendMessageOptionQueueOneIdentifierKey, Value(1)}}, dpd},
      {"no destination", {}, {}},
      {"empty destination", {}, {""}},
  };
  for (const auto& c : cases) {
    // The service is called directly because the send helper treats a refusal as a test failure.
    auto id = service->sendProtobuf(RVXProtobuf({}, 1, false), c.destinations, 200, c.options);
    ASSERT_FALSE(id.ok()) << c.what;
    EXPECT_TRUE(id.error().is(kRVXErrorDomain, kRVXErrorInvalidArgument)) << c.what;
  }
  run();
  EXPECT_TRUE(delegate->reports.empty());
  EXPECT_TRUE(watch->received().empty());

  // A destination the service does not know is accepted, then reported failed.
  std::string id = send(*service, 1, {}, {}, "device:nobody");
  run();
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_EQ(delegate->reports[0].identifier, id);
  EXPECT_TRUE(delegate->reports[0].error->is(kRVXErrorDomain, kRVXErrorNoSuchDevice));
}

// Follows held traffic in both directions for a service that is not allowed. Outgoing sends flow
// as soon as their service is allowed again, incoming messages wait for an explicit redelivery,
// and dropping ends both.
TEST_F(LoopbackTest, TrafficClassifiersHoldThenDropOrRedeliver) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto registry = open(kRegistryService, delegate);
  auto syncDelegate = std::make_shared<RecordingDelegate>();
  auto sync = open(kSyncService, syncDelegate);
  // Taken from the registry service, yet the classifiers set through it also hold back the sync
  // service: they belong to the device and not to the service that listed it.
  auto device = registry->devices().at(0);

  EXPECT_FALSE(await([&](auto done, auto q) {
    RVXLocalPairingSetAllowedTrafficClassifiersForDevice({kRVXTrafficClassifierRegistryCheck}, device, done, q);
  }));
  std::set<std::string> allowed;
  // The completion fills a local by reference, so the drain has to come before the comparison. The
  // set read back equals the one just given.
  RVXLocalPairingGetAllowedTrafficClassifiersForDevice(
      device, [&](const auto& classifiers, const auto&) { allowed = classifiers; }, queue);
  run();
  EXPECT_EQ(allowed, std::set<std::string>{kRVXTrafficClassifierRegistryCheck});

  // One message for each service and direction. The registry's two pass and the sync service's two
  // are held, without an error to either side.
  std::string heldOut = send(*sync, 1, {1});
  std::string registryOut = send(*registry, 3, {2});
  watch->send(kSyncService, 2, {3});
  watch->send(kRegistryService, 9, {4});
  run();
  ASSERT_EQ(watch->received().size(), 1u);
  EXPECT_EQ(watch->received()[0].identifier, registryOut);
  EXPECT_EQ(delegate->unhandled.size(), 1u);
  EXPECT_TRUE(syncDelegate->unhandled.empty()) << "incoming traffic of a disallowed service must be held";
  EXPECT_TRUE(syncDelegate->reports.empty());

  // Redelivery hands over only what is allowed by now.
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingRedeliverMessages(device, done, q); }));
  EXPECT_TRUE(syncDelegate->unhandled.empty());

  EXPECT_FALSE(await([&](auto done, auto q) {
    RVXLocalPairingSetAllowedTrafficClassifiersForDevice({kRVXTrafficClassifierAll}, device, done, q);
  }));
  ASSERT_EQ(watch->received().size(), 2u) << "held outgoing traffic flows once allowed";
  EXPECT_EQ(watch->received()[1].identifier, heldOut);
  EXPECT_TRUE(syncDelegate->unhandled.empty()) << "held incoming traffic waits for redelivery";
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingRedeliverMessages(device, done, q); }));
  ASSERT_EQ(syncDelegate->unhandled.size(), 1u);
  EXPECT_EQ(syncDelegate->unhandled[0]->data(), (Data{3}));

  // Dropping: held outgoing sends fail, held incoming messages are gone.
  EXPECT_FALSE(await([&](auto done, auto q) {
    // Replaces the set that allowed everything. This classifier does not admit the sync service,
    // so its next messages are held again in both directions.
    RVXLocalPairingSetAllowedTrafficClassifiersForDevice({kRVXTrafficClassifierRegistryUpdate}, device, done, q);
  }));
  std::string dropped = send(*sync, 1, {5});
  watch->send(kSyncService, 2, {6});
  run();
  EXPECT_FALSE(await([&](auto done, auto q) {
    RVXLocalPairingDropAllMessagesWithoutAnyAllowedTrafficClassifier(device, done, q);
  }));
  // The first report is the earlier delivery of heldOut; the second is the send that was just
  // dropped.
  ASSERT_EQ(syncDelegate->reports.size(), 2u);
  EXPECT_EQ(syncDelegate->reports[1].identifier, dropped);
  EXPECT_TRUE(syncDelegate->reports[1].error->is(kRVXErrorDomain, kRVXErrorDropped));
  // Allows everything again and redelivers, to prove that the messages are gone and not still
  // held: payload 6 would make a second unhandled protobuf, and payload 5 a third message at the
  // watch.
  EXPECT_FALSE(await([&](auto done, auto q) {
    RVXLocalPairingSetAllowedTrafficClassifiersForDevice({kRVXTrafficClassifierAll}, device, done, q);
  }));
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingRedeliverMessages(device, done, q); }));
  EXPECT_EQ(syncDelegate->unhandled.size(), 1u);
  EXPECT_EQ(watch->received().size(), 2u);
}

// Runs one switch that is held up by a single delegate, then one that is not acknowledged within
// its time limit.
TEST_F(LoopbackTest, SwitchCompletesOnlyOnceEveryServiceAcknowledged) {
  auto first = link.pairPeer(LoopbackLink::identity("First"));
  auto secondIdentity = LoopbackLink::identity("Second");
  // Paired but not made active, so the first watch stays the default until the switch.
  link.engine()->addPairedDevice(*secondIdentity.nsuuid, true, false);
  auto second = link.connectPeer(secondIdentity);
  auto delegate = std::make_shared<RecordingDelegate>();
  delegate->holdAcknowledgements = true;
  auto registry = open(kRegistryService, delegate);
  // This delegate acknowledges at once, so the switch is now waiting for the registry's delegate
  // alone.
  auto other = open(kSyncService, std::make_shared<RecordingDelegate>());

  std::optional<Error> result;
  bool done = false;
  // Called directly instead of through await, because the completion must not have run after the
  // first drain.
  RVXLocalPairingSwitchActivePairedDevice(
      secondIdentity.nsuuid,
      [&](const std::optional<Error>& error) {
        done = true;
        result = error;
      },
      queue);
  run();
  ASSERT_EQ(delegate->switchedTo.size(), 1u);
  ASSERT_NE(delegate->switchedTo[0], nullptr);
  EXPECT_EQ(delegate->switchedTo[0]->nsuuid(), secondIdentity.nsuuid);
  EXPECT_TRUE(delegate->switchedTo[0]->isDefaultPairedDevice());
  EXPECT_FALSE(done) << "the switch completed before the delegate acknowledged";

  // Releases the first switch. The stored block stays in the list, so the second switch adds its
  // own block at index 1.
  delegate->acknowledgements[0]();
  run();
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);
  for (const auto& d : registry->devices())
    EXPECT_EQ(d->isDefaultPairedDevice(), d->nsuuid() == secondIdentity.nsuuid);

  // Messages for the default paired device now go to the second watch.
  send(*registry, 1, {});
  run();
  EXPECT_EQ(second->received().size(), 1u);
  EXPECT_TRUE(first->received().empty());

  // An acknowledgement that never comes fails the switch after its time-out.
  done = false;
  // Passing no device leaves no active one: the delegate is given a null device and the accounts
  // are empty, even before the switch is acknowledged.
  RVXLocalPairingSwitchActivePairedDevice(
      std::nullopt,
      [&](const std::optional<Error>& error) {
        done = true;
        result = error;
      },
      queue);
  run();
  ASSERT_EQ(delegate->switchedTo.size(), 2u);
  EXPECT_EQ(delegate->switchedTo[1], nullptr);
  EXPECT_TRUE(registry->accounts().empty());
  // Brackets the time limit: the switch is still open at 29 s and has failed by 31 s. The block at
  // index 1 is kept alive without being called, so letting it go cannot end the wait early.
  clock.advance(29);
  EXPECT_FALSE(done);
  clock.advance(2);
  EXPECT_TRUE(done);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is(kRVXErrorDomain, kRVXErrorSwitchNotAcknowledged));
}

TEST_F(LoopbackTest, SwitchToAnUnpairedDeviceFailsAndAnUnkeptBlockStillAcknowledges) {
  link.pairPeer(LoopbackLink::identity("First"));
  auto secondIdentity = LoopbackLink::identity("Second");
  link.engine()->addPairedDevice(*secondIdentity.nsuuid, true, false);
  // Takes the block by value and lets it go uncalled. Destroying it has to count as an
  // acknowledgement: await does not advance the clock, so otherwise the last check would find the
  // completion not called.
  class Dropping : public RVXServiceDelegate {
   public:
    void serviceDidSwitchActivePairedDevice(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXDevice>&,
                                            std::function<void()>) override {}
  };
  auto dropping = std::make_shared<Dropping>();
  auto service = std::make_shared<RVXService>(kRegistryService);
  service->addDelegate(dropping, queue);
  run();

  // An unknown device is turned down with an error of its own, and the completion comes within the
  // same drain.
  auto error = await([&](auto done, auto q) { RVXLocalPairingSwitchActivePairedDevice(Uuid::random(), done, q); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(kRVXErrorDomain, kRVXErrorNotPaired));

  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingSwitchActivePairedDevice(secondIdentity.nsuuid, done, q); }));
}

TEST_F(LoopbackTest, ConnectivityChangesAreReportedAndUnacknowledgedSendsGoAgainOnReconnect) {
  auto identity = LoopbackLink::identity("Watch");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);
  EXPECT_TRUE(service->devices().empty());
  EXPECT_TRUE(service->accounts().empty());

  link.engine()->addPairedDevice(*identity.nsuuid, true, true);
  run();
  // The events are compared as a whole, so an extra or repeated notice fails the test as much as
  // an absent one. Pairing alone brings an account and a device, but nothing nearby or connected.
  EXPECT_THAT(delegate->events, ::testing::ElementsAre("accounts:1", "devices:1"));
  ASSERT_EQ(service->devicesForBTUUID(*identity.nsuuid).size(), 1u);
  EXPECT_FALSE(service->devices()[0]->isConnected());

  auto watch = link.connectPeer(identity);
  run();
  // Connecting adds three notices: the device list changed, then nearby, then connected.
  EXPECT_THAT(delegate->events, ::testing::ElementsAre("accounts:1", "devices:1", "devices:1", "nearby:1",
                                                       "connected:1"));
  auto device = service->devices().at(0);
  EXPECT_TRUE(device->isConnected());
  EXPECT_TRUE(device->isNearby());
  EXPECT_TRUE(device->isDefaultPairedDevice());
  EXPECT_EQ(device->name(), "Watch");
  EXPECT_EQ(device->maxCompatibilityVersion(), 9);
  EXPECT_EQ(device->service(), kRegistryService);

  // The message reaches the peer without being acknowledged, so the phone still counts it as
  // unfinished when the connection goes.
  watch->setDelivery(PeerEndpoint::Delivery::Drop);
  std::string id = send(*service, 1, {7});
  run();
  watch->disconnect();
  run();
  EXPECT_EQ(delegate->events.back(), "connected:0");
  // The list is fetched again after the disconnect; the device object taken earlier is not used to
  // judge the new state.
  EXPECT_FALSE(service->devices().at(0)->isConnected());
  EXPECT_TRUE(delegate->reports.empty());

  auto again = link.connectPeer(identity);
  run();
  // The send goes out again by itself after the reconnect, under the same identifier, and is
  // reported once. The disconnect did not report it as failed.
  ASSERT_EQ(again->received().size(), 1u);
  EXPECT_EQ(again->received()[0].identifier, id);
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_TRUE(delegate->reports[0].success);
}

TEST_F(LoopbackTest, TwoProcessesOnOneServiceBothGetRequestsButOnlyTheAskerGetsItsResponse) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  watch->setHandler(kSyncService, 4, Direction::Request,
                    [&](const PeerEndpoint::Incoming& request) { watch->respond(request, {0x42}); });
  auto a = std::make_shared<RecordingDelegate>();
  auto b = std::make_shared<RecordingDelegate>();
  auto serviceA = open(kSyncService, a);
  // A connection of its own makes this service a second process on the same link, under the same
  // service name.
  auto serviceB = open(kSyncService, b, link.makeConnection());

  watch->send(kSyncService, 1, {});
  run();
  EXPECT_EQ(a->unhandled.size(), 1u);
  EXPECT_EQ(b->unhandled.size(), 1u);

  std::string asked = send(*serviceB, 4, {});
  run();
  EXPECT_EQ(a->unhandled.size(), 1u);
  // No action is registered, so the response lands beside the earlier request: index 0 is the
  // request both processes got, index 1 the answer to this process alone. The delivery report
  // follows the sender in the same way.
  ASSERT_EQ(b->unhandled.size(), 2u);
  EXPECT_EQ(b->unhandled[1]->context().incomingResponseIdentifier, asked);
  EXPECT_TRUE(a->reports.empty());
  EXPECT_EQ(b->reports.size(), 1u);
}

// Covers two stages of waiting: payload 1 comes before a service object exists, payload 2 when the
// service exists but has no delegate. Both must be handed over in the order they came once a
// delegate is added.
TEST_F(LoopbackTest, IncomingMessagesWaitForTheFirstDelegate) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  watch->send(kSyncService, 1, {1});  // no process has the service open yet: held
  run();
  auto service = std::make_shared<RVXService>(kSyncService);
  run();
  watch->send(kSyncService, 1, {2});
  run();
  auto delegate = std::make_shared<RecordingDelegate>();
  service->addDelegate(delegate, queue);
  run();
  ASSERT_EQ(delegate->unhandled.size(), 2u);
  EXPECT_EQ(delegate->unhandled[0]->data(), (Data{1}));
  EXPECT_EQ(delegate->unhandled[1]->data(), (Data{2}));
}

TEST_F(LoopbackTest, LocalPairingCallsKeepTheDeviceList) {
  Uuid uuid = Uuid::random();
  // Adding puts the device in the pairing list. Completing its setup moves it to the paired list,
  // so it is never seen in both at the points checked here.
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingAddPairedDevice(uuid, done, q); }));
  EXPECT_THAT(pairedList(true), ::testing::ElementsAre(uuid));
  EXPECT_TRUE(pairedList(false).empty());
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingSetupCompletedForPairedDevice(uuid, done, q); }));
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingConnectPairedDevice(uuid, done, q); }));
  EXPECT_THAT(pairedList(false), ::testing::ElementsAre(uuid));
  EXPECT_TRUE(pairedList(true).empty());

  std::vector<std::string> ids;
  RVXGetPairedDevicesWithCompletionBlock([&](const auto& list, const auto&) { ids = list; }, queue);
  run();
  EXPECT_THAT(ids, ::testing::ElementsAre(uuid.string()));

  // A send waiting for a device that is then deleted fails.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);
  // No peer is connected for this device, so the send has to wait, and deleting the device is what
  // ends it.
  send(*service, 1, {});
  run();
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingDeletePairedDevice(uuid, done, q); }));
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_TRUE(delegate->reports[0].error->is(kRVXErrorDomain, kRVXErrorNoSuchDevice));
  EXPECT_TRUE(pairedList(false).empty());
  EXPECT_TRUE(service->devices().empty());

  // The device is gone by now, so both calls must answer with the not-paired error instead of
  // passing over it in silence.
  for (auto call : std::vector<std::function<void(RVXCompletion, QueuePtr)>>{
           [&](auto done, auto q) { RVXLocalPairingDeletePairedDevice(uuid, done, q); },
           [&](auto done, auto q) { RVXLocalPairingSetupCompletedForPairedDevice(uuid, done, q); },
       }) {
    auto error = await(call);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kRVXErrorDomain, kRVXErrorNotPaired));
  }
  // A call without a device is an invalid argument, told apart from a device that is named but not
  // paired.
  auto missing = await([&](auto done, auto q) { RVXLocalPairingConnectPairedDevice(std::nullopt, done, q); });
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is(kRVXErrorDomain, kRVXErrorInvalidArgument));
}

// Starting and stopping an unpairing leave the device in the list; the last call removes it. After
// that, all three calls fail for the same device.
TEST_F(LoopbackTest, UnpairCallsForgetTheDeviceAndNameOnlyPairedOnes) {
  Uuid uuid = Uuid::random();
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingAddPairedDevice(uuid, done, q); }));
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingSetupCompletedForPairedDevice(uuid, done, q); }));
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingUnpairStartForDevice(uuid, done, q); }));
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingStopForDevice(uuid, done, q); }));
  EXPECT_THAT(pairedList(false), ::testing::ElementsAre(uuid)) << "stopping keeps the device";
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingUnpairForDevice(uuid, done, q); }));
  EXPECT_TRUE(pairedList(false).empty());
  for (auto call : std::vector<std::function<void(RVXCompletion, QueuePtr)>>{
           [&](auto done, auto q) { RVXLocalPairingUnpairStartForDevice(uuid, done, q); },
           [&](auto done, auto q) { RVXLocalPairingStopForDevice(uuid, done, q); },
           [&](auto done, auto q) { RVXLocalPairingUnpairForDevice(uuid, done, q); },
       }) {
    auto error = await(call);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kRVXErrorDomain, kRVXErrorNotPaired));
  }
}

// Each kind of notice stands until the next of its kind; the reunion ones are answered
// once, the initial ones not at all.
TEST_F(LoopbackTest, LocalSyncNoticesAreKeptPerKindUntilTheNextOne) {
  // Asks for the state anew and drains, so notices posted just before are taken in first. The
  // checks that follow read a copy, which later notices do not change.
  auto state = [&] {
    RVXLocalSyncState result;
    bool answered = false;
    RVXGetLocalSyncStateWithCompletionBlock(
        [&](const RVXLocalSyncState& s, const std::optional<Error>& error) {
          EXPECT_FALSE(error);
          result = s;
          answered = true;
        },
        queue);
    run();
    EXPECT_TRUE(answered);
    return result;
  };
  EXPECT_FALSE(state().initialSyncActive);
  EXPECT_FALSE(state().reunionSyncActive);

  // Takes no completion, so the test can see its effect only through the next state query.
  RVXInitialLocalSyncStartedForServices(std::nullopt);
  auto s = state();
  EXPECT_TRUE(s.initialSyncActive);
  EXPECT_FALSE(s.reunionSyncActive);
  EXPECT_FALSE(s.initialServices) << "no services named means all of them";

  int answers = 0;
  RVXLocalPairingReunionSyncStartedForServices(std::vector<std::string>{kSyncService},
                                               [&](const std::optional<Error>& error) {
                                                 EXPECT_FALSE(error);
                                                 ++answers;
                                               },
                                               queue);
  run();
  EXPECT_EQ(answers, 1);
  s = state();
  EXPECT_TRUE(s.initialSyncActive) << "a reunion notice leaves the initial sync's alone";
  EXPECT_TRUE(s.reunionSyncActive);
  ASSERT_TRUE(s.reunionServices);
  EXPECT_THAT(*s.reunionServices, ::testing::ElementsAre(kSyncService));

  // Each sync is ended by the completed notice of its own kind, so both are needed before the
  // state reads as idle.
  EXPECT_FALSE(await([&](auto done, auto q) { RVXLocalPairingReunionSyncCompletedForServices(std::nullopt, done, q); }));
  RVXInitialLocalSyncCompletedForServices(std::nullopt);
  s = state();
  EXPECT_FALSE(s.initialSyncActive);
  EXPECT_FALSE(s.reunionSyncActive);
  EXPECT_FALSE(s.reunionServices);
}

// Queued messages count at once, per priority class and service; delivered ones once the
// device took them; a message that timed out stays queued-only.
TEST_F(LoopbackTest, DeliveryStatisticsCountQueuedAndDeliveredMessagesPerChannelAndService) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto registry = open(kRegistryService, delegate);
  auto sync = open(kSyncService, delegate);
  // Takes a snapshot: the counters in the dictionary returned do not move when later messages are
  // delivered, so the held and done states can be compared.
  auto statistics = [&] {
    Dictionary result;
    bool answered = false;
    RVXGetDeliveryStatisticsWithCompletionBlock(
        [&](const Dictionary& s, const std::optional<Error>& error) {
          EXPECT_FALSE(error);
          result = s;
          answered = true;
        },
        queue);
    run();
    EXPECT_TRUE(answered);
    return result;
  };
  // Reads channel, then service, then counter name. The channel follows from the priority the
  // message was sent with.
  auto counter = [](const Dictionary& stats, const char* channel, const std::string& service, const char* key) {
    return stats.get(channel)[service][key].int64Value();
  };
  // Opening services counts for nothing; entries appear with the first message.
  EXPECT_TRUE(statistics().empty());

  watch->setDelivery(PeerEndpoint::Delivery::Hold);
  // The payload sizes 3, 5, 1 and 2 differ, so a byte total shows which messages it holds. The
  // sync channel gets two of them, 5 + 1 = 6 bytes.
  send(*registry, 1, {1, 2, 3}, {}, RVXDefaultPairedDevice, kUrgentPriority);
  send(*sync, 1, {1, 2, 3, 4, 5}, {}, RVXDefaultPairedDevice, kSyncPriority);
  send(*sync, 1, {1}, timeout(10), RVXDefaultPairedDevice, kSyncPriority);
  send(*registry, 1, {9, 9}, {}, RVXDefaultPairedDevice, 200);
  run();
  auto held = statistics();
  EXPECT_EQ(counter(held, kUrgentMessagesStats, kRegistryService, kLocalDeliveryQueueStatMessageCount), 1);
  EXPECT_EQ(counter(held, kUrgentMessagesStats, kRegistryService, kLocalDeliveryQueueStatBytes), 3);
  EXPECT_EQ(counter(held, kSyncMessagesStats, kSyncService, kLocalDeliveryQueueStatMessageCount), 2);
  EXPECT_EQ(counter(held, kSyncMessagesStats, kSyncService, kLocalDeliveryQueueStatBytes), 6);
  EXPECT_EQ(counter(held, kDefaultMessagesStats, kRegistryService, kLocalDeliveryQueueStatBytes), 2);
  EXPECT_EQ(counter(held, kSyncMessagesStats, kSyncService, kLocalDeliveryQueueStatDeliveredMessageCount), 0);

  // The short one times out before the device takes anything; the rest are delivered.
  clock.advance(11);
  watch->setDelivery(PeerEndpoint::Delivery::Acknowledge);
  watch->releaseHeld();
  run();
  auto done = statistics();
  // The queued count stays at 2 although one message failed. The delivered count is 1 and its 5
  // bytes are the first message's alone, so the timed-out byte is left out.
  EXPECT_EQ(counter(done, kSyncMessagesStats, kSyncService, kLocalDeliveryQueueStatMessageCount), 2);
  EXPECT_EQ(counter(done, kSyncMessagesStats, kSyncService, kLocalDeliveryQueueStatDeliveredMessageCount), 1);
  EXPECT_EQ(counter(done, kSyncMessagesStats, kSyncService, kLocalDeliveryQueueStatDeliveredBytes), 5);
  EXPECT_EQ(counter(done, kUrgentMessagesStats, kRegistryService, kLocalDeliveryQueueStatDeliveredBytes), 3);
  EXPECT_EQ(counter(done, kDefaultMessagesStats, kRegistryService, kLocalDeliveryQueueStatDeliveredMessageCount), 1);
}

TEST_F(LoopbackTest, UnpairedDeviceIsRefusedAndLateEnforcedMessagesAreDropped) {
  auto identity = LoopbackLink::identity("Stranger");
  // Connects without pairing. The phone refuses what this device sends, and answers with a status,
  // so the device learns of the refusal.
  auto stranger = link.connectPeer(identity);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kSyncService, delegate);
  std::string refused = stranger->send(kSyncService, 1, {});
  run();
  EXPECT_FALSE(stranger->isPaired());
  EXPECT_EQ(stranger->acknowledgements().at(refused), kRVXErrorNotPaired);

  link.engine()->addPairedDevice(*identity.nsuuid, true, true);
  run();
  EXPECT_TRUE(stranger->isPaired()) << "the device learns that it was paired";
  ASSERT_EQ(service->devices().size(), 1u);
  EXPECT_EQ(service->devices()[0]->name(), "Stranger") << "the identity announced before pairing is kept";
  EXPECT_TRUE(service->devices()[0]->isConnected());

  PeerEndpoint::SendParameters late;
  // One second in the past for the first message and 60 s ahead for the second. The expired one is
  // answered with an error and not handed to the delegate, which leaves one unhandled protobuf.
  late.absoluteExpiry = Date::now().unixTime() - 1;
  std::string expired = stranger->send(kSyncService, 1, {}, late);
  late.absoluteExpiry = Date::now().unixTime() + 60;
  std::string inTime = stranger->send(kSyncService, 1, {}, late);
  run();
  EXPECT_EQ(stranger->acknowledgements().at(expired), kRVXErrorExpired);
  EXPECT_EQ(stranger->acknowledgements().at(inTime), 0);
  EXPECT_EQ(delegate->unhandled.size(), 1u);
}

// The pairing of a linked device is given a new link key: the phone takes the device for
// it again only once it has proven that key, and refuses as not paired what the device
// sends meanwhile. Those sends go again once it is taken, and arrive once each, in order;
// a device that cannot prove the new key has them reported refused.
TEST_F(LoopbackTest, WhatADeviceSendsWhileItProvesANewLinkKeyArrivesOnceItIsTakenAgain) {
  // Runs the same steps twice; the rounds differ in whether the device comes to hold the new key.
  for (const bool proves : {true, false}) {
    SCOPED_TRACE(proves ? "the new key proven" : "the old key offered");
    auto identity = LoopbackLink::identity("Rekeyed");
    const Uuid uuid = *identity.nsuuid;
    // The key the device offers. The key source captures it by reference, so assigning to it later
    // changes the next answer.
    Data held(32, 1);
    link.engine()->addPairedDevice(uuid, true, true, held);
    auto wrist = link.connectPeer(identity);
    // The key source is stored in the endpoint itself, so capturing the shared pointer would make
    // the endpoint keep itself alive.
    std::weak_ptr<PeerEndpoint> weak = wrist;
    // Stays false for the first connection, so the proof asked for at that point does not set off
    // any sends.
    bool rekeyed = false;
    std::vector<std::string> sentWhileProving;
    std::vector<std::pair<std::string, std::int64_t>> ackReports;
    // The device sends just as the phone asks it for the new key's proof.
    wrist->setKeySource([&]() -> std::optional<Data> {
      if (auto self = weak.lock(); self && rekeyed)
        for (std::uint8_t i = 1; i <= 2; ++i) sentWhileProving.push_back(self->send(kSyncService, 1, Data{i}));
      return held;
    });
    wrist->setAckHandler([&](const std::string& id, std::int64_t status) { ackReports.emplace_back(id, status); });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto service = open(kSyncService, delegate);
    run();
    ASSERT_TRUE(wrist->isPaired());

    rekeyed = true;
    const Data fresh(32, 2);
    // Must come before the pairing gets the new key: the phone asks for the proof during the next
    // drain and takes what the device holds then.
    if (proves) held = fresh;
    link.engine()->addPairedDevice(uuid, true, true, fresh);
    run();
    // The source makes two sends per call once rekeyed is set, so exactly two means that the phone
    // asked for the new proof once.
    ASSERT_EQ(sentWhileProving.size(), 2u);
    if (proves) {
      EXPECT_TRUE(wrist->isPaired());
      ASSERT_EQ(delegate->unhandled.size(), 2u) << "what the device sent meanwhile was lost or doubled";
      EXPECT_EQ(delegate->unhandled[0]->data(), Data{1});
      EXPECT_EQ(delegate->unhandled[1]->data(), Data{2});
      for (const auto& id : sentWhileProving) EXPECT_EQ(wrist->acknowledgements().at(id), 0);
      // Two entries for two sends: the refusals met on the way are not passed to the handler,
      // which hears one final status for each send.
      ASSERT_EQ(ackReports.size(), 2u);
      EXPECT_EQ(ackReports[0], std::make_pair(sentWhileProving[0], std::int64_t{0}));
    } else {
      EXPECT_TRUE(delegate->unhandled.empty());
      for (const auto& id : sentWhileProving) EXPECT_EQ(wrist->acknowledgements().at(id), kRVXErrorNotPaired);
      EXPECT_EQ(ackReports.size(), 2u);
    }
    // The handlers refer to locals of this round, so the endpoint is disconnected and the
    // remaining work drained before those locals go.
    wrist->disconnect();
    run();
  }
}

// A wrist device of the phone's account that is paired with another phone: the cloud
// service lists it by its override and carries its traffic both ways; every other service
// neither lists it nor lets it through, and once paired here it is an ordinary device.
TEST_F(LoopbackTest, TheCloudServiceReachesAnAccountDeviceThatIsNotPairedHere) {
  constexpr const char* kCloudService = "com.orvek.private.velmet.bluetoothregistry.cloud";
  auto identity = LoopbackLink::identity("Elsewhere");
  // Gives the device a name that does not depend on pairing. The address used below is "device:"
  // followed by this value.
  identity.uniqueIDOverride = "account-wrist";
  auto wrist = link.connectPeer(identity);
  wrist->setHandler(kCloudService, 0, Direction::Request,
                    [&](const PeerEndpoint::Incoming& request) { wrist->respond(request, {0x08, 0x00}); });
  auto cloudDelegate = std::make_shared<RecordingDelegate>();
  auto registryDelegate = std::make_shared<RecordingDelegate>();
  auto cloud = std::make_shared<RVXService>(kCloudService);
  std::vector<std::shared_ptr<RVXProtobuf>> responses;
  cloud->setProtobufActionForIncomingResponsesOfType([&](const auto& protobuf) { responses.push_back(protobuf); }, 0);
  cloud->addDelegate(cloudDelegate, queue);
  auto registry = open(kRegistryService, registryDelegate);
  run();

  ASSERT_EQ(cloud->devices().size(), 1u);
  EXPECT_EQ(cloud->devices()[0]->uniqueIDOverride(), "account-wrist");
  EXPECT_FALSE(cloud->devices()[0]->isLocallyPaired());
  EXPECT_EQ(cloud->accounts().size(), 1u) << "the account counts once it lists a device";
  EXPECT_TRUE(registry->devices().empty());
  EXPECT_TRUE(registry->accounts().empty());

  std::string asked = send(*cloud, 0, {}, {}, "device:account-wrist");
  // Called without the send helper because a refusal is one of the permitted outcomes here.
  auto refused = registry->sendProtobuf(RVXProtobuf({}, 0, false), {"device:account-wrist"}, 200, {});
  // No action is registered for type 1, so a request that gets through shows in the cloud
  // delegate's unhandled list. The same request to the registry service must be refused as not
  // paired.
  std::string unsolicited = wrist->send(kCloudService, 1, {});
  std::string elsewhere = wrist->send(kRegistryService, 1, {});
  run();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]->context().incomingResponseIdentifier, asked);
  ASSERT_EQ(cloudDelegate->unhandled.size(), 1u) << "the device's own request reaches the phone";
  EXPECT_EQ(wrist->acknowledgements().at(unsolicited), 0);
  EXPECT_EQ(wrist->acknowledgements().at(elsewhere), kRVXErrorNotPaired);
  EXPECT_TRUE(registryDelegate->unhandled.empty());
  // The test accepts either course: the service turns the send down at once, or takes it and
  // reports it failed. What it rules out is a send that goes through.
  const bool refusedAtOnce = !refused.ok();
  const bool failedLater = !registryDelegate->reports.empty() && !registryDelegate->reports[0].success;
  EXPECT_TRUE(refusedAtOnce || failedLater) << "only the account services reach a device paired elsewhere";

  // Pairing the device the cloud service already lists must turn that entry into the paired one,
  // not add a second, and brings it into the registry's list as well.
  link.engine()->addPairedDevice(*identity.nsuuid, true, true);
  run();
  ASSERT_EQ(cloud->devices().size(), 1u) << "listed once, as the paired device";
  EXPECT_TRUE(cloud->devices()[0]->isLocallyPaired());
  EXPECT_EQ(registry->devices().size(), 1u);
}

TEST_F(LoopbackTest, LostLinkServiceFailsPendingSendsAndLaterCalls) {
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  // Leaves the send without an acknowledgement, so it is still unfinished when the connection
  // closes.
  watch->setDelivery(PeerEndpoint::Delivery::Drop);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto service = open(kRegistryService, delegate);
  std::string id = send(*service, 1, {});
  run();
  link.connection()->close();
  run();
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_EQ(delegate->reports[0].identifier, id);
  EXPECT_TRUE(delegate->reports[0].error->is(kRVXErrorDomain, kRVXErrorLinkUnavailable));
  EXPECT_TRUE(service->devices().empty());

  // With the link gone the failure comes back from the call itself, unlike the earlier send, which
  // had been accepted and had to be reported through the delegate.
  auto refused = service->sendProtobuf(RVXProtobuf({}, 1, false), {RVXDefaultPairedDevice}, 200, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(kRVXErrorDomain, kRVXErrorLinkUnavailable));
  auto error = await([&](auto done, auto q) { RVXLocalPairingAddPairedDevice(Uuid::random(), done, q); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(kRVXErrorDomain, kRVXErrorLinkUnavailable));
}

// ---------------------------------------------------------------------------------------

class PairingStoreTest : public ::testing::Test {
 protected:
  ManualClock clock{1'700'000'000.0};
  // The random part keeps runs that share the temporary directory from reading each other's
  // stores.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rvx-store-" + Uuid::random().string());
  std::filesystem::path path = dir / "PairedDevices.plist";

  // Also holds for a test that never created the directory, since removing a path that does not
  // exist is not an error.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Builds a new engine on the same store and returns the devices a service sees through it. An
  // earlier link on that path must have been destroyed first, or two engines would share the file.
  // The link made here ends on return; the device objects live on through their shared pointers.
  RVXDeviceList devicesAfterRestart() {
    LinkEngineConfig config;
    config.storePath = path;
    LoopbackLink link(config);
    auto service = std::make_shared<RVXService>(kSyncService);
    clock.runUntilIdle();
    return service->devices();
  }
};

TEST_F(PairingStoreTest, DevicesAndTheActiveOneSurviveARestart) {
  Uuid first = Uuid::random();
  Uuid second = Uuid::random();
  {
    // Lives in a scope of its own, so the first link is gone before the store is read again.
    LinkEngineConfig config;
    config.storePath = path;
    LoopbackLink link(config);
    link.engine()->addPairedDevice(first, true, true);
    // Added second and marked active, so it takes that place from the first device. Its setup is
    // left incomplete to show that both flags are stored per device and not mixed up.
    link.engine()->addPairedDevice(second, false, true);
    // The identity is given the UUID of the second device, so the name the peer announces is kept
    // with that pairing.
    auto watch = link.connectPeer([&] {
      auto id = LoopbackLink::identity("Second");
      id.nsuuid = second;
      return id;
    }());
    clock.runUntilIdle();
  }
  auto devices = devicesAfterRestart();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->nsuuid(), first);
  EXPECT_TRUE(devices[0]->isSetupCompleted());
  EXPECT_FALSE(devices[0]->isDefaultPairedDevice());
  EXPECT_EQ(devices[1]->nsuuid(), second);
  EXPECT_FALSE(devices[1]->isSetupCompleted());
  EXPECT_TRUE(devices[1]->isDefaultPairedDevice());
  EXPECT_EQ(devices[1]->name(), "Second") << "the announced identity is kept";
  // Being connected belongs to the running link and is not restored, although the device was
  // connected when the first link ended.
  EXPECT_FALSE(devices[1]->isConnected());
}

TEST_F(PairingStoreTest, DamagedStoreIsMovedAsideAndTheEngineStartsEmpty) {
  // The test writes the damaged store itself, before an engine runs, so the directory has to exist
  // already.
  ASSERT_TRUE(files::createDirectory(dir, files::Intermediates::Create).ok());
  // Each damaged copy is kept: the second goes beside the first.
  const char* suffixes[] = {".damaged", ".damaged-1"};
  int copy = 0;
  // Two kinds of damage: bytes that are no property list at all, and a valid one whose devices
  // entry is text instead of the expected structure. Both must be treated alike.
  for (const Data& content : {dataFromString("not a property list"),
                              *plist::encode(Value(Dictionary{{"devices", Value("x")}}), plist::Format::Xml)}) {
    ASSERT_TRUE(files::writeAtomically(path, content, files::DataProtection::None).ok());
    EXPECT_TRUE(devicesAfterRestart().empty());
    auto aside = path;
    // The counter moves on with each round, so the second copy is looked for under the next suffix
    // while the first still lies beside it.
    aside += suffixes[copy++];
    // The copy set aside must hold the same bytes as before. The original path must be free, which
    // lets the next round write there again.
    EXPECT_EQ(*files::readFile(aside), content);
    EXPECT_FALSE(files::fileExists(path));
  }
}

}  // namespace
}  // namespace platform::messaging

namespace platform::messaging {
namespace {

// A paired device's message for a service no process has open is held, and its service is
// named for waking; once a process has it open nothing more is asked.
TEST(LoopbackWakeTest, AMessageHeldForWantOfAProcessNamesItsServiceOnce) {
  // This test has no fixture, so it makes its own clock, ahead of the link for the same reason as
  // there.
  ManualClock clock{1'700'000'000.0};
  std::vector<std::string> awaited;
  LinkEngineConfig config;
  // Set before the configuration is moved into the link. It writes to a local, which is declared
  // earlier and so outlives the link.
  config.serviceAwaited = [&](const std::string& service) { awaited.push_back(service); };
  LoopbackLink link(std::move(config));
  auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
  watch->send(kSyncService, 1, {1});
  clock.runUntilIdle();
  EXPECT_EQ(awaited, std::vector<std::string>{kSyncService});

  auto queue = dispatch::Queue::serial("test.wake");
  // From here on a process has the service open. The first message is handed over once the
  // delegate is added, and the second goes straight through without naming the service again.
  auto service = std::make_shared<RVXService>(kSyncService);
  auto delegate = std::make_shared<RecordingDelegate>();
  service->addDelegate(delegate, queue);
  clock.runUntilIdle();
  watch->send(kSyncService, 1, {2});
  clock.runUntilIdle();
  EXPECT_EQ(awaited.size(), 1u) << "an open service is not woken";
  EXPECT_EQ(delegate->unhandled.size(), 2u) << "the held message and the next one";
}

}  // namespace
}  // namespace platform::messaging
