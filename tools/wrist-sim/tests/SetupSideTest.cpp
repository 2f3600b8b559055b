#include "tools/wrist-sim/setup/SetupSide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/setupchannel/SetupChannel.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim::setup_side {
namespace {

namespace sc = platform::setupchannel;
using platform::Data;

// Keeps the answers and sends the side makes.
class RecordingOutbox final : public Outbox {
 public:
  struct Left {
    std::uint16_t type;
    std::string inReplyTo;  // empty for a send of the side's own
    Data payload;
  };
  std::string respond(const Message& request, Data payload, SendParameters) override {
    left.push_back({request.type, request.identifier, std::move(payload)});
    return "answer-" + std::to_string(left.size());
  }
  std::string send(const std::string& service, std::uint16_t type, Data payload, SendParameters) override {
    if (service != sc::kSetupChannelService) return {};
    left.push_back({type, {}, std::move(payload)});
    return "send-" + std::to_string(left.size());
  }
  std::vector<Left> left;
};

Message request(std::uint16_t type, Data payload, const std::string& identifier) {
  Message message;
  message.service = sc::kSetupChannelService;
  message.type = type;
  message.identifier = identifier;
  message.expectsResponse = true;
  message.payload = std::move(payload);
  return message;
}

std::string status(SetupSide& side) {
  ControlCommand command;
  command.verb = ControlCommand::Verb::SetupStatus;
  return side.control(command, nullptr).value_or("(not taken)");
}

// What the phone sends reaches the side by its type and record; a page, a switch or the
// crown that does not read changes nothing and is not answered, and languages that do not
// read are still answered, as not taken, because the phone waits for that answer.
TEST(SetupSideTest, TakesEachMessageByItsTypeAndAnswersUnreadableLanguagesAsNotTaken) {
  const Data unreadable{0x62, 0x6f, 0x67};  // no property list
  SetupSide side;
  auto outbox = std::make_shared<RecordingOutbox>();
  side.handleMessage(request(sc::SetupChannel::kPushPageType.type, sc::encodeRecord(sc::PageTypeRecord{12}), "p1"), outbox);
  side.handleMessage(request(sc::SetupChannel::kPopToPageType.type, unreadable, "p2"), outbox);
  side.handleMessage(request(sc::SetupChannel::kPopToPageType.type, sc::encodeRecord(sc::PageTypeRecord{4}), "p3"), outbox);
  // A page record under the crown's type does not read as the crown.
  side.handleMessage(request(sc::SetupChannel::kSetCrownOrientation.type, sc::encodeRecord(sc::PageTypeRecord{1}), "c1"),
                     outbox);
  side.handleMessage(request(sc::SetupChannel::kSetLocationEnabled.type, sc::encodeRecord(sc::FlagRecord{true}), "f1"),
                     outbox);
  side.handleMessage(request(sc::SetupChannel::kSetDiagnosticsEnabled.type, unreadable, "f2"), outbox);
  // A type only the device sends, and one nobody sends.
  side.handleMessage(request(sc::SetupChannel::kPasscodeCreated.type, sc::encodeRecord(sc::WristEventRecord{}), "x1"),
                     outbox);
  side.handleMessage(request(40, sc::encodeRecord(sc::WristEventRecord{}), "x2"), outbox);
  side.handleMessage(request(sc::SetupChannel::kSetLanguagesAndLocale.type, unreadable, "l1"), outbox);
  side.handleMessage(request(sc::SetupChannel::kSetLanguagesAndLocale.type,
                             sc::encodeRecord(sc::LanguagesAndLocaleRecord{{"fr-FR"}, "fr_FR"}), "l2"),
                     outbox);

  const std::string now = status(side);
  EXPECT_NE(now.find("pages=2 shown=4 log=push:12,pop:4 crown=none"), std::string::npos) << now;
  EXPECT_NE(now.find("location=on diagnostics=none"), std::string::npos) << now;
  EXPECT_NE(now.find("languages=fr-FR locale=fr_FR language-messages=2"), std::string::npos) << now;

  ASSERT_EQ(outbox->left.size(), 2u);
  EXPECT_EQ(outbox->left[0].inReplyTo, "l1");
  EXPECT_EQ(sc::decodeLanguagesAndLocaleAnswerRecord(outbox->left[0].payload)->status, 1);
  EXPECT_EQ(outbox->left[1].inReplyTo, "l2");
  EXPECT_EQ(sc::decodeLanguagesAndLocaleAnswerRecord(outbox->left[1].payload)->status, 0);
}

// The device's own reports leave under their types with a record the phone reads; without
// a link nothing is counted as sent.
TEST(SetupSideTest, ReportsItsOwnStepsUnderTheirTypes) {
  SetupSide side;
  auto outbox = std::make_shared<RecordingOutbox>();
  const auto setup = [&](std::vector<std::string> words, const std::shared_ptr<Outbox>& through) {
    ControlCommand command;
    command.verb = ControlCommand::Verb::Setup;
    command.arguments = std::move(words);
    return side.control(command, through).value_or("(not taken)");
  };
  EXPECT_EQ(setup({"passcode", "created"}, outbox), "ok sent passcode-created");
  EXPECT_EQ(setup({"passcode", "failed"}, outbox), "ok sent passcode-failed");
  EXPECT_EQ(setup({"unlocked"}, outbox), "ok sent unlocked");
  EXPECT_EQ(setup({"unlocked"}, nullptr).rfind("error", 0), 0u);
  ASSERT_EQ(outbox->left.size(), 3u);
  const std::vector<std::uint16_t> types{sc::SetupChannel::kPasscodeCreated.type, sc::SetupChannel::kPasscodeFailed.type,
                                         sc::SetupChannel::kUnlockPairingComplete.type};
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(outbox->left[i].type, types[i]);
    EXPECT_EQ(outbox->left[i].inReplyTo, "");
    EXPECT_TRUE(sc::decodeWristEventRecord(outbox->left[i].payload));
  }
  EXPECT_NE(status(side).find("sent=passcode-created,passcode-failed,unlocked "), std::string::npos) << status(side);
}

}  // namespace
}  // namespace wristsim::setup_side
