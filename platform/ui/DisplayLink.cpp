/*
 * Runs a repeating timer on the main queue and calls the target from it. addToRunLoop() starts the
 * timer, frame() stamps and counts each call, and invalidate() or destruction cancels it.
 */
#include "platform/ui/DisplayLink.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace platform::ui {

std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithTarget(Target target) {
  return std::make_shared<CADisplayLink>(std::move(target));
}

CADisplayLink::~CADisplayLink() {
  if (timer_) timer_->cancel();
}

void CADisplayLink::addToRunLoop() {
  // A second call while running does nothing, and an invalidated link cannot start again.
  if (!valid_ || timer_) return;
  timer_ = dispatch::TimerSource::create(dispatch::Queue::main());
  // A strong capture would form a cycle: link, timer, handler, link.
  std::weak_ptr<CADisplayLink> weak = weak_from_this();
  timer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->frame();
  });
  timer_->scheduleRepeating(duration(), duration());
  timer_->start();
}

void CADisplayLink::frame() {
  if (!valid_ || paused) return;
  timestamp_ = static_cast<double>(dispatch::nowNanoseconds()) / 1e9;
  ++frames_;
  // The target may invalidate the link, and the last owner may let it go meanwhile.
  auto keep = shared_from_this();
  // invalidate() clears target_, so the running call needs its own copy.
  Target target = target_;
  if (target) target(*this);
}

void CADisplayLink::invalidate() {
  valid_ = false;
  if (timer_) timer_->cancel();
  timer_.reset();
  target_ = nullptr;
}

}  // namespace platform::ui
