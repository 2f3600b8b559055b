/*
 * Maps values to drawing positions in two steps: a value becomes a fraction between the axis
 * bounds, and the fraction becomes a coordinate in a rectangle or a size. The rectangle functions
 * round to the nearest pixel of a scale, while those taking a size floor to whole units. Apart
 * from that, a lookup in fixed tables gives y axes their step sizes and tick counts.
 */
#include "apps/Viduva/Charts/QMChartCoordinates.h"

#include <algorithm>
#include <cmath>

#include "platform/charts/Scale.h"

namespace viduva {

double QMChartRelativePosition(double value, double lower, double upper) {
  return platform::charts::LinearScale(lower, upper, 0, 1, platform::charts::ZeroSpan::InMiddle).fraction(value);
}

double QMChartRelativePositionForYPlaneValue(bool inverted, double value, double minimum, double maximum) {
  // Not inverted, the maximum is at the top, where y is 0.
  if (inverted) return QMChartRelativePosition(value, minimum, maximum);
  // Swapping the bounds flips the axis: 60 between 50 and 100 gives (60 - 100) / (50 - 100) = 0.8,
  // against 0.2 when inverted.
  return QMChartRelativePosition(value, maximum, minimum);
}

namespace {
double roundToScale(double v, double scale) {
  // Written as a negation so that a NaN scale also becomes 1. At scale 2, 10.3 becomes 20.6, then
  // 21, then 10.5.
  if (!(scale > 0)) scale = 1;
  return std::round(v * scale) / scale;
}
}  // namespace

platform::ui::CGRect QMFloorRectToViewScale(double scale, const platform::ui::CGRect& rect) {
  const double s = scale > 0 ? scale : 1;
  auto down = [s](double v) { return std::floor(v * s) / s; };
  // Origin and size are floored separately, so the right edge can move by more than a pixel: at
  // scale 1, x 0.9 with width 1.9 ends at 1 instead of 2.8.
  return {{down(rect.origin.x), down(rect.origin.y)}, {down(rect.size.width), down(rect.size.height)}};
}

double QMChartAbsolutePositionForXPlaneValue(double scale, double fraction, const platform::ui::CGRect& rect) {
  return roundToScale(rect.origin.x + rect.size.width * fraction, scale);
}

double QMChartAbsolutePositionForYPlaneValue(double scale, double fraction, const platform::ui::CGRect& rect) {
  return roundToScale(rect.origin.y + rect.size.height * fraction, scale);
}

double QMChartAbsoluteXPosition(double fraction, const platform::ui::CGSize& size) {
  return std::floor(fraction * size.width);
}

double QMChartAbsoluteYPosition(double fraction, const platform::ui::CGSize& size) {
  const double y = std::floor(fraction * size.height);
  if (std::isnan(y)) return y;
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires, when the height is negative.
  return std::clamp(y, 0.0, std::max(0.0, size.height));
}

double QMChartClampPosition(double value, double lower, double upper) {
  double out = value < lower ? lower : value;
  // NaN fails this comparison and comes out as upper, as does any value when lower exceeds upper.
  if (!(out < upper)) out = upper;
  return out;
}

double QMChartXAxisDoubleValue(double unixDate) { return unixDate - 978307200.0; }

namespace {

// Entries must ascend by step size, because find() takes the first match.
constexpr QMStepSizeTableEntryDefn kDurationTable[] = {{60, 4},   {300, 5},  {900, 3},  {1800, 6},
                                                       {3600, 4}, {7200, 2}, {14400, 4}};
constexpr QMStepSizeTableEntryDefn kFeetTable[] = {{1.0 / 12, 4}, {1.0 / 3, 4}, {0.5, 6}, {1, 4}, {2, 4}, {5, 5}};

}  // namespace

const QMStepSizeTableEntryDefn& QMChartAxisDimensionUsingTable::find(double x, bool allowEqual) const {
  // For 300 in the duration table, niceStepSizeLargerThan() skips the equal entry and gives 900,
  // while ticksPerStepSize() accepts it and gives 5.
  for (std::int64_t i = 0; i < size_; ++i)
    if (allowEqual ? table_[i].stepSize >= x : table_[i].stepSize > x) return table_[i];
  // Past the largest step the last entry stands in, so 20000 seconds gives 14400. The table must
  // not be empty.
  return table_[size_ - 1];
}

std::unique_ptr<QMChartAxisDimensionUsingTable> QMChartAxisDimensionFactory::dimensionWithPurpose(std::int64_t purpose) {
  // The counts are written by hand and must match the tables. The dimension keeps a bare pointer,
  // which stays valid because the tables are static.
  if (purpose == 0) return std::make_unique<QMChartAxisDimensionUsingTable>(kDurationTable, 7);
  if (purpose == 1) return std::make_unique<QMChartAxisDimensionUsingTable>(kFeetTable, 6);
  return nullptr;
}

}  // namespace viduva
