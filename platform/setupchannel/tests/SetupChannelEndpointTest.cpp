#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/messaging/peer/Endpoint.h"
#include "platform/setupchannel/SetupChannel.h"

namespace platform::setupchannel {
namespace {

// The client takes only the wrist device's own reports, each by its type and only when its
// record reads; what the phone itself sends, or a type nobody sends, reaches no one.
TEST(SetupChannelEndpointTest, TheClientTakesTheWristDevicesReportsByTypeAndRecord) {
  std::vector<std::uint16_t> reported;
  auto end = SetupChannelClient::makeEndpoint(nullptr, [&](std::uint16_t type) { reported.push_back(type); });
  const Data event = encodeRecord(WristEventRecord{});
  struct Case {
    std::uint16_t type;
    Data payload;
    bool taken;
  };
  const std::vector<Case> cases{
      {SetupChannel::kPasscodeCreated.type, event, true},
      {SetupChannel::kPasscodeFailed.type, event, true},
      {SetupChannel::kUnlockPairingComplete.type, event, true},
      {SetupChannel::kUnlockPairingComplete.type, Data{0x62, 0x6f}, false},  // no property list
      {SetupChannel::kPushPageType.type, encodeRecord(PageTypeRecord{3}), false},
      {41, event, false},
  };
  std::vector<std::uint16_t> expected;
  for (const auto& c : cases) {
    messaging::peer::Envelope envelope;
    envelope.type = c.type;
    envelope.payload = c.payload;
    EXPECT_EQ(end->receive(envelope), c.taken) << "type " << c.type;
    if (c.taken) expected.push_back(c.type);
  }
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(end->undecodable().size(), 1u);
}

}  // namespace
}  // namespace platform::setupchannel
