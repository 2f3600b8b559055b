// The device-finding service on a fresh device root: its answers by the device settings,
// on its own queue, and what it keeps of what it was asked to do.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/devicefinding/SKWPManager.h"

namespace platform::devicefinding {
namespace {

// An answer that comes on another thread, and the thread it came on.
template <class T>
class Answer {
 public:
  // The value and its thread are stored under one lock, so a waiter that sees the value can also
  // read the matching thread.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
  }
  // Gives an empty optional on timeout. The predicate is tested before sleeping, so an answer that
  // came before the wait is not missed.
  std::optional<T> wait(double seconds = 30) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return value_.has_value(); });
    return value_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  std::thread::id thread_;
};

// The assertion is fatal only to this helper; a calling test goes on after a failure.
void set(const char* key, Value value) {
  ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), kSKWPSettingsDomain).ok());
}

TEST(SKWPManagerTest, TheQueriesAnswerBySettingsOnTheServicesQueue) {
  struct Case {
    const char* name;
    // Empty means the key is not written at all, which is a different case from writing false.
    std::optional<bool> enabled, allowed;
    std::int64_t state;
    bool supported;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, SKWPStateDisabled, false},
      {"on and allowed", true, true, SKWPStateEnabled, true},
      {"off, allowed", false, true, SKWPStateDisabled, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so that the settings of the one before do not leak in.
    testing::TemporaryDeviceRoot root;
    if (c.enabled) set("DeviceLocatorEnabled", Value(*c.enabled));
    if (c.allowed) set("MarkAsMissingAllowed", Value(*c.allowed));
    set("AnswerDelay", Value(0.05));
    // The callbacks hold these by reference, so the waits below have to come before the round
    // ends.
    Answer<std::int64_t> state;
    Answer<bool> supported;
    // An error becomes -1, which is no case's expected state, so it fails the comparison.
    SKWPManager::sharedInstance().stateWithCompletion(
        [&state](std::int64_t s, const std::optional<Error>& error) { state.set(error ? -1 : s); });
    SKWPManager::sharedInstance().markAsMissingSupportedForPairedDeviceWithUDID(
        "5C1A-0001", [&supported](bool s, const std::optional<Error>&) { supported.set(s); });
    EXPECT_EQ(state.wait(), c.state);
    EXPECT_EQ(supported.wait(), c.supported);
    // Means something only after wait() has given a value: a thread id never set would differ from
    // this one too.
    EXPECT_NE(state.thread(), std::this_thread::get_id());
  }
}

TEST(SKWPManagerTest, ASilentServiceNeverAnswers) {
  testing::TemporaryDeviceRoot root;
  set("DeviceLocatorEnabled", Value(true));
  set("Silent", Value(true));
  // Shared and captured by value, unlike above: no answer is expected here, so a late one must
  // still find its target after the test has returned.
  auto state = std::make_shared<Answer<std::int64_t>>();
  SKWPManager::sharedInstance().stateWithCompletion(
      [state](std::int64_t s, const std::optional<Error>&) { state->set(s); });
  EXPECT_FALSE(state->wait(0.3).has_value());
}

TEST(SKWPManagerTest, EnablingTurnsDeviceFindingOnInItsContextUnlessItFails) {
  {
    // The inner scope ends this root before the next is made, so the failing case starts without
    // the values written here.
    testing::TemporaryDeviceRoot root;
    // The result is an optional error, so false means that enabling worked; in the failing case
    // below, true means an error came back.
    EXPECT_FALSE(SKWPManager::sharedInstance().enableInContext(SKWPEnableContextVazudaPairing));
    EXPECT_TRUE(UserDefaults().getAppBooleanValue("DeviceLocatorEnabled", kSKWPSettingsDomain));
    EXPECT_EQ(UserDefaults().copyAppValue("EnabledInContext", kSKWPSettingsDomain).int64Value(), 6);
  }
  testing::TemporaryDeviceRoot root;
  set("EnableFails", Value(true));
  EXPECT_TRUE(SKWPManager::sharedInstance().enableInContext(SKWPEnableContextVazudaPairing));
  EXPECT_FALSE(UserDefaults().getAppBooleanValue("DeviceLocatorEnabled", kSKWPSettingsDomain));
}

// A device action needs the account's token; each one done is kept in order, in its list.
TEST(SKWPManagerTest, DeviceActionsNeedATokenAndAreKeptInOrder) {
  testing::TemporaryDeviceRoot root;
  auto act = [](bool missing, const std::string& udid, const std::string& token) {
    Answer<std::optional<Error>> done;
    auto completion = [&done](const std::optional<Error>& error) { done.set(error); };
    if (missing) SKWPManager::sharedInstance().markPairedDeviceAsMissing(udid, token, completion);
    else SKWPManager::sharedInstance().disableActivationLockForPairedDevice(udid, token, completion);
    auto answer = done.wait();
    // Two levels of optional: the outer is empty when no answer came in time, the inner holds the
    // error. Only an answer without an error counts as done.
    return answer.has_value() && !answer->has_value();
  };
  EXPECT_FALSE(act(true, "5C1A-0001", ""));
  EXPECT_TRUE(act(true, "5C1A-0002", "t-1"));
  EXPECT_TRUE(act(false, "5C1A-0003", "t-2"));
  EXPECT_TRUE(act(true, "5C1A-0004", "t-3"));
  // The device ending in 0001 is absent because its action had no token, and 0003 went to the
  // other list.
  EXPECT_EQ(SKWPManager::missingDevices(), (std::vector<std::string>{"5C1A-0002", "5C1A-0004"}));
  EXPECT_EQ(SKWPManager::lockReleasedDevices(), std::vector<std::string>{"5C1A-0003"});
}

}  // namespace
}  // namespace platform::devicefinding
