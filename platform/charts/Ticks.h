// Ticks and value ranges: what an axis marks and what a scale spans.
//
// Contract:
// - `rangeOf` takes the values that are there: a missing value or one that is not a number
//   is a gap and widens nothing; it answers nothing when no value is left.
// - `evenTicks` divides a span into equal intervals, both ends included (intervals + 1
//   ticks; none for no interval).
// - `roundedOut` widens a range by a margin and then out to whole steps.
// - `niceTicks` marks a range with steps of 1, 2 or 5 times a power of ten, at most
//   `maxTicks` of them, covering the range; a range of no span is widened around its value
//   first, bounds given the wrong way round are swapped, and a bound that is not finite
//   gives no ticks. Every tick is finite: near the largest doubles the bound itself ends
//   the ticks where a whole step would not be a number.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace platform::charts {

struct Range {
  double lower = 0, upper = 0;
  double span() const { return upper - lower; }
  bool operator==(const Range&) const = default;
};

std::optional<Range> rangeOf(std::span<const std::optional<double>> values, std::optional<Range> into = std::nullopt);

std::vector<double> evenTicks(double lower, double upper, int intervals);

Range roundedOut(Range range, double margin, double step);

struct NiceTicks {
  Range bounds;  // the first and last tick
  double step = 0;
  std::vector<double> values;
};
NiceTicks niceTicks(double lower, double upper, int maxTicks);

}  // namespace platform::charts
