// The clock that queues, timers and time-outs of this library count on.
//
// In real mode it is the boot-time clock of the system (it keeps counting while the
// machine sleeps, so persistent timers come due on time). In manual mode it is the
// virtual clock of platform/dispatch/ManualClock.h, which moves only when a test
// advances it.
#pragma once

#include <cstdint>

namespace platform::dispatch {

// Nanoseconds on a monotonic clock with an arbitrary origin.
std::int64_t nowNanoseconds();

// delay × 10^9 truncated to a 64-bit integer; NaN and values beyond the 64-bit range are
// clamped (NaN and +inf to the largest value, -inf to the smallest).
std::int64_t secondsToNanoseconds(double seconds);

// The largest value: a deadline that never comes.
inline constexpr std::int64_t kForever = INT64_MAX;

}  // namespace platform::dispatch
