#include "platform/settings/companion/BPSCompanionPages.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

TEST(BPSCompanionPagesTest, NavBarStyleAndThumbnails) {
  ui::UINavigationBar bar;
  BPSApplyStyleToNavBar(bar);
  EXPECT_EQ(bar.barStyle, ui::UIBarStyle::Black);
  EXPECT_FALSE(bar.translucent);
  BPSApplyStyleToNavBarOptions(bar, 1);
  EXPECT_TRUE(bar.translucent);
  EXPECT_EQ(bar.titleTextAttributes.foregroundColor, BPSTextColor());

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto wide = std::make_shared<ui::UIImage>(surface, 1.0);
  cairo_surface_destroy(surface);
  auto thumb = BPSThumbnailGenerator::scaledImageForImage(wide, {50, 50}, 2);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size().width, 50);
  EXPECT_EQ(thumb->scale(), 2);
  EXPECT_GT(thumb->pixelAt(50, 50).red, 0.9);   // the middle holds the picture
  EXPECT_LT(thumb->pixelAt(50, 5).alpha, 0.1);  // above it, letterboxed
  EXPECT_FALSE(BPSThumbnailGenerator::scaledImageForImage(nullptr, {50, 50}, 1));
  EXPECT_FALSE(BPSThumbnailGenerator::scaledImageForImage(wide, {0, 50}, 1));
}

TEST(BPSCompanionPagesTest, StoredValueWarningOnlyWhenNeeded) {
  platform::testing::TemporaryDeviceRoot root;
  auto page = std::make_shared<ui::UIViewController>();
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  BPSOrvekPayLocallyStoredValueManager manager;
  std::vector<bool> answers;
  manager.presentOrvekPayLocallyStoredValueOfflineWarningIfNeededInController(*page, [&](bool go) { answers.push_back(go); });
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_FALSE(page->presentedViewController());

  manager.setHasLocallyStoredValue([] { return true; });
  for (std::size_t choice : {0u, 1u}) {
    manager.presentOrvekPayLocallyStoredValueOfflineWarningIfNeededInController(*page, [&](bool go) { answers.push_back(go); });
    ui::UIViewAnimator::shared().finishAll();
    auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(page->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->chooseAction(*alert->actions()[choice]));
    ui::UIViewAnimator::shared().finishAll();
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
  ui::UIViewAnimator::shared().reset();
}

}  // namespace
}  // namespace platform::settings
