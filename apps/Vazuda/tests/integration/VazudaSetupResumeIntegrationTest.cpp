// The companion app as a process of its own, killed with SIGKILL in the middle of a
// set-up: quellind, the link service and wrist-sim run on a private bus, and the app
// (the Vazuda executable, driven by its runner's script) films wrist-sim's pairing
// pattern, pairs, chooses the wrist and reaches the finish page, where it waits for the
// watch's initial sync. Killed there, after quellind has the watch paired, the next launch
// opens the set-up again at its finish page (the already-paired road, no camera page),
// lets the set-up end and shows the watch on My Watch. Killed while the watch, updated in
// the set-up, still had its first boot to complete, the next launches take that delay up
// from its stored end instead of skipping it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "apps/Vazuda/tests/integration/AppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"
#include "tests/integration/RunProcess.h"
#include "tools/wrist-sim/control/ControlSocket.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;

// Generous: the app's first run films and pairs on a loaded machine.
constexpr double kFirstRunWait = 240;
constexpr double kSecondRunWait = 240;

class VazudaSetupResumeIntegrationTest : public testing::VazudaAppProcessTest {
 protected:
  // The first run pairs and stays on the finish page (its last step waits for a view that
  // never comes) until the test kills it, with the watch's initial sync still running: the
  // install daemon (which the app's launch started) is its only part here and ends it
  // within a second of the pairing, so it is held stopped until resumeTheSync().
  void pairToTheFinishPageAndKill() {
    const auto first = writeScript("first.txt",
                                 std::string(testing::kScriptToTheEndOfTheExchange) +
                                 // The set-up's own questions, answered the plain way.
                                 "await id:page.TRVLocationOptinViewController 180\n"
                                 "tap id:alternate\n"
                                 "await id:page.TRVDiagnosticsOptinViewController 60\n"
                                 "tap id:alternate\n"
                                 "await id:page.TRVPasscodeChoiceViewController 60\n"
                                 "tap id:learnMore\n"
                                 "await id:page.TRVTivolenAppsChoiceViewController 60\n"
                                 "tap id:suggested\n"
                                 "await id:setup.syncing 120\n"
                                 "await id:no.such.view 900\n");
    auto app = launch(first, work_ / "first.err");
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.waitFor("await id:setup.syncing 120 -> ok", kFirstRunWait))
        << app.buffer << readFile(work_ / "first.err");
    installer_ = platform::testing::findProcessOnThisBus(BRAXILD_PATH);
    ASSERT_GT(installer_, 0) << "the install daemon is not running";
    ASSERT_EQ(::kill(installer_, SIGSTOP), 0);
    // The finish page lets quellind finish the pairing; the kill comes once it has.
    using namespace quellind::pairing::states;
    ASSERT_TRUE(quellind::testing::eventually([&] { return stateMachine() == kPaired; }, 60)) << stateMachine();
    kill(app);
    EXPECT_NE(readFile(work_ / "first.err").find("Fresh run of guidrel."), std::string::npos);
  }

  void kill(integration::RunProcess& app) {
    ASSERT_EQ(::kill(app.pid, SIGKILL), 0);
    const int status = app.wait(30);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  void resumeTheSync() {
    if (installer_ > 0) ::kill(installer_, SIGCONT);
  }

  void TearDown() override {
    resumeTheSync();
    testing::VazudaAppProcessTest::TearDown();
  }

  // The watch's synced domain of the app, in its pairing store.
  std::optional<platform::SyncedDomainAccessor> watchVazudaDomain() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ / "var/mobile/Library/DeviceRegistry", ec)) {
      if (!entry.is_directory() || !platform::Uuid::parse(entry.path().filename().string())) continue;
      return platform::SyncedDomainAccessor::make("com.orvek.Vazuda", entry.path().filename().string(), entry.path());
    }
    return std::nullopt;
  }

  std::optional<double> storedEnd() const {
    auto domain = watchVazudaDomain();
    if (!domain) return std::nullopt;
    (void)domain->synchronize();
    return domain->copyValue("TimerExpirationDateForEnteringConfigureState").asDouble();
  }

  // The seconds of the first-boot delay a run scheduled, from its log; waits for the line.
  std::optional<long> scheduledSeconds(const fs::path& errors, double seconds) {
    static constexpr const char kLine[] = "Scheduling timer (";
    std::optional<long> found;
    quellind::testing::eventually(
        [&] {
          const std::string log = readFile(errors);
          const auto at = log.find(kLine);
          if (at == std::string::npos) return false;
          found = std::strtol(log.c_str() + at + sizeof(kLine) - 1, nullptr, 10);
          return true;
        },
        seconds);
    return found;
  }

  pid_t installer_ = -1;
};

TEST_F(VazudaSetupResumeIntegrationTest, AKillBetweenPairingAndFinishReopensTheSetupAtItsFinishPage) {
  pairToTheFinishPageAndKill();
  if (HasFatalFailure()) return;
  using namespace quellind::pairing::states;

  // The next launch: the finish page at once, its sync wait, Continue and My Watch.
  const auto second = writeScript("second.txt", std::string("await id:setup.syncing 60\n"
                                                            "await id:setup.continue 120\n"
                                                            "tap id:setup.continue\n"
                                                            "finish\n"
                                                            "await text:") +
                                                    kWatchName + " 60\n");
  auto again = launch(second, work_ / "second.err");
  ASSERT_GT(again.pid, 0);
  EXPECT_TRUE(again.waitFor("await id:setup.syncing 60 -> ", kSecondRunWait)) << again.buffer;
  resumeTheSync();
  const int secondStatus = again.wait(kSecondRunWait);
  const std::string log = readFile(work_ / "second.err");
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus << "\n" << again.buffer << log;
  EXPECT_NE(log.find("Already ZR Paired... (Sync Complete:"), std::string::npos) << log;
  EXPECT_EQ(log.find("Fresh run of guidrel."), std::string::npos) << "the second run opened the camera page";
  EXPECT_EQ(log.find("Scheduling timer ("), std::string::npos) << "no first-boot delay was under way";
  EXPECT_EQ(stateMachine(), kPaired);
}

// A wrist app on the phone and the suggested choice on the wrist-apps page: the install
// daemon holds the app back until the initial sync is over and sends it after. When the
// finish page offers Continue, the watch holds the app or the page says it is still coming;
// the watch then gets it without the user's act, and the page says so once it has.
TEST_F(VazudaSetupResumeIntegrationTest, TheFinishPageOffersContinueOnceTheWatchHoldsTheHeldBackAppsOrSaysTheyAreComing) {
  const std::filesystem::path bundle = root_ / "source" / "Tallyo.app";
  auto made = quellind::testing::runTool(
      {APPCATALOG_PATH, "make-app", bundle.string(), "com.example.Tallyo", "com.example.Tallyo.wrist", "4194304"});
  ASSERT_EQ(made.first, 0) << made.second;
  auto installed = quellind::testing::runTool({APPCATALOG_PATH, "install", bundle.string()});
  ASSERT_EQ(installed.first, 0) << installed.second;
  const std::filesystem::path checked = work_ / "checked";
  const auto script = writeScript("apps.txt", std::string(testing::kScriptToTheEndOfTheExchange) +
                                                  "await id:page.TRVLocationOptinViewController 180\n"
                                                  "tap id:alternate\n"
                                                  "await id:page.TRVDiagnosticsOptinViewController 60\n"
                                                  "tap id:alternate\n"
                                                  "await id:page.TRVPasscodeChoiceViewController 60\n"
                                                  "tap id:learnMore\n"
                                                  "await id:page.TRVTivolenAppsChoiceViewController 60\n"
                                                  "tap id:suggested\n"
                                                  "await id:setup.continue 240\n"
                                                  "awaitfile " + checked.string() + " 300\n"
                                                  "tap id:setup.continue\n"
                                                  "finish\n");
  auto app = launch(script, work_ / "apps.err");
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(app.waitFor("await id:setup.continue 240 -> ok", kFirstRunWait)) << app.buffer << readFile(work_ / "apps.err");
  const std::filesystem::path onTheWatch = root_ / "wrist-sim/app-daemon/apps/com.example.Tallyo.wrist";
  const bool heldThen = std::filesystem::exists(onTheWatch);
  const bool saidComing = readFile(work_ / "apps.err").find("wrist apps are still on their way") != std::string::npos;
  EXPECT_TRUE(heldThen || saidComing) << "Continue came with the app neither on the watch nor said to be coming\n"
                                      << readFile(work_ / "apps.err");
  EXPECT_TRUE(quellind::testing::eventually([&] { return std::filesystem::exists(onTheWatch); }, kFirstRunWait))
      << readFile(work_ / "apps.err");
  if (saidComing) {
    EXPECT_TRUE(quellind::testing::eventually(
        [&] { return readFile(work_ / "apps.err").find("The watch holds every wrist app it was waiting for") != std::string::npos; },
        kFirstRunWait))
        << readFile(work_ / "apps.err");
  }
  std::ofstream(checked) << "checked\n";
  const int status = app.wait(kFirstRunWait);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer;
}

TEST_F(VazudaSetupResumeIntegrationTest, AKillInTheFirstBootDelayLetsTheNextLaunchesTakeItUpFromItsStoredEnd) {
  pairToTheFinishPageAndKill();
  if (HasFatalFailure()) return;
  // The watch had been updated inside this set-up and was still booting into its new
  // system: an end of that wait is stored (the simulated watch has no update of its own to
  // go through). The app's clock under the runner runs ahead of the wall clock (whenever it
  // waits on another process it fires its timers meanwhile, days of them), so the end here
  // lies far out, and the first relaunch cuts it to one whole delay (set to 40,000 s) from
  // its own clock and stores that.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("DelayBeforeEnteringConfigureState", platform::Value(std::int64_t{40000}), "com.orvek.Vazuda").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.Vazuda").ok());
  auto domain = watchVazudaDomain();
  ASSERT_TRUE(domain) << "no pairing store under " << root_;
  const double far = platform::Date::now().addingSeconds(365.0 * 86400).secondsSinceReferenceDate;
  ASSERT_TRUE(domain->setValue("TimerExpirationDateForEnteringConfigureState", platform::Value(far)).ok());
  ASSERT_TRUE(domain->synchronize().ok());

  // The next launch: mode 3 at the finish page, the delay going on, not over yet; killed in it.
  const auto wait = writeScript("wait.txt", "await id:setup.syncing 60\n"
                                            "await id:no.such.view 900\n");
  auto second = launch(wait, work_ / "second.err");
  ASSERT_GT(second.pid, 0);
  ASSERT_TRUE(second.waitFor("await id:setup.syncing 60 -> ok", kSecondRunWait)) << second.buffer;
  const auto left = scheduledSeconds(work_ / "second.err", 60);
  ASSERT_TRUE(left) << readFile(work_ / "second.err");
  EXPECT_EQ(*left, 40000) << "a stored end beyond one delay waits one delay";
  kill(second);
  const std::string secondLog = readFile(work_ / "second.err");
  EXPECT_NE(secondLog.find("Already ZR Paired... (Sync Complete:"), std::string::npos) << secondLog;
  EXPECT_EQ(secondLog.find("Telling ZR to Enter Configure Compatibility state"), std::string::npos)
      << "the delay was skipped";
  const auto stored = storedEnd();
  ASSERT_TRUE(stored);
  EXPECT_LT(*stored, far) << "the end was not cut to one delay";

  // The launch after: the delay from the end the killed run stored; once it has passed (the
  // runner's clock moved on), the watch is told to configure, the set-up ends and My Watch
  // shows the watch.
  const auto finish = writeScript("finish.txt", std::string("await id:setup.syncing 60\n"
                                                            "wait 40100\n"
                                                            "await id:setup.continue 120\n"
                                                            "tap id:setup.continue\n"
                                                            "finish\n"
                                                            "await text:") +
                                                    kWatchName + " 60\n");
  auto third = launch(finish, work_ / "third.err");
  ASSERT_GT(third.pid, 0);
  const auto rest = scheduledSeconds(work_ / "third.err", kSecondRunWait);
  ASSERT_TRUE(rest) << third.buffer << readFile(work_ / "third.err");
  // How much is left depends on how far this run's clock has run ahead of the last one's,
  // which differs from run to run; the arithmetic of the rest is the in-process tests'.
  EXPECT_GT(*rest, 0) << "the delay was skipped";
  EXPECT_LE(*rest, 40000);
  EXPECT_NE(readFile(work_ / "third.err").find("First boot into new OS ends in"), std::string::npos)
      << "the end the killed run stored was not found";
  ASSERT_TRUE(third.waitFor("wait 40100 -> ok", kSecondRunWait)) << third.buffer;
  resumeTheSync();
  const int status = third.wait(kSecondRunWait);
  const std::string log = readFile(work_ / "third.err");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << third.buffer << log;
  const auto unlocked = log.find("Device is unlocked, proceeding!");
  ASSERT_NE(unlocked, std::string::npos) << log;
  EXPECT_LT(log.find("Scheduling timer ("), unlocked);
  EXPECT_NE(log.find("Telling ZR to Enter Configure Compatibility state", unlocked), std::string::npos) << log;
  EXPECT_NE(log.find("Telling ZR to Enter Normal Compatibility state", unlocked), std::string::npos) << log;
  using namespace quellind::pairing::states;
  EXPECT_TRUE(quellind::testing::eventually([&] { return stateMachine() == kPaired; }, 60)) << stateMachine();
}

}  // namespace
}  // namespace vazuda
