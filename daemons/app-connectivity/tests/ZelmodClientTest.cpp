/*
 * Checks how ZelmodClient limits, times out, cancels and refuses the messages it passes to its
 * delegate. A fake delegate keeps the send handlers it is given, so a message stays outstanding
 * until the test calls its handler, the manual clock passes its deadline or the client cancels it.
 * Two tests go through the IPC service instead of calling the client directly, to cover data that
 * arrives as a file descriptor beside the message. The fixture starts the monitor with one paired
 * device before it makes the client.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "daemons/app-connectivity/daemon/ZelmodClient.h"
#include "platform/base/Value.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ipc/testing/FakeService.h"

namespace zelmod {
namespace {

namespace tx = platform::connectivity;
// The one paired device in the fixture's list, and the destination of the messages sent here.
constexpr const char* kPairing = "6B0F8E62-3C1D-4E55-9C7B-2A1F0D4E8B31";

// Records what the client asks of the daemon. Sends stay unanswered until a test calls the stored
// handler, while context updates succeed at once.
class FakeDaemon : public ZelmodClientDelegate {
 public:
  void clientHLNConnectionDidDisconnect(ZelmodClient&) override {}
  void clientReachabilityDidChange(ZelmodClient&) override {}
  void dequeueContentForClient(ZelmodClient&) override {}
  void sendMessage(const platform::Data& record, const std::string& identifier, bool, const std::string&,
                   const std::optional<std::string>&, ErrorHandler handler) override {
    // The three lists grow together, so one index gives a message's record, its identifier and its
    // handler.
    records.push_back(record);
    sent.push_back(identifier);
    handlers.push_back(std::move(handler));
  }
  void updateApplicationContext(const platform::Data& record, const std::string&, const std::optional<std::string>&,
                                ErrorHandler handler) override {
    contexts.push_back(record);
    // No error stands for success, here as in the send handlers the tests call.
    handler(std::nullopt);
  }
  void transferFile(const std::filesystem::path&, const platform::Dictionary&, const std::string&, ZelmodClient&,
                    ErrorHandler) override {}
  void transferUserInfo(const std::filesystem::path&, const platform::Dictionary&, const std::string&,
                        const std::string&, const std::optional<std::string>&, ErrorHandler) override {}
  void cancelSendWithIdentifier(const std::string& identifier) override { cancelled.push_back(identifier); }
  void forgetSendWithIdentifier(const std::string& identifier) override { forgotten.push_back(identifier); }
  void acknowledgeContent(const std::string&, const std::string&, const std::optional<std::string>&,
                          const std::string&) override {}

  std::vector<std::string> sent, cancelled, forgotten;
  std::vector<platform::Data> records, contexts;
  std::vector<ErrorHandler> handlers;
};

class ZelmodClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pairing list comes from this lambda and the second callback does nothing, so the monitor
    // needs no real pairing service.
    monitor_ = ZelmodSystemMonitor::create(
        [] {
          ZelmodPairedList list;
          list.paired = true;
          list.pairingID = kPairing;
          list.pairedDevicesPairingIDs = {kPairing};
          return platform::Result<ZelmodPairedList>(list);
        },
        [](double) {});
    monitor_->start();
    // Lets the work that start() has queued run before the client is made.
    clock_.runUntilIdle();
    client_ = ZelmodClient::create("com.example.lanterns", nullptr, monitor_, {});
    client_->setDelegate(daemon_);
  }

  // Sends one request; the client's answer (accepted, allow more).
  std::pair<bool, bool> send() {
    // A fresh random identifier for each call, so no two sends are mistaken for one message.
    tx::TXMessageRequest request{kPairing, platform::Uuid::random().string(), platform::dataFromString("hello"), false,
                                 true};
    // Starts as a refusal and is read right after the call, so the client has to answer before
    // sendMessage() returns.
    std::pair<bool, bool> answer{false, false};
    client_->sendMessage(tx::TXMessageToDictionary(request), std::string(kPairing),
                         [&](bool accepted, bool more) { answer = {accepted, more}; });
    return answer;
  }

  // Declared first and so destroyed last: the client, the daemon and the monitor go while the
  // clock still exists.
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<ZelmodSystemMonitor> monitor_;
  std::shared_ptr<FakeDaemon> daemon_ = std::make_shared<FakeDaemon>();
  std::shared_ptr<ZelmodClient> client_;
};

TEST_F(ZelmodClientTest, SendingStopsAtTenOutstandingAndResumesAtSix) {
  // After nine there is room for one more. The tenth is accepted with "no more", and the eleventh
  // is refused and never reaches the daemon.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(send(), std::make_pair(true, true));
  EXPECT_EQ(send(), std::make_pair(true, false));  // the tenth
  EXPECT_EQ(send(), std::make_pair(false, false));
  EXPECT_EQ(daemon_->sent.size(), 10u);
  // Ten less three leaves seven, which is under the limit but does not reopen sending; the gap
  // keeps the client from switching at every answer.
  for (int i = 0; i < 3; ++i) daemon_->handlers[i](std::nullopt);
  EXPECT_FALSE(client_->allowMessageSending());  // seven left
  // The fourth answer brings the count to six, where sending opens again.
  daemon_->handlers[3](std::nullopt);
  EXPECT_TRUE(client_->allowMessageSending());
  EXPECT_EQ(client_->outstandingMessageCount(), 6u);
  EXPECT_EQ(send(), std::make_pair(true, true));
}

TEST_F(ZelmodClientTest, ALostSendResultEndsAtTheDeadlineAndALateOneChangesNothing) {
  // None of the ten handlers is called, as if the results had been lost.
  for (int i = 0; i < 10; ++i) send();
  EXPECT_EQ(send(), std::make_pair(false, false));
  clock_.advance(ZelmodClient::kOutstandingDeadlineSeconds + 1);
  EXPECT_EQ(client_->outstandingMessageCount(), 0u);
  // Equal lists mean that all ten were given up, in the order they were sent. They are forgotten,
  // which is a different delegate call from cancelling.
  EXPECT_EQ(daemon_->forgotten, daemon_->sent);
  EXPECT_TRUE(client_->allowMessageSending());
  // Its message is no longer counted, so the late result must not lower the count a second time.
  daemon_->handlers[0](std::nullopt);  // the report after all
  EXPECT_EQ(client_->outstandingMessageCount(), 0u);
  EXPECT_EQ(send(), std::make_pair(true, true));
}

// Each message has a deadline of its own, counted from its own send, whatever came
// between: one answered in time never times out, the others each at theirs.
TEST_F(ZelmodClientTest, EachMessageTimesOutAtItsOwnDeadline) {
  // With D as the deadline, message 0 is due at D, message 2 at 1.5 D, and message 3, sent at D +
  // 1, at 2 D + 1. The clock stops at D + 1, 1.5 D + 1 and 2.5 D + 1, so one message falls due
  // before each stop.
  const double deadline = ZelmodClient::kOutstandingDeadlineSeconds;
  send();  // 0: times out at `deadline`
  clock_.advance(deadline / 2);
  send();  // 1: answered in time
  send();  // 2: times out half a deadline after 0
  // Message 1 must be missing from the forgotten list from here to the end.
  daemon_->handlers[1](std::nullopt);
  clock_.advance(deadline / 2 + 1);
  EXPECT_EQ(daemon_->forgotten, std::vector<std::string>{daemon_->sent[0]});
  EXPECT_EQ(client_->outstandingMessageCount(), 1u);
  send();  // 3: sent once the timer has been armed again
  clock_.advance(deadline / 2);
  EXPECT_EQ(daemon_->forgotten, (std::vector<std::string>{daemon_->sent[0], daemon_->sent[2]}));
  EXPECT_EQ(client_->outstandingMessageCount(), 1u);
  clock_.advance(deadline);
  EXPECT_EQ(daemon_->forgotten, (std::vector<std::string>{daemon_->sent[0], daemon_->sent[2], daemon_->sent[3]}));
  EXPECT_EQ(client_->outstandingMessageCount(), 0u);
}

// An identifier must be present and must not be a path, and the dictionary must describe a
// message. What fails this is refused before it reaches the daemon or the count.
TEST_F(ZelmodClientTest, MessagesWithoutAUsableIdentifierAreNotSent) {
  struct Case {
    const char* what;
    platform::Dictionary message;
  };
  tx::TXMessageRequest traversal{kPairing, "../../etc", {}, false, true};
  tx::TXMessageRequest empty{kPairing, "", {}, false, true};
  const Case cases[] = {
      {"a path for an identifier", tx::TXMessageToDictionary(traversal)},
      {"no identifier", tx::TXMessageToDictionary(empty)},
      {"not a message", platform::Dictionary{{"kind", platform::Value("other")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as true, so a handler that is never called fails the check as well.
    bool accepted = true;
    client_->sendMessage(c.message, std::string(kPairing), [&](bool a, bool) { accepted = a; });
    EXPECT_FALSE(accepted);
  }
  EXPECT_TRUE(daemon_->sent.empty());
  EXPECT_EQ(client_->outstandingMessageCount(), 0u);
}

// A message whose data comes beside the bus is sent with exactly the sealed file's bytes;
// one whose file is not sealed, is not of the declared length, or that carries data of its
// own as well, is not sent.
TEST_F(ZelmodClientTest, AMessagesDataBesideTheBusIsTakenOnlyFromASealedFileOfItsLength) {
  namespace ipc = platform::ipc;
  using Protocol = tx::TXHLNManagerDaemonProtocol;
  // Serves the client's IPC interface on the main queue, so the calls below pass through the
  // protocol with their descriptors.
  ipc::testing::FakeService<Protocol> fake(client_->makeService(), platform::dispatch::Queue::main());
  auto daemonSide = fake.client(std::chrono::seconds(10));
  platform::Data bytes(200000);
  // Since 13 is odd, the pattern goes through all 256 byte values before it repeats; index 20
  // gives 260, stored as 4.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  auto unsealed = ipc::FileDescriptor::adopt(memfd_create("unsealed", MFD_CLOEXEC));
  // Gives the file the declared length, so a length check cannot be what refuses it.
  ASSERT_EQ(ftruncate(unsealed.get(), static_cast<off_t>(bytes.size())), 0);
  // Takes the data as a parameter because the last case must carry some inside the message too;
  // the others leave it empty.
  auto message = [](platform::Data data) {
    return tx::TXMessageToDictionary(
        tx::TXMessageRequest{kPairing, platform::Uuid::random().string(), std::move(data), false, false});
  };
  struct Case {
    const char* what;
    platform::Dictionary message;
    ipc::FileDescriptor file;
    std::uint64_t length;
    bool sent;
  } cases[] = {
      {"fits", message({}), *ipc::sealedBytes(bytes), bytes.size(), true},
      {"shorter than declared", message({}), *ipc::sealedBytes(bytes), bytes.size() + 1, false},
      {"longer than declared", message({}), *ipc::sealedBytes(bytes), bytes.size() - 1, false},
      {"not sealed", message({}), unsealed, bytes.size(), false},
      {"data of its own too", message(platform::dataFromString("mine")), *ipc::sealedBytes(bytes), bytes.size(), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = daemon_->sent.size();
    // This call has no reply, so the outcome is read from what the daemon received.
    daemonSide.send(Protocol::kEnqueueMessageWithBytes, c.message, c.file, c.length, std::string(kPairing));
    clock_.runUntilIdle();
    // An empty block run with sync() returns once the work queued ahead of it is done. The clock
    // is run before and after it, for work on either side of that queue.
    fake.queue()->sync([] {});
    clock_.runUntilIdle();
    ASSERT_EQ(daemon_->sent.size(), before + (c.sent ? 1 : 0));
    if (c.sent) {
      const auto& record = daemon_->records.back();
      // The record holds other fields besides the data, so the bytes are looked for as one
      // unbroken run inside it.
      EXPECT_NE(std::search(record.begin(), record.end(), bytes.begin(), bytes.end()), record.end());
    }
  }
  // Of the five messages the one that fits is outstanding; the four refused ones take no place.
  EXPECT_EQ(client_->outstandingMessageCount(), 1u);
}

// A context beside the bus is taken from a sealed file of its declared length only; any
// other is answered as an error and goes nowhere.
TEST_F(ZelmodClientTest, AContextBesideTheBusIsTakenOnlyFromASealedFileOfItsLength) {
  namespace ipc = platform::ipc;
  using Protocol = tx::TXHLNManagerDaemonProtocol;
  ipc::testing::FakeService<Protocol> fake(client_->makeService(), platform::dispatch::Queue::main());
  auto daemonSide = fake.client(std::chrono::seconds(10));
  const platform::Data bytes(100000, 0x5E);
  struct Case {
    const char* what;
    std::uint64_t length;
    bool taken;
  } cases[] = {{"fits", bytes.size(), true}, {"longer than declared", bytes.size() - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<platform::Status> answer;
    // Unlike the message above, this call is answered, so a refusal can be seen in its status.
    daemonSide.call(Protocol::kUpdateApplicationContextWithBytes, *ipc::sealedBytes(bytes), c.length,
                    std::optional<std::string>(kPairing), [&](platform::Status status) { answer = status; });
    // Runs the clock until the answer is there; reading the optional earlier would find it empty.
    ASSERT_TRUE(clock_.runUntil([&] { return answer.has_value(); }, 10.0));
    EXPECT_EQ(answer->ok(), c.taken);
  }
  // One context for two calls: the one declared a byte too short never reached the daemon.
  ASSERT_EQ(daemon_->contexts.size(), 1u);
  const auto& record = daemon_->contexts[0];
  EXPECT_NE(std::search(record.begin(), record.end(), bytes.begin(), bytes.end()), record.end());
}

// The handlers are never called here, so it is the cancelling itself that brings the count to
// zero.
TEST_F(ZelmodClientTest, CancellingAllCancelsEachOutstandingMessageInOrder) {
  for (int i = 0; i < 3; ++i) send();
  client_->cancelAllOutstandingMessages();
  EXPECT_EQ(daemon_->cancelled, daemon_->sent);
  EXPECT_EQ(client_->outstandingMessageCount(), 0u);
}

}  // namespace
}  // namespace zelmod
