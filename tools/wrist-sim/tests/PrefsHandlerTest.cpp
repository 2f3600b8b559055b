#include "tools/wrist-sim/prefs/PrefsHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace wristsim {
namespace {

using platform::Dictionary;
using platform::Value;

Message keyedSync(const std::string& identifier, Dictionary values, std::vector<std::string> removed = {}) {
  platform::prefsync::ZPSSyncEntry entry{identifier, "6E0F6C29-6B1B-4C7E-9C5D-1A1E2B3C4D5E", "com.example.face",
                                         std::move(values), std::move(removed)};
  Message message;
  message.service = kPrefsService;
  message.payloadKind = platform::messaging::wire::PayloadKind::Message;
  message.payload = *platform::plist::encode(Value(entry.toDictionary()), platform::plist::Format::Binary);
  return message;
}

std::string prefs(PrefsHandler& handler) {
  ControlCommand command;
  command.verb = ControlCommand::Verb::Prefs;
  command.arguments = {"com.example.face"};
  return handler.control(command, nullptr).value_or("(not taken)");
}

// An entry sent again after its acknowledgement was lost is applied once, also by a
// device that restarted in between; what does not decode changes nothing.
TEST(PrefsHandlerTest, AppliesEachEntryOnceAcrossRestartsAndIgnoresGarbage) {
  platform::testing::TemporaryDeviceRoot root("wrist-prefs");
  {
    PrefsHandler handler;
    handler.handleMessage(keyedSync("e1", {{"Color", Value("blue")}, {"Size", Value(3)}}), nullptr);
    handler.handleMessage(keyedSync("e1", {{"Color", Value("blue")}, {"Size", Value(3)}}), nullptr);
    EXPECT_EQ(prefs(handler), "ok count=2 applied=2 Color=\"blue\" Size=3");
  }
  // Killed in the middle of a later save: its temporary stays behind, the store as it was.
  const auto leftover = platform::files::devicePath("/wrist-sim/prefs/.store.plist.tmp-Ab12Cd");
  { std::ofstream(leftover) << "half"; }
  PrefsHandler restarted;
  restarted.handleMessage(keyedSync("e1", {{"Color", Value("blue")}}), nullptr);
  restarted.handleMessage(keyedSync("e2", {}, {"Size"}), nullptr);
  Message garbage = keyedSync("e3", {{"Color", Value("red")}});
  garbage.payload.assign(12, 0xFF);
  restarted.handleMessage(garbage, nullptr);
  EXPECT_EQ(prefs(restarted), "ok count=1 applied=3 Color=\"blue\"");
  EXPECT_FALSE(std::filesystem::exists(leftover)) << "a killed save's temporary stayed behind";

  std::ifstream in(platform::files::devicePath("/wrist-sim/prefs/journal"));
  std::string journal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(journal,
            "set e1 com.example.face Color\nset e1 com.example.face Size\nagain e1\nagain e1\n"
            "remove e2 com.example.face Size\n");
}

class SentOutbox final : public Outbox {
 public:
  std::string respond(const Message&, platform::Data, SendParameters) override { return {}; }
  std::string send(const std::string&, std::uint16_t, platform::Data payload, SendParameters) override {
    sent.push_back(std::move(payload));
    return "sent-" + std::to_string(sent.size());
  }
  std::vector<platform::Data> sent;
};

// A key the device changes itself is held by it, across a restart, as well as sent to the
// phone: the phone takes it, so a device that forgot it would differ from the phone.
TEST(PrefsHandlerTest, TheDevicesOwnChangeIsHeldAsWellAsSent) {
  platform::testing::TemporaryDeviceRoot root("wrist-prefs");
  auto outbox = std::make_shared<SentOutbox>();
  ControlCommand write;
  write.verb = ControlCommand::Verb::Prefs;
  write.arguments = {"write", "com.example.face", "Color", "\"green\""};
  {
    PrefsHandler handler;
    handler.handleMessage(keyedSync("e1", {{"Size", Value(3)}}), outbox);
    EXPECT_EQ(handler.control(write, outbox).value_or(""), "ok sent=sent-1");
    EXPECT_EQ(prefs(handler), "ok count=2 applied=1 Color=\"green\" Size=3");
    // Without a link nothing is sent, and nothing changes.
    write.arguments[3] = "\"red\"";
    EXPECT_EQ(handler.control(write, nullptr).value_or(""), "error the link is down");
  }
  ASSERT_EQ(outbox->sent.size(), 1u);
  PrefsHandler restarted;
  EXPECT_EQ(prefs(restarted), "ok count=2 applied=1 Color=\"green\" Size=3");
  const auto domains = restarted.domains();
  ASSERT_TRUE(domains.get("com.example.face").asDictionary());
  EXPECT_EQ(domains.get("com.example.face").asDictionary()->get("Color").stringValue(), "green");
}

}  // namespace
}  // namespace wristsim
