// Round steps for an axis, from a table of multiples the caller chooses, and the ticks at
// whole steps across a range.
//
// Contract:
// - `stepAtLeast` answers the smallest multiple of the table times a power of ten that is
//   at least `x` (x > 0); the table is ascending, from 1 and ending at 10. A table with
//   2.5 gives quarter steps (25, 250) where the plain one jumps from 2 to 5.
// - `steppedTicks` answers the whole steps from the first at or above `lower` while they
//   are at most `upper` + `slack`, at most `most` of them, each the one before plus the
//   step (so a caller's labels and grid fall where they always did).
#pragma once

#include <span>
#include <vector>

namespace platform::charts {

inline constexpr double kStepsOneTwoFive[] = {1, 2, 5, 10};
inline constexpr double kStepsOneTwoTwoAndAHalfFive[] = {1, 2, 2.5, 5, 10};

double stepAtLeast(double x, std::span<const double> multiples);

std::vector<double> steppedTicks(double lower, double upper, double step, double slack, int most);

}  // namespace platform::charts
