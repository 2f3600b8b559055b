// Rows of the watch's settings in the companion app as a process of its own: the workout
// pane's switches, bound to their settings with no code of the pane's own, and the dock's
// ordering, against the registry daemon with a paired watch, the link service, wrist-sim as
// the watch (keeping a journal of each key it applied), the synced-preferences service and
// morrind on a private bus. Each change reaches the phone's synced file and the watch, the
// watch applying exactly that key once, and leaves nothing unsent; a change whose app is
// killed after the service took it but before the app heard so is sent at the next launch
// under the same identifier, so the watch applies it once.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "apps/Vazuda/tests/integration/PairedAppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"

namespace vazuda {
namespace settings_rows_kill_test {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using quellind::testing::eventually;
using testing::kAppWait;
using testing::kStayScript;

constexpr const char* kWorkout = "com.orvek.vesklifestyle.kestrowapp";
constexpr const char* kDock = "com.orvek.Wendril";
constexpr const char* kLaunched = "await text:Wren 120\n" VAZUDA_RADIOS_ON_SCRIPT;

class SettingsRowsKillTest : public testing::PairedAppProcessTest {
 protected:
  SettingsRowsKillTest() : PairedAppProcessTest({"Moventa", "Quaydel"}) {}

  void TearDown() override {
    workspace_.stop();
    PairedAppProcessTest::TearDown();
  }

  void launchAs(const std::string& name, const std::string& script, const std::string& killPoint = {}) {
    { integration::RunProcess gone = std::move(first_); }
    first_ = launch(writeScript(name + ".txt", script), name + ".err", killPoint);
    ASSERT_GT(first_.pid, 0);
  }
  // The keys the watch applied, "DOMAIN KEY" for each "set ENTRY DOMAIN KEY" line of its
  // journal (an entry that came again is an "again ENTRY" line, not applied).
  std::vector<std::string> applied() const {
    std::istringstream journal(readFile(wristPrefs_ / "journal"));
    std::vector<std::string> keys;
    for (std::string line; std::getline(journal, line);) {
      if (line.rfind("set ", 0) != 0) continue;
      const auto entryEnd = line.find(' ', 4);
      if (entryEnd != std::string::npos) keys.push_back(line.substr(entryEnd + 1));
    }
    return keys;
  }
  Value phoneValue(const std::string& domain, const std::string& key) const {
    auto copy = platform::SyncedDomainAccessor::make(domain, wrist_.pairingID.string(), store_);
    if (!copy) return Value();
    (void)copy->synchronize();
    return copy->copyValue(key);
  }
  std::string diagnostics() const {
    return first_.buffer + "\n--- veskprefsyncd\n" + logOf("veskprefsyncd") + "\n--- Vazuda\n" + logOf("Vazuda") +
           "\n--- watch journal\n" + readFile(wristPrefs_ / "journal");
  }

  platform::testing::ChildProcess workspace_;
};

TEST_F(SettingsRowsKillTest, ARowsChangeReachesTheFileAndTheWatchOnceAndAKilledOneIsSentAtTheNextLaunch) {
  ASSERT_TRUE(workspace_.start({FAKE_WORKSPACE_PATH}, kAppWait)) << workspace_.readyLine();
  {
    // The dock as the watch last left it: most recent apps first.
    auto copy = platform::SyncedDomainAccessor::make(kDock, wrist_.pairingID.string(), store_);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->setValue("MRUBasedDockLayout", Value(true)).ok());
    ASSERT_TRUE(copy->synchronize().ok());
  }
  const std::string workout = std::string(kLaunched) +
                              "url vazuda:root=com.orvek.Moventa\n"
                              "finish\n";
  const std::string dock = std::string(kLaunched) +
                           "url vazuda:root=com.orvek.Quaydel\n"
                           "finish\n";
  const struct {
    std::string domain, key;
    std::string change, changeBack;  // script lines after the pane is open
    Value changed, changedBack;
    std::string watchShowsChanged, watchShowsChangedBack;
    std::string pane;
  } rows[] = {
      {kWorkout, "EnableAutoPause",
       "await id:AUTO_PAUSE_ENABLED_LABEL.switch 60\nswitch id:AUTO_PAUSE_ENABLED_LABEL.switch\n",
       "await id:AUTO_PAUSE_ENABLED_LABEL.switch 60\nswitch id:AUTO_PAUSE_ENABLED_LABEL.switch\n", Value(true),
       Value(false), "EnableAutoPause=true", "EnableAutoPause=false", workout},
      {kWorkout, "PowerSavingModeEnabled",
       "await id:POWER_SAVING_MODE_ENABLED_LABEL.switch 60\nswitch id:POWER_SAVING_MODE_ENABLED_LABEL.switch\n",
       "await id:POWER_SAVING_MODE_ENABLED_LABEL.switch 60\nswitch id:POWER_SAVING_MODE_ENABLED_LABEL.switch\n",
       Value(true), Value(false), "PowerSavingModeEnabled=true", "PowerSavingModeEnabled=false", workout},
      {kDock, "MRUBasedDockLayout", "await id:DOCK_ORDERING_FAVORITES 60\ntap id:DOCK_ORDERING_FAVORITES\n",
       "await id:DOCK_ORDERING_MRU 60\ntap id:DOCK_ORDERING_MRU\n", Value(false), Value(true),
       "MRUBasedDockLayout=false", "MRUBasedDockLayout=true", dock},
  };
  int run = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    const std::string n = std::to_string(++run);
    const std::string domainKey = r.domain + " " + r.key;

    // A change with nothing in its way: the file holds it, the watch applies that key alone,
    // once, and the unsent mark goes with the service's answer.
    const auto before = applied();
    ASSERT_NO_FATAL_FAILURE(launchAs("change" + n, r.pane + r.change + kStayScript));
    ASSERT_TRUE(eventually([&] { return prefs(r.domain).find(r.watchShowsChanged) != std::string::npos; }, kAppWait))
        << prefs(r.domain) << diagnostics();
    EXPECT_EQ(phoneValue(r.domain, r.key), r.changed);
    ASSERT_TRUE(eventually([&] { return settled(); }, kAppWait)) << diagnostics();
    auto after = applied();
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              std::vector<std::string>{domainKey})
        << diagnostics();

    // Changed back, the app killed once the service took it and before the app heard so: the
    // file holds the change and it stays marked unsent; the next launch sends it again under
    // its identifier, and the watch applies it once.
    const auto beforeKill = applied();
    const std::string killPoint = "synced-prefs:taken:" + r.domain;
    ASSERT_NO_FATAL_FAILURE(launchAs("back" + n, r.pane + r.changeBack + kStayScript, killPoint));
    ASSERT_NO_FATAL_FAILURE(expectKilled(first_, errorsOf("back" + n + ".err")));
    ASSERT_NE(errorsOf("back" + n + ".err").find("kill point " + killPoint + " reached"), std::string::npos)
        << errorsOf("back" + n + ".err");
    EXPECT_EQ(phoneValue(r.domain, r.key), r.changedBack);
    EXPECT_TRUE(fs::exists(store_ / "SyncedPrefsUnsent" / (r.domain + ".unsent-journal")));

    ASSERT_NO_FATAL_FAILURE(launchAs("look" + n, std::string(kLaunched) + kStayScript));
    ASSERT_TRUE(eventually([&] { return settled(); }, kAppWait)) << diagnostics();
    ASSERT_TRUE(
        eventually([&] { return prefs(r.domain).find(r.watchShowsChangedBack) != std::string::npos; }, kAppWait))
        << prefs(r.domain) << diagnostics();
    after = applied();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(beforeKill.size()), after.end()),
              std::vector<std::string>{domainKey})
        << diagnostics();
    EXPECT_EQ(phoneValue(r.domain, r.key), r.changedBack);
    { integration::RunProcess gone = std::move(first_); }
  }
}

}  // namespace
}  // namespace settings_rows_kill_test
}  // namespace vazuda
