#include "tools/wrist-sim/Options.h"

#include <gtest/gtest.h>

#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {
namespace {

TEST(OptionsTest, ReadsTheIdentityRadioHandlersAndStartCommands) {
  auto options = parseOptions({"--state-dir", "/tmp/w", "--bluetooth-uuid", "0F6A1C1E-5E2B-4D7A-9C41-3B8E2F6D7A10",
                               "--name", "Ferro", "--os-version", "9.1.2", "--no-radio", "--handle",
                               "com.x.classc=echo", "-x", "drop com.x", "--execute", "disconnect"});
  ASSERT_TRUE(options.ok()) << options.error().description();
  EXPECT_EQ(options->mode, Options::Mode::Run);
  EXPECT_EQ(options->config.stateDirectory, "/tmp/w");
  EXPECT_EQ(options->controlSocket, "/tmp/w/control.sock");
  EXPECT_EQ(options->config.identity.bluetoothUUID->string(), "0F6A1C1E-5E2B-4D7A-9C41-3B8E2F6D7A10");
  EXPECT_EQ(options->config.identity.name, "Ferro");
  EXPECT_EQ(options->config.identity.osVersion, "9.1.2");
  EXPECT_FALSE(options->config.radio);
  ASSERT_EQ(options->handlers.size(), 1u);
  EXPECT_EQ(options->handlers[0], (std::pair<std::string, std::string>{"com.x.classc", "echo"}));
  EXPECT_EQ(options->config.startCommands, (std::vector<std::string>{"drop com.x", "disconnect"}));
}

TEST(OptionsTest, RenderPatternNamesItsFile) {
  auto options = parseOptions({"--advertise-name", "Brindle 7F3A", "--render-pattern", "/tmp/pattern.420f"});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->mode, Options::Mode::RenderPattern);
  EXPECT_EQ(options->patternFile, "/tmp/pattern.420f");
  EXPECT_FALSE(parseOptions({"--render-pattern"}).ok());
}

TEST(OptionsTest, CtlJoinsTheCommandWords) {
  auto options = parseOptions({"ctl", "--control", "/tmp/c.sock", "delay", "2", "com.x"});
  ASSERT_TRUE(options.ok()) << options.error().description();
  EXPECT_EQ(options->mode, Options::Mode::Control);
  EXPECT_EQ(options->controlSocket, "/tmp/c.sock");
  EXPECT_EQ(options->controlCommand, "delay 2 com.x");
}

// Before the command, --until and --for say what answer to wait for and how long; after it
// they are words of the command.
TEST(OptionsTest, CtlWaitsForAnAnswerOnlyWhenAskedBeforeTheCommand) {
  auto waiting = parseOptions({"ctl", "--control", "/tmp/c.sock", "--until", " shown=9 ", "--for", "600", "setup-status"});
  ASSERT_TRUE(waiting.ok()) << waiting.error().description();
  EXPECT_EQ(waiting->controlCommand, "setup-status");
  EXPECT_EQ(waiting->controlUntil, " shown=9 ");
  EXPECT_EQ(waiting->controlFor, 600.0);
  auto plain = parseOptions({"ctl", "--control", "/tmp/c.sock", "set-property", "--until", "x"});
  ASSERT_TRUE(plain.ok()) << plain.error().description();
  EXPECT_EQ(plain->controlCommand, "set-property --until x");
  EXPECT_FALSE(plain->controlUntil);
  EXPECT_EQ(plain->controlFor, 30.0);
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"ctl", "--until", "", "status"}, {"ctl", "--until", "ok", "--for", "soon", "status"},
           {"ctl", "--until", "ok", "--for", "0", "status"}, {"ctl", "--until", "ok", "--for", "-2", "status"},
           {"ctl", "--until", "ok"}, {"ctl", "--for"}}) {
    EXPECT_FALSE(parseOptions(bad).ok()) << bad.size() << " words, the third: " << (bad.size() > 2 ? bad[2] : "");
  }
}

// Capabilities by name or UUID become the one property announcement, each once, in order.
TEST(OptionsTest, CapabilitiesAreAnnouncedByNameOrUuid) {
  const struct {
    const char* list;
    const char* command;
  } cases[] = {
      {"nfc", "set-property capabilities uuids:97181DA3-0809-43D6-9559-3FDBC5629F62"},
      {"wheelchair,elevation,wheelchair",
       "set-property capabilities uuids:E5E86144-6C47-4545-8F52-A5D468C1DA85,D1DBCF21-D875-4EA8-B63E-8182578C0B0C"},
      {"sos,4aa3ff3b-3224-42e6-995e-481f49ae9260,music-autostart",
       "set-property capabilities uuids:1171F09A-B15F-4C2C-A315-1A7A125CA54F,4AA3FF3B-3224-42E6-995E-481F49AE9260,"
       "66DE554B-3959-40C7-88B1-81E8481E3B84"},
  };
  for (const auto& c : cases) {
    auto options = parseOptions({"--capabilities", c.list});
    ASSERT_TRUE(options.ok()) << c.list << ": " << options.error().description();
    EXPECT_EQ(options->config.startCommands, std::vector<std::string>{c.command}) << c.list;
    // What the device carries out at its start reads as the command it is.
    EXPECT_TRUE(parseControlCommand(c.command).ok()) << c.list;
  }
  for (const char* list : {"", "nfc,", "teleport", "nfc,,elevation", "00000000-0000-0000-0000-000000000000"})
    EXPECT_FALSE(parseOptions({"--capabilities", list}).ok()) << "\"" << list << "\"";
}

TEST(OptionsTest, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> bad = {
      {"--name"},
      {"--bluetooth-uuid", "not-a-uuid"},
      {"--bluetooth-uuid", "00000000-0000-0000-0000-000000000000"},
      {"--service-uuid", "x"},
      {"--os-version", "nine"},
      {"--handle", "com.x"},
      {"--handle", "=echo"},
      {"--handle", "com.x=teleport"},
      {"-x", "explode"},
      {"--frobnicate"},
      {"ctl"},
  };
  for (const auto& arguments : bad) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
    EXPECT_FALSE(parseOptions(arguments).ok());
  }
}

}  // namespace
}  // namespace wristsim
