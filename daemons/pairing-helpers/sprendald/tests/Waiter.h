// Holds the first value given to it; wait() fails the test instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace sprendald::testing {

template <typename T>
class Waiter {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (!value_) value_ = std::move(value);
    ready_.notify_all();
  }
  std::optional<T> wait() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return value_.has_value(); })) {
      ADD_FAILURE() << "gave up waiting";
    }
    return value_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  int count_ = 0;
};

}  // namespace sprendald::testing
