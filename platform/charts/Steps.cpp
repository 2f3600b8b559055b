/*
 * Picks a step from a table of multiples scaled to a power of ten, and lists the whole steps
 * across a range.
 */
#include "platform/charts/Steps.h"

#include <cmath>

namespace platform::charts {

double stepAtLeast(double x, std::span<const double> multiples) {
  const double power = std::pow(10.0, std::floor(std::log10(x)));
  for (double m : multiples)
    if (m * power >= x) return m * power;
  return 10 * power;
}

std::vector<double> steppedTicks(double lower, double upper, double step, double slack, int most) {
  std::vector<double> out;
  if (!(step > 0) || !std::isfinite(step)) return out;
  int count = 0;
  // Rounding up keeps the first tick inside the range: lower 3 with step 2 starts at ceil(1.5) * 2
  // = 4.
  for (double v = std::ceil(lower / step) * step; v <= upper + slack && count++ < most; v += step) out.push_back(v);
  return out;
}

}  // namespace platform::charts
