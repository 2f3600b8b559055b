/*
 * Turns a touch on the slider's thumb into a playback time, and draws the bar and the thumb at
 * that time. The touch handlers pass an accepted touch to the scrub controller, which maps its x
 * to seconds and calls back into the slider; the slider stores the time, moves its value and tells
 * its listeners. The controller's tracking flag is the one record that a finger holds the thumb,
 * and both time setters consult it. The maximum has to be set before an elapsed time, because the
 * elapsed time is clamped to it.
 */
#include "apps/Dralven/voicemail/message/VMDetailSlider.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dralven::vm {

namespace ui = platform::ui;

namespace {

// From 2 up, two different doubles lie further apart than this, so for such times the comparisons
// below amount to a test for equality.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

bool accessibleSize(const ui::UITraitCollection& traits) { return ui::isAccessibilityCategory(traits.preferredContentSizeCategory); }

}  // namespace

// ---- the scrub controller

void MPDetailScrubController::report(const ui::UITouch& touch) {
  // With a track that starts at 10 and is 200 wide, a touch at x = 60 gives 0.25, which is 15 s of
  // a 60 s duration. Past either end the fraction is held to 0 or 1, and a track without width
  // gives 0 instead of a division by zero.
  const ui::CGRect track = slider_.trackRect();
  const double x = touch.locationInView(&slider_).x;
  const double f = track.width() > 0 ? std::clamp((x - track.minX()) / track.width(), 0.0, 1.0) : 0;
  // An infinite or not-a-number duration counts as 0; multiplied as it is, it would send a time
  // that is no usable position.
  const double length = std::isfinite(duration) && duration > 0 ? duration : 0;
  if (delegate) delegate->detailScrubControllerDidChangeValue(*this, static_cast<float>(f * length));
}

bool MPDetailScrubController::beginTrackingWithTouch(const ui::UITouch&) {
  // No position is reported here, so taking the thumb off its centre does not move it; the first
  // movement does.
  tracking_ = true;
  return true;
}

bool MPDetailScrubController::continueTrackingWithTouch(const ui::UITouch& touch) {
  if (!tracking_) return false;
  report(touch);
  return true;
}

void MPDetailScrubController::endTrackingWithTouch(const ui::UITouch& touch) {
  if (!tracking_) return;
  // Where the finger lifts is the last position, no longer under the finger.
  tracking_ = false;
  report(touch);
}

// Nothing is reported, so the slider keeps the time of the last movement; it does not go back to
// where the drag began.
void MPDetailScrubController::cancelTracking() { tracking_ = false; }

// ---- the slider

VMDetailSlider::VMDetailSlider() {
  minimumValue = 0;
  maximumValue = 1;
  scrubController_.delegate = this;
  scrubController_.detailedScrubbingEnabled = false;
  // Set before the images are made: both are sized by this flag.
  accessibilityConstraintsEnabled_ = accessibleSize(traitCollection());
  updateThumbImage();
  updateTrackImages();
}

void VMDetailSlider::setMaximumTime(double seconds) {
  if (isTracking()) return;
  // Comparisons with a not-a-number are false, so without this it would pass the test below and be
  // stored.
  if (std::isnan(seconds)) seconds = 0;
  if (std::fabs(seconds - maximumTime_) <= kEpsilon) return;
  maximumTime_ = seconds;
  scrubController_.duration = seconds;
}

void VMDetailSlider::setElapsedTime(double seconds, bool animated, bool force) {
  if (isTracking() && !force) return;
  if (std::isnan(seconds)) seconds = 0;
  if (std::fabs(seconds - elapsedTime_) <= kEpsilon) return;
  // With a maximum of 60, a request for 75 stores 60 and a value of 1. While the maximum is still
  // 0, a positive time is stored as 0.
  elapsedTime_ = std::min(std::max(seconds, minimumTime()), maximumTime_);
  setValue(maximumTime_ > 0 ? static_cast<float>(elapsedTime_ / maximumTime_) : 0.f, animated);
}

void VMDetailSlider::detailScrubControllerDidChangeValue(MPDetailScrubController&, float seconds) {
  // Forced, because a movement arrives while tracking is on and would be dropped. The time comes
  // as a float, which can round to just above the maximum; the clamp takes that off. At the lift
  // tracking is already off, so a slider that is not continuous sends its value-changed action
  // then and not during the drag.
  setElapsedTime(seconds, false, true);
  // The player follows the finger through the value-changed actions, then the delegate.
  if (continuous || !isTracking()) sendActionsForControlEvents(ui::UIControlEventValueChanged);
  if (delegate) delegate->detailSliderDidChangeElapsedTime(*this, elapsedTime_);
}

ui::CGRect VMDetailSlider::thumbHitRect() const {
  const ui::CGRect track = trackRect();
  const double side = thumbSide();
  const double x = track.minX() + std::clamp(static_cast<double>(value()), 0.0, 1.0) * track.width();
  const ui::CGRect thumb{x - side / 2, track.midY() - side / 2, side, side};
  // Negative insets grow the rectangle: a thumb of 6 takes touches in a square of 36, one of 12 in
  // a square of 42.
  return thumb.insetBy(-kThumbHitOutset, -kThumbHitOutset);
}

void VMDetailSlider::updateThumbImage() {
  const double side = thumbSide();
  ui::UIGraphicsBeginImageContextWithOptions({side, side}, false, 0);
  if (ui::CGContext* ctx = ui::UIGraphicsGetCurrentContext()) {
    ctx->setFillColor(ui::UIColor::systemGrayColor());
    ui::UIBezierPath::bezierPathWithRoundedRect({0, 0, side, side}, side / 2).fillInContext(*ctx);
  }
  thumbImage_ = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  setNeedsDisplay();
}

void VMDetailSlider::updateTrackImages() {
  // One faint rounded square for both tracks, stretched between caps of a third of its side.
  const double side = accessibilityConstraintsEnabled_ ? 6 : 3;
  ui::UIGraphicsBeginImageContextWithOptions({side, side}, false, 0);
  if (ui::CGContext* ctx = ui::UIGraphicsGetCurrentContext()) {
    ctx->setFillColor(ui::UIColor::colorWithRGBA(0, 0, 0, 0.1));
    ui::UIBezierPath::bezierPathWithRoundedRect({0, 0, side, side}, side / 3).fillInContext(*ctx);
  }
  std::shared_ptr<ui::UIImage> image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  // The caps are as wide as the corner radius, so stretching the image leaves the corners in
  // shape: a side of 3 has caps of 1 and a middle of 1 that stretches.
  const double cap = side / 3;
  if (image) image = image->resizableImageWithCapInsets({cap, cap, cap, cap});
  minimumTrackImage_ = image;
  maximumTrackImage_ = image;
  setNeedsDisplay();
}

void VMDetailSlider::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  UISlider::traitCollectionDidChange(previous);
  const ui::UITraitCollection now = traitCollection();
  if (now.preferredContentSizeCategory == previous.preferredContentSizeCategory) return;
  const bool accessible = accessibleSize(now);
  // A change between two sizes on the same side of the boundary needs no new images.
  if (accessible == accessibilityConstraintsEnabled_) return;
  accessibilityConstraintsEnabled_ = accessible;
  updateThumbImage();
  updateTrackImages();
  setNeedsLayout();
}

void VMDetailSlider::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  const ui::CGRect track = trackRect();
  // The same sides as in updateTrackImages; the two have to change together.
  const double trackSide = accessibilityConstraintsEnabled_ ? 6 : 3;
  const ui::CGRect bar{track.minX(), track.midY() - trackSide / 2, track.width(), trackSide};
  const double x = track.minX() + std::clamp(static_cast<double>(value()), 0.0, 1.0) * track.width();
  // The bar is split at the thumb's centre: at value 0.25 on a track 200 wide, 50 go to the left
  // image and 150 to the right. A part without width is skipped.
  if (minimumTrackImage_ && x > bar.minX()) minimumTrackImage_->drawInRect(ctx.cairo(), {bar.minX(), bar.minY(), x - bar.minX(), bar.height()});
  if (maximumTrackImage_ && bar.maxX() > x) maximumTrackImage_->drawInRect(ctx.cairo(), {x, bar.minY(), bar.maxX() - x, bar.height()});
  const double side = thumbSide();
  if (thumbImage_) thumbImage_->drawInRect(ctx.cairo(), {x - side / 2, track.midY() - side / 2, side, side});
}

void VMDetailSlider::touchesBegan(const ui::UITouch& t) {
  // Away from the thumb the touch is not taken: the position stays, nothing is told.
  if (!isEnabled() || !thumbHitRect().contains(t.locationInView(this))) return;
  // Tracking starts before the base class handles the touch, so whatever that sets off already
  // finds isTracking() true.
  if (!scrubController_.beginTrackingWithTouch(t)) return;
  ui::UIControl::touchesBegan(t);
  if (delegate) delegate->detailSliderTrackingDidBegin(*this);
}

void VMDetailSlider::touchesMoved(const ui::UITouch& t) {
  if (!isTracking()) return;
  scrubController_.continueTrackingWithTouch(t);
}

void VMDetailSlider::touchesEnded(const ui::UITouch& t) {
  if (!isTracking()) return;
  // This reports the last position, so the delegate hears of the final time before it hears that
  // tracking ended.
  scrubController_.endTrackingWithTouch(t);
  setHighlighted(false);
  setNeedsDisplay();
  if (delegate) delegate->detailSliderTrackingDidEnd(*this);
}

void VMDetailSlider::touchesCancelled(const ui::UITouch& t) {
  if (!isTracking()) return;
  scrubController_.cancelTracking();
  ui::UIControl::touchesCancelled(t);
  setNeedsDisplay();
  if (delegate) delegate->detailSliderTrackingDidCancel(*this);
}

}  // namespace dralven::vm
