#include "platform/homescreen/HomeScreenControl.h"

#include "platform/homescreen/DMSScreenLock.h"

#include "platform/homescreen/HomeScreenServices.h"

namespace platform::homescreen {

bool suspendApplicationIfFrontmost(const std::string& bundleIdentifier) {
  if (bundleIdentifier.empty() || frontmostApplicationIdentifier() != bundleIdentifier) return false;
  setFrontmostApplication("");
  return true;
}

// One lock for every caller: locking also forgets an application the screen was unlocked for.
void lockDevice() { DMSLockDevice(); }
void unlockDevice() { setScreenLocked(false); }

}  // namespace platform::homescreen
