// Chart coordinates: a value's relative position between axis bounds (0.5 for a zero
// span; y grows downwards, so the maximum sits at 0 unless inverted), and positions in a
// rectangle or a render size; and the fixed y-axis step tables of duration and height axes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ui/Geometry.h"

namespace viduva {

double QMChartRelativePosition(double value, double lower, double upper);
inline double QMChartRelativePositionForXPlaneValue(double value, double minimum, double maximum) {
  return QMChartRelativePosition(value, minimum, maximum);
}
double QMChartRelativePositionForYPlaneValue(bool inverted, double value, double minimum, double maximum);
// Rounded to the nearest pixel at `scale`.
double QMChartAbsolutePositionForXPlaneValue(double scale, double fraction, const platform::ui::CGRect& rect);
double QMChartAbsolutePositionForYPlaneValue(double scale, double fraction, const platform::ui::CGRect& rect);
// floor(fraction × width), unclamped.
double QMChartAbsoluteXPosition(double fraction, const platform::ui::CGSize& size);
// floor(fraction × height), within 0 … height.
double QMChartAbsoluteYPosition(double fraction, const platform::ui::CGSize& size);
double QMChartClampPosition(double value, double lower, double upper);
// Each of x, y, width and height rounded down to the pixel grid of `scale` (points per
// pixel's inverse; a scale that is not positive counts as 1).
platform::ui::CGRect QMFloorRectToViewScale(double scale, const platform::ui::CGRect& rect);
// Seconds since the platform's reference date (2001) of a date in seconds since 1970.
double QMChartXAxisDoubleValue(double unixDate);

struct QMStepSizeTableEntryDefn {
  double stepSize;
  double ticksPerStep;
};

// A y-axis dimension over one of the fixed step tables: purpose 0 durations in seconds,
// purpose 1 lengths in feet.
class QMChartAxisDimensionUsingTable {
 public:
  QMChartAxisDimensionUsingTable(const QMStepSizeTableEntryDefn* table, std::int64_t size) : table_(table), size_(size) {}
  double niceStepSizeLargerThan(double x) const { return find(x, false).stepSize; }
  double ticksPerStepSize(double x) const { return find(x, true).ticksPerStep; }
  std::int64_t stepSizeTableSize() const { return size_; }

 private:
  const QMStepSizeTableEntryDefn& find(double x, bool allowEqual) const;
  const QMStepSizeTableEntryDefn* table_;
  std::int64_t size_;
};

struct QMChartAxisDimensionFactory {
  static std::unique_ptr<QMChartAxisDimensionUsingTable> dimensionWithPurpose(std::int64_t purpose);
};

}  // namespace viduva
