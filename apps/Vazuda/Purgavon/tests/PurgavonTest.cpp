// Purgavon's clean-up over a device root of its own: every step runs, missing things are
// no failure, and what could not be removed is reported rather than answered as success.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/Vazuda/Purgavon/HLNAppRemovalService.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::Value;

const std::vector<std::string> kDomains = {"com.orvek.Vazuda",       "com.orvek.vesksystemsettings",
                                           "com.orvek.veskprefsyncd", "com.orvek.gorvand",
                                           "com.orvek.VeskRegistry",  "com.orvek.VeskRegistry.ZRRootCommander.volatile",
                                           "com.orvek.veskovari"};
const std::vector<std::string> kPaths = {"/var/mobile/Library/Caches/VazudaIconCache", "/var/mobile/Library/VeskPreferencesSync",
                                         "/var/mobile/Library/DeviceRegistry", "/var/mobile/Library/DeviceRegistry.state",
                                         "/var/mobile/Library/Caches/com.orvek.VeskQuenby"};

struct Removal {
  std::vector<std::string> calls;
  int replies = 0;
  std::optional<Error> answer;
};

// `failing` names the clean-up that reports something left.
Removal removeApp(const std::string& failing = "") {
  Removal run;
  purgavon::PurgavonEnvironment env;
  auto cleanup = [&](const char* name) {
    return [&run, &failing, name]() -> std::optional<std::string> {
      run.calls.push_back(name);
      if (failing == name) return std::string("busy: ") + name;
      return std::nullopt;
    };
  };
  env.purgeLocalAssets = cleanup("assets");
  env.installServiceCleanup = cleanup("install");
  env.faceLibraryCleanup = cleanup("faces");
  env.pause = [] {};
  purgavon::HLNAppRemovalService(env).removeAppWithReply([&](std::optional<Error> error) {
    ++run.replies;
    run.answer = std::move(error);
  });
  return run;
}

std::size_t keysLeft(const std::string& domain) {
  (void)platform::UserDefaults::shared().synchronize(domain);
  return platform::UserDefaults::shared().copyKeyList(domain).size();
}

TEST(PurgavonTest, RemovesEveryDomainAndPathAndSucceedsWhenNothingIsThere) {
  platform::testing::TemporaryDeviceRoot root("purgavon");
  for (const auto& domain : kDomains) ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("kept", Value(1), domain));
  for (const auto& path : kPaths) {
    fs::create_directories(platform::files::devicePath(path) / "inner");
    std::ofstream(platform::files::devicePath(path) / "inner/file") << "x";
  }
  Removal run = removeApp();
  EXPECT_EQ(run.replies, 1);
  EXPECT_FALSE(run.answer);
  EXPECT_EQ(run.calls, (std::vector<std::string>{"assets", "install", "faces"}));
  for (const auto& domain : kDomains) EXPECT_EQ(keysLeft(domain), 0u) << domain;
  for (const auto& path : kPaths) EXPECT_FALSE(fs::exists(platform::files::devicePath(path))) << path;

  // Again, with everything gone already.
  run = removeApp();
  EXPECT_EQ(run.replies, 1);
  EXPECT_FALSE(run.answer);
}

TEST(PurgavonTest, APathThatCannotBeRemovedIsReportedAndTheOtherStepsStillRun) {
  platform::testing::TemporaryDeviceRoot root("purgavon");
  // "Caches" is a file, so nothing under it can be removed.
  fs::create_directories(platform::files::devicePath("/var/mobile/Library"));
  std::ofstream(platform::files::devicePath("/var/mobile/Library/Caches")) << "not a folder";
  fs::create_directories(platform::files::devicePath("/var/mobile/Library/DeviceRegistry"));
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("kept", Value(1), "com.orvek.veskovari"));
  Removal run = removeApp();
  EXPECT_EQ(run.replies, 1);
  ASSERT_TRUE(run.answer);
  EXPECT_EQ(run.answer->domain(), purgavon::kPurgavonErrorDomain);
  const std::string text = run.answer->description();
  EXPECT_NE(text.find("VazudaIconCache"), std::string::npos) << text;
  EXPECT_NE(text.find("com.orvek.VeskQuenby"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(platform::files::devicePath("/var/mobile/Library/DeviceRegistry")));
  EXPECT_EQ(keysLeft("com.orvek.veskovari"), 0u);
  EXPECT_EQ(run.calls.size(), 3u);
}

// A service's clean-up that left something is a failure of the removal, named in its
// answer; the steps after it still run.
TEST(PurgavonTest, AServiceCleanupThatLeftSomethingIsReportedAndTheRestStillRuns) {
  platform::testing::TemporaryDeviceRoot root("purgavon");
  for (const char* failing : {"assets", "install", "faces"}) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("kept", Value(1), "com.orvek.veskovari"));
    Removal run = removeApp(failing);
    EXPECT_EQ(run.replies, 1) << failing;
    ASSERT_TRUE(run.answer) << failing;
    EXPECT_NE(run.answer->description().find(std::string("busy: ") + failing), std::string::npos) << run.answer->description();
    EXPECT_EQ(run.calls, (std::vector<std::string>{"assets", "install", "faces"})) << failing;
    EXPECT_EQ(keysLeft("com.orvek.veskovari"), 0u) << failing;
  }
}

}  // namespace
