#include "apps/weather/container/WAAnimation.h"

#include <cmath>

#include "platform/ui/DisplayLink.h"

namespace weather {

// ω0 = √(1000 / 3) and ζ = ω0 / 4: far over-damped, so with A = 1 and B = ω0 the curve starts
// flat at 0 and rises to 1 without overshoot.
WAAnimation::WAAnimation() : w0_(std::sqrt(1000.0 / 3.0)), zeta_(w0_ / 4), B_(w0_) {}

WAAnimation::~WAAnimation() {
  if (link_) link_->invalidate();
}

float WAAnimation::eval(float t) const {
  const double time = t;
  if (zeta_ < 1) {
    const auto damped = static_cast<float>(std::exp(-time * zeta_ * w0_) * (A_ * std::cos(wd_ * time) + B_ * std::sin(wd_ * time)));
    return 1.0f - damped;
  }
  const auto damped = static_cast<float>((A_ + B_ * time) * std::exp(-w0_ * time));
  return 1.0f - damped;
}

float WAAnimation::progressForFraction(float fraction) const {
  return eval(static_cast<float>(static_cast<double>(fraction) * animationDuration_));
}

void WAAnimation::setProgress(float p) {
  // Keep ourselves alive through a delegate that lets go of its last reference.
  auto self = weak_from_this().lock();
  if (auto delegate = delegate_.lock()) delegate->animationDidUpdateProgress(*this, p);
  if (p >= 1.0f) stopAnimation();
}

void WAAnimation::start(double duration, std::function<void()> completion) {
  if (link_) link_->invalidate();
  duration_ = duration;
  completion_ = std::move(completion);
  startTime_ = -1;
  std::weak_ptr<WAAnimation> weak = weak_from_this();
  link_ = platform::ui::CADisplayLink::displayLinkWithTarget([weak](platform::ui::CADisplayLink& link) {
    if (auto self = weak.lock()) self->frame(link.timestamp());
  });
  link_->addToRunLoop();
}

void WAAnimation::frame(double now) {
  if (startTime_ < 0) startTime_ = now;
  const double fraction = duration_ > 0 ? (now - startTime_) / duration_ : 1;
  // The frame at the duration hands exactly 1: the curve itself only comes near it.
  if (fraction >= 1) return setProgress(1.0f);
  setProgress(progressForFraction(static_cast<float>(fraction)));
}

void WAAnimation::stopAnimation() {
  if (!link_) return;
  link_->invalidate();
  link_.reset();
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion();
}

}  // namespace weather
