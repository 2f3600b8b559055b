// The run after a restore of the phone from a backup, with the companion app as a process
// of its own against the radio service, the link service and wrist-sim on a private bus:
// Start opens the reset notice; a watch that advertises for pairing nearby takes the flow
// on to the pairing page by itself, and without one the notice stays until Continue.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apps/Vazuda/tests/integration/AppProcessTest.h"
#include "platform/base/UserDefaults.h"

namespace vazuda {
namespace vazuda_reset_notice_integration_test {
namespace {

constexpr double kRunWait = 300;
constexpr const char* kAutomaticLine = "Discovered a nearby advertising watch, automatically continuing...";
constexpr const char* kStartToTheNotice =
    "await id:getStarted.start 60\n"
    "tap id:getStarted.start\n"
    "finish\n"
    "await id:page.TRVResetWatchNoticeViewController 60\n";

class VazudaResetNoticeIntegrationTest : public testing::VazudaAppProcessTest {
 protected:
  void beforeTheServices() override {
    // The registry's last unpair was for a restore from a backup.
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue("lastUnpairReason", platform::Value(std::int64_t{3}), "com.orvek.VeskRegistry")
                    .ok());
  }
  std::string errors(const char* name) { return readFile(work_ / name); }
};

TEST_F(VazudaResetNoticeIntegrationTest, AWatchAdvertisingNearbyTakesTheNoticeOnToThePairingPageByItself) {
  ASSERT_TRUE(quellind::testing::eventually(
      [&] { return command("status").find("advertising=yes") != std::string::npos; }, 60))
      << command("status");
  const auto script = writeScript("auto.txt", std::string(kStartToTheNotice) + "await id:capture.trouble 120\n");
  auto app = launch(script, work_ / "auto.err");
  ASSERT_GT(app.pid, 0);
  const int status = app.wait(kRunWait);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << errors("auto.err");
  const std::string log = errors("auto.err");
  EXPECT_NE(log.find(kAutomaticLine), std::string::npos) << log;
  EXPECT_NE(log.find("Proximity discovery ended"), std::string::npos) << "the notice ended it as it went";
}

TEST_F(VazudaResetNoticeIntegrationTest, WithoutAnAdvertisingWatchTheNoticeWaitsForContinue) {
  ASSERT_EQ(command("advertise off").rfind("ok", 0), 0u);
  const std::filesystem::path go = work_ / "tap-continue";
  const auto script = writeScript("wait.txt", std::string(kStartToTheNotice) + "awaitfile " + go.string() +
                                                  " 180\n"
                                                  "expect id:page.TRVResetWatchNoticeViewController\n"
                                                  "tap id:learnMore\n"
                                                  "finish\n"
                                                  "await id:capture.trouble 60\n");
  auto app = launch(script, work_ / "wait.err");
  ASSERT_GT(app.pid, 0);
  // Continue only once the notice listens on the radio: it had its chance to go on alone.
  ASSERT_TRUE(quellind::testing::eventually(
      [&] { return errors("wait.err").find("Proximity discovery is listening") != std::string::npos; }, 120))
      << app.buffer << errors("wait.err");
  std::ofstream(go) << "go\n";
  const int status = app.wait(kRunWait);
  const std::string log = errors("wait.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << log;
  EXPECT_EQ(log.find(kAutomaticLine), std::string::npos) << log;
}

}  // namespace
}  // namespace vazuda_reset_notice_integration_test
}  // namespace vazuda
