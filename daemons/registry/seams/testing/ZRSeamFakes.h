// One fake per seam the components' tests stand in for, each over its least
// implementation: a test sets the fields it cares about and reads back what was called.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "platform/base/Value.h"

namespace quellind::testing {

// The active machine: unpaired and idle as the least machine is, with a state record the
// test fills. Every event is recorded (and handed to onEvent when set), every timeout call
// too ("create:NAME:SECONDS", "clear:NAME", "suspend:NAME", "resume:NAME",
// "restart:NAME", "log:NAME:REASON", "clearAll"; "-" for no name).
class FakeActiveMachine : public ZRLeastMachine {
 public:
  ZRStateMachineState* state() override { return &record; }
  void processEvent(const std::string& event) override {
    events.push_back(event);
    if (onEvent) onEvent(event);
  }
  bool invalidated() const override { return isInvalidated; }
  void invalidate() override { isInvalidated = true; }
  bool isAlmostPaired() const override { return almostPaired; }
  bool shouldAllowConnectionDuringPairing() const override { return allowConnection; }

  void clearTimeouts() override { timeouts.push_back("clearAll"); }
  void suspendTimeout(const std::optional<std::string>& name) override { timeouts.push_back("suspend:" + orDash(name)); }
  void resumeTimeout(const std::optional<std::string>& name) override { timeouts.push_back("resume:" + orDash(name)); }
  void createTimeout(const std::string& name, double seconds) override {
    timeouts.push_back("create:" + name + ":" + std::to_string(static_cast<int>(seconds)));
  }
  void clearTimeout(const std::optional<std::string>& name) override { timeouts.push_back("clear:" + orDash(name)); }
  void restartTimeout(const std::string& name) override { timeouts.push_back("restart:" + name); }
  void logTimeout(const std::optional<std::string>& name, const std::string& reason) override {
    timeouts.push_back("log:" + orDash(name) + ":" + reason);
  }

  ZRStateMachineState record;
  std::vector<std::string> events;
  std::vector<std::string> timeouts;
  std::function<void(const std::string& event)> onEvent;
  bool isInvalidated = false;
  bool almostPaired = false;
  bool allowConnection = false;

 private:
  static std::string orDash(const std::optional<std::string>& name) { return name.value_or("-"); }
};

// The active recovery manager: its device, its steps (found by class), whether a recovery
// was requested or runs, and what was written and removed.
class FakeActiveRecoveryManager : public ZRLeastRecoveryManager {
 public:
  std::optional<platform::Uuid> deviceID() const override { return device; }
  void setDeviceID(const std::optional<platform::Uuid>& id) override { device = id; }
  bool containsSteps() const override { return !steps.empty(); }
  std::shared_ptr<ZRRecoveryStep> stepOfClass(std::string_view className) override {
    for (auto& step : steps) {
      if (step->className() == className) return step;
    }
    return nullptr;
  }
  void removeRecoveryStepClass(std::string_view className) override { removedClasses.emplace_back(className); }
  bool writeRecoveryDatabase() override {
    ++writes;
    return true;
  }
  bool isRecoveryRequested() const override { return requested; }
  void setRecoveryRequested(bool value) override { requested = value; }
  bool isRecoveryActive() const override { return active; }

  // A step of the class, with its options, as the pairing leaves it.
  std::shared_ptr<ZRRecoveryStep> addStep(const std::string& className, platform::Dictionary options = {}) {
    steps.push_back(std::make_shared<ZRRecoveryStep>(className, std::move(options)));
    return steps.back();
  }

  std::optional<platform::Uuid> device;
  std::vector<std::shared_ptr<ZRRecoveryStep>> steps;
  std::vector<std::string> removedClasses;
  bool requested = false;
  bool active = false;
  int writes = 0;
};

// The messaging links: the device the messaging service routes to is what the test sets.
class FakeRoutingLinks : public ZRLeastLinks {
 public:
  std::optional<platform::Uuid> activePairedDeviceBluetoothID() const override { return routed; }
  void setActivePairedDeviceReportedHandler(std::function<void()> handler) override { reported = std::move(handler); }
  // The messaging service reports the device it routes to (call it on the registry queue).
  void report(std::optional<platform::Uuid> device) {
    routed = std::move(device);
    if (reported) reported();
  }

  std::optional<platform::Uuid> routed;
  std::function<void()> reported;
};

}  // namespace quellind::testing
