/*
 * Exercises the background task calls on a ManualClock, so start times, recheck intervals and
 * window ends are reached by advancing the clock, not by sleeping. Each test gets a fresh
 * temporary folder through DEVICE_ROOT, and the registered handler appends the name of a task it
 * is given to fired_, whose contents and order the tests compare. The usual path is to register,
 * add, advance, then check both fired_ and what ZQDCopyBackgroundTask still finds. The second test
 * adds before registering, to show that tasks are kept between registrations.
 */
#include "platform/launch/BackgroundTasks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/reachability/SCNetworkReachability.h"

namespace platform::launch::background_tasks {
namespace {

namespace fs = std::filesystem;

constexpr double kStart = 1'900'000'000;

class BackgroundTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so it needs a writable string of its own, not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "tasks-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // The handler captures this fixture, so the client is unregistered and queued work drained
    // while fired_ still exists. The folder is removed last, once that work is over.
    ZQDUnregisterBackgroundTaskClient("Reminders");
    clock_.runUntilIdle();
    unsetenv("DEVICE_ROOT");
    fs::remove_all(root_);
  }
  void registerClient() {
    ASSERT_TRUE(ZQDRegisterBackgroundTaskClient("Reminders", queue_, [this](const std::string& name) { fired_.push_back(name); }));
  }
  // Counts from the current clock time, so a task made after an advance starts relative to the new
  // time. The maximum window keeps the end date out of the way of tests that are only about the
  // start.
  static ZQDBackgroundTask in(double seconds) {
    ZQDBackgroundTask task(Date::now().unixTime() + seconds);
    task.setEndDateForMaximumWindow();
    return task;
  }

  // Declared first, so the manual clock exists before queue_ is created and is destroyed after it.
  dispatch::testing::ManualClock clock_{kStart};
  fs::path root_;
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("tasks-test");
  std::vector<std::string> fired_;
};

TEST_F(BackgroundTasksTest, TasksRunOnceWhenDueInStartOrderAndAreThenDropped) {
  registerClient();
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "later", in(600)));
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "sooner", in(300)));
  // Adding under a taken name replaces the task.
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "sooner", in(60)));
  // The two in(60) values compare equal because the clock stands still between the calls. A match
  // also shows that the 60 second task took the place of the 300 second one.
  EXPECT_EQ(ZQDCopyBackgroundTask("Reminders", "sooner"), in(60));

  // At 59 s nothing may run; one second more reaches the start at exactly 60, which already counts
  // as due.
  clock_.advance(59);
  EXPECT_TRUE(fired_.empty());
  clock_.advance(1);
  EXPECT_EQ(fired_, std::vector<std::string>{"sooner"});
  EXPECT_FALSE(ZQDCopyBackgroundTask("Reminders", "sooner")) << "a task that ran is dropped";
  // This leaps far past 600, so "later" runs although the clock never stopped at its start. It was
  // added first yet comes second, which shows that the start date sets the order.
  clock_.advance(10'000);
  EXPECT_EQ(fired_, (std::vector<std::string>{"sooner", "later"}));
  clock_.advance(100'000);
  EXPECT_EQ(fired_.size(), 2u);
  // Once the last task is dropped, the client's file goes too, so no empty list is left behind.
  EXPECT_FALSE(fs::exists(fs::path(ZQDBackgroundTaskStoragePath()) / "Reminders.plist"));
}

TEST_F(BackgroundTasksTest, KeptTasksRunAtTheNextRegistrationAndARemovedOrMissedOneNever) {
  // Added while no process of the client runs, as a later start finds them.
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "due", in(30)));
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "removed", in(30)));
  // The window runs from 10 to 30 s. Registration comes at 100 s, when it has closed, while "due",
  // which started at 30 s, is late but still inside its maximum window.
  ZQDBackgroundTask missed(Date::now().unixTime() + 10);
  missed.endDate = missed.startDate + 20;
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "missed", missed));
  ZQDRemoveBackgroundTask("Reminders", "removed");
  ZQDRemoveBackgroundTask("Reminders", "never-there");
  clock_.advance(100);
  EXPECT_TRUE(fired_.empty());

  registerClient();
  // No time passes here: "due" is already 70 s late, so registering alone must be enough to run
  // it.
  clock_.runUntilIdle();
  EXPECT_EQ(fired_, std::vector<std::string>{"due"});
  EXPECT_FALSE(ZQDCopyBackgroundTask("Reminders", "missed"));

  // Unregistered, the timers stop and the tasks stay for the next registration.
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "kept", in(50)));
  ZQDUnregisterBackgroundTaskClient("Reminders");
  clock_.advance(100);
  EXPECT_EQ(fired_.size(), 1u);
  EXPECT_TRUE(ZQDCopyBackgroundTask("Reminders", "kept"));
  registerClient();
  clock_.runUntilIdle();
  EXPECT_EQ(fired_, (std::vector<std::string>{"due", "kept"}));
}

TEST_F(BackgroundTasksTest, NamesThatCouldNameAPathAndADamagedStoreAreRefused) {
  // The client name becomes a file name, as in Reminders.plist, so empty names, names with a slash
  // and names with a leading dot are refused by both calls.
  for (const char* client : {"", "../up", "a/b", ".hidden"}) {
    EXPECT_FALSE(ZQDAddBackgroundTask(client, "task", in(10))) << client;
    EXPECT_FALSE(ZQDRegisterBackgroundTaskClient(client, queue_, [](const std::string&) {})) << client;
  }
  EXPECT_FALSE(ZQDAddBackgroundTask("Reminders", "a/b", in(10)));
  EXPECT_FALSE(ZQDAddBackgroundTask("Reminders", std::string(201, 'x'), in(10)));
  EXPECT_FALSE(fs::exists(root_ / "up.plist"));

  // The stream below cannot create folders, so the storage folder must exist first. The unreadable
  // file then counts as holding no tasks, and it must not stop a later add from being stored and
  // run.
  fs::create_directories(ZQDBackgroundTaskStoragePath());
  std::ofstream(fs::path(ZQDBackgroundTaskStoragePath()) / "Reminders.plist") << "not a list";
  EXPECT_FALSE(ZQDCopyBackgroundTask("Reminders", "task"));
  registerClient();
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "task", in(10)));
  clock_.advance(10);
  EXPECT_EQ(fired_, std::vector<std::string>{"task"});
}

TEST_F(BackgroundTasksTest, ADueTaskWaitsForItsConditionsAndRunsOnceTheyAreMet) {
  namespace r = reachability;
  auto& defaults = UserDefaults::shared();
  // A failed ASSERT_TRUE returns from this lambda only: the failure is recorded, but the calling
  // test carries on.
  auto setState = [&](const char* key, Value value) {
    ASSERT_TRUE(defaults.setAppValue(key, std::move(value), kZQDDeviceStateDomain).ok());
  };
  // needs puts one condition on a task; unmet and met switch the device between failing and
  // fulfilling it. Device state carries over from case to case, which does no harm because each
  // task asks for a single condition.
  struct Case {
    const char* name;
    std::function<void(ZQDBackgroundTask&)> needs;
    std::function<void()> unmet, met;
  };
  // Taken once, before the loop moves the clock. The "since" times below therefore only grow
  // older: now - 10 is more than the 5 s of power asked for, however late met runs.
  const double now = Date::now().unixTime();
  const std::vector<Case> cases = {
      {"network", [](ZQDBackgroundTask& t) { t.networkRequired = true; },
       [] { r::SCNetworkReachabilitySetFlags(0); },
       [] { r::SCNetworkReachabilitySetFlags(r::kSCNetworkReachabilityFlagsReachable); }},
      {"wifi-only", [](ZQDBackgroundTask& t) { t.networkRequired = true; },
       [] { r::SCNetworkReachabilitySetFlags(r::kSCNetworkReachabilityFlagsReachable | r::kSCNetworkReachabilityFlagsIsWWAN); },
       [] { r::SCNetworkReachabilitySetFlags(r::kSCNetworkReachabilityFlagsReachable); }},
      {"power", [](ZQDBackgroundTask& t) { t.requiredPluggedInTime = 5; },
       [&] { setState(kZQDDevicePluggedInSinceKey, Value(false)); },
       [&] { setState(kZQDDevicePluggedInSinceKey, Value(now - 10)); }},
      {"screen", [](ZQDBackgroundTask& t) { t.requiredScreenBlankedTime = 30; },
       [&] { setState(kZQDDeviceScreenBlankedSinceKey, Value(false)); },
       [&] { setState(kZQDDeviceScreenBlankedSinceKey, Value(now - 1000)); }},
      {"battery", [](ZQDBackgroundTask& t) { t.requiredBatteryLevel = 0.5; },
       [&] { setState(kZQDDeviceBatteryLevelKey, Value(0.2)); },
       [&] { setState(kZQDDeviceBatteryLevelKey, Value(0.8)); }},
  };
  registerClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fired_.clear();
    ZQDBackgroundTask task = in(10);
    c.needs(task);
    c.unmet();
    ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", c.name, task));
    EXPECT_EQ(ZQDCopyBackgroundTask("Reminders", c.name), task) << "the conditions are kept with the task";
    // Goes past the start and through three rechecks, so the task has to survive repeated refusals
    // and not just the first.
    clock_.advance(10 + 3 * kZQDBackgroundTaskConditionRecheckInterval);
    EXPECT_TRUE(fired_.empty());
    EXPECT_TRUE(ZQDCopyBackgroundTask("Reminders", c.name)) << "an unmet task is kept, not handed over";
    c.met();
    clock_.advance(kZQDBackgroundTaskConditionRecheckInterval);
    EXPECT_EQ(fired_, std::vector<std::string>{c.name});
    EXPECT_FALSE(ZQDCopyBackgroundTask("Reminders", c.name));
  }

  // A device that was told nothing holds nothing back; cellular will do for a task allowing it.
  fired_.clear();
  // A null value differs from the false used above: false says the device is not plugged in and
  // holds the task back, while null says nothing is known and lets it run.
  ASSERT_TRUE(defaults.setAppValue(kZQDDevicePluggedInSinceKey, Value(), kZQDDeviceStateDomain).ok());
  r::SCNetworkReachabilitySetFlags(r::kSCNetworkReachabilityFlagsReachable | r::kSCNetworkReachabilityFlagsIsWWAN);
  ZQDBackgroundTask untold = in(10);
  untold.requiredPluggedInTime = 5;
  untold.networkRequired = true;
  untold.cellularAllowed = true;
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "untold", untold));
  clock_.advance(10);
  EXPECT_EQ(fired_, std::vector<std::string>{"untold"});

  // One whose window ends while it waits is dropped unrun.
  fired_.clear();
  r::SCNetworkReachabilitySetFlags(0);
  // The window runs from 10 to 110 s from now. The advance of 200 passes its end while the network
  // is down, so the network coming back afterwards must not run the task.
  ZQDBackgroundTask closing = in(10);
  closing.endDate = closing.startDate + 100;
  closing.networkRequired = true;
  ASSERT_TRUE(ZQDAddBackgroundTask("Reminders", "closing", closing));
  clock_.advance(200);
  r::SCNetworkReachabilitySetFlags(r::kSCNetworkReachabilityFlagsReachable);
  clock_.advance(2 * kZQDBackgroundTaskConditionRecheckInterval);
  EXPECT_TRUE(fired_.empty());
  EXPECT_FALSE(ZQDCopyBackgroundTask("Reminders", "closing"));
}

}  // namespace
}  // namespace platform::launch::background_tasks
