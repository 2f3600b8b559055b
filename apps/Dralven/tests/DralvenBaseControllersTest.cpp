// The bases of the plain and table screens: the placeholder's fade in and out, the tab bar
// items screens describe, the reload discipline while the table is busy, and the heights
// rows were shown at.
#include <gtest/gtest.h>

#include "apps/Dralven/app/PHViewController.h"
#include "apps/Dralven/favorites/DVFavoritesViewController.h"
#include "platform/log/CaptureSink.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;

namespace {

class CountingTable : public PHTableViewController {
 public:
  CountingTable() { commonInit(); }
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
  std::optional<std::string> tabBarSystemItemTitle() const override { return std::string(); }
};

class ItemScreen : public PHViewController, public PHTabBarItemProtocol {
 public:
  ItemScreen() { commonInit(); }
  std::string tabBarItemTitle() const override { return "Lanterns"; }
  std::shared_ptr<ui::UIImage> tabBarItemImage() const override { return nullptr; }
  std::shared_ptr<ui::UIImage> tabBarItemSelectedImage() const override { return nullptr; }
};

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
  EXPECT_EQ(table->tableView().backgroundView(), table->contentUnavailableView());
  EXPECT_EQ(table->tableView().separatorStyle, ui::UITableViewCellSeparatorStyle::None);
  EXPECT_EQ(table->contentUnavailableView()->alpha(), 1);
  EXPECT_EQ(table->contentUnavailableView()->title(), "Nothing Here");

  table->setContentUnavailable(false, true);
  d.finishTransitions();
  EXPECT_EQ(table->tableView().backgroundView(), nullptr);
  EXPECT_EQ(table->tableView().separatorStyle, ui::UITableViewCellSeparatorStyle::SingleLine);
  EXPECT_TRUE(table->contentUnavailableView()->isHidden());
}

TEST(DralvenBaseControllers, PlainPlaceholderComesToTheFrontAndGoes) {
  ui::testing::AppDriver d;
  auto screen = std::make_shared<ItemScreen>();
  d.showRootViewController(screen);
  d.runUntilIdle();
  screen->view()->addSubview(std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {10, 10}}));
  screen->setContentUnavailable(true);
  EXPECT_EQ(screen->view()->subviews().back(), screen->contentUnavailableView());
  EXPECT_EQ(screen->contentUnavailableView()->frame(), screen->view()->bounds());
  screen->setContentUnavailable(false);
  EXPECT_EQ(screen->contentUnavailableView()->superview(), nullptr);
}

TEST(DralvenBaseControllers, ScreensDescribeTheirTabBarItems) {
  ItemScreen screen;
  EXPECT_EQ(screen.tabBarItem().title(), "Lanterns");
  // A table's empty system title stays unset.
  SystemItemTable table;
  EXPECT_EQ(table.tabBarItem().title(), "");
  EXPECT_EQ(table.tabBarItem().tag(), 7);
  DVFavoritesViewController favorites;
  EXPECT_EQ(favorites.tabBarItem().title(), "Favorites");
}

TEST(DralvenBaseControllers, ReloadWaitsForABusyTableAndRowReloadsDoNotOverlap) {
  ui::testing::AppDriver d;
  auto table = std::make_shared<CountingTable>();
  d.showRootViewController(table);
  d.runUntilIdle();
  ASSERT_TRUE(table->needsReloadData());

  table->tableView().setEditing(true, false);
  const int before = table->rowCountQuestions;
  table->reloadDataIfNeeded();
  EXPECT_TRUE(table->needsReloadData());
  EXPECT_EQ(table->rowCountQuestions, before);
  table->tableView().setEditing(false, false);
  table->reloadDataIfNeeded();
  table->reloadDataIfNeeded();
  EXPECT_FALSE(table->needsReloadData());
  EXPECT_EQ(table->rowCountQuestions, before + 1);

  int first = 0, second = 0;
  table->performReloadRows({{0, 1}}, ui::UITableViewRowAnimation::None, [&] { ++first; });
  EXPECT_TRUE(table->isReloadingData());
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
  for (long row = 0; row < 3; ++row) table->tableViewWillDisplayCell(view, tall, {0, row});
  EXPECT_EQ(table->estimatedHeightForRow({0, 1}), 61);
  EXPECT_EQ(table->estimatedHeightForRow({0, 5}), ui::UITableViewAutomaticDimension);

  table->rowDidEndDisplaying({0, 0});
  table->tableViewCommitEditingStyle(view, ui::UITableViewCellEditingStyle::Delete, {0, 1});
  EXPECT_EQ(table->estimatedHeightForRow({0, 0}), ui::UITableViewAutomaticDimension);
  EXPECT_EQ(table->estimatedHeightForRow({0, 1}), ui::UITableViewAutomaticDimension);
  EXPECT_EQ(table->estimatedHeightForRow({0, 2}), 61);

  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIContentSizeCategoryDidChangeNotification);
  EXPECT_EQ(table->estimatedHeightForRow({0, 2}), ui::UITableViewAutomaticDimension);
  EXPECT_TRUE(capture.containsFormat("%@ is handling <%@>"));
}

}  // namespace
