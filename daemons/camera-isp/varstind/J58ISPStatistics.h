// The depth projector's usage and fault counters, posted to the metrics service as the
// records 0x700003 (usage time per mode) and 0x700004 (faults).
#pragma once

#include <cstdint>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace J58ISP {

inline constexpr std::uint16_t kCameraMetricsComponent = 0x70;
inline constexpr std::uint32_t kProjectorUsageMetric = 0x700003;
inline constexpr std::uint32_t kProjectorFaultsMetric = 0x700004;

void reportNacrelStatsResults(const J58ISPNacrelStatistics& statistics);

}  // namespace J58ISP
