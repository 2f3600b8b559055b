// The testing driver's waits: runUntil looks after every block and keeps to its time-out.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

// Work that brings the next block each time it runs, as a reload answered at once by a
// failure that asks for another: the queue is never empty while it lasts. It stops by
// itself after kEnough blocks, so that a wait which only ends when the queue runs dry
// still ends, and its count shows that it did not end in time.
constexpr std::size_t kEnough = 2'000'000;

TEST(AppDriverTest, RunUntilSeesEachBlockAndEndsAtItsTimeOutWhileWorkKeepsComing) {
  struct Case {
    const char* name;
    std::size_t doneAfter;  // 0: never done
  } cases[] = {
      {"done after the third block", 3},
      {"never done", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppDriver driver;
    std::size_t runs = 0;
    std::function<void()> next = [&] {
      if (++runs < kEnough) dispatch::Queue::main()->async(next);
    };
    dispatch::Queue::main()->async(next);
    const bool done = driver.runUntil([&] { return c.doneAfter != 0 && runs >= c.doneAfter; }, 0.05);
    if (c.doneAfter != 0) {
      EXPECT_TRUE(done);
      EXPECT_EQ(runs, c.doneAfter) << "seen before the next block ran";
    } else {
      EXPECT_FALSE(done);
      EXPECT_LT(runs, kEnough) << "the wait went on until the work ran out, past its time-out";
    }
  }
}

}  // namespace
}  // namespace platform::ui
