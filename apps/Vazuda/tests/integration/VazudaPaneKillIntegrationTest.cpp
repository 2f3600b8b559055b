// The companion app as a process of its own, killed with SIGKILL in the middle of a pane's
// work and launched again: the registry daemon with a paired watch, the link service,
// wrist-sim as the watch (keeping what it is synced), the synced-preferences service and
// morrind (both started by the bus) run on a private bus; the app is the Vazuda executable
// driven by its runner's script, with the dock and passcode panes installed in its
// settings-bundle folder. Whatever moment the kill takes, the next launch shows what the
// phone and the watch really hold, a change the phone kept reaches the watch once, and no
// pane is left waiting for an answer meant for the process that died.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/settings/testing/PaneBundles.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"
#include "tests/integration/RunProcess.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using platform::Value;
using quellind::testing::eventually;

// Generous: each launch starts the app, its daemons and the pane on a loaded machine.
constexpr double kWait = 120;
constexpr const char* kDock = "com.orvek.Wendril";
// The script's last step: a view that never comes, so the app stays until it is killed.
constexpr const char* kStay = "await id:no.such.view 900\n";
// The app asks at launch to turn the phone's radios on; the user does.
#define kRadiosOn                        \
  "await \"text:Turn On Bluetooth\" 60\n" \
  "alert \"Turn On\"\n"

class VazudaPaneKillIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = bus_.deviceRoot();
    work_ = fs::path(root_) / "test-work";
    fs::create_directories(work_);
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wren", "--name", "Wren", "-x",
                                    "prefs store " + (fs::path(root_) / "wrist-prefs").string()},
                                   kWait))
        << wrist_.process.readyLine();
    store_ = fs::path(root_) / "pairings" / wrist_.pairingID.string();
    // The record the app's device list and the panes' version rules read.
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemBuildVersion] = reg::ZRDevicePropertyDiffType::set(Value("20S10"));
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    properties[reg::ZRDevicePropertyHWModelString] = reg::ZRDevicePropertyDiffType::set(Value("Kivra4,2"));
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairWithInitialSyncDone(registry_, wrist_.pairingID, wrist_.bluetoothID,
                                                                       "Wren", store_, std::move(properties)));
    for (const char* pane : {"Quaydel", "Keltara"}) platform::settings::testing::installPaneBundle(SETTINGS_PANES_DIR, pane);
  }

  void TearDown() override {
    // An app still running goes with its process group.
    { integration::RunProcess gone = std::move(first_); }
    { integration::RunProcess gone = std::move(second_); }
    workspace_.stop();
    for (const char* path : {VESKPREFSYNCD_PATH, MORRIND_PATH, TOLMERA_PATH, BRAXILD_PATH}) {
      if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  fs::path writeScript(const std::string& name, const std::string& text) const {
    const fs::path file = work_ / name;
    std::ofstream(file) << text;
    return file;
  }
  // The app on the bus's device root, running `script`; with a kill point, the app stops
  // itself with SIGKILL when it reaches that point.
  integration::RunProcess launch(const fs::path& script, const std::string& errors, const std::string& killPoint = {}) {
    integration::RunProcess::Options options{.env = {}, .cwd = {}, .errors = work_ / errors, .keepFd = -1};
    if (!killPoint.empty()) options.env.emplace_back(platform::files::testing::kKillPointVariable, killPoint);
    return integration::RunProcess::start({VAZUDA_APP_PATH, root_, "--script", script.string()}, options);
  }
  std::string errorsOf(const std::string& name) const { return readFile(work_ / name); }
  static std::string readFile(const fs::path& file) {
    auto data = platform::files::readFile(file);
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  static std::string logOf(const std::string& name) {
    return readFile(platform::files::devicePath("/var/log/" + name + ".log"));
  }
  // Waits until the app has ended by SIGKILL.
  static void expectKilled(integration::RunProcess& app, const std::string& errors) {
    const int status = app.wait(kWait);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << "\n" << app.buffer << "\n" << errors << logOf("Vazuda");
  }
  // Waits until the app has run its script to the end and exited cleanly.
  static void expectFinished(integration::RunProcess& app, const std::string& errors) {
    const int status = app.wait(kWait * 2);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << "\n" << errors;
  }
  std::string prefs(const std::string& domain) const { return wrist_.command("prefs " + domain); }
  // The phone's copy of the dock domain, as a fresh reader finds it on disk.
  Value phoneDock(const std::string& key) const {
    auto copy = platform::SyncedDomainAccessor::make(kDock, wrist_.pairingID.string(), store_);
    if (!copy) return Value();
    (void)copy->synchronize();
    return copy->copyValue(key);
  }

  std::string root_;
  fs::path work_, store_;
  quellind::testing::Wrist wrist_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  platform::testing::ChildProcess workspace_;
  integration::RunProcess first_, second_;
};

// The dock's ordering switched from most recent to favourites, the app killed while the
// phone's copy of the dock domain is written: before the new file takes the old one's
// place the domain stays old whole and the watch is told nothing; once it has, the next
// launch shows the new ordering and the watch gets the key the killed app never sent,
// once.
TEST_F(VazudaPaneKillIntegrationTest, AKillMidDockEditLeavesTheDomainOldOrNewWholeAndTheWatchGetsTheKeyOnce) {
  ASSERT_TRUE(workspace_.start({FAKE_WORKSPACE_PATH}, kWait)) << workspace_.readyLine();
  const struct {
    const char* killPoint;
    bool written;
  } cases[] = {
      {"write:com.orvek.Wendril.plist:wrote-half", false},
      {"write:com.orvek.Wendril.plist:renamed", true},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killPoint);
    ++run;
    // The phone's copy as the watch last left it: most recent apps first, one favourite.
    {
      auto copy = platform::SyncedDomainAccessor::make(kDock, wrist_.pairingID.string(), store_);
      ASSERT_TRUE(copy);
      ASSERT_TRUE(copy->setValue("MaximumFavoriteApplications", Value(3)).ok());
      ASSERT_TRUE(copy->setValue("FavoriteApplications", Value(platform::Array{Value("com.orvek.VeskMaps")})).ok());
      ASSERT_TRUE(copy->setValue("MRUBasedDockLayout", Value(true)).ok());
      ASSERT_TRUE(copy->synchronize().ok());
    }
    const std::string before = prefs(kDock);
    const std::string n = std::to_string(run);
    const auto edit = writeScript("edit" + n + ".txt", std::string("await text:Wren 120\n" kRadiosOn
                                                                   "url vazuda:root=com.orvek.Quaydel\n"
                                                                   "finish\n"
                                                                   "await id:DOCK_ORDERING_FAVORITES 60\n"
                                                                   "tap id:DOCK_ORDERING_FAVORITES\n") +
                                                           kStay);
    first_ = launch(edit, "edit" + n + ".err", c.killPoint);
    ASSERT_GT(first_.pid, 0);
    ASSERT_NO_FATAL_FAILURE(expectKilled(first_, errorsOf("edit" + n + ".err")));
    ASSERT_NE(errorsOf("edit" + n + ".err").find(std::string("kill point ") + c.killPoint + " reached"), std::string::npos)
        << errorsOf("edit" + n + ".err");
    // Old or new whole: the other keys as they were, the ordering as the kill left it.
    EXPECT_EQ(phoneDock("MRUBasedDockLayout"), Value(!c.written));
    EXPECT_EQ(phoneDock("FavoriteApplications"), Value(platform::Array{Value("com.orvek.VeskMaps")}));
    EXPECT_EQ(phoneDock("MaximumFavoriteApplications"), Value(3));

    // The next launch opens the pane on the ordering the phone holds.
    const auto look = writeScript("look" + n + ".txt", "await text:Wren 120\n" kRadiosOn
                                                       "url vazuda:root=com.orvek.Quaydel\n"
                                                       "finish\n"
                                                       "await id:DOCK_ORDERING_FAVORITES 60\n"
                                                       "idle\n"
                                                       "dump\n");
    second_ = launch(look, "look" + n + ".err");
    ASSERT_GT(second_.pid, 0);
    ASSERT_NO_FATAL_FAILURE(expectFinished(second_, errorsOf("look" + n + ".err")));
    const std::string shown = second_.buffer;
    // The dump's line of the row's cell: "PSTableCell (...) [checkmark] #ID".
    auto rowLine = [&](const std::string& id) {
      const auto at = shown.find("#" + id + "\n");
      if (at == std::string::npos) return std::string();
      const auto start = shown.rfind('\n', at);
      return shown.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
    };
    EXPECT_NE(rowLine(c.written ? "DOCK_ORDERING_FAVORITES" : "DOCK_ORDERING_MRU").find("checkmark"), std::string::npos)
        << shown;
    EXPECT_EQ(rowLine(c.written ? "DOCK_ORDERING_MRU" : "DOCK_ORDERING_FAVORITES").find("checkmark"), std::string::npos)
        << shown;
    if (c.written) {
      // The key the phone kept and never sent reaches the watch once.
      ASSERT_TRUE(eventually([&] { return prefs(kDock) == "ok count=1 applied=1 MRUBasedDockLayout=false"; }, kWait))
          << prefs(kDock) << "\n--- veskprefsyncd\n" << logOf("veskprefsyncd");
    } else {
      // Nothing of the lost edit reaches the watch (the next case starts from here).
      EXPECT_EQ(prefs(kDock), before);
    }
  }
}

// The passcode pane killed while the watch is asked to remove its passcode and has not
// answered yet; the user finishes on the watch after the phone's app has died. The next
// launch shows the watch's real state at once (no action left busy) and serves the next
// action through the same morrind.
TEST_F(VazudaPaneKillIntegrationTest, AKillMidPasscodeActionShowsTheWatchsRealStateAtTheNextLaunch) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("PasscodeSet", Value(true), "com.orvek.managedconfiguration").ok());
  ASSERT_EQ(wrist_.command("unlock state passcode=yes wrist=on"), "ok passcode=1 wrist=1");
  // The watch tells its state but leaves the action unfinished.
  ASSERT_EQ(wrist_.command("unlock fault silent-actions"), "ok fault=silent-actions");
  const auto action = writeScript("action.txt", std::string("await text:Wren 120\n" kRadiosOn
                                                            "url vazuda:root=com.orvek.keltara\n"
                                                            "finish\n"
                                                            "await \"text:Turn Passcode Off\" 60\n"
                                                            "await id:TOGGLE_PASSCODE_ID 60\n"
                                                            "tap id:TOGGLE_PASSCODE_ID\n") +
                                                    kStay);
  first_ = launch(action, "action.err");
  ASSERT_GT(first_.pid, 0);
  ASSERT_TRUE(first_.waitFor("tap id:TOGGLE_PASSCODE_ID -> ok", kWait)) << first_.buffer << errorsOf("action.err");
  ASSERT_TRUE(eventually([&] { return wrist_.command("unlock state").find(" unanswered=1") != std::string::npos; }, kWait))
      << wrist_.command("unlock state") << "\n" << first_.buffer;
  ASSERT_EQ(::kill(first_.pid, SIGKILL), 0);
  ASSERT_NO_FATAL_FAILURE(expectKilled(first_, errorsOf("action.err")));
  // The user removes the passcode on the watch, which answers again.
  ASSERT_EQ(wrist_.command("unlock fault none"), "ok fault=none");
  ASSERT_EQ(wrist_.command("unlock state passcode=no"), "ok passcode=0 wrist=1");

  // The next launch: the pane reads the watch's state, not busy, and the next action goes
  // through to the watch and back.
  const auto again = writeScript("again.txt", "await text:Wren 120\n" kRadiosOn
                                              "url vazuda:root=com.orvek.keltara\n"
                                              "finish\n"
                                              "await \"text:Turn Passcode On\" 60\n"
                                              "await id:TOGGLE_PASSCODE_ID 60\n"
                                              "tap id:TOGGLE_PASSCODE_ID\n"
                                              "await \"text:Turn Passcode Off\" 60\n");
  second_ = launch(again, "again.err");
  ASSERT_GT(second_.pid, 0);
  ASSERT_NO_FATAL_FAILURE(expectFinished(second_, errorsOf("again.err") + "\n--- morrind\n" + logOf("morrind")));
  const std::string state = wrist_.command("unlock state");
  EXPECT_NE(state.find("ok passcode=1 "), std::string::npos) << state;
  EXPECT_NE(state.find(" actions=1 "), std::string::npos) << state;
}

}  // namespace
}  // namespace vazuda
