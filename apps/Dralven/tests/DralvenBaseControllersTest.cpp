// The bases of the plain, table and collection screens: the placeholder's fade in and out
// (the same for all three, each putting it in its own place), the tab bar items screens
// describe, the transitions a screen hears and the end of its observations, the reload
// discipline while the table is busy, and the heights rows were shown at.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "apps/Dralven/common/PHViewController.h"
#include "apps/Dralven/favorites/DVFavoritesViewController.h"
#include "platform/log/CaptureSink.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;

namespace {

// A table that counts how often it is asked for its rows. The reload test reads that count to tell
// a reload that ran from one that was put off.
class CountingTable : public PHTableViewController {
 public:
  CountingTable() { commonInit(); }
  // Answers 3 for whichever section is asked, so rows 0 to 2 exist; the row reloads below name
  // rows 1 and 2.
  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override {
    ++rowCountQuestions;
    return 3;
  }
  int rowCountQuestions = 0;
};

class SystemItemTable : public PHTableViewController, public PHTabBarSystemItemProtocol {
 public:
  SystemItemTable() { commonInit(); }
  std::int64_t tabBarSystemItem() const override { return 3; }
  std::uint64_t tabBarSystemItemTag() const override { return 7; }
  // An optional that is present but holds an empty string, which is a different answer from having
  // no title at all.
  std::optional<std::string> tabBarSystemItemTitle() const override { return std::string(); }
};

class ItemScreen : public PHViewController, public PHTabBarItemProtocol {
 public:
  // Called from the constructor of the concrete class and not from a base: by now virtual calls
  // reach the overrides below. From a base constructor they would stop at the base's own versions.
  ItemScreen() { commonInit(); }
  std::string tabBarItemTitle() const override { return "Lanterns"; }
  std::shared_ptr<ui::UIImage> tabBarItemImage() const override { return nullptr; }
  std::shared_ptr<ui::UIImage> tabBarItemSelectedImage() const override { return nullptr; }
};

class PlainScreen : public PHViewController {
 public:
  PlainScreen() { commonInit(); }
};

class TilesScreen : public PHCollectionViewController {
 public:
  TilesScreen() { commonInit(); }
  // The name the log line is expected to start with when this screen hears of a text size change.
  std::string className() const override { return "TilesScreen"; }
};

// Counts messages equal to the whole text. A line that only mentions a notification, such as
// "TilesScreen is handling <...>", does not count.
std::size_t logged(const platform::log::CaptureSink& capture, const std::string& message) {
  const auto messages = capture.messages();
  return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

// Observers run inside this call, on the caller's thread, so a test can check what they did on the
// next line without running the driver.
void post(const char* name) { ui::NSNotificationCenter::defaultCenter().postNotificationName(name); }

// The fade the three bases share, each with its own place for the placeholder.
template <class Screen>
class DralvenEveryBaseController : public ::testing::Test {};
using EveryBase = ::testing::Types<PlainScreen, CountingTable, TilesScreen>;
// Gives each typed run a readable suffix, as in DralvenEveryBaseController/Table, where gtest
// would otherwise use the type's index. A screen derived from neither the table nor the collection
// base falls through to "Plain".
struct BaseName {
  template <class Screen>
  static std::string GetName(int) {
    if (std::is_base_of_v<PHTableViewController, Screen>) return "Table";
    if (std::is_base_of_v<PHCollectionViewController, Screen>) return "Collection";
    return "Plain";
  }
};
TYPED_TEST_SUITE(DralvenEveryBaseController, EveryBase, BaseName);

TYPED_TEST(DralvenEveryBaseController, APlaceholderShownAgainMidFadeStaysAndANeverShownOneIsNeverMade) {
  ui::testing::AppDriver d;
  auto screen = std::make_shared<TypeParam>();
  d.showRootViewController(screen);
  d.runUntilIdle();
  screen->setContentUnavailable(false, true);
  // Asked through hasContentUnavailableView because contentUnavailableView makes the placeholder
  // when there is none, which would spoil the check.
  EXPECT_FALSE(screen->hasContentUnavailableView());

  screen->setContentUnavailableViewTitle("Quiet Hours");
  screen->setContentUnavailable(true, true);
  d.finishTransitions();
  const auto placeholder = screen->contentUnavailableView();
  EXPECT_EQ(placeholder->title(), "Quiet Hours");
  ASSERT_NE(placeholder->superview(), nullptr);

  // Shown again before the fade out ended: the fade's end must not take it away.
  screen->setContentUnavailable(false, true);
  // Starts while the fade out is still under way, so finishTransitions then runs to the end of
  // both. The later request has to win: not hidden, alpha 1, still in a superview.
  screen->setContentUnavailable(true, true);
  d.finishTransitions();
  EXPECT_FALSE(placeholder->isHidden());
  EXPECT_EQ(placeholder->alpha(), 1);
  EXPECT_NE(placeholder->superview(), nullptr);

  // Without the second argument there is no fade to wait for, so the result is checked at once.
  screen->setContentUnavailable(false);
  EXPECT_TRUE(placeholder->isHidden());
  EXPECT_EQ(screen->contentUnavailableView(), placeholder);  // made once, then kept
}

TEST(DralvenBaseControllers, CollectionPlaceholderIsMadeInPlacePinnedToTheEdges) {
  ui::testing::AppDriver d;
  auto screen = std::make_shared<TilesScreen>();
  d.showRootViewController(screen);
  d.runUntilIdle();
  // Set before the placeholder is first asked for, as the placeholder is expected to have the same
  // colour once made.
  screen->view()->setBackgroundColor(ui::UIColor::blackColor());
  const auto placeholder = screen->contentUnavailableView();
  // In the collection view from the start, but not shown until asked.
  EXPECT_EQ(placeholder->superview(), &screen->collectionView());
  EXPECT_TRUE(placeholder->isHidden());
  EXPECT_EQ(placeholder->backgroundColor(), ui::UIColor::blackColor());
  screen->setContentUnavailable(true);
  // The edges are held by layout, so the placeholder's size can be compared only after a layout
  // pass.
  screen->view()->layoutIfNeeded();
  EXPECT_EQ(placeholder->frame().size, screen->collectionView().bounds().size);
  // Faded out it stays where it is.
  screen->setContentUnavailable(false);
  EXPECT_TRUE(placeholder->isHidden());
  EXPECT_EQ(placeholder->superview(), &screen->collectionView());
}

TEST(DralvenBaseControllers, ShownScreensHearOfTheBackgroundHiddenOnesOfComingBackAndNoneAfterTheyAreGone) {
  // The lines name what was heard; they are read as they would print with private values shown.
  struct ShowPrivate {
    // The initializer of `was` runs before this body, so it holds the earlier setting and not the
    // true set here. The destructor puts it back however the test ends, so later tests print as
    // before.
    ShowPrivate() { platform::log::setShowPrivate(true); }
    ~ShowPrivate() { platform::log::setShowPrivate(was); }
    bool was = platform::log::showPrivate();
  } showing;
  platform::log::CaptureSink capture;
  ui::testing::AppDriver d;
  auto screen = std::make_shared<TilesScreen>();
  d.showRootViewController(screen);
  d.runUntilIdle();
  post(ui::UIApplicationDidBecomeActiveNotification);
  post(ui::UIApplicationDidEnterBackgroundNotification);
  post(ui::UIApplicationWillEnterForegroundNotification);
  EXPECT_EQ(logged(capture, ui::UIApplicationDidBecomeActiveNotification), 1u);
  EXPECT_EQ(logged(capture, ui::UIApplicationDidEnterBackgroundNotification), 1u);
  // While shown, the screen hears of becoming active and of the background, but not of the return
  // to the foreground.
  EXPECT_EQ(logged(capture, ui::UIApplicationWillEnterForegroundNotification), 0u);

  // Called by hand with the screen still the root: this call alone swaps what is observed. The
  // next background notice leaves the count at 1, and the foreground one goes from 0 to 1.
  screen->viewWillDisappear(false);
  post(ui::UIApplicationDidEnterBackgroundNotification);
  post(ui::UIApplicationWillEnterForegroundNotification);
  EXPECT_EQ(logged(capture, ui::UIApplicationDidEnterBackgroundNotification), 1u);
  EXPECT_EQ(logged(capture, ui::UIApplicationWillEnterForegroundNotification), 1u);
  post(ui::UIContentSizeCategoryDidChangeNotification);
  EXPECT_TRUE(capture.containsMessage("TilesScreen is handling <UIContentSizeCategoryDidChangeNotification>"));

  // Gone controllers of every kind leave nothing behind to be called.
  d.showRootViewController(std::make_shared<ui::UIViewController>());
  d.runUntilIdle();
  // Drops the test's own reference. While it was held, the screen would outlive its place as root
  // and could still be called.
  screen.reset();
  {
    auto table = std::make_shared<CountingTable>();
    // No viewWillDisappear follows, so the observations begun here have to end with the table
    // itself at the closing brace.
    table->viewWillAppear(false);
  }
  // Forgets the background line counted earlier, so that the 0 expected below speaks only of the
  // posts that follow.
  capture.clear();
  for (const char* name : {ui::UIApplicationDidBecomeActiveNotification, ui::UIApplicationDidEnterBackgroundNotification,
                           ui::UIApplicationWillEnterForegroundNotification, ui::UIContentSizeCategoryDidChangeNotification})
    post(name);
  EXPECT_EQ(logged(capture, ui::UIApplicationDidEnterBackgroundNotification), 0u);
}

TEST(DralvenBaseControllers, TablePlaceholderFadesInAsBackgroundAndLeavesOnceFaded) {
  ui::testing::AppDriver d;
  auto table = std::make_shared<CountingTable>();
  d.showRootViewController(table);
  d.runUntilIdle();

  // Hiding a placeholder never shown makes none.
  table->setContentUnavailable(false, true);
  EXPECT_FALSE(table->hasContentUnavailableView());

  table->setContentUnavailableViewTitle("Nothing Here");
  table->setContentUnavailable(true, true);
  d.finishTransitions();
  ASSERT_TRUE(table->hasContentUnavailableView());
  // The table's place for the placeholder is its background view. Separators are off while it
  // shows and return to SingleLine once it has faded out.
  EXPECT_EQ(table->tableView().backgroundView(), table->contentUnavailableView());
  EXPECT_EQ(table->tableView().separatorStyle, ui::UITableViewCellSeparatorStyle::None);
  EXPECT_EQ(table->contentUnavailableView()->alpha(), 1);
  EXPECT_EQ(table->contentUnavailableView()->title(), "Nothing Here");

  table->setContentUnavailable(false, true);
  d.finishTransitions();
  EXPECT_EQ(table->tableView().backgroundView(), nullptr);
  EXPECT_EQ(table->tableView().separatorStyle, ui::UITableViewCellSeparatorStyle::SingleLine);
  // Taken out of the table but kept by the controller, hidden, for the next time.
  EXPECT_TRUE(table->contentUnavailableView()->isHidden());
}

TEST(DralvenBaseControllers, PlainPlaceholderComesToTheFrontAndGoes) {
  ui::testing::AppDriver d;
  auto screen = std::make_shared<ItemScreen>();
  d.showRootViewController(screen);
  d.runUntilIdle();
  // A sibling to be in front of. The last subview is the frontmost, so the placeholder must come
  // after this one.
  screen->view()->addSubview(std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {10, 10}}));
  screen->setContentUnavailable(true);
  EXPECT_EQ(screen->view()->subviews().back(), screen->contentUnavailableView());
  EXPECT_EQ(screen->contentUnavailableView()->frame(), screen->view()->bounds());
  screen->setContentUnavailable(false);
  EXPECT_EQ(screen->contentUnavailableView()->superview(), nullptr);
}

// What a screen adds to its placeholder: a message and a button that shows while it has a
// title and runs the action it was given, even one that replaces itself as it runs.
TEST(DralvenBaseControllers, PlaceholderMessageAndButtonShowWhileSetAndTheButtonRunsItsAction) {
  ui::testing::AppDriver d;
  auto screen = std::make_shared<PlainScreen>();
  d.showRootViewController(screen);
  d.runUntilIdle();
  screen->setContentUnavailableViewTitle("No Lanterns");
  // A plain reference that owns nothing; it stays good because `screen`, which keeps the
  // placeholder, lives to the end of the test.
  auto& placeholder = *screen->contentUnavailableView();
  EXPECT_TRUE(placeholder.messageLabel()->isHidden());
  EXPECT_TRUE(placeholder.button()->isHidden());
  int runs = 0, replacements = 0;
  placeholder.setMessage("Light one to see it here.");
  placeholder.setButtonTitle("Light One");
  placeholder.button()->setAccessibilityIdentifier("lanterns.light");
  // The inner lambda refers to the test's own locals, not to the outer closure, so it remains
  // valid after that closure is dropped. The first tap makes runs 1 and installs the replacement;
  // the second makes replacements 1 and leaves runs alone.
  placeholder.setButtonAction([&] {
    ++runs;
    // The screen moving on: the action that runs is dropped by its own call.
    placeholder.setButtonAction([&] { ++replacements; });
  });
  screen->setContentUnavailable(true);
  d.runUntilIdle();
  EXPECT_FALSE(placeholder.messageLabel()->isHidden());
  EXPECT_EQ(placeholder.message(), "Light one to see it here.");
  EXPECT_EQ(placeholder.buttonTitle(), "Light One");
  ASSERT_TRUE(d.tap("id:lanterns.light"));
  ASSERT_TRUE(d.tap("id:lanterns.light"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(replacements, 1);
  // Cleared, the button goes and a tap on it can do nothing.
  placeholder.setButtonTitle("");
  placeholder.setButtonAction({});
  placeholder.setMessage("");
  EXPECT_TRUE(placeholder.button()->isHidden());
  EXPECT_TRUE(placeholder.messageLabel()->isHidden());
  EXPECT_FALSE(placeholder.hasButtonAction());
  EXPECT_FALSE(d.tap("id:lanterns.light"));
}

TEST(DralvenBaseControllers, ScreensDescribeTheirTabBarItems) {
  // No driver and no view: the item has to be complete as soon as the controller is constructed.
  ItemScreen screen;
  EXPECT_EQ(screen.tabBarItem().title(), "Lanterns");
  // A table's empty system title stays unset.
  SystemItemTable table;
  EXPECT_EQ(table.tabBarItem().title(), "");
  EXPECT_EQ(table.tabBarItem().tag(), 7);
  DVFavoritesViewController favorites(DVAppServices{.callCenterSource = nullptr, .applicationServices = DVApplicationServices::sharedInstance()});
  EXPECT_EQ(favorites.tabBarItem().title(), "Favorites");
}

TEST(DralvenBaseControllers, ReloadWaitsForABusyTableAndRowReloadsDoNotOverlap) {
  ui::testing::AppDriver d;
  auto table = std::make_shared<CountingTable>();
  d.showRootViewController(table);
  d.runUntilIdle();
  // Being shown does not clear the flag; only reloadDataIfNeeded does, further down.
  ASSERT_TRUE(table->needsReloadData());

  table->tableView().setEditing(true, false);
  // Read after editing starts, so that questions asked while the table was being shown are left
  // out.
  const int before = table->rowCountQuestions;
  table->reloadDataIfNeeded();
  EXPECT_TRUE(table->needsReloadData());
  EXPECT_EQ(table->rowCountQuestions, before);
  table->tableView().setEditing(false, false);
  table->reloadDataIfNeeded();
  // The first call reloads and clears the flag, so this one finds nothing to do: one more question
  // in all, not two.
  table->reloadDataIfNeeded();
  EXPECT_FALSE(table->needsReloadData());
  EXPECT_EQ(table->rowCountQuestions, before + 1);

  int first = 0, second = 0;
  table->performReloadRows({{0, 1}}, ui::UITableViewRowAnimation::None, [&] { ++first; });
  EXPECT_TRUE(table->isReloadingData());
  // Comes while the first reload is still running, so it is dropped and not queued: its completion
  // is not called even once the table is idle.
  table->performReloadRows({{0, 2}}, ui::UITableViewRowAnimation::None, [&] { ++second; });
  d.runUntilIdle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(table->isReloadingData());
}

TEST(DralvenBaseControllers, ShownRowHeightsAreForgottenWhenTheRowGoesOrTheTextSizeChanges) {
  platform::log::CaptureSink capture;
  auto table = std::make_shared<CountingTable>();
  auto& view = table->tableView();
  ui::UITableViewCell tall(ui::UITableViewCellStyle::Default, "row");
  tall.setBounds({{0, 0}, {320, 61}});
  // Displaying a cell records the height of its bounds for that row. One cell stands in for rows
  // 0, 1 and 2, so each is remembered as 61, while row 5, never displayed, falls back to the
  // automatic height.
  for (long row = 0; row < 3; ++row) table->tableViewWillDisplayCell(view, tall, {0, row});
  EXPECT_EQ(table->estimatedHeightForRow({0, 1}), 61);
  EXPECT_EQ(table->estimatedHeightForRow({0, 5}), ui::UITableViewAutomaticDimension);

  table->rowDidEndDisplaying({0, 0});
  // Row 0 was forgotten by leaving the screen and row 1 is forgotten by its deletion; row 2 keeps
  // its 61 until the text size changes.
  table->tableViewCommitEditingStyle(view, ui::UITableViewCellEditingStyle::Delete, {0, 1});
  EXPECT_EQ(table->estimatedHeightForRow({0, 0}), ui::UITableViewAutomaticDimension);
  EXPECT_EQ(table->estimatedHeightForRow({0, 1}), ui::UITableViewAutomaticDimension);
  EXPECT_EQ(table->estimatedHeightForRow({0, 2}), 61);

  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIContentSizeCategoryDidChangeNotification);
  EXPECT_EQ(table->estimatedHeightForRow({0, 2}), ui::UITableViewAutomaticDimension);
  // Matched by format and not by printed text, so the result does not depend on whether private
  // values are shown.
  EXPECT_TRUE(capture.containsFormat("%@ is handling <%@>"));
}

}  // namespace
