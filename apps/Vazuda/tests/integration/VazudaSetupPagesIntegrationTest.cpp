// The set-up pages after the initial property exchange, walked by the companion app as a
// process of its own against quellind, the link service and wrist-sim on a private bus.
// The phone's settings decide which pages run: location services on (the location page
// folds into the summary), a phone passcode and a minimum passcode length of 4 (the choice
// page, then the unlock page, since the watch has no autolock), no move goal yet, and a
// trial cellular plan offered. wrist-sim reports the passcode created and unlocking
// paired when told to; its set-up side records what the phone sent it. Before these pages,
// a watch that takes the phone's languages and region gets them in the exchange hold; a
// watch killed while the flow holds on the exchange ends it in the unreachable alert.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apps/Vazuda/tests/integration/AppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"
#include "tests/integration/RunProcess.h"
#include "tools/wrist-sim/control/ControlSocket.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
using platform::Value;

constexpr double kRunWait = 420;
// How long the app holds on the exchange before it calls the watch unreachable.
constexpr int kExchangeHoldLimit = 120;
// Health set-up, SOS and the watch's own telephony; no autolock, no workout route.
constexpr const char* kCapabilities =
    "DB36394D-9CED-4841-BA1D-84B029EA25BB,1171F09A-B15F-4C2C-A315-1A7A125CA54F,4AA3FF3B-3224-42E6-995E-481F49AE9260";

class VazudaSetupPagesIntegrationTest : public testing::VazudaAppProcessTest {
 protected:
  void beforeTheServices() override {
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue("PasscodeSet", Value(true), "com.orvek.managedconfiguration").ok());
    ASSERT_TRUE(d.setAppValue("MinimumPasscodeLength", Value(std::int64_t{4}), "com.orvek.managedconfiguration").ok());
    ASSERT_TRUE(d.setAppValue("LocationServicesEnabled", Value(true), "com.orvek.locationd").ok());
    ASSERT_TRUE(d.setAppValue("OfferRemotePlan", Value(true), "com.orvek.Telephony").ok());
    ASSERT_TRUE(d.setAppValue("OfferTrialPlan", Value(true), "com.orvek.Telephony").ok());
    // A name with format marks: it must come out as it stands.
    ASSERT_TRUE(d.setAppValue("CarrierName", Value("Brightwave %n%s Mobile"), "com.orvek.Telephony").ok());
    ASSERT_TRUE(d.setAppValue("PlanInfoDelay", Value(0.5), "com.orvek.Telephony").ok());
  }
  std::vector<std::string> wristArguments() override {
    return {"-x", std::string("set-property capabilities uuids:") + kCapabilities};
  }
};

TEST_F(VazudaSetupPagesIntegrationTest, AModeOneFlowWalksThePagesAfterTheExchangeInTableOrder) {
  const auto script = writeScript(
      "walk.txt",
      std::string(testing::kScriptToTheEndOfTheExchange) + testing::kScriptFromTheOptInsToTheMoveGoal +
      "await id:page.TRVSOSSetupChoiceGettingStartedViewController 60\n"
      "tap id:suggested\n"
      "await id:tessaly.skip 60\n"
      "expect id:tessaly.message\n"
      "tap id:tessaly.skip\n"
      "await id:page.TRVTivolenAppsChoiceViewController 60\n"
      "tap id:suggested\n"
      "await id:setup.continue 120\n"
      "tap id:setup.continue\n"
      "finish\n"
      "await text:Kestrel 60\n");
  auto app = launch(script, work_ / "walk.err");
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(app.waitFor("await id:page.TRVPasscodeCreateViewController 60 -> ok", kRunWait))
      << app.buffer << readFile(work_ / "walk.err");
  EXPECT_EQ(command("setup passcode created"), "ok sent passcode-created");
  ASSERT_TRUE(app.waitFor("await id:page.TRVUnlockPlaceholderViewController 120 -> ok", 150))
      << app.buffer << readFile(work_ / "walk.err");
  EXPECT_EQ(command("setup unlocked"), "ok sent unlocked");
  const int status = app.wait(kRunWait);
  const std::string log = readFile(work_ / "walk.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << log;

  // The wrist device followed the pages in table order and got what they sent.
  std::string setup;
  ASSERT_TRUE(quellind::testing::eventually(
      [&] {
        setup = command("setup-status");
        return setup.find("push:10") != std::string::npos;
      },
      60))
      << setup;
  const std::string order[] = {"push:6,", "push:22,", "push:8,", "push:9,", "push:15,", "push:23,",
                               "push:24,", "push:25,", "push:19,", "push:10"};
  std::size_t at = 0;
  for (const std::string& page : order) {
    const auto found = setup.find(page, at);
    EXPECT_NE(found, std::string::npos) << page << " after " << at << " in " << setup;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(setup.find(" diagnostics=off "), std::string::npos) << setup;
  EXPECT_NE(setup.find(" location=none "), std::string::npos) << setup;
  EXPECT_NE(setup.find(" restrictions=required:0,alphanumeric:0,min:4 "), std::string::npos) << setup;
  EXPECT_NE(setup.find(" sent=passcode-created,unlocked"), std::string::npos) << setup;
  // The unlock page reported once: the health choice was pushed once.
  EXPECT_EQ(setup.find("push:23,", setup.find("push:23,") + 1), std::string::npos) << setup;

  // The proposed goal was kept and saved; the trial text carried the carrier's name whole.
  platform::UserDefaults fresh;
  EXPECT_TRUE(fresh.copyAppValue("MoveGoal", "com.orvek.healthd").asDouble().has_value());
  EXPECT_NE(log.find("Tessaly - updateUIToShowPlanSetUpTrial"), std::string::npos) << log;
  EXPECT_GE(fresh.copyAppValue("RemoteProvisioningFinished", "com.orvek.Telephony").int64Value(), 1);
  EXPECT_NE(log.find("setAlwaysInstall:1"), std::string::npos) << log;
}


// Killed while the move goal's save is under way: the profile committed before is whole,
// the goal was never half saved, and the registry ends the pairing whose client died (the
// watch is not left paired with an unfinished set-up), so the next launch opens on the
// welcome page rather than resuming the health page.
TEST_F(VazudaSetupPagesIntegrationTest, AKillDuringTheGoalSaveLeavesTheProfileWholeAndNoGoal) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("GoalSaveDelay", Value(600.0), "com.orvek.healthd").ok());
  const auto first = writeScript(
      "first.txt",
      std::string(testing::kScriptToTheEndOfTheExchange) +
      "await id:page.TRVDiagnosticsOptinViewController 180\n"
      "tap id:alternate\n"
      "await id:page.TRVUnifiedOptinFYIViewController 60\n"
      "tap id:okay\n"
      "await id:page.TRVPasscodeChoiceViewController 60\n"
      "tap id:learnMore\n"
      "await id:page.TRVHealthChoiceViewController 120\n"
      "tap id:suggested\n"
      "await id:setup.health.continue 60\n"
      "tap id:setup.health.continue\n"
      "await id:setup.goal.continue 60\n"
      "tap id:setup.goal.continue\n"
      "await id:no.such.view 900\n");
  auto app = launch(first, work_ / "first.err");
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(quellind::testing::eventually(
      [&] { return readFile(work_ / "first.err").find("Saving the move goal") != std::string::npos; }, kRunWait))
      << app.buffer << readFile(work_ / "first.err");
  ASSERT_EQ(::kill(app.pid, SIGKILL), 0);
  const int status = app.wait(30);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  platform::UserDefaults fresh;
  EXPECT_TRUE(fresh.copyAppValue("MoveGoal", "com.orvek.healthd").isNull()) << "no goal was half saved";
  const Value profile = fresh.copyAppValue("Characteristics", "com.orvek.healthd");
  for (const char* key : {"biologicalSex", "weight", "leanBodyMass", "height", "birthYear", "wheelchairUse"}) {
    EXPECT_FALSE(profile[key].isNull()) << key << " missing from the profile";
  }
  using namespace quellind::pairing::states;
  EXPECT_TRUE(quellind::testing::eventually([&] { return quellind::testing::stateMachineOnDisk(root_) != kPaired; }, 5))
      << quellind::testing::stateMachineOnDisk(root_);
  expectTheNextLaunchOnTheWelcomePage("after-the-goal-save");
  EXPECT_TRUE(platform::UserDefaults().copyAppValue("MoveGoal", "com.orvek.healthd").isNull());
}

// A watch that takes a wheelchair user's activity, with diagnostics allowed on the phone:
// the activity profile's rows are edited (the height typed, wheelchair use chosen), the
// first Done with wheelchair use yes asks for the wheelchair data consent and a later one
// does not, the wheelchair note's page opens and closes, Cancel puts a row back, and
// Continue commits the profile to the set-up's store and to health-service.
class VazudaHealthProfileIntegrationTest : public VazudaSetupPagesIntegrationTest {
 protected:
  void beforeTheServices() override {
    VazudaSetupPagesIntegrationTest::beforeTheServices();
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue("DiagnosticsSubmissionAllowed", Value(std::int64_t{1}), "com.orvek.managedconfiguration").ok());
  }
  std::vector<std::string> wristArguments() override {
    return {"-x", std::string("set-property capabilities uuids:") + kCapabilities + ",E5E86144-6C47-4545-8F52-A5D468C1DA85"};
  }
};

TEST_F(VazudaHealthProfileIntegrationTest, TheProfileIsEditedAsksTheWheelchairConsentOnceAndReachesHealthService) {
  const auto script = writeScript(
      "profile.txt",
      std::string(testing::kScriptToTheEndOfTheExchange) +
      "await id:page.TRVUnifiedOptinFYIViewController 240\n"
      "tap id:okay\n"
      "await id:page.TRVPasscodeChoiceViewController 60\n"
      "tap id:learnMore\n"
      "await id:page.TRVHealthChoiceViewController 120\n"
      "tap id:suggested\n"
      "await id:setup.health.continue 60\n"
      "expect text:\"Not Set\"\n"
      "row Height\n"
      "type id:setup.health.field 182\n"
      "tap id:setup.health.done\n"
      "expect text:\"182 cm\"\n"
      "row Weight\n"
      "type id:setup.health.field 70\n"
      "tap id:setup.health.cancel\n"
      "row Wheelchair\n"
      "tap id:setup.health.choice.WHEELCHAIR_YES\n"
      "tap id:setup.health.done\n"
      "alert Share\n"
      "row Wheelchair\n"
      "tap id:setup.health.choice.WHEELCHAIR_YES\n"
      "row Wheelchair\n"
      "tap id:setup.health.aboutWheelchair\n"
      "await id:setup.about.text 30\n"
      "tap id:setup.about.done\n"
      "await id:setup.health.continue 30\n"
      "tap id:setup.health.continue\n"
      "await id:setup.goal.continue 60\n");
  auto app = launch(script, work_ / "profile.err");
  ASSERT_GT(app.pid, 0);
  const int status = app.wait(kRunWait);
  const std::string log = readFile(work_ / "profile.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << log;

  // Asked once: the second Done (the selected row tapped again) found the answer given.
  std::size_t asked = 0;
  for (auto at = log.find("Asking for the wheelchair data consent"); at != std::string::npos;
       at = log.find("Asking for the wheelchair data consent", at + 1)) {
    ++asked;
  }
  EXPECT_EQ(asked, 1u) << log;
  platform::UserDefaults fresh;
  EXPECT_EQ(fresh.copyAppValue("WheelchairDataSubmissionAllowed", "com.orvek.managedconfiguration").int64Value(), 1);
  // The cancelled weight went nowhere; the height and the wheelchair use did.
  const Value profile = fresh.copyAppValue("Characteristics", "com.orvek.healthd");
  EXPECT_EQ(profile["height"].doubleValue(), 182.0) << log;
  EXPECT_EQ(profile["wheelchairUse"].int64Value(), 2) << log;
  EXPECT_EQ(profile["weight"].doubleValue(), 0.0) << log;
  const std::string stored = platform::testing::commandOutput(std::string(HEALTH_TOOL_PATH) + " characteristics");
  EXPECT_NE(stored.find("\"heightCentimetres\":182"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"wheelchairUse\":2"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("weightKilograms"), std::string::npos) << stored;
}

// Location services off on the phone: the location page asks, its accept is confirmed in
// an alert, the watch is told, and the summary of what is on then follows the opt-ins (the
// main job's road).
TEST_F(VazudaSetupPagesIntegrationTest, AcceptingLocationTellsTheWatchAndBringsTheSummary) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("LocationServicesEnabled", Value(false), "com.orvek.locationd").ok());
  const auto script = writeScript(
      "location.txt",
      std::string(testing::kScriptToTheEndOfTheExchange) +
      "await id:page.TRVLocationOptinViewController 180\n"
      "tap id:suggested\n"
      "alert OK\n"
      "await id:page.TRVDiagnosticsOptinViewController 60\n"
      "tap id:alternate\n"
      "await id:page.TRVUnifiedOptinFYIViewController 60\n"
      "tap id:okay\n"
      "await id:page.TRVPasscodeChoiceViewController 60\n");
  auto app = launch(script, work_ / "location.err");
  ASSERT_GT(app.pid, 0);
  const int status = app.wait(kRunWait);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer
                                                             << readFile(work_ / "location.err");
  std::string setup;
  EXPECT_TRUE(quellind::testing::eventually(
      [&] {
        setup = command("setup-status");
        return setup.find(" location=on ") != std::string::npos;
      },
      30))
      << setup;
  platform::UserDefaults fresh;
  EXPECT_TRUE(fresh.getAppBooleanValue("LocationServicesEnabled", "com.orvek.locationd"));
  EXPECT_EQ(fresh.copyAppValue("BundleAuthorizations", "com.orvek.locationd")[
                "/System/Library/LocationBundles/OrvekWatchFaces.bundle"].int64Value(),
            4);
}

// A watch that takes the phone's languages and region: the exchange hold tells it them
// once the exchange is done and goes on with its answer, whatever it is; a watch that
// answers with bytes that do not read, or never answers, does not keep the flow.
struct LanguagesCase {
  const char* name;
  const char* answer;  // as wrist-sim's "setup languages answer" takes it
  const char* statusLogged;
  friend void PrintTo(const LanguagesCase& c, std::ostream* out) { *out << c.name; }
};

class VazudaSetupLanguagesIntegrationTest : public VazudaSetupPagesIntegrationTest,
                                           public ::testing::WithParamInterface<LanguagesCase> {
 protected:
  void beforeTheServices() override {
    VazudaSetupPagesIntegrationTest::beforeTheServices();
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue("OrvekLanguages", Value(platform::Array{Value("en-AU"), Value("fr-CA")}), ".GlobalPreferences").ok());
    ASSERT_TRUE(d.setAppValue("OrvekLocale", Value("en_AU"), ".GlobalPreferences").ok());
  }
  std::vector<std::string> wristArguments() override {
    return {"-x", std::string("set-property capabilities uuids:") + kCapabilities + ",0054136F-C120-452A-93D8-9259272B812F",
            "-x", std::string("setup languages answer ") + GetParam().answer};
  }
};

TEST_P(VazudaSetupLanguagesIntegrationTest, TheWatchGetsThePhonesLanguagesAndRegionAndTheFlowGoesOn) {
  const auto script = writeScript(
      "languages.txt",
      std::string(testing::kScriptToTheEndOfTheExchange) +
      "await id:page.TRVDiagnosticsOptinViewController 240\n");
  auto app = launch(script, work_ / "languages.err");
  ASSERT_GT(app.pid, 0);
  const int status = app.wait(kRunWait);
  const std::string log = readFile(work_ / "languages.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << log;

  const std::string setup = command("setup-status");
  EXPECT_NE(setup.find(" languages=en-AU,fr-CA locale=en_AU language-messages=1"), std::string::npos) << setup;
  EXPECT_NE(log.find(std::string("watchDidSelectLanguageAndLocale ") + GetParam().statusLogged + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("startPostPairingBackgroundTasks"), std::string::npos) << log;
  // The watch has its own telephony: its post-pairing work started the remote provisioning.
  platform::UserDefaults fresh;
  EXPECT_GE(fresh.copyAppValue("RemoteProvisioningStarted", "com.orvek.Telephony").int64Value(), 1);
  EXPECT_EQ(log.find("the watch is unreachable"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Answers, VazudaSetupLanguagesIntegrationTest,
                         ::testing::Values(LanguagesCase{"Taken", "0", "0"}, LanguagesCase{"Unreadable", "garbage", "65534"},
                                           LanguagesCase{"Silent", "never", "65535"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The watch holds back its answer to the phone's first full set of properties, so the
// registry's pairing waits for it and the set-up flow holds on the exchange with its wait
// page up; the watch is then killed. With nothing more from it, the hold ends after its
// limit (on the app's clock) in the unreachable alert, whose Start Over goes back to the
// welcome page; a watch that comes back and sends its properties ends the exchange, and
// the flow goes on without the alert.
class VazudaExchangeHoldIntegrationTest : public VazudaSetupPagesIntegrationTest {
 protected:
  std::vector<std::string> wristArguments() override {
    auto arguments = VazudaSetupPagesIntegrationTest::wristArguments();
    arguments.insert(arguments.end(), {"-x", "exchange hold"});
    return arguments;
  }

  // Once the hold's wait page shows and the watch has the phone's full set unanswered:
  // kills the watch with SIGKILL.
  void killTheWatchDuringTheHold(integration::RunProcess& app, const fs::path& errors) {
    ASSERT_TRUE(app.waitFor("await id:setup.wait.label 180 -> ok", kRunWait)) << app.buffer << readFile(errors);
    std::string exchange;
    ASSERT_TRUE(quellind::testing::eventually(
        [&] {
          exchange = command("exchange status");
          return exchange.find(" waiting=yes ") != std::string::npos;
        },
        60))
        << exchange;
    EXPECT_NE(readFile(errors).find("IPE has begun observing for Compatibility State Changes"), std::string::npos);
    ASSERT_EQ(::kill(wrist_.pid(), SIGKILL), 0);
    wrist_.wait();
  }

  static constexpr const char* kToTheHoldsWaitPage = "await id:setup.wait.label 180\n";
};

TEST_F(VazudaExchangeHoldIntegrationTest, AWatchKilledDuringTheHoldEndsItInTheUnreachableAlert) {
  const fs::path gate = work_ / "killed";
  const auto script = writeScript(
      "killed.txt", std::string(testing::kScriptToTheEndOfTheExchange) + kToTheHoldsWaitPage +
                        "awaitfile " + gate.string() + " 120\n"
                        // Past the hold's limit, on the app's own clock.
                        "wait " + std::to_string(kExchangeHoldLimit + 5) + "\n"
                        "await \"text:Watch Not Reachable\" 30\n"
                        "alert Start Over\n"
                        "await id:getStarted.start 60\n");
  auto app = launch(script, work_ / "killed.err");
  ASSERT_GT(app.pid, 0);
  ASSERT_NO_FATAL_FAILURE(killTheWatchDuringTheHold(app, work_ / "killed.err"));
  std::ofstream(gate) << "killed\n";
  const int status = app.wait(kRunWait);
  const std::string log = readFile(work_ / "killed.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << log;
  EXPECT_NE(log.find("IPE: no word of the exchange within"), std::string::npos) << log;
  EXPECT_EQ(log.find("completedHoldTasks"), std::string::npos) << log;
}

TEST_F(VazudaExchangeHoldIntegrationTest, AWatchBackBeforeTheLimitEndsTheExchangeAndTheFlowGoesOn) {
  const auto script = writeScript(
      "back.txt", std::string(testing::kScriptToTheEndOfTheExchange) + kToTheHoldsWaitPage +
                      "await id:page.TRVDiagnosticsOptinViewController 240\n");
  auto app = launch(script, work_ / "back.err");
  ASSERT_GT(app.pid, 0);
  ASSERT_NO_FATAL_FAILURE(killTheWatchDuringTheHold(app, work_ / "back.err"));
  // The same watch (its state folder keeps its identity and bond), without the hold: once
  // on the link again it sends the phone all of its properties.
  ASSERT_TRUE(wrist_.start({WRIST_SIM_PATH, "--host-name", "kestrel", "--name", kWatchName, "--advertise-name",
                            std::string(kWatchName) + "-v1"}));
  control_ = wrist_.readyField("control");
  std::string pushed;
  ASSERT_TRUE(quellind::testing::eventually(
      [&] {
        pushed = command("push-properties");
        return pushed.rfind("ok sent", 0) == 0;
      },
      60))
      << pushed << "\n" << command("status");
  const int status = app.wait(kRunWait);
  const std::string log = readFile(work_ / "back.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << log;
  EXPECT_NE(log.find("IPE: Entered Compatibility State"), std::string::npos) << log;
  EXPECT_NE(log.find("completedHoldTasks"), std::string::npos) << log;
  EXPECT_EQ(log.find("the watch is unreachable"), std::string::npos) << log;
}

}  // namespace
}  // namespace vazuda
