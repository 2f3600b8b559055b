// The main display's layout from the home screen's state, and the monitor that hands each
// change to its observers, on an in-process notification centre under the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/homescreen/DMSDisplayLayoutMonitor.h"
#include "platform/homescreen/DMSScreenLock.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/notify/Notify.h"

namespace platform::homescreen {
namespace {

class LayoutRecorder : public DMSDisplayLayoutObserver {
 public:
  void layoutMonitorDidUpdateDisplayLayout(DMSDisplayLayoutMonitor&, const DMSDisplayLayout& layout,
                                           const DMSDisplayLayoutTransitionContext&) override {
    layouts.push_back(layout.description());
  }
  std::vector<std::string> layouts;
};

class DMSDisplayLayoutMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { notify::useInProcess(); }
  void TearDown() override { notify::setCenter(nullptr); }
  void change(const std::function<void()>& what) {
    what();
    DMSPostDisplayLayoutChange();
    clock.runUntilIdle();
  }

  platform::testing::TemporaryDeviceRoot root{"display-layout-test"};
  dispatch::testing::ManualClock clock;
};

TEST_F(DMSDisplayLayoutMonitorTest, EachChangeReachesTheObserversAsTheScreenNowShowsIt) {
  auto monitor = DMSDisplayLayoutMonitor::sharedMonitorForDisplayType(kDMSDisplayTypeMain);
  auto first = std::make_shared<LayoutRecorder>(), second = std::make_shared<LayoutRecorder>();
  monitor->addObserver(first);
  monitor->addObserver(second);
  change([] { DMSLockDevice(); });
  change([] { setScreenLocked(false); });
  change([] { setFrontmostApplication("com.example.Notes"); });
  change([] { DMSSuspendFrontmostApplication(); });
  const std::vector<std::string> shown{"[com.orvek.homescreen.lockscreen]", "[com.orvek.homescreen.home]",
                                       "[com.example.Notes]", "[com.orvek.homescreen.home]"};
  EXPECT_EQ(first->layouts, shown);
  EXPECT_EQ(second->layouts, shown);

  // Silent: no change is handed on; lagging: it comes late, as the screen then is.
  ASSERT_TRUE(UserDefaults::shared().setAppValue("DisplayLayoutMonitor.Silent", Value(true), kHomeScreenSettingsDomain));
  change([] { DMSLockDevice(); });
  EXPECT_EQ(first->layouts.size(), 4u);
  ASSERT_TRUE(UserDefaults::shared().setAppValue("DisplayLayoutMonitor.Silent", Value(), kHomeScreenSettingsDomain));
  ASSERT_TRUE(UserDefaults::shared().setAppValue("DisplayLayoutMonitor.LagSeconds", Value(1.5), kHomeScreenSettingsDomain));
  change([] { setScreenLocked(false); });
  EXPECT_EQ(first->layouts.size(), 4u);
  clock.advance(2);
  EXPECT_EQ(first->layouts.back(), "[com.orvek.homescreen.home]");

  // One monitor invalidated stops only itself.
  auto other = DMSDisplayLayoutMonitor::sharedMonitorForDisplayType(kDMSDisplayTypeMain);
  auto third = std::make_shared<LayoutRecorder>();
  other->addObserver(third);
  monitor->invalidate();
  change([] { DMSLockDevice(); });
  clock.advance(2);
  EXPECT_EQ(first->layouts.size(), 5u);
  EXPECT_EQ(third->layouts, (std::vector<std::string>{"[com.orvek.homescreen.lockscreen]"}));
}

}  // namespace
}  // namespace platform::homescreen
