#include "tools/wrist-sim/Options.h"

#include <gtest/gtest.h>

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
