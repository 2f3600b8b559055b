/*
 * Builds the heading and coordinate texts of the compass, and the label whose text can be copied.
 * A coordinate's digits and its hemisphere letter both come from arcSeconds, so they agree on when
 * a value counts as zero. The label's gesture and menu closures hold it weakly and do nothing once
 * it is gone, so a shared_ptr must own it before attachGestures runs.
 */
#include "apps/compass/Misc/Extras.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Extras.h"
#include "platform/ui/UIMenuController.h"

namespace compass {
namespace {

using namespace platform::ui;

constexpr const char* kMinus = "\u2212";
constexpr const char* kPoints[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};

// Whole arc-seconds of |v|, rounded halves away from zero; huge or non-finite values
// count as 0 (a coordinate is within 180°).
std::int64_t arcSeconds(double v) {
  // The bound also keeps the product below small enough for llround.
  if (!std::isfinite(v) || std::abs(v) > 360) return 0;
  return std::llround(std::abs(v) * 3600);
}

}  // namespace

std::string StringWithLocationDirection(double heading) {
  // Only NaN differs from itself; clamp would let it through to lround.
  if (!(heading == heading)) heading = 0;
  heading = std::clamp(heading, 0.0, 360.0);
  // Each point owns the 45° around it: 22.5 gives 0.5, rounds to 1 and reads NE, while 350 gives
  // 7.78, rounds to 8 and wraps to 0, N.
  long index = std::lround(heading / 360 * 8) % 8;
  if (index < 0 || index >= 8) {
    std::fprintf(stderr, "Octant index is out of range (degrees:%f octantIndex:%ld)\n", heading, index);
    index = 0;
  }
  return kPoints[index];
}

void ConvertDegreeSignToString(double degrees, std::string* out, CoordinateComponent component) {
  if (!out) return;
  if (component != CoordinateComponentLatitude && component != CoordinateComponentLongitude) {
    std::fprintf(stderr, "Unrecognized component %d\n", static_cast<int>(component));
    return;
  }
  // −0.0001° is 0.36″ and rounds to 0, so it stays N or E; −0.0002° is 0.72″, rounds to 1 and
  // turns to S or W.
  const bool negative = degrees < 0 && arcSeconds(degrees) > 0;
  if (component == CoordinateComponentLatitude) *out = negative ? "S" : "N";
  else *out = negative ? "W" : "E";
}

std::string CreateCoordinateComponentString(CoordinateComponent component, double latitude, double longitude) {
  const double v = component == CoordinateComponentLatitude ? latitude : longitude;
  // 37.775 gives 135990 seconds, split below into 37, 46 and 30.
  const std::int64_t total = arcSeconds(v);
  std::string letter;
  ConvertDegreeSignToString(v, &letter, component);
  return std::to_string(total / 3600) + "°" + std::to_string(total / 60 % 60) + "′" + std::to_string(total % 60) + "″ " + letter;
}

double RoundHeading(double heading) { return std::fmod(std::round(heading), 360.0); }

std::string FormatHeadingNumber(std::int64_t value) {
  // Adding 1 before negating keeps the smallest 64-bit value from overflowing; −5 becomes 4 + 1 =
  // 5.
  if (value < 0) return kMinus + std::to_string(-(value + 1) + 1ULL);
  return std::to_string(value);
}

void accessibilityConvertDecimalDegreeToDMS(double value, std::int64_t* degrees, std::int64_t* minutes, double* seconds) {
  const double whole = std::trunc(value);
  // The results are magnitudes, so the sign is the caller's to keep: −37.775 gives 37, 46 and
  // about 30.
  const double m = std::abs((value - whole) * 60);
  const auto wholeMinutes = static_cast<std::int64_t>(std::trunc(m));
  if (degrees) *degrees = static_cast<std::int64_t>(std::abs(whole));
  if (minutes) *minutes = wholeMinutes;
  if (seconds) *seconds = (m - static_cast<double>(wholeMinutes)) * 60;
}

CompassCopyableLabel::CompassCopyableLabel(CGRect frame) : UILabel(frame) {}

void CompassCopyableLabel::attachGestures() {
  std::weak_ptr<UIView> weak = shared_from_this();
  auto press = std::make_shared<UILongPressGestureRecognizer>([weak](UIGestureRecognizer& g) {
    if (g.state() != UIGestureRecognizerState::Began) return;
    if (auto self = std::dynamic_pointer_cast<CompassCopyableLabel>(weak.lock())) self->openMenu();
  });
  addGestureRecognizer(press);
  auto tap = std::make_shared<UITapGestureRecognizer>([weak](UIGestureRecognizer&) {
    // The action is read when the tap comes, so setTapAction may be called after attachGestures.
    if (auto self = std::dynamic_pointer_cast<CompassCopyableLabel>(weak.lock()); self && self->tap_) self->tap_();
  });
  addGestureRecognizer(tap);
}

void CompassCopyableLabel::setTapAction(std::function<void()> action) { tap_ = std::move(action); }

void CompassCopyableLabel::copy() { UIPasteboard::generalPasteboard().setString(text()); }

void CompassCopyableLabel::openMenu() {
  becomeFirstResponder();
  std::weak_ptr<UIView> weak = shared_from_this();
  UIMenuController::sharedMenuController().showMenu({{"Copy", [weak] {
                                                       if (auto self = std::dynamic_pointer_cast<CompassCopyableLabel>(weak.lock())) self->copy();
                                                     }}},
                                                    this);
}

}  // namespace compass
