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

Removal removeApp() {
  Removal run;
  purgavon::PurgavonEnvironment env;
  env.purgeLocalAssets = [&] { run.calls.push_back("assets"); };
  env.installServiceCleanup = [&] { run.calls.push_back("install"); };
  env.faceLibraryCleanup = [&] { run.calls.push_back("faces"); };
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

}  // namespace
