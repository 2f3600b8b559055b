// Scales: where a value falls in a run of pixels.
//
// Contract:
// - A linear scale maps its lower bound to its origin and its upper bound to origin + extent
//   (a negative extent runs up or left, as a y axis whose values grow upwards does). The
//   fraction of a value is computed first and then stretched over the extent, so a value
//   at either bound lands exactly on its pixel.
// - A scale of no span (lower == upper) puts every value at its zero-span place: the start
//   or the middle of the run. It never divides by zero.
// - Values outside the bounds run past the ends unless the scale clamps; a value that is
//   not a number stays one (callers treat it as a gap).
// - A band scale cuts a run into equal slots, one per item, the first at the origin.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace platform::charts {

// Where the values of a scale of no span sit.
enum class ZeroSpan { AtStart, InMiddle };
enum class Clamp { None, ToBounds };

class LinearScale {
 public:
  LinearScale(double lower, double upper, double origin, double extent, ZeroSpan zeroSpan = ZeroSpan::AtStart,
              Clamp clamp = Clamp::None)
      : lower_(lower), upper_(upper), origin_(origin), extent_(extent), zeroSpan_(zeroSpan), clamp_(clamp) {}

  double lower() const { return lower_; }
  double upper() const { return upper_; }
  double origin() const { return origin_; }
  double extent() const { return extent_; }

  // 0 at the lower bound, 1 at the upper one. Inline: a chart asks it for every point.
  double fraction(double value) const {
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
  double position(double value) const { return origin_ + fraction(value) * extent_; }
  // How far from the origin a value lies, whichever way the extent runs: a bar's length.
  double length(double value) const { return fraction(value) * std::abs(extent_); }

 private:
  double lower_, upper_, origin_, extent_;
  ZeroSpan zeroSpan_;
  Clamp clamp_;
};

class BandScale {
 public:
  BandScale(double origin, double extent, std::size_t count)
      : origin_(origin), count_(count), slot_(count > 0 ? extent / static_cast<double>(count) : 0) {}

  std::size_t count() const { return count_; }
  double slot() const { return slot_; }
  // The first pixel of an item's slot.
  double start(std::size_t index) const { return origin_ + static_cast<double>(index) * slot_; }

 private:
  double origin_;
  std::size_t count_;
  double slot_;
};

}  // namespace platform::charts
