// The performance tests the toolkit launches the app for: which names the app runs, how
// often a scroll test scrolls (each run its own count) and when it reports.
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Automation.h"

namespace vazuda {
namespace {

// Starts the app's performance tests by name through runTest, steps the driver's clock, and reads
// the outcome from the app's event list and scroll count. Events pile up over runs while the
// scroll count starts again with each. A second fixture further down flips the shared automation
// flag and checks which system notifications the app then posts.
class PerformanceTestsTest : public testing::VazudaAppTest {};

TEST_F(PerformanceTestsTest, ScrollTestsScrollTheirIterationsEveryRun) {
  launch();
  record(platform::Uuid::random(), "Wren", true);
  driver_->finishTransitions();
  auto root = app_->settingsController()->rootListController();
  (void)root->view();
  auto* table = root->table();
  ASSERT_TRUE(table);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(app_->runTest("TopLevelFPS", {{"iterations", platform::Value(std::int64_t{3})}}));
    std::vector<double> offsets;
    // Each run adds a started and a finished event, so the loop ends at 2 events in run 0 and at 4
    // in run 1. Twelve steps of half a second bound it to six seconds of stepping if the test
    // never finishes.
    for (int i = 0; i < 12 && app_->testEvents().size() < 2u * (run + 1); ++i) {
      const auto before = app_->scrollCount();
      driver_->advance(0.5);
      if (app_->scrollCount() > before) {
        // The scroll is animated, so it is brought to rest before the offset is read.
        driver_->finishTransitions();
        offsets.push_back(table->contentOffset().y);
      }
    }
    EXPECT_EQ(app_->scrollCount(), 3u) << "run " << run;
    // One offset is kept per step in which the count rose, so three offsets mean the three scrolls
    // came in separate steps.
    EXPECT_EQ(offsets.size(), 3u) << "run " << run;
    EXPECT_EQ(app_->testEvents().back(), "finished TopLevelFPS");
  }
  EXPECT_EQ(app_->testEvents().front(), "started TopLevelFPS");
  EXPECT_FALSE(app_->_forceComplexTopLevel());
}

TEST_F(PerformanceTestsTest, WithoutIterationsATestStartsAndFinishesWithoutScrolling) {
  launch();
  ASSERT_TRUE(app_->runTest("TopLevelFPSComplex", {}));
  // The name ending in Complex turns this on as the test starts; the plain test above leaves it
  // off.
  EXPECT_TRUE(app_->_forceComplexTopLevel());
  // Time is run on to show that no scroll comes late.
  driver_->advance(5);
  EXPECT_EQ(app_->scrollCount(), 0u);
  EXPECT_EQ(app_->testEvents(), (std::vector<std::string>{"started TopLevelFPSComplex", "finished TopLevelFPSComplex"}));
}

TEST_F(PerformanceTestsTest, TheWelcomeTestLastsTenSecondsAndOtherNamesAreTheToolkits) {
  launch();
  EXPECT_FALSE(app_->runTest("SomeOtherFPS", {}));
  EXPECT_TRUE(app_->testEvents().empty());
  ASSERT_TRUE(app_->runTest("WelcomeFPS", {}));
  EXPECT_TRUE(app_->welcomeTestRunning());
  driver_->advance(1);
  EXPECT_EQ(app_->testEvents(), std::vector<std::string>{"started WelcomeFPS"});
  // The clock now stands at 10.9 seconds after runTest and the finish must still be out; the next
  // step, to 11.1, must bring it.
  driver_->advance(9.9);
  EXPECT_EQ(app_->testEvents().size(), 1u);
  driver_->advance(0.2);
  EXPECT_EQ(app_->testEvents().back(), "finished WelcomeFPS");
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

// The pairing automation harness hears of the app's start and of pairing failures only
// while it drives the app.
class PairingAutomationTest : public testing::VazudaAppTest {
 protected:
  void TearDown() override {
    // The loop's last pass leaves the shared flag on.
    platform::ui::UIAutomation::shared().testing = false;
    VazudaAppTest::TearDown();
  }
};

TEST_F(PairingAutomationTest, StartAndFailureArePostedOnlyWhileAutomationDrivesTheApp) {
  for (bool automated : {false, true}) {
    platform::ui::UIAutomation::shared().testing = automated;
    auto started = platform::notify::registerCheck("appDidStart");
    auto failed = platform::notify::registerCheck("pairingFailed");
    // Each new registration is checked once and the result dropped, so that later checks tell of
    // posts made from here on.
    ASSERT_TRUE(started.ok() && failed.ok());
    (void)platform::notify::check(started.token);
    (void)platform::notify::check(failed.token);
    // The first pass launches the app with automation off; the second finds it running and brings
    // it to the foreground, which must also announce the start.
    if (!app_) launch();
    else app_->applicationWillEnterForeground(*app_);
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(ZRPairedDeviceRegistryDeviceDidFailToPairNotification);
    // Posts reach a registration through the notification service, in the order made: a
    // marker posted last has come once everything before it has.
    auto marker = platform::notify::registerCheck("com.example.test.marker");
    ASSERT_TRUE(marker.ok());
    (void)platform::notify::check(marker.token);
    ASSERT_EQ(platform::notify::post("com.example.test.marker"), platform::notify::StatusCode::Ok);
    bool sawStart = false, sawFailure = false;
    // A check uses up the post it reports, so each sighting is latched across polls.
    ASSERT_TRUE(driver_->clock().runUntil([&] {
      sawStart = sawStart || platform::notify::check(started.token);
      sawFailure = sawFailure || platform::notify::check(failed.token);
      return platform::notify::check(marker.token);
    }));
    // The marker is read last in a poll, so a post that landed after its own check but before the
    // marker's is picked up here.
    sawStart = sawStart || platform::notify::check(started.token);
    sawFailure = sawFailure || platform::notify::check(failed.token);
    // With automation off, the marker's arrival proves the absence: any earlier post would have
    // come by now.
    EXPECT_EQ(sawStart, automated);
    EXPECT_EQ(sawFailure, automated);
    (void)platform::notify::cancel(marker.token);
    (void)platform::notify::cancel(started.token);
    (void)platform::notify::cancel(failed.token);
  }
}

}  // namespace
}  // namespace vazuda
