// The card list's layouts measured against a list of their own: card frames and the
// footer, the visible range and its cached attributes, the pan offset, the drag state,
// the slide-out of a deleted card, the pivot's centring and the pivot grown to a page.
#include <gtest/gtest.h>

#include <limits>

#include "apps/weather/container/CardLayouts.h"
#include "platform/ui/Application.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/testing/Driver.h"

namespace weather {
namespace {

using ui::CGRect;
using ui::NSIndexPath;
using ui::UICollectionElementKindSectionFooter;

struct ListHost : ui::UICollectionViewLayoutHost {
  CGRect frame{0, 0, 375, 667};
  ui::CGPoint offset;
  long items = 3;
  int invalidated = 0;
  CGRect layoutHostFrame() const override { return frame; }
  CGRect layoutHostBounds() const override { return {offset.x, offset.y, frame.width(), frame.height()}; }
  long layoutHostNumberOfSections() const override { return 1; }
  long layoutHostNumberOfItemsInSection(long) const override { return items; }
  void layoutHostLayoutInvalidated() override { ++invalidated; }
};

class CardLayoutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app().statusBarHidden = false;
    ASSERT_EQ(app().statusBarFrame().height(), 20);
  }
  void TearDown() override { app().statusBarHidden = false; }
  static ui::UIApplication& app() { return ui::UIApplication::sharedApplication(); }
  template <class Layout>
  std::shared_ptr<Layout> installed(double footer = 114) {
    auto layout = std::make_shared<Layout>();
    layout->setHost(&host);
    layout->setFooterReferenceSize({host.frame.width(), footer});
    layout->prepareIfNeeded();
    return layout;
  }
  CGRect frameOf(ui::UICollectionViewLayout& layout, long item) { return layout.layoutAttributesForItemAtIndexPath({0, item})->frame; }
  platform::ui::testing::AppDriver driver;
  ListHost host;
};

TEST_F(CardLayoutsTest, CardsTouchAndTheFirstReachesUnderTheStatusBar) {
  auto layout = installed<WACardLayout>();
  EXPECT_EQ(frameOf(*layout, 0), (CGRect{0, 0, 375, 104}));
  EXPECT_EQ(frameOf(*layout, 1), (CGRect{0, 104, 375, 84}));
  EXPECT_EQ(frameOf(*layout, 2), (CGRect{0, 188, 375, 84}));
  EXPECT_EQ(layout->collectionViewContentSize().height, 272 + 114);
  EXPECT_EQ(layout->layoutAttributesForSupplementaryViewOfKind(UICollectionElementKindSectionFooter, {0, 0})->frame,
            (CGRect{0, 272, 375, 114}));
  EXPECT_FALSE(layout->layoutAttributesForSupplementaryViewOfKind("header", {0, 0}));
  EXPECT_FALSE(layout->layoutAttributesForItemAtIndexPath({0, 3}));
  EXPECT_EQ(layout->textTopMarginForItemAtIndexPath({0, 0}), 20);
  EXPECT_EQ(layout->textTopMarginForItemAtIndexPath({0, 1}), 0);
  EXPECT_NE(layout->description().find("Number of items:3\n"), std::string::npos);

  // Without the status bar the first card is as high as the others.
  app().statusBarHidden = true;
  layout->invalidateLayout();
  EXPECT_EQ(frameOf(*layout, 0), (CGRect{0, 0, 375, 84}));
  EXPECT_EQ(frameOf(*layout, 2).minY(), 168);

  // Stacked names add a title line to every card.
  app().statusBarHidden = false;
  layout->setShouldStackCityView(true);
  EXPECT_EQ(frameOf(*layout, 1).height(), 84 + 45);

  // Only a new footer size measures again; an empty list is its footer alone.
  const int before = host.invalidated;
  layout->setFooterReferenceSize({375, 114});
  EXPECT_EQ(host.invalidated, before);
  host.items = 0;
  layout->setFooterReferenceSize({375, 100});
  EXPECT_EQ(host.invalidated, before + 1);
  EXPECT_EQ(layout->collectionViewContentSize().height, 100);
  const auto onlyFooter = layout->layoutAttributesForElementsInRect({0, 0, 375, 667});
  ASSERT_EQ(onlyFooter.size(), 1u);
  EXPECT_FALSE(onlyFooter[0].isCell());
}

TEST_F(CardLayoutsTest, TheVisibleRangeStartsAtTheCardAboveAndTheFooterFollowsTheLastCard) {
  host.items = 12;
  auto layout = installed<WAReorderableCardLayout>();
  auto items = [&](CGRect rect) {
    std::vector<long> out;
    for (const auto& a : layout->layoutAttributesForElementsInRect(rect)) out.push_back(a.isCell() ? a.indexPath.row : -1);
    return out;
  };
  // Card 3 spans 272..356 and card 4 356..440; the list's end brings the footer (-1).
  EXPECT_EQ(items({0, 300, 375, 100}), (std::vector<long>{3, 4}));
  EXPECT_EQ(items({0, 0, 375, 150}), (std::vector<long>{0, 1}));
  EXPECT_EQ(items({0, 900, 375, 400}), (std::vector<long>{10, 11, -1}));
  // A start whose card's top lies below the rectangle's top takes the card above as well;
  // the base layout keeps the proposed one.
  EXPECT_EQ(layout->targetIndexForProposedStartIndex(4, {0, 350, 375, 10}), 3);
  EXPECT_EQ(layout->targetIndexForProposedStartIndex(4, {0, 360, 375, 10}), 4);
  EXPECT_EQ(layout->targetIndexForProposedStartIndex(0, {0, -50, 375, 10}), 0);
  WACardLayout plain;
  EXPECT_EQ(plain.targetIndexForProposedStartIndex(4, {0, 350, 375, 10}), 4);

  // Attributes are made once per preparation and answered from the cache after that.
  const auto made = layout->attributesMade();
  (void)items({0, 300, 375, 100});
  EXPECT_EQ(layout->attributesMade(), made);
  layout->invalidateLayout();
  (void)items({0, 300, 375, 100});
  EXPECT_EQ(layout->attributesMade(), 2u);
}

TEST_F(CardLayoutsTest, TheCityViewPansWhileItsCardPassesUnderTheStatusBar) {
  auto layout = installed<WACardLayout>();
  struct Case {
    long item;
    double offsetY, pan;
  };
  // Card 1 (104..188) pans by the status bar's 20 points once the list's top reaches it,
  // and on with the list until its foot passes; the first card from the list's top on.
  for (const Case& c : std::vector<Case>{{1, 50, 0}, {1, 104, 20}, {1, 150, 66}, {1, 188, 104}, {1, 189, 0}, {0, 30, 30}, {0, 125, 0}}) {
    EXPECT_EQ(layout->cityViewPanOffsetForCell(frameOf(*layout, c.item), {0, c.item}, {0, c.offsetY}), c.pan)
        << "card " << c.item << " at " << c.offsetY;
  }
}

TEST_F(CardLayoutsTest, ADragKeepsItsIndicesAndIsFelt) {
  auto layout = installed<WAReorderableCardLayout>();
  std::vector<platform::ui::UIFeedbackImpact> felt;
  platform::ui::UIFeedbackRecord::setObserver([&](const platform::ui::UIFeedbackImpact& i) { felt.push_back(i); });
  layout->beginReorderingWithInitialDragIndex(2);
  EXPECT_TRUE(layout->isReordering());
  EXPECT_EQ(layout->initialDragIndex(), 2);
  EXPECT_EQ(layout->currentDragIndex(), 2);
  driver.runUntilIdle();
  ASSERT_EQ(felt.size(), 1u);
  EXPECT_EQ(felt[0].usage, "reorder");
  EXPECT_EQ(layout->indexForItemAtPoint({10, 105}), 1);
  EXPECT_EQ(layout->indexForItemAtPoint({10, 5}), 0);
  EXPECT_EQ(layout->indexForItemAtPoint({10, 300}), std::numeric_limits<std::int64_t>::max());
  // Begun again without an end, the drag starts over.
  layout->beginReorderingWithInitialDragIndex(1);
  EXPECT_EQ(layout->initialDragIndex(), 1);
  layout->endReordering();
  EXPECT_FALSE(layout->isReordering());
  platform::ui::UIFeedbackRecord::setObserver({});
  // Outside a drag it still answers.
  EXPECT_EQ(layout->indexForItemAtPoint({10, 200}), 2);
}

TEST_F(CardLayoutsTest, ADeletedCardSlidesOutToTheLeftOnce) {
  host.items = 4;
  auto layout = installed<WAReorderableCardLayout>();
  layout->deleteIndexPath = NSIndexPath{0, 2};
  EXPECT_EQ(layout->finalLayoutAttributesForDisappearingItemAtIndexPath({0, 1})->frame, (CGRect{0, 104, 375, 84}));
  EXPECT_EQ(layout->finalLayoutAttributesForDisappearingItemAtIndexPath({0, 2})->frame, (CGRect{-375, 188, 375, 84}));
  EXPECT_FALSE(layout->deleteIndexPath);
  EXPECT_EQ(layout->finalLayoutAttributesForDisappearingItemAtIndexPath({0, 2})->frame.minX(), 0);
}

TEST_F(CardLayoutsTest, APivotIsCentredWithinTheList) {
  host.items = 12;
  auto layout = installed<WAReorderableCardLayout>();
  // Content: 12 × 84 + 20 + 114 = 1142; the view shows 667.
  struct Case {
    long pivot;
    double y;
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {2, 0}, {6, 6 * 84 + 20 - (333.5 - 42)}, {11, 1142 - 667}}) {
    layout->pivotIndexPath = NSIndexPath{0, c.pivot};
    EXPECT_EQ(layout->targetContentOffsetForProposedContentOffset({0, 300}).y, c.y) << "pivot " << c.pivot;
  }
  layout->pivotIndexPath.reset();
  EXPECT_EQ(layout->targetContentOffsetForProposedContentOffset({0, 300}).y, 300);
}

TEST_F(CardLayoutsTest, TheTransitionPivotFillsTheListAndPushesTheOthersDown) {
  host.items = 4;
  auto layout = installed<WATransitionCardLayout>();
  layout->pivotIndexPath = NSIndexPath{0, 0};
  layout->invalidateLayout();
  EXPECT_EQ(frameOf(*layout, 0), (CGRect{0, 0, 375, 667}));
  EXPECT_EQ(frameOf(*layout, 1).minY(), 667 - 84 - 20 + 104);
  EXPECT_EQ(layout->collectionViewContentSize().height, 4 * 84 + 20 + 114 + 667 - 84);
  EXPECT_EQ(layout->targetContentOffsetForProposedContentOffset({0, 50}).y, 0);

  layout->pivotIndexPath = NSIndexPath{0, 2};
  layout->invalidateLayout();
  EXPECT_EQ(frameOf(*layout, 1), (CGRect{0, 104, 375, 84}));
  EXPECT_EQ(frameOf(*layout, 2), (CGRect{0, 188, 375, 667}));
  EXPECT_EQ(frameOf(*layout, 3).minY(), 188 + 667);
  EXPECT_EQ(layout->targetContentOffsetForProposedContentOffset({0, 0}).y, 188);

  // Mixed with the cards' own layout, the pivot is half grown half-way.
  auto cards = installed<WAReorderableCardLayout>();
  ui::UICollectionViewTransitionLayout mixed(layout, cards);
  mixed.setHost(&host);
  mixed.setTransitionProgress(0.5);
  EXPECT_EQ(frameOf(mixed, 2).height(), (667 + 84) / 2.0);
}

}  // namespace
}  // namespace weather
