// The companion app as a process of its own against the link service and wrist-sim on a
// private bus (quellind and the other daemons start on demand): the app is the Vazuda
// executable on the bus's device root, driven by a runner script, its camera filming
// wrist-sim's pairing pattern. The test program defines VAZUDA_APP_PATH, WRIST_SIM_PATH and
// MESSAGING_LINKD_PATH.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"
#include "tests/integration/RunProcess.h"
#include "tools/wrist-sim/control/ControlSocket.h"

namespace vazuda::testing {

// A runner script from the first page to the end of the initial property exchange: the user
// starts, sets the watch up as new and wears it on the left wrist.
inline constexpr const char kScriptToTheEndOfTheExchange[] =
    "await id:getStarted.start 60\n"
    "tap id:getStarted.start\n"
    "finish\n"
    "await id:wristChoice.setUpAsNew 180\n"
    "tap id:wristChoice.setUpAsNew\n"
    "tap id:wristChoice.left\n"
    "finish\n";

// From the opt-ins after the exchange to the move goal. Location is on, so its page folds;
// diagnostics asks and is declined, the notice is taken, the suggested passcode chosen (the
// watch says when it made it, and pairs for unlock), health as suggested, the goal as set.
inline constexpr const char kScriptFromTheOptInsToTheMoveGoal[] =
    "await id:page.TRVDiagnosticsOptinViewController 240\n"
    "tap id:alternate\n"
    "await id:page.TRVUnifiedOptinFYIViewController 60\n"
    "tap id:okay\n"
    "await id:page.TRVPasscodeChoiceViewController 60\n"
    "tap id:suggested\n"
    "await id:page.TRVPasscodeCreateViewController 60\n"
    "await id:page.TRVUnlockPlaceholderViewController 120\n"
    "await id:page.TRVHealthChoiceViewController 120\n"
    "tap id:suggested\n"
    "await id:setup.health.continue 60\n"
    "tap id:setup.health.continue\n"
    "await id:setup.goal.continue 60\n"
    "tap id:setup.goal.continue\n";

class VazudaAppProcessTest : public ::testing::Test {
 protected:
  static constexpr const char* kWatchName = "Kestrel";

  void SetUp() override {
    ASSERT_TRUE(bus_.start().ok());
    root_ = bus_.deviceRoot();
    work_ = root_ / "test-work";
    std::filesystem::create_directories(work_);
    beforeTheServices();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    std::vector<std::string> wrist = {WRIST_SIM_PATH, "--host-name", "kestrel", "--name", kWatchName, "--advertise-name",
                                      std::string(kWatchName) + "-v1"};
    for (auto& argument : wristArguments()) wrist.push_back(std::move(argument));
    ASSERT_TRUE(wrist_.start(wrist));
    control_ = wrist_.readyField("control");
    pattern_ = work_ / "pattern.420f";
    ASSERT_EQ(command("show-pattern " + pattern_.string()).rfind("ok", 0), 0u) << command("status");
    ASSERT_TRUE(quellind::testing::eventually([&] { return std::filesystem::exists(pattern_); }, 60))
        << "wrist-sim drew no pattern";
  }

  void TearDown() override {
    if (wrist_.running()) wrist_.stop();
    if (linkd_.running()) linkd_.stop();
    bus_.stop();
  }

  // What a case sets on the bus's device root before the services start.
  virtual void beforeTheServices() {}
  // wrist-sim's arguments after its name.
  virtual std::vector<std::string> wristArguments() { return {}; }

  std::string command(const std::string& line) const {
    auto answer = wristsim::sendControlCommand(control_, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }

  std::filesystem::path writeScript(const std::string& name, const std::string& text) {
    const std::filesystem::path file = work_ / name;
    std::ofstream(file) << text;
    return file;
  }

  integration::RunProcess launch(const std::filesystem::path& script, const std::filesystem::path& errors) {
    return integration::RunProcess::start(
        {VAZUDA_APP_PATH, root_.string(), "--camera", pattern_.string(), "--script", script.string()},
        {.env = {}, .cwd = {}, .errors = errors, .keepFd = -1});
  }

  static std::string readFile(const std::filesystem::path& file) {
    auto data = platform::files::readFile(file);
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }

  std::string stateMachine() const { return quellind::testing::stateMachineOnDisk(root_); }

  // After a kill -9 of the app during the set-up, before its finish page: quellind ends the
  // pairing whose client died (its pages after the exchange run before the watch is paired),
  // so the next launch finds no watch in its initial sync and opens on the welcome page
  // without a set-up flow; it does not resume at a page, and the watch is shown none of the
  // set-up pages again. The watch is left free: from that page a new set-up pairs it from
  // the start and reaches the pages after the exchange. `name` names the launches' scripts
  // and logs.
  void expectTheNextLaunchOnTheWelcomePage(const std::string& name) {
    using namespace quellind::pairing::states;
    std::string machine;
    ASSERT_TRUE(quellind::testing::eventually(
        [&] {
          machine = stateMachine();
          return machine == kUnpaired;
        },
        60))
        << machine << "\n" << command("setup-status");
    const std::string shown = command("setup-status");
    const std::filesystem::path errors = work_ / (name + ".err");
    auto next = launch(writeScript(name + ".txt",
                                   "await id:getStarted.start 120\n"
                                   // Long enough for a resumed flow to have pushed its page.
                                   "wait 3\n"
                                   "expect id:getStarted.start\n"),
                       errors);
    ASSERT_GT(next.pid, 0);
    const int status = next.wait(300);
    const std::string log = readFile(errors);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << next.buffer << log;
    EXPECT_NE(log.find("Showing Setup (NO) -- _isUpdatingKivraInSetupFlow NO / setupIsInSyncTrap NO"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Pushing: "), std::string::npos) << "a set-up page was pushed again:\n" << log;
    EXPECT_EQ(command("setup-status"), shown) << "the watch was shown a set-up page again";
    EXPECT_EQ(stateMachine(), kUnpaired);
    EXPECT_NE(command("status").find(" paired=no "), std::string::npos) << command("status");
    const std::filesystem::path again = work_ / (name + "-again.err");
    auto pairing = launch(writeScript(name + "-again.txt", std::string(kScriptToTheEndOfTheExchange) +
                                                               "await id:page.TRVDiagnosticsOptinViewController 240\n"),
                          again);
    ASSERT_GT(pairing.pid, 0);
    const int paired = pairing.wait(300);
    EXPECT_TRUE(WIFEXITED(paired) && WEXITSTATUS(paired) == 0) << paired << "\n" << pairing.buffer << readFile(again);
    EXPECT_NE(readFile(again).find("Fresh run of guidrel."), std::string::npos) << readFile(again);
  }

  platform::ipc::testing::PrivateBus bus_;
  std::filesystem::path root_, work_, pattern_;
  platform::testing::ChildProcess linkd_, wrist_;
  std::string control_;
};

}  // namespace vazuda::testing
