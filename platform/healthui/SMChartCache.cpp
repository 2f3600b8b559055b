#include "platform/healthui/SMChartCache.h"

#include <algorithm>
#include <cmath>

namespace platform::healthui {

SMGraphZoomLevelConfiguration SMGraphZoomLevelConfiguration::configurationForZoomLevel(std::int64_t zoomLevel) {
  switch (zoomLevel) {
    case 0: return {30 * 86400.0};
    case 1:
    case 2: return {86400.0};
    case 3: return {3600.0};
    default: return {60.0};
  }
}

SMGraphSeriesDataBlockPath SMGraphSeriesDataBlockPathContainingDate(double date, std::int64_t zoomLevel) {
  const double span = SMGraphZoomLevelConfiguration::configurationForZoomLevel(zoomLevel).approximateSeriesPointInterval *
                      kSMGraphPointsPerBlock;
  const double index = std::floor(date / span);
  return {std::isfinite(index) ? static_cast<std::int64_t>(std::clamp(index, -1e15, 1e15)) : 0, zoomLevel};
}

}  // namespace platform::healthui
