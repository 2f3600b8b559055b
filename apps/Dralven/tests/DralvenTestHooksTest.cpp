// The performance tests the platform launches Dralven for: scrolls, tab switches, the
// unknown number's favorite and the cold and warm switches of each tab, as the harness
// hears them.
#include <gtest/gtest.h>

#include "apps/Dralven/app/DralvenApplication.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;

namespace {

// TearDown takes the center out of its global place while the fixture still holds it, so no test
// leaves its center behind for the next one. The driver is a member, so it exists before SetUp
// writes the favorite or launches.
class TestHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The center and the favorite are in place before the launch, so the application starts with
    // both. Moving the launch up would let it start without them.
    center = platform::notify::useInProcess();
    platform::contacts::TPFavoritesController favorites;
    platform::contacts::TPFavoritesEntry bo;
    bo.value = "(201) 555-0142";
    bo.name = "Bo Ash";
    ASSERT_TRUE(favorites.addEntry(bo));
    DralvenApplication::registerClass();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  }
  void TearDown() override { platform::notify::setCenter(nullptr); }
  DralvenApplication& app() { return *DralvenApplication::shared(); }
  PhoneTabBarController& tabs() { return *app().rootViewController()->baseViewController(); }
  // The log runs from the launch on and is not cleared between runs, so a test either compares the
  // whole of it or notes its size first and looks at what came after.
  std::vector<std::string> events() const { return DralvenApplication::shared()->testEvents(); }
  // A new controller reads the entries at each call, so this tells what is stored and not what the
  // favorites screen shows.
  static std::vector<std::string> favoriteNames() {
    platform::contacts::TPFavoritesController favorites;
    std::vector<std::string> names;
    for (const auto& e : favorites.entries()) names.push_back(e.name);
    return names;
  }

  ui::testing::AppDriver d;
  std::shared_ptr<platform::notify::InProcessCenter> center;
};

}  // namespace

TEST_F(TestHooksTest, AnOrdinaryLaunchRunsNoTestAndWritesNoFavorite) {
  // The other runTest tests call setLaunchedToTest(true) first. Without it even a known name
  // answers false.
  EXPECT_FALSE(app().runTest("TestAddUnknownFavorite", {}));
  EXPECT_FALSE(app().runTest("SwitchRecents", {{"iterations", platform::Value(2)}}));
  // 40 is past the time limit of the favorite test, which lies between 29 and 31, so a test
  // started by mistake would have left events by now.
  d.advance(40);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(favoriteNames(), (std::vector<std::string>{"Bo Ash"}));
}

TEST_F(TestHooksTest, SwitchTestsMeasureEachSwitchBetweenTheirPairOfTabs) {
  app().setLaunchedToTest(true);
  struct Case {
    const char* name;
    int iterations;
    // -1 stands for a run that leaves the tab as it was.
    std::int32_t lastTab;  // where the tab bar is left
    std::size_t subTests;
  } cases[] = {{"SwitchFavorites", 2, 1, 2}, {"SwitchKeypad", 1, 4, 1}, {"SwitchContacts", 0, -1, 0},
               // "Scroll" wins over "Switch".
               {"ScrollRecentsSwitch", 3, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one application, so each starts from what the last one left: SwitchKeypad
    // ends on tab 4, and SwitchContacts with 0 iterations must still find 4.
    const std::int32_t before = tabs().currentTabViewType();
    const std::size_t from = events().size();
    ASSERT_TRUE(app().runTest(c.name, {{"iterations", platform::Value(c.iterations)}, {"offset", platform::Value(120)}}));
    d.advance(2);
    const auto all = events();
    std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    // This stops the case before front() and back() could be called on an empty list. Even 0
    // iterations give a started and a finished event.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), std::string("started ") + c.name);
    EXPECT_EQ(seen.back(), std::string("finished ") + c.name);
    // One such event comes with each iteration of a switch test, 2 for SwitchFavorites, while the
    // scroll has none for its 3.
    EXPECT_EQ(static_cast<std::size_t>(std::count(seen.begin(), seen.end(), std::string("started SwitchTab of ") + c.name)), c.subTests);
    EXPECT_EQ(tabs().currentTabViewType(), c.lastTab == -1 ? before : c.lastTab);
  }
  // A name that names no pair starts nothing.
  const std::size_t from = events().size();
  // runTest answers true here although nothing starts, so its result does not show that a test
  // began; the unchanged size of the log does.
  ASSERT_TRUE(app().runTest("SwitchNowhere", {{"iterations", platform::Value(2)}}));
  d.advance(2);
  EXPECT_EQ(events().size(), from);
}

TEST_F(TestHooksTest, TheUnknownNumbersFavoriteIsFoundInTheShownListAndRemovedAfterwards) {
  app().setLaunchedToTest(true);
  ASSERT_TRUE(app().runTest("TestAddUnknownFavorite", {}));
  d.runUntilIdle();
  d.advance(1);
  // Bo Ash stays first: the test looks for its own entry, not at the first one.
  EXPECT_EQ(events(), (std::vector<std::string>{"started TestAddUnknownFavorite", "finished TestAddUnknownFavorite"}));
  EXPECT_EQ(favoriteNames(), (std::vector<std::string>{"Bo Ash"}));

  // The list under another screen of its navigation: it is not what is shown.
  tabs().favorites()->navigationController()->pushViewController(std::make_shared<ui::UIViewController>(), false);
  // The call is accepted again, and the failure comes later as an event. The stored favorites are
  // checked after it because a failed run must not leave its entry behind.
  ASSERT_TRUE(app().runTest("TestAddUnknownFavorite", {}));
  d.runUntilIdle();
  d.advance(1);
  EXPECT_EQ(events().back(), "failed TestAddUnknownFavorite NoFavorites");
  EXPECT_EQ(favoriteNames(), (std::vector<std::string>{"Bo Ash"}));
}

TEST_F(TestHooksTest, AFavoriteThatNeverArrivesTimesOut) {
  app().setLaunchedToTest(true);
  // A full list refuses the entry, so no notice comes.
  platform::contacts::TPFavoritesController favorites;
  // Counting starts at 1 because Bo Ash already takes one place, so the loop fills the list
  // exactly to its maximum. The numbers differ (5550101001, 5550101002 and so on), so no two
  // fillers are the same entry.
  for (std::size_t i = 1; i < platform::contacts::kTPFavoritesMaximumEntries; ++i) {
    platform::contacts::TPFavoritesEntry e;
    e.value = "555010" + std::to_string(1000 + i);
    e.name = "Filler " + std::to_string(i);
    ASSERT_TRUE(favorites.addEntry(e));
  }
  tabs().favorites()->reloadFavorites();
  ASSERT_TRUE(app().runTest("TestAddUnknownFavorite", {}));
  // The two steps close in on the limit: at 29 the test is still waiting, at 31 it has failed.
  d.advance(29);
  EXPECT_EQ(events().back(), "started TestAddUnknownFavorite");
  d.advance(2);
  EXPECT_EQ(events().back(), "failed TestAddUnknownFavorite TimeoutOccured");
}

TEST_F(TestHooksTest, ColdAndWarmSwitchesSelectTheControllersTabAndEndAtTheNextTurn) {
  EXPECT_EQ(PHTabViewTypeOfController(*tabs().recents()), 2);
  EXPECT_EQ(PHTabViewTypeOfController(*tabs().keypad()), 4);
  // A controller that belongs to no tab gets 0, which is no tab's type.
  EXPECT_EQ(PHTabViewTypeOfController(ui::UIViewController()), 0);
  // These functions work without setLaunchedToTest. The cold switch writes no event, as the log
  // further down holds the warm one alone.
  EXPECT_TRUE(PHViewControllerRunTest(*tabs().recents(), "ColdSwitchRecents"));
  EXPECT_EQ(tabs().currentTabViewType(), 2);
  // A plain switch name is refused for a controller, and the tab stays at 2 instead of going to
  // favorites.
  EXPECT_FALSE(PHViewControllerRunTest(*tabs().favorites(), "SwitchFavorites"));
  EXPECT_EQ(tabs().currentTabViewType(), 2);
  // The start is logged within the call, but the finish waits for the run loop, so the two checks
  // must stay on either side of runUntilIdle.
  PHViewControllerWillStartTest(*tabs().recents(), "WarmSwitchRecents");
  EXPECT_EQ(events(), (std::vector<std::string>{"started WarmSwitchRecents"}));
  d.runUntilIdle();
  EXPECT_EQ(events(), (std::vector<std::string>{"started WarmSwitchRecents", "finished WarmSwitchRecents"}));
}
