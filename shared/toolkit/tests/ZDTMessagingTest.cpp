/*
 * Runs ZDTMessaging against a paired "Watch" endpoint on a loopback link, after checking the wire
 * frame by itself. Queued work runs on a manual clock, so a test acts, calls run() and only then
 * checks. The messenger sends nothing before resume(). Messages travel as a framed type and
 * content, while files carry their type in metadata and pass through a folder of their own under
 * "received".
 */
#include "shared/toolkit/ZDTMessaging.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/ManualClock.h"
#include "platform/messaging/Loopback.h"

namespace toolkit::zdt_messaging {
namespace {

namespace fs = std::filesystem;
namespace messaging = platform::messaging;
using platform::Data;
using platform::dispatch::testing::ManualClock;

constexpr const char* kService = "com.orvek.private.velmet.calendromutation";

Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

TEST(ZDTMessageTest, BytesAreFramedAsTypeAndContentWithTheirLengths) {
  auto wire = ZDTMessage::makeWireMessage("setRemCom", bytesOf("0123456789"));
  ASSERT_TRUE(wire);
  // Lengths are four bytes, lowest first: 9 for the type and 10 for the content, so the frame is 4
  // + 9 + 4 + 10 = 27 bytes.
  Data expected{9, 0, 0, 0};
  for (char c : std::string("setRemCom")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {10, 0, 0, 0});
  for (char c : std::string("0123456789")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(*wire, expected);
  EXPECT_EQ(wire->size(), 27u);

  auto back = ZDTMessage::fromWireData(*wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->msgType, "setRemCom");
  EXPECT_EQ(back->data, bytesOf("0123456789"));
}

TEST(ZDTMessageTest, LengthsThatRunPastTheEndAreRefused) {
  struct Case {
    const char* what;
    Data wire;
  };
  // Each frame ends sooner than it should: one type claims 5 bytes where 2 follow. A length of
  // 0xffffffff could wrap a 32-bit sum of offset and length back into range, so it has to be
  // compared with the bytes that are left.
  const Case cases[] = {
      {"nothing", {}},
      {"a short type length", {1, 0}},
      {"a type past the end", {5, 0, 0, 0, 'a', 'b'}},
      {"a huge type length", {0xff, 0xff, 0xff, 0xff, 'a'}},
      {"no content length", {1, 0, 0, 0, 'a'}},
      {"a content past the end", {1, 0, 0, 0, 'a', 3, 0, 0, 0, 'x'}},
      {"a huge content length", {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) EXPECT_FALSE(ZDTMessage::fromWireData(c.wire)) << c.what;

  // The lengths are right here, 1 for the type and 0 for the content, but the byte 0xff occurs in
  // no UTF-8 text. The message is still returned, only without a type.
  auto badType = ZDTMessage::fromWireData(Data{1, 0, 0, 0, 0xff, 0, 0, 0, 0});
  ASSERT_TRUE(badType);
  EXPECT_FALSE(badType->msgType) << "a type that is not UTF-8 is none";
}

class ZDTMessagingTest : public ::testing::Test {
 protected:
  // Members are made in this order and destroyed in reverse: the clock is in place before the link
  // and the messenger, and outlasts both.
  ManualClock clock{1'700'000'000.0};
  messaging::LoopbackLink link;
  std::shared_ptr<messaging::PeerEndpoint> watch = link.pairPeer(messaging::LoopbackLink::identity("Watch"));
  fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zdtmsg-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  std::shared_ptr<ZDTMessaging> messenger = ZDTMessaging::create(kService, folder / "received");

  ~ZDTMessagingTest() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(folder, error);
  }
  void run() { clock.runUntilIdle(); }

  void sendFromWatch(const std::string& type, std::string_view content, bool expectsResponse = false,
                     const messaging::PeerEndpoint::Incoming* replyTo = nullptr) {
    messaging::PeerEndpoint::SendParameters parameters;
    parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
    parameters.expectsResponse = expectsResponse;
    // Dereferenced unchecked, so the type must be one that makeWireMessage accepts.
    auto wire = *ZDTMessage::makeWireMessage(type, bytesOf(content));
    // A reply is tied to the request it answers, which lets the messenger find the waiting
    // handler; without one the message goes to the service as a new one.
    if (replyTo) {
      watch->respond(*replyTo, wire, parameters);
    } else {
      watch->send(kService, 0, wire, parameters);
    }
  }
};

TEST_F(ZDTMessagingTest, SendsWaitForResumeAndRepliesReachTheirHandlers) {
  std::vector<std::string> replies;
  std::optional<std::string> sentIdentifier;
  messenger->sendMessage(
      ZDTMessage{bytesOf("ask"), std::nullopt, "query", std::nullopt, {}},
      [&](const ZDTMessage& reply) { replies.push_back(std::string(reply.data->begin(), reply.data->end())); },
      [&](const std::optional<platform::Error>& error, const std::optional<std::string>& identifier) {
        EXPECT_FALSE(error);
        sentIdentifier = identifier;
      });
  run();
  // The message is held, not dropped: the same one arrives after resume() below.
  EXPECT_TRUE(watch->received().empty()) << "nothing goes out before resume";

  messenger->resume();
  run();
  ASSERT_EQ(watch->received().size(), 1u);
  // Kept because the reply below has to name this very request.
  auto request = watch->received()[0];
  EXPECT_EQ(request.payload, *ZDTMessage::makeWireMessage("query", bytesOf("ask")));
  ASSERT_TRUE(sentIdentifier);

  sendFromWatch("answer", "yes", false, &request);
  run();
  EXPECT_EQ(replies, std::vector<std::string>{"yes"});

  // A reply that comes after the handler's lifetime finds none.
  messenger->sendMessage(ZDTMessage{bytesOf("late"), std::nullopt, "query", std::nullopt, {}},
                         [&](const ZDTMessage&) { replies.push_back("late"); });
  run();
  auto second = watch->received().back();
  // One second past the lifetime, without a real wait, so the handler has lapsed before the reply
  // is sent.
  clock.advance(ZDTMessaging::kReplyLifetimeSeconds + 1);
  run();
  sendFromWatch("answer", "too late", false, &second);
  run();
  // That handler adds "late" whatever the reply says, so an unchanged list proves it did not run.
  EXPECT_EQ(replies, std::vector<std::string>{"yes"});
}

TEST_F(ZDTMessagingTest, TypedMessagesFromThePairedDeviceOnlyReachTheirHandler) {
  std::vector<ZDTMessage> got;
  messenger->registerMessageType("setRemCom", [&](const ZDTMessage& m) { got.push_back(m); });
  messenger->resume();

  sendFromWatch("setRemCom", "done", /*expectsResponse=*/true);
  sendFromWatch("unknownType", "x");
  watch->sendRaw({});  // not even a frame of the link: the link drops it
  run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, bytesOf("done"));
  // The sender asked for a response, so the handler is given an identifier to answer to.
  EXPECT_TRUE(got[0].responseIdentifier && !got[0].responseIdentifier->empty());

  // What the link delivers from a sender that is not the paired device, or cut short.
  messenger->queue()->async([&] {
    // Handed in directly, on the messenger's own queue. The frame is well formed and its type has
    // a handler, so only the sender's id can get it refused.
    messenger->serviceAccountIncomingData(nullptr, nullptr, *ZDTMessage::makeWireMessage("setRemCom", bytesOf("evil")),
                                          "stranger-id", {});
  });
  messenger->queue()->async([&] {
    auto cut = *ZDTMessage::makeWireMessage("setRemCom", bytesOf("cut"));
    // The content length still says 3 while 2 bytes remain. The sender is the paired device this
    // time, so only the cut counts.
    cut.pop_back();
    messenger->serviceAccountIncomingData(nullptr, nullptr, cut, got[0].fromID, {});
  });
  // The blocks above hold the test's locals by reference and must run before it returns.
  run();
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(ZDTMessagingTest, AReceivedFileIsHandedOverInAPrivateFolderAndRemovedAfterItsHandler) {
  std::optional<fs::path> seen;
  std::string content;
  // The file has to be read inside the handler, as it is removed once the handler returns.
  messenger->registerMessageType("calendarFile", [&](const ZDTMessage& m) {
    seen = m.path;
    std::ifstream in(*m.path);
    std::getline(in, content);
  });
  messenger->resume();
  fs::path file = folder / "outgoing.ics";
  std::ofstream(file) << "BEGIN:VCALENDAR";
  watch->sendResource(kService, file, platform::Dictionary{{"msgType", "calendarFile"}}, {});
  // No handler runs for this one, yet its file must be cleared away too for the folder to become
  // empty.
  watch->sendResource(kService, file, platform::Dictionary{}, {});  // no type: no handler
  // A file's bytes cross a real socket, which idle queues do not wait for.
  const fs::path received = folder / "received";
  // The folder may also be empty before the file arrives, so "seen" is asked first; exists() comes
  // before is_empty(), which throws for a missing folder.
  ASSERT_TRUE(clock.runUntil([&] { return seen && fs::exists(received) && fs::is_empty(received); }, 30.0));
  run();
  ASSERT_TRUE(seen);
  EXPECT_EQ(content, "BEGIN:VCALENDAR");
  // The file lies one level down, in a folder of its own inside "received".
  EXPECT_EQ(seen->parent_path().parent_path(), folder / "received");
  EXPECT_FALSE(fs::exists(*seen));
  EXPECT_TRUE(fs::is_empty(folder / "received"));
}

TEST(ZDTMessagingPriorityTest, OnlyTheThreeLevelsAreKept) {
  ManualClock clock;
  messaging::LoopbackLink link;
  auto messenger = ZDTMessaging::create(kService, fs::temp_directory_path() / "zdtmsg-priority");
  // 100 and 300 are kept as given; 250 and 0 are not levels and become 200.
  for (auto [given, kept] : std::vector<std::pair<std::uint32_t, std::int64_t>>{{100, 100}, {300, 300}, {250, 200}, {0, 200}}) {
    messenger->setPriority(given);
    EXPECT_EQ(messenger->priority(), kept) << given;
  }
  fs::remove_all(fs::temp_directory_path() / "zdtmsg-priority");
}

}  // namespace
}  // namespace toolkit::zdt_messaging
