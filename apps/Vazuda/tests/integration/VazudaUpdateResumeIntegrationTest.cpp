// The companion app as a process of its own, killed with SIGKILL while the watch it sets
// up downloads the update it needs before it can pair: quellind, the link service and
// wrist-sim (--needs-update) run on a private bus, the update relay kelvad starts on demand,
// and the update's documentation comes from a loopback asset server. The first run films
// the pattern, chooses the update, gives the phone's passcode and agrees to the terms; the
// watch's download then waits half-way (wrist-sim's download hold) and the app is killed.
// The registry keeps the watch in its update state, so the next launch opens the set-up on
// its update pane, which shows the download the watch still has under way rather than
// offering it again; once the watch has it, Install (with the passcode again, the terms
// already agreed to) boots the watch into its new system and the set-up goes on. The watch
// downloads and installs the update once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/Vazuda/tests/integration/AppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/device/ProfileConnection.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"
#include "tools/wrist-sim/update/UpdateSide.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace su = platform::softwareupdate;
using quellind::testing::eventually;

constexpr double kRunWait = 240;
constexpr const char* kPhonePasscode = "314159";

class VazudaUpdateResumeIntegrationTest : public testing::VazudaAppProcessTest {
 protected:
  std::vector<std::string> wristArguments() override { return {"--needs-update"}; }

  void beforeTheServices() override {
    auto& defaults = platform::UserDefaults::shared();
    // quellind holds the watch in its update state for as long as the user takes.
    for (const char* key : {"pairingFirstRequestTimeoutSeconds", "pairingAfterBluetoothTimeoutSeconds"}) {
      ASSERT_TRUE(defaults.setAppValue(key, platform::Value(600.0), "com.orvek.VeskRegistry").ok());
    }
    ASSERT_TRUE(defaults.synchronize("com.orvek.VeskRegistry").ok());
    server_.emplace(certificate_);
    assets_.emplace(platform::files::devicePath("/srv/assets"));
    ASSERT_TRUE(assets_->addDocumentation(wristsim::kNeededUpdateDocumentation, "Kestrel", "Kivra 9.1", "<p>Steadier hands</p>"));
    ASSERT_TRUE(assets_->writeCatalogue());
    server_->serveDirectory("/", assets_->root());
    ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/assets.pem")).ok());
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerURLKey, platform::Value(server_->url("/")), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerCAFileKey, platform::Value("/var/anchors/assets.pem"), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(su::kSUSettingsDomain).ok());
    // The phone has a passcode; the watch's first boot into its new system takes 4 s.
    ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", kPhonePasscode).ok());
    ASSERT_TRUE(defaults.setAppValue("DelayBeforeEnteringConfigureState", platform::Value(std::int64_t{4}), "com.orvek.Vazuda").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.Vazuda").ok());
  }

  void TearDown() override {
    if (auto pid = platform::testing::findProcessOnThisBus(KELVAD_PATH); pid > 0) ::kill(pid, SIGKILL);
    testing::VazudaAppProcessTest::TearDown();
    server_.reset();
  }

  std::string updateStatus() const { return command("update status"); }
  bool statusSays(const std::string& words) const { return updateStatus().find(words) != std::string::npos; }

  // Whether a run's log shows its update pane in `state` (4: the download under way, 6:
  // downloaded and ready to install).
  static bool paneReached(const std::string& log, long state) {
    static constexpr std::string_view kLine = "Software update pane goes from state ";
    const std::string to = " to " + std::to_string(state);
    for (auto at = log.find(kLine); at != std::string::npos; at = log.find(kLine, at + 1)) {
      const auto end = log.find('\n', at);
      const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.size() >= to.size() && line.compare(line.size() - to.size(), to.size(), to) == 0) return true;
    }
    return false;
  }

  void kill(integration::RunProcess& app) {
    ASSERT_EQ(::kill(app.pid, SIGKILL), 0);
    const int status = app.wait(30);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  std::optional<platform::testing::HttpsServer> server_;
  std::optional<su::testing::AssetServerFixture> assets_;
};

TEST_F(VazudaUpdateResumeIntegrationTest, AKillMidDownloadReopensTheUpdatePaneOnTheDownloadUnderWayAndItInstallsOnce) {
  using namespace quellind::pairing::states;
  ASSERT_EQ(command("update hold on"), "ok");
  const std::string passcode = std::string("type id:DevicePINField ") + kPhonePasscode + "\n";
  const auto first = writeScript("first.txt", std::string("await id:getStarted.start 60\n"
                                                          "tap id:getStarted.start\n"
                                                          "finish\n"
                                                          "await id:wristChoice.update 180\n"
                                                          "tap id:wristChoice.update\n"
                                                          "finish\n"
                                                          "await id:softwareUpdate.button 120\n"
                                                          "tap id:softwareUpdate.button\n"
                                                          "finish\n"
                                                          "await id:DevicePINField 60\n") +
                                                  passcode +
                                                  "finish\n"
                                                  "await id:softwareUpdate.terms.agree 60\n"
                                                  "tap id:softwareUpdate.terms.agree\n"
                                                  "finish\n"
                                                  "await id:no.such.view 900\n");
  auto app = launch(first, work_ / "first.err");
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(eventually([&] { return statusSays(" download=held"); }, kRunWait))
      << updateStatus() << "\n" << app.buffer << readFile(work_ / "first.err");
  EXPECT_TRUE(statusSays(" downloads=1 ")) << updateStatus();
  EXPECT_TRUE(statusSays(" terms=1 ")) << updateStatus();
  ASSERT_EQ(stateMachine(), kCompatibilityUpdate);
  kill(app);
  if (HasFatalFailure()) return;

  // The registry keeps the pairing of the client that died in the middle of the update.
  std::string machine;
  EXPECT_FALSE(eventually(
      [&] {
        machine = stateMachine();
        return machine != kCompatibilityUpdate;
      },
      5))
      << "the registry left the update state for " << machine;

  // The next launch: the set-up on its update pane, which finds the download under way.
  const fs::path go = work_ / "go", dismissed = work_ / "dismissed", done = work_ / "done";
  const auto second = writeScript("second.txt", "await id:softwareUpdate.cancel 120\n"
                                                "awaitfile " + go.string() + " 240\n"
                                                "await id:softwareUpdate.button 120\n"
                                                "tap id:softwareUpdate.button\n"
                                                "finish\n"
                                                "await id:DevicePINField 60\n" +
                                                passcode +
                                                "finish\n"
                                                // The watch boots into the update, the pane
                                                // goes and the set-up goes on with it.
                                                "awaitfile " + dismissed.string() + " 300\n"
                                                "finish\n"
                                                "await id:wristChoice.setUpAsNew 60\n"
                                                "tap id:wristChoice.setUpAsNew\n"
                                                "finish\n"
                                                "await id:wristChoice.left 60\n"
                                                "tap id:wristChoice.left\n"
                                                "finish\n"
                                                "await id:page.TRVLocationOptinViewController 240\n"
                                                "awaitfile " + done.string() + " 120\n");
  auto again = launch(second, work_ / "second.err");
  ASSERT_GT(again.pid, 0);
  ASSERT_TRUE(again.waitFor("await id:softwareUpdate.cancel 120 -> ok", kRunWait))
      << again.buffer << readFile(work_ / "second.err");
  ASSERT_TRUE(eventually([&] { return paneReached(readFile(work_ / "second.err"), 4); }, 60))
      << readFile(work_ / "second.err");
  const std::string opened = readFile(work_ / "second.err");
  EXPECT_NE(opened.find("Showing Setup (YES) -- _isUpdatingKivraInSetupFlow YES"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("Fresh run of guidrel."), std::string::npos) << "the second run opened the camera page";
  // The watch goes on with its download: the pane asked for none of its own.
  ASSERT_EQ(command("update hold off"), "ok");
  std::ofstream(go) << "go\n";

  // The pane covers the wrist choice until the watch is out of its update state.
  EXPECT_TRUE(eventually(
      [&] { return readFile(work_ / "second.err").find("Dismissing the Update pane in Setup flow") != std::string::npos; },
      300))
      << again.buffer << readFile(work_ / "second.err");
  std::ofstream(dismissed) << "dismissed\n";
  // Past the update, on the set-up's first page after the exchange, the registry pairs
  // on (the app's own end afterwards is the plain end of a pairing client).
  const bool onward = again.waitFor("await id:page.TRVLocationOptinViewController 240 -> ok", 600);
  machine = stateMachine();
  std::ofstream(done) << "done\n";
  const int status = again.wait(300);
  const std::string log = readFile(work_ / "second.err");
  EXPECT_TRUE(onward) << again.buffer << log;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << again.buffer << log;
  EXPECT_NE(machine, kCompatibilityUpdate);
  EXPECT_NE(machine, kUnpaired);
  EXPECT_TRUE(statusSays(" downloads=1 ")) << updateStatus();
  EXPECT_TRUE(statusSays(" installs=1 ")) << updateStatus();
  EXPECT_TRUE(paneReached(log, 6)) << log;
  EXPECT_NE(log.find("Telling ZR to Enter Configure Compatibility state"), std::string::npos) << log;
}

}  // namespace
}  // namespace vazuda
