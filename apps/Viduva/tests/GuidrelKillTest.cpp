// Viduva killed (SIGKILL) in the middle of its onboarding's saves: while health-service
// holds the details page's read and write of the characteristics, and right after Get
// Started while the store has not taken the completion. The next launch finds the
// characteristics old or new, whole, and the onboarding either completed in both places or
// shown again, and walked to its end it completes. The killed Viduva is the real program
// on the private bus; the next launch is driven in this process.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMGuidrelFlow.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

extern char** environ;

namespace guidrel_kill {

using namespace platform;
using namespace viduva;
namespace health = platform::health;
namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

const std::string kTool = HEALTH_TOOL_PATH;

struct KillPoint {
  const char* name;
  // The health-service setting that keeps the save under way when the kill comes.
  const char* setting;
  Value value;
  // The first launch's steps up to the kill.
  const char* script;
};

void PrintTo(const KillPoint& p, std::ostream* os) { *os << p.name; }

class GuidrelKillTest : public QMAppProcessTest, public ::testing::WithParamInterface<KillPoint> {
 protected:
  // What the store held before the first launch: a sex and a wheelchair use, no birth date.
  static Dictionary oldRecord() {
    return Dictionary{{health::kSMCharacteristicBiologicalSex, Value(std::int64_t{1})},
                      {health::kSMCharacteristicWheelchairUse, Value(std::int64_t{1})}};
  }
  // What the details entered make of it.
  static Dictionary newRecord() {
    Dictionary d = oldRecord();
    d.set(health::kSMCharacteristicBiologicalSex, Value(std::int64_t{2}));
    d.set(health::kSMCharacteristicDateOfBirth, Value("1990-02-03"));
    return d;
  }
  Dictionary storedRecord(ui::testing::AppDriver& driver, QMAppDelegate& app) {
    std::optional<Dictionary> got;
    app.profile()->healthStore()->characteristics([&](Dictionary d, std::optional<Error> e) {
      EXPECT_FALSE(e);
      got = d;
    });
    EXPECT_TRUE(driver.runUntil([&] { return got.has_value(); }, 30));
    return got.value_or(Dictionary{});
  }
  Value storedCompletion(ui::testing::AppDriver& driver, QMAppDelegate& app) {
    std::optional<Value> got;
    app.profile()->userDefaults().valueForKey(kQMCompletedGuidrelUserDefault, [&](Value v, std::optional<Error>) { got = v; });
    EXPECT_TRUE(driver.runUntil([&] { return got.has_value(); }, 30));
    return got.value_or(Value());
  }
  // Taps the first of `titles` shown, once one shows.
  static bool tapWhenShown(ui::testing::AppDriver& driver, std::initializer_list<const char*> titles) {
    const char* found = nullptr;
    driver.runUntil([&] {
      driver.finishTransitions();
      for (const char* t : titles)
        if (driver.find(t)) found = t;
      return found != nullptr;
    }, 30);
    return found && driver.tap(found);
  }
};

TEST_P(GuidrelKillTest, TheNextLaunchFindsTheDetailsWholeAndTheOnboardingCompletedOrShownAgain) {
  ui::testing::AppDriver driver;
  ASSERT_TRUE(UserDefaults::shared().setAppValue("ShowGuidrel", Value(true), platform::healthui::kSMBehaviorDomain).ok());
  ASSERT_NE(platform::testing::commandOutput(kTool + " characteristics '{\"biologicalSex\": 1, \"wheelchairUse\": 1}'")
                .find("stored"),
            std::string::npos);
  // A held request is awaited behind a query held as long.
  const double hold = GetParam().value.isNumber() ? GetParam().value.doubleValue() : 0;
  setServiceSettings({{GetParam().setting, GetParam().value}, {"QueryDelay", hold > 0 ? Value(hold) : Value()}});
  const fs::path shots = files::devicePath("/tmp/guidrel-killed-shots");
  const fs::path script = files::devicePath("/tmp/guidrel-then-wait.txt");
  fs::create_directories(script.parent_path());
  std::ofstream(script) << GetParam().script << "snapshot killed-here\nawaitfile /nonexistent/never 120\n";
  std::vector<std::string> args{VIDUVA_PATH, driver.deviceRoot().string(), "--script", script.string(), "--snapshots",
                                shots.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, VIDUVA_PATH, nullptr, nullptr, argv.data(), environ), 0);
  const bool reached = platform::testing::waitForPath(shots / "killed-here.png", 60);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(reached) << "the first launch never got to the kill";
  // Whatever health-service still held of the killed app is done or dropped by now.
  awaitHeldRequests(kTool);
  setServiceSettings({{GetParam().setting, Value()}, {"QueryDelay", Value()}});

  auto app = launch(driver);
  ASSERT_TRUE(app);
  driver.finishTransitions();
  const Dictionary record = storedRecord(driver, *app);
  EXPECT_TRUE(record == oldRecord() || record == newRecord()) << Value(record).description();
  const bool completedHere = !QMGuidrelIsDue();
  const bool completedInStore = storedCompletion(driver, *app).isDictionary();
  if (completedHere) {
    EXPECT_TRUE(completedInStore) << "completed on this phone, not in the store";
    EXPECT_FALSE(app->firstRunPending());
    return;
  }
  // Shown again, from its first page, and it completes.
  ASSERT_TRUE(app->firstRunPending());
  ASSERT_TRUE(tapWhenShown(driver, {"Next"}));
  ASSERT_TRUE(tapWhenShown(driver, {"Continue"}));
  ASSERT_TRUE(tapWhenShown(driver, {"Create Medical ID", "Update Medical ID"}));
  ASSERT_TRUE(tapWhenShown(driver, {"Done"}));
  // The organ donation page, not the Medical ID page's own "Not Now".
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return driver.find("Already a Donor") != nullptr;
  }, 30));
  ASSERT_TRUE(tapWhenShown(driver, {"Not Now"}));
  ASSERT_TRUE(tapWhenShown(driver, {"Get Started"}));
  driver.finishTransitions();
  EXPECT_FALSE(app->firstRunPending());
  EXPECT_TRUE(driver.runUntil([] { return !QMGuidrelIsDue(); }, 30));
  EXPECT_TRUE(storedCompletion(driver, *app).isDictionary());
  const Dictionary after = storedRecord(driver, *app);
  EXPECT_TRUE(after == oldRecord() || after == newRecord()) << Value(after).description();
}

// The details page's Continue comes before the store has answered its read, and the store
// holds each read and write a while; the completion's write to the store never reaches it
// (nothing is entered then: the characteristics stay as they were).
INSTANTIATE_TEST_SUITE_P(
    Saves, GuidrelKillTest,
    ::testing::Values(KillPoint{"DetailsSave", "CharacteristicsDelay", Value(2.5),
                                "await Next 30\ntap Next\nawait Continue 30\ntype id:guidrel-birthdate 1990-02-03\n"
                                "tap Male\ntap Continue\n"},
                      KillPoint{"Completion", "DefaultValueSilent", Value(true),
                                "await Next 30\ntap Next\nawait Continue 30\ntap Continue\nawait \"Create Medical ID\" 30\n"
                                "tap \"Create Medical ID\"\nawait Done 30\ntap Done\nawait \"Already a Donor\" 30\n"
                                "tap \"Not Now\"\nawait \"Get Started\" 30\ntap \"Get Started\"\n"}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace guidrel_kill
