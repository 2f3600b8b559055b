#include "platform/base/instance/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/log/Log.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

// The exits happen in a child process of the death test (forked, so it shares the device
// root); the parent holds the lock.
TEST(SingleInstanceTest, ASecondHolderOfTheStateFolderLogsWhyAndExits) {
  platform::testing::TemporaryDeviceRoot root("single-instance");
  auto& log = log::Logger::get("com.example.widgets", "daemon");
  const fs::path state = devicePath("/var/mobile/Library/Widgets");

  // A free folder is made and held; the process goes on.
  EXPECT_EXIT(
      {
        holdStateFolderOrExit("widgetd", state, log);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_TRUE(isDirectory(state));

  auto held = lockDirectory(state);
  ASSERT_TRUE(held.ok());
  EXPECT_EXIT(holdStateFolderOrExit("widgetd", state, log), ::testing::ExitedWithCode(EXIT_FAILURE),
              "Another widgetd serves this device root \\(its state folder .*Widgets is locked");
  // A folder that cannot be made is no reason to run unlocked either.
  ASSERT_TRUE(writeAtomically(devicePath("/var/mobile/Library/NotAFolder"), Data{}, DataProtection::None).ok());
  EXPECT_EXIT(holdStateFolderOrExit("widgetd", devicePath("/var/mobile/Library/NotAFolder/State"), log),
              ::testing::ExitedWithCode(EXIT_FAILURE), "widgetd cannot lock its state folder");
}

}  // namespace
}  // namespace platform::files
