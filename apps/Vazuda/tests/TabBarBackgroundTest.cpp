// The tab bar's background in the running app: the store tabs take the light backdrop
// and the bar's hairline, every other tab the dark backdrop and the black bar's hairline.
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVTabBarBackgroundView.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/ui/Application.h"

namespace vazuda {
namespace {

using namespace platform::ui;

class TabBarBackgroundTest : public testing::VazudaAppTest {};

TEST_F(TabBarBackgroundTest, TheBackdropAndTheHairlineFollowTheSelectedTab) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  auto tabs = app_->rootViewController();
  auto background = tabs->tabBarBackgroundView();
  ASSERT_TRUE(background);
  EXPECT_EQ(tabs->tabBar().backgroundView(), background) << "installed as the bar's background";
  EXPECT_FALSE(background->isUserInteractionEnabled());
  struct Case {
    const char* tab;
    std::int64_t style;
    UIColor hairline;
  };
  const Case cases[] = {
      {"Featured", kTRVLightBackdropStyle, TRVTabBarBackgroundView::barHairlineShadowColor()},
      {"My Watch", kTRVDarkBackdropStyle, TRVTabBarBackgroundView::blackBarHairlineShadowColor()},
      {"Search", kTRVLightBackdropStyle, TRVTabBarBackgroundView::barHairlineShadowColor()},
      {"Face Gallery", kTRVDarkBackdropStyle, TRVTabBarBackgroundView::blackBarHairlineShadowColor()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    ASSERT_TRUE(driver_->selectTab(c.tab));
    EXPECT_EQ(background->backdropStyle(), c.style);
    EXPECT_EQ(background->backdropView()->style(), c.style);
    EXPECT_EQ(background->borderView()->backgroundColor(), std::optional<UIColor>(c.hairline));
  }

  // The backdrop fills the bar; the hairline is one device pixel along its top.
  background->setFrame({0, 0, 375, 49});
  background->layoutSubviews();
  EXPECT_EQ(background->backdropView()->frame().size.width, 375);
  EXPECT_EQ(background->backdropView()->frame().size.height, 49);
  EXPECT_EQ(background->borderView()->frame().origin.y, 0);
  EXPECT_DOUBLE_EQ(background->borderView()->frame().size.height, 1.0 / UIScreen::mainScreen().scale());
}

}  // namespace
}  // namespace vazuda
