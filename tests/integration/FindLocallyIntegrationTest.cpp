// locarnd and closind as the platform runs them, against wrist-sim playing the wrist
// device's find daemon over the messaging link service and moving in and out of range on
// the radio.
#include <gtest/gtest.h>

#include <signal.h>

#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/alerts/SystemAlert.h"
#include "platform/base/Files.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/media/Media.h"
#include "platform/notify/Notify.h"
#include "platform/pairingsupport/ZSKFindLocally.h"
#include "platform/pairingsupport/ZSKFindLocallyConnection.h"
#include "platform/telephony/CTCallCenter.h"
#include "tests/integration/IntegrationHelpers.h"

namespace find_locally_test {
namespace {

namespace zsk = platform::pairingsupport;
using quellind::testing::eventually;

constexpr double kWait = 40.0;

class Recorder : public zsk::ZSKFindLocallyDelegate {
 public:
  void playedSound(bool didPlay) override { add(std::string("sound:") + (didPlay ? "1" : "0")); }
  void playedSoundAndLED(bool didPlay) override { add(std::string("light:") + (didPlay ? "1" : "0")); }
  std::vector<std::string> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    heard_.push_back(std::move(what));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> heard_;
};

class FindLocallyIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    // The wrist device on the radio: its Bluetooth identifier is the one the leash watches.
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    const auto sound = zsk::ZSKSoundResourcePath();
    ASSERT_TRUE(platform::files::createDirectory(sound.parent_path(), platform::files::Intermediates::Create).ok());
    ASSERT_TRUE(platform::files::writeAtomically(sound, platform::Data{'F', 'O', 'R', 'M'},
                                                 platform::files::DataProtection::None)
                    .ok());
    platform::homescreen::setScreenLocked(true);
    ASSERT_TRUE(locarnd_.start({LOCARND_PATH}, kWait));
  }
  void TearDown() override {
    client_.reset();
    for (auto* daemon : {&locarnd_, &closind_}) {
      if (daemon->running()) {
        EXPECT_EQ(daemon->stop(), 0);
      }
    }
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  static std::string logOf(const char* name) {
    auto data = platform::files::readFile(platform::files::devicePath(std::string("/var/log/") + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  static bool timelineHas(const std::string& prefix) {
    const auto events = platform::media::readTimelineFile();
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }
  static std::string timeline() {
    std::string out;
    for (const auto& e : platform::media::readTimelineFile()) out += e + "\n";
    return out;
  }
  static std::string lastTorch() {
    std::string last;
    for (const auto& e : platform::media::readTimelineFile()) {
      if (e.rfind("torch ", 0) == 0) last = e;
    }
    return last;
  }
  // What the main job's find-phone tool prints, and whether it succeeded; `input` is what
  // it reads on standard input.
  static std::pair<std::string, bool> findPhone(const std::string& arguments, const std::string& input = "") {
    const std::string command =
        "printf '%s' '" + input + "' | " + std::string(FIND_PHONE_PATH) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", false};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = ::pclose(pipe);
    return {out, status == 0};
  }
  std::string findState() const { return wrist_.command("find state"); }
  // The phone's answers the wrist device heard, in order.
  bool wristHeard(const std::string& answers) const {
    return eventually([&] { return findState().find(" phone-answers=" + answers) != std::string::npos; }, kWait);
  }
  std::string dump() const {
    return "--- wrist: " + findState() + "\n--- timeline\n" + timeline() + "--- locarnd\n" + logOf("locarnd") +
           "--- closind\n" + logOf("closind");
  }

  quellind::testing::Wrist wrist_;
  platform::testing::ChildProcess locarnd_;
  platform::testing::ChildProcess closind_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<zsk::ZSKFindLocallyConnection> client_;
};

TEST_F(FindLocallyIntegrationTest, TheWristDeviceRingsThePhoneAndStaleOrForgedRequestsAreRefused) {
  ASSERT_EQ(wrist_.command("find ring-phone light").rfind("ok sent", 0), 0u) << dump();
  ASSERT_TRUE(wristHeard("2:1")) << dump();
  EXPECT_TRUE(eventually([] { return timelineHas("torch on"); }, kWait)) << dump();
  EXPECT_TRUE(timelineHas("sound start ping.aiff client=LocatePhone priority=10")) << dump();

  ASSERT_EQ(wrist_.command("find ring-phone").rfind("ok sent", 0), 0u);
  ASSERT_TRUE(wristHeard("2:1,1:1")) << dump();
  // The same request again, one too old, one stamped ahead of the phone's clock, or no
  // request at all: each is answered with false, and the phone plays on for the next fresh
  // one.
  for (const char* stamp : {"replay", "old", "future", "garbage"}) {
    ASSERT_EQ(wrist_.command(std::string("find ring-phone ") + stamp).rfind("ok sent", 0), 0u) << stamp;
  }
  ASSERT_TRUE(wristHeard("2:1,1:1,1:0,1:0,1:0,1:0")) << dump();
  ASSERT_EQ(wrist_.command("find ring-phone").rfind("ok sent", 0), 0u);
  ASSERT_TRUE(wristHeard("2:1,1:1,1:0,1:0,1:0,1:0,1:1")) << dump();
  EXPECT_NE(logOf("locarnd").find("Dropped (Sound); too old."), std::string::npos);
  EXPECT_NE(logOf("locarnd").find("Refused; a replay"), std::string::npos);
}

TEST_F(FindLocallyIntegrationTest, ACallStopsTheSoundAndTheTorchAtOnce) {
  (void)platform::UserDefaults::shared().setAppValue("SoundLength", platform::Value(60.0),
                                                     platform::media::kMediaSettingsDomain);
  (void)platform::UserDefaults::shared().synchronize(platform::media::kMediaSettingsDomain);
  ASSERT_EQ(wrist_.command("find ring-phone light").rfind("ok sent", 0), 0u);
  ASSERT_TRUE(eventually([] { return timelineHas("torch on"); }, kWait)) << dump();
  platform::telephony::CTCallCenter::setCallsInProgress(1);
  // The sound stops and the torch goes off, without waiting for either to run its course.
  ASSERT_TRUE(eventually([] { return timelineHas("sound stop") && lastTorch() == "torch off"; }, kWait)) << dump();
  EXPECT_FALSE(timelineHas("sound end")) << dump();
}

TEST_F(FindLocallyIntegrationTest, AnApplicationRingsTheWristDeviceAndOnlyTheAskerHearsTheAnswer) {
  // This process connects first and is rung back; then the helper asks, and the answer
  // goes to the helper, not to the first connection.
  client_ = zsk::ZSKFindLocallyConnection::create("com.example.first", recorder_);
  client_->playSoundRemotely();
  ASSERT_TRUE(eventually([&] { return recorder_->heard() == std::vector<std::string>{"sound:1"}; }, kWait)) << dump();
  // The daemon asks the application for its name beside the ring, and logs it when that
  // answer comes, which may be after the sound.
  EXPECT_TRUE(eventually([] { return logOf("locarnd").find("Added application: com.example.first") != std::string::npos; }, kWait))
      << dump();
  platform::testing::ChildProcess asker;
  ASSERT_TRUE(asker.start({FIND_CLIENT_PATH, "light"}, kWait));
  EXPECT_EQ(asker.readyLine(), "ready played=1") << dump();
  EXPECT_NE(findState().find(" rang-light=1 "), std::string::npos) << dump();
  EXPECT_EQ(recorder_->heard(), std::vector<std::string>{"sound:1"});

  // The wrist device's own answer passes on as it is.
  EXPECT_EQ(wrist_.command("find answer no"), "ok answer no");
  client_->playSoundRemotely();
  ASSERT_TRUE(eventually([&] { return recorder_->heard().size() == 2; }, kWait)) << dump();
  EXPECT_EQ(recorder_->heard().back(), "sound:0");

  // A garbled answer reaches nobody and the daemon keeps serving.
  EXPECT_EQ(wrist_.command("find answer garbage"), "ok answer garbage");
  client_->playSoundRemotely();
  ASSERT_TRUE(eventually([&] { return findState().find(" rang=3 ") != std::string::npos; }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("find answer yes"), "ok answer yes");
  client_->playSoundRemotely();
  ASSERT_TRUE(eventually([&] { return recorder_->heard().size() == 3; }, kWait)) << dump();
  EXPECT_EQ(recorder_->heard().back(), "sound:1");
}

TEST_F(FindLocallyIntegrationTest, AnApplicationWithoutTheEntitlementIsRefused) {
  platform::testing::ChildProcess unentitled;
  ASSERT_TRUE(unentitled.start({FIND_UNENTITLED_CLIENT_PATH, "sound", "3"}, kWait));
  EXPECT_EQ(unentitled.readyLine(), "ready played=none");
  EXPECT_TRUE(eventually(
      [] { return logOf("locarnd").find("Missing entitlement to play sounds on Companion.") != std::string::npos; },
      kWait))
      << dump();
  EXPECT_NE(findState().find(" rang=0 "), std::string::npos) << dump();
}

TEST_F(FindLocallyIntegrationTest, LeavingRangeRaisesTheLeashWarningAndTheReturnWithdrawsIt) {
  ASSERT_TRUE(closind_.start({CLOSIND_PATH}, kWait));
  EXPECT_EQ(closind_.readyLine(), "ready user-study=0");
  ASSERT_TRUE(eventually([] { return logOf("closind").find("Leash held") != std::string::npos; }, kWait)) << dump();
  EXPECT_NE(logOf("closind").find("RSSI: -50"), std::string::npos) << dump();

  EXPECT_EQ(wrist_.command("range out"), "ok out of range");
  ASSERT_TRUE(eventually(
      [] {
        for (const auto& alert : platform::alerts::alertsOnScreen()) {
          if (!alert.empty() && alert[0] == "Warning!") return true;
        }
        return false;
      },
      kWait))
      << dump();
  EXPECT_TRUE(timelineHas("system-sound 1000")) << dump();

  EXPECT_EQ(wrist_.command("range in"), "ok in range");
  ASSERT_TRUE(eventually([] { return platform::alerts::alertsOnScreen().empty(); }, kWait)) << dump();
  EXPECT_NE(logOf("closind").find("scalablePipeManagerDidUpdateState: -- 5"), std::string::npos) << dump();
}

// Nobody runs closind by hand in production: the registry's word that a wrist device
// paired makes the notification service start it through the bus, once however often it
// is said, and the leash it then follows warns as before.
TEST_F(FindLocallyIntegrationTest, AWristDevicesPairingStartsTheLeashOnceAndItWarns) {
  ASSERT_LE(platform::testing::findProcessOnThisBus(CLOSIND_PATH), 0);
  platform::notify::post("com.orvek.veskregistry.paireddeviceregistry.devicedidpair");
  ASSERT_TRUE(eventually([] { return platform::testing::findProcessOnThisBus(CLOSIND_PATH) > 0; }, kWait)) << dump();
  const pid_t started = platform::testing::findProcessOnThisBus(CLOSIND_PATH);
  ASSERT_TRUE(eventually([] { return logOf("closind").find("Leash held") != std::string::npos; }, kWait)) << dump();
  EXPECT_NE(logOf("closind").find("Started or woken for com.orvek.veskregistry.paireddeviceregistry.devicedidpair"),
            std::string::npos)
      << dump();

  platform::notify::post("com.orvek.veskregistry.paireddeviceregistry.watchdidbecomeactive");
  ASSERT_TRUE(eventually(
      [] { return logOf("closind").find("woken for com.orvek.veskregistry.paireddeviceregistry.watchdidbecomeactive") !=
                  std::string::npos; },
      kWait))
      << dump();
  EXPECT_EQ(platform::testing::findProcessOnThisBus(CLOSIND_PATH), started);
  EXPECT_EQ(logOf("closind").find("another closind runs"), std::string::npos) << dump();

  EXPECT_EQ(wrist_.command("range out"), "ok out of range");
  ASSERT_TRUE(eventually(
      [] {
        for (const auto& alert : platform::alerts::alertsOnScreen()) {
          if (!alert.empty() && alert[0] == "Warning!") return true;
        }
        return false;
      },
      kWait))
      << dump();
  EXPECT_EQ(wrist_.command("range in"), "ok in range");
  ASSERT_TRUE(eventually([] { return platform::alerts::alertsOnScreen().empty(); }, kWait)) << dump();
  ASSERT_EQ(::kill(started, SIGTERM), 0);
  EXPECT_TRUE(eventually([] { return platform::testing::findProcessOnThisBus(CLOSIND_PATH) <= 0; }, kWait));
}

// The main job's step: the passcode pane's tool pairs for unlock through morrind, locks the
// screen, the wrist device rings the phone, and the tool prints the recorded timeline.
TEST_F(FindLocallyIntegrationTest, TheMainJobsToolPairsForUnlockAndShowsWhatTheRingRecorded) {
  auto [paired, ok] = findPhone("pair-unlock", "147258\n");
  EXPECT_TRUE(ok) << paired;
  EXPECT_EQ(paired, "paired\n");
  EXPECT_TRUE(findPhone("lock-screen").second);
  ASSERT_EQ(wrist_.command("find ring-phone light").rfind("ok sent", 0), 0u);
  ASSERT_TRUE(eventually(
      [] {
        auto [timeline, listed] = findPhone("timeline");
        std::size_t torches = 0;
        for (auto at = timeline.find("torch "); at != std::string::npos; at = timeline.find("torch ", at + 1)) ++torches;
        return listed && torches == 11;
      },
      kWait))
      << dump();
  EXPECT_NE(findPhone("timeline").first.find("sound start ping.aiff client=LocatePhone"), std::string::npos);
  // A passcode is never taken from the command line, and none on standard input pairs nothing.
  EXPECT_FALSE(findPhone("pair-unlock 147258").second);
  EXPECT_FALSE(findPhone("pair-unlock").second);
}

}  // namespace
}  // namespace find_locally_test
