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
  ipc::Client<TXHLNManagerClientProtocol> app;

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
      std::lock_guard lock(self->mutex);
      self->enqueued.push_back(request ? request->identifier : "?");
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
