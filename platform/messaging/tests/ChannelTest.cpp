// Socket channels: messages written as header and payload, and small frames gathered by
// a write batch, arrive whole and in the order sent.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <mutex>
#include <vector>

#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/Channel.h"

namespace platform::messaging {
namespace {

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

}  // namespace
}  // namespace platform::messaging
