/*
 * Keeps the system-wide location switch and the status of each bundle path directly in the device
 * settings, with no copy held in this process. A path with no entry reads as not determined.
 * Changing one status rewrites the whole dictionary, which is why that writer takes a lock.
 */
#include "platform/location/CLLocationManager.h"

#include <mutex>

#include "platform/base/UserDefaults.h"

namespace platform::location {

namespace {
constexpr const char* kAuthorizations = "BundleAuthorizations";
// A function-local static is built on first use, thread-safely, so callers need no initialisation
// order.
std::mutex& writeMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

bool CLLocationManager::locationServicesEnabled() {
  return UserDefaults::shared().getAppBooleanValue("LocationServicesEnabled", kCLSettingsDomain);
}

Status CLLocationManager::setLocationServicesEnabled(bool enabled) {
  return UserDefaults::shared().setAppValue("LocationServicesEnabled", Value(enabled), kCLSettingsDomain);
}

int CLLocationManager::authorizationStatusForBundlePath(const std::string& path) {
  const Value all = UserDefaults::shared().copyAppValue(kAuthorizations, kCLSettingsDomain);
  return static_cast<int>(all[path].int64Value(kCLAuthorizationStatusNotDetermined));
}

Status CLLocationManager::setAuthorizationStatusByType(int status, const std::string& bundlePath) {
  // Read, change and write back under one lock, so two writers in this process keep both.
  std::lock_guard lock(writeMutex());
  Value all = UserDefaults::shared().copyAppValue(kAuthorizations, kCLSettingsDomain);
  // A missing or wrongly typed value starts over as an empty dictionary.
  Dictionary entries = all.isDictionary() ? *all.asDictionary() : Dictionary{};
  entries.set(bundlePath, Value(static_cast<std::int64_t>(status)));
  return UserDefaults::shared().setAppValue(kAuthorizations, Value(std::move(entries)), kCLSettingsDomain);
}

}  // namespace platform::location
