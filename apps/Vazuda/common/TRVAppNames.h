// The app's in-process notification names and its own defaults' names, which screens of
// every folder post, observe or read, and the names by which a list of one folder opens a
// page of another.
#pragma once

namespace vazuda {

// The system woke: the settings root hears it while the app is active.
inline constexpr const char* kPreferencesSystemDidWake = "PreferencesSystemDidWake";
// A pairing the set-up began failed.
inline constexpr const char* kTRVDevicePairingFailed = "TRVDevicePairingFailed";
// The internal set-up's request for the manual pairing page.
inline constexpr const char* kTRVDevicePresentInternalManualPairing = "TRVDevicePresentInternalManualPairing";
// Posted in-process by the pairing link each time the wrist device reports activity.
inline constexpr const char* kMGBNotifyClientOfActivityNotification = "MGBNotifyClientOfActivityNotification";
// The registry's last pairing failure code, in the app's connection defaults.
inline constexpr const char* kMGBVazudaLastZRFailureCode = "MGBVazudaLastZRFailureCode";
inline constexpr const char* kMGBVazudaConnectionIdentifier = "com.orvek.vazuda.connection";

// The watch's account page (accounts/), opened from General's row of this identifier.
inline constexpr const char* kTRVOrvekIDControllerClass = "TRVOrvekIDController";
inline constexpr const char* kTRVOrvekIDSpecifierID = "ORVEK_ID_LINK";

}  // namespace vazuda
