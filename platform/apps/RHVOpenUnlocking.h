// Opening an application with the option to unlock the phone first.
//
// Contract: with kRHVOpenApplicationOptionKeyUnlockDevice = yes among the options the
// phone is unlocked (platform/homescreen) before the open is asked; on success the
// application is the one in front. Without it this is openApplication itself.
#pragma once

#include <string>

#include "platform/apps/RHVSystemService.h"

namespace platform::apps {

inline constexpr const char* kRHVOpenApplicationOptionKeyUnlockDevice = "RHVOpenApplicationOptionKeyUnlockDevice";

void openApplicationUnlockingIfAsked(RHVSystemService& service, const std::string& bundleIdentifier,
                                     const Dictionary& options, RHVSystemService::ResultHandler result);

}  // namespace platform::apps
