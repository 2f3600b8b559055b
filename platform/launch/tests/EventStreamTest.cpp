/*
 * Checks that a posted notification arrives as a launch event, both inside one process and by
 * starting a daemon. The first test uses an in-process center and a manual clock, so delivery
 * happens when the clock is run. The others use a BusCenter on a private bus and a separate daemon
 * process, which they follow through posts counted by PostCounter and through numeric states read
 * by name. Those waits run in real time and therefore have limits.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/ManualClock.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/launch/EventStream.h"
#include "platform/notify/BusCenter.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::launch {
namespace {

TEST(EventStreamTest, InProcessLaunchEventComesFirstAndEndsWithTheSubscription) {
  dispatch::testing::ManualClock clock;
  auto center = notify::useInProcess();
  auto queue = dispatch::Queue::serial("launch.events.test");
  // Queued before anyone subscribes, so it has to be held until the subscription below. Together
  // with the later post it makes the two names expected.
  center->queueLaunchEvent("com.orvek.setup.done");

  std::vector<std::string> names;
  auto subscription = subscribeToNotificationEvents(
      queue,
      [&](const Event& event) {
        EXPECT_EQ(event.stream, kNotificationEventStream);
        names.push_back(event.name);
      },
      {"com.orvek.setup.done"});
  ASSERT_TRUE(subscription.ok());
  notify::post("com.orvek.setup.done");
  clock.runUntilIdle();
  EXPECT_EQ(names, (std::vector<std::string>{"com.orvek.setup.done", "com.orvek.setup.done"}));

  // Dropping the subscription ends delivery: the next post must leave the count at two.
  subscription.value().reset();
  notify::post("com.orvek.setup.done");
  clock.runUntilIdle();
  EXPECT_EQ(names.size(), 2u);

  EXPECT_FALSE(subscribeToNotificationEvents(queue, nullptr).ok());
  // The center is shared by the whole process, so it is cleared for the tests that follow.
  notify::setCenter(nullptr);
}

// Counts posts of a name seen through a dispatch registration; wait() gives up instead
// of hanging.
class PostCounter {
 public:
  // The callback may run on queue_ as soon as it is registered, even before token_ is assigned. It
  // touches only mutex_, count_ and changed_, which are initialized before this body starts.
  explicit PostCounter(const std::string& name) {
    token_ = notify::registerDispatch(name, queue_, [this](notify::Token) {
                std::lock_guard lock(mutex_);
                ++count_;
                changed_.notify_all();
              }).token;
  }
  ~PostCounter() { notify::cancel(token_); }
  // The count is a total since construction, not since the last wait: waitFor(2) after waitFor(1)
  // needs one more post. It returns at once if the total is already reached, and false after 30 s.
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }
  bool registered() const { return token_ != notify::kInvalidToken; }

 private:
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("launch.counter");
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  notify::Token token_ = notify::kInvalidToken;
};

class LaunchOnDemandTest : public ipc::testing::PrivateBusTest {
 protected:
  // The bus has to be up before a center is created on it; TearDown goes the opposite way,
  // dropping the center before the bus.
  void SetUp() override {
    PrivateBusTest::SetUp();
    notify::setCenter(notify::BusCenter::create());
  }
  void TearDown() override {
    notify::setCenter(nullptr);
    PrivateBusTest::TearDown();
  }
  // Takes a token just long enough to read the state. A state not yet set is expected to read as
  // 0, which the tests use to mean "no daemon so far".
  static std::uint64_t state(const std::string& name) {
    auto token = notify::registerCheck(name);
    auto read = notify::getState(token.token);
    notify::cancel(token.token);
    return read.state;
  }
};

TEST_F(LaunchOnDemandTest, PostedNameStartsTheDaemonWhichThenGetsTheEvent) {
  // Registered before the post, so that the daemon's first event cannot slip by uncounted.
  PostCounter daemonEvents("platform.launch.test.daemon.event");
  ASSERT_TRUE(daemonEvents.registered());
  ASSERT_EQ(state("platform.launch.test.daemon.pid"), 0u) << "the daemon is not running yet";

  ASSERT_EQ(notify::post("platform.launch.test.wake"), notify::StatusCode::Ok);
  ASSERT_TRUE(daemonEvents.waitFor(1));
  auto pid = state("platform.launch.test.daemon.pid");
  ASSERT_NE(pid, 0u);
  EXPECT_NE(pid, static_cast<std::uint64_t>(getpid()));
  // The exe link under /proc names the binary a process runs, which ties the published number to
  // the test daemon and not to some other process.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            std::filesystem::path(LAUNCH_TEST_DAEMON_PATH));
  EXPECT_EQ(state("platform.launch.test.daemon.wake-count"), 1u);

  // Now that it listens, the next post reaches the same process once, through its
  // stream, and starts nothing.
  ASSERT_EQ(notify::post("platform.launch.test.wake"), notify::StatusCode::Ok);
  ASSERT_TRUE(daemonEvents.waitFor(2));
  EXPECT_EQ(state("platform.launch.test.daemon.count"), 2u);
  EXPECT_EQ(state("platform.launch.test.daemon.pid"), pid);
}

// A daemon that dies in the middle of its launch event has not taken it: the notification
// service starts it again, and the new process gets the event.
TEST_F(LaunchOnDemandTest, AnEventTheDaemonDiedWithStartsItAgainWithTheEvent) {
  auto setState = [](const std::string& name, std::uint64_t value) {
    auto token = notify::registerCheck(name);
    auto status = notify::setState(token.token, value);
    notify::cancel(token.token);
    return status;
  };
  // Waits for the condition on the state, with a generous limit.
  auto eventually = [](const std::function<bool()>& condition) { return platform::testing::waitUntil(condition, 30); };
  PostCounter daemonEvents("platform.launch.test.daemon.event");
  ASSERT_TRUE(daemonEvents.registered());
  // Set ahead of the post so that it is in place before the daemon starts. A nonzero "handling"
  // state then gives the process to kill while it is still busy with the event.
  ASSERT_EQ(setState("platform.launch.test.daemon.stall", 1), notify::StatusCode::Ok);

  ASSERT_EQ(notify::post("platform.launch.test.wake"), notify::StatusCode::Ok);
  ASSERT_TRUE(eventually([] { return state("platform.launch.test.daemon.handling") != 0; }));
  const auto first = state("platform.launch.test.daemon.handling");
  // Cleared before the kill: the replacement may start at once, and must not find the stall still
  // set.
  ASSERT_EQ(setState("platform.launch.test.daemon.stall", 0), notify::StatusCode::Ok);
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);

  // Started again by the service alone: nothing was posted since.
  ASSERT_TRUE(daemonEvents.waitFor(1)) << "the event the daemon died with was lost";
  const auto second = state("platform.launch.test.daemon.pid");
  EXPECT_NE(second, first);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(second) + "/exe"),
            std::filesystem::path(LAUNCH_TEST_DAEMON_PATH));
  EXPECT_EQ(state("platform.launch.test.daemon.wake-count"), 1u);
}

}  // namespace
}  // namespace platform::launch
