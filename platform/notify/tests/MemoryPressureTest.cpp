// The memory-pressure source on the in-process centre, its queue run by a manual clock so
// that several posts can land before a handler call runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/MemoryPressure.h"

namespace platform::notify {
namespace {

TEST(MemoryPressureSourceTest, EachChangeToAWatchedLevelIsToldOnceEvenWhenPostsLandTogether) {
  struct Case {
    const char* name;
    // Each inner list is posted at once; the queue runs after each.
    std::vector<std::vector<std::uint64_t>> rounds;
    std::vector<std::uint64_t> told;
  };
  const std::uint64_t N = kMemoryPressureNormal, W = kMemoryPressureWarning, C = kMemoryPressureCritical;
  const Case cases[] = {
      {"a warning alone", {{W}}, {W}},
      {"the normal level alone", {{N}}, {}},
      // The normal post's call runs after the warning's level was set: it reads a warning.
      {"normal then warning before the queue runs", {{N, W}}, {W}},
      {"warning then critical before the queue runs", {{W, C}}, {C}},
      {"warning, back to normal, warning again", {{W}, {N}, {W}}, {W, W}},
      {"warning then critical, each in time", {{W}, {C}}, {W, C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::testing::ManualClock clock;
    auto center = useInProcess();
    auto queue = dispatch::Queue::serial("memory-pressure.test");
    std::vector<std::uint64_t> told;
    auto source = MemoryPressureSource::create(kMemoryPressureWarning | kMemoryPressureCritical, queue,
                                               [&](std::uint64_t level) { told.push_back(level); });
    ASSERT_TRUE(source);
    for (const auto& round : c.rounds) {
      for (std::uint64_t level : round) ASSERT_EQ(postMemoryPressure(level), StatusCode::Ok);
      clock.runUntilIdle();
    }
    EXPECT_EQ(told, c.told);
    source.reset();
    setCenter(nullptr);
  }
}

}  // namespace
}  // namespace platform::notify
