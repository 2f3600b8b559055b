// The camera proxy's message center against the messaging loopback and a scripted wrist:
// frames, matching, reply timers, the connected state and the senders that count.
#include <gtest/gtest.h>

#include "daemons/companion-camera/tests/CameraTestSupport.h"

namespace companioncamera::testing {
namespace {

struct StateLog : ZMSMessageCenterDelegate {
  std::vector<bool> states;
  void messageCenterDidChangeConnectedState(ZMSMessageCenter&, bool connected) override { states.push_back(connected); }
};

class ZMSMessageCenterTest : public LoopbackTest {
 protected:
  void SetUp() override {
    LoopbackTest::SetUp();
    center_ = ZMSMessageCenter::create(kZCCameraProxyService);
    center_->setDelegate(log_);
    center_->mapPBRequest<ZCCameraOpenStateChangeRequest, ZCCameraOpenStateChangeResponse>(kZCCameraOpenStateChange);
    center_->mapPBRequest<ZCCameraStateChangedRequest>(kZCCameraStateChanged);
    center_->mapPBRequest<ZCPressShutterRequest, ZCPressShutterResponse>(kZCPressShutter);
    center_->addHandler(kZCPressShutter, [this](const std::shared_ptr<ZMSIncomingRequest>& r) {
      incoming_.push_back(r);
    });
  }
  void TearDown() override {
    incoming_.clear();
    center_.reset();
    LoopbackTest::TearDown();
  }
  void resume() {
    center_->resume();
    clock_.runUntilIdle();
  }

  std::shared_ptr<StateLog> log_ = std::make_shared<StateLog>();
  std::shared_ptr<ZMSMessageCenter> center_;
  std::vector<std::shared_ptr<ZMSIncomingRequest>> incoming_;
};

TEST_F(ZMSMessageCenterTest, ARequestTravelsInItsFrameAndItsAnswerIsMatchedByIdentifier) {
  resume();
  ASSERT_EQ(log_->states, std::vector<bool>{true});
  auto state = std::make_shared<ZCCameraStateChangedRequest>();
  state->setFlashMode(1);
  state->setCapturing(true);
  auto request = ZMSOutgoingRequest::request();
  request->messageID = kZCCameraStateChanged;
  request->priority = 0;
  request->setPbRequest(state);
  center_->sendRequest(request);
  auto seen = received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, (Bytes{0x0A, 0x00, 0x00, 0x28, 0x01, 0x78, 0x01}));
  EXPECT_EQ(seen[0].priority, 300);
  EXPECT_THROW(center_->sendRequest(request), ZMSMisuseException) << "a request goes once";

  // An open-state change answered with acknowledge: the record reaches the handler.
  std::shared_ptr<ZCRecord> answer;
  auto open = ZMSOutgoingRequest::request();
  open->messageID = kZCCameraOpenStateChange;
  open->priority = 1;
  open->replyTimeout = 10;
  open->setPbRequest(std::make_shared<ZCCameraOpenStateChangeRequest>());
  open->setPbResponseHandler([&](const std::shared_ptr<ZCRecord>& r) { answer = r; });
  center_->sendRequest(open);
  clock_.runUntilIdle();
  auto ack = std::dynamic_pointer_cast<ZCCameraOpenStateChangeResponse>(answer);
  ASSERT_NE(ack, nullptr);
  EXPECT_TRUE(ack->acknowledge());
  EXPECT_EQ(center_->pendingRequestCount(), 0u);
}

TEST_F(ZMSMessageCenterTest, RequestsEndByTheirTimerOnlyWhenTheyWaitForAnAnswer) {
  acknowledgeOpenStates_ = false;
  resume();
  std::vector<std::int64_t> codes;
  auto waiting = ZMSOutgoingRequest::request();
  waiting->messageID = kZCCameraOpenStateChange;
  waiting->replyTimeout = 10;
  waiting->errorHandler = [&](const platform::Error& e) { codes.push_back(e.code()); };
  waiting->setPbResponseHandler([](const std::shared_ptr<ZCRecord>&) {});
  center_->sendRequest(waiting);
  // Delivered, nothing awaited: its send report ends it, and its timer with it.
  auto delivered = ZMSOutgoingRequest::request();
  delivered->messageID = kZCCameraStateChanged;
  delivered->replyTimeout = 10;
  delivered->errorHandler = [&](const platform::Error& e) { codes.push_back(100 + e.code()); };
  center_->sendRequest(delivered);
  clock_.runUntilIdle();
  EXPECT_EQ(center_->pendingRequestCount(), 1u);
  clock_.advance(12);
  EXPECT_EQ(codes, std::vector<std::int64_t>{kZMSErrorReplyTimedOut});
  EXPECT_EQ(center_->pendingRequestCount(), 0u);

  // A response to a message with no response record mapped ends with code 5.
  codes.clear();
  acknowledgeOpenStates_ = true;
  auto unmapped = ZMSOutgoingRequest::request();
  unmapped->messageID = kZCCameraOpenStateChange;
  unmapped->errorHandler = [&](const platform::Error& e) { codes.push_back(e.code()); };
  unmapped->setPbResponseHandler([](const std::shared_ptr<ZCRecord>&) {});
  center_->mapPBRequest<ZCCameraOpenStateChangeRequest>(kZCCameraOpenStateChange);
  center_->sendRequest(unmapped);
  clock_.runUntilIdle();
  EXPECT_EQ(codes, std::vector<std::int64_t>{kZMSErrorUnmappedResponse});
}

// A response ends its request only under the request's own message ID; an invalidated or
// dropped request ends without a word, and its late response or time-out finds nothing.
TEST_F(ZMSMessageCenterTest, OnlyAResponseUnderItsOwnIDEndsARequestAndDroppedOnesEndSilently) {
  EXPECT_THROW(center_->addHandler(kZCUpdateThumbnail, [](const std::shared_ptr<ZMSIncomingRequest>&) {}),
               ZMSMisuseException)
      << "the wrist never sends thumbnails";
  acknowledgeOpenStates_ = false;
  resume();
  std::vector<std::string> outcomes;
  auto send = [&](std::string name) {
    auto request = ZMSOutgoingRequest::request();
    request->messageID = kZCCameraOpenStateChange;
    request->replyTimeout = 10;
    request->setPbRequest(std::make_shared<ZCCameraOpenStateChangeRequest>());
    request->setPbResponseHandler([&outcomes, name](const std::shared_ptr<ZCRecord>& record) {
      auto ack = std::dynamic_pointer_cast<ZCCameraOpenStateChangeResponse>(record);
      outcomes.push_back(name + (ack && ack->acknowledge() ? " acknowledged" : " ?"));
    });
    request->errorHandler = [&outcomes, name](const platform::Error& e) {
      outcomes.push_back(name + " failed " + std::to_string(e.code()));
    };
    center_->sendRequest(request);
    return request;
  };
  auto answered = send("answered");
  auto invalidated = send("invalidated");
  auto sent = received();
  ASSERT_EQ(sent.size(), 2u);
  msg::PeerEndpoint::SendParameters p;
  p.payloadKind = msg::wire::PayloadKind::Data;
  wrist_->respond(sent[0], Bytes{0x0A, 0x00, 0x08, 0x01}, p);  // under the state-changed ID
  clock_.runUntilIdle();
  EXPECT_TRUE(outcomes.empty());
  wrist_->respond(sent[0], Bytes{0x08, 0x00, 0x08, 0x01}, p);
  invalidated->invalidate();
  clock_.runUntilIdle();
  wrist_->respond(sent[1], Bytes{0x08, 0x00, 0x08, 0x01}, p);
  send("dropped");
  center_->dropExtantMessages();
  clock_.advance(12);
  EXPECT_EQ(outcomes, std::vector<std::string>{"answered acknowledged"});
  EXPECT_EQ(center_->pendingRequestCount(), 0u);

  auto wristsOwn = ZMSOutgoingRequest::request();
  wristsOwn->messageID = kZCPressShutter;
  EXPECT_THROW(center_->sendRequest(wristsOwn), ZMSMisuseException) << "the phone never presses the shutter";
}

TEST_F(ZMSMessageCenterTest, IncomingFramesReachTheirHandlerAndShortOrStrangeOnesDoNot) {
  resume();
  const std::string exact = fromWrist(kZCPressShutter, {});
  ASSERT_EQ(incoming_.size(), 1u);
  EXPECT_TRUE(incoming_[0]->data.empty());
  EXPECT_TRUE(incoming_[0]->expectsResponse);
  // Too short, and of an ID nobody handles: no handler, no answer.
  msg::PeerEndpoint::SendParameters p;
  p.payloadKind = msg::wire::PayloadKind::Data;
  wrist_->send(kZCCameraProxyService, 0, Bytes{0x02, 0x00}, p);
  fromWrist(3, {});
  EXPECT_EQ(incoming_.size(), 1u);
  EXPECT_LT(center_->timeSinceLastDataReceived(), 1.0);

  // Answered once; a second send is the owner's misuse; an answer of another class too.
  auto response = std::make_shared<ZCPressShutterResponse>();
  response->setSuccess(false);
  EXPECT_THROW(incoming_[0]->response()->setPbResponse(std::make_shared<ZCSetZoomResponse>()), ZMSMisuseException);
  incoming_[0]->response()->setPbResponse(response);
  incoming_[0]->response()->send();
  EXPECT_THROW(incoming_[0]->response()->send(), ZMSMisuseException);
  EXPECT_EQ(responseTo(exact), (Bytes{0x08, 0x00}));
  EXPECT_THROW(center_->addHandler(9, [](const std::shared_ptr<ZMSIncomingRequest>&) {}), ZMSMisuseException);

  // A request that asked for an answer and is let go unanswered is reported, not fatal.
  fromWrist(kZCPressShutter, {0x08, 0x03});
  ASSERT_EQ(incoming_.size(), 2u);
  incoming_.clear();
  clock_.runUntilIdle();
  EXPECT_EQ(center_->pendingResponseCount(), 0u);
}

TEST_F(ZMSMessageCenterTest, OnlyTheDefaultPairedDevicesFramesCount) {
  auto second = link_.connectPeer(msg::LoopbackLink::identity("Otherwrist"));
  clock_.runUntilIdle();
  resume();
  fromWrist(kZCPressShutter, {}, true, second);
  EXPECT_TRUE(incoming_.empty()) << "a device that is not the default paired one is not heard";
  fromWrist(kZCPressShutter, {});
  EXPECT_EQ(incoming_.size(), 1u);
}

TEST_F(ZMSMessageCenterTest, TheConnectedStateIsToldOnceAndFollowsTheDevice) {
  resume();
  EXPECT_EQ(log_->states, std::vector<bool>{true});
  wrist_->disconnect();
  clock_.runUntilIdle();
  EXPECT_EQ(log_->states, (std::vector<bool>{true, false}));
  EXPECT_EQ(center_->connectedDevice(), nullptr);
}

}  // namespace
}  // namespace companioncamera::testing
