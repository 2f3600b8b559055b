// proximity-host as the phone runs it, on a private bus with a wrist device advertising on
// the simulated radio: once the companion app is uninstalled, unlocking to the home screen
// has the companion app's Nearbell (started on demand) post one nearby bulletin; a notifier
// that fails posts none and the host serves on; hardware that pairs with no wrist device
// gets no agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/DeviceProperties.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"
#include "platform/pairingsupport/ZSKNearbyWatchNotifier.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ps = platform::pairingsupport;
using platform::testing::commandOutput;

std::size_t bulletins() {
  auto board = ps::ZSKBulletinBoardBulletins();
  return board ? board->size() : 0;
}

// Waits for `done`, at most `seconds`.
bool until(const std::function<bool()>& done, double seconds) {
  return platform::testing::waitUntil(done, seconds);
}

// The host's log file, as the device root holds it.
constexpr const char* kHostLog = "/var/log/proximity-host.log";

std::string screen(const std::string& what) { return commandOutput(std::string("'") + HOMESCREEN_PATH + "' " + what); }

class ProximityHostProgramTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyWatchCompanion, true));
  }
  void TearDown() override {
    if (wrist_ > 0) {
      ::kill(wrist_, SIGKILL);
      ::waitpid(wrist_, nullptr, 0);
    }
    host_.stop();
    PrivateBusTest::TearDown();
  }
  void installCompanionApp() {
    const fs::path bundle = fs::path(bus_.deviceRoot()) / "staging" / "Vazuda.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>com.orvek.Vazuda</string></dict></plist>\n";
    ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(bundle, platform::appcatalog::kLSSystemApplicationType));
  }
  void startHost() {
    ::setenv("LOG_FILE", kHostLog, 1);
    const bool started = host_.start({PROXIMITY_HOST_PATH});
    ::unsetenv("LOG_FILE");
    ASSERT_TRUE(started);
  }
  // How many lines of the host's log hold `text`.
  std::size_t logged(const std::string& text) const {
    std::ifstream in(bus_.deviceRoot() + kHostLog);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }
  std::string readLog() const {
    std::ifstream in(bus_.deviceRoot() + kHostLog);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void advertise() {
    const char* argv[] = {WRIST_PATH, nullptr};
    ASSERT_EQ(::posix_spawn(&wrist_, WRIST_PATH, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  // Locks and unlocks to the home screen until a bulletin more than `before` is posted: the
  // agent watches layouts a moment after it heard of the removal.
  bool unlockUntilBulletin(std::size_t before) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      screen("lock");
      screen("unlock");
      if (until([&] { return bulletins() > before; }, 12)) return true;
    }
    return false;
  }

  platform::testing::ChildProcess host_;
  pid_t wrist_ = -1;
};

TEST_F(ProximityHostProgramTest, UnlockingNearAWristDeviceWithoutTheCompanionAppPostsOneBulletin) {
  installCompanionApp();
  startHost();
  EXPECT_EQ(host_.readyLine().find("agent=none"), std::string::npos) << host_.readyLine();
  advertise();

  // With the companion app installed the agent watches no layout, so an unlock looks for nothing.
  ASSERT_TRUE(until([&] { return logged("Not watching the display layout") == 1; }, 30));
  EXPECT_EQ(logged("Watching the display layout for unlocks"), 0u);
  EXPECT_EQ(screen("lock"), "[com.orvek.homescreen.lockscreen]\n");
  EXPECT_EQ(screen("unlock"), "[com.orvek.homescreen.home]\n");
  ASSERT_EQ(bulletins(), 0u);

  const std::string removed = commandOutput(std::string("'") + APPCATALOG_PATH + "' uninstall com.orvek.Vazuda 2>&1");
  ASSERT_NE(removed.find("uninstalled com.orvek.Vazuda"), std::string::npos) << removed;
  ASSERT_TRUE(unlockUntilBulletin(0));
  ASSERT_EQ(bulletins(), 1u) << "one unlock, one bulletin";
  const std::size_t unlocks = logged("Unlocked to the home screen");
  const std::string listed = commandOutput(std::string("'") + PROXIMITY_HOST_PATH + "' bulletins");
  EXPECT_NE(listed.find(": "), std::string::npos) << listed;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
  const fs::path picture = fs::path(bus_.deviceRoot()) / "nearby.png";
  commandOutput(std::string("'") + PROXIMITY_HOST_PATH + "' bulletins --png '" + picture.string() + "'");
  EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 1000u);

  // The home screen again, without a lock before it, starts nothing.
  screen("open com.example.Notes");
  screen("unlock");

  // A notifier that fails posts nothing; the host serves on once it works again. The agent
  // takes layouts in order, so the failure it logs for this unlock also shows that the
  // unlock above started no search.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("NearbyWatchNotifier.Fails", platform::Value("radio busy"),
                                                           ps::kZSKPairingSupportSettingsDomain));
  screen("lock");
  screen("unlock");
  ASSERT_TRUE(until([&] { return logged("nearby-watch discovery failed: radio busy") == 1; }, 30))
      << readLog();
  EXPECT_EQ(logged("Unlocked to the home screen"), unlocks + 1) << readLog();
  EXPECT_EQ(logged("Found the nearby wrist device"), 1u) << readLog();
  EXPECT_EQ(bulletins(), 1u);
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("NearbyWatchNotifier.Fails", platform::Value(),
                                                           ps::kZSKPairingSupportSettingsDomain));
  EXPECT_TRUE(unlockUntilBulletin(1));
  EXPECT_TRUE(host_.running());
}

TEST_F(ProximityHostProgramTest, HardwareWithoutWristDevicesGetsNoAgent) {
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyWatchCompanion, false));
  startHost();
  EXPECT_NE(host_.readyLine().find("agent=none"), std::string::npos) << host_.readyLine();
}

}  // namespace
