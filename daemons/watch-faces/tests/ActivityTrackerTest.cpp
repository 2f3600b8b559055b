// The activity tracker on the virtual clock: while an activity is open the daemon's
// scheduled activity stays registered and its due time keeps moving ahead, so it never
// comes due; the last close drops it, the stored schedule too.
#include <gtest/gtest.h>

#include "daemons/watch-faces/support/ZTKDActivityTracker.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/launch/BackgroundActivity.h"

namespace activity_tracker {
namespace {

namespace fs = std::filesystem;
using namespace hostrand;

// The stored due time of the daemon's activity (Unix seconds), or nothing.
std::optional<double> storedDue() {
  const fs::path file = fs::path(platform::launch::BackgroundActivity::storagePath()) / (std::string(kZTKDDaemonActivity) + ".plist");
  auto bytes = platform::files::readFile(file);
  if (!bytes.ok()) return std::nullopt;
  auto value = platform::plist::decode(*bytes);
  if (!value.ok() || !value->asDictionary()) return std::nullopt;
  return value->asDictionary()->get("due").doubleValue();
}

class ActivityTrackerTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root{"activity-tracker"};
  platform::dispatch::testing::ManualClock clock{1'800'000'000.0};
  std::shared_ptr<ZTKDActivityTracker> tracker = std::make_shared<ZTKDActivityTracker>();
  double now() const { return 1'800'000'000.0 + clock.elapsed(); }
};

TEST_F(ActivityTrackerTest, AnOpenActivityKeepsTheScheduleAheadAndTheLastCloseDropsIt) {
  tracker->beginActivity("outgoing-sync-session-activity");
  tracker->beginActivity("outgoing-sync-session-activity");  // one name, open once
  clock.runUntilIdle();
  ASSERT_TRUE(tracker->isActivityRegistered());
  ASSERT_TRUE(storedDue());
  EXPECT_NEAR(*storedDue(), now() + 300, 1.0);
  // Ten minutes of work: the due time is always ahead, at most five minutes on.
  for (int minute = 0; minute < 10; ++minute) {
    clock.advance(60.0);
    ASSERT_TRUE(storedDue()) << "minute " << minute;
    EXPECT_GT(*storedDue(), now()) << "minute " << minute;
    EXPECT_LE(*storedDue(), now() + 300) << "minute " << minute;
  }
  tracker->beginActivity("snapshotting-session-activity");
  tracker->endActivity("outgoing-sync-session-activity");
  clock.runUntilIdle();
  EXPECT_TRUE(tracker->isActivityRegistered()) << "another activity is still open";
  tracker->endActivity("snapshotting-session-activity");
  clock.runUntilIdle();
  EXPECT_FALSE(tracker->isActivityRegistered());
  EXPECT_FALSE(storedDue()) << "the stored schedule outlived the work";
  clock.advance(3600.0);
  EXPECT_FALSE(tracker->isActivityRegistered());
}

TEST_F(ActivityTrackerTest, TheCheckInGuardsTheFirstFifteenSeconds) {
  tracker->checkin();
  clock.runUntilIdle();
  EXPECT_TRUE(tracker->isActivityRegistered());
  clock.advance(10.0);
  EXPECT_TRUE(tracker->isActivityRegistered());
  clock.advance(20.0);
  EXPECT_FALSE(tracker->isActivityRegistered());
  EXPECT_FALSE(storedDue());
}

// The controllers reach the tracker through the shared accessor: it is the daemon's while the
// daemon holds it, and a tracker dropped with work still queued and its timers still set
// must not be reached again.
TEST_F(ActivityTrackerTest, TheSharedTrackerIsTheMadeOneAndADroppedOneIsNotReachedAgain) {
  ZTKDActivityTracker::sharedInstance().beginActivity("before-any-tracker");  // a logged fault, nothing opened
  ZTKDActivityTracker::setSharedInstance(tracker);
  ZTKDActivityTracker::sharedInstance().checkin();
  ZTKDActivityTracker::sharedInstance().beginActivity("snapshotting-session-activity");
  clock.runUntilIdle();
  EXPECT_TRUE(tracker->isActivityRegistered());
  ZTKDActivityTracker::setSharedInstance(std::make_shared<ZTKDActivityTracker>());
  ZTKDActivityTracker::sharedInstance().endActivity("snapshotting-session-activity");
  clock.advance(20.0);
  EXPECT_FALSE(tracker->isActivityRegistered()) << "the close went to another tracker than the one the daemon made";

  ZTKDActivityTracker::sharedInstance().beginActivity("outgoing-sync-session-activity");
  ZTKDActivityTracker::sharedInstance().checkin();
  tracker.reset();
  ZTKDActivityTracker::sharedInstance().endActivity("outgoing-sync-session-activity");
  clock.advance(3600.0);  // the queued work, the guard and the adjust timers all come due
  EXPECT_FALSE(storedDue()) << "a dropped tracker still moved the schedule";
}

}  // namespace
}  // namespace activity_tracker
