#include "platform/base/instance/SingleInstance.h"

#include <sys/wait.h>
#include <unistd.h>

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

// A process that holds the folder until a byte comes on the pipe it is given, then ends.
pid_t holderUntilAByte(const fs::path& state, int& go) {
  int ends[2], held[2];
  if (pipe(ends) != 0 || pipe(held) != 0) return -1;
  const pid_t holder = fork();
  if (holder == 0) {
    close(ends[1]);
    close(held[0]);
    auto lock = lockDirectory(state);
    char byte = lock.ok() ? 'h' : 'f';
    if (write(held[1], &byte, 1) != 1) std::_Exit(2);
    (void)!read(ends[0], &byte, 1);
    std::_Exit(0);
  }
  close(ends[0]);
  close(held[1]);
  char byte = 0;
  const bool holds = read(held[0], &byte, 1) == 1 && byte == 'h';
  close(held[0]);
  go = ends[1];
  return holds ? holder : -1;
}

// The bus starts a daemon for a name its previous process has let go while that process
// still ends: the new one waits for the folder rather than fail the start. A holder that
// does not end still makes it leave, once the wait is over.
TEST(SingleInstanceTest, ADaemonTheBusStartedWaitsForTheHolderThatEnds) {
  platform::testing::TemporaryDeviceRoot root("single-instance-bus");
  auto& log = log::Logger::get("com.example.widgets", "daemon");
  const fs::path state = devicePath("/var/mobile/Library/Widgets");
  ASSERT_EQ(setenv("DBUS_STARTER_ADDRESS", "unix:path=/nonexistent/bus", 1), 0);

  int go = -1;
  pid_t holder = holderUntilAByte(state, go);
  ASSERT_GT(holder, 0);
  EXPECT_EXIT(
      {
        // The holder is told to end as this start begins, as the previous process is
        // still closing its files when the bus starts the next one.
        if (write(go, "g", 1) != 1) std::_Exit(4);
        holdStateFolderOrExit("widgetd", state, log);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  close(go);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);

  holder = holderUntilAByte(state, go);
  ASSERT_GT(holder, 0);
  EXPECT_EXIT(holdStateFolderOrExit("widgetd", state, log), ::testing::ExitedWithCode(EXIT_FAILURE),
              "Another widgetd serves this device root");
  ASSERT_EQ(write(go, "g", 1), 1);
  close(go);
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  unsetenv("DBUS_STARTER_ADDRESS");
}

}  // namespace
}  // namespace platform::files
