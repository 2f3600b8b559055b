// Locking and suspending, as the home-screen application offers them to system daemons
// (the remote camera): over the same device settings as HomeScreenServices.h.
//
// Contract:
// - DMSUnlockDeviceForApplication unlocks a locked screen for an application opened over
//   it and remembers that application ("UnlockedForApplication"); an unlocked screen
//   stays as it is and nothing is remembered.
// - DMSGetScreenLockStatus answers whether the screen is locked and sets *relock when the
//   device was unlocked for an application that has not left since.
// - DMSSuspendFrontmostApplication sends the frontmost application away (the home screen
//   is in front afterwards); DMSLockDevice locks the screen and forgets the application.
#pragma once

#include <string>

namespace platform::homescreen {

void DMSUnlockDeviceForApplication(const std::string& bundleIdentifier);
bool DMSGetScreenLockStatus(bool* relock);
void DMSSuspendFrontmostApplication();
void DMSLockDevice();

}  // namespace platform::homescreen
