// Folwick loaded for real: health-service on a private bus finds the sealed bundle in its
// plug-in folder and asks store-service to install the activity app; killed while the
// install runs, the next health-service finds the app installed and asks nothing, so it is
// installed once; a bundle changed after sealing is never loaded.
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/plugins/HDPlugin.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/storeclient/install/SSSystemAppInstallRequest.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using platform::files::devicePath;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t lines(const fs::path& path) {
  const std::string text = readFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Until `done` holds, or a loaded machine's 60 s have passed.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

class FolwickProgramTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    const fs::path plugins = devicePath(platform::health::kHDPluginsFolder);
    fs::create_directories(plugins);
    fs::copy(FOLWICK_BUNDLE_DIR, plugins / "Folwick.bundle", fs::copy_options::recursive);
    const fs::path catalogue = devicePath(platform::storeclient::kSSSystemAppsCatalogPath);
    fs::create_directories(catalogue.parent_path());
    std::ofstream(catalogue) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>com.orvek.Fitness</key><string>/bin/true</string></dict></plist>\n";
    // No registry daemon on this bus: the user default stands for the paired watch.
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("ForceInstallActivityApp", platform::Value(true), "com.orvek.healthd").ok());
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.healthd").ok());
    requests_ = devicePath("/var/mobile/Library/StoreServices/requests.txt");
    installs_ = devicePath("/var/mobile/Library/StoreServices/installs.txt");
  }
  void startHealthService(const std::string& log) {
    ::setenv("LOG_FILE", log.c_str(), 1);
    ASSERT_TRUE(health_.start({HEALTH_SERVICE_PATH}));
    ::unsetenv("LOG_FILE");
  }

  platform::testing::ChildProcess health_;
  fs::path requests_, installs_;
};

TEST_F(FolwickProgramTest, InstallsTheActivityAppOnceAlsoWhenHealthServiceIsKilledMidRequest) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("InstallDelay", platform::Value(2.0), "com.orvek.storeservice").ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.storeservice").ok());
  startHealthService("/var/log/health-first.log");
  ASSERT_TRUE(eventually([&] { return lines(requests_) == 1; })) << readFile(devicePath("/var/log/health-first.log"));
  EXPECT_NE(readFile(devicePath("/var/log/health-first.log")).find("Loaded plug-in com.orvek.FolwickPlugin (Folwick.bundle)"),
            std::string::npos);
  // Killed while the store installs.
  ASSERT_EQ(::kill(health_.pid(), SIGKILL), 0);
  health_.wait();
  ASSERT_TRUE(eventually([&] { return lines(installs_) == 1; }));
  EXPECT_TRUE(platform::apps::RHVApplications::applicationIsInstalled("com.orvek.Fitness"));

  startHealthService("/var/log/health-second.log");
  const fs::path second = devicePath("/var/log/health-second.log");
  ASSERT_TRUE(eventually([&] {
    return readFile(second).find("Devices paired and Activity is already installed, nothing to do.") != std::string::npos;
  })) << readFile(second);
  EXPECT_EQ(lines(requests_), 1u);
  EXPECT_EQ(lines(installs_), 1u);
  health_.stop();
}

TEST_F(FolwickProgramTest, ABundleChangedAfterSealingIsNotLoaded) {
  std::ofstream(devicePath(platform::health::kHDPluginsFolder) / "Folwick.bundle" / "Info.plist", std::ios::app) << "\n";
  startHealthService("/var/log/health-tampered.log");
  const fs::path log = devicePath("/var/log/health-tampered.log");
  ASSERT_TRUE(eventually([&] { return readFile(log).find("Plug-in Folwick.bundle skipped: ") != std::string::npos; }))
      << readFile(log);
  // health-service serves on.
  const std::string listed = platform::testing::commandOutput(std::string(HEALTH_TOOL_PATH) + " list HeartRate; echo status=$?");
  EXPECT_NE(listed.find("status=0"), std::string::npos) << listed;
  EXPECT_FALSE(fs::exists(requests_));
  EXPECT_FALSE(platform::apps::RHVApplications::applicationIsInstalled("com.orvek.Fitness"));
  health_.stop();
}

}  // namespace
