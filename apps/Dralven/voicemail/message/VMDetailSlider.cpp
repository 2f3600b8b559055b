#include "apps/Dralven/voicemail/message/VMDetailSlider.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dralven::vm {

namespace ui = platform::ui;

namespace {
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
}

VMDetailSlider::VMDetailSlider() {
  minimumValue = 0;
  maximumValue = 1;
}

void VMDetailSlider::setMaximumTime(double seconds) {
  if (tracking_) return;
  if (std::isnan(seconds)) seconds = 0;
  if (std::fabs(seconds - maximumTime_) <= kEpsilon) return;
  maximumTime_ = seconds;
}

void VMDetailSlider::setElapsedTime(double seconds, bool animated, bool force) {
  if (tracking_ && !force) return;
  if (std::isnan(seconds)) seconds = 0;
  if (std::fabs(seconds - elapsedTime_) <= kEpsilon) return;
  elapsedTime_ = std::min(std::max(seconds, minimumTime()), maximumTime_);
  setValue(maximumTime_ > 0 ? static_cast<float>(elapsedTime_ / maximumTime_) : 0.f, animated);
}

ui::CGRect VMDetailSlider::thumbHitRect() const {
  const ui::CGRect track = trackRect();
  const double x = track.minX() + std::clamp(static_cast<double>(value()), 0.0, 1.0) * track.width();
  const ui::CGRect thumb{x - kThumbSide / 2, track.midY() - kThumbSide / 2, kThumbSide, kThumbSide};
  return thumb.insetBy(-kThumbHitOutset, -kThumbHitOutset);
}

void VMDetailSlider::scrubTo(double x) {
  const ui::CGRect track = trackRect();
  const double f = track.width() > 0 ? std::clamp((x - track.minX()) / track.width(), 0.0, 1.0) : 0;
  setElapsedTime(f * maximumTime_, false, true);
  if (continuous) sendActionsForControlEvents(ui::UIControlEventValueChanged);
  if (delegate) delegate->detailSliderDidChangeElapsedTime(*this, elapsedTime_);
}

void VMDetailSlider::touchesBegan(const ui::UITouch& t) {
  // Away from the thumb the touch is not taken: the position stays.
  if (!isEnabled() || !thumbHitRect().contains(t.locationInView(this))) return;
  ui::UIControl::touchesBegan(t);
  tracking_ = true;
  if (delegate) delegate->detailSliderTrackingDidBegin(*this);
}

void VMDetailSlider::touchesMoved(const ui::UITouch& t) {
  if (!tracking_) return;
  scrubTo(t.locationInView(this).x);
}

void VMDetailSlider::touchesEnded(const ui::UITouch& t) {
  if (!tracking_) return;
  scrubTo(t.locationInView(this).x);
  if (!continuous) sendActionsForControlEvents(ui::UIControlEventValueChanged);
  tracking_ = false;
  setHighlighted(false);
  if (delegate) delegate->detailSliderTrackingDidEnd(*this);
}

void VMDetailSlider::touchesCancelled(const ui::UITouch& t) {
  if (!tracking_) return;
  ui::UIControl::touchesCancelled(t);
  tracking_ = false;
  if (delegate) delegate->detailSliderTrackingDidCancel(*this);
}

}  // namespace dralven::vm
