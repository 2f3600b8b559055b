#include "platform/homescreen/HomeScreenControl.h"

#include "platform/homescreen/HomeScreenServices.h"

namespace platform::homescreen {

bool suspendApplicationIfFrontmost(const std::string& bundleIdentifier) {
  if (bundleIdentifier.empty() || frontmostApplicationIdentifier() != bundleIdentifier) return false;
  setFrontmostApplication("");
  return true;
}

void lockDevice() { setScreenLocked(true); }
void unlockDevice() { setScreenLocked(false); }

}  // namespace platform::homescreen
