// The automation harness hooks.
#include <gtest/gtest.h>

#include "platform/ui/Automation.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// A screen that offers its "done" button to the harness once it is on screen.
class Offering : public UIViewController {
 public:
  std::string className() const override { return "Offering"; }
  int done = 0;
  void viewDidAppear(bool) override {
    auto weak = weak_from_this();
    // The lambda uses the raw pointer only after the weak pointer locks, so a block that outlives
    // its screen does nothing instead of touching a destroyed object.
    UIAutomation::shared().registerBlock("Offering:doneButton", "press", [this, weak] {
      if (weak.lock()) ++done;
    });
  }
};

TEST(AutomationTest, BlocksRunOnlyUnderTheHarnessAndGoWithTheirScreen) {
  AppDriver d;
  auto& a = UIAutomation::shared();
  std::vector<std::string> appeared;
  a.setAppearanceHook([&](UIViewController& vc) { appeared.push_back(vc.className()); });
  auto screen = std::make_shared<Offering>();
  d.showRootViewController(screen);
  EXPECT_TRUE(appeared.empty());  // harness off: no hook
  EXPECT_FALSE(a.executeBlock("press", "Offering:doneButton"));
  EXPECT_EQ(screen->done, 0);

  // The same key and path that were refused above now run through the driver. From here the
  // harness counts as on, which the appearance hook check further down relies on.
  EXPECT_TRUE(d.runAutomationBlock("press", "Offering:doneButton"));
  EXPECT_EQ(screen->done, 1);
  // The path is registered, but only under "press", so another key on it is refused.
  EXPECT_FALSE(d.runAutomationBlock("release", "Offering:doneButton"));
  EXPECT_EQ(a.keysForViewPath("Offering:doneButton"), (std::vector<std::string>{"press"}));

  auto next = std::make_shared<Offering>();
  screen->presentViewController(next, false);
  // Only the second screen is listed, because the first appeared while the harness was off and is
  // not reported afterwards.
  EXPECT_EQ(appeared, (std::vector<std::string>{"Offering"}));

  a.removeViewPath("Offering:doneButton");
  EXPECT_TRUE(a.isRemoved("Offering:doneButton"));
  // Both screens are still alive here, so it is the removal of the path, not the end of a screen,
  // that makes the press fail.
  EXPECT_FALSE(d.runAutomationBlock("press", "Offering:doneButton"));

  a.document("Offering", Dictionary{{"subViews", Array{Value("doneButton")}}});
  ASSERT_NE(a.documentation("Offering"), nullptr);
  EXPECT_EQ(a.documentation("Unknown"), nullptr);
}

}  // namespace
}  // namespace platform::ui
