// A scripted property provider, a recording observer, and a registry queue run by a
// manual clock with an in-process notification centre.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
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
    if (onRead) onRead();
    return values;
  }
  const std::map<std::string, std::string>& updateNames() const override { return names; }
  ZRPropertyDictionary values;
  std::map<std::string, std::string> names;
  std::function<void()> onRead;
  int reads = 0;
};

// The device-property query's update registrations, delivered when a test says so.
class FakeUpdates final : public ZRDevicePropertyUpdates {
 public:
  Token registerForUpdates(const std::vector<std::string>& queryKeys, std::shared_ptr<platform::dispatch::Queue> queue,
                           Handler handler) override {
    registeredKeys = queryKeys;
    queue_ = std::move(queue);
    handler_ = std::move(handler);
    return ++lastToken;
  }
  void cancel(Token token) override {
    if (token == lastToken) handler_ = nullptr;
    cancelled.push_back(token);
  }
  bool live() const { return static_cast<bool>(handler_); }
  void deliver(std::vector<std::string> queryKeys) {
    if (queue_ && handler_) queue_->async([handler = handler_, queryKeys] { handler(queryKeys); });
  }
  std::vector<std::string> registeredKeys;
  std::vector<Token> cancelled;
  Token lastToken = 0;

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  Handler handler_;
};

// A host clock that moves only when a test (or a fake source during a read) moves it.
struct FakeHostClock {
  ZRHostClock clock(std::uint32_t numerator = 1, std::uint32_t denominator = 1) {
    return {[this] { return ticks; }, numerator, denominator};
  }
  std::uint64_t ticks = 1000;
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
