// Collection views on a layout of their own: the layout's content size and attributes
// place the cells, invalidation prepares it once more, and a transition layout moves the
// cells from one layout to another by its progress, interactively or animated.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/ui/CollectionViewLayout.h"
#include "platform/ui/Table.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// Rows `rowHeight` high stacked down the view, each `indent` in; the item at `lifted`
// stands in front of the others and the one at `hiddenItem` is not shown.
class RowsLayout : public UICollectionViewLayout {
 public:
  RowsLayout(double rowHeight, double indent) : rowHeight_(rowHeight), indent_(indent) {}
  int prepared = 0;
  long lifted = -1, hiddenItem = -1;
  bool resizes = false;
  CGPoint target{-1, -1};

  void prepareLayout() override {
    ++prepared;
    width_ = host()->layoutHostBounds().width();
    count_ = host()->layoutHostNumberOfItemsInSection(0);
  }
  CGSize collectionViewContentSize() override {
    prepareIfNeeded();
    return {width_, count_ * rowHeight_};
  }
  std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) override {
    prepareIfNeeded();
    std::vector<UICollectionViewLayoutAttributes> out;
    for (long i = 0; i < count_; ++i) {
      auto a = *layoutAttributesForItemAtIndexPath({0, i});
      if (a.frame.intersects(rect)) out.push_back(a);
    }
    return out;
  }
  std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath p) override {
    prepareIfNeeded();
    if (p.section != 0 || p.row < 0 || p.row >= count_) return std::nullopt;
    auto a = UICollectionViewLayoutAttributes::forCell(p);
    a.frame = {indent_, p.row * rowHeight_, width_ - 2 * indent_, rowHeight_};
    if (p.row == lifted) a.zIndex = 1, a.frame = {indent_, p.row * rowHeight_ - rowHeight_ / 2, width_ - 2 * indent_, rowHeight_};
    a.hidden = p.row == hiddenItem;
    return a;
  }
  std::optional<UICollectionViewLayoutAttributes> finalLayoutAttributesForDisappearingItemAtIndexPath(NSIndexPath p) override {
    auto a = layoutAttributesForItemAtIndexPath(p);
    if (a) a->frame = {-a->frame.width(), a->frame.minY(), a->frame.width(), a->frame.height()};
    return a;
  }
  CGPoint targetContentOffsetForProposedContentOffset(CGPoint proposed) override {
    return target.y >= 0 ? target : proposed;
  }
  // With `snapsDrags` a drag rests on the top of the row it would stop in (or `dragTarget`
  // when set), and the speed it was let go at is kept.
  bool snapsDrags = false;
  std::optional<CGPoint> dragTarget;
  CGPoint dragVelocity{-1, -1};
  CGPoint targetContentOffsetForProposedContentOffsetWithScrollingVelocity(CGPoint proposed, CGPoint velocity) override {
    if (!snapsDrags) return UICollectionViewLayout::targetContentOffsetForProposedContentOffsetWithScrollingVelocity(proposed, velocity);
    dragVelocity = velocity;
    if (dragTarget) return *dragTarget;
    return {proposed.x, std::round(proposed.y / rowHeight_) * rowHeight_};
  }
  bool shouldInvalidateLayoutForBoundsChange(CGRect b) const override { return resizes && b.width() != width_; }

 private:
  double rowHeight_, indent_;
  double width_ = 0;
  long count_ = 0;
};

struct Rows : UICollectionViewDataSource, UICollectionViewDelegate {
  long count = 10;
  std::optional<CGPoint> endTarget;
  void scrollViewWillEndDragging(UIScrollView&, CGPoint, CGPoint* target) override { endTarget = *target; }
  std::shared_ptr<UICollectionViewTransitionLayout> offered;
  long collectionViewNumberOfItemsInSection(UICollectionView&, long) override { return count; }
  std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& c, NSIndexPath p) override {
    auto cell = c.dequeueReusableCellWithReuseIdentifier("row", p);
    cell->setAccessibilityIdentifier("row" + std::to_string(p.row));
    return cell;
  }
  std::shared_ptr<UICollectionViewTransitionLayout> collectionViewTransitionLayoutForOldLayout(
      UICollectionView&, std::shared_ptr<UICollectionViewLayout> from, std::shared_ptr<UICollectionViewLayout> to) override {
    if (!offered) return nullptr;
    (void)from;
    (void)to;
    return offered;
  }
};

class CollectionViewLayoutTest : public ::testing::Test {
 protected:
  void show(std::shared_ptr<UICollectionViewLayout> layout) {
    vc = std::make_shared<UIViewController>();
    d.showRootViewController(vc);
    cv = std::make_shared<UICollectionView>(CGRect{0, 0, 300, 200}, std::move(layout));
    cv->registerCellClass("row", [](const std::string& id) { return std::make_shared<UICollectionViewCell>(CGRect{}, id); });
    src = std::make_shared<Rows>();
    cv->setDataSource(src);
    cv->setDelegate(src);
    vc->view()->addSubview(cv);
    cv->layoutIfNeeded();
  }
  CGRect cellFrame(long row) {
    auto c = cv->cellForItemAtIndexPath({0, row});
    return c ? c->frame() : CGRect{};
  }
  AppDriver d;
  std::shared_ptr<UIViewController> vc;
  std::shared_ptr<UICollectionView> cv;
  std::shared_ptr<Rows> src;
};

TEST_F(CollectionViewLayoutTest, LayoutPlacesTheCellsOfTheVisibleRectAndIsPreparedOncePerInvalidation) {
  auto rows = std::make_shared<RowsLayout>(50, 10);
  show(rows);
  EXPECT_EQ(cv->contentSize(), (CGSize{300, 500}));
  // Four rows of 50 fill the 200 points shown; the fifth starts where the view ends.
  EXPECT_EQ(cv->visibleCells().size(), 4u);
  EXPECT_EQ(cellFrame(3), (CGRect{10, 150, 280, 50}));
  EXPECT_FALSE(cv->cellForItemAtIndexPath({0, 4}));
  const int preparedOnce = rows->prepared;
  EXPECT_GE(preparedOnce, 1);

  // A scroll asks for the newly visible rows without measuring again.
  cv->setContentOffset({0, 120});
  cv->layoutIfNeeded();
  EXPECT_EQ(rows->prepared, preparedOnce);
  EXPECT_FALSE(cv->cellForItemAtIndexPath({0, 1}));
  EXPECT_EQ(cellFrame(6), (CGRect{10, 300, 280, 50}));
  EXPECT_EQ(cv->frameForItemAtIndexPath({0, 9}), (CGRect{10, 450, 280, 50}));

  // An invalidation measures once more, on the next pass only.
  rows->invalidateLayout();
  rows->invalidateLayout();
  EXPECT_EQ(rows->prepared, preparedOnce);
  cv->layoutIfNeeded();
  EXPECT_EQ(rows->prepared, preparedOnce + 1);

  // A layout that cares about its width measures when the width changes.
  rows->resizes = true;
  cv->setFrame({0, 0, 200, 200});
  cv->layoutIfNeeded();
  EXPECT_EQ(rows->prepared, preparedOnce + 2);
  EXPECT_EQ(cellFrame(6).width(), 180);
}

TEST_F(CollectionViewLayoutTest, ZOrderAndHiddenComeFromTheAttributes) {
  auto rows = std::make_shared<RowsLayout>(50, 0);
  show(rows);
  // Row 2 lifted half a row up covers the lower half of row 1.
  rows->lifted = 2;
  rows->hiddenItem = 3;
  rows->invalidateLayout();
  cv->layoutIfNeeded();
  EXPECT_EQ(cv->indexPathForItemAtPoint({100, 90}), (NSIndexPath{0, 2}));
  EXPECT_EQ(cv->indexPathForItemAtPoint({100, 60}), (NSIndexPath{0, 1}));
  EXPECT_FALSE(cv->indexPathForItemAtPoint({100, 170}));
  EXPECT_TRUE(cv->cellForItemAtIndexPath({0, 3})->isHidden());
  const auto& subviews = cv->subviews();
  auto at = [&](long row) {
    auto cell = cv->cellForItemAtIndexPath({0, row}).get();
    return std::find_if(subviews.begin(), subviews.end(), [cell](const auto& v) { return v.get() == cell; }) - subviews.begin();
  };
  EXPECT_GT(at(2), at(1));
  EXPECT_GT(at(2), at(0));
  EXPECT_LT(at(3), static_cast<long>(subviews.size()));
}

TEST_F(CollectionViewLayoutTest, InteractiveTransitionMixesByProgressAndEndsInTheChosenLayout) {
  auto narrow = std::make_shared<RowsLayout>(50, 10);
  auto tall = std::make_shared<RowsLayout>(100, 30);
  show(narrow);
  std::vector<bool> ended;
  auto mixed = cv->startInteractiveTransitionToCollectionViewLayout(tall, [&](bool completed) { ended.push_back(completed); });
  ASSERT_TRUE(mixed);
  EXPECT_EQ(&cv->collectionViewLayout(), mixed.get());
  EXPECT_EQ(tall->host(), cv.get());
  // Only one at a time.
  EXPECT_FALSE(cv->startInteractiveTransitionToCollectionViewLayout(narrow, {}));

  mixed->setTransitionProgress(0.5);
  cv->layoutIfNeeded();
  // Row 1 halfway from (10, 50, 280, 50) to (30, 100, 240, 100).
  EXPECT_EQ(cellFrame(1), (CGRect{20, 75, 260, 75}));
  EXPECT_EQ(cv->contentSize().height, 750);

  // Cancelled without animation: the first layout is back at once.
  cv->cancelInteractiveTransition(false);
  EXPECT_EQ(ended, (std::vector<bool>{false}));
  EXPECT_EQ(&cv->collectionViewLayout(), narrow.get());
  EXPECT_EQ(tall->host(), nullptr);
  EXPECT_EQ(cellFrame(1), (CGRect{10, 50, 280, 50}));

  // Finished with animation: the progress runs on over the clock, then the new layout
  // stays; its resting offset is the one it asks for.
  tall->target = {0, 300};
  mixed = cv->startInteractiveTransitionToCollectionViewLayout(tall, [&](bool completed) { ended.push_back(completed); });
  ASSERT_TRUE(mixed);
  mixed->setTransitionProgress(0.4);
  cv->finishInteractiveTransition(true);
  EXPECT_EQ(ended.size(), 1u);
  EXPECT_TRUE(cv->isInteractivelyTransitioning());
  d.advance(0.09);
  EXPECT_GT(mixed->transitionProgress(), 0.4);
  EXPECT_LT(mixed->transitionProgress(), 1);
  d.advance(0.3);
  EXPECT_EQ(ended, (std::vector<bool>{false, true}));
  EXPECT_FALSE(cv->isInteractivelyTransitioning());
  EXPECT_EQ(&cv->collectionViewLayout(), tall.get());
  EXPECT_EQ(cv->contentOffset().y, 300);
  EXPECT_EQ(cellFrame(4), (CGRect{30, 400, 240, 100}));
}

TEST_F(CollectionViewLayoutTest, DelegateMayOfferItsOwnTransitionLayout) {
  auto a = std::make_shared<RowsLayout>(50, 0);
  auto b = std::make_shared<RowsLayout>(60, 0);
  show(a);
  src->offered = std::make_shared<UICollectionViewTransitionLayout>(a, b);
  auto mixed = cv->startInteractiveTransitionToCollectionViewLayout(b, {});
  EXPECT_EQ(mixed, src->offered);
  cv->finishInteractiveTransition(false);
  EXPECT_EQ(&cv->collectionViewLayout(), b.get());
}

TEST_F(CollectionViewLayoutTest, AnimatedLayoutChangeMovesTheCellsOverTheClock) {
  auto a = std::make_shared<RowsLayout>(50, 0);
  auto b = std::make_shared<RowsLayout>(50, 40);
  show(a);
  std::optional<bool> installed;
  cv->setCollectionViewLayout(b, true, [&](bool done) { installed = done; });
  d.advance(0.15);
  const double x = cellFrame(2).minX();
  EXPECT_GT(x, 0);
  EXPECT_LT(x, 40);
  EXPECT_FALSE(installed);
  d.advance(0.3);
  EXPECT_EQ(installed, true);
  EXPECT_EQ(&cv->collectionViewLayout(), b.get());
  EXPECT_EQ(cellFrame(2).minX(), 40);
  EXPECT_EQ(a->host(), nullptr);

  // Replaced before it ends, the first change reports that it did not install its layout.
  std::optional<bool> first;
  cv->setCollectionViewLayout(a, true, [&](bool done) { first = done; });
  cv->setCollectionViewLayout(b, false);
  d.advance(0.5);
  EXPECT_EQ(first, false);
  EXPECT_EQ(&cv->collectionViewLayout(), b.get());
}

TEST_F(CollectionViewLayoutTest, DeletedCellLeavesForItsFinalAttributes) {
  auto rows = std::make_shared<RowsLayout>(50, 0);
  show(rows);
  auto leaving = cv->cellForItemAtIndexPath({0, 1});
  ASSERT_TRUE(leaving);
  src->count = 9;
  cv->deleteItemsAtIndexPaths({{0, 1}});
  cv->layoutIfNeeded();
  // It slides out to the left while the others close the gap, and goes when it is out.
  EXPECT_EQ(leaving->superview(), cv.get());
  EXPECT_EQ(leaving->frame(), (CGRect{-300, 50, 300, 50}));
  EXPECT_NE(cv->cellForItemAtIndexPath({0, 1}), leaving);
  EXPECT_EQ(cellFrame(1), (CGRect{0, 50, 300, 50}));
  // On its way it is drawn part out, and it is still there.
  EXPECT_EQ(leaving->presentationFrame(), (CGRect{0, 50, 300, 50}));
  d.advance(0.15);
  EXPECT_NEAR(leaving->presentationFrame().minX(), -150, 1e-6);
  EXPECT_EQ(leaving->superview(), cv.get());
  d.advance(0.4);
  EXPECT_EQ(leaving->superview(), nullptr);
}

// A finger let go with speed: the proposal is where the speed carries the content (or
// where the finger left it, for a view that does not decelerate), the layout may move it,
// the delegate is offered the layout's answer and the content rests there, never past
// its ends.
TEST_F(CollectionViewLayoutTest, AFingerDragRestsWhereTheLayoutPutsItWithinTheContent) {
  // From the finger's last move, 20 points in 0.1 s: 200 points a second.
  const double carried = 40 + 200 * 0.998 / (1000 * 0.002);
  struct Case {
    const char* name;
    bool snaps, decelerates;
    std::optional<CGPoint> layoutAnswer;
    double restY;
  } cases[] = {
      {"a layout without a say", false, true, std::nullopt, carried},
      {"carried on, then onto a row's top", true, true, std::nullopt, 150},
      {"let go where it was, then onto a row's top", true, false, std::nullopt, 50},
      {"an answer past the end", true, true, CGPoint{0, 10000}, 300},
      {"an answer above the top", true, true, CGPoint{0, -80}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = std::make_shared<RowsLayout>(50, 10);
    rows->snapsDrags = c.snaps;
    rows->dragTarget = c.layoutAnswer;
    show(rows);
    cv->decelerates = c.decelerates;
    cv->bounces = false;
    cv->touchesBegan(UITouch{UITouchPhase::Began, {150, 190}, 1, 0, nullptr});
    cv->touchesMoved(UITouch{UITouchPhase::Moved, {150, 170}, 1, 0.1, nullptr});
    cv->touchesEnded(UITouch{UITouchPhase::Ended, {150, 150}, 1, 0.2, nullptr});
    if (c.snaps) {
      EXPECT_NEAR(rows->dragVelocity.y, 200, 1e-6);
    }
    ASSERT_TRUE(src->endTarget);
    EXPECT_NEAR(src->endTarget->y, c.restY, 1e-6);
    EXPECT_NEAR(cv->contentOffset().y, c.restY, 1e-6);
    // The rows the offset now shows are placed.
    cv->layoutIfNeeded();
    EXPECT_TRUE(cv->cellForItemAtIndexPath({0, static_cast<long>(c.restY / 50)}));
  }
}

}  // namespace
}  // namespace platform::ui
