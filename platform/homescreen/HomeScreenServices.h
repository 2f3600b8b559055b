// The home-screen application's services as other processes see them: whether the screen
// is locked and which application is in front.
//
// Contract: both are read afresh from the device settings of the domain
// "com.orvek.homescreen" on every call: "ScreenLocked" (bool; absent: the key bag's lock
// state) and "FrontmostApplication" (a bundle identifier; absent or empty: none, the home
// screen itself).
#pragma once

#include <string>

namespace platform::homescreen {

inline constexpr const char* kHomeScreenSettingsDomain = "com.orvek.homescreen";

bool isScreenLocked();
std::string frontmostApplicationIdentifier();

// Sets both (a test, or the demo).
void setScreenLocked(bool locked);
void setFrontmostApplication(const std::string& bundleIdentifier);

}  // namespace platform::homescreen
