/*
 * Writes the two links as text, checking the place first and percent-encoding the traffic
 * parameter.
 */
#include "platform/weather/WFURLComponents.h"

#include <cmath>
#include <cstdio>

#include "platform/base/PercentEncoding.h"

namespace platform::weather {

std::optional<std::string> WFURLComponents::URL() const {
  if (!location_) return std::nullopt;
  const auto [latitude, longitude] = *location_;
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
    return std::nullopt;
  char out[160];
  // The range check above keeps both coordinates short, so the buffer holds the whole link. Four
  // decimals are kept: 48.85661 is written as 48.8566.
  std::snprintf(out, sizeof out, "weather://place?lat=%.4f&lon=%.4f&destination=%d&hourly=%d", latitude, longitude, destination_,
                hourly_ ? 1 : 0);
  return std::string(out);
}

std::string TWCAttributionURLForTrafficParameter(const std::string& traffic) {
  return "https://forecast-partner.example/attribution?par=" + percentEncoded(traffic);
}

}  // namespace platform::weather
