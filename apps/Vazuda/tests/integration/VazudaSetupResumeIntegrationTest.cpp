// The companion app as a process of its own, killed with SIGKILL in the middle of a
// set-up: quellind, the link service and wrist-sim run on a private bus, and the app
// (the Vazuda executable, driven by its runner's script) films wrist-sim's pairing
// pattern, pairs, chooses the wrist and reaches the finish page, where it waits for the
// watch's initial sync. Killed there, after quellind has the watch paired, the next launch
// opens the set-up again at its finish page (the already-paired road, no camera page),
// lets the set-up end and shows the watch on My Watch.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apps/Vazuda/tests/integration/AppProcessTest.h"
#include "platform/base/Files.h"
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

using VazudaSetupResumeIntegrationTest = testing::VazudaAppProcessTest;

TEST_F(VazudaSetupResumeIntegrationTest, AKillBetweenPairingAndFinishReopensTheSetupAtItsFinishPage) {
  // The first run pairs and stays on the finish page (its last step waits for a view that
  // never comes) until the test kills it.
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
  // The watch's initial sync must still be running at the kill and at the next launch. The
  // install daemon (which the app's launch started) is its only part here and ends it within
  // a second of the pairing: it is held stopped until the next launch shows the finish page.
  const pid_t installer = platform::testing::findProcessOnThisBus(BRAXILD_PATH);
  ASSERT_GT(installer, 0) << "the install daemon is not running";
  ASSERT_EQ(::kill(installer, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{installer};
  // The finish page lets quellind finish the pairing; the kill comes once it has.
  using namespace quellind::pairing::states;
  ASSERT_TRUE(quellind::testing::eventually([&] { return stateMachine() == kPaired; }, 60)) << stateMachine();
  ASSERT_EQ(::kill(app.pid, SIGKILL), 0);
  const int status = app.wait(30);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_NE(readFile(work_ / "first.err").find("Fresh run of guidrel."), std::string::npos);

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
  ::kill(installer, SIGCONT);
  const int secondStatus = again.wait(kSecondRunWait);
  const std::string log = readFile(work_ / "second.err");
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus << "\n" << again.buffer << log;
  EXPECT_NE(log.find("Already ZR Paired... (Sync Complete:"), std::string::npos) << log;
  EXPECT_EQ(log.find("Fresh run of guidrel."), std::string::npos) << "the second run opened the camera page";
  EXPECT_EQ(stateMachine(), kPaired);
}

}  // namespace
}  // namespace vazuda
