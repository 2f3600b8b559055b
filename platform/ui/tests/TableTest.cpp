// Table views: what they ask their data source, cell reuse, selection, editing and the
// recorded animated edits; collection views with a flow layout.
#include <gtest/gtest.h>

#include "platform/ui/Layout.h"
#include "platform/ui/UICollectionViewController.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// A data source and delegate in one object that keeps a small model and logs what the table asks
// and tells it. Tests change the model directly and then tell the table, so the two can be made to
// agree or to disagree on purpose. Requests for cells go to asked and counts and touch callbacks
// to calls, which lets a test compare one sequence without the other mixed in.
class Rows : public UITableViewDataSource, public UITableViewDelegate {
 public:
  // One inner vector per section, one string per row. Nothing here notifies the table of a change:
  // a test that edits it must reload or announce the edit before the next layout counts on it.
  std::vector<std::vector<std::string>> sections{{"a", "b", "c"}};
  std::vector<std::string> calls;
  std::vector<NSIndexPath> asked;
  // Both start off, so a plain tap highlights and selects the row it hits. A test sets one to make
  // the delegate answer differently.
  bool redirectToFirst = false, refuseHighlight = false;

  long numberOfSectionsInTableView(UITableView&) override {
    calls.push_back("sections");
    return static_cast<long>(sections.size());
  }
  long tableViewNumberOfRowsInSection(UITableView&, long s) override {
    calls.push_back("rows " + std::to_string(s));
    // The index is not checked, so the table may ask only for sections below the count it was last
    // given; sections must not shrink without the table hearing of it.
    return static_cast<long>(sections[static_cast<std::size_t>(s)].size());
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& t, NSIndexPath p) override {
    asked.push_back(p);
    // The identifier must be the one SetUp registers. The cell may have shown another row before,
    // so its text is set on every request and not just when it is made.
    auto cell = t.dequeueReusableCellWithIdentifier("row", p);
    cell->textLabel()->setText(sections[static_cast<std::size_t>(p.section)][static_cast<std::size_t>(p.row)]);
    return cell;
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, long s) override {
    // Returning a title gives every section a header, so the first row starts below the top of the
    // content. The height sums and the header lookup in the tests rest on this.
    return "Section " + std::to_string(s);
  }
  bool tableViewShouldHighlightRowAtIndexPath(UITableView&, NSIndexPath) override {
    calls.push_back("highlight?");
    return !refuseHighlight;
  }
  void tableViewDidHighlightRowAtIndexPath(UITableView& t, NSIndexPath p) override {
    // The cell's state is read while the callback runs, so the log proves that the table lit the
    // cell before telling its delegate. The first half of the test guards against a row with no
    // cell on screen, which is logged as unlit.
    const bool lit = t.cellForRowAtIndexPath(p) && t.cellForRowAtIndexPath(p)->isHighlighted();
    calls.push_back("didHighlight " + std::to_string(p.row) + (lit ? " lit" : " unlit"));
  }
  void tableViewDidUnhighlightRowAtIndexPath(UITableView& t, NSIndexPath p) override {
    // Read the same way as in the highlight callback: unlit here means the light was already off
    // when the delegate was told.
    const bool lit = t.cellForRowAtIndexPath(p) && t.cellForRowAtIndexPath(p)->isHighlighted();
    calls.push_back("didUnhighlight " + std::to_string(p.row) + (lit ? " lit" : " unlit"));
  }
  std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView&, NSIndexPath p) override {
    calls.push_back("willSelect " + std::to_string(p.row));
    // The path returned is the row that gets selected, so a tap on row 2 ends with row 0 selected.
    // The log line above still names the row that was tapped.
    if (redirectToFirst) return NSIndexPath{0, 0};
    return p;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath p) override { calls.push_back("didSelect " + std::to_string(p.row)); }
  void tableViewDidDeselectRowAtIndexPath(UITableView&, NSIndexPath p) override {
    calls.push_back("didDeselect " + std::to_string(p.row));
  }
  void tableViewCommitEditingStyle(UITableView& t, UITableViewCellEditingStyle style, NSIndexPath p) override {
    if (style != UITableViewCellEditingStyle::Delete) return;
    auto& rows = sections[static_cast<std::size_t>(p.section)];
    // The model loses the row first and the table is told second. The table compares its own count
    // with the data source's after an edit, so the other order would count as a disagreement and
    // end in a reload.
    rows.erase(rows.begin() + p.row);
    t.deleteRowsAtIndexPaths({p}, UITableViewRowAnimation::Automatic);
  }
};

// Shows a plain table of three rows in a window and lays it out once before each test. That first
// layout already asks for the counts and the cells, so the logs are not empty when a test body
// starts; a test that wants only its own calls clears them or skips past the first entries.
struct TableFixture : ::testing::Test {
  AppDriver d;
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  std::shared_ptr<UITableView> table;
  void SetUp() override {
    auto vc = std::make_shared<UIViewController>();
    d.showRootViewController(vc);
    table = std::make_shared<UITableView>(CGRect{0, 0, 320, 440}, UITableViewStyle::Plain);
    // The factory has to be registered before the first layout, since Rows dequeues by this
    // identifier as soon as a cell is asked for.
    table->registerCellClass("row", [](const std::string& id) { return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id); });
    table->setDataSource(rows);
    table->setDelegate(rows);
    vc->view()->addSubview(table);
    table->layoutIfNeeded();
  }
};

TEST_F(TableFixture, AsksForCountsAndOnlyTheVisibleCells) {
  EXPECT_EQ(rows->calls.front(), "sections");
  EXPECT_EQ(rows->asked, (std::vector<NSIndexPath>{{0, 0}, {0, 1}, {0, 2}}));
  // Keeps a, b and c and adds 97 rows after them, far more than the table can show, so the number
  // of cells asked for now depends on the visible height and not on the model.
  rows->sections[0].resize(100, "more");
  rows->asked.clear();
  table->reloadData();
  table->layoutIfNeeded();
  // 440 points minus the header leave room for ten rows of 44.
  EXPECT_EQ(rows->asked.size(), 10u);
  // The content counts all hundred rows, 4400 points and the header, although cells exist for ten
  // of them.
  EXPECT_EQ(table->contentSize().height, table->rectForHeaderInSection(0).height() + 100 * 44);
  EXPECT_EQ(table->visibleCells().size(), 10u);
  // Row 50 starts at more than 2200 points, far below the visible 440, so it has no cell and the
  // lookup gives null instead of making one.
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 50}), nullptr);
}

TEST_F(TableFixture, ScrollingReusesCellsInsteadOfMakingNewOnes) {
  rows->sections[0].assign(200, "row");
  table->reloadData();
  table->layoutIfNeeded();
  // The count is taken after the first screenful is filled, so what is measured below is what
  // scrolling adds.
  std::size_t made = table->cellsCreated();
  for (int i = 0; i < 30; ++i) {
    // Thirty steps of 150 points come to 4500, about 102 rows of 44, and stay inside the 8800
    // points of rows. A step uncovers three or four rows, so a few spare cells are allowed;
    // without reuse the table would make about a hundred more.
    table->setContentOffset({0, table->contentOffset().y + 150});
    table->layoutIfNeeded();
  }
  EXPECT_LE(table->cellsCreated(), made + 4);
  auto visible = table->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  EXPECT_GT(visible.front().row, 90);
  EXPECT_EQ(table->cellForRowAtIndexPath(visible.front())->textLabel()->text(), "row");
}

TEST_F(TableFixture, ReusedCellsArePreparedAgain) {
  struct Cell : UITableViewCell {
    using UITableViewCell::UITableViewCell;
    // Counts per cell, so the sum below shows whether cells now on screen have been through reuse.
    int prepared = 0;
    void prepareForReuse() override {
      ++prepared;
      // The base class has its own resetting to do, so an override must pass the call on.
      UITableViewCell::prepareForReuse();
    }
  };
  // Registering the same identifier again puts this factory in place of the fixture's. Cells of
  // the earlier class may still be about, which is why the loop below casts and skips those that
  // are not of this type.
  table->registerCellClass("row", [](const std::string& id) { return std::make_shared<Cell>(UITableViewCellStyle::Default, id); });
  rows->sections[0].assign(80, "x");
  table->reloadData();
  int prepared = 0;
  // The jumps of 1000 points are more than twice the visible height, so no row stays on screen
  // from one stop to the next and all the cells have to change rows.
  for (double y : {0.0, 1000.0, 2000.0}) {
    table->setContentOffset({0, y});
    table->layoutIfNeeded();
  }
  for (auto& c : table->visibleCells()) {
    if (auto cell = std::dynamic_pointer_cast<Cell>(c)) prepared += cell->prepared;
  }
  EXPECT_GT(prepared, 0);
}

TEST_F(TableFixture, ATapHighlightsSelectsAndDeselectsTheOldRowInOrder) {
  ASSERT_TRUE(d.pickRow("b"));
  ASSERT_TRUE(d.pickRow("c"));
  // The first two entries are the section count and the row count asked for by the fixture's
  // layout. Selecting asks for no further counts, so the rest is what the two taps caused.
  std::vector<std::string> taps(rows->calls.begin() + 2, rows->calls.end());
  // The light goes off before the delegate is asked about the selection. On the second tap the old
  // row is deselected after the new one is approved and before it is reported as selected, so a
  // delegate that refuses could still leave the old selection alone.
  EXPECT_EQ(taps, (std::vector<std::string>{"highlight?", "didHighlight 1 lit", "didUnhighlight 1 unlit", "willSelect 1",
                                            "didSelect 1", "highlight?", "didHighlight 2 lit", "didUnhighlight 2 unlit",
                                            "willSelect 2", "didDeselect 1", "didSelect 2"}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 2}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 2})->isSelected());
  // Selection from code tells nobody.
  rows->calls.clear();
  // Row 2 is still selected from the taps. Selecting row 0 takes its place, so after the one
  // deselection nothing is left selected, and neither step reaches the delegate.
  table->selectRowAtIndexPath(NSIndexPath{0, 0}, false, UITableViewScrollPosition::None);
  table->deselectRowAtIndexPath({0, 0}, true);
  EXPECT_TRUE(rows->calls.empty());
  EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
}

TEST_F(TableFixture, WillSelectMayRedirectAndHighlightMayRefuse) {
  rows->redirectToFirst = true;
  ASSERT_TRUE(d.pickRow("c"));
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 0}));
  // The redirect is still on but is not reached: a refused highlight ends the tap after its first
  // question, with no willSelect and no didSelect.
  rows->refuseHighlight = true;
  rows->calls.clear();
  d.pickRow("b");
  EXPECT_EQ(rows->calls, (std::vector<std::string>{"highlight?"}));
  // With selection off the delegate is not even asked whether to highlight, so the refusal set
  // above plays no part in this empty log.
  table->allowsSelection = false;
  rows->calls.clear();
  d.pickRow("b");
  EXPECT_TRUE(rows->calls.empty());
}

// Where a row's separator line sits, drawn in the table's separator colour or effect; a
// cell whose own style is none has no line.
TEST_F(TableFixture, SeparatorsTakeTheEffectsColourAndACellMayLeaveItsLineOut) {
  // The scale is 1, so one pixel stands for one point and the table's own rectangles can be used
  // as pixel positions while it is not scrolled. The context must be ended after the image is
  // taken, or it would stay current for later drawing.
  auto render = [&] {
    UIGraphicsBeginImageContextWithOptions({320, 440}, true, 1);
    table->renderTree(*UIGraphicsGetCurrentContext());
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return img;
  };
  // Samples the last pixel row inside the row, in the middle of the width, well clear of the short
  // text at the left. For a row that ends at 116 it reads y 115.
  auto lineOf = [&](const std::shared_ptr<UIImage>& img, long row) {
    const double bottom = table->rectForRowAtIndexPath({0, row}).maxY();
    return img->pixelAt(160, static_cast<int>(bottom) - 1);
  };
  // The lines are the table's, beneath its cells: clear cells let them show.
  table->setBackgroundColor(UIColor::whiteColor());
  for (const auto& cell : table->visibleCells()) cell->setBackgroundColor(UIColor::clearColor());
  table->separatorEffect = UIVibrancyEffect{"test", std::nullopt, UIColor::colorWithRGBA(0, 0, 1, 1)};
  auto drawn = render();
  // White has full blue as well, so the blue test alone would pass on bare background. The drop in
  // red is what shows that a line is there.
  for (long row : {0, 1}) {
    EXPECT_GT(lineOf(drawn, row).blue, 0.4) << row;
    EXPECT_LT(lineOf(drawn, row).red, 0.6) << row;
  }
  // The style is set on the cell and not on the table, so row 0 keeps its line while the pixel
  // under row 1 goes back to the white ground.
  table->cellForRowAtIndexPath({0, 1})->separatorStyle = UITableViewCellSeparatorStyle::None;
  drawn = render();
  EXPECT_LT(lineOf(drawn, 0).red, 0.6);
  EXPECT_GT(lineOf(drawn, 1).red, 0.9);
}

// In editing mode a selected row's grey ground leaves the row's red delete control in sight.
TEST_F(TableFixture, ASelectedRowInEditingModeShowsItsDeleteControl) {
  table->setEditing(true);
  table->selectRowAtIndexPath(NSIndexPath{0, 1}, false, UITableViewScrollPosition::None);
  table->layoutIfNeeded();
  // The cells are laid out after the table, since the delete control is placed within the cell and
  // the picture is taken straight from the tree.
  for (const auto& cell : table->visibleCells()) cell->layoutIfNeeded();
  UIGraphicsBeginImageContextWithOptions({320, 440}, true, 1);
  table->renderTree(*UIGraphicsGetCurrentContext());
  auto img = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  for (long row : {0L, 1L}) {
    const auto r = table->rectForRowAtIndexPath({0, row});
    // The point is 12 from the row's left edge and 6 above its middle. Grey and white have about
    // as much green as red, so high red with low green tells the control from the selected ground.
    // Row 0 is not selected and serves as the comparison.
    const auto control = img->pixelAt(static_cast<int>(r.minX()) + 12, static_cast<int>(r.midY()) - 6);
    EXPECT_GT(control.red, 0.8) << row;
    EXPECT_LT(control.green, 0.5) << row;
  }
}

// A grouped table draws a hairline over each section's first row; its delegate may leave
// a section's out, and a plain table draws none.
TEST(GroupedTableTest, TheDelegateMayLeaveASectionsTopHairlineOut) {
  class Bare : public Rows {
   public:
    // No section has the number -1, so by default every section keeps its hairline.
    long bareSection = -1;
    bool tableViewShouldDrawTopSeparatorForSection(UITableView&, long section) override { return section != bareSection; }
  };
  AppDriver d;
  auto rows = std::make_shared<Bare>();
  rows->sections = {{"a", "b"}, {"c", "d"}};
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 440}, UITableViewStyle::Grouped);
  table->registerCellClass("row", [](const std::string& id) { return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id); });
  table->setDataSource(rows);
  table->setDelegate(rows);
  table->setBackgroundColor(UIColor::whiteColor());
  table->separatorColor = UIColor::colorWithRGBA(0, 0, 1, 1);
  vc->view()->addSubview(table);
  table->layoutIfNeeded();
  // The hairline belongs to the table and lies beneath the cells, so an opaque cell would hide it
  // from the sample.
  for (const auto& cell : table->visibleCells()) cell->setBackgroundColor(UIColor::clearColor());
  // Reads the first pixel row of the section's first row. The line is blue on white, so red falls
  // from 1 towards 0 where it is drawn; 0.6 leaves room for a thin line blended with the ground.
  auto topLineIsDrawn = [&](long section) {
    UIGraphicsBeginImageContextWithOptions({320, 440}, true, 1);
    table->renderTree(*UIGraphicsGetCurrentContext());
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const double top = table->rectForRowAtIndexPath({section, 0}).minY();
    return img->pixelAt(160, static_cast<int>(top)).red < 0.6;
  };
  // The three rounds cover no section left out, then each of the two. The answer changes without a
  // reload, so the table must take the delegate's current word both when asked and when drawing.
  for (long bare : {-1L, 0L, 1L}) {
    SCOPED_TRACE(bare);
    rows->bareSection = bare;
    for (long section : {0L, 1L}) {
      EXPECT_EQ(table->drawsTopSeparatorForSection(section), section != bare) << section;
      EXPECT_EQ(topLineIsDrawn(section), section != bare) << section;
    }
  }
  // After the loop the delegate leaves out section 1 and would allow a line for section 0. The
  // answer is still no, so it is the plain style that decides here.
  auto plain = std::make_shared<UITableView>(CGRect{0, 0, 320, 440}, UITableViewStyle::Plain);
  plain->setDelegate(rows);
  EXPECT_FALSE(plain->drawsTopSeparatorForSection(0));
}

TEST_F(TableFixture, EditsAreRecordedAndKeepSelectionsOnTheirRows) {
  // The selection is on c. The insertion at the front moves it from row 2 to 3, and the deletion
  // of a moves it back from 3 to 2, so the selection follows the row and not the number.
  table->selectRowAtIndexPath(NSIndexPath{0, 2}, false, UITableViewScrollPosition::None);
  rows->sections[0].insert(rows->sections[0].begin(), "new");
  table->insertRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimation::Fade);
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 3}));
  table->setEditing(true);
  table->layoutIfNeeded();
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->editingStyle, UITableViewCellEditingStyle::Delete);
  // Acts as the user's tap on delete: the table hands the style to the data source, which removes
  // a from the model and announces the deletion itself. That is why a second update is recorded
  // without the test making one.
  table->userCommitEditing({0, 1});
  EXPECT_EQ(rows->sections[0], (std::vector<std::string>{"new", "b", "c"}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 2}));
  ASSERT_EQ(table->recordedUpdates().size(), 2u);
  EXPECT_EQ(table->recordedUpdates()[0].kind, UITableView::Update::InsertRows);
  EXPECT_EQ(table->recordedUpdates()[0].animation, UITableViewRowAnimation::Fade);
  EXPECT_EQ(table->recordedUpdates()[1].kind, UITableView::Update::DeleteRows);
  EXPECT_EQ(table->recordedUpdates()[1].animation, UITableViewRowAnimation::Automatic);
  EXPECT_EQ(table->inconsistencyCount(), 0u);
  table->layoutIfNeeded();
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "new");
  EXPECT_EQ(table->deleteConfirmationTitle({0, 0}), "Delete");
}

TEST_F(TableFixture, AnUpdateThatDisagreesWithTheDataSourceReloadsInsteadOfShowingAWrongList) {
  // Two rows deleted from the model, one announced.
  rows->sections[0].resize(1);
  // The table had three rows and hears of one deletion, so it expects two, while the source now
  // reports one. It counts the mismatch and reloads, and ends up showing the single row that is
  // really there.
  table->deleteRowsAtIndexPaths({{0, 2}}, UITableViewRowAnimation::Automatic);
  EXPECT_EQ(table->inconsistencyCount(), 1u);
  table->layoutIfNeeded();
  EXPECT_EQ(table->visibleCells().size(), 1u);
  EXPECT_EQ(table->numberOfRowsInSection(0), 1);
}

TEST_F(TableFixture, BatchesCheckOnceAtTheEndAndCountSections) {
  // Between begin and end the model and the announced edits may be out of step. Only the totals at
  // the end must agree: two sections, with section 0 down from three rows to two.
  table->beginUpdates();
  rows->sections.push_back({"x", "y"});
  table->insertSections({1}, UITableViewRowAnimation::Automatic);
  rows->sections[0].erase(rows->sections[0].begin());
  table->deleteRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimation::Left);
  table->endUpdates();
  EXPECT_EQ(table->inconsistencyCount(), 0u);
  EXPECT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(table->recordedUpdates().size(), 2u);
  table->layoutIfNeeded();
  EXPECT_NE(table->headerViewForSection(1), nullptr);
}

// Row 0 gets no cell at all and row 1 asks for an identifier nobody registered. Both still end
// with a cell. Dequeuing with an index path makes one that carries the identifier, while dequeuing
// without a path gives null, so callers of the short form must check.
TEST(TableViewTest, AMissingCellOrCellClassLeavesABlankRowInsteadOfAHole) {
  AppDriver d;
  struct Source : UITableViewDataSource {
    long tableViewNumberOfRowsInSection(UITableView&, long) override { return 2; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& t, NSIndexPath p) override {
      if (p.row == 0) return nullptr;
      return t.dequeueReusableCellWithIdentifier("never-registered", p);
    }
  };
  auto src = std::make_shared<Source>();
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 200});
  table->setDataSource(src);
  table->layoutIfNeeded();
  EXPECT_EQ(table->visibleCells().size(), 2u);
  EXPECT_EQ(table->dequeueReusableCellWithIdentifier("never-registered"), nullptr);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->reuseIdentifier(), "never-registered");
}

TEST(TableViewTest, GroupedTablesAskDelegateHeightsAndSizeAutomaticRows) {
  AppDriver d;
  struct Source : UITableViewDataSource, UITableViewDelegate {
    long tableViewNumberOfRowsInSection(UITableView&, long) override { return 2; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&, NSIndexPath p) override {
      auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle);
      cell->textLabel()->setText("Title");
      cell->detailTextLabel()->setText(p.row == 0 ? "short" : "a detail long enough to wrap onto more lines in a narrow table");
      // Zero lines means no limit, so the long detail wraps and the automatic row has something to
      // grow for.
      cell->detailTextLabel()->setNumberOfLines(0);
      return cell;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath p) override {
      // The first row has a fixed height, the second is measured from its content. With a header
      // of 10 the first row starts at 10 and the second at 10 + 156 = 166.
      return p.row == 0 ? std::optional<double>(156) : std::optional<double>(UITableViewAutomaticDimension);
    }
    std::optional<double> tableViewHeightForHeaderInSection(UITableView&, long) override { return 10; }
  };
  auto src = std::make_shared<Source>();
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 200, 600}, UITableViewStyle::Grouped);
  table->setDataSource(src);
  table->setDelegate(src);
  table->layoutIfNeeded();
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), (CGRect{0, 10, 200, 156}));
  CGRect second = table->rectForRowAtIndexPath({0, 1});
  EXPECT_EQ(second.minY(), 166);
  EXPECT_GT(second.height(), 44);
}

// A row whose content view holds a block laid out by its own constraints, and a mark
// beside it tied to a label inside the block: the block's constraints place its labels,
// and the row is as tall as the block needs.
TEST(TableViewTest, AConstrainedBlockInsideARowKeepsItsOwnConstraints) {
  AppDriver d;
  struct BlockCell : UITableViewCell {
    std::shared_ptr<UIView> block = std::make_shared<UIView>(), mark = std::make_shared<UIView>();
    std::shared_ptr<UILabel> title = std::make_shared<UILabel>(), detail = std::make_shared<UILabel>();
    explicit BlockCell(const std::string& id) : UITableViewCell(UITableViewCellStyle::Default, id) {
      title->setText("Brellin Odasto");
      detail->setText("mobile");
      for (auto& v : std::vector<std::shared_ptr<UIView>>{block, mark}) {
        // Without this the views' frames would be turned into constraints too and would fight the
        // ones activated below.
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        contentView().addSubview(v);
      }
      for (auto& l : {title, detail}) {
        l->setTranslatesAutoresizingMaskIntoConstraints(false);
        block->addSubview(l);
      }
      // Down the block the chain is 27 + 20 + 13 = 60, and pinning the content view's top and
      // bottom to the block hands that height to the row. The mark has no vertical tie but the one
      // to the title's baseline, which crosses from the content view into the block: 27 - 12 puts
      // its top at 15. All the views must be in the tree by now, since the constraints need a
      // common ancestor.
      NSLayoutConstraint::activateConstraints({
          title->leadingAnchor().constraintEqualToAnchor(block->leadingAnchor()),
          title->firstBaselineAnchor().constraintEqualToAnchor(block->topAnchor(), 27),
          detail->leadingAnchor().constraintEqualToAnchor(block->leadingAnchor(), 4),
          detail->firstBaselineAnchor().constraintEqualToAnchor(title->lastBaselineAnchor(), 20),
          block->bottomAnchor().constraintEqualToAnchor(detail->lastBaselineAnchor(), 13),
          block->leadingAnchor().constraintEqualToAnchor(contentView().leadingAnchor(), 30),
          contentView().trailingAnchor().constraintEqualToAnchor(block->trailingAnchor(), 16),
          block->topAnchor().constraintEqualToAnchor(contentView().topAnchor()),
          contentView().bottomAnchor().constraintEqualToAnchor(block->bottomAnchor()),
          mark->leadingAnchor().constraintEqualToAnchor(contentView().leadingAnchor(), 11),
          mark->widthAnchor().constraintEqualToConstant(12),
          mark->heightAnchor().constraintEqualToConstant(12),
          title->firstBaselineAnchor().constraintEqualToAnchor(mark->topAnchor(), 12),
      });
    }
  };
  struct Source : UITableViewDataSource, UITableViewDelegate {
    std::vector<BlockCell*> made;
    long tableViewNumberOfRowsInSection(UITableView&, long) override { return 2; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& t, NSIndexPath p) override {
      // The cast is unchecked and holds because the table registers a BlockCell factory for this
      // identifier.
      auto cell = std::static_pointer_cast<BlockCell>(t.dequeueReusableCellWithIdentifier("block", p));
      made.push_back(cell.get());
      return cell;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override { return UITableViewAutomaticDimension; }
  };
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto src = std::make_shared<Source>();
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 440}, UITableViewStyle::Plain);
  table->registerCellClass("block", [](const std::string& id) { return std::make_shared<BlockCell>(id); });
  table->setDataSource(src);
  table->setDelegate(src);
  vc->view()->addSubview(table);
  table->layoutIfNeeded();

  // Baseline to baseline: 27 to the title's, 20 to the detail's, 13 below it.
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).height(), 60);
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).minY(), 60);
  auto* cell = dynamic_cast<BlockCell*>(table->cellForRowAtIndexPath({0, 0}).get());
  ASSERT_NE(cell, nullptr);
  // The width is what the row leaves after the two margins: 320 - 30 - 16 = 274.
  EXPECT_EQ(cell->block->frame(), (CGRect{30, 0, 274, 60}));
  EXPECT_NEAR(cell->title->frame().minX(), 0, 0.01);
  EXPECT_NEAR(cell->detail->frame().minX(), 4, 0.01);
  // The title's first baseline 27 below the block's top; the mark's top 12 above it.
  EXPECT_NEAR(cell->title->frame().minY() + cell->title->firstBaselineFromTop(), 27, 1);
  EXPECT_NEAR(cell->mark->frame().minY(), 15, 1);
  EXPECT_EQ(cell->mark->frame().size, (CGSize{12, 12}));
  // Checked for the content view and for the block, since the right frames alone would not show
  // that a constraint had been broken to get them.
  EXPECT_TRUE(unsatisfiedConstraints(cell->contentView()).empty());
  EXPECT_TRUE(unsatisfiedConstraints(*cell->block).empty());

  // New text in the block lays it out again where it stands.
  cell->detail->setText("home, and a second line of detail");
  // The table is laid out first, as it sizes the row, and the cell after it, as it places the
  // labels inside. The detail must keep its 4 points from the block's edge with the longer text.
  table->layoutIfNeeded();
  cell->layoutIfNeeded();
  EXPECT_NEAR(cell->detail->frame().minX(), 4, 0.01);
}

TEST(CollectionViewTest, FlowLayoutWrapsItemsAndSelectsOnTap) {
  AppDriver d;
  struct Source : UICollectionViewDataSource, UICollectionViewDelegate {
    std::vector<long> selected;
    long collectionViewNumberOfItemsInSection(UICollectionView&, long) override { return 7; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& c, NSIndexPath p) override {
      auto cell = c.dequeueReusableCellWithReuseIdentifier("tile", p);
      // Set on each request, since a reused cell would still carry the identifier of its former
      // item and the tap below finds its target by it.
      cell->setAccessibilityIdentifier("tile" + std::to_string(p.row));
      return cell;
    }
    void collectionViewDidSelectItemAtIndexPath(UICollectionView&, NSIndexPath p) override { selected.push_back(p.row); }
  };
  auto layout = std::make_shared<UICollectionViewFlowLayout>();
  layout->itemSize = {90, 90};
  layout->minimumInteritemSpacing = 15;
  layout->minimumLineSpacing = 15;
  layout->sectionInset = {10, 10, 10, 10};
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto cv = std::make_shared<UICollectionView>(CGRect{0, 100, 320, 400}, layout);
  cv->registerCellClass("tile", [](const std::string& id) { return std::make_shared<UICollectionViewCell>(CGRect{}, id); });
  auto src = std::make_shared<Source>();
  cv->setDataSource(src);
  cv->setDelegate(src);
  vc->view()->addSubview(cv);
  cv->layoutIfNeeded();
  // Three to a line: 10 + 90 + 15 + 90 + 15 + 90 = 310 fits in 320 - 10.
  EXPECT_EQ(cv->frameForItemAtIndexPath({0, 3}), (CGRect{10, 115, 90, 90}));
  // Seven items at three to a line make three lines, the last with one item: 10 + 270 + 30 + 10 =
  // 320.
  EXPECT_EQ(cv->contentSize().height, 10 + 3 * 90 + 2 * 15 + 10);
  ASSERT_TRUE(d.tap("id:tile4"));
  EXPECT_EQ(src->selected, (std::vector<long>{4}));
  EXPECT_TRUE(cv->cellForItemAtIndexPath({0, 4})->isSelected());

  // Scrolling sideways fills columns from top to bottom. The height of 400 less the insets leaves
  // 380, which holds three items (300) but not four (405), so item 1 is in the first column and
  // item 4 in the second, at 115.
  layout->scrollDirection = UICollectionViewScrollDirection::Horizontal;
  cv->reloadData();
  cv->layoutIfNeeded();
  EXPECT_EQ(cv->frameForItemAtIndexPath({0, 1}).minX(), 10);
  EXPECT_EQ(cv->frameForItemAtIndexPath({0, 4}).minX(), 10 + 90 + 15);
}

// Each section may have its own inset, header and footer: the header spans the width above
// the section's inset, the footer below it, and each view is asked for once while it shows
// and again only after a reload; a section without one asks nothing.
TEST(CollectionViewTest, SectionsTakeTheirOwnInsetsHeadersAndFooters) {
  AppDriver d;
  struct Source : UICollectionViewDataSource, UICollectionViewDelegate {
    std::vector<std::pair<std::string, long>> asked;
    long numberOfSectionsInCollectionView(UICollectionView&) override { return 3; }
    long collectionViewNumberOfItemsInSection(UICollectionView&, long) override { return 2; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& c, NSIndexPath p) override {
      return c.dequeueReusableCellWithReuseIdentifier("tile", p);
    }
    std::shared_ptr<UIView> collectionViewViewForSupplementaryElementOfKind(UICollectionView&, const std::string& kind, NSIndexPath p) override {
      // Logs what is asked for and in what order, so the test can tell a view that was kept from
      // one that was requested again.
      asked.emplace_back(kind, p.section);
      return std::make_shared<UIView>();
    }
    std::optional<CGSize> collectionViewSizeForItemAtIndexPath(UICollectionView&, NSIndexPath) override { return CGSize{100, 40}; }
    std::optional<UIEdgeInsets> collectionViewInsetForSectionAtIndex(UICollectionView&, long s) override {
      if (s == 1) return UIEdgeInsets{5, 16, 7, 16};
      // No answer leaves the section with the layout's own inset, which is not set here and places
      // the items of sections 0 and 2 at the edge.
      return std::nullopt;
    }
    std::optional<CGSize> collectionViewReferenceSizeForHeaderInSection(UICollectionView&, long s) override {
      // The width of 0 does not matter when scrolling down: the header takes the full 320. A size
      // of zero height means the section has no header, and then no view is asked for.
      return s == 1 ? CGSize{0, 50} : CGSize{};
    }
    std::optional<CGSize> collectionViewReferenceSizeForFooterInSection(UICollectionView&, long s) override {
      return s == 0 ? CGSize{0, 0.5} : CGSize{};
    }
  };
  auto layout = std::make_shared<UICollectionViewFlowLayout>();
  layout->minimumInteritemSpacing = 0;
  layout->minimumLineSpacing = 0;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto cv = std::make_shared<UICollectionView>(CGRect{0, 0, 320, 600}, layout);
  cv->registerCellClass("tile", [](const std::string& id) { return std::make_shared<UICollectionViewCell>(CGRect{}, id); });
  auto src = std::make_shared<Source>();
  cv->setDataSource(src);
  cv->setDelegate(src);
  vc->view()->addSubview(cv);
  cv->layoutIfNeeded();
  // Section 0: one line of two items, then its half-point footer.
  EXPECT_EQ(cv->frameForItemAtIndexPath({0, 1}), (CGRect{100, 0, 100, 40}));
  EXPECT_EQ(cv->frameForSupplementaryElementOfKind(UICollectionElementKindSectionFooter, 0), (CGRect{0, 40, 320, 0.5}));
  // Section 1: its header over the width, then its own inset around its items.
  EXPECT_EQ(cv->frameForSupplementaryElementOfKind(UICollectionElementKindSectionHeader, 1), (CGRect{0, 40.5, 320, 50}));
  EXPECT_EQ(cv->frameForItemAtIndexPath({1, 0}), (CGRect{16, 95.5, 100, 40}));
  // Section 1 starts at 40.5; its header of 50 and top inset of 5 put the items at 95.5. Their 40
  // and the bottom inset of 7 put section 2 at 142.5, with no gap for its missing header.
  EXPECT_EQ(cv->frameForItemAtIndexPath({2, 0}).minY(), 95.5 + 40 + 7);
  EXPECT_TRUE(cv->frameForSupplementaryElementOfKind(UICollectionElementKindSectionHeader, 0).isEmpty());
  EXPECT_EQ(cv->contentSize().height, 95.5 + 40 + 7 + 40);
  auto header = cv->supplementaryViewForElementKind(UICollectionElementKindSectionHeader, 1);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->superview(), cv.get());
  EXPECT_EQ(header->frame(), (CGRect{0, 40.5, 320, 50}));
  // The header of section 1 comes before the footer of section 0, although the footer is higher on
  // the screen: the requests go by kind first.
  const std::vector<std::pair<std::string, long>> once{{UICollectionElementKindSectionHeader, 1}, {UICollectionElementKindSectionFooter, 0}};
  EXPECT_EQ(src->asked, once);
  cv->setNeedsLayout();
  cv->layoutIfNeeded();
  EXPECT_EQ(src->asked, once);
  cv->reloadData();
  cv->layoutIfNeeded();
  // The reload asks for both views once more, two and two. The local pointer keeps the old header
  // alive, so it can be seen to have left the collection view and not to lie under the new one.
  EXPECT_EQ(src->asked.size(), 4u);
  EXPECT_FALSE(header->superview());
}

TEST(CollectionViewTest, ControllerIsItsViewsSourceAndClearsSelectionWhenItAppears) {
  AppDriver d;
  // Overrides only the count and the selection callback. The controller acts as data source and
  // delegate of its own view without the test connecting them.
  struct Tiles : UICollectionViewController {
    using UICollectionViewController::UICollectionViewController;
    long collectionViewNumberOfItemsInSection(UICollectionView&, long) override { return 4; }
    void collectionViewDidSelectItemAtIndexPath(UICollectionView&, NSIndexPath p) override { selected.push_back(p.row); }
    std::vector<long> selected;
  };
  auto layout = std::make_shared<UICollectionViewFlowLayout>();
  layout->itemSize = {60, 60};
  auto tiles = std::make_shared<Tiles>(layout);
  d.showRootViewController(tiles);
  d.runUntilIdle();
  auto& view = tiles->collectionView();
  EXPECT_EQ(&view.collectionViewLayout(), layout.get());
  EXPECT_EQ(view.numberOfItemsInSection(0), 4);
  ASSERT_TRUE(view.userTappedItem({0, 2}));
  EXPECT_EQ(tiles->selected, (std::vector<long>{2}));
  // Called directly, as if the controller came back on screen; the selection made by the tap must
  // be gone afterwards.
  tiles->viewWillAppear(false);
  EXPECT_TRUE(view.indexPathsForSelectedItems().empty());
}

}  // namespace
}  // namespace platform::ui
