// The palette under a navigation bar: where the navigation controller places it, what it
// leaves to the pages, and attaching, detaching and re-attaching it across pushes.
#include <gtest/gtest.h>

#include "platform/ui/NavigationPalette.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

struct NavigationPaletteTest : ::testing::Test {
  AppDriver d;
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<UINavigationController> nav = std::make_shared<UINavigationController>(root);
  void SetUp() override {
    d.showRootViewController(nav);
    d.runUntilIdle();
  }
  double barBottom() { return nav->navigationBar().frame().maxY(); }
};

TEST_F(NavigationPaletteTest, AnAttachedPaletteStandsUnderTheBarAndThePagesStartUnderIt) {
  const double pageTopBefore = root->view()->frame().origin.y;
  EXPECT_DOUBLE_EQ(pageTopBefore, barBottom());
  auto palette = paletteForEdge(*nav, kUINavigationPaletteEdgeBottom, {0, 70});
  EXPECT_FALSE(palette->isAttached());
  EXPECT_EQ(existingPaletteForEdge(*nav, kUINavigationPaletteEdgeBottom), nullptr);
  attachPalette(*nav, palette, true);
  EXPECT_TRUE(palette->isAttached());
  EXPECT_TRUE(palette->isPinned());
  EXPECT_EQ(palette->navigationController(), nav.get());
  EXPECT_EQ(existingPaletteForEdge(*nav, kUINavigationPaletteEdgeBottom), palette);
  EXPECT_EQ(palette->superview(), nav->view().get());
  EXPECT_EQ(palette->frame(), (CGRect{{0, barBottom()}, {375, 70}}));
  EXPECT_DOUBLE_EQ(root->view()->frame().origin.y, barBottom() + 70);
  EXPECT_DOUBLE_EQ(root->view()->frame().maxY(), nav->view()->bounds().maxY());

  // The owner collapses it: the page follows at once, and the palette keeps its place.
  palette->setFrame({{0, 0}, {375, 20}}, true);
  EXPECT_TRUE(palette->lastFrameWasAnimated());
  EXPECT_EQ(palette->frame(), (CGRect{{0, barBottom()}, {375, 20}}));
  EXPECT_DOUBLE_EQ(root->view()->frame().origin.y, barBottom() + 20);

  // A page pushed over the root starts under it too.
  auto next = std::make_shared<UIViewController>();
  nav->pushViewController(next, false);
  d.runUntilIdle();
  EXPECT_DOUBLE_EQ(next->view()->frame().origin.y, barBottom() + 20);

  detachPalette(*nav, *palette);
  EXPECT_FALSE(palette->isAttached());
  EXPECT_EQ(palette->superview(), nullptr);
  EXPECT_EQ(existingPaletteForEdge(*nav, kUINavigationPaletteEdgeBottom), nullptr);
  EXPECT_DOUBLE_EQ(next->view()->frame().origin.y, barBottom());
  // Detaching twice, or from another navigation controller, changes nothing.
  detachPalette(*nav, *palette);
  EXPECT_DOUBLE_EQ(next->view()->frame().origin.y, barBottom());

  // Attached again, unpinned, with the height it had.
  attachPalette(*nav, palette, false);
  EXPECT_FALSE(palette->isPinned());
  EXPECT_EQ(palette->frame(), (CGRect{{0, barBottom()}, {375, 20}}));
  EXPECT_DOUBLE_EQ(next->view()->frame().origin.y, barBottom() + 20);
}

TEST_F(NavigationPaletteTest, OnePalettePerEdgeAndOneNavigationControllerPerPalette) {
  auto first = paletteForEdge(*nav, kUINavigationPaletteEdgeBottom, {0, 30});
  auto second = paletteForEdge(*nav, kUINavigationPaletteEdgeBottom, {0, 50});
  attachPalette(*nav, first, true);
  attachPalette(*nav, second, true);
  EXPECT_FALSE(first->isAttached());
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(existingPaletteForEdge(*nav, kUINavigationPaletteEdgeBottom), second);
  EXPECT_DOUBLE_EQ(root->view()->frame().origin.y, barBottom() + 50);

  // Moved to another navigation controller, it leaves the first one.
  auto otherRoot = std::make_shared<UIViewController>();
  auto other = std::make_shared<UINavigationController>(otherRoot);
  other->loadViewIfNeeded();
  attachPalette(*other, second, true);
  EXPECT_EQ(existingPaletteForEdge(*nav, kUINavigationPaletteEdgeBottom), nullptr);
  EXPECT_EQ(second->navigationController(), other.get());
  EXPECT_DOUBLE_EQ(root->view()->frame().origin.y, barBottom());

  // A navigation controller that goes forgets its palette.
  other.reset();
  otherRoot.reset();
  EXPECT_FALSE(second->isAttached());
}

TEST(CATransitionTest, AFadeIsALayerAnimationUnderItsKey) {
  AppDriver d;
  UIView label;
  auto fade = CATransition::animation();
  fade->duration = 0.3;
  fade->type = kCATransitionFade;
  label.layer().addAnimation(fade, "fade");
  ASSERT_EQ(label.layer().animationKeys(), std::vector<std::string>{"fade"});
  d.advance(0.31);
  EXPECT_TRUE(label.layer().animationKeys().empty());
}

}  // namespace
}  // namespace platform::ui
