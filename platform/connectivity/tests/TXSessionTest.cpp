// An application's session against a daemon the test serves on a private bus: what the
// session makes of the calls the daemon sends it one by one and several at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/connectivity/TXSession.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::connectivity {
namespace {

bool eventually(const std::function<bool()>& done, double seconds = 30) {
  return platform::testing::waitUntil(done, seconds);  // the session's queue does the work
}

// The daemon's side: takes the session, keeps the identifiers of the messages it is handed,
// and calls the session back when the test says so.
struct Daemon : ipc::ListenerDelegate, std::enable_shared_from_this<Daemon> {
  using Protocol = TXHLNManagerDaemonProtocol;
  std::mutex mutex;
  std::vector<std::string> enqueued;
  // How each message's and context's bytes came: "bus" or "beside", their count, and sum.
  std::vector<std::string> payloads;
  ipc::Client<TXHLNManagerClientProtocol> app;

  static std::string describe(const char* way, const Data& bytes) {
    std::uint64_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return std::string(way) + " " + std::to_string(bytes.size()) + " " + std::to_string(sum);
  }
  void note(std::string payload) {
    std::lock_guard lock(mutex);
    payloads.push_back(std::move(payload));
  }
  std::vector<std::string> allPayloads() {
    std::lock_guard lock(mutex);
    return payloads;
  }

  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    auto service = std::make_shared<ipc::Service<Protocol>>();
    service->on(Protocol::kSessionReady, [](ipc::RequestFor<Protocol::kSessionReady> r, std::optional<std::string>,
                                            bool) { r.reply(); });
    // The connection can hand over a message after the test ended and let the daemon go:
    // the handler holds it weakly.
    service->on(Protocol::kEnqueueMessage, [weak = weak_from_this()](Dictionary message, std::optional<std::string>) {
      auto self = weak.lock();
      if (!self) return;
      auto request = TXMessageRequestFromDictionary(message);
      if (request) self->note(describe("bus", request->data));
      std::lock_guard lock(self->mutex);
      self->enqueued.push_back(request ? request->identifier : "?");
    });
    service->on(Protocol::kEnqueueMessageWithBytes, [weak = weak_from_this()](Dictionary message,
                                                                              ipc::FileDescriptor file,
                                                                              std::uint64_t length,
                                                                              std::optional<std::string>) {
      auto self = weak.lock();
      if (!self) return;
      auto request = TXMessageRequestFromDictionary(message);
      auto bytes = ipc::readSealedBytes(file, length, kTXMaxBytesBesideTheBus);
      self->note(request && request->data.empty() && bytes ? describe("beside", *bytes) : "unreadable");
      std::lock_guard lock(self->mutex);
      self->enqueued.push_back(request ? request->identifier : "?");
    });
    service->on(Protocol::kUpdateApplicationContext,
                [weak = weak_from_this()](ipc::RequestFor<Protocol::kUpdateApplicationContext> r, Data context,
                                          std::optional<std::string>) {
                  if (auto self = weak.lock()) self->note(describe("bus", context));
                  r.reply();
                });
    service->on(Protocol::kUpdateApplicationContextWithBytes,
                [weak = weak_from_this()](ipc::RequestFor<Protocol::kUpdateApplicationContextWithBytes> r,
                                          ipc::FileDescriptor file, std::uint64_t length, std::optional<std::string>) {
                  auto bytes = ipc::readSealedBytes(file, length, kTXMaxBytesBesideTheBus);
                  if (!bytes) return r.fail(bytes.error());
                  if (auto self = weak.lock()) self->note(describe("beside", *bytes));
                  r.reply();
                });
    ipc::Service<Protocol>::exportOn(*connection, service);
    {
      std::lock_guard lock(mutex);
      app = ipc::Client<TXHLNManagerClientProtocol>::weak(connection);
    }
    connection->resume();
    return true;
  }
  std::size_t enqueuedCount() {
    std::lock_guard lock(mutex);
    return enqueued.size();
  }
};

// What the application heard, in order.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class TXSessionTest : public ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    listener_ = ipc::Listener::create(kTXServiceName);
    listener_->setDelegate(daemon_);
    listener_->resume();
    session_ = TXSession::create(bus_.deviceRoot(), nullptr);
    session_->handlers.sentMessage = [this](const std::string& id, const std::optional<Error>& error) {
      heard_.add("sent " + id + (error ? " failed" : ""));
    };
    session_->handlers.response = [this](const TXMessageResponse& r) { heard_.add("response " + r.identifier); };
    session_->handlers.messageSendingAllowed = [this] { heard_.add("allowed"); };
    session_->handlers.request = [this](const TXMessageRequest& r) {
      heard_.add(Daemon::describe(("request " + r.identifier).c_str(), r.data));
    };
    ASSERT_TRUE(session_->activate().ok());
  }
  void TearDown() override {
    session_.reset();
    listener_->invalidate();
    PrivateBusTest::TearDown();
  }

  std::shared_ptr<Daemon> daemon_ = std::make_shared<Daemon>();
  std::shared_ptr<ipc::Listener> listener_;
  std::shared_ptr<TXSession> session_;
  Heard heard_;
};

// The window fills, the daemon answers the first five in one batch (a time-out among them,
// a response in between, a repeated and a stranger's result, the word that sending may go
// on at the end): the application hears each in order, each result once, and may send again.
TEST_F(TXSessionTest, ABatchFromTheDaemonIsHeardInOrderAndFreesTheWindow) {
  std::vector<std::string> ids;
  bool more = true;
  for (std::size_t i = 0; i < TXSession::kMaxOutstandingMessages; ++i) {
    auto sent = session_->sendMessage(dataFromString("ping"), false, &more);
    ASSERT_TRUE(sent.ok());
    ids.push_back(*sent);
  }
  EXPECT_FALSE(more);
  EXPECT_FALSE(session_->sendMessage(dataFromString("one too many"), false, &more).ok());
  ASSERT_TRUE(eventually([&] { return daemon_->enqueuedCount() == ids.size(); }));

  std::vector<Dictionary> batch;
  for (int i = 0; i < 4; ++i) batch.push_back({{"sent", Value(ids[i])}});
  batch.push_back({{"response", Value(TXMessageToDictionary(TXMessageResponse{"", ids[0], dataFromString("pong"), false,
                                                                              std::nullopt}))}});
  batch.push_back({{"sent", Value(ids[4])}, {"error", txErrorWithCode(TXErrorMessageTimedOut).toValue()}});
  batch.push_back({{"sent", Value(ids[4])}});      // a second result of the same message
  batch.push_back({{"sent", Value("not-ours")}});  // one the session never sent
  batch.push_back({{"kind", Value("unknown")}});
  batch.push_back({{"allowed", Value(true)}});
  daemon_->app.send(TXHLNManagerClientProtocol::kHandleInteractiveBatch, batch);

  // The session's own count lets the application go on at six outstanding, once: the
  // daemon's word at the end finds it no longer held back.
  const std::vector<std::string> expected = {"sent " + ids[0], "sent " + ids[1], "sent " + ids[2], "sent " + ids[3],
                                             "allowed", "response " + ids[0], "sent " + ids[4] + " failed"};
  ASSERT_TRUE(eventually([&] { return heard_.all().size() >= expected.size(); }));
  EXPECT_EQ(heard_.all(), expected);
  EXPECT_EQ(session_->outstandingMessageCount(), 5u);
  EXPECT_TRUE(session_->sendMessage(dataFromString("again"), false, &more).ok());
  EXPECT_TRUE(more);
}

// Large messages and contexts reach the daemon whole in sealed memory files beside the
// bus; small ones, up to the size that goes so, stay on it.
TEST_F(TXSessionTest, LargePayloadsGoBesideTheBusAndSmallOnesOnIt) {
  auto bytesOf = [](std::size_t length) {
    Data bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
  };
  auto expected = [&](const char* way, std::size_t length) { return Daemon::describe(way, bytesOf(length)); };
  for (std::size_t length : {std::size_t{1} << 20, kTXBytesBesideTheBus - 1}) {
    ASSERT_TRUE(session_->sendMessage(bytesOf(length), false, nullptr).ok());
  }
  ASSERT_TRUE(eventually([&] { return daemon_->enqueuedCount() == 2; }));
  for (std::size_t length : {kTXBytesBesideTheBus, std::size_t{100}}) {
    Status updated = session_->updateApplicationContext(bytesOf(length));
    ASSERT_TRUE(updated.ok()) << updated.error().description();
  }
  EXPECT_EQ(daemon_->allPayloads(),
            (std::vector<std::string>{expected("beside", 1 << 20), expected("bus", kTXBytesBesideTheBus - 1),
                                      expected("beside", kTXBytesBesideTheBus), expected("bus", 100)}));
}

// A request the daemon hands over with its data beside the bus reaches the application
// whole; one whose file does not fit what it declares, or that carries data of its own
// too, is dropped, and the next one is heard.
TEST_F(TXSessionTest, ARequestWithItsDataBesideTheBusIsHeardOnlyWhenItsFileFits) {
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(daemon_->mutex);
    return static_cast<bool>(daemon_->app);
  }));
  Data bytes(300000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 241);
  auto request = [](const char* id, Data data) {
    return TXMessageToDictionary(TXMessageRequest{"", id, std::move(data), false, false});
  };
  struct Case {
    Dictionary request;
    std::uint64_t length;
  } cases[] = {
      {request("fits", {}), bytes.size()},
      {request("short", {}), bytes.size() + 1},
      {request("long", {}), bytes.size() - 1},
      {request("both", dataFromString("mine")), bytes.size()},
  };
  for (const auto& c : cases) {
    auto file = ipc::sealedBytes(bytes);
    ASSERT_TRUE(file.ok());
    daemon_->app.send(TXHLNManagerClientProtocol::kHandleRequestWithBytes, c.request, *file, c.length);
  }
  daemon_->app.send(TXHLNManagerClientProtocol::kHandleRequest, request("last", dataFromString("end")));
  ASSERT_TRUE(eventually([&] { return heard_.all().size() >= 2; }));
  EXPECT_EQ(heard_.all(), (std::vector<std::string>{Daemon::describe("request fits", bytes),
                                                    Daemon::describe("request last", dataFromString("end"))}));
}

// The single calls and a batch interleave on the one connection in the order they were sent.
TEST_F(TXSessionTest, SingleCallsAndBatchesKeepTheirOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(*session_->sendMessage(dataFromString("ping"), true));
  ASSERT_TRUE(eventually([&] { return daemon_->enqueuedCount() == ids.size(); }));
  daemon_->app.send(TXHLNManagerClientProtocol::kHandleSentMessage, ids[0], std::optional<Error>());
  daemon_->app.send(TXHLNManagerClientProtocol::kHandleInteractiveBatch,
                    std::vector<Dictionary>{{{"sent", Value(ids[1])}}, {{"sent", Value(ids[2])}}});
  daemon_->app.send(TXHLNManagerClientProtocol::kHandleResponse,
                    TXMessageToDictionary(TXMessageResponse{"", ids[2], dataFromString("pong"), false, std::nullopt}));
  const std::vector<std::string> expected = {"sent " + ids[0], "sent " + ids[1], "sent " + ids[2], "response " + ids[2]};
  ASSERT_TRUE(eventually([&] { return heard_.all().size() >= expected.size(); }));
  EXPECT_EQ(heard_.all(), expected);
  EXPECT_EQ(session_->outstandingMessageCount(), 0u);
}

}  // namespace
}  // namespace platform::connectivity
