// The reorderable table base alone, in a window of the driver's: a press and drag moves
// the row place by place and reports it, presses that lift nothing report nothing, and the
// auto-scroll follows the finger near the edges, stops at the content's ends and
// re-evaluates the drag every frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/Common/QMReorderableTableViewController.h"
#include "platform/ui/testing/Driver.h"

using namespace viduva;
namespace ui = platform::ui;

namespace {

constexpr double kRow = 44;

// Keeps the rows' names and applies every move the controller reports.
class Rows : public QMReorderableTableViewControllerDelegate {
 public:
  std::vector<std::string> names;
  std::vector<std::string> heard;
  void tableViewControllerReorderingDidBeginAtIndexPath(QMReorderableTableViewController& c, ui::NSIndexPath p) override {
    heard.push_back("begin " + std::to_string(p.row) + (c.isReordering() ? " reordering" : ""));
  }
  void tableViewControllerRowDidMove(QMReorderableTableViewController&, ui::NSIndexPath from, ui::NSIndexPath to) override {
    heard.push_back("move " + std::to_string(from.row) + ">" + std::to_string(to.row));
    const std::string moved = names[static_cast<std::size_t>(from.row)];
    names.erase(names.begin() + from.row);
    names.insert(names.begin() + to.row, moved);
  }
  void reorderingDidFinishForTableViewController(QMReorderableTableViewController& c) override {
    heard.push_back(std::string("finish") + (c.isReordering() ? " reordering" : ""));
  }
};

class Table : public QMReorderableTableViewController {
 public:
  explicit Table(std::shared_ptr<Rows> rows) : rows_(std::move(rows)) {}
  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override { return static_cast<long>(rows_->names.size()); }
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) override {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "row");
    cell->textLabel()->setText(rows_->names[static_cast<std::size_t>(p.row)]);
    return cell;
  }
  std::optional<double> tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override { return kRow; }
  void willBeginReordering() override { ++began; }
  void didEndReordering() override { ++ended; }
  int began = 0, ended = 0;

 private:
  std::shared_ptr<Rows> rows_;
};

class ReorderableTableTest : public ::testing::Test {
 protected:
  void show(std::size_t count) {
    rows_ = std::make_shared<Rows>();
    for (std::size_t i = 0; i < count; ++i) rows_->names.push_back("row " + std::to_string(i));
    table_ = std::make_shared<Table>(rows_);
    table_->setDelegate(rows_);
    driver_.showRootViewController(table_);
    driver_.runUntilIdle();
  }
  // The window point at the middle of a row, as the table shows it now.
  ui::CGPoint middleOf(long row) {
    ui::CGRect r = table_->tableView().rectForRowAtIndexPath({0, row});
    return table_->tableView().convertPointToView({r.midX(), r.origin.y + r.height() / 2}, nullptr);
  }
  ui::UITableView& view() { return table_->tableView(); }

  ui::testing::AppDriver driver_;
  std::shared_ptr<Rows> rows_;
  std::shared_ptr<Table> table_;
};

TEST_F(ReorderableTableTest, APressAndDragMovesTheRowPlaceByPlaceAndReportsBeginMovesAndFinishOnce) {
  show(8);
  ASSERT_TRUE(table_->longPressRecognizer());
  const ui::CGPoint from = middleOf(1);
  ASSERT_NE(driver_.pressAndDrag(from, {from.x, from.y + 3 * kRow}, 0.8, 4), nullptr);
  // The drop's animations run on: the finish comes after them, with reordering over.
  EXPECT_EQ(rows_->heard, (std::vector<std::string>{"begin 1 reordering", "move 1>2", "move 2>3", "move 3>4"}));
  EXPECT_FALSE(table_->isReordering());
  ASSERT_NE(table_->draggingView(), nullptr);
  driver_.advance(1);
  EXPECT_EQ(rows_->heard.back(), "finish");
  EXPECT_EQ(rows_->heard.size(), 5u);
  EXPECT_EQ(table_->began, 1);
  EXPECT_EQ(table_->ended, 1);
  EXPECT_EQ(table_->draggingView(), nullptr);
  EXPECT_FALSE(table_->currentIndexPath());
  EXPECT_EQ(rows_->names, (std::vector<std::string>{"row 0", "row 2", "row 3", "row 4", "row 1", "row 5", "row 6", "row 7"}));
  // The table's rows follow the data: the batches it saw were consistent.
  EXPECT_EQ(view().inconsistencyCount(), 0u);
  view().layoutIfNeeded();
  auto moved = view().cellForRowAtIndexPath({0, 4});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->textLabel()->text(), "row 1");
  for (const auto& v : view().subviews()) EXPECT_EQ(dynamic_cast<ui::UIImageView*>(v.get()), nullptr) << "snapshot left";

  // A second drag upwards, past the top, lands on the first row.
  const ui::CGPoint last = middleOf(7);
  driver_.pressAndDrag(last, {last.x, middleOf(0).y - 100}, 0.8, 2);
  driver_.advance(1);
  EXPECT_EQ(rows_->names.front(), "row 7");
  EXPECT_EQ(table_->began, 2);
  EXPECT_EQ(table_->ended, 2);
}

TEST_F(ReorderableTableTest, PressesThatLiftNoRowReportNothing) {
  struct Case {
    const char* name;
    std::size_t rows;
    ui::CGPoint at;
  } const cases[] = {
      {"an empty table", 0, {100, 60}},
      {"below the last row", 3, {100, 3 * kRow + 100}},
  };
  for (const Case& c : cases) {
    show(c.rows);
    driver_.pressAndDrag(c.at, {c.at.x, c.at.y + 2 * kRow}, 0.8, 3);
    driver_.advance(1);
    EXPECT_TRUE(rows_->heard.empty()) << c.name;
    EXPECT_EQ(table_->began, 0) << c.name;
    EXPECT_EQ(table_->draggingView(), nullptr) << c.name;
    // The press was cancelled, not the recogniser: the next one is heard again.
    EXPECT_TRUE(table_->longPressRecognizer()->enabled) << c.name;
  }
  // A quick tap is no press at all, and a plain hold lifts and drops in place.
  show(3);
  driver_.tapAt(middleOf(1));
  EXPECT_TRUE(rows_->heard.empty());
  driver_.longPress("text:row 1");
  driver_.advance(1);
  EXPECT_EQ(rows_->heard, (std::vector<std::string>{"begin 1 reordering", "finish"}));
}

TEST_F(ReorderableTableTest, TheTableScrollsByItselfNearItsEdgesAndStopsAtTheEndsOfItsContent) {
  show(40);  // 1760 points of rows in a shorter window
  const double height = view().bounds().height();
  const double zone = height * QMReorderableTableViewController::kScrollZone;
  const ui::CGPoint top = view().convertPointToView({0, 0}, nullptr);
  auto atTableY = [&](double y) { return ui::CGPoint{100, top.y + y - view().contentOffset().y}; };
  view().setContentOffset({0, 400});
  view().layoutIfNeeded();
  table_->beginReorderingAt(atTableY(400 + height / 2));
  ASSERT_TRUE(table_->isReordering());
  struct Case {
    const char* name;
    double y;  // in the visible area, from its top
    double speed;
    bool timer;  // the zone's inner border already runs the timer, at speed 0
  } const cases[] = {
      {"the middle", height / 2, 0, false},
      {"the inner border of the bottom zone", height - zone, 0, true},
      {"half into the bottom zone", height - zone / 2, 10, true},
      {"the bottom edge: 20, capped at 15", height, 15, true},
      {"back in the middle", height / 2, 0, false},
      {"the top edge", 0, -15, true},
      {"half into the top zone", zone / 2, -10, true},
  };
  for (const Case& c : cases) {
    table_->dragTo(atTableY(view().contentOffset().y + c.y));
    EXPECT_NEAR(table_->scrollSpeed(), c.speed, 1e-9) << c.name;
    EXPECT_EQ(table_->isAutoScrolling(), c.timer) << c.name;
  }
  // Each frame scrolls and evaluates the drag again: the row moves with the content.
  table_->dragTo(atTableY(view().contentOffset().y));
  const double before = view().contentOffset().y;
  const auto rowBefore = table_->currentIndexPath()->row;
  driver_.advance(1.0 / 60 * 4);
  EXPECT_NEAR(view().contentOffset().y, before - 4 * 15, 1e-6);
  EXPECT_LT(table_->currentIndexPath()->row, rowBefore);
  // It stops at the top inset...
  driver_.advance(2);
  EXPECT_EQ(view().contentOffset().y, -view().contentInset().top);
  EXPECT_EQ(table_->currentIndexPath()->row, 0);
  // ...and at the bottom of the content.
  table_->dragTo(atTableY(view().contentOffset().y + height));
  driver_.advance(10);
  EXPECT_NEAR(view().contentOffset().y, view().contentSize().height + view().contentInset().bottom - height, 1e-6);
  EXPECT_EQ(table_->currentIndexPath()->row, 39);
  // Dropping stops the scrolling.
  table_->endReordering();
  EXPECT_FALSE(table_->isAutoScrolling());
  EXPECT_EQ(table_->scrollSpeed(), 0);
}

TEST_F(ReorderableTableTest, AShortTableNeverScrollsAndTheSnapshotStopsFiftyPointsBelowTheContent) {
  show(3);
  table_->beginReorderingAt(middleOf(0));
  ASSERT_TRUE(table_->draggingView());
  const double height = view().bounds().height();
  const ui::CGPoint top = view().convertPointToView({0, 0}, nullptr);
  // The bottom zone of a table whose rows fill a third of it: a speed, but no scrolling.
  table_->dragTo({100, top.y + height});
  EXPECT_GT(table_->scrollSpeed(), 0);
  driver_.advance(1);
  EXPECT_EQ(view().contentOffset().y, 0);
  // More than 50 points below the content the snapshot stays; the target is still found.
  table_->dragTo({100, top.y + 3 * kRow + 40});
  const double followed = table_->draggingView()->center().y;
  EXPECT_NEAR(followed, 3 * kRow + 40, 1e-9);
  table_->dragTo({100, top.y + 3 * kRow + 90});
  EXPECT_NEAR(table_->draggingView()->center().y, followed, 1e-9);
  EXPECT_EQ(table_->currentIndexPath()->row, 2);
  EXPECT_EQ(table_->targetIndexPath(kRow, 3 * kRow + 90, 0).row, 2);
  EXPECT_EQ(table_->targetIndexPath(kRow, -20, 0).row, 0);
  table_->endReordering();
  driver_.advance(1);
  EXPECT_EQ(rows_->names, (std::vector<std::string>{"row 1", "row 2", "row 0"}));
}

}  // namespace
