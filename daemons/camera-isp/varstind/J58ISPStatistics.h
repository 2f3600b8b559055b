// The depth projector's usage and fault counters, posted to the metrics service as the
// records 0x700003 (usage time per mode) and 0x700004 (faults).
#pragma once

#include <cstdint>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace J58ISP {

inline constexpr std::uint16_t kCameraMetricsComponent = 0x70;
inline constexpr std::uint32_t kGmcMetric = 0x700001;
inline constexpr std::uint32_t kProjectorUsageMetric = 0x700003;
inline constexpr std::uint32_t kProjectorFaultsMetric = 0x700004;

void reportNacrelStatsResults(const J58ISPNacrelStatistics& statistics);

// The geometry check's outcome as record 0x700001: its status, and when it passed its
// coverage (percent), the bundle-adjusted angles (µrad) and the EFL's change from camera
// A's assembly value (in 1/100 %). `calibration` is the 13,128-byte record the check returned;
// `statistics` its 488-byte statistics.
void reportGmcResults(const std::uint8_t* calibration, const std::uint8_t* statistics);

}  // namespace J58ISP
