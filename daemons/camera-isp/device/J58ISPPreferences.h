// The device layer's preferences: integer lookups in the current user's preferences of an
// application domain, and the lens-shading settings every device reads when it is made.
//
// Contract of J58ISPGetCFPreferenceNumber (the value as stored decides):
// - none, or a type other than text, number or boolean: the default;
// - text: its leading decimal integer when positive; when that is 0, the text read with
//   automatic base ("0x1F" is 31) when positive; else "true" and "yes" (any case) are 1,
//   "false", "no" and "0" are 0, and anything else (a negative number too) the default;
// - a number: its 32-bit integer value (a fraction truncated), the default when it does
//   not fit; a boolean: 1 or 0.
#pragma once

#include <cstdint>
#include <string>

namespace J58ISP {

std::int32_t J58ISPGetCFPreferenceNumber(const std::string& key, const std::string& domain, std::int32_t fallback);

inline constexpr std::uint32_t kCameraPreferenceSlots = 5;

// The lens-shading settings of the power-on, from kPreferenceDomain.
struct J58ISPDeviceCFPrefs {
  std::uint8_t lsInterpMode = 1;  // 0 bilinear, 1 bicubic, 2 unity gains (forces the adjustment)
  std::int32_t lsBypassVerify = 0;  // non-zero: adjust without a valid NVM
  bool lsEnableGreenAvg = true;
  bool radialGainEnable = true;
  std::int32_t lsAdjustEnable[kCameraPreferenceSlots] = {-1, -1, -1, -1, -1};  // -1: the sensor's rule
  bool lsAdjustInvert[kCameraPreferenceSlots] = {};
  std::uint8_t lsIdealPct[kCameraPreferenceSlots] = {255, 255, 255, 255, 255};  // 255: the sensor's rule
};

// Reads every key ("LsInterpMode", "LsBypassVerify", "LsEnableGreenAvg", "RadialGainEnable",
// "LsAdjustEnableCam%d", "LsAdjustInvertCam%d", "LsIdealPctCam%d"), each absent one at its
// default.
J58ISPDeviceCFPrefs J58ISPReadDeviceCFPrefs();

// The process's lens-shading settings, gDeviceCFPrefs: every device reads them afresh when
// it is made, and every power-on uses them as the latest device read them.
void J58ISPLoadDeviceCFPrefs();
J58ISPDeviceCFPrefs J58ISPCurrentDeviceCFPrefs();

}  // namespace J58ISP
