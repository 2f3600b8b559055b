// The lists' shared cells: where their constraints put the title and subtitle at each text
// size, the contact row's avatar and action glyph, and the favorites tab drawing its rows
// with them under the application's runner.
#include <gtest/gtest.h>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHTableViewCell.h"
#include "apps/Dralven/favorites/DVFavoritesViewController.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace dralven_app {

using namespace dralven;
namespace ui = platform::ui;

namespace {

// The category is stored before the notification goes out, so an observer that reads the current
// category while handling it gets the new one. Cells that already exist pick up the change this
// way, and the tests rely on that by resizing the text under cells they built earlier.
void setTextSize(ui::UIContentSizeCategory category) {
  ui::setCurrentContentSizeCategory(category);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIContentSizeCategoryDidChangeNotification, nullptr);
}

// As a table lays a row out: as tall as its constraints make it.
void layOut(ui::UITableViewCell& cell) {
  // Only the height of the fitted size is used; the width stays at 375 whatever the fit reports.
  const ui::CGSize fit = cell.contentView().systemLayoutSizeFittingSize({375, 0});
  cell.setFrame({{0, 0}, {375, fit.height}});
  cell.setNeedsLayout();
  cell.layoutIfNeeded();
  // The content view gets a pass of its own after the cell's, because the labels and the avatar
  // are measured inside it.
  cell.contentView().setNeedsLayout();
  cell.contentView().layoutIfNeeded();
}

// The result is in the coordinates of the label's superview, so two results compare only when both
// labels share one. A label at y 10 whose first baseline lies 17 below its top gives 27.
double firstBaseline(const ui::UILabel& label) { return label.frame().origin.y + label.firstBaselineFromTop(); }

class SharedCellsTest : public ::testing::Test {
 protected:
  // The current category is shared by the whole process, so a test that left it large would change
  // the starting point of the next. Doing this here also covers a test that returns early on a
  // failed ASSERT.
  void TearDown() override { setTextSize(ui::UIContentSizeCategory::Large); }
};

}  // namespace

TEST_F(SharedCellsTest, TheTitlesBaselineSitsAtItsDistanceFromTheTopAndGrowsWithTheTextSize) {
  // Scaling the value 1 yields the factor itself, which is later multiplied by each cell's
  // distance. The factor has to exceed 1, or the checks at the large size would also pass for
  // constraints that never changed.
  const double grown = ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(1, ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  ASSERT_GT(grown, 1);
  PHSingleLineTableViewCell single;
  PHDoubleLineTableViewCell twoLines;
  const struct {
    PHTableViewCell* cell;
    double top;
  } cases[] = {{&single, 36}, {&twoLines, 27}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell->className());
    ASSERT_TRUE(c.cell->titleLabelFirstBaselineLayoutConstraint);
    EXPECT_EQ(c.cell->titleLabelFirstBaselineLayoutConstraint->identifier(), "titleLabelFirstBaselineLayoutConstraint");
    EXPECT_TRUE(c.cell->titleLabelFirstBaselineLayoutConstraint->isActive());
    c.cell->titleLabel()->setText("Wren Halvey");
    c.cell->subtitleLabel()->setText("mobile");
    layOut(*c.cell);
    EXPECT_NEAR(firstBaseline(*c.cell->titleLabel()), c.top, 0.5);
  }
  // The second line of a two-line cell stands under the first.
  EXPECT_GT(firstBaseline(*twoLines.subtitleLabel()), firstBaseline(*twoLines.titleLabel()));
  // In the one-line cell both labels share a baseline, so its subtitle stands beside the title
  // instead of below it.
  EXPECT_NEAR(firstBaseline(*single.subtitleLabel()), firstBaseline(*single.titleLabel()), 0.5);

  setTextSize(ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell->className());
    // The constant is read before any new layout pass, so the notification alone must have updated
    // it. With a factor of 1.25, for example, 36 would become 45 and 27 would become 33.75.
    EXPECT_NEAR(c.cell->titleLabelFirstBaselineLayoutConstraint->constant(), c.top * grown, 0.01);
    layOut(*c.cell);
    EXPECT_NEAR(firstBaseline(*c.cell->titleLabel()), c.top * grown, 0.5);
  }
}

TEST_F(SharedCellsTest, EachClassHasItsOwnReuseIdentifierAndTheBaseAnswersNoDistances) {
  EXPECT_EQ(PHTableViewCell::reuseIdentifierForClass("DVFavoritesTableViewCell"), "DVFavoritesTableViewCellReuseIdentifier");
  EXPECT_EQ(DVFavoritesTableViewCell().reuseIdentifier(), "DVFavoritesTableViewCellReuseIdentifier");
  EXPECT_EQ(PHContactTableViewCell().reuseIdentifier(), "PHContactTableViewCellReuseIdentifier");
  EXPECT_EQ(PHSingleLineTableViewCell().reuseIdentifier(), "PHSingleLineTableViewCellReuseIdentifier");
  PHSingleLineTableViewCell single;
  // This is a reference and not a copy, so the questions below are still put to the one-line cell.
  const PHTableViewCell& base = single;
  EXPECT_EQ(base.titleLabelLeadingLayoutConstraintConstant(), 0);
  EXPECT_EQ(base.subtitleLabelLastBaselineLayoutConstraintConstant(), 0);
  // A one-line cell has no constraint of its own for these two.
  EXPECT_FALSE(single.subtitleLabelLeadingLayoutConstraint);
  EXPECT_FALSE(single.subtitleLabelLastBaselineLayoutConstraint);
}

TEST_F(SharedCellsTest, AContactRowShowsItsActionsGlyphAndWithoutOneItsSubtitleFollowsTheTitlesEdge) {
  PHContactTableViewCell cell;
  cell.setAvatarViewController(std::make_shared<PHContactAvatarViewController>());
  cell.titleLabel()->setText("Wren Halvey");
  cell.subtitleLabel()->setText("mobile");
  EXPECT_EQ(cell.accessoryType, ui::UITableViewCellAccessoryType::DetailButton);

  cell.setActionType(std::string("video"));
  const auto glyph = cell.subtitleImageView()->image();
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph, PHContactTableViewCell::imageForActionType(std::string("video")));
  // Two types must differ in their glyph; otherwise the check above would pass with one image
  // shared by all.
  EXPECT_NE(glyph, PHContactTableViewCell::imageForActionType(std::string("call")));
  // Setting the same type a second time must leave the glyph in place.
  cell.setActionType(std::string("video"));
  EXPECT_EQ(cell.subtitleImageView()->image(), glyph);
  layOut(cell);
  const ui::CGRect guide = cell.avatarLayoutGuide()->frame();
  EXPECT_DOUBLE_EQ(guide.size.width, 37);
  EXPECT_DOUBLE_EQ(guide.size.height, 37);
  EXPECT_DOUBLE_EQ(guide.origin.x, 16);
  EXPECT_EQ(cell.avatarViewController()->view()->frame(), guide);
  // The title starts after the 16 point margin, the 37 point avatar and a 12 point gap, at 65.
  EXPECT_NEAR(cell.titleLabel()->frame().origin.x, 16 + 37 + 12, 0.01);
  // With a glyph present the subtitle has to start further right than the 4 points it keeps
  // without one.
  EXPECT_GT(cell.subtitleLabel()->frame().origin.x, cell.titleLabel()->frame().origin.x + 4);

  // A type the row has no glyph for, then none: the subtitle starts 4 points after the title's edge.
  for (const std::optional<std::string>& type : {std::optional<std::string>("pigeon"), std::optional<std::string>()}) {
    // On the first pass the cell still holds the video glyph, so an unknown type must clear the
    // old image and not just skip setting a new one.
    cell.setActionType(type);
    EXPECT_FALSE(cell.subtitleImageView()->image());
    layOut(cell);
    EXPECT_EQ(cell.subtitleImageView()->frame().size.width, 0);
    EXPECT_NEAR(cell.subtitleLabel()->frame().origin.x, cell.titleLabel()->frame().origin.x + 4, 0.01);
  }
}

TEST_F(SharedCellsTest, AtAnAccessibilityTextSizeTheContactRowLeavesTheAvatarOutAndTheTitleMayTakeTwoLines) {
  PHContactTableViewCell cell;
  EXPECT_FALSE(cell.isAccessiblityConstraintsEnabled());
  EXPECT_EQ(cell.titleLabel()->numberOfLines(), 1u);
  // The cell was built at the ordinary size and is not laid out before the checks below, so its
  // flag, constants and line count must all follow from the notification.
  setTextSize(ui::UIContentSizeCategory::AccessibilityLarge);
  EXPECT_TRUE(cell.isAccessiblityConstraintsEnabled());
  ASSERT_TRUE(cell.avatarLayoutGuideWidthAnchorLayoutConstraint);
  EXPECT_EQ(cell.avatarLayoutGuideWidthAnchorLayoutConstraint->constant(), 0);
  EXPECT_EQ(cell.titleLabelLeadingLayoutConstraint->constant(), 0);
  EXPECT_EQ(cell.titleLabelLeadingLayoutConstraint->identifier(), "titleLabelLeadingLayoutConstraint");
  EXPECT_EQ(cell.titleLabel()->numberOfLines(), 2u);
  cell.titleLabel()->setText("Wren Halvey");
  layOut(cell);
  // With the avatar's width and the title's leading distance both 0, the title's left edge falls
  // on that of the guide.
  EXPECT_NEAR(cell.titleLabel()->frame().origin.x, cell.avatarLayoutGuide()->frame().origin.x, 0.01);
  // Back at an ordinary size the avatar has its place again.
  setTextSize(ui::UIContentSizeCategory::Large);
  EXPECT_EQ(cell.avatarLayoutGuideWidthAnchorLayoutConstraint->constant(), 37);
  EXPECT_EQ(cell.titleLabelLeadingLayoutConstraint->constant(), 12);
}

TEST_F(SharedCellsTest, TheFavoritesTabDrawsItsRowsAsContactCellsWithAvatarsAndTheGlyphOfTheirAction) {
  ui::testing::AppDriver d;
  {
    // The block ends this controller's life before the application launches, so the tab cannot be
    // drawing from this object and must find the entries for itself.
    platform::contacts::TPFavoritesController favorites;
    const struct {
      const char *name, *number, *action;
    } entries[] = {{"Wren Halvey", "(201) 555-0142", "video"}, {"Odile Prask", "(201) 555-0143", "call"}};
    for (const auto& [name, number, action] : entries) {
      platform::contacts::TPFavoritesEntry e;
      e.name = name;
      e.value = number;
      e.label = "_$!<Mobile>!$_";
      e.actionType = action;
      const auto added = favorites.addEntry(e);
      // The streamed message is evaluated only when the assertion fails, so the error is not asked
      // for on a successful add.
      ASSERT_TRUE(added.ok()) << added.error().description();
    }
  }
  // The class is registered first because the launch refers to it by name.
  DralvenApplication::registerClass();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
  ASSERT_TRUE(tabs.switchToTab(DVFavoritesViewController::kTabViewType));
  // The tab switch has to settle, pending work first and then transitions, before the table is
  // measured.
  d.runUntilIdle();
  d.finishTransitions();
  auto& table = tabs.favorites()->tableView();
  // Laying out the table here gives it its rows before they are asked for by index path.
  table.layoutIfNeeded();
  ASSERT_EQ(table.numberOfRowsInSection(0), 2);
  const struct {
    long row;
    const char* title;
    const char* initials;
    const char* action;
  } rows[] = {{0, "Wren Halvey", "WH", "video"}, {1, "Odile Prask", "OP", "call"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    // The cast gives null both for a missing row and for a cell of another class, so the assertion
    // below covers the two cases.
    auto cell = std::dynamic_pointer_cast<DVFavoritesTableViewCell>(table.cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(r.row, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel()->text(), r.title);
    ASSERT_TRUE(cell->avatarViewController());
    EXPECT_EQ(cell->avatarViewController()->initials(), r.initials);
    EXPECT_EQ(cell->subtitleImageView()->image(), PHContactTableViewCell::imageForActionType(std::string(r.action)));
    // The row is as tall as its two lines make it, and the avatar stands in its place.
    EXPECT_GE(cell->frame().size.height, 27 + 20 + 13 - 0.5);
    // The two frames are comparable because the avatar's view sits directly in the content view,
    // which the next check confirms.
    EXPECT_EQ(cell->avatarViewController()->view()->frame(), cell->avatarLayoutGuide()->frame());
    EXPECT_EQ(cell->avatarViewController()->view()->superview(), &cell->contentView());
  }
  EXPECT_TRUE(d.find("text:Wren Halvey"));
}

}  // namespace dralven_app
