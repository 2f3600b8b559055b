#include "platform/healthui/SMChartingRules.h"

#include <algorithm>
#include <cmath>

namespace platform::healthui {

using health::SMCalendarUnit;
using health::SMIntervalComponents;

SMIntervalComponents SMChartingRules::intervalComponentsForTimeScope(std::int64_t timeScope) {
  switch (timeScope) {
    case 0: return {SMCalendarUnit::Month, 1};
    case 1:
    case 2: return {SMCalendarUnit::Day, 1};
    default: return {SMCalendarUnit::Hour, 1};
  }
}

double SMChartingRules::chartPointRadiusForTimeScope(std::int64_t timeScope) {
  switch (timeScope) {
    case 0: return 3.5;
    case 1: return 2.5;
    case 2: return 4.0;
    default: return 2.5;
  }
}

double SMChartingRules::chartPointLineWidthForTimeScope(std::int64_t) { return 1.0; }

namespace {

double clampBound(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, -kSMChartLargestBound, kSMChartLargestBound);
}

}  // namespace

void SMChartingRules::adjustedBoundsForPortraitChart(const SMDisplayType& displayType, double min, double max,
                                                     double& minOut, double& maxOut, std::int64_t& decimalPrecision,
                                                     std::int64_t) {
  double lo = clampBound(min), hi = clampBound(max);
  if (lo > hi) std::swap(lo, hi);
  if (displayType.cumulative && lo > 0) lo = 0;
  double span = hi - lo;
  if (!(span > 0)) {
    // One value (or none): a band around it, so it sits in the middle of the chart.
    const double pad = std::max(std::fabs(hi) * 0.1, 1.0);
    lo -= pad;
    hi += pad;
    if (displayType.cumulative && min >= 0 && lo < 0) lo = 0;
    span = hi - lo;
  }
  // About four steps over the span, each 1, 2 or 5 times a power of ten.
  const double raw = span / 4;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  minOut = std::max(std::floor(lo / step) * step, -kSMChartLargestBound);
  maxOut = std::min(std::ceil(hi / step) * step, kSMChartLargestBound);
  if (!(maxOut > minOut)) {
    // Both at a limit: the band below the top one, or above the bottom one.
    if (maxOut >= kSMChartLargestBound) minOut = maxOut - step;
    else maxOut = minOut + step;
  }
  decimalPrecision = step >= 1 ? 0 : static_cast<std::int64_t>(std::ceil(-std::log10(step)));
}

}  // namespace platform::healthui
