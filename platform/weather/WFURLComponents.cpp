#include "platform/weather/WFURLComponents.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace platform::weather {

namespace {

std::string percentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> WFURLComponents::URL() const {
  if (!location_) return std::nullopt;
  const auto [latitude, longitude] = *location_;
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
    return std::nullopt;
  char out[160];
  std::snprintf(out, sizeof out, "weather://place?lat=%.4f&lon=%.4f&destination=%d&hourly=%d", latitude, longitude, destination_,
                hourly_ ? 1 : 0);
  return std::string(out);
}

std::string TWCAttributionURLForTrafficParameter(const std::string& traffic) {
  return "https://forecast-partner.example/attribution?par=" + percentEncoded(traffic);
}

}  // namespace platform::weather
