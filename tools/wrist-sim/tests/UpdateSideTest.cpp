#include "tools/wrist-sim/update/UpdateSide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/PropertyList.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim::update_side {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Value;

// Takes the device's sends and names each; "down" makes the link refuse them.
class RecordingOutbox final : public Outbox {
 public:
  std::string respond(const Message&, Data, SendParameters) override { return {}; }
  std::string send(const std::string&, std::uint16_t, Data, SendParameters parameters) override {
    if (down) return {};
    expectsResponse.push_back(parameters.expectsResponse);
    priorities.push_back(parameters.priority);
    kinds.push_back(parameters.payloadKind);
    return "request-" + std::to_string(expectsResponse.size());
  }
  bool down = false;
  std::vector<bool> expectsResponse;
  std::vector<std::int64_t> priorities;
  std::vector<platform::messaging::wire::PayloadKind> kinds;
};

std::string update(UpdateSide& side, const std::shared_ptr<Outbox>& outbox, std::vector<std::string> words) {
  ControlCommand command;
  command.verb = ControlCommand::Verb::Update;
  command.arguments = std::move(words);
  return side.control(command, outbox).value_or("(not taken)");
}

Message replyTo(const std::string& identifier, Data payload) {
  Message reply;
  reply.service = kUpdateService;
  reply.payloadKind = platform::messaging::wire::PayloadKind::Message;
  reply.isResponse = true;
  reply.identifier = "reply-of-" + identifier;
  reply.inReplyTo = identifier;
  reply.payload = std::move(payload);
  return reply;
}

Data plistOf(const Dictionary& values) { return *platform::plist::encode(Value(values), platform::plist::Format::Binary); }

// The device's own requests wait for their replies by identifier: a reply ends its request
// once, whatever comes after it for the same request or for one nobody sent is dropped, and
// only the kinds the phone answers wait at all.
TEST(UpdateSideTest, TheDevicesOwnRequestsTakeTheirOneReplyByIdentifier) {
  UpdateSide side;
  auto outbox = std::make_shared<RecordingOutbox>();

  EXPECT_EQ(update(side, outbox, {"raw", "RetrieveSsoToken"}), "ok id=request-1");
  EXPECT_EQ(update(side, outbox, {"garbage"}), "ok id=request-2");
  EXPECT_EQ(update(side, outbox, {"raw", "DownloadProgress"}), "ok id=request-3");
  EXPECT_EQ(outbox->expectsResponse, (std::vector<bool>{true, true, false}));
  // Requests and notes leave as messages, critically; the garbage as data, at the link's own.
  using Kind = platform::messaging::wire::PayloadKind;
  EXPECT_EQ(outbox->priorities, (std::vector<std::int64_t>{300, 200, 300}));
  EXPECT_EQ(outbox->kinds, (std::vector<Kind>{Kind::Message, Kind::Data, Kind::Message}));

  side.handleMessage(replyTo("request-9", plistOf({{"SsoToken", Value("stray")}})), outbox);
  EXPECT_EQ(update(side, outbox, {"reply", "RetrieveSsoToken"}), "none") << "a reply to nothing sent was taken";

  side.handleMessage(replyTo("request-1", plistOf({{"Note", Value("first")}})), outbox);
  side.handleMessage(replyTo("request-1", plistOf({{"Note", Value("second")}})), outbox);
  EXPECT_EQ(update(side, outbox, {"reply", "RetrieveSsoToken"}), "ok Note=first");

  side.handleMessage(replyTo("request-2", Data{'n', 'o', 'p', 'e'}), outbox);
  EXPECT_EQ(update(side, outbox, {"reply", "garbage"}), "garbage");

  side.handleMessage(replyTo("request-3", plistOf({{"Note", Value("unasked")}})), outbox);
  EXPECT_EQ(update(side, outbox, {"reply", "DownloadProgress"}), "none") << "a note waited for a reply";

  // A request that never left waits for nothing: a reply quoting an empty identifier finds none.
  outbox->down = true;
  EXPECT_EQ(update(side, outbox, {"fetch-doc", "https://docs.example.invalid/"}), "error the link is down");
  side.handleMessage(replyTo("", plistOf({{"Note", Value("late")}})), outbox);
  EXPECT_EQ(update(side, outbox, {"reply", "FetchDocumentation"}), "none");

  // Every reply came in through the endpoint: the four nobody waited for are the ones it
  // could not match, and no request waits any more.
  EXPECT_EQ(side.endpoint().unmatched(), 4u);
  EXPECT_EQ(side.endpoint().matcher().pendingCount(), 0u);
}

}  // namespace
}  // namespace wristsim::update_side
