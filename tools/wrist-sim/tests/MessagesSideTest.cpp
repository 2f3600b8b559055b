#include "tools/wrist-sim/messages/MessagesSide.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemons/relays/messages-relay/Common/PRPeerProtocol.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {
namespace {

namespace mr = messagesrelay;
using platform::Data;

class QuietOutbox final : public Outbox {
 public:
  std::string respond(const Message&, Data, SendParameters) override { return {}; }
  std::string send(const std::string&, std::uint16_t, Data, SendParameters) override { return {}; }
};

std::string ask(MessagesSide& side, const std::string& what) {
  ControlCommand command;
  command.verb = ControlCommand::Verb::Messages;
  command.arguments = {what};
  return side.control(command, nullptr).value_or("(not taken)");
}

Message messageOf(const std::string& service, std::uint16_t type, Data payload) {
  Message message;
  message.service = service;
  message.type = type;
  message.identifier = "m-" + std::to_string(type);
  message.payload = std::move(payload);
  return message;
}

Data saltOf(Data salt) {
  mr::VeskMessagesProtoSyncDeviceSalt record;
  record.deviceSalt = std::move(salt);
  return record.encode();
}

// Each message reaches the device's side by its service and type as the definitions name
// them; the same bytes under another service or type, or bytes that do not read, are
// counted as ignored and change nothing.
TEST(MessagesSideTest, TakesEachMessageByItsServiceAndTypeAndCountsTheRestAsIgnored) {
  const Data truncated{0x0a, 0x05};  // a field that claims five bytes and holds none
  struct Case {
    const char* what;
    Message message;
    const char* salt;
    const char* removals;
    const char* ignored;
  };
  const std::vector<Case> cases{
      {"the salt", messageOf(mr::kPRClassAService, mr::PRClassAProtocol::kSyncDeviceSalt.type, saltOf({0xb7, 0x01})),
       "ok b701", "ok 0", "ok 0"},
      {"a salt record without its salt", messageOf(mr::kPRClassAService, mr::kPRSyncDeviceSaltType, Data{}), "ok none",
       "ok 0", "ok 1"},
      {"a salt that does not read", messageOf(mr::kPRClassAService, mr::kPRSyncDeviceSaltType, truncated), "ok none",
       "ok 0", "ok 1"},
      {"the salt on the class-C service", messageOf(mr::kPRClassCService, mr::kPRSyncDeviceSaltType, saltOf({0x01})),
       "ok none", "ok 0", "ok 1"},
      {"the removal", messageOf(mr::kPRClassCService, mr::PRClassCProtocol::kRemoveDynamicDictionaries.type, Data{}),
       "ok none", "ok 1", "ok 0"},
      {"a removal that does not read", messageOf(mr::kPRClassCService, mr::kPRRemoveDynamicDictionariesType, truncated),
       "ok none", "ok 0", "ok 1"},
      {"the removal on the class-A service", messageOf(mr::kPRClassAService, mr::kPRRemoveDynamicDictionariesType, Data{}),
       "ok none", "ok 0", "ok 1"},
      {"a type nobody sends", messageOf(mr::kPRClassCService, 9, Data{}), "ok none", "ok 0", "ok 1"},
  };
  const auto folder = std::filesystem::temp_directory_path() / "messages-side-test";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessagesSide side(folder);
    side.handleMessage(c.message, std::make_shared<QuietOutbox>());
    EXPECT_EQ(ask(side, "salt"), c.salt);
    EXPECT_EQ(ask(side, "removals"), c.removals);
    EXPECT_EQ(ask(side, "ignored"), c.ignored);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace wristsim
