// Runs in its own executable: the environment is read at the first entry of the process,
// so nothing may log before this test sets it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/log/CaptureSink.h"
#include "platform/log/Log.h"
#include "platform/log/tests/TempDirectory.h"

namespace platform::log {
namespace {

TEST(LogEnvironmentTest, LevelPrivacyAndFileComeFromTheEnvironment) {
  testing::TempDirectory root;
  setenv("DEVICE_ROOT", root.path().c_str(), 1);
  setenv("LOG_LEVEL", "debug", 1);
  setenv("LOG_PRIVATE", "1", 1);
  setenv("LOG_FILE", "/var/log/env-test.log", 1);

  CaptureSink capture;
  Logger::get("com.orvek.test", "env").debug("secret %@", std::string("value"));

  EXPECT_EQ(minimumLevel(), Level::Debug);
  EXPECT_TRUE(showPrivate());
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"secret value"});
  setLogFile(std::nullopt);
  std::string text = testing::readFile(root.path() / "var/log/env-test.log");
  EXPECT_TRUE(text.ends_with("<Debug> secret value\n")) << text;

  // A later explicit setting wins over the environment.
  setMinimumLevel(Level::Error);
  EXPECT_EQ(minimumLevel(), Level::Error);
}

}  // namespace
}  // namespace platform::log
