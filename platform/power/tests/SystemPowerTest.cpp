// Power notices reach each registration on its queue; sleep waits for every answer.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "platform/power/SystemPower.h"

namespace platform::power {
namespace {

// Plays one registered process: it keeps what registration returned, records the message types it
// hears and answers as `allow` says. Callbacks run on `queue` while the test reads on its own
// thread, so `heard` is touched only under `mutex`. The registration holds a raw pointer to the
// listener, so deregister() must come before the listener is destroyed.
struct Listener {
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("power-test");
  IONotificationPortRef port = nullptr;
  io_object_t notifier = 0;
  io_connect_t root = 0;
  bool allow = true;
  std::mutex mutex;
  std::vector<std::uint32_t> heard;

  static void callback(void* refcon, io_service_t, std::uint32_t type, void* argument) {
    auto* self = static_cast<Listener*>(refcon);
    {
      std::lock_guard lock(self->mutex);
      self->heard.push_back(type);
    }
    if (type == kIOMessageSystemHasPoweredOn) return;
    const auto id = reinterpret_cast<std::intptr_t>(argument);
    if (self->allow) {
      IOAllowPowerChange(self->root, id);
    } else {
      IOCancelPowerChange(self->root, id);
    }
  }
  // The queue is set last: a registration without one hears nothing, so `root` is already stored
  // when the first callback needs it for its answer.
  void registerWithQueue() {
    root = IORegisterForSystemPower(this, &port, &Listener::callback, &notifier);
    IONotificationPortSetDispatchQueue(port, queue);
  }
  void deregister() {
    IODeregisterForSystemPower(&notifier);
    IONotificationPortDestroy(port);
    IOServiceClose(root);
  }
  // The queue is serial, so the empty block runs only after the callbacks queued before it,
  // answers included. The list is never cleared, which is why the wake checks below look at
  // back().
  std::vector<std::uint32_t> flush() {
    queue->sync([] {});
    std::lock_guard lock(mutex);
    return heard;
  }
};

TEST(SystemPowerTest, EachRegistrationHearsEveryMessageAndSleepWaitsForAllOfThem) {
  Listener first, second;
  first.registerWithQueue();
  ASSERT_NE(first.root, 0u);
  // The second has no queue yet: it is not asked, so the question does not wait for it.
  second.root = IORegisterForSystemPower(&second, &second.port, &Listener::callback, &second.notifier);
  const auto question = testing::postSystemPowerMessage(kIOMessageCanSystemSleep);
  EXPECT_EQ(first.flush(), std::vector<std::uint32_t>{kIOMessageCanSystemSleep});
  EXPECT_TRUE(second.flush().empty());
  EXPECT_EQ(testing::powerChangeState(question), testing::PowerChangeState::Allowed);

  IONotificationPortSetDispatchQueue(second.port, second.queue);
  // One veto decides the change: `first` allows it and `second` cancels it, and the result is
  // Cancelled whichever queue runs first.
  second.allow = false;
  const auto sleep = testing::postSystemPowerMessage(kIOMessageSystemWillSleep);
  first.flush();
  second.flush();
  EXPECT_EQ(testing::powerChangeState(sleep), testing::PowerChangeState::Cancelled);
  const auto wake = testing::postSystemPowerMessage(kIOMessageSystemHasPoweredOn);
  EXPECT_EQ(first.flush().back(), kIOMessageSystemHasPoweredOn);
  EXPECT_EQ(second.flush().back(), kIOMessageSystemHasPoweredOn);
  EXPECT_EQ(testing::powerChangeState(wake), testing::PowerChangeState::Allowed);

  first.deregister();
  second.deregister();
  EXPECT_EQ(testing::registrationCount(), 0u);
}

TEST(SystemPowerTest, AQuestionLeftUnansweredIsReleasedWhenItsListenerGoes) {
  Listener silent;
  silent.registerWithQueue();
  // Holds the queue, so the question is posted but not yet answered.
  auto hold = std::make_shared<std::promise<void>>();
  auto held = hold->get_future().share();
  silent.queue->async([held] { held.wait(); });
  const auto question = testing::postSystemPowerMessage(kIOMessageSystemWillSleep);
  EXPECT_EQ(testing::powerChangeState(question), testing::PowerChangeState::Waiting);
  silent.deregister();
  EXPECT_EQ(testing::powerChangeState(question), testing::PowerChangeState::Allowed);
  // This must come before flush(), whose empty block is queued behind the held one and would
  // otherwise wait for ever.
  hold->set_value();
  // Deregistered before its turn came: the callback never ran.
  EXPECT_TRUE(silent.flush().empty());
  // IOServiceClose took the connection by value, so `root` still holds the old number, and an
  // answer on it is refused.
  EXPECT_EQ(IOAllowPowerChange(silent.root, question), kIOReturnBadArgument);
}

}  // namespace
}  // namespace platform::power
