#include "platform/dispatch/ManualClock.h"

#include <time.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Scheduler.h"

namespace platform::dispatch::testing {

using detail::Scheduler;

namespace {
double realUnixTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

ManualClock::ManualClock(std::optional<double> startUnixTime) {
  Scheduler::get().installManual(startUnixTime ? *startUnixTime : realUnixTime());
}

ManualClock::~ManualClock() { Scheduler::get().uninstallManual(); }

void ManualClock::setStepLimit(std::size_t steps) { Scheduler::get().setStepLimit(steps); }

std::size_t ManualClock::runUntilIdle(std::size_t maxSteps) {
  Scheduler& scheduler = Scheduler::get();
  return scheduler.runUntilIdle(maxSteps ? maxSteps : scheduler.stepLimit());
}

bool ManualClock::runOne() { return Scheduler::get().runOneManual(); }

void ManualClock::advance(double seconds) { Scheduler::get().advance(secondsToNanoseconds(seconds)); }

bool ManualClock::runUntil(const std::function<bool()>& done, double realTimeoutSeconds) {
  return Scheduler::get().runUntilReal(done, realTimeoutSeconds);
}

double ManualClock::elapsed() const { return static_cast<double>(Scheduler::get().manualElapsed()) / 1e9; }

std::optional<double> ManualClock::nextTimerIn() const {
  Scheduler& scheduler = Scheduler::get();
  auto next = scheduler.nextTimerDeadline();
  if (!next) return std::nullopt;
  return static_cast<double>(*next - scheduler.now()) / 1e9;
}

bool ManualClock::isIdle() const { return Scheduler::get().manualIdle(); }

bool ManualClock::isActive() { return Scheduler::get().isManual(); }

}  // namespace platform::dispatch::testing
