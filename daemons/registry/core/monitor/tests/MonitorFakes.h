// A scripted property provider, a recording observer, and a registry queue run by a
// manual clock with an in-process notification centre.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"

namespace quellind::testing {

class FakeProvider final : public ZRLocalPropertyProvider {
 public:
  ZRPropertyDictionary readProperties() override {
    ++reads;
    return values;
  }
  ZRPropertyDictionary values;
  int reads = 0;
};

class RecordingObserver final : public ZRLocalPropertyMonitorObserver {
 public:
  struct Report {
    ZRPropertyDictionary properties;
    bool all;
  };
  void localMonitorPropertiesDidChange(const ZRPropertyDictionary& properties, bool thisIsAllOfThem) override {
    reports.push_back({properties, thisIsAllOfThem});
  }
  std::vector<Report> reports;
};

// Installs an in-process notification centre for its lifetime; declared first in a
// fixture so it outlives everything that holds tokens.
struct InProcessNotify {
  InProcessNotify() : center(platform::notify::useInProcess()) {}
  ~InProcessNotify() { platform::notify::setCenter(nullptr); }
  std::shared_ptr<platform::notify::InProcessCenter> center;
};

struct RegistryQueue {
  // Runs fn on the registry queue and everything it queued.
  void run(const std::function<void()>& fn) {
    queue->async(fn);
    clock.runUntilIdle();
  }
  platform::dispatch::testing::ManualClock clock;
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("registry");
};

}  // namespace quellind::testing
