#include "platform/homescreen/HomeScreenServices.h"

#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"

namespace platform::homescreen {

namespace {

UserDefaults& fresh() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kHomeScreenSettingsDomain);
  return defaults;
}

void store(const char* key, Value value) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.setAppValue(key, std::move(value), kHomeScreenSettingsDomain);
  (void)defaults.synchronize(kHomeScreenSettingsDomain);
}

}  // namespace

bool isScreenLocked() {
  bool present = false;
  const bool locked = fresh().getAppBooleanValue("ScreenLocked", kHomeScreenSettingsDomain, &present);
  return present ? locked : keybag::isLocked();
}

std::string frontmostApplicationIdentifier() {
  return fresh().getAppStringValue("FrontmostApplication", kHomeScreenSettingsDomain);
}

void setScreenLocked(bool locked) { store("ScreenLocked", Value(locked)); }
void setFrontmostApplication(const std::string& bundleIdentifier) {
  store("FrontmostApplication", Value(bundleIdentifier));
}

}  // namespace platform::homescreen
