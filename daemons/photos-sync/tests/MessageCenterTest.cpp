// The photos message center against a wrist device on an in-process link.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "daemons/photos-sync/messagecenter/ZMSMessageCenter.h"
#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/linkd/LinkServer.h"
#include "platform/notify/Notify.h"
#include "platform/base/testing/WaitUntil.h"

namespace message_center {
namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::messaging;
using namespace photossync;

// An upper limit, not a delay: a wait returns as soon as it is signalled. It must stay well above
// the expiries the tests wait for, the longest being 0.5 seconds.
constexpr double kWait = 20.0;

// Puts both ends in one process: a LinkServer with two sockets, the device's PeerEndpoint on one
// and the center's LinkConnection on the other. What reaches the device goes through its default
// handler into received_, and a test takes it out with nextReceived(). All files lie under a root_
// of the test's own.
class MessageCenterTest : public ::testing::Test {
 protected:
  // The order matters: the server must be up and know the device's UUID and key before the
  // endpoint dials with the same two.
  void SetUp() override {
    notify::useInProcess();
    root_ = fs::temp_directory_path() / ("zms-test-" + Uuid::random().string().substr(0, 8));
    LinkServer::Paths paths{root_ / "phone.sock", root_ / "peer.sock", root_ / "PairedDevices.plist"};
    auto started = LinkServer::start(paths);
    ASSERT_TRUE(started.ok());
    server_ = std::move(*started);
    RVXDevice::Fields identity;
    identity.nsuuid = Uuid::random();
    identity.name = "Test Watch";
    const Data key(32, 0x5b);
    server_->engine()->addPairedDevice(*identity.nsuuid, true, true, key);
    auto dialled = PeerEndpoint::connect(paths.peerSocket, identity, nullptr, [key]() -> std::optional<Data> { return key; });
    ASSERT_TRUE(dialled.ok());
    peer_ = *dialled;
    ASSERT_TRUE(peer_->setResourceDirectory(root_ / "incoming").ok());
    // What the device sends before the link service has proven its key is refused as
    // coming from a device that is not paired.
    platform::testing::waitUntil([&] { return peer_->isPaired(); }, kWait);
    ASSERT_TRUE(peer_->isPaired());
    // Stores the message before signalling, so each count of the semaphore stands for one message
    // already in the list.
    peer_->setDefaultHandler([this](const PeerEndpoint::Incoming& m) {
      std::lock_guard lock(mutex_);
      received_.push_back(m);
      arrived_.signal();
    });
  }
  // Goes from the user to the used: the center before its connection, the server after both
  // clients, the folder last. The null checks matter because TearDown also runs when an ASSERT
  // ends SetUp early.
  void TearDown() override {
    center_.reset();
    if (connection_) connection_->close();
    if (peer_) peer_->disconnect();
    server_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Closes the connection of an earlier center, so that one must be finished with first. The
  // caches folder stays the same within a test, which lets a second center find the contexts of
  // the first.
  std::shared_ptr<ZMSMessageCenter> makeCenter() {
    auto phone = connectSocketChannel(root_ / "phone.sock");
    EXPECT_TRUE(phone.ok());
    if (connection_) connection_->close();
    connection_ = LinkConnection::create(*phone);
    return std::make_shared<ZMSMessageCenter>(kZPTOMessagingService, "", root_ / "caches", connection_);
  }
  // Takes the oldest message, or none after kWait. Each message is handed out once, so a test must
  // also take those it does not look into.
  std::optional<PeerEndpoint::Incoming> nextReceived() {
    if (!arrived_.wait(kWait)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto m = received_.front();
    received_.erase(received_.begin());
    return m;
  }
  // Answers go out as data messages, the kind in which the center looks for responses.
  PeerEndpoint::SendParameters dataParameters() {
    PeerEndpoint::SendParameters p;
    p.payloadKind = wire::PayloadKind::Data;
    return p;
  }

  fs::path root_;
  std::unique_ptr<LinkServer> server_;
  std::shared_ptr<PeerEndpoint> peer_;
  std::shared_ptr<LinkConnection> connection_;
  std::shared_ptr<ZMSMessageCenter> center_;
  std::mutex mutex_;
  std::vector<PeerEndpoint::Incoming> received_;
  dispatch::Semaphore arrived_{0};
};

TEST_F(MessageCenterTest, ResponsesGoByTheStoredIDAndUnansweredRequestsExpireWithTheirContext) {
  center_ = makeCenter();
  // The handlers write the results on the center's queue and then signal; the test reads them only
  // after the wait, which keeps the two threads apart.
  dispatch::Semaphore answered(0), failed(0);
  std::optional<ZMSIncomingResponse> response;
  std::optional<Error> error;
  center_->addResponseHandler(8, [&](const ZMSIncomingResponse& r) {
    response = r;
    answered.signal();
  });
  center_->addErrorHandler(8, [&](const Error& e) {
    error = e;
    failed.signal();
  });
  center_->resume();

  ZMSOutgoingRequest request;
  request.messageID = 8;
  request.data = {1, 2, 3};
  request.persistentUserInfo.set("run", Value(std::uint64_t{42}));
  center_->sendRequest(request);
  auto got = nextReceived();
  ASSERT_TRUE(got);
  auto frame = parseRequestFrame(got->payload);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->messageID, 8);
  // The default of ZMSOutgoingRequest, which this test leaves alone.
  EXPECT_EQ(frame->priority, 2);
  // Exactly the three bytes given: the user info stays on this side and is not added to the
  // payload.
  EXPECT_EQ(frame->payload, (Data{1, 2, 3}));
  // The header names another ID: the context's decides.
  peer_->respond(*got, frameResponse(77, {9}), dataParameters());
  ASSERT_TRUE(answered.wait(kWait));
  EXPECT_EQ(response->messageID, 8);
  EXPECT_EQ(response->data, Data{9});
  EXPECT_EQ(response->requestPersistentUserInfo.get("run").uint64Value(), 42u);

  // Nobody answers this one: it expires with code 2 and its context.
  request.responseTimeout = 0.5;
  // A new number tells this context from that of the answered request, which carried 42.
  request.persistentUserInfo.set("run", Value(std::uint64_t{43}));
  center_->sendRequest(request);
  ASSERT_TRUE(nextReceived());
  ASSERT_TRUE(failed.wait(kWait));
  EXPECT_TRUE(error->is(kZMSErrorDomain, kZMSErrorExpired));
  auto context = ZMSContextFromError(*error);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->messageID, 8);
  EXPECT_EQ(context->userInfo.get("run").uint64Value(), 43u);
}

// A request whose context cannot be stored (a full disk) fails at once, with its context:
// its answer would find nothing to go to, and its sender would wait for nothing.
TEST_F(MessageCenterTest, ARequestWhoseContextCannotBeStoredFailsAtOnce) {
  center_ = makeCenter();
  dispatch::Semaphore failed(0);
  std::optional<Error> error;
  // Never expected to run, but a request with a handler is one whose context has to be kept, and
  // so stored.
  center_->addResponseHandler(8, [](const ZMSIncomingResponse&) {});
  center_->addErrorHandler(8, [&](const Error& e) {
    error = e;
    failed.signal();
  });
  center_->resume();
  // The switch holds for the whole process. The destructor turns it off even when an ASSERT leaves
  // the test early, or the tests after this one would fail to store as well.
  struct WritesBack {
    ~WritesBack() { ZMSPersistentDictionary::failWritesForTesting(false); }
  } back;
  ZMSPersistentDictionary::failWritesForTesting(true);
  ZMSOutgoingRequest request;
  request.messageID = 8;
  request.data = {1};
  // An hour, far beyond kWait, so the error awaited below cannot be an expiry.
  request.responseTimeout = 3600;
  request.persistentUserInfo.set("run", Value(std::uint64_t{7}));
  center_->sendRequest(request);
  ASSERT_TRUE(failed.wait(kWait)) << "the failure to store the context was not reported";
  EXPECT_TRUE(error->is(kZMSErrorDomain, kZMSErrorNotStored)) << error->description();
  auto context = ZMSContextFromError(*error);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->userInfo.get("run").uint64Value(), 7u);
}

TEST_F(MessageCenterTest, ContextsOutliveTheCenterAndExpiredOnesAreReportedAtTheNextResume) {
  center_ = makeCenter();
  center_->addResponseHandler(8, [](const ZMSIncomingResponse&) {});
  center_->resume();
  ZMSOutgoingRequest request;
  request.messageID = 8;
  // Run 1 gets 0.3 seconds and run 2 below an hour, so one restart covers both an expired context
  // and one still waiting.
  request.responseTimeout = 0.3;
  request.persistentUserInfo.set("run", Value(std::uint64_t{1}));
  center_->sendRequest(request);
  ASSERT_TRUE(nextReceived());
  // One the device answers only after the restart.
  request.responseTimeout = 3600;
  request.persistentUserInfo.set("run", Value(std::uint64_t{2}));
  center_->sendRequest(request);
  auto late = nextReceived();
  ASSERT_TRUE(late);
  dispatch::Semaphore sent(0);
  // The device may hold the request while the center's queue is still busy with it. The queue is
  // serial, so this empty block runs after the work queued before it, and the center is not
  // dropped halfway.
  center_->queue()->async([&] { sent.signal(); });
  ASSERT_TRUE(sent.wait(kWait));
  center_.reset();  // as a killed daemon leaves it: the contexts are in the store

  center_ = makeCenter();
  dispatch::Semaphore failed(0), answered(0);
  std::vector<Error> errors;
  std::optional<ZMSIncomingResponse> response;
  center_->addResponseHandler(8, [&](const ZMSIncomingResponse& r) {
    response = r;
    answered.signal();
  });
  center_->addErrorHandler(8, [&](const Error& e) {
    errors.push_back(e);
    failed.signal();
  });
  // From memory alone the new center would know neither request, and the waits below would fail
  // without showing why.
  ASSERT_TRUE(center_->hasPersistentStore());
  center_->resume();
  ASSERT_TRUE(failed.wait(kWait));
  EXPECT_TRUE(errors.front().is(kZMSErrorDomain, kZMSErrorExpired));
  EXPECT_EQ(ZMSContextFromError(errors.front())->userInfo.get("run").uint64Value(), 1u);

  // `late` was received from the first center, so this answer can find its user info only through
  // the stored context.
  peer_->respond(*late, frameResponse(8, {5}), dataParameters());
  ASSERT_TRUE(answered.wait(kWait)) << "the answer after the restart found no request";
  EXPECT_EQ(response->data, Data{5});
  EXPECT_EQ(response->requestPersistentUserInfo.get("run").uint64Value(), 2u);
  // Still one error: the answered request was not reported as failed too.
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(MessageCenterTest, ReceivedFilesKeepOnlyASafeExtensionAndAWrongIDIsRefused) {
  center_ = makeCenter();
  dispatch::Semaphore taken(0);
  std::vector<std::string> names;
  std::vector<std::uint16_t> ids;
  // ID 1 has a handler only to catch a wrong cast: 65537 cut to 16 bits is 1, and the file would
  // then show up in `ids`.
  for (std::uint16_t id : {1, 9}) {
    center_->addIncomingFileHandler(id, [&](const ZMSIncomingFile& file) {
      names.push_back(file.url.filename().string());
      ids.push_back(file.messageID);
      // Checked inside the handler because the file is promised only for the length of the call.
      EXPECT_TRUE(fs::exists(file.url));
      taken.signal();
    });
  }
  center_->resume();
  struct Case {
    const char* name;
    Value id;
    bool taken;
    const char* extension;
  };
  // The second extension holds a character that is neither letter nor digit, and the third has ten
  // characters where eight are allowed; both files are still taken, but lose the extension. The
  // last three fail on the ID: above 65535, below 0, and text instead of a number.
  const Case cases[] = {
      {"shot.JPG", Value(9), true, ".JPG"},
      {"shot.j;pg", Value(9), true, ""},
      {"long.abcdefghij", Value(9), true, ""},
      {"wrapped.jpg", Value(65537), false, ""},  // never taken for message 1
      {"negative.jpg", Value(-1), false, ""},
      {"text.jpg", Value("9"), false, ""},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    const fs::path file = root_ / c.name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before it is sent.
    std::ofstream(file) << "bytes";
    peer_->sendResource(kZPTOMessagingService, file, Dictionary{{"_id", c.id}}, PeerEndpoint::SendParameters{});
    // A refused file gives no signal to wait for; the count at the end shows whether one got
    // through.
    if (!c.taken) continue;
    ASSERT_TRUE(taken.wait(kWait)) << c.name;
    EXPECT_EQ(fs::path(names.back()).extension().string(), c.extension) << c.name;
    EXPECT_EQ(ids.back(), 9) << c.name;
    ++expected;
  }
  // A last good file proves the refused ones were handled (in order) and not taken.
  std::ofstream(root_ / "last.jpg") << "bytes";
  peer_->sendResource(kZPTOMessagingService, root_ / "last.jpg", Dictionary{{"_id", Value(9)}}, {});
  ASSERT_TRUE(taken.wait(kWait));
  // Three of the cases are taken and the last file makes four; a refused file that reached a
  // handler would make it five.
  EXPECT_EQ(names.size(), expected + 1);
  for (std::uint16_t id : ids) EXPECT_EQ(id, 9);
}

}  // namespace
}  // namespace message_center
