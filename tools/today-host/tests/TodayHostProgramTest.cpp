// today-host run as the user's Today view on a private bus, with health-service started on
// demand: the activity widget's rings and texts from the live summary query, a sample added
// meanwhile reaching it, the locked text, the tap that opens the activity app, and a host
// killed in the middle of an update.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/Notify.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksPreferences.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The runner's clock starts here; the samples are of that day.
constexpr long kNow = 1'800'000'000;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class TodayHostProgramTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    root_ = platform::files::devicePath("/");
    health("goal 450 --start " + std::to_string(kNow - 86400 * 3));
    health("add ActiveEnergyBurned 310 kcal --start " + std::to_string(kNow - 7200));
    health("add ExerciseTime 22 min --start " + std::to_string(kNow - 5400) + " --end " + std::to_string(kNow - 4080));
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    PrivateBusTest::TearDown();
  }
  void health(const std::string& arguments) {
    const std::string out = platform::testing::commandOutput(std::string(HEALTH_TOOL_PATH) + " " + arguments + " 2>&1");
    ASSERT_EQ(out.find("usage"), std::string::npos) << out;
  }
  // Starts the host on a script; its output goes to `out`.
  void start(const std::string& script, const std::string& name, const char* widgets = "Circelet") {
    const fs::path file = root_ / (name + ".txt");
    std::ofstream(file) << script;
    out_ = root_ / (name + ".out");
    const std::string shots = (root_ / (name + "-shots")).string();
    fs::create_directories(shots);
    const std::string command = "exec '" + std::string(TODAY_HOST_PATH) + "' '" + root_.string() + "' --script '" + file.string() +
                                "' --snapshots '" + shots + "' >'" + out_.string() + "' 2>'" + out_.string() + ".err'";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    ::setenv("TODAY_HOST_WIDGETS", widgets, 1);
    ASSERT_EQ(::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  // Until the output holds the text (or 90 s of a loaded machine have passed).
  bool awaitOutput(const std::string& text) {
    return platform::testing::waitUntil([&] { return readFile(out_).find(text) != std::string::npos; }, 90);
  }
  // Until the application the system started is running and `done` holds (90 s at most); the
  // application is then ended, as the system ends it. False when it ended by itself.
  bool awaitApplication(const std::string& bundleIdentifier, const std::function<bool()>& done) {
    auto service = platform::apps::RHVSystemService::sharedService();
    bool held = false;
    int pid = 0;
    for (int i = 0; i < 900 && !held; ++i) {
      pid = service->pidForApplication(bundleIdentifier);
      held = pid > 0 && done();
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Still there a moment later: it serves, rather than printing its usage and ending.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    held = held && service->pidForApplication(bundleIdentifier) == pid && ::kill(pid, 0) == 0;
    if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(pid, SIGKILL);
    }
    return held;
  }
  int finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path root_, out_;
  pid_t pid_ = -1;
};

TEST_F(TodayHostProgramTest, ShowsTodaysRingsFollowsANewSampleAndOpensTheActivityApp) {
  // The activity app on the phone, so that the tap has something to open.
  ASSERT_TRUE(platform::apps::RHVApplications::install("com.orvek.Fitness", FITNESS_APP_PATH).ok());
  const fs::path mark = root_ / "sample-added";
  start("update\nanswers 90\nshow\nsnapshot today\nawaitfile " + mark.string() +
            " 90\nawait text:330/450KCAL 90\nshow\ntap circelet.launch\nwait 1\nidle\n",
        "road");
  // The new sample comes once the first rings were shown and snapshotted (the snapshot's
  // step has ended), so that they are the rings of before it.
  ASSERT_TRUE(awaitOutput("step 4: ")) << readFile(out_) << readFile(out_.string() + ".err");
  health("add ActiveEnergyBurned 20 kcal --start " + std::to_string(kNow - 600));
  std::ofstream(mark) << "go\n";
  ASSERT_EQ(finish(), 0) << readFile(out_) << readFile(out_.string() + ".err");
  const std::string out = readFile(out_);
  EXPECT_NE(out.find("today: answer 1 from Circelet: new data (0)"), std::string::npos) << out;
  EXPECT_EQ(count(out, "today: answer 1 "), 1u) << out;
  EXPECT_NE(out.find("[Move] [310/450KCAL] [Exercise] [22/30MIN]"), std::string::npos) << out;
  EXPECT_NE(out.find("[330/450KCAL]"), std::string::npos) << out;
  EXPECT_NE(out.find("today: Circelet opened activitytoday://home in com.orvek.Fitness"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(root_ / "road-shots" / "today.png"));
  // The activity app the tap started runs on, its first screen up: it has asked the health
  // store for today's rings as its own client.
  EXPECT_TRUE(awaitApplication("com.orvek.Fitness", [] { return true; })) << readFile(out_) << readFile(out_.string() + ".err");
}

// Each widget is its bundle's executable, loaded by the host: one that cannot be loaded, that
// names none, or whose files are not as they were sealed, is told and left out, and the
// others show.
TEST_F(TodayHostProgramTest, AWidgetWhoseCodeCannotBeLoadedIsNamedAndTheOthersShow) {
  const fs::path folder = platform::files::devicePath("/System/Library/TodayWidgets");
  auto bundle = [&](const std::string& name, const std::string& executableKey) {
    fs::create_directories(folder / (name + ".appex"));
    std::ofstream(folder / (name + ".appex") / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.example." << name << "</string>" << executableKey
        << "<key>NSExtensionPrincipalClass</key><string>" << name << "Controller</string></dict></plist>";
  };
  bundle("Brokenlet", "<key>CFBundleExecutable</key><string>Brokenlet</string>");
  std::ofstream(folder / "Brokenlet.appex" / "Brokenlet") << "not a shared object\n";
  bundle("Hollowlet", "");
  for (const char* sealed : {"Brokenlet", "Hollowlet"})
    ASSERT_TRUE(platform::codesign::sealBundle(folder / (std::string(sealed) + ".appex")).ok());
  // The activity widget's own bundle, its executable changed after it was sealed.
  fs::copy(fs::path(TODAY_WIDGETS_DIR) / "Circelet.appex", folder / "Tamperlet.appex", fs::copy_options::recursive);
  std::ofstream(folder / "Tamperlet.appex" / "Circelet", std::ios::app) << '\0';
  start("update\nanswers 60\nshow\n", "unloadable", "Tamperlet,Brokenlet,Hollowlet,Circelet");
  ASSERT_EQ(finish(), 0) << readFile(out_) << readFile(out_.string() + ".err");
  const std::string out = readFile(out_);
  EXPECT_NE(out.find("today: Brokenlet cannot be loaded: "), std::string::npos) << out;
  EXPECT_NE(out.find("today: Hollowlet cannot be loaded: no executable in "), std::string::npos) << out;
  EXPECT_NE(out.find("today: Tamperlet cannot be loaded: " + platform::codesign::codeSigningErrorText(
                         platform::codesign::validateBundle(folder / "Tamperlet.appex", {}))),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("today: loaded Circelet (FWActivityTodayWidgetViewController)"), std::string::npos) << out;
  EXPECT_NE(out.find("today: answer 1 from Circelet: new data (0)"), std::string::npos) << out;
  EXPECT_EQ(count(out, "today: loaded "), 1u) << out;
}

TEST_F(TodayHostProgramTest, LockedItShowsTheLockedText) {
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  start("update\nanswers 60\nshow\n", "locked");
  ASSERT_EQ(finish(), 0) << readFile(out_) << readFile(out_.string() + ".err");
  const std::string out = readFile(out_);
  EXPECT_NE(out.find("today: answer 1 from Circelet: new data (0)"), std::string::npos) << out;
  EXPECT_NE(out.find("[Unlock your phone to see today's activity.]"), std::string::npos) << out;
  EXPECT_EQ(out.find("KCAL"), std::string::npos) << out;
}

TEST_F(TodayHostProgramTest, AHostKilledMidUpdateLeavesTheCallAbandonedAndTheNextRunAnswersOnce) {
  // The summary query is never answered: the update is still waiting when the host dies.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SummarySilent", platform::Value(true),
                                                           platform::health::kSMHealthServiceName).ok());
  // health-service reads its faults as it starts.
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName));
  start("update\nawaitfile /nonexistent 90\n", "killed");
  // The host records the call before it says so, and nothing answers it from then on.
  ASSERT_TRUE(awaitOutput("today: call 1 asks Circelet to update")) << readFile(out_);
  ::kill(pid_, SIGKILL);
  finish();
  ASSERT_TRUE(platform::UserDefaults::shared().removeAllKeys(platform::health::kSMHealthServiceName).ok());
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName));

  start("update\nanswers 60\n", "again");
  ASSERT_EQ(finish(), 0) << readFile(out_) << readFile(out_.string() + ".err");
  const std::string out = readFile(out_);
  EXPECT_NE(out.find("today: call 1 to Circelet was never answered: the host ended first"), std::string::npos) << out;
  EXPECT_NE(out.find("today: answer 2 from Circelet: new data (0)"), std::string::npos) << out;
  const std::string record = readFile(platform::files::devicePath("/var/mobile/Library/TodayHost/calls.log"));
  EXPECT_EQ(record, "call 1 Circelet\nabandoned 1 Circelet\ncall 2 Circelet\nanswer 2 Circelet 0\n");
}

TEST_F(TodayHostProgramTest, TheFavoritesShowEightOfTwelveAndOfferTheExpandedMode) {
  {
    platform::contacts::TPFavoritesController favorites;
    for (int i = 0; i < 12; ++i) {
      platform::contacts::TPFavoritesEntry entry;
      entry.contactLegacyIdentifier = 300 + i;
      entry.name = "Orla Penhallow " + std::to_string(i);
      entry.value = "+1 555 02" + std::to_string(10 + i);
      ASSERT_TRUE(favorites.addEntry(entry).ok());
    }
  }
  start("update\nanswers 60\nshow\nmode expanded\nshow\n", "favorites", "Starlist");
  ASSERT_EQ(finish(), 0) << readFile(out_) << readFile(out_.string() + ".err");
  const std::string out = readFile(out_);
  EXPECT_NE(out.find("today: Starlist offers expanded and compact"), std::string::npos) << out;
  EXPECT_NE(out.find("today: answer 1 from Starlist: no data (1)"), std::string::npos) << out;
  const auto compact = out.find("today: shows Starlist (compact):");
  const auto expanded = out.find("today: shows Starlist (expanded):");
  ASSERT_NE(compact, std::string::npos) << out;
  ASSERT_NE(expanded, std::string::npos) << out;
  const std::string compactLine = out.substr(compact, out.find('\n', compact) - compact);
  const std::string expandedLine = out.substr(expanded, out.find('\n', expanded) - expanded);
  EXPECT_EQ(count(compactLine, "[Orla Penhallow "), 4u) << compactLine;
  EXPECT_EQ(count(expandedLine, "[Orla Penhallow "), 8u) << expandedLine;
  EXPECT_EQ(expandedLine.find("Orla Penhallow 8]"), std::string::npos) << expandedLine;
}

// The stocks widget over the loopback quote server: its rows, a pill tap that cycles the
// value of every row and is stored for the stocks app, and the expanded mode.
class TodayHostStocksTest : public TodayHostProgramTest {
 protected:
  void SetUp() override {
    TodayHostProgramTest::SetUp();
    ASSERT_TRUE(quotes_.start({QUOTE_SERVER_PATH, "--configure"}));
    quote("seed-list KVLT BRVN UMBR ZEPH");
  }
  std::string quote(const std::string& arguments) {
    return platform::testing::commandOutput(std::string(QUOTE_SERVER_PATH) + " " + arguments + " 2>&1");
  }
  platform::testing::ChildProcess quotes_;
};

TEST_F(TodayHostStocksTest, ListsTheStocksAndAPillTapCyclesTheRowValue) {
  // The stocks app itself, not running: the row's tap starts it on that stock.
  ASSERT_TRUE(platform::apps::RHVApplications::install("com.orvek.stocks", STOCKS_APP_PATH).ok());
  start("update Tickerel\nanswers 60\nshow\ntap tickerel.pill.KVLT\nshow\nmode expanded\nshow\nsnapshot stocks\n"
        "rotate landscape\nshow\ntap tickerel.row.BRVN\nwait 1\nidle\n",
        "stocks", "Tickerel");
  ASSERT_EQ(finish(), 0) << readFile(out_) << readFile(out_.string() + ".err");
  const std::string out = readFile(out_);
  EXPECT_NE(out.find("today: Tickerel offers expanded and compact"), std::string::npos) << out;
  // New data, or none when the widget's own fetch on appearing landed before the call.
  EXPECT_EQ(count(out, "today: answer 1 from Tickerel: new data (0)") + count(out, "today: answer 1 from Tickerel: no data (1)"), 1u)
      << out;
  // Compact: the two rows that fit; expanded: all four.
  EXPECT_NE(out.find("today: shows Tickerel (compact): [KVLT] [101.25] [+] [1.25] [BRVN] [98.77]"), std::string::npos) << out;
  EXPECT_NE(out.find("today: Tickerel is now expanded"), std::string::npos) << out;
  const auto expanded = out.find("today: shows Tickerel (expanded):");
  ASSERT_NE(expanded, std::string::npos) << out;
  EXPECT_NE(out.find("[ZEPH]", expanded), std::string::npos) << out;
  platform::stocks::StocksPreferences group;
  ASSERT_TRUE(group.load());
  EXPECT_EQ(group.objectForKey(platform::stocks::kRowDataTypeKey).int64Value(-1), 2);
  EXPECT_TRUE(fs::exists(root_ / "stocks-shots" / "stocks.png"));
  // Turned, the widget refits its rows to the wider view and still shows them; a row opens
  // its stock in the stocks app.
  const auto turned = out.find("today: Tickerel turns to {");
  ASSERT_NE(turned, std::string::npos) << out;
  EXPECT_NE(out.find("today: shows Tickerel (expanded): [KVLT]", turned), std::string::npos) << out;
  EXPECT_NE(readFile(out_.string() + ".err").find("Completed transitioning to {"), std::string::npos) << readFile(out_.string() + ".err");
  EXPECT_NE(out.find("today: Tickerel opened stocks://?s=BRVN in com.orvek.stocks"), std::string::npos) << out;
  // The app the system started runs, and shows the row's stock: it stores it as the selection.
  EXPECT_TRUE(awaitApplication("com.orvek.stocks", [&] {
    platform::stocks::StocksPreferences selected;
    return selected.load() && selected.objectForKey(platform::stocks::kSelectedSymbolKey).stringValue() == "BRVN";
  })) << readFile(out_) << readFile(out_.string() + ".err");
}

// The locale settings store a new locale and tell every process; the running widget shows
// its figures in it.
TEST_F(TodayHostStocksTest, ALocaleChangeFromTheSettingsReformatsTheShownRows) {
  const fs::path mark = root_ / "locale-changed";
  start("update Tickerel\nanswers 60\nshow\nawaitfile " + mark.string() + " 90\nawait text:101,25 60\nshow\n", "locale",
        "Tickerel");
  // Only once the rows have shown in the old locale.
  ASSERT_TRUE(awaitOutput("today: shows Tickerel (compact)")) << readFile(out_) << readFile(out_.string() + ".err");
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLocaleKey, platform::Value(std::string("de_DE")),
                                   platform::bundle::kGlobalPreferencesDomain)
                  .ok());
  ASSERT_TRUE(defaults.synchronize(platform::bundle::kGlobalPreferencesDomain).ok());
  ASSERT_EQ(platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification), platform::notify::StatusCode::Ok);
  std::ofstream(mark) << "go\n";
  ASSERT_EQ(finish(), 0) << readFile(out_) << readFile(out_.string() + ".err");
  const std::string out = readFile(out_);
  const auto before = out.find("today: shows Tickerel (compact): [KVLT] [101.25]");
  const auto after = out.find("today: shows Tickerel (compact): [KVLT] [101,25] [+] [1,25]");
  ASSERT_NE(before, std::string::npos) << out;
  ASSERT_NE(after, std::string::npos) << out;
  EXPECT_LT(before, after) << out;
}

// The stocks app, running and showing its list, takes a pill tap of the widget at once:
// its rows change to the widget's new row value without the app being opened again.
TEST_F(TodayHostStocksTest, TheRunningStocksAppShowsTheRowValueTheWidgetsPillChose) {
  const fs::path mark = root_ / "app-shows-rows";
  const fs::path appScript = root_ / "stocks-app.txt";
  const fs::path appOut = root_ / "stocks-app.out";
  // Price change first (nothing stored), then the market capitalisation the pill cycles to.
  std::ofstream(appScript) << "await text:+1.25 60\nawait text:48.2B 90\n";
  const std::string command = "exec '" + std::string(STOCKS_APP_PATH) + "' '" + root_.string() + "' --script '" +
                              appScript.string() + "' >'" + appOut.string() + "' 2>'" + appOut.string() + ".err'";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t app = -1;
  ASSERT_EQ(::posix_spawn(&app, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  start("update Tickerel\nanswers 60\nawaitfile " + mark.string() + " 90\ntap tickerel.pill.KVLT\nshow\n", "live", "Tickerel");
  const bool shown = platform::testing::waitUntil(
      [&] { return readFile(appOut).find("step 1: await text:+1.25 60 -> ok") != std::string::npos; }, 90);
  std::ofstream(mark) << "go\n";
  int status = 0;
  ::waitpid(app, &status, 0);
  const std::string appTranscript = readFile(appOut) + readFile(appOut.string() + ".err");
  ASSERT_TRUE(shown) << appTranscript;
  ASSERT_EQ(finish(), 0) << readFile(out_) << readFile(out_.string() + ".err");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << appTranscript << readFile(out_);
  EXPECT_NE(appTranscript.find("step 2: await text:48.2B 90 -> ok"), std::string::npos) << appTranscript;
  EXPECT_NE(readFile(out_).find("[KVLT] [101.25] [48.2B]"), std::string::npos) << readFile(out_);
}

TEST_F(TodayHostStocksTest, GarbageOrSilenceFromTheQuoteServerAnswersFailedAndTheNextRunServes) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("RequestTimeout", platform::Value(2.0),
                                                           platform::stocks::kStocksServiceDomain).ok());
  for (const char* fault : {"garbage", "silent"}) {
    quote(std::string("ctl ") + fault + " quotes");
    start("update\nanswers 60\nshow\n", fault, "Tickerel");
    ASSERT_EQ(finish(), 0) << fault << readFile(out_) << readFile(out_.string() + ".err");
    const std::string out = readFile(out_);
    EXPECT_EQ(count(out, "from Tickerel: failed (2)"), 1u) << fault << out;
    // The rows keep what the list holds (no price was ever fetched); nothing but the one answer.
    EXPECT_NE(out.find("[KVLT]"), std::string::npos) << fault << out;
    EXPECT_EQ(out.find("[101.25]"), std::string::npos) << fault << out;
  }
  // The short time-out was only for the silent server; a loaded machine may take longer than
  // that for a good answer.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("RequestTimeout", platform::Value(120.0),
                                                           platform::stocks::kStocksServiceDomain).ok());
  quote("ctl normal");
  start("update\nanswers 60\nshow\n", "normal", "Tickerel");
  ASSERT_EQ(finish(), 0) << readFile(out_);
  const std::string out = readFile(out_);
  // The widget fetches on appearing as well; when that fetch lands before the host's call,
  // the call rightly finds nothing newer. Either way the call is served and the rows show
  // the fetched prices.
  EXPECT_EQ(count(out, "from Tickerel: new data (0)") + count(out, "from Tickerel: no data (1)"), 1u) << out;
  EXPECT_EQ(out.find("from Tickerel: failed"), std::string::npos) << out;
  EXPECT_NE(out.find("today: shows Tickerel (compact): [KVLT] [101.25]"), std::string::npos) << out;
}

}  // namespace
