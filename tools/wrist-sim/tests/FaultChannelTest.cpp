// The fault rules as the link service sees them: what reaches the device's side of the
// channel, what is acknowledged back, and when, on the virtual clock.
#include "tools/wrist-sim/Faults.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"

namespace wristsim {
namespace {

namespace messaging = platform::messaging;
namespace wire = platform::messaging::wire;

class FaultChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = platform::dispatch::Queue::serial("test.faults");
    auto [link, device] = messaging::makeLocalChannelPair();
    link_ = link;
    link_->start(
        queue_, [this](wire::Frame&& frame) { atLink_.push_back(std::move(frame)); }, [] {});
    device_ = makeFaultChannel(device, rules_, [this] { ++lost_; });
    device_->start(
        queue_, [this](wire::Frame&& frame) { atDevice_.push_back(std::move(frame)); }, [] {});
  }

  void sendFromLink(const std::string& service, const std::string& identifier, bool fireAndForget = false) {
    wire::MessageFrame frame;
    frame.service = service;
    frame.type = 7;
    frame.identifier = identifier;
    frame.fireAndForget = fireAndForget;
    frame.payload = {1, 2, 3};
    link_->send(frame);
  }

  std::vector<std::string> deliveredIdentifiers() const {
    std::vector<std::string> ids;
    for (const auto& f : atDevice_) {
      if (auto* m = std::get_if<wire::MessageFrame>(&f)) ids.push_back(m->identifier);
    }
    return ids;
  }

  std::vector<wire::AckFrame> acksAtLink() const {
    std::vector<wire::AckFrame> acks;
    for (const auto& f : atLink_) {
      if (auto* a = std::get_if<wire::AckFrame>(&f)) acks.push_back(*a);
    }
    return acks;
  }

  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<FaultRules> rules_ = std::make_shared<FaultRules>();
  std::shared_ptr<messaging::FrameChannel> link_, device_;
  std::vector<wire::Frame> atLink_, atDevice_;
  int lost_ = 0;
};

TEST_F(FaultChannelTest, WithoutRulesEverythingPassesUntouched) {
  sendFromLink("com.a", "m1");
  link_->send(wire::AckFrame{"com.a", "x", 0, {}});
  clock_.runUntilIdle();
  ASSERT_EQ(atDevice_.size(), 2u);
  auto* m = std::get_if<wire::MessageFrame>(&atDevice_[0]);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->payload, (platform::Data{1, 2, 3}));
  EXPECT_TRUE(acksAtLink().empty());  // acknowledging is the endpoint's job, not the channel's
}

TEST_F(FaultChannelTest, DropLosesMessagesSilentlyButNotControlTraffic) {
  rules_->set("", FaultRule{FaultRule::Action::Drop});
  sendFromLink("com.a", "m1");
  link_->send(wire::AckFrame{"com.a", "mine", 0, {}});
  link_->send(wire::ControlFrame{wire::FrameKind::Hello, 1, "hello", {}});
  clock_.runUntilIdle();
  EXPECT_TRUE(deliveredIdentifiers().empty());
  EXPECT_EQ(atDevice_.size(), 2u);  // the ack and the control frame
  EXPECT_TRUE(acksAtLink().empty());
}

TEST_F(FaultChannelTest, RefuseAcknowledgesWithTheFailureStatus) {
  FaultRule refuse{FaultRule::Action::Refuse};
  refuse.status = messaging::kRVXErrorExpired;
  rules_->set("com.a", refuse);
  sendFromLink("com.a", "m1");
  sendFromLink("com.a", "m2", /*fireAndForget=*/true);  // nobody waits for an ack of it
  sendFromLink("com.b", "m3");
  clock_.runUntilIdle();
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"m3"}));
  auto acks = acksAtLink();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].identifier, "m1");
  EXPECT_EQ(acks[0].service, "com.a");
  EXPECT_EQ(acks[0].status, messaging::kRVXErrorExpired);
}

TEST_F(FaultChannelTest, DelayHandsMessagesOverWhenTheVirtualTimeHasPassed) {
  rules_->set("", FaultRule{FaultRule::Action::Delay, 5.0});
  sendFromLink("com.a", "m1");
  clock_.runUntilIdle();
  EXPECT_TRUE(deliveredIdentifiers().empty());
  clock_.advance(4.9);
  EXPECT_TRUE(deliveredIdentifiers().empty());
  rules_->clear("");  // a message already held keeps its delay; new ones pass at once
  sendFromLink("com.a", "m2");
  clock_.runUntilIdle();
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"m2"}));
  clock_.advance(0.2);
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"m2", "m1"}));
}

TEST_F(FaultChannelTest, DelayedMessagesOfAClosedLinkAreNotHandedOver) {
  rules_->set("", FaultRule{FaultRule::Action::Delay, 1.0});
  sendFromLink("com.a", "m1");
  clock_.runUntilIdle();
  device_->close();
  clock_.advance(2.0);
  EXPECT_TRUE(deliveredIdentifiers().empty());
}

TEST_F(FaultChannelTest, AServiceRuleWinsOverTheRuleForAll) {
  rules_->set("", FaultRule{FaultRule::Action::Drop});
  rules_->set("com.keep", FaultRule{});  // explicit accept
  rules_->set("com.late", FaultRule{FaultRule::Action::Delay, 1.0});
  sendFromLink("com.other", "dropped");
  sendFromLink("com.keep", "kept");
  sendFromLink("com.late", "late");
  clock_.runUntilIdle();
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"kept"}));
  clock_.advance(1.0);
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"kept", "late"}));
  EXPECT_EQ(rules_->description(), "all: drop; com.keep: accept; com.late: delay 1");

  rules_->clear("");
  EXPECT_EQ(rules_->description(), "none");
  sendFromLink("com.other", "now");
  clock_.runUntilIdle();
  EXPECT_EQ(deliveredIdentifiers().back(), "now");
}

TEST_F(FaultChannelTest, ReportsALostLinkOnlyWhenTheFarSideClosed) {
  device_->close();
  clock_.runUntilIdle();
  EXPECT_EQ(lost_, 0);

  auto [link, device] = messaging::makeLocalChannelPair();
  int lost = 0;
  auto faulty = makeFaultChannel(device, rules_, [&] { ++lost; });
  faulty->start(queue_, [](wire::Frame&&) {}, [] {});
  link->start(queue_, [](wire::Frame&&) {}, [] {});
  link->close();
  clock_.runUntilIdle();
  EXPECT_EQ(lost, 1);
  EXPECT_TRUE(faulty->isClosed());
}

}  // namespace
}  // namespace wristsim

namespace wristsim {
namespace {

// A stalled service holds its messages and every frame of its files, in order, until the
// rule goes, and holds nothing of another service's behind them (a service that never
// answers leaves the others answering); a dropped file loses all its frames, not only its
// start.
TEST_F(FaultChannelTest, StallHoldsMessagesAndFilesInOrderAndDropTakesAWholeFile) {
  auto fileFrame = [](wire::ResourceStep step, const std::string& id) {
    wire::ResourceFrame f;
    f.step = step;
    if (step == wire::ResourceStep::Begin) {
      f.header.service = "com.a";
      f.header.identifier = id;
      f.name = "f.bin";
      f.length = 3;
    } else {
      f.identifier = id;
    }
    if (step == wire::ResourceStep::Chunk) f.encoded = wire::makeChunkFrame(id, 0, 3, f.payloadOffset);
    return f;
  };
  rules_->set("com.a", FaultRule{FaultRule::Action::Stall});
  sendFromLink("com.a", "m1");
  link_->send(fileFrame(wire::ResourceStep::Begin, "f1"));
  link_->send(fileFrame(wire::ResourceStep::Chunk, "f1"));
  link_->send(fileFrame(wire::ResourceStep::End, "f1"));
  sendFromLink("com.b", "m2");
  clock_.runUntilIdle();
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"m2"})) << "another service waited behind the stall";
  EXPECT_EQ(atDevice_.size(), 1u);
  EXPECT_TRUE(acksAtLink().empty());
  sendFromLink("com.a", "m3");  // behind its own service's held ones
  clock_.runUntilIdle();
  EXPECT_EQ(atDevice_.size(), 1u);

  rules_->clear("com.a");
  clock_.runUntilIdle();
  ASSERT_EQ(atDevice_.size(), 6u);
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"m2", "m1", "m3"}));
  EXPECT_EQ(std::get<wire::ResourceFrame>(atDevice_[2]).step, wire::ResourceStep::Begin);
  EXPECT_EQ(std::get<wire::ResourceFrame>(atDevice_[4]).step, wire::ResourceStep::End);

  atDevice_.clear();
  rules_->set("com.a", FaultRule{FaultRule::Action::Drop});
  link_->send(fileFrame(wire::ResourceStep::Begin, "f2"));
  clock_.runUntilIdle();
  rules_->clear("com.a");  // the rest of the file follows the rule its start met
  link_->send(fileFrame(wire::ResourceStep::Chunk, "f2"));
  link_->send(fileFrame(wire::ResourceStep::End, "f2"));
  clock_.runUntilIdle();
  EXPECT_TRUE(atDevice_.empty());
}

}  // namespace
}  // namespace wristsim
