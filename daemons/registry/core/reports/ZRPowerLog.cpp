#include "daemons/registry/core/reports/ZRPowerLog.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "platform/base/Value.h"
#include "platform/metrics/Metrics.h"

namespace quellind {

namespace {

constexpr const char* kUnpaired = "unpaired";
constexpr const char* kPaired = "paired";

struct Measurement {
  std::optional<platform::Dictionary> steps;
  std::string lastState;
  int stepCounter = 0;
  double lastStepTime = 0;
};

Measurement& measurement() {
  static Measurement state;
  return state;
}

}  // namespace

void ZRPowerLog::logStateWithEvent(const std::string& state, const std::string& event) {
  auto& m = measurement();
  const double now = platform::Date::now().unixTime();
  if (!m.steps) {
    if (state == kUnpaired) {
      m.steps.emplace();
      m.stepCounter = 0;
      m.lastState = state;
    }
    return;
  }
  char counter[16];
  std::snprintf(counter, sizeof counter, "%03d", m.stepCounter);
  const double duration = m.lastState == kUnpaired ? 0.0 : now - m.lastStepTime;
  m.steps->set(m.lastState + "." + event + "." + state + "." + counter, platform::Value(duration));
  ++m.stepCounter;
  if (state == kPaired || state == kUnpaired) {
    if (!m.steps->empty()) {
      m.steps->set("platform", platform::Value("companion"));
      platform::metrics::logPowerEvent(kZRPowerLogAgent, kZRPairingStepDurationsEvent, std::move(*m.steps));
    }
    m.steps.reset();
  }
  m.lastState = state;
  m.lastStepTime = now;
}

void ZRPowerLog::reset() { measurement() = Measurement{}; }

}  // namespace quellind
