/*
 * Draws a compass dial as four stacked views and turns them together. CompassView::build creates
 * the children and has to run before a heading, a crosshair offset or a tap arrives, because those
 * paths use the children unchecked. A heading goes from the dial to each child, which places its
 * parts around the shared centre at its next layout. A tap hands one bearing, or kCompassNoBearing
 * for none, to the wedge, the labels and the background. Redrawing the background is put off until
 * updateDisplayIfNeeded finds the dirty flag set.
 */
#include "apps/compass/views/CompassView.h"

#include <cmath>

#include "apps/compass/engine/CompassEngine.h"
#include "apps/compass/views/CompassDevice.h"
#include "platform/ui/Application.h"

namespace compass {
namespace {

using namespace platform::ui;

// Here k is the radius on a dial 320 points wide. With k = 140 and a width of 375 the result is
// 164.06, rounded to 164.
double roundedRadius(double width, double k) { return std::round(width * k / 320); }

double clampedBodySize(double lo, double hi) {
  return std::clamp(UIFont::preferredFontForTextStyle(UIFontTextStyle::Body).pointSize(), lo, hi);
}

// With y growing downward, angles run clockwise from the right: 0 is right, 90 is below and 270 is
// straight above the centre. This is why callers add 270 to put zero at the top.
CGPoint onCircle(CGPoint c, double radius, double degrees) {
  const double a = degrees * kPi / 180;
  return {c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
}

// The north marker: a small red triangle pointing to the centre.
class NorthMarkerView : public UIView {
 public:
  NorthMarkerView() : UIView(CGRect{0, 0, 14, 12}) {}
  std::string className() const override { return "northMarker"; }
  void drawRect(CGContext& ctx, const CGRect&) override {
    UIBezierPath p;
    p.moveToPoint({0, 0});
    p.addLineToPoint({14, 0});
    p.addLineToPoint({7, 12});
    p.closePath();
    ctx.setFillColor(UIColor::colorWithRGBA(1, 0.23, 0.19));
    p.fillInContext(ctx);
  }
};

}  // namespace

double compassFontFactor() { return CompassDevice::usesSmallerFonts() ? 0.85 : 1.0; }

CompassRadii CompassRadii::forWidth(double w) {
  return {roundedRadius(w, 100), roundedRadius(w, 0.95 * 77), roundedRadius(w, 140), roundedRadius(w, 118),
          roundedRadius(w, 63),  roundedRadius(w, 92)};
}

// ---- the wedge

CompassBearingView::CompassBearingView(CGRect frame, const CompassRadii& radii)
    : CompassRotatingView(frame), innerRadius_(radii.wedgeInner), outerRadius_(radii.wedgeOuter) {
  setUserInteractionEnabled(false);
  wedge_ = std::make_shared<CAShapeLayer>();
  wedge_->fillColor = UIColor::colorWithRGBA(1, 0.23, 0.19);
  // Together with the zero position set at layout, this makes the layer's coordinates match the
  // view's, so the path can be built from the view's own bounds.
  wedge_->anchorPoint = {0, 0};
  layer().addSublayer(wedge_);
}

void CompassBearingView::setBearing(double bearing) {
  bearing_ = bearing;
  updateLayer();
  setNeedsLayout();
}

void CompassBearingView::setCompassHeading(double heading) {
  CompassRotatingView::setCompassHeading(heading);
  updateLayer();
}

bool CompassBearingView::showsWedge() const { return bearing_ != kCompassNoBearing && startAngle_ != endAngle_; }

void CompassBearingView::updateLayer() {
  const double start = 3 * kPi / 2;
  double end = start;
  if (bearing_ != kCompassNoBearing) {
    double turn = std::fmod(angle(), 2 * kPi);
    end = unwrapRadiansNear(start + bearing_ * kPi / 180 + turn, start);
  }
  // Movements of up to 0.001 radians are ignored to spare a layout. The second test still catches
  // the end angle reaching or leaving the start exactly, since showsWedge compares the two for
  // equality: going from start + 0.0005 to start must still clear the wedge.
  if (std::abs(end - endAngle_) > 0.001 || (end == start) != (endAngle_ == start)) {
    endAngle_ = end;
    setNeedsLayout();
  }
  startAngle_ = start;
}

void CompassBearingView::layoutSubviews() {
  const CGRect b = bounds();
  wedge_->bounds = {0, 0, b.width(), b.height()};
  wedge_->position = {0, 0};
  if (!showsWedge()) {
    // Without this the last wedge would stay on screen after the bearing is released.
    wedge_->path.reset();
    return;
  }
  const CGPoint c{b.midX(), b.midY()};
  UIBezierPath p;
  // The outline runs along the inner arc, steps out to the outer radius and returns along the
  // outer arc in the opposite direction. Both direction flags come from the same comparison, so
  // the wedge opens to either side of the top. Equal angles never get here.
  p.addArc(c, innerRadius_, startAngle_, endAngle_, startAngle_ < endAngle_);
  p.addLineToPoint(onCircle(c, outerRadius_, endAngle_ * 180 / kPi));
  p.addArc(c, outerRadius_, endAngle_, startAngle_, startAngle_ >= endAngle_);
  p.closePath();
  wedge_->path = p;
}

// ---- the north marker

void CompassTriangleView::ensureMarker() {
  if (marker_) return;
  marker_ = std::make_shared<NorthMarkerView>();
  addSubview(marker_);
}

void CompassTriangleView::setTriangleRadius(double r) {
  radius_ = r;
  setNeedsLayout();
}

void CompassTriangleView::setCompassHeading(double heading) {
  CompassRotatingView::setCompassHeading(heading);
  ensureMarker();
  setNeedsLayout();
}

void CompassTriangleView::layoutSubviews() {
  ensureMarker();
  const CGRect b = bounds();
  // Truncation moves the marker in whole degrees. A compassHeading() of 100 gives 370, then 10;
  // the rotation below is then 10 - 270 = -260 degrees, the same turn as 100.
  const double a = std::fmod(std::trunc(compassHeading() + 270), 360.0);
  marker_->setCenter(onCircle({b.midX(), b.midY()}, radius_, a));
  // Its point toward the centre.
  marker_->setTransform(CGAffineTransform::makeRotation((a - 270) * kPi / 180));
}

// ---- letters and the bearing number

void CompassLabelsView::ensureLabels() {
  // The filled map doubles as the sign that the labels exist, so repeated calls add no second set.
  if (!directions_.empty()) return;
  const double factor = compassFontFactor();
  const double width = UIScreen::mainScreen().bounds().width();
  for (const char* letter : {"N", "S", "E", "W"}) {
    auto label = std::make_shared<UILabel>(CGRect{0, 0, 30, 30});
    label->setText(letter);
    label->setTextColor(UIColor::whiteColor());
    label->setTextAlignment(NSTextAlignment::Center);
    label->setBackgroundColor(UIColor::clearColor());
    label->setAdjustsFontSizeToFitWidth(true);
    // The device factor is applied after rounding, so the size may be fractional. A body size of
    // 17 is raised to 21, becomes 24.6 and then 25 on a 375-point screen, and 21.25 with the
    // factor 0.85.
    label->setFont(UIFont::systemFontOfSize(std::round(clampedBodySize(21, 30) * width / 320) * factor));
    directions_[letter] = label;
    addSubview(label);
  }
}

UILabel* CompassLabelsView::directionLabel(const std::string& letter) {
  ensureLabels();
  auto it = directions_.find(letter);
  return it == directions_.end() ? nullptr : it->second.get();
}

UILabel* CompassLabelsView::bearingLabel() {
  if (!bearingLabel_) {
    bearingLabel_ = std::make_shared<UILabel>();
    bearingLabel_->setTextColor(UIColor::whiteColor());
    bearingLabel_->setTextAlignment(NSTextAlignment::Center);
    bearingLabel_->setFont(UIFont::boldSystemFontOfSize(std::round(clampedBodySize(16, 30) * UIScreen::mainScreen().bounds().width() / 320)));
    bearingLabel_->setAlpha(0);
    addSubview(bearingLabel_);
  }
  return bearingLabel_.get();
}

void CompassLabelsView::setDirectionLabelRadius(double r) {
  directionRadius_ = r;
  setNeedsLayout();
}

void CompassLabelsView::setBearingAnimated(double bearing, bool animated) {
  bearing_ = bearing;
  // On release the old text is left in place, so the number stays readable while it fades out.
  if (bearing_ != kCompassNoBearing) {
    UILabel* label = bearingLabel();
    label->setText(std::to_string(static_cast<long long>(std::trunc(bearing_))));
    label->sizeToFit();
    setNeedsLayout();
  }
  updateVisibility(animated);
}

void CompassLabelsView::updateVisibility(bool animated) {
  UILabel* label = bearingLabel();
  const bool has = bearing_ != kCompassNoBearing;
  const double target = has ? 1 : 0;
  // The label's alpha is the record of whether it is shown, which is why it is created with alpha
  // 0. Replacing one bearing by another changes the text but starts no new fade.
  if ((!has && label->alpha() == 0) || (has && label->alpha() != 0)) return;
  label->setAlpha(has ? 0 : 1);
  // The weak pointer keeps a pending animation from extending the label's life; if the label is
  // gone, nothing happens.
  std::weak_ptr<UIView> weak = label->shared_from_this();
  auto apply = [weak, target] {
    if (auto l = weak.lock()) l->setAlpha(target);
  };
  if (animated) UIView::animateWithDuration(0.2, apply, {});
  else apply();
}

void CompassLabelsView::setCompassHeading(double heading) {
  CompassRotatingView::setCompassHeading(heading);
  setNeedsLayout();
}

void CompassLabelsView::layoutSubviews() {
  ensureLabels();
  const CGRect b = bounds();
  const CGPoint c{b.midX(), b.midY()};
  const double h = compassHeading();
  if (bearing_ != kCompassNoBearing && bearingLabel_)
    bearingLabel_->setCenter(onCircle(c, bearingRadius_, std::fmod(h + bearing_ + 270, 360)));
  const std::pair<const char*, double> places[] = {{"N", 0}, {"E", 90}, {"S", 180}, {"W", 270}};
  // Relies on ensureLabels above, as a missing letter would be inserted here as a null pointer and
  // then used. At compassHeading() 0, N lands at 270 (top), E at 0 (right), S at 90 (bottom) and W
  // at 180 (left).
  for (const auto& [letter, offset] : places) directions_[letter]->setCenter(onCircle(c, directionRadius_, std::fmod(h + offset + 270, 360)));
}

// ---- the dial

CompassView::CompassView(CGRect frame) : CompassRotatingView(frame) {}

void CompassView::build() {
  const CGRect b = bounds();
  const CompassRadii radii = CompassRadii::forWidth(frame().width());
  background_ = std::make_shared<CompassBackgroundView>(b, true);
  background_->setTicRadius(radii.tic);
  bearingView_ = std::make_shared<CompassBearingView>(b, radii);
  labels_ = std::make_shared<CompassLabelsView>(b);
  labels_->setDirectionLabelRadius(radii.letters);
  labels_->setBearingLabelRadius(radii.bearingNumber);
  triangle_ = std::make_shared<CompassTriangleView>(b);
  triangle_->setTriangleRadius(radii.marker);
  // The children take no touches, which leaves the tap to the dial's own recognizer.
  for (UIView* v : std::initializer_list<UIView*>{background_.get(), bearingView_.get(), labels_.get(), triangle_.get()})
    v->setUserInteractionEnabled(false);
  addSubview(background_);
  addSubview(bearingView_);
  addSubview(labels_);
  addSubview(triangle_);
  setAccessibilityIdentifier("compass-dial");
  // The view holds the recognizer, so a strong pointer in its handler would form a cycle and keep
  // the dial alive forever.
  std::weak_ptr<UIView> weak = shared_from_this();
  addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak](UIGestureRecognizer&) {
    if (auto self = std::dynamic_pointer_cast<CompassView>(weak.lock())) self->tappedCompass();
  }));
  // Gives the children a first heading and marks the display dirty, so the next
  // updateDisplayIfNeeded draws the background.
  setCompassHeading(0);
}

void CompassView::setCompassHeading(double heading) {
  // Implicit layer animations are turned off so that the parts do not glide behind a new heading.
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  background_->setCompassHeading(heading);
  labels_->setCompassHeading(heading);
  triangle_->setCompassHeading(heading);
  bearingView_->setCompassHeading(heading);
  CATransaction::commit();
  CompassRotatingView::setCompassHeading(heading);
  heading_ = heading;
  needsDisplay_ = true;
}

void CompassView::setCrosshairOffset(CGSize offset) {
  if (background_->setCrosshairOffset(offset)) needsDisplay_ = true;
}

void CompassView::updateDisplayIfNeeded() {
  // Several heading changes between two calls cost only one redraw.
  if (!needsDisplay_) return;
  background_->updateDisplay();
  needsDisplay_ = false;
}

void CompassView::tappedCompass() {
  hasBearing_ = !hasBearing_;
  // Truncated once here, so the wedge, the number and the background get the same whole degree:
  // 123.9 locks 123.
  const double b = hasBearing_ ? std::trunc(heading_) : kCompassNoBearing;
  bearingView_->setBearing(b);
  labels_->setBearingAnimated(b, true);
  background_->setBearing(b);
}

void CompassView::layoutSubviews() {
  const CGRect b = bounds();
  // Layout may come before build, when these pointers are still null.
  for (UIView* v : std::initializer_list<UIView*>{background_.get(), bearingView_.get(), labels_.get(), triangle_.get()})
    if (v) v->setCenter({b.midX(), b.midY()});
}

}  // namespace compass
