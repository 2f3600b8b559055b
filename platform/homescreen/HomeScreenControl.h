// What a daemon may ask of the home screen: suspend the application in front, lock the
// phone, and open an application unlocking the phone first.
//
// Contract:
// - suspendApplicationIfFrontmost suspends only the named application, and only while it
//   is in front (the home screen is in front afterwards); any other application in front
//   stays, and the answer says whether it was suspended.
// - lockDevice locks the screen; unlockDevice unlocks it (the state isScreenLocked reads).
#pragma once

#include <string>

namespace platform::homescreen {

bool suspendApplicationIfFrontmost(const std::string& bundleIdentifier);
void lockDevice();
void unlockDevice();

}  // namespace platform::homescreen
