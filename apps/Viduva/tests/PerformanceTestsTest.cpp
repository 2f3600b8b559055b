// The performance tests the platform's harness starts on Viduva, driven against
// health-service in process and no bus: which options run or skip a test, and each test reaching
// its screen and finishing there, the onboarding dismissed first.
#include <gtest/gtest.h>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "platform/base/UserDefaults.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/ui/testing/Driver.h"

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;

namespace {

// Runs the performance tests by name through runTest on a launched app and reads the result back
// from testEvents, the app's running list of "started" and "finished" entries. Time is virtual
// here: a scheduled test moves on only while the driver advances the clock, which finishes() does
// in steps. The list keeps the entries of earlier runs, so each run within a launch needs a name
// of its own, or finishes() would match the older entry at once.
class PerformanceTestsTest : public QMAppInProcessTest {
 protected:
  // Moves the virtual clock on until the test has finished; false if it never does.
  bool finishes(ui::testing::AppDriver& driver, const std::string& name) {
    // The list is looked at before each of the twenty steps, so a test already finished costs no
    // virtual time. The match is on the whole entry, "finished vitals" for the name "vitals".
    for (int i = 0; i < 20; ++i) {
      const auto& events = app_->testEvents();
      if (std::find(events.begin(), events.end(), "finished " + name) != events.end()) return true;
      driver.advance(1);
      driver.finishTransitions();
    }
    return false;
  }
  std::shared_ptr<QMAppDelegate> app_;
};

TEST_F(PerformanceTestsTest, OptionsWithoutATypeDisabledOrUnknownScheduleNothing) {
  ui::testing::AppDriver driver;
  app_ = launch(driver);
  ASSERT_TRUE(app_);
  driver.finishTransitions();
  // The disabled case carries a valid type, so "enabled" set to "NO" is the one thing that can
  // stop it.
  const struct {
    const char* what;
    Dictionary options;
  } cases[] = {
      {"no type", Dictionary{{"iterations", Value(std::int64_t{3})}}},
      {"disabled", Dictionary{{"testType", Value("todayViewScrollTest")}, {"enabled", Value("NO")}}},
      {"unknown type", Dictionary{{"testType", Value("sideways")}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(app_->runTest("quiet", c.options)) << c.what;
  // A refused test must not start late either, so the clock moves on before the list is checked
  // for being empty.
  driver.advance(10);
  driver.finishTransitions();
  EXPECT_TRUE(app_->testEvents().empty());
}

TEST_F(PerformanceTestsTest, EachTestDismissesTheOnboardingAndFinishesOnItsScreen) {
  ui::testing::AppDriver driver;
  // Written before the launch, so that the app comes up with its onboarding still pending.
  ASSERT_TRUE(UserDefaults::shared().setAppValue("ShowGuidrel", Value(true), healthui::kSMBehaviorDomain).ok());
  driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
  app_ = QMAppDelegate::shared();
  ASSERT_TRUE(app_);
  driver.finishTransitions();
  ASSERT_TRUE(app_->firstRunPending());

  // The iterations may come as text; "enabled" other than "NO" runs the test.
  ASSERT_TRUE(app_->runTest("vitals", Dictionary{{"testType", Value("categoryViewScrollTestVitals")},
                                                  {"iterations", Value("2")}, {"enabled", Value("YES")}}));
  // Checked before the clock moves: runTest itself has dismissed the onboarding by the time it
  // returns.
  EXPECT_FALSE(app_->firstRunPending());
  ASSERT_TRUE(finishes(driver, "vitals"));
  EXPECT_EQ(app_->tabBarController()->selectedIndex(), static_cast<std::size_t>(QMIndexForTab(0)));
  auto* data = dynamic_cast<ui::UINavigationController*>(app_->tabBarController()->selectedViewController());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->viewControllers().size(), 2u);  // the category page over the list
  EXPECT_EQ(data->topViewController()->title(), healthui::SMDisplayCategoryController::shared().categoryWithID(1)->displayName);

  ASSERT_TRUE(app_->runTest("today", Dictionary{{"testType", Value("todayViewScrollTest")}, {"iterations", Value(std::int64_t{1})}}));
  ASSERT_TRUE(finishes(driver, "today"));
  EXPECT_EQ(app_->tabBarController()->selectedIndex(), static_cast<std::size_t>(QMIndexForTab(2)));

  ASSERT_TRUE(app_->runTest("chart", Dictionary{{"testType", Value("landscapeChartAnimationTest")}, {"iterations", Value(std::int64_t{1})}}));
  ASSERT_TRUE(finishes(driver, "chart"));
  EXPECT_TRUE(std::dynamic_pointer_cast<QMInteractiveChartViewController>(app_->tabBarController()->presentedViewController()));
  EXPECT_EQ(ui::UIDevice::currentDevice().orientation(), ui::UIDeviceOrientation::LandscapeLeft);
  // The device object is shared by the whole process, so the orientation is put back for the tests
  // after this one.
  ui::UIDevice::currentDevice().setOrientation(ui::UIDeviceOrientation::Portrait);

  // One start and one finish for each run, in order: the two iterations of "vitals" add no entries
  // of their own.
  const std::vector<std::string> expected{"started vitals", "finished vitals", "started today", "finished today",
                                          "started chart", "finished chart"};
  EXPECT_EQ(app_->testEvents(), expected);
}

}  // namespace
