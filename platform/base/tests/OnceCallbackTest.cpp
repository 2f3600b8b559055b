/*
 * Checks a callback that runs its function at most once: a call returns true if the function ran
 * and false once the callback is spent or if it was empty.
 */
#include "platform/base/OnceCallback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace platform {
namespace {

TEST(OnceCallbackTest, RunsOnceAndIsSpentByItsFirstCall) {
  int runs = 0;
  std::string last;
  // Move-only captures are fine: the callback is never copied.
  auto token = std::make_unique<int>(7);
  OnceCallback<void(const std::string&)> callback = [&, token = std::move(token)](const std::string& text) {
    ++runs;
    last = text + std::to_string(*token);
  };
  EXPECT_TRUE(callback);
  EXPECT_TRUE(callback("first"));
  EXPECT_FALSE(callback);
  EXPECT_FALSE(callback("second"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(last, "first7");

  // A spent callback stays spent when moved.
  auto moved = std::move(callback);
  EXPECT_FALSE(moved("third"));
  EXPECT_EQ(runs, 1);
}

TEST(OnceCallbackTest, AnEmptyFunctionIsAnEmptyCallback) {
  OnceCallback<void()> none = std::function<void()>{};
  EXPECT_FALSE(none);
  EXPECT_FALSE(none());
}

TEST(OnceCallbackTest, SharedCopiesRunItOnceAndReportTheRepeats) {
  int runs = 0;
  int repeats = 0;
  // The copies share one run: the first call adds 5 to runs, and the other two go to the repeat
  // handler.
  auto shared = OnceCallback<void(int)>::shared([&](int n) { runs += n; }, [&] { ++repeats; });
  auto copy = shared;
  copy(5);
  shared(5);
  copy(5);
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(repeats, 2);
}

}  // namespace
}  // namespace platform
