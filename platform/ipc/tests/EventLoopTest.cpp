#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/internal/EventLoop.h"

namespace platform::ipc::internal {
namespace {

// A thread's sends made while the loop holds the bus lock, dispatching, are handed to the
// loop rather than left waiting for the lock, and run in the order they were made, before
// the sends the thread makes once the loop is free again.
TEST(EventLoopTest, SendsMadeWhileTheLoopDispatchesAreHandedToItInOrder) {
  auto& loop = EventLoop::shared();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Posted work runs on the loop thread under the bus lock: the loop is busy until released.
  loop.post([&entered, released] {
    entered.set_value();
    released.wait();
  });
  entered.get_future().wait();

  std::mutex mutex;
  std::vector<int> order;
  std::vector<int> ranOnLoop;
  auto send = [&](int n) {
    return [&, n]() -> sd_bus* {
      std::lock_guard lock(mutex);
      order.push_back(n);
      if (loop.onLoopThread()) ranOnLoop.push_back(n);
      return nullptr;
    };
  };
  std::promise<void> returned;
  std::thread sender([&] {
    for (int n = 0; n < 5; ++n) loop.perform(send(n));
    returned.set_value();
  });
  // The bound only keeps a sender that waits for the lock from holding the test for good.
  const bool returnedWhileBusy = returned.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  sender.join();
  EXPECT_TRUE(returnedWhileBusy) << "the sends waited for the loop to let the lock go";

  for (int n = 5; n < 10; ++n) loop.perform(send(n));
  std::promise<void> drained;
  loop.post([&drained] { drained.set_value(); });
  drained.get_future().wait();

  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Those made once it was free may have found it busy again, and been handed to it too.
  ASSERT_GE(ranOnLoop.size(), 5u);
  EXPECT_EQ(std::vector<int>(ranOnLoop.begin(), ranOnLoop.begin() + 5), (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace platform::ipc::internal
