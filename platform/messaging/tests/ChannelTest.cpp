// Socket channels: messages written as header and payload, and small frames gathered by
// a write batch, arrive whole and in the order sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/Channel.h"

namespace platform::messaging {
namespace {

// Puts the descriptor in the message's control data, as the phone's side of the link does.
void attachDescriptor(msghdr& msg, char* control, std::size_t controlSize, int file) {
  msg.msg_control = control;
  msg.msg_controllen = controlSize;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &file, sizeof file);
}

wire::MessageFrame message(const std::string& identifier, std::size_t size) {
  wire::MessageFrame m;
  m.service = "com.example.channel";
  m.identifier = identifier;
  m.payload.resize(size);
  for (std::size_t i = 0; i < size; ++i) m.payload[i] = static_cast<std::uint8_t>(i * 13 + identifier.size());
  return m;
}

class ChannelTest : public ::testing::Test {
 protected:
  // What the receiving end got; its handlers hold it, so that one still running after the
  // test finds it alive.
  struct Inbox {
    std::mutex mutex;
    std::vector<wire::Frame> frames;
    dispatch::Semaphore arrived, closed;
  };

  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    sender_ = makeSocketChannel(pair[0]);
    receiver_ = makeSocketChannel(pair[1]);
    sender_->start(dispatch::Queue::serial("test.sender"), [](wire::Frame&&) {}, [] {});
    auto inbox = inbox_;
    receiver_->start(
        dispatch::Queue::serial("test.receiver"),
        [inbox](wire::Frame&& frame) {
          {
            std::lock_guard lock(inbox->mutex);
            inbox->frames.push_back(std::move(frame));
          }
          inbox->arrived.signal();
        },
        [inbox] { inbox->closed.signal(); });
  }

  void TearDown() override {
    receiver_->close();
    sender_->close();
  }

  // Waits (bounded) for `count` frames.
  std::vector<wire::Frame> await(std::size_t count) {
    for (;;) {
      {
        std::lock_guard lock(inbox_->mutex);
        if (inbox_->frames.size() >= count) return inbox_->frames;
      }
      if (!inbox_->arrived.wait(10.0)) return {};
    }
  }

  std::shared_ptr<FrameChannel> sender_, receiver_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

// Small and large messages and other frames, sent with and without a batch open and from
// inside nested batches, come out in the order sent, each one whole.
TEST_F(ChannelTest, FramesKeepTheirOrderWithAndWithoutABatch) {
  std::vector<wire::Frame> sent;
  auto sendMessage = [&](const std::string& id, std::size_t size) {
    auto m = message(id, size);
    sender_->sendMessage(m);
    sent.emplace_back(std::move(m));
  };
  auto sendAck = [&](const std::string& id) {
    wire::AckFrame ack{"com.example.channel", id, 0, {}};
    sender_->send(ack);
    sent.emplace_back(ack);
  };
  sendMessage("plain-small", 16);
  sendMessage("plain-large", 64 * 1024);
  {
    WriteBatch batch;
    sendAck("gathered-1");
    sendMessage("gathered-2", 100);
    sendMessage("large-goes-at-once", 200 * 1024);  // after what was gathered before it
    {
      WriteBatch inner;
      sendAck("gathered-3");
    }
    // More than a batch holds for one socket: written as it fills.
    for (int i = 0; i < 300; ++i) sendMessage("many-" + std::to_string(i), 1000);
  }
  sendAck("after");
  EXPECT_EQ(await(sent.size()), sent);
}

// A frame gathered by a batch still open when the channel is closed is sent before the
// close.
TEST_F(ChannelTest, WhatABatchGatheredGoesOutBeforeAClose) {
  {
    WriteBatch batch;
    sender_->send(wire::AckFrame{"com.example.channel", "last-words", 3, "going"});
    sender_->close();
  }
  auto frames = await(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], wire::Frame(wire::AckFrame{"com.example.channel", "last-words", 3, "going"}));
  EXPECT_TRUE(inbox_->closed.wait(10.0));
}

// One socket pair whose receiving end keeps what it gets; each end's options are set
// before it starts.
struct Hop {
  struct Inbox {
    std::mutex mutex;
    std::vector<wire::Frame> frames;
    dispatch::Semaphore arrived;
  };
  std::shared_ptr<FrameChannel> from, to;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  int rawFrom = -1;

  Hop(bool filesFrom, bool filesTo, std::function<void(wire::Frame&&)> backToSender = nullptr) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    rawFrom = pair[0];
    from = makeSocketChannel(pair[0]);
    to = makeSocketChannel(pair[1]);
    if (filesFrom) from->sendLargePayloadsInFiles();
    if (filesTo) to->takePayloadFiles();
    from->start(
        dispatch::Queue::serial("test.from"),
        [backToSender](wire::Frame&& frame) {
          if (backToSender) backToSender(std::move(frame));
        },
        [] {});
    auto kept = inbox;
    to->start(
        dispatch::Queue::serial("test.to"),
        [kept](wire::Frame&& frame) {
          {
            std::lock_guard lock(kept->mutex);
            kept->frames.push_back(std::move(frame));
          }
          kept->arrived.signal();
        },
        [] {});
  }
  ~Hop() {
    if (to) to->close();
    if (from) from->close();
  }
  std::vector<wire::Frame> await(std::size_t count) {
    for (;;) {
      {
        std::lock_guard lock(inbox->mutex);
        if (inbox->frames.size() >= count) return inbox->frames;
      }
      if (!inbox->arrived.wait(10.0)) return {};
    }
  }
};

// A phone process's large payloads reach the link service in memory files and go on to
// the device as ordinary frames, byte for byte; small ones, and fire-and-forget ones,
// stay in their frames. After each round the link service reports the messages
// delivered, so the next round writes into the same files: no earlier payload shows
// through a later one.
TEST(PayloadFileTest, LargePayloadsPassInFilesAndReachTheDeviceAsOrdinaryFrames) {
  Hop phone(true, true);
  Hop device(false, false);
  const std::size_t sizes[] = {100, 32 * 1024 - 1, 32 * 1024, 64 * 1024, 64 * 1024 + 1, (1u << 20) + 3};
  std::vector<wire::MessageFrame> sent;
  for (int round = 0; round < 3; ++round) {
    std::size_t base = sent.size();
    for (std::size_t size : sizes) {
      auto m = message("round" + std::to_string(round) + "-" + std::to_string(size), size);
      for (auto& byte : m.payload) byte ^= static_cast<std::uint8_t>(round * 37 + 1);
      phone.from->sendMessage(m);
      sent.push_back(m);
    }
    auto fireAndForget = message("round" + std::to_string(round) + "-ff", 64 * 1024);
    fireAndForget.fireAndForget = true;
    phone.from->sendMessage(fireAndForget);
    sent.push_back(fireAndForget);

    auto atLink = phone.await(sent.size());
    ASSERT_EQ(atLink.size(), sent.size());
    for (std::size_t i = base; i < sent.size(); ++i) {
      auto& m = std::get<wire::MessageFrame>(atLink[i]);
      const bool inFile = sent[i].payload.size() >= 32 * 1024 && !sent[i].fireAndForget;
      EXPECT_EQ(m.payloadInFile, inFile) << sent[i].identifier;
      EXPECT_EQ(m.payloadLength(), sent[i].payload.size()) << sent[i].identifier;
      if (inFile) {
        EXPECT_TRUE(m.payloadFile && m.payload.empty()) << sent[i].identifier;
      }
      device.from->sendMessage(m);
    }
    auto atDevice = device.await(sent.size());
    ASSERT_EQ(atDevice.size(), sent.size());
    for (std::size_t i = base; i < sent.size(); ++i) {
      auto& m = std::get<wire::MessageFrame>(atDevice[i]);
      EXPECT_FALSE(m.payloadInFile);
      EXPECT_TRUE(m.payload == sent[i].payload) << sent[i].identifier;
      EXPECT_EQ(m.identifier, sent[i].identifier);
    }
    // The reports free the files for the next round.
    for (std::size_t i = base; i < sent.size(); ++i)
      phone.to->send(wire::AckFrame{sent[i].service, sent[i].identifier, 0, {}});
    {
      std::lock_guard lock(phone.inbox->mutex);
      phone.inbox->frames.clear();
    }
    {
      std::lock_guard lock(device.inbox->mutex);
      device.inbox->frames.clear();
    }
    sent.clear();
  }
}

// A payload file the link service cannot rely on (one that can still shrink, or one
// shorter than its frame says), or one sent to an end that takes none, is a damaged frame:
// it is skipped and the next frame arrives.
TEST(PayloadFileTest, AFileThatCanShrinkOrIsTooShortOrIsNotTakenIsSkipped) {
  auto rawMessageWithFile = [](int socket, const std::string& identifier, std::size_t length, bool seal,
                               std::size_t fileSize) {
    int file = ::memfd_create("test-payload", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, static_cast<off_t>(fileSize)), 0);
    if (seal) {
      ASSERT_EQ(::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    }
    auto m = message(identifier, 0);
    m.payloadInFile = true;
    m.payloadFileLength = static_cast<std::uint32_t>(length);
    Data header;
    wire::appendMessageHeaderForFile(m, header);
    iovec part{header.data(), header.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    attachDescriptor(msg, control, sizeof control, file);
    ASSERT_EQ(::sendmsg(socket, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    ::close(file);
  };
  struct Case {
    const char* name;
    bool takes;
    bool seal;
    std::size_t fileSize;
  };
  const Case cases[] = {
      {"can shrink", true, false, 64 * 1024},
      {"too short", true, true, 1024},
      {"not taken here", false, true, 64 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hop hop(false, c.takes);
    rawMessageWithFile(hop.rawFrom, "bad", 64 * 1024, c.seal, c.fileSize);
    if (HasFatalFailure()) return;
    auto next = message("next", 16);
    hop.from->sendMessage(next);
    auto frames = hop.await(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::get<wire::MessageFrame>(frames[0]).identifier, "next");
  }
}

// A message whose report was a failure may still be on its way from the link service (it
// keeps the frame, and a socket may hold the pages it wrote), so its bytes must never be
// written over: each frame the link service kept still reads as it was sent, also after
// so many failures that the sender moved on to a fresh payload area.
TEST(PayloadFileTest, TheBytesOfAFailedMessageAreNeverWrittenOver) {
  dispatch::Semaphore reported;
  Hop phone(true, true, [&reported](wire::Frame&&) { reported.signal(); });
  constexpr int kMessages = 80;  // more failed 64 KiB places than the sender keeps
  std::vector<wire::MessageFrame> sent;
  for (int i = 0; i < kMessages; ++i) {
    auto m = message("failed-" + std::to_string(i), 64 * 1024);
    for (auto& byte : m.payload) byte ^= static_cast<std::uint8_t>(i * 7 + 3);
    phone.from->sendMessage(m);
    sent.push_back(m);
    ASSERT_EQ(phone.await(sent.size()).size(), sent.size());
    phone.to->send(wire::AckFrame{m.service, m.identifier, 5, "timed out"});
    ASSERT_TRUE(reported.wait(30.0));
  }
  // A delivered one frees its place, which a later message may take.
  auto last = message("delivered", 64 * 1024);
  phone.from->sendMessage(last);
  sent.push_back(last);
  auto atLink = phone.await(sent.size());
  ASSERT_EQ(atLink.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto m = std::get<wire::MessageFrame>(atLink[i]);
    ASSERT_TRUE(m.payloadInFile) << sent[i].identifier;
    ASSERT_TRUE(wire::loadPayloadFromFile(m)) << sent[i].identifier;
    EXPECT_TRUE(m.payload == sent[i].payload) << sent[i].identifier;
  }
}

// A frame that names a payload area the link service cannot rely on is a damaged frame:
// one naming an area that never came, or bytes beyond its end, or an area that can
// shrink (and then every frame that names that area). The next frame arrives.
TEST(PayloadFileTest, AFrameNamingNoUsableAreaIsSkipped) {
  // Writes the header of a message whose payload lies at `offset` of the area; with
  // `areaSize`, a new area of that size goes beside it.
  auto rawAreaMessage = [](int socket, const std::string& identifier, std::size_t length, std::uint64_t offset,
                           std::size_t areaSize, bool seal) {
    auto m = message(identifier, 0);
    Data header;
    wire::appendMessageHeaderForArea(m, length, offset, areaSize > 0, header);
    iovec part{header.data(), header.size()};
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    int file = -1;
    if (areaSize > 0) {
      file = ::memfd_create("test-area", MFD_CLOEXEC | MFD_ALLOW_SEALING);
      ASSERT_GE(file, 0);
      ASSERT_EQ(::ftruncate(file, static_cast<off_t>(areaSize)), 0);
      if (seal) {
        ASSERT_EQ(::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK), 0);
      }
      attachDescriptor(msg, control, sizeof control, file);
    }
    ASSERT_EQ(::sendmsg(socket, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    if (file >= 0) ::close(file);
  };
  struct Step {
    std::size_t length;
    std::uint64_t offset;
    std::size_t areaSize;  // 0: names the area the connection has
    bool seal;
    bool arrives;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"no area came", {{64 * 1024, 0, 0, true, false}}},
      {"beyond the area's end",
       {{64 * 1024, 0, 128 * 1024, true, true}, {64 * 1024, 64 * 1024 + 1, 0, true, false},
        {64 * 1024, 64 * 1024, 0, true, true}}},
      {"the area can shrink", {{64 * 1024, 0, 128 * 1024, false, false}, {64 * 1024, 0, 0, true, false}}},
      {"a refused area leaves none",
       {{64 * 1024, 0, 128 * 1024, true, true}, {64 * 1024, 0, 128 * 1024, false, false},
        {64 * 1024, 0, 0, true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hop hop(false, true);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      const std::string identifier = "step-" + std::to_string(i);
      rawAreaMessage(hop.rawFrom, identifier, step.length, step.offset, step.areaSize, step.seal);
      if (HasFatalFailure()) return;
      if (step.arrives) expected.push_back(identifier);
    }
    hop.from->sendMessage(message("next", 16));
    expected.push_back("next");
    auto frames = hop.await(expected.size());
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(std::get<wire::MessageFrame>(frames[i]).identifier, expected[i]);
  }
}

}  // namespace
}  // namespace platform::messaging
