// Real processes on a private bus: the notification service started on demand, and a
// second process that sets states and posts.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/BusCenter.h"
#include "platform/notify/Notify.h"

extern char** environ;

namespace platform::notify {
namespace {

// Counts calls; waitFor() fails the test instead of hanging.
class Counter {
 public:
  void bump() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

int runTool(std::vector<std::string> arguments) {
  std::string path = NOTIFY_TEST_TOOL_PATH;
  std::vector<char*> argv{path.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BusCenterTest : public ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    setCenter(BusCenter::create());
  }
  void TearDown() override {
    setCenter(nullptr);
    PrivateBusTest::TearDown();
  }

  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("notify.bus.test");
};

TEST_F(BusCenterTest, StateSetByAnotherProcessIsReadAfterItExited) {
  ASSERT_EQ(runTool({"set", "com.orvek.test.state", "18446744073709551615"}), 0);
  auto token = registerCheck("com.orvek.test.state");
  ASSERT_TRUE(token.ok()) << statusCodeName(token.status);
  auto read = getState(token.token);
  EXPECT_EQ(read.status, StatusCode::Ok);
  EXPECT_EQ(read.state, UINT64_MAX);
  EXPECT_FALSE(check(token.token)) << "setting a state posts nothing";

  auto unset = registerCheck("com.orvek.test.never-set");
  EXPECT_EQ(getState(unset.token).state, 0u);
}

TEST_F(BusCenterTest, PostOfAnotherProcessReachesTheHandlerAndTheCheck) {
  Counter handled;
  auto dispatch = registerDispatch("com.orvek.test.post", queue_, [&](Token) { handled.bump(); });
  auto checked = registerCheck("com.orvek.test.post");
  auto unrelated = registerCheck("com.orvek.test.unrelated");
  ASSERT_TRUE(dispatch.ok() && checked.ok() && unrelated.ok());

  ASSERT_EQ(runTool({"post", "com.orvek.test.post"}), 0);
  ASSERT_TRUE(handled.waitFor(1));
  EXPECT_TRUE(check(checked.token)) << "the check token's flag is set before the handler is queued";
  EXPECT_FALSE(check(unrelated.token));

  // After the last token of the name is gone the process hears no more of it, and a new
  // registration hears it again.
  cancel(dispatch.token);
  cancel(checked.token);
  Counter again;
  auto renewed = registerDispatch("com.orvek.test.post", queue_, [&](Token) { again.bump(); });
  ASSERT_EQ(post("com.orvek.test.post"), StatusCode::Ok);
  ASSERT_TRUE(again.waitFor(1));
  queue_->sync([] {});
  EXPECT_EQ(handled.count(), 1);
  cancel(renewed.token);
}

TEST_F(BusCenterTest, WithoutTheServiceEveryCallFails) {
  setCenter(BusCenter::create());
  bus_.stop();
  EXPECT_EQ(post("com.orvek.test.any"), StatusCode::Failed);
  auto r = registerCheck("com.orvek.test.any");
  EXPECT_EQ(r.status, StatusCode::Failed);
  EXPECT_EQ(r.token, kInvalidToken) << "a failed registration keeps no token";
  EXPECT_EQ(post(""), StatusCode::InvalidName) << "names are checked before the service is asked";
}

}  // namespace
}  // namespace platform::notify
