// The Dralven program itself, run by its runner with scripts, killed in the middle of a
// preference write and a favorites reorder (a kill inside the history's deletions is
// telephonyd's, whose store they are: its tests hold it).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "apps/Dralven/tests/DralvenRun.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/contacts/TPFavoritesController.h"

namespace {

using Run = dralven::testing::DralvenRun;

Run runDralven(const std::string& root, const std::string& script, const std::string& environment = {}) {
  return dralven::testing::runDralvenScript(root, script, "-u DBUS_SESSION_BUS_ADDRESS " + environment);
}

}  // namespace

TEST(DralvenProgramTest, AKillInThePreferenceWriteLeavesTheOldPreferencesWhole) {
  platform::testing::TemporaryDeviceRoot root("dralven-program");
  const std::string r = root.path().string();
  auto first = runDralven(r, "tap id:key.5\ntap id:key.5\ntap id:key.5\ntap id:key.0\ntap id:key.1\ntap id:key.0\n"
                             "tap id:key.0\ntap id:key.1\ntap id:key.4\ntap id:key.2\ntap id:call\nbackground\n");
  ASSERT_TRUE(WIFEXITED(first.status)) << first.out;
  const auto plistPath = root.path() / "var/mobile/Library/Preferences/com.orvek.dralven.plist";
  ASSERT_TRUE(platform::files::fileExists(plistPath)) << first.out;

  // Typing clears the number kept for redial: that write is cut short by a kill.
  auto killed = runDralven(r, "tap id:key.7\n", "DEVICE_TEST_KILL_POINT=write:com.orvek.dralven.plist:wrote-half");
  ASSERT_TRUE(WIFSIGNALED(killed.status) || (WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 137)) << killed.out;
  auto bytes = platform::files::readFile(plistPath);
  ASSERT_TRUE(bytes.ok());
  auto decoded = platform::plist::decode(*bytes);
  ASSERT_TRUE(decoded.ok()) << "the preferences are not whole";
  EXPECT_EQ((*decoded->asDictionary())["DialerSavedNumber"].stringValue(), "5550100142");
  EXPECT_EQ((*decoded->asDictionary())["PHLastTabTypeKey"].int64Value(), 4);  // the keypad, written as it went away

  // The next launch recalls it on an empty display.
  auto third = runDralven(r, "tap id:call\n");
  EXPECT_NE(third.out.find("display: (555) 010-0142"), std::string::npos) << third.out;
}

TEST(DralvenProgramTest, ADamagedPreferenceFileIsSetAsideAndTheKeypadServesOn) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-damaged");
  const std::string r = root.path().string();
  const auto folder = root.path() / "var/mobile/Library/Preferences";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "com.orvek.dralven.plist") << "not a property list";
  auto run = runDralven(r, "tap id:key.5\ntap id:call\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  bool setAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("com.orvek.dralven.plist") != std::string::npos && name != "com.orvek.dralven.plist" && name[0] != '.') {
      std::ifstream in(entry.path());
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      setAside = setAside || kept == "not a property list";
    }
  }
  EXPECT_TRUE(setAside);
  EXPECT_NE(run.out.find("display: 5"), std::string::npos);
}

namespace {

bool killed(const Run& run) {
  return WIFSIGNALED(run.status) || (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 137);
}

}  // namespace

TEST(DralvenProgramTest, AKillInAFavoritesReorderLeavesTheOldListOrTheNewOneWhole) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const struct {
    const char* step;
    const char* first;  // who leads the list afterwards
  } cases[] = {{"wrote-half", "Nell Varga"}, {"renamed", "Osk Prell"}};
  for (const auto& c : cases) {
    platform::testing::TemporaryDeviceRoot root("dralven-program-favorites");
    const std::string r = root.path().string();
    {
      platform::contacts::TPFavoritesController favorites(root.path() / "var/mobile/Library/Preferences/com.orvek.dralven.speeddial.plist");
      for (const auto& [name, number] : {std::pair{"Nell Varga", "(201) 555-0111"}, std::pair{"Osk Prell", "(201) 555-0177"}}) {
        platform::contacts::TPFavoritesEntry e;
        e.name = name;
        e.value = number;
        e.label = "mobile";
        ASSERT_TRUE(favorites.addEntry(e).ok());
      }
    }
    auto cut = runDralven(r, "url dralven-favorites:\ntap id:favorites.edit\nmoverow 1 0\n",
                          std::string("DEVICE_TEST_KILL_POINT=write:com.orvek.dralven.speeddial.plist:") + c.step);
    ASSERT_TRUE(killed(cut)) << c.step << "\n" << cut.out;
    auto next = runDralven(r, "url dralven-favorites:\n");
    ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.out;
    const auto rows = next.out.rfind("favorites: 2 rows");
    ASSERT_NE(rows, std::string::npos) << c.step << "\n" << next.out;
    EXPECT_EQ(next.out.find(std::string("favorites: ") + c.first, rows), next.out.find("\n", rows) + 1) << c.step << "\n" << next.out;
  }
}

TEST(DralvenProgramTest, InsideAnotherApplicationTheTabsOfferTheContactsToCallAndNoVoicemail) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-remote");
  auto run = runDralven(root.path().string(), "remotehost\nopenlink vmshow:1\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  EXPECT_NE(run.out.find("remotehost -> tabs DVFavoritesViewController,DVRecentsTableViewController,PHContactsViewController,"
                         "DVKeypadViewController, tab 3, prompt \"Choose a contact to call\""),
            std::string::npos)
      << run.out;
  // The voicemail link finds no tab to open.
  EXPECT_NE(run.out.find("openlink -> ignored"), std::string::npos) << run.out;
}

TEST(DralvenProgramTest, TheKeypadsCallTypeMenuAndAPasteOfLettersInTheProgram) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-menu");
  auto run = runDralven(root.path().string(),
                        "tap id:key.5\ntap id:key.5\ntap id:key.5\ntap id:key.0\ntap id:key.1\ntap id:key.9\ntap id:key.9\n"
                        "longpress id:call 1\nexpect \"text:Video Call\"\nalert Cancel\npaste 1-800-QUELLER\n"
                        "await \"text:\u201c1-800-QUELLER\u201d\" 10\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  EXPECT_NE(run.out.find("call-type menu: Audio Call, Video Call, Voice Call"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("paste -> 18007835537"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("name: \u201c1-800-QUELLER\u201d"), std::string::npos) << run.out;
}

// Under its runner the program posts its life-cycle notices, names its suspension image by
// the tab shown, closes the picker over its root after the image is drawn, and asks to go
// back once the last call ended.
TEST(DralvenProgramTest, TheLifeCycleNoticesTheSuspensionImageAndTheSuspendAfterTheLastCall) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-lifecycle");
  auto run = runDralven(root.path().string(),
                        "tab Favorites\ntap id:favorites.add\nfinish\nbackground\nforeground\nlocale\nlastcallended\nforeground\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  const auto at = [&](const std::string& text, std::size_t from = 0) { return run.out.find(text, from); };
  // In the order of the steps: the background's notice, the picker closed after the pass,
  // the foreground's notice, the locale's, and the suspension the last call asked for.
  std::size_t position = 0;
  for (const char* line : {"app: PhoneApplicationDeactivatedNotification", "app: the snapshot pass closes", "background -> ok",
                           "app: PhoneApplicationActivatedNotification", "foreground -> ok", "app: PhoneApplicationLocaleChangedNotification",
                           "locale -> changed", "app: asks to be suspended after the last call", "app: PhoneApplicationDeactivatedNotification",
                           "lastcallended -> suspended"}) {
    const auto found = at(line, position);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.out;
    position = found + 1;
  }
  EXPECT_EQ(run.out.find("app: PhoneApplicationLocaleChangedNotification", at("locale -> changed") + 1), std::string::npos) << run.out;
  const auto image = root.path() / "var/mobile/Library/Caches/Snapshots/com.orvek.dralven/Default.png";
  EXPECT_TRUE(std::filesystem::exists(image)) << image;
}

// In the background a memory warning and a reduce-motion change make the root screens anew,
// which serve once the application is back in front; in front the change does nothing.
TEST(DralvenProgramTest, AReduceMotionChangeInTheBackgroundMakesTheScreensAnewAndTheyServe) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-accessibility");
  auto run = runDralven(root.path().string(),
                        "reducemotion on\nbackground\nmemorywarning\nreducemotion off\nforeground\ntab Keypad\ntap id:key.5\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  const auto renewed = run.out.find("app: the root screens are made anew");
  ASSERT_NE(renewed, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("app: the root screens are made anew", renewed + 1), std::string::npos) << run.out;
  EXPECT_LT(run.out.find("background -> ok"), renewed) << run.out;
  EXPECT_NE(run.out.find("display: 5\n", renewed), std::string::npos) << run.out;
}

// In the program the delete button held deletes on and on, and stops with the finger.
TEST(DralvenProgramTest, TheKeypadsDeleteHeldDeletesUntilLetGo) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-holddelete");
  auto run = runDralven(root.path().string(), "paste 2015550177\nholddelete 0.7\nholddelete 0.3\nholddelete 2\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  // Three repeats in 0.7 s; a short press only the one character of a tap; held on, all of it.
  EXPECT_NE(run.out.find("holddelete -> 2015550\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("holddelete -> 201555\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("holddelete -> empty\n"), std::string::npos) << run.out;
}

// The keypad's display edits as a field: keys go in at the cursor, delete takes the digit
// before it past the display's brackets and dashes, and the held display's menu cuts,
// copies and pastes.
TEST(DralvenProgramTest, TheKeypadsDisplayEditsAtItsCursorAndCutsCopiesAndPastes) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-editfield");
  auto run = runDralven(root.path().string(),
                        "paste 2015550177\n"
                        // "(201) 555-0177": after "(201) " the cursor stands before the first 5.
                        "cursor 6\ntap id:key.9\ntap id:delete\ntap id:delete\n"
                        "longpress id:display 1\nmenu Copy\npasteboard\n"
                        "longpress id:display 1\nmenu Cut\n"
                        "longpress id:display 1\nmenu Paste\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  // In the order of the steps.
  std::size_t position = 0;
  for (const char* line : {"cursor -> 3", "display: 20195550177\n",           // the 9 in at the cursor
                           "display: (201) 555-0177\n",                        // delete: the 9 before the cursor
                           "display: (205) 550-177\n",                         // then the 1 before that, past ") "
                           "edit menu: Cut, Copy\n", "pasteboard: (205) 550-177", "edit menu: Cut, Copy, Paste\n",
                           "display: \n", "edit menu: Paste\n",                 // cut: nothing left to cut or copy
                           "display: (205) 550-177\n"}) {                      // pasted back
    const auto found = run.out.find(line, position);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.out;
    position = found + 1;
  }
}

// A tap on the number puts the cursor in the gap nearest the finger; a tap beside the number,
// or on an empty display, opens or closes the edit menu.
TEST(DralvenProgramTest, ATapOnTheKeypadsNumberPlacesTheCursorAndBesideItOpensTheMenu) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-tapcursor");
  auto run = runDralven(root.path().string(),
                        "paste 2015550177\n"
                        "tapdisplay 0.02\ntapdisplay 0.02\n"  // beside "(201) 555-0177": the menu, then none
                        "tapdisplay 0.5\ntap id:key.9\n"      // the middle: after "(201) 55"
                        "longpress id:display 1\nmenu Cut\n"  // the number to the pasteboard
                        "tapdisplay 0.5\n");                   // the empty display: the menu, to paste
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  std::size_t position = 0;
  for (const char* line : {"edit menu: Cut, Copy\n", "step 3: tapdisplay -> ok", "cursor: 5\n",
                           "display: 20155950177\n", "edit menu: Cut, Copy\n", "display: \n", "edit menu: Paste\n"}) {
    const auto found = run.out.find(line, position);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.out;
    position = found + 1;
  }
  // The second tap beside the number closed the menu rather than opening it again.
  const auto first = run.out.find("edit menu:");
  EXPECT_GT(run.out.find("edit menu:", first + 1), run.out.find("cursor: 5")) << run.out;
}

// The call-type menu's video-call rows follow the messaging service's registration of the
// number typed: registered, enabled; not registered, or no answer, disabled; the plain
// call's row is always there to take.
TEST(DralvenProgramTest, TheCallTypeMenusVideoCallRowsFollowTheNumbersRegistration) {
  platform::testing::TemporaryDeviceRoot root("dralven-program-idstatus");
  std::string typed;
  for (char k : std::string("2015550199")) typed += std::string("tap id:key.") + k + "\n";
  std::string clear;
  for (int i = 0; i < 10; ++i) clear += "tap id:delete\n";
  auto run = runDralven(root.path().string(),
                        typed + "longpress id:call 1\nalert Cancel\n"                                    // registered
                            + "idstatus 2015550199 2\nlongpress id:call 1\nalert Cancel\n"              // not registered
                            + "idstatus 2015550199 1\nidquery fail\nlongpress id:call 1\nalert Cancel\n"  // a broken service
                            + "idquery silent\nlongpress id:call 1\nalert Cancel\nidquery plain\n" + clear + typed +
                            "longpress id:call 1\nalert Cancel\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  std::vector<std::string> rows;
  for (std::size_t at = run.out.find("call-type "); at != std::string::npos; at = run.out.find("call-type ", at + 1)) {
    const auto end = run.out.find('\n', at);
    rows.push_back(run.out.substr(at, end - at));
  }
  const std::string menu = "call-type menu: Audio Call, Video Call, Voice Call";
  EXPECT_EQ(rows, (std::vector<std::string>{menu, "call-type row: Audio Call enabled", "call-type row: Video Call enabled",
                                            menu, "call-type row: Audio Call disabled", "call-type row: Video Call disabled",
                                            menu, "call-type row: Audio Call disabled", "call-type row: Video Call disabled",
                                            menu,  // the silent service: nothing comes, the rows stay disabled
                                            menu, "call-type row: Audio Call enabled", "call-type row: Video Call enabled"}))
      << run.out;
}
