/*
 * Keeps one peer device for the whole process and tells observers when its build changes. The
 * registry's lock guards the device pointer and the observers, and the device's own lock guards
 * its build; where both are needed, the registry's is taken first. noteSystemBuildVersion collects
 * the observers under the lock and posts to their queues after releasing it.
 */
#include "platform/companion-sync/SYDevice.h"

#include <map>

namespace platform::companionsync {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<SYDevice> device;
  std::uint64_t nextToken = 1;
  std::map<std::uint64_t, std::pair<SYDevice::Observer, std::shared_ptr<dispatch::Queue>>> observers;
};
Registry& registry() {
  // Created on first use and not destroyed, so calls made while the process exits still find it.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::shared_ptr<SYDevice> SYDevice::targetableDevice() {
  std::lock_guard lock(registry().mutex);
  return registry().device;
}

std::string SYDevice::systemBuildVersion() const {
  std::lock_guard lock(mutex_);
  return build_;
}

std::uint64_t SYDevice::addOSInfoObserver(Observer observer, std::shared_ptr<dispatch::Queue> queue) {
  std::lock_guard lock(registry().mutex);
  // Tokens start at 1, so 0 is not handed out as one.
  std::uint64_t token = registry().nextToken++;
  registry().observers[token] = {std::move(observer), std::move(queue)};
  return token;
}

void SYDevice::removeObserver(std::uint64_t token) {
  std::lock_guard lock(registry().mutex);
  registry().observers.erase(token);
}

void SYDevice::noteSystemBuildVersion(const std::string& build) {
  if (build.empty()) return;
  std::vector<std::pair<Observer, std::shared_ptr<dispatch::Queue>>> toTell;
  std::shared_ptr<SYDevice> device;
  {
    std::lock_guard lock(registry().mutex);
    if (!registry().device) {
      registry().device = std::make_shared<SYDevice>();
      std::lock_guard deviceLock(registry().device->mutex_);
      registry().device->build_ = build;
      return;
    }
    device = registry().device;
    {
      std::lock_guard deviceLock(device->mutex_);
      if (device->build_ == build) return;
      device->build_ = build;
    }
    // Entries are copied, so an observer removed after this point may still hear of this change.
    for (auto& [token, entry] : registry().observers) toTell.push_back(entry);
  }
  for (auto& entry : toTell) {
    // Named copies: a structured binding cannot be captured by the clang that builds the
    // fuzz targets.
    auto observer = entry.first;
    entry.second->async([observer, device] { observer(device); });
  }
}

void SYDevice::resetForTesting() {
  std::lock_guard lock(registry().mutex);
  registry().device.reset();
  registry().observers.clear();
}

}  // namespace platform::companionsync
