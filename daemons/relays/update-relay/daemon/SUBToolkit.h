// Two device queries of kelvad's toolkit: whether the phone runs on external power, and
// whether it is a store's demonstration phone.
#pragma once

namespace updaterelay {

inline constexpr const char* kSUBDemoSettingsDomain = "com.orvek.demo-settings";
inline constexpr const char* kSUBStoreDemoModeKey = "StoreDemoMode";

// The power source's "ExternalConnected"; no power-source entry or no such property is false.
bool SUBIsExternalPowerConnected();
// The "StoreDemoMode" preference, read once per process: a phone does not leave demo mode
// while it runs.
bool SUBIsStoreDemoMode();

}  // namespace updaterelay
