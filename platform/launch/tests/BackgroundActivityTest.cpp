/*
 * Exercises background activities and the lookup of their configured criteria, with real files and
 * real, short delays. Handlers run on the fixture's serial queue and raise a Count, which the test
 * thread waits on. Where a handler does more after raising it, an empty sync on the same queue
 * lets that handler finish before the results are checked. Dropping an activity object and
 * registering its identifier again plays a later process that finds what an earlier one stored.
 */
#include "platform/launch/BackgroundActivity.h"
#include "platform/launch/LaunchConfiguration.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>


namespace platform::launch {
namespace {

namespace fs = std::filesystem;

// A count the activity's handler raises on its queue and the test waits on.
class Count {
 public:
  explicit Count(int n = 0) : n_(n) {}
  Count& operator++() {
    std::lock_guard lock(mutex_);
    ++n_;
    changed_.notify_all();
    return *this;
  }
  int load() {
    std::lock_guard lock(mutex_);
    return n_;
  }
  // The activities fall due on the real clock, after their delays: a bounded wait.
  bool reaches(int value) {
    // The predicate is checked before the first wait, so a count raised earlier is not missed.
    // After five seconds this returns false, and the test fails instead of hanging.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return n_ >= value; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int n_;
};

class BackgroundActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a mutable buffer; each test gets a
    // directory of its own.
    std::string pattern = (fs::temp_directory_path() / "activity-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DEVICE_ROOT");
    fs::remove_all(root_);
  }
  bool waitFor(Count& n, int value) { return n.reaches(value); }
  fs::path root_;
  // Serial, so handler calls don't overlap and a sync returns only after the blocks queued before
  // it.
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("activity-test");
};

TEST_F(BackgroundActivityTest, AScheduleRunsWhenDueAndDoneRemovesIt) {
  Count runs;
  ActivityCriteria criteria;
  criteria.delay = 0.2;
  auto activity = BackgroundActivity::registerActivity("com.orvek.test.retry", criteria, [&](BackgroundActivity& a) {
    EXPECT_EQ(a.state(), ActivityState::Run);
    ++runs;
    EXPECT_TRUE(a.setState(ActivityState::Done));
  }, queue_);
  ASSERT_TRUE(activity);
  EXPECT_TRUE(fs::exists(fs::path(BackgroundActivity::storagePath()) / "com.orvek.test.retry.plist"));
  ASSERT_TRUE(waitFor(runs, 1));
  // The handler raises the count before it sets Done, so the wait above can return in between.
  // This sync lets the handler finish before the schedule and its file are expected gone.
  queue_->sync([] {});
  EXPECT_FALSE(activity->criteria());
  EXPECT_FALSE(fs::exists(fs::path(BackgroundActivity::storagePath()) / "com.orvek.test.retry.plist"));
  EXPECT_FALSE(activity->setState(ActivityState::Done)) << "no run is in progress";
}

// The first activity is dropped at the end of its scope, well before its 0.3 seconds are up, but
// its schedule must outlive it. The later registration passes no criteria, so the run it gets can
// only come from the stored schedule.
TEST_F(BackgroundActivityTest, ACheckInOfALaterProcessFindsThePendingScheduleAndRunsIt) {
  {
    ActivityCriteria criteria;
    criteria.delay = 0.3;
    auto first = BackgroundActivity::registerActivity("com.orvek.test.retry", criteria, [](BackgroundActivity&) {
      ADD_FAILURE() << "the first process is gone before it falls due";
    }, queue_);
    ASSERT_TRUE(first);
  }
  Count checkIns, runs;
  // A plain bool is enough: the queue writes it before raising the counts, and the Count mutex
  // orders that write before the test's read.
  bool hadCriteria = false;
  auto later = BackgroundActivity::registerActivity("com.orvek.test.retry", std::nullopt, [&](BackgroundActivity& a) {
    if (a.state() == ActivityState::CheckIn) {
      hadCriteria = a.criteria().has_value();
      ++checkIns;
    } else if (a.state() == ActivityState::Run) {
      ++runs;
      a.setState(ActivityState::Done);
    }
  }, queue_);
  ASSERT_TRUE(waitFor(runs, 1));
  EXPECT_EQ(checkIns.load(), 1);
  EXPECT_TRUE(hadCriteria);

  // A check-in with nothing pending is called once, without criteria, and never runs.
  Count calls;
  auto idle = BackgroundActivity::registerActivity("com.orvek.test.other", std::nullopt, [&](BackgroundActivity& a) {
    EXPECT_EQ(a.state(), ActivityState::CheckIn);
    EXPECT_FALSE(a.criteria());
    ++calls;
  }, queue_);
  ASSERT_TRUE(waitFor(calls, 1));
  // A run would need a schedule; the check-in left none, and it was the queue's last block.
  queue_->sync([] {});
  EXPECT_FALSE(idle->criteria());
  EXPECT_EQ(calls.load(), 1);
}

// The identifier becomes a file name, "<identifier>.plist" under the storage path, so "../escape"
// would land outside that directory and "a/b" in a subdirectory.
TEST_F(BackgroundActivityTest, IdentifiersThatAreNotPlainNamesAreRefused) {
  for (const char* name : {"", "../escape", "a/b", ".hidden"}) {
    EXPECT_FALSE(BackgroundActivity::registerActivity(name, ActivityCriteria{}, [](BackgroundActivity&) {}, queue_))
        << name;
  }
}

// The first half reads the build's own directory and so relies on LAUNCH_EVENTS_DIR being unset
// when the test starts; the second half points it at files written here.
TEST_F(BackgroundActivityTest, TheLaunchConfigurationCarriesTheDeclaredActivitiesCriteria) {
  // As the build declared them for the test daemon.
  auto declared = configuredActivityCriteria("platform.launch.test.Daemon", "platform.launch.test.tidy");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->delay, 600);
  EXPECT_EQ(declared->gracePeriod, 60);
  EXPECT_TRUE(declared->repeating);
  EXPECT_EQ(declared->priority, ActivityPriority::Maintenance);
  EXPECT_FALSE(configuredActivityCriteria("platform.launch.test.Daemon", "platform.launch.test.other"));

  // A directory of the environment's; bad entries and names give none.
  const fs::path directory = root_ / "launch-events";
  fs::create_directories(directory);
  // One good entry among bad ones: the lookups below show that a negative or non-numeric interval
  // spoils only its own entry.
  std::ofstream(directory / "com.orvek.test.json")
      << R"({"busName": "com.orvek.test", "notifications": [], "activities": [)"
      << R"({"identifier": "good", "interval": 30, "gracePeriod": 5}, )"
      << R"({"identifier": "negative", "interval": -1, "gracePeriod": 5}, )"
      << R"({"identifier": "words", "interval": "often", "gracePeriod": 5}]})";
  // Cut off in the middle of the array, so decoding fails as a whole.
  std::ofstream(directory / "com.orvek.broken.json") << R"({"activities": [)";
  setenv("LAUNCH_EVENTS_DIR", directory.c_str(), 1);
  auto good = configuredActivityCriteria("com.orvek.test", "good");
  EXPECT_TRUE(good && good->delay == 30 && good->gracePeriod == 5);
  EXPECT_FALSE(configuredActivityCriteria("com.orvek.test", "negative"));
  EXPECT_FALSE(configuredActivityCriteria("com.orvek.test", "words"));
  EXPECT_FALSE(configuredActivityCriteria("com.orvek.broken", "good"));
  EXPECT_FALSE(configuredActivityCriteria("com.orvek.missing", "good"));
  // This path would lead back to the valid file written above, so only the check of the name can
  // make the answer empty.
  EXPECT_FALSE(configuredActivityCriteria("../launch-events/com.orvek.test", "good"));
  // The checks since setenv are EXPECTs, which carry on after a failure, so the variable is
  // cleared for the tests that follow in this process.
  unsetenv("LAUNCH_EVENTS_DIR");
}

TEST_F(BackgroundActivityTest, ACheckInSchedulesTheConfiguredCriteriaOnlyWhenNothingIsStored) {
  ActivityCriteria configured;
  configured.delay = 600;
  configured.gracePeriod = 60;
  configured.repeating = true;
  Count checkIns;
  // Kept beyond the first activity's scope to compare with the second's due time.
  std::optional<double> firstDue;
  {
    auto first = BackgroundActivity::checkIn("com.orvek.test.tidy", configured, [&](BackgroundActivity& a) {
      EXPECT_EQ(a.state(), ActivityState::CheckIn);
      EXPECT_EQ(a.criteria(), configured);
      ++checkIns;
    }, queue_);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitFor(checkIns, 1));
    firstDue = first->dueTime();
    ASSERT_TRUE(firstDue);
    EXPECT_TRUE(fs::exists(fs::path(BackgroundActivity::storagePath()) / "com.orvek.test.tidy.plist"));
  }
  // A later process checks in with other criteria: the stored schedule stands.
  ActivityCriteria other = configured;
  // Far from the stored 600, so a check-in that wrongly rescheduled would show in both the
  // criteria and the due time.
  other.delay = 5;
  auto second = BackgroundActivity::checkIn("com.orvek.test.tidy", other, [&](BackgroundActivity& a) {
    EXPECT_EQ(a.criteria(), configured);
    ++checkIns;
  }, queue_);
  ASSERT_TRUE(second);
  // Both handlers raise the same count, so the second check-in is the one that brings it to 2.
  ASSERT_TRUE(waitFor(checkIns, 2));
  // Exact equality is meant: the due time is carried over, not worked out again from the moment of
  // the second check-in.
  EXPECT_EQ(second->dueTime(), firstDue);

  // Without configured criteria and nothing stored, a check-in schedules nothing.
  Count plain;
  auto bare = BackgroundActivity::checkIn("com.orvek.test.plain", std::nullopt, [&](BackgroundActivity& a) {
    EXPECT_FALSE(a.criteria());
    ++plain;
  }, queue_);
  ASSERT_TRUE(waitFor(plain, 1));
  EXPECT_FALSE(fs::exists(fs::path(BackgroundActivity::storagePath()) / "com.orvek.test.plain.plist"));
}

}  // namespace
}  // namespace platform::launch
