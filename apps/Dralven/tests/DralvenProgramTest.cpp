// The Dralven program itself, run by its runner with scripts, killed in the middle of a
// preference write.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace {

struct Run {
  int status = -1;
  std::string out;
};

Run runDralven(const std::string& root, const std::string& script, const std::string& environment = {}) {
  const std::string scriptPath = root + "/script.txt";
  std::ofstream(scriptPath) << script;
  const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS " + environment + " '" + DRALVEN_APP_PATH + "' '" + root +
                              "' --script '" + scriptPath + "' --snapshots '" + root + "/snapshots' 2>/dev/null";
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
  run.status = ::pclose(pipe);
  return run;
}

}  // namespace

TEST(DralvenProgramTest, AKillInThePreferenceWriteLeavesTheOldPreferencesWhole) {
  platform::testing::TemporaryDeviceRoot root("dralven-program");
  const std::string r = root.path().string();
  auto first = runDralven(r, "tap id:key.5\ntap id:key.5\ntap id:key.5\ntap id:key.0\ntap id:key.1\ntap id:key.0\n"
                             "tap id:key.0\ntap id:key.1\ntap id:key.4\ntap id:key.2\ntap id:call\nbackground\n");
  ASSERT_TRUE(WIFEXITED(first.status)) << first.out;
  const auto plistPath = root.path() / "var/mobile/Library/Preferences/com.orvek.dralven.plist";
  ASSERT_TRUE(platform::files::fileExists(plistPath)) << first.out;

  // Typing clears the number kept for redial: that write is cut short by a kill.
  auto killed = runDralven(r, "tap id:key.7\n", "DEVICE_TEST_KILL_POINT=write:com.orvek.dralven.plist:wrote-half");
  ASSERT_TRUE(WIFSIGNALED(killed.status) || (WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 137)) << killed.out;
  auto bytes = platform::files::readFile(plistPath);
  ASSERT_TRUE(bytes.ok());
  auto decoded = platform::plist::decode(*bytes);
  ASSERT_TRUE(decoded.ok()) << "the preferences are not whole";
  EXPECT_EQ((*decoded->asDictionary())["DialerSavedNumber"].stringValue(), "5550100142");
  EXPECT_EQ((*decoded->asDictionary())["PHLastTabTypeKey"].int64Value(), 4);  // the keypad, written as it went away

  // The next launch recalls it on an empty display.
  auto third = runDralven(r, "tap id:call\n");
  EXPECT_NE(third.out.find("display: (555) 010-0142"), std::string::npos) << third.out;
}

TEST(DralvenProgramTest, ADamagedPreferenceFileIsSetAsideAndTheKeypadServesOn) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-damaged");
  const std::string r = root.path().string();
  const auto folder = root.path() / "var/mobile/Library/Preferences";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "com.orvek.dralven.plist") << "not a property list";
  auto run = runDralven(r, "tap id:key.5\ntap id:call\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  bool setAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("com.orvek.dralven.plist") != std::string::npos && name != "com.orvek.dralven.plist" && name[0] != '.') {
      std::ifstream in(entry.path());
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      setAside = setAside || kept == "not a property list";
    }
  }
  EXPECT_TRUE(setAside);
  EXPECT_NE(run.out.find("display: 5"), std::string::npos);
}
