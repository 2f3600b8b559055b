#include "platform/stocks/Timer.h"

#include "platform/dispatch/Source.h"

namespace platform::stocks {

std::shared_ptr<OneShotTimer> OneShotTimer::schedule(double seconds, std::function<void()> action,
                                                     std::shared_ptr<dispatch::Queue> queue) {
  auto timer = std::make_shared<OneShotTimer>(Private{}, seconds);
  auto source = dispatch::TimerSource::create(std::move(queue));
  std::weak_ptr<OneShotTimer> weak = timer;
  source->setEventHandler([weak, action = std::move(action)] {
    auto self = weak.lock();
    if (!self || !self->valid_) return;
    self->invalidate();
    action();
  });
  source->scheduleOnce(seconds < 0 ? 0 : seconds);
  source->start();
  timer->source_ = source;
  return timer;
}

OneShotTimer::~OneShotTimer() { invalidate(); }

void OneShotTimer::invalidate() {
  valid_ = false;
  if (auto source = std::static_pointer_cast<dispatch::TimerSource>(source_)) source->cancel();
  source_.reset();
}

}  // namespace platform::stocks
