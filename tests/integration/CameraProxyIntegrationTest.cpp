// sanquid as a real process on a private bus, started on demand by the wrist's traffic,
// beside a paired wrist-sim and the camera application's stand-in, which sanquid opens:
// the remote opens, takes a photo whose thumbnail libjpeg decodes, sets mode, zoom, flash
// and HDR, relocks the screen it unlocked, plays old peers, and refuses hostile frames and
// a client that is not the camera while it keeps serving.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>

#include "daemons/companion-camera/client/CCCameraService.h"
#include "daemons/companion-camera/daemon/ZCCompanionCamera.h"
#include "platform/apps/RHVApplications.h"
#include "platform/base/UserDefaults.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"

namespace camera_proxy_test {
namespace {

using quellind::testing::eventually;

constexpr double kWait = 60.0;

// The value of `key=` in the camera remote's status answer.
std::string field(const std::string& status, const std::string& key) {
  const auto at = status.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return status.substr(start, status.find(' ', start) - start);
}

// Processes of this test's bus that run `executable`.
std::vector<pid_t> processesOf(const std::string& executable) {
  std::vector<pid_t> found;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus) return found;
  const std::string mine = std::string("DBUS_SESSION_BUS_ADDRESS=") + bus + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) != executable) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (all.find(mine) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

class CameraProxyIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(platform::apps::RHVApplications::install(companioncamera::kCCCameraApplicationIdentifier, CAMERA_APP_PATH).ok());
    std::vector<std::string> arguments{WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"};
    for (const auto& a : wristArguments()) arguments.push_back(a);
    ASSERT_TRUE(wrist_.startPaired(arguments, kWait)) << wrist_.process.readyLine();
  }
  void TearDown() override {
    stopDaemon();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
  }
  // The camera first: it would start sanquid anew.
  void stopDaemon() {
    for (pid_t pid : processesOf(CAMERA_APP_PATH)) ::kill(pid, SIGKILL);
    (void)eventually([] { return processesOf(CAMERA_APP_PATH).empty(); }, 5);
    for (pid_t pid : processesOf(SANQUID_PATH)) ::kill(pid, SIGKILL);
  }
  virtual std::vector<std::string> wristArguments() const { return {}; }
  std::string status() const { return wrist_.command("camera status"); }
  bool sent(const std::string& line) const { return wrist_.command(line).rfind("ok ", 0) == 0; }
  // Sends `line` and waits for its answer to be the last one, `expected`.
  bool answered(const std::string& line, const std::string& expected) const {
    const std::string before = field(status(), "answers");
    if (!sent(line)) return false;
    return eventually(
        [&] {
          const std::string s = status();
          return field(s, "answers") != before && field(s, "last") == expected;
        },
        kWait);
  }
  bool opened() const {
    return sent("camera open Photo,Video") &&
           eventually([&] { return field(status(), "open") == "Opening,Open"; }, kWait);
  }

  quellind::testing::Wrist wrist_;
};

TEST_F(CameraProxyIntegrationTest, TheWristOpensTheCameraTakesAPhotoAndSetsItsModes) {
  platform::homescreen::setScreenLocked(true);
  ASSERT_TRUE(processesOf(SANQUID_PATH).empty());
  ASSERT_TRUE(opened()) << status();
  EXPECT_FALSE(processesOf(SANQUID_PATH).empty());
  // The full state came with Open: the camera's mode, zoom and flash.
  EXPECT_EQ(field(status(), "mode"), "Photo") << status();
  EXPECT_EQ(field(status(), "flash"), "Auto") << status();
  EXPECT_FALSE(platform::homescreen::isScreenLocked()) << "opened over the lock screen, the camera unlocks";

  ASSERT_TRUE(answered("camera shutter 3", "shutter:1")) << status();
  ASSERT_TRUE(eventually([&] { return field(status(), "thumbnails") == "1"; }, kWait)) << status();
  EXPECT_EQ(field(status(), "thumbnail"), "160x90") << status();
  EXPECT_NE(field(status(), "duration"), "none");

  EXPECT_TRUE(answered("camera zoom 2.5", "zoom:2.50")) << status();
  EXPECT_TRUE(answered("camera zoom 9", "zoom:5.00")) << "the camera's reach is what is answered: " << status();
  EXPECT_TRUE(answered("camera flash On", "flash:On")) << status();
  EXPECT_TRUE(answered("camera hdr Off", "hdr:Off")) << status();
  EXPECT_TRUE(answered("camera mode Video", "mode:1")) << status();
  EXPECT_TRUE(eventually([&] { return field(status(), "mode") == "Video"; }, kWait)) << status();

  // Close: the camera in front goes and the screen it unlocked locks again.
  ASSERT_TRUE(sent("camera close"));
  EXPECT_TRUE(eventually([] { return platform::homescreen::isScreenLocked(); }, kWait));
  EXPECT_EQ(platform::homescreen::frontmostApplicationIdentifier(), "");
}

TEST_F(CameraProxyIntegrationTest, HostileFramesAndStrangersAreRefusedWhileTheDaemonServesOn) {
  ASSERT_TRUE(opened()) << status();
  EXPECT_TRUE(answered("camera shutter -5", "shutter:0")) << status();
  EXPECT_TRUE(answered("camera zoom nan", "zoom:none")) << status();
  // A truncated record counts as one without fields: a shutter press without countdown.
  EXPECT_TRUE(answered("camera truncated 2", "shutter:1")) << status();
  // A zoom cut short is a zoom to 0, which the camera takes as its least.
  EXPECT_TRUE(answered("camera truncated 13", "zoom:1.00")) << status();
  // Never answered, whatever the wrist asks: a focus of three values, one cut short, and
  // the requests that have no answer sent as if they had one.
  const std::string answers = field(status(), "answers");
  for (const char* line : {"camera focus 0.1 0.2 0.3", "camera truncated 7", "camera ask 7", "camera ask 11",
                           "camera ask 12", "camera ask 15"}) {
    EXPECT_TRUE(sent(line)) << line;
  }
  // A process that is not the camera application gets no connection.
  auto stranger = platform::ipc::Connection::create(companioncamera::kCCCameraServiceName);
  platform::ipc::Client<companioncamera::CCCameraServerProtocol> client(stranger);
  stranger->resume();
  EXPECT_FALSE(client.call(companioncamera::CCCameraServerProtocol::kCheckin).ok());
  stranger->invalidate();

  // Still serving, with the camera still connected.
  EXPECT_TRUE(answered("camera flash Off", "flash:Off")) << status();
  EXPECT_EQ(std::stoi(field(status(), "answers")), std::stoi(answers) + 1) << status();
  EXPECT_EQ(processesOf(SANQUID_PATH).size(), 1u);
}

// A second wrist paired beside the first is not the default paired device: whatever it
// sends the camera proxy goes unheard and unanswered, and the first is served as before.
TEST_F(CameraProxyIntegrationTest, ASecondWristsFramesAreNotHeardAndTheFirstIsServedOn) {
  quellind::testing::Wrist other;
  ASSERT_TRUE(other.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist2", "--name", "Otherwrist"}, kWait))
      << other.process.readyLine();
  ASSERT_TRUE(eventually([&] { return other.command("status").rfind("ok link=up paired=yes", 0) == 0; }, kWait))
      << other.command("status");
  ASSERT_TRUE(opened()) << status();
  const std::string zoom = field(status(), "zoom");
  // Heard, these would take a photo, zoom and close the camera the first wrist works.
  for (const char* line : {"camera shutter 0", "camera zoom 2", "camera close", "camera truncated 2"}) {
    const std::string answer = other.command(line);
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << line << ": " << answer;
  }
  // Sent after the second wrist's frames, the first wrist's reach the phone after them.
  EXPECT_TRUE(answered("camera flash Off", "flash:Off")) << status();
  EXPECT_TRUE(answered("camera shutter 0", "shutter:1")) << status();
  EXPECT_TRUE(eventually([&] { return field(status(), "thumbnails") == "1"; }, kWait)) << status();
  EXPECT_EQ(field(status(), "open"), "Opening,Open") << status();
  EXPECT_EQ(field(status(), "zoom"), zoom) << status();
  EXPECT_EQ(platform::homescreen::frontmostApplicationIdentifier(), companioncamera::kCCCameraApplicationIdentifier);
  const std::string seen = other.command("camera status");
  EXPECT_EQ(field(seen, "open"), "none") << seen;
  EXPECT_EQ(field(seen, "answers"), "0") << seen;
  EXPECT_EQ(processesOf(SANQUID_PATH).size(), 1u);
  stopAll({&other});
}

TEST_F(CameraProxyIntegrationTest, ARestartedSanquidTakesTheCameraBackAndServesOn) {
  // Each sanquid tells once that the wrist is connected, however many frames follow.
  std::atomic<int> connectedPosts{0};
  const auto watch = platform::notify::registerDispatch(companioncamera::kZCDeviceConnectedNotification,
                                                        platform::dispatch::Queue::serial("camera-test.notify"),
                                                        [&](platform::notify::Token) { ++connectedPosts; });
  ASSERT_TRUE(watch.ok());
  ASSERT_TRUE(opened()) << status();
  ASSERT_TRUE(eventually([&] { return connectedPosts == 1; }, kWait)) << connectedPosts;
  const auto first = processesOf(SANQUID_PATH);
  ASSERT_EQ(first.size(), 1u);
  ::kill(first[0], SIGKILL);
  // The camera checks in again, which starts sanquid anew; its new connection tells the
  // wrist Open once more.
  ASSERT_TRUE(eventually([&] { return field(status(), "open") == "Opening,Open,Open"; }, kWait)) << status();
  const auto second = processesOf(SANQUID_PATH);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(processesOf(CAMERA_APP_PATH).size(), 1u);
  EXPECT_TRUE(answered("camera shutter 0", "shutter:1")) << status();
  EXPECT_TRUE(eventually([&] { return field(status(), "thumbnails") == "1"; }, kWait)) << status();
  EXPECT_EQ(connectedPosts, 2);
  platform::notify::cancel(watch.token);
}

void setCameraSetting(const char* key, bool on) {
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(key, platform::Value(on), "com.orvek.camera").ok());
  (void)defaults.synchronize("com.orvek.camera");
}

TEST_F(CameraProxyIntegrationTest, AHangingFailingOrDyingCameraLeavesTheDaemonServing) {
  // The state fetch hangs: Open comes all the same, without the camera's state.
  setCameraSetting("StateFetchHangs", true);
  ASSERT_TRUE(opened()) << status();
  EXPECT_EQ(field(status(), "mode"), "?") << status();
  setCameraSetting("StateFetchHangs", false);
  // A mode switch the camera refuses is answered as failed.
  setCameraSetting("ModeSwitchFails", true);
  EXPECT_TRUE(answered("camera mode Video", "mode:0")) << status();
  // The camera dies recording: the wrist is told Closed, and the next open brings it back.
  setCameraSetting("DiesRecording", true);
  EXPECT_TRUE(answered("camera record start Video", "record-start:0")) << status();
  EXPECT_TRUE(eventually([&] { return field(status(), "open") == "Opening,Open,Closed"; }, kWait)) << status();
  setCameraSetting("DiesRecording", false);
  setCameraSetting("ModeSwitchFails", false);
  ASSERT_TRUE(sent("camera open Photo"));
  EXPECT_TRUE(eventually([&] { return field(status(), "open") == "Opening,Open,Closed,Opening,Open"; }, kWait))
      << status();
  EXPECT_TRUE(answered("camera flash Auto", "flash:Auto")) << status();
}

class CameraProxyOldPeerIntegrationTest : public CameraProxyIntegrationTest {
 protected:
  std::vector<std::string> wristArguments() const override { return {"--os-version", "3.1"}; }
};

TEST_F(CameraProxyOldPeerIntegrationTest, AnOldPeerGetsTheModeInTheAnswerAndAStateAfterIt) {
  ASSERT_TRUE(opened()) << status();
  const std::string states = field(status(), "states");
  EXPECT_TRUE(answered("camera mode Square", "mode:1:Square")) << status();
  EXPECT_TRUE(eventually([&] { return field(status(), "states") != states; }, kWait)) << status();
}

}  // namespace
}  // namespace camera_proxy_test
