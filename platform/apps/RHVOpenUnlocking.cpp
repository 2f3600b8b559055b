/*
 * Unlocks the phone first when the options ask for it, then forwards the open and, once it
 * succeeds, marks the application as frontmost before the caller's result handler runs.
 */
#include "platform/apps/RHVOpenUnlocking.h"

#include "platform/homescreen/HomeScreenControl.h"
#include "platform/homescreen/HomeScreenServices.h"

namespace platform::apps {

void openApplicationUnlockingIfAsked(RHVSystemService& service, const std::string& bundleIdentifier,
                                     const Dictionary& options, RHVSystemService::ResultHandler result) {
  if (options[kRHVOpenApplicationOptionKeyUnlockDevice].boolValue()) homescreen::unlockDevice();
  service.openApplication(bundleIdentifier, options, [bundleIdentifier, result](const std::optional<Error>& error) {
    // A failed open leaves the frontmost application as it was.
    if (!error) homescreen::setFrontmostApplication(bundleIdentifier);
    if (result) result(error);
  });
}

}  // namespace platform::apps
