// Touches ignored application-wide: nested begins and ends, the time-out of a temporary
// ignoring and its handler, and the assertion that gives touches back on every path.
#include <gtest/gtest.h>

#include "platform/ui/Controllers.h"
#include "platform/ui/InteractionIgnoring.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

struct InteractionIgnoring : ::testing::Test {
  testing::AppDriver d;
  int taps = 0;
  void SetUp() override {
    auto screen = std::make_shared<UIViewController>();
    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setTitle("Keep", UIControlStateNormal);
    button->setFrame({{20, 200}, {120, 44}});
    button->setAccessibilityIdentifier("keep");
    button->addTarget(this, [this](UIControl&) { ++taps; }, UIControlEventTouchUpInside);
    screen->view()->addSubview(button);
    d.showRootViewController(screen);
  }
  void TearDown() override {
    while (isIgnoringInteractionEvents()) endIgnoringInteractionEvents();
  }
};

TEST_F(InteractionIgnoring, BeginsAndEndsNestAndAnUnmatchedEndChangesNothing) {
  endIgnoringInteractionEvents();  // none outstanding: must not make the next begin void
  beginIgnoringInteractionEvents();
  beginIgnoringInteractionEvents();
  EXPECT_FALSE(d.tap("id:keep"));
  endIgnoringInteractionEvents();
  EXPECT_FALSE(d.tap("id:keep"));
  endIgnoringInteractionEvents();
  EXPECT_TRUE(d.tap("id:keep"));
  EXPECT_EQ(taps, 1);
  {
    UIInteractionIgnoringAssertion first;
    UIInteractionIgnoringAssertion second;
    second.end();
    second.end();  // once only
    EXPECT_TRUE(isIgnoringInteractionEvents());
  }
  EXPECT_FALSE(isIgnoringInteractionEvents());
}

TEST_F(InteractionIgnoring, ATemporaryIgnoringEndsAtItsTokenOrItsTimeOutWithItsHandlerOnce) {
  struct Case {
    const char* name;
    bool endEarly;
  };
  for (const Case c : {Case{"timed out", false}, Case{"ended", true}}) {
    SCOPED_TRACE(c.name);
    int ended = 0;
    bool ignoringInHandler = false;
    const auto token = beginTemporaryInteractionEventIgnoringWithTimeout(2.0, [&] {
      ++ended;
      ignoringInHandler = isIgnoringInteractionEvents();
    });
    d.advance(1.9);
    d.runUntilIdle();
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(d.tap("id:keep"));
    if (c.endEarly) endTemporaryInteractionEventIgnoringForToken(token);
    d.advance(0.2);
    d.runUntilIdle();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(ignoringInHandler);  // the handler runs before touches come back
    endTemporaryInteractionEventIgnoringForToken(token);
    d.advance(5);
    d.runUntilIdle();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(d.tap("id:keep"));
  }
  // Two at once: touches come back only when both are over.
  const auto a = beginTemporaryInteractionEventIgnoringWithTimeout(1.0, {});
  beginTemporaryInteractionEventIgnoringWithTimeout(3.0, {});
  endTemporaryInteractionEventIgnoringForToken(a);
  EXPECT_TRUE(isIgnoringInteractionEvents());
  d.advance(3.1);
  d.runUntilIdle();
  EXPECT_FALSE(isIgnoringInteractionEvents());
}

}  // namespace
}  // namespace platform::ui
