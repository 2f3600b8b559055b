#include "platform/charts/Ticks.h"

#include <algorithm>
#include <cmath>

#include "platform/charts/Steps.h"

namespace platform::charts {

std::optional<Range> rangeOf(std::span<const std::optional<double>> values, std::optional<Range> into) {
  for (const auto& v : values) {
    if (!v || std::isnan(*v)) continue;
    if (!into) into = Range{*v, *v};
    else into = Range{std::min(into->lower, *v), std::max(into->upper, *v)};
  }
  return into;
}

std::vector<double> evenTicks(double lower, double upper, int intervals) {
  std::vector<double> out;
  if (intervals <= 0) return out;
  for (int i = 0; i <= intervals; ++i) out.push_back(lower + (upper - lower) * i / intervals);
  return out;
}

Range roundedOut(Range range, double margin, double step) {
  return {std::floor((range.lower - margin) / step) * step, std::ceil((range.upper + margin) / step) * step};
}

namespace {

// The smallest of 1, 2 and 5 times a power of ten that is at least `x` (x > 0).
double niceStepAtLeast(double x) { return stepAtLeast(x, kStepsOneTwoFive); }

double nextNiceStep(double step) {
  const double power = std::pow(10.0, std::floor(std::log10(step)));
  const double m = step / power;
  return (m < 1.5 ? 2 : m < 3.5 ? 5 : 10) * power;
}

}  // namespace

NiceTicks niceTicks(double lower, double upper, int maxTicks) {
  NiceTicks out;
  if (!std::isfinite(lower) || !std::isfinite(upper) || maxTicks < 2) return out;
  if (lower > upper) std::swap(lower, upper);
  if (lower == upper) {
    const double pad = lower == 0 ? 1 : std::pow(10.0, std::floor(std::log10(std::abs(lower))));
    lower -= pad;
    upper += pad;
  }
  // Halved, the span of bounds near the largest doubles is a number again.
  const double halfSpan = upper / 2 - lower / 2;
  // Half the step the span asks for at the least; the loop widens it until the ticks fit.
  double step = niceStepAtLeast(halfSpan / (maxTicks - 1));
  for (;;) {
    if (!std::isfinite(step) || !(step > 0)) return out;
    const double first = std::floor(lower / step), last = std::ceil(upper / step);
    if (last - first + 1 <= maxTicks) {
      out.step = step;
      // Past the largest doubles a whole step does not exist: the bound is the last tick.
      auto at = [&](double i) {
        const double v = i * step;
        return std::isfinite(v) ? v : i < 0 ? lower : upper;
      };
      for (double i = first; i <= last; ++i) out.values.push_back(at(i));
      out.bounds = {out.values.front(), out.values.back()};
      return out;
    }
    step = nextNiceStep(step);
  }
}

}  // namespace platform::charts
