/*
 * Keeps the process's power assertions in one mutex-guarded registry. Creating one checks every
 * property before the registry is touched, books the entry under a fresh id and serial, and arms a
 * timer if a time-out was given. An entry leaves the registry through an explicit release or
 * through the timer, whichever comes first; the other then finds nothing to do.
 */
#include "platform/launch/PowerAssertion.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace platform::launch {

namespace {

const log::Logger& powerLog() { return log::Logger::get("platform.launch", "power"); }

Error badArgument(const std::string& description) {
  return Error::withDescription(kPowerErrorDomain, kErrorBadArgument, description);
}

struct LiveAssertion {
  PowerAssertionInfo info;
  std::uint64_t serial = 0;  // tells a time-out of this assertion from one of an earlier holder of the id
};

struct PowerRegistry {
  std::mutex mutex;
  std::map<PowerAssertionId, LiveAssertion> live;
  PowerAssertionId next = 1;
  std::uint64_t serial = 0;
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("platform.launch.power");
};

// Allocated once and not deleted, so a timer or a release that runs during static destruction
// still finds a live mutex and map.
PowerRegistry& powerRegistry() {
  static PowerRegistry* instance = new PowerRegistry;
  return *instance;
}

// Releasing an assertion does not disarm its timer, so this may run for an id that is gone or
// reused. With nothing else live, id 1 made with serial 1 comes up again at serial 4294967296; the
// old timer, carrying serial 1, sees the mismatch and leaves the new holder alone.
void expire(PowerAssertionId id, std::uint64_t serial) {
  auto& r = powerRegistry();
  std::string name;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.live.find(id);
    if (it == r.live.end() || it->second.serial != serial) return;
    name = it->second.info.name;
    r.live.erase(it);
  }
  powerLog().log("Power assertion %u (%{public}@) released after its time-out", id, name);
}

}  // namespace

Result<PowerAssertionId> createPowerAssertion(const Dictionary& properties) {
  const std::string* name = properties[kAssertNameKey].asString();
  if (!name || name->empty()) return badArgument("a power assertion needs a name");
  const std::string* type = properties[kAssertTypeKey].asString();
  if (!type || type->empty()) return badArgument("a power assertion needs a type");
  std::int64_t timeout = 0;
  if (const Value* value = properties.find(kTimeoutSecondsKey)) {
    auto seconds = value->isInteger() ? value->asInt64() : std::nullopt;
    if (!seconds || *seconds < 0) return badArgument("TimeoutSeconds must be a whole number of seconds, 0 or more");
    timeout = *seconds;
  }
  if (const Value* value = properties.find(kTimeoutActionKey)) {
    if (value->stringValue() != kTimeoutActionRelease) return badArgument("the only time-out action is release");
  }
  // A misspelt key is refused here instead of being ignored, which would, for instance, silently
  // drop a time-out.
  for (const auto& [key, value] : properties) {
    if (key != kAssertNameKey && key != kAssertTypeKey && key != kTimeoutSecondsKey && key != kTimeoutActionKey) {
      return badArgument("unknown power assertion property " + key);
    }
  }

  auto& r = powerRegistry();
  PowerAssertionId id;
  std::uint64_t serial;
  {
    std::lock_guard lock(r.mutex);
    // Wraps from UINT32_MAX to 1, never giving out 0, and passes over ids still live: with 1 and 2
    // live and next at 1, the new id is 3 and next becomes 4.
    do {
      id = r.next;
      r.next = r.next == UINT32_MAX ? 1 : r.next + 1;
    } while (r.live.contains(id));
    serial = ++r.serial;
    r.live.emplace(id, LiveAssertion{{id, *name, *type, timeout, dispatch::nowNanoseconds()}, serial});
  }
  // Armed once the entry is booked and the mutex let go, since expire() takes the same mutex and
  // must find the entry.
  if (timeout > 0) {
    r.queue->after(static_cast<double>(timeout), [id, serial] { expire(id, serial); });
  }
  powerLog().info("Power assertion %u (%{public}@, %{public}@) created", id, *name, *type);
  return id;
}

Status releasePowerAssertion(PowerAssertionId id) {
  auto& r = powerRegistry();
  std::lock_guard lock(r.mutex);
  if (r.live.erase(id) == 0) {
    return Error::withDescription(kPowerErrorDomain, kErrorNotFound, "no live power assertion has this identifier");
  }
  return ok();
}

std::vector<PowerAssertionInfo> livePowerAssertions() {
  auto& r = powerRegistry();
  std::lock_guard lock(r.mutex);
  std::vector<const LiveAssertion*> ordered;
  for (const auto& [id, live] : r.live) ordered.push_back(&live);
  // The map runs in id order, which stops being creation order once ids wrap; the serial only
  // grows. The pointers stay valid because the lock is held until the copies are made.
  std::sort(ordered.begin(), ordered.end(), [](const LiveAssertion* a, const LiveAssertion* b) { return a->serial < b->serial; });
  std::vector<PowerAssertionInfo> out;
  for (const LiveAssertion* live : ordered) out.push_back(live->info);
  return out;
}

}  // namespace platform::launch
