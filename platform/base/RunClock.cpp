/*
 * Pins a given start time to a steady-clock reading once, at the first call, and derives later
 * times from the steady time elapsed since; without a usable start it reads the system clock.
 */
#include "platform/base/RunClock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace platform {

namespace {

struct Start {
  std::optional<double> runClock;
  std::chrono::steady_clock::time_point at;
};

const Start& start() {
  // A static local is initialised once even when threads race, so all share one origin.
  static const Start s = [] {
    Start out;
    out.at = std::chrono::steady_clock::now();
    if (const char* clock = std::getenv(kRunClockVariable); clock && clock[0] != '\0') {
      char* rest = nullptr;
      const double value = std::strtod(clock, &rest);
      // Text after the number disqualifies it: "100s" stops at "s".
      if (rest != clock && *rest == '\0' && std::isfinite(value) && value > 0) out.runClock = value;
    }
    return out;
  }();
  return s;
}

}  // namespace

double runClockNow() {
  const Start& s = start();
  if (!s.runClock) return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return *s.runClock + std::chrono::duration<double>(std::chrono::steady_clock::now() - s.at).count();
}

}  // namespace platform
