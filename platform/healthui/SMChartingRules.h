// The charting rules of the health UI library: the statistics interval, point radius and
// point line width of each time scope (0 year, 1 month, 2 week, 3 day, 4 hour), and the
// adjustment of a portrait chart's y bounds.
//
// Contract:
// - adjustedBoundsForPortraitChart always writes finite bounds with min < max, within
//   ±kSMChartLargestBound, whatever it is given (NaN, infinities, values of 1e300, min above max, a zero span): values
//   beyond ±kSMChartLargestBound are taken as that bound, so the chart draws clamped.
// - The bounds are "nice": multiples of a step of 1, 2 or 5 times a power of ten, with the
//   decimal precision that step needs; a span that holds only non-negative values starts
//   at 0 for cumulative charts (bars).
#pragma once

#include <cstdint>
#include <string>

#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMBehavior.h"

namespace platform::healthui {

inline constexpr double kSMChartLargestBound = 1e12;

struct SMChartingRules {
  static health::SMIntervalComponents intervalComponentsForTimeScope(std::int64_t timeScope);
  static double chartPointRadiusForTimeScope(std::int64_t timeScope);
  static double chartPointLineWidthForTimeScope(std::int64_t timeScope);
  static void adjustedBoundsForPortraitChart(const SMDisplayType& displayType, double min, double max, double& minOut,
                                             double& maxOut, std::int64_t& decimalPrecision, std::int64_t timeScope);
};

// A fill style: a vertical gradient image the bar series shows through its bars.
class SMFillStyle {
 public:
  SMFillStyle(double topRed, double topGreen, double topBlue, double bottomRed, double bottomGreen, double bottomBlue)
      : top_{topRed, topGreen, topBlue}, bottom_{bottomRed, bottomGreen, bottomBlue} {}
  struct RGB {
    double r, g, b;
  };
  const RGB& topColor() const { return top_; }
  const RGB& bottomColor() const { return bottom_; }

 private:
  RGB top_, bottom_;
};

}  // namespace platform::healthui
