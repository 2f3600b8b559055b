/*
 * Answers yes-or-no questions about the device by reading booleans from one settings domain,
 * asking again on each call and keeping no copy here.
 */
#include "apps/compass/views/CompassDevice.h"

#include "platform/base/UserDefaults.h"

namespace compass {
namespace {
constexpr const char* kDomain = "com.orvek.deviceproperties";
bool property(const char* key) { return platform::UserDefaults::shared().getAppBooleanValue(key, kDomain); }
}  // namespace

bool CompassDevice::usesSmallerFonts() { return property("CompactFontDevice"); }
bool CompassDevice::forcesElevation() { return property("ForcesElevation"); }
bool CompassDevice::isInternalInstall() { return property("InternalInstall"); }

}  // namespace compass
