/*
 * Holds the arithmetic behind the heading dial and the level, with no state between calls. Angles
 * are unwrapped near a reference before they are subtracted, so a difference is the short way
 * round. For the level, levelAngles yields radians, levelOrientation picks a code from degrees,
 * levelDeviation measures from that code's centre, and levelDisplayDegrees makes the whole number.
 */
#include "apps/compass/engine/CompassEngine.h"

#include <algorithm>
#include <cmath>

namespace compass {
namespace {

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

double unwrapRadiansNear(double angle, double reference) {
  if (!std::isfinite(angle)) return finiteOr(reference, 0);
  reference = finiteOr(reference, 0);
  double a = std::remainder(angle, 2 * kPi);  // [−π, π]
  // Moves −π itself to π, which makes the range half open.
  if (a <= -kPi) a += 2 * kPi;
  while (a - reference > kPi) a -= 2 * kPi;
  while (reference - a > kPi) a += 2 * kPi;
  return a;
}

double unwrapDegreesNear(double angle, double reference) {
  // 10 near 350 gives 370, so the difference is 20 and not −340.
  return unwrapRadiansNear(angle * kPi / 180, reference * kPi / 180) * 180 / kPi;
}

double clampHeadingFilter(double filter) { return std::isfinite(filter) ? std::clamp(filter, 0.0, 0.99) : 0.85; }
double clampZeroRange(double range) { return std::isfinite(range) ? std::clamp(range, 0.0, 5.0) : 0.5; }

std::optional<double> magnetometerAzimuth(const Eigen::Vector3d& fieldIn, const Eigen::Vector3d& gravityIn) {
  if (!fieldIn.allFinite() || !gravityIn.allFinite()) return std::nullopt;
  const Eigen::Vector3f field = fieldIn.cast<float>(), gravity = gravityIn.cast<float>();
  auto normalised = [](Eigen::Vector3f v) {
    const float n = v.norm();
    // A zero vector stays zero instead of becoming NaN, and the tests below then return none.
    return n > 0 ? Eigen::Vector3f(v / n) : Eigen::Vector3f::Zero();
  };
  // Turned by −90° about the device's z axis.
  const Eigen::Vector3f m = normalised({field.y(), -field.x(), field.z()});
  const Eigen::Vector3f g = normalised({gravity.y(), -gravity.x(), gravity.z()});
  // h is level and square to the field, n level and along it; both are zero when the field is
  // parallel to gravity.
  const Eigen::Vector3f h = normalised(m.cross(g));
  const Eigen::Vector3f n = normalised(g.cross(h));
  float azimuth = 0;
  const bool faceDown = std::abs(gravity.z()) > std::abs(gravity.x()) && gravity.z() > 0 && std::abs(gravity.z()) > std::abs(gravity.y());
  if (faceDown) {
    if (h.x() == 0 && n.x() == 0) return std::nullopt;
    azimuth = std::atan2(-h.x(), n.x());
  } else {
    // The angle a is taken out first and subtracted again at the end. With the field (0, 1, 0) and
    // gravity (0, 0, −1), a is 0, h is (0, 1, 0) and the azimuth is 0.
    const float a = (h.z() == 0 && n.z() == 0) ? 0.0f : std::atan2(h.z(), n.z());
    if (n.z() * std::cos(a) + h.z() * std::sin(a) == 0 && g.z() == 0) return std::nullopt;
    const float y = h.x() * std::cos(a) - n.x() * std::sin(a), x = h.y() * std::cos(a) - n.y() * std::sin(a);
    if (x == 0 && y == 0) return std::nullopt;
    azimuth = -std::atan2(y, x) - a;
  }
  double degrees = static_cast<double>(azimuth) * 180 / kPi;
  while (degrees < 0) degrees += 360;
  while (degrees >= 360) degrees -= 360;
  return std::isfinite(degrees) ? std::optional<double>(degrees) : std::nullopt;
}

HeadingStep smoothHeading(double shown, double heading, double filter, bool force, bool haptics) {
  HeadingStep step;
  shown = finiteOr(shown, 0);
  step.previous = step.current = shown;
  heading = finiteOr(heading, 0);
  filter = clampHeadingFilter(filter);
  const double target = unwrapDegreesNear(heading, shown);
  const double difference = std::abs(target - shown);
  // Set before the early return, so a dial at rest still reports steady.
  step.steady = difference < 2;
  if (difference < 0.1 && !force) return step;
  step.moved = true;
  // From 350 to a reading of 10 with filter 0.85, the target is 370 and the result 297.5 + 55.5 =
  // 353.
  step.current = std::fmod(shown * filter + target * (1 - filter) + 360, 360);
  if (step.current < 0) step.current += 360;
  if (!haptics) return step;
  const double lo = std::min(step.previous, step.current), hi = std::max(step.previous, step.current);
  // One step takes the short way, so a gap over 180 means the angle wrapped at north, as from 359
  // to 2.
  if (hi - lo > 180) {
    step.impact = Impact::Heavy;
  } else if (hi - lo > 30) {
    step.impact = Impact::Light;
  } else {
    // Starts at 30 because north is the heavy case above; 29 to 31 passes a mark.
    for (int k = 30; k < 360; k += 30)
      if (lo < k && k < hi) step.impact = Impact::Light;
  }
  return step;
}

LevelAngles levelAngles(const Eigen::Matrix3d& matrix) {
  auto entry = [&](int row) { return std::clamp(finiteOr(matrix(row, 2), 0), -1.0, 1.0); };
  const double m13 = entry(0), m23 = entry(1), m33 = entry(2);
  LevelAngles out;
  out.rotation = std::atan2(-m13, m23);
  // An m33 of 0 gives 0, and 1 or −1 gives +π/2 or −π/2.
  out.shift = std::acos(-m33) - kPi / 2;
  const double sum = m13 * m13 + m23 * m23;
  out.tilt = sum > 0 ? std::sqrt(sum) : 0;
  return out;
}

int levelOrientation(double rho, double sigma, int current) {
  // Flat wins over the ρ bands. Those leave gaps, such as 20 to 70, where the current code stays,
  // so the level does not flicker between two codes.
  if (std::abs(sigma) > 40) return sigma > 0 ? 5 : 6;
  if (std::abs(rho) < 20) return 1;
  if (std::abs(rho) > 160) return 2;
  if (rho > 70 && rho < 110) return 3;
  if (rho > -110 && rho < -70) return 4;
  return current;
}

double levelDeviation(int code, double rho, double sigma) {
  switch (code) {
    case 5: return sigma - 90;
    case 6: return sigma + 90;
    case 1: return rho;
    // ρ = −175 becomes 185 and deviates by 5, where a plain subtraction would give −355.
    case 2: return unwrapDegreesNear(rho, 180) - 180;
    case 3: return unwrapDegreesNear(rho, 90) - 90;
    // The side band's own centre: the result is the same inside (−110, −70).
    case 4: return unwrapDegreesNear(rho, -90) + 90;
    default: return 0;
  }
}

int restOrientation(double rho) {
  // The order settles the edges: 45 goes to 3, −45 to 4, and both 135 and −135 to 2.
  if (std::abs(rho) < 45) return 1;
  if (std::abs(rho) >= 135) return 2;
  if (rho >= 45 && rho < 135) return 3;
  return 4;
}

double restAngle(int orientation) {
  switch (orientation) {
    case 1: return 0;
    case 2: return -kPi;
    case 3: return kPi / 2;
    case 4: return -kPi / 2;
    default: return 0;
  }
}

std::int64_t levelDisplayDegrees(double x, double zeroRange) {
  if (!std::isfinite(x)) return 0;
  x = std::clamp(x, -360.0, 360.0);
  // With a zero range of 0.5, 0.7 shows as 1 and 0.4 as 0; from 1 up the fraction is dropped, so
  // 1.9 shows as 1.
  if (std::abs(x) < 1 && std::abs(x) > zeroRange) return x < 0 ? -1 : 1;
  return static_cast<std::int64_t>(std::trunc(x));
}

std::int64_t elevationNumber(double metres, bool metric) {
  if (!std::isfinite(metres)) return 0;
  // The clamp keeps the cast below in range; 304.8 metres give 1000 feet.
  const double value = std::clamp(metric ? metres : metres / 0.3048, -1e7, 1e7);
  return static_cast<std::int64_t>(std::round(value / 10)) * 10;
}

}  // namespace compass
