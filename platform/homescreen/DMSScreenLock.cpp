#include "platform/homescreen/DMSScreenLock.h"

#include "platform/base/UserDefaults.h"
#include "platform/homescreen/HomeScreenServices.h"

namespace platform::homescreen {

namespace {

constexpr const char* kUnlockedForKey = "UnlockedForApplication";

std::string unlockedFor() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kHomeScreenSettingsDomain);
  return defaults.getAppStringValue(kUnlockedForKey, kHomeScreenSettingsDomain);
}

void setUnlockedFor(const std::string& bundleIdentifier) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.setAppValue(kUnlockedForKey, Value(bundleIdentifier), kHomeScreenSettingsDomain);
  (void)defaults.synchronize(kHomeScreenSettingsDomain);
}

}  // namespace

void DMSUnlockDeviceForApplication(const std::string& bundleIdentifier) {
  if (!isScreenLocked()) return;
  setScreenLocked(false);
  setUnlockedFor(bundleIdentifier);
}

bool DMSGetScreenLockStatus(bool* relock) {
  if (relock) *relock = !unlockedFor().empty();
  return isScreenLocked();
}

void DMSSuspendFrontmostApplication() { setFrontmostApplication(""); }

void DMSLockDevice() {
  setScreenLocked(true);
  setUnlockedFor("");
}

}  // namespace platform::homescreen
