// The depth projector's usage and fault counters, posted to the metrics service as the
// records 0x700003 (usage time per mode) and 0x700004 (faults).
#pragma once

#include <cstdint>
#include <string>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace J58ISP {

inline constexpr std::uint16_t kCameraMetricsComponent = 0x70;
inline constexpr std::uint32_t kGmcMetric = 0x700001;
inline constexpr std::uint32_t kRgbIrMetric = 0x700002;
inline constexpr std::uint32_t kProjectorUsageMetric = 0x700003;
inline constexpr std::uint32_t kProjectorFaultsMetric = 0x700004;

void reportNacrelStatsResults(const J58ISPNacrelStatistics& statistics);

// The geometry check's outcome as record 0x700001: its status, and when it passed its
// coverage (percent), the bundle-adjusted angles (µrad) and the EFL's change from camera
// A's assembly value (in 1/100 %). `calibration` is the 13,128-byte record the check returned;
// `statistics` its 488-byte statistics.
void reportGmcResults(const std::uint8_t* calibration, const std::uint8_t* statistics);

// An RGB-to-infrared alignment check's outcome, from whichever check produced it.
namespace RgbIrCalibration {
struct RgbIrInnerStatistics {
  double confidence = 0;
  float rotationAngles[3] = {};  // x, y, z
  std::int32_t selectedMode = 0;
};
}  // namespace RgbIrCalibration

// 0 "RGB_IR_SELECTED_MODE_NONE", 1 "…_FULL_IMAGE", 2 "…_FACE_ROI"; another value
// "(unknown: N)". The text back to its value, 0 for a text of none.
std::string selectedModeAsString(std::int32_t mode);
std::int32_t StringAsSelectedMode(const std::string& text);

// The alignment check's outcome as record 0x700002: the selected mode, the angles times
// 1,000 rounded, and the rounded confidence when it is a number.
void reportRgbIrResults(const RgbIrCalibration::RgbIrInnerStatistics& statistics);

}  // namespace J58ISP
