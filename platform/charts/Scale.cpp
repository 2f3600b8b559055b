#include "platform/charts/Scale.h"

#include <algorithm>
#include <cmath>

namespace platform::charts {

double LinearScale::fraction(double value) const {
  const double span = upper_ - lower_;
  double f;
  if (span == 0) f = zeroSpan_ == ZeroSpan::InMiddle ? 0.5 : 0;
  else if (std::isinf(span) && std::isfinite(lower_) && std::isfinite(upper_))
    // Bounds near the largest doubles: halved, their span is a number again.
    f = (value / 2 - lower_ / 2) / (upper_ / 2 - lower_ / 2);
  else f = (value - lower_) / span;
  if (clamp_ == Clamp::ToBounds && !std::isnan(f)) f = std::clamp(f, 0.0, 1.0);
  return f;
}

double LinearScale::length(double value) const { return fraction(value) * std::abs(extent_); }

}  // namespace platform::charts
