// A one-shot timer on a queue (the main queue by default), on the dispatch clock: it fires
// at most once, never after invalidate(), and knows its interval.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform::stocks {

class OneShotTimer : public std::enable_shared_from_this<OneShotTimer> {
 public:
  static std::shared_ptr<OneShotTimer> schedule(double seconds, std::function<void()> action,
                                                std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::main());
  ~OneShotTimer();
  double interval() const { return interval_; }
  bool isValid() const { return valid_; }
  void invalidate();

  struct Private {};
  OneShotTimer(Private, double seconds) : interval_(seconds) {}

 private:
  double interval_;
  bool valid_ = true;
  std::shared_ptr<void> source_;
};

}  // namespace platform::stocks
