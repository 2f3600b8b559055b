#include "platform/dispatch/PersistentTimer.h"

#include "platform/dispatch/Source.h"

namespace platform::dispatch {

std::shared_ptr<PersistentTimer> PersistentTimer::create(double intervalSeconds, std::string serviceIdentifier,
                                                         Block action) {
  return std::make_shared<PersistentTimer>(Private{}, intervalSeconds, std::move(serviceIdentifier),
                                           std::move(action));
}

PersistentTimer::PersistentTimer(Private, double intervalSeconds, std::string serviceIdentifier, Block action)
    : interval_(intervalSeconds),
      serviceIdentifier_(std::move(serviceIdentifier)),
      action_(std::make_shared<Block>(std::move(action))) {}

PersistentTimer::~PersistentTimer() {
  if (timer_) timer_->cancel();
}

void PersistentTimer::setMinimumEarlyFireProportion(double proportion) {
  std::lock_guard lock(mutex_);
  earlyFireProportion_ = proportion;
}

double PersistentTimer::minimumEarlyFireProportion() const {
  std::lock_guard lock(mutex_);
  return earlyFireProportion_;
}

void PersistentTimer::schedule(const std::shared_ptr<Queue>& queue) {
  auto timer = TimerSource::create(queue);
  std::weak_ptr<PersistentTimer> weak = weak_from_this();
  std::weak_ptr<TimerSource> weakTimer = timer;
  timer->setEventHandler([weak, weakTimer] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<Block> action;
    std::shared_ptr<TimerSource> fired;
    {
      std::lock_guard lock(self->mutex_);
      // Only the timer of the latest schedule() counts.
      if (!self->valid_ || self->timer_ != weakTimer.lock()) return;
      self->valid_ = false;
      fired = std::move(self->timer_);
      action = self->action_;
    }
    if (action && *action) (*action)();
  });
  std::shared_ptr<TimerSource> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(timer_);
    timer_ = timer;
    valid_ = true;
    fireDate_ = platform::Date::now().addingSeconds(interval_);
  }
  if (previous) previous->cancel();
  timer->scheduleOnce(interval_);
  timer->start();
}

void PersistentTimer::invalidate() {
  std::shared_ptr<TimerSource> timer;
  {
    std::lock_guard lock(mutex_);
    valid_ = false;
    fireDate_.reset();
    timer = std::move(timer_);
  }
  if (timer) timer->cancel();
}

bool PersistentTimer::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

std::optional<platform::Date> PersistentTimer::fireDate() const {
  std::lock_guard lock(mutex_);
  return fireDate_;
}

}  // namespace platform::dispatch
