/*
 * Runs an action once after a delay, by way of a dispatch timer source. The timer owns the source
 * while the source's handler refers back to it only weakly, so dropping the last reference to a
 * timer cancels it.
 */
#include "platform/stocks/Timer.h"

#include "platform/dispatch/Source.h"

namespace platform::stocks {

std::shared_ptr<OneShotTimer> OneShotTimer::schedule(double seconds, std::function<void()> action,
                                                     std::shared_ptr<dispatch::Queue> queue) {
  auto timer = std::make_shared<OneShotTimer>(Private{}, seconds);
  auto source = dispatch::TimerSource::create(std::move(queue));
  std::weak_ptr<OneShotTimer> weak = timer;
  auto shared = std::make_shared<std::function<void()>>(std::move(action));
  source->setEventHandler([weak, shared] {
    auto self = weak.lock();
    if (!self || !self->valid_) return;
    // The action may drop the timer (and with it the source running this handler).
    auto keep = self->source_;
    // This copy keeps the action alive whatever becomes of the handler's captures, and because
    // invalidate() comes before the run, the action already sees isValid() as false.
    auto run = shared;
    self->invalidate();
    (*run)();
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
