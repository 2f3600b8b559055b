// phone-settings run by its runner on a private bus with health-service: Privacy > Health
// lists the app that asked for health data, and turning off its reading of steps is kept
// by health-service as status 102 before the script ends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace {

namespace fs = std::filesystem;
using platform::health::SMHealthServiceInterface;

class PhoneSettingsProgramTest : public platform::ipc::testing::PrivateBusTest {};

// Sets up a device root, runs the real program on a script and then checks the service's own
// record, so the switch is followed from the tap to the stored status. The bundle and the app must
// be in place before the program starts, since it looks for them itself.
TEST_F(PhoneSettingsProgramTest, PrivacyHealthTurnsOffAnAppsReadingOfStepsInHealthService) {
  const fs::path root = platform::files::deviceRoot();
  const fs::path privacy = platform::files::devicePath("/System/Library/PreferenceBundles/Privacy");
  fs::create_directories(privacy);
  fs::copy(VEILMONT_BUNDLE_PATH, privacy / "Veilmont.bundle", fs::copy_options::recursive);
  // Bundles are opened only from folders nobody but their owner may write.
  for (const auto& entry : fs::recursive_directory_iterator(platform::files::devicePath("/System")))
    fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  // The recursive iterator visits what lies inside the folder but not the folder itself, so
  // /System needs its own call.
  fs::permissions(platform::files::devicePath("/System"), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  const fs::path app = root / "staging" / "Tallyo.app";
  fs::create_directories(app);
  // The stream is a temporary, closed at the end of this statement, so the plist is fully on disk
  // before registerBundle reads it.
  std::ofstream(app / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                       "<key>CFBundleIdentifier</key><string>com.example.Tallyo</string>"
                                       "<key>CFBundleDisplayName</key><string>Tallyo</string></dict></plist>";
  ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(app).ok());
  auto store = platform::health::SMHealthStore::create();
  // Gives the app a StepCount record before the run; without one the Health page would have no
  // Tallyo row for the script to open.
  ASSERT_TRUE(store->client()
                  .call(SMHealthServiceInterface::kSetAuthorization, std::string("com.example.Tallyo"), std::string("StepCount"),
                        true, true)
                  .ok());

  const fs::path script = root / "privacy.txt";
  // Each await holds the script until the service's data has reached the screen. The authorization
  // line comes after the switch and fails the run unless status 102 is stored within 30 seconds.
  std::ofstream(script) << "row Privacy\nfinish\nrow Health\nfinish\nawait text:Tallyo 30\nrow Tallyo\nfinish\n"
                           "await id:READ_StepCount.switch 30\nswitch id:READ_StepCount.switch\n"
                           "authorization com.example.Tallyo StepCount 102 30\nsnapshot health-app\n";
  const fs::path snapshots = root / "snapshots";
  // Single quotes keep paths with spaces whole in the shell. Only standard output is captured;
  // standard error is dropped.
  const std::string command = "'" + std::string(PHONE_SETTINGS_PATH) + "' '" + root.string() + "' --script '" +
                              script.string() + "' --snapshots '" + snapshots.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // The output was read to its end first, so the program cannot block on a full pipe while pclose
  // waits for it.
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("phone-settings: com.example.Tallyo StepCount 102"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(snapshots / "health-app.png"));

  // Asked through the test's own store, so the result does not rest on what the program printed.
  auto listed = store->client().call(SMHealthServiceInterface::kAuthorizationSources);
  ASSERT_TRUE(listed.ok()) << listed.error().description();
  // An assertion rather than an expectation, because the next line takes the first element.
  ASSERT_EQ(listed->size(), 1u);
  const auto* source = &listed->at(0);
  EXPECT_EQ(source->name, "Tallyo");
  // The status has become 102 while both flags keep the true they were set with above.
  EXPECT_EQ(source->authorizationRecords.at("StepCount"), (platform::health::SMAuthorizationRecord{102, true, true}));
}

}  // namespace
