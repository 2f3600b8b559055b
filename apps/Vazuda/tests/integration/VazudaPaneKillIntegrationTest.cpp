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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/Vazuda/tests/integration/PairedAppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry/RegistryNames.h"
#include "platform/watchsettings/ZSSProtocol.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using quellind::testing::eventually;
using testing::kStayScript;

constexpr double kWait = testing::kAppWait;
constexpr const char* kDock = "com.orvek.Wendril";
constexpr const char* kStay = kStayScript;
#define kRadiosOn VAZUDA_RADIOS_ON_SCRIPT

class VazudaPaneKillIntegrationTest : public testing::PairedAppProcessTest {
 protected:
  VazudaPaneKillIntegrationTest() : PairedAppProcessTest({"Quaydel", "Keltara"}) {}

  void TearDown() override {
    workspace_.stop();
    PairedAppProcessTest::TearDown();
  }

  // The phone's copy of the dock domain, as a fresh reader finds it on disk.
  Value phoneDock(const std::string& key) const {
    auto copy = platform::SyncedDomainAccessor::make(kDock, wrist_.pairingID.string(), store_);
    if (!copy) return Value();
    (void)copy->synchronize();
    return copy->copyValue(key);
  }

  // The name the phone's registry daemon holds for the watch.
  std::string registeredName() const {
    auto device = registry_->getActivePairedDevice();
    if (!device.ok() || !*device) return "(no active watch)";
    return (*device)->property(platform::registry::ZRDevicePropertyName).valueOrNull().stringValue();
  }
  std::string watchSettings() const { return wrist_.command("settings state"); }
  // How often the watch has been asked for About's figures.
  int aboutAsked() const {
    const std::string state = watchSettings();
    const auto at = state.find(" about-asked=");
    return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + 13);
  }

  platform::testing::ChildProcess workspace_;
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

// The watch renamed on About's rename page, the app killed on the way: before the new name
// has left the phone, or once the watch has taken it and told the phone's registry but
// before its answer reached the app. Either way the phone and the watch keep one name, the
// one the watch really has, and the next launch's About shows that name.
TEST_F(VazudaPaneKillIntegrationTest, AKillMidRenameLeavesOneNameOnBothSidesAndTheNextLaunchShowsIt) {
  const std::string service = platform::watchsettings::kZSSMessagingService;
  const struct {
    const char* what;
    const char* killPoint;  // none: the test kills the app once the watch has the name
    const char* name;       // the watch's name after the kill
    int renamed;            // rename requests the watch took
  } cases[] = {
      {"before the request left", "watchsettings:rename:sending", "Wren", 0},
      {"after the watch took the name", "", "Wren at Dusk", 1},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(++run);
    const bool killedByTest = std::string(c.killPoint).empty();
    const fs::path go = work_ / ("go" + n);
    // About asks the watch for its figures when it opens; the watch leaves the rename's
    // answer out only after that, so the app never hears whether the rename went through.
    const auto rename = writeScript("rename" + n + ".txt",
                                    std::string("await text:Wren 120\n" kRadiosOn
                                                "url vazuda:root=GENERAL_LINK&path=ABOUT_LINK\n"
                                                "finish\n"
                                                "await id:NAME_CELL_ID 60\n"
                                                "awaitfile ") +
                                        go.string() +
                                        " 120\n"
                                        "tap id:NAME_CELL_ID\n"
                                        "finish\n"
                                        "type id:NAME_TEXT_FIELD_ID.field \" at Dusk\"\n"
                                        "return id:NAME_TEXT_FIELD_ID.field\n" +
                                        kStay);
    const int askedBefore = aboutAsked();
    first_ = launch(rename, "rename" + n + ".err", c.killPoint);
    ASSERT_GT(first_.pid, 0);
    ASSERT_TRUE(eventually([&] { return aboutAsked() > askedBefore; }, kWait))
        << watchSettings() << "\n" << first_.buffer << errorsOf("rename" + n + ".err");
    if (killedByTest) {
      ASSERT_EQ(wrist_.command("answer silent " + service).rfind("ok", 0), 0u);
    }
    std::ofstream(go) << "go\n";
    if (killedByTest) {
      ASSERT_TRUE(eventually([&] { return watchSettings().find("renamed=1 ") != std::string::npos; }, kWait))
          << watchSettings() << "\n" << first_.buffer << errorsOf("rename" + n + ".err");
      ASSERT_EQ(::kill(first_.pid, SIGKILL), 0);
    }
    ASSERT_NO_FATAL_FAILURE(expectKilled(first_, errorsOf("rename" + n + ".err")));
    if (!killedByTest) {
      ASSERT_NE(errorsOf("rename" + n + ".err").find(std::string("kill point ") + c.killPoint + " reached"), std::string::npos)
          << errorsOf("rename" + n + ".err");
    }
    ASSERT_EQ(wrist_.command("answer normal " + service).rfind("ok", 0), 0u);
    const std::string watch = watchSettings();
    EXPECT_NE(watch.find("renamed=" + std::to_string(c.renamed) + " "), std::string::npos) << watch;
    EXPECT_NE(watch.find(std::string(" name=") + c.name), std::string::npos) << watch;
    // The registry holds the watch's own name: the phone wrote none of its own ahead of it.
    std::string registered;
    EXPECT_TRUE(eventually(
        [&] {
          registered = registeredName();
          return registered == c.name;
        },
        30))
        << registered;

    // The next launch: About and the rename page show the watch's name.
    const std::string shownName = std::string("\"text:") + c.name + "\"";
    const auto look = writeScript("look" + n + ".txt", "await " + shownName + " 120\n" kRadiosOn
                                                       "url vazuda:root=GENERAL_LINK&path=ABOUT_LINK\n"
                                                       "finish\n"
                                                       "await id:NAME_CELL_ID 60\n"
                                                       "await " + shownName + " 60\n"
                                                       "tap id:NAME_CELL_ID\n"
                                                       "finish\n"
                                                       "await id:NAME_TEXT_FIELD_ID.field 60\n"
                                                       "dump\n");
    second_ = launch(look, "look" + n + ".err");
    ASSERT_GT(second_.pid, 0);
    ASSERT_NO_FATAL_FAILURE(expectFinished(second_, errorsOf("look" + n + ".err")));
    EXPECT_NE(second_.buffer.find(std::string("\"") + c.name + "\""), std::string::npos) << second_.buffer;
    EXPECT_EQ(second_.buffer.find(c.renamed ? "\"Wren\"" : "\"Wren at Dusk\""), std::string::npos)
        << "the other name is shown:\n" << second_.buffer;
    EXPECT_NE(watchSettings().find("renamed=" + std::to_string(c.renamed) + " "), std::string::npos)
        << "the next launch sent a rename of its own: " << watchSettings();
  }
}

}  // namespace
}  // namespace vazuda
