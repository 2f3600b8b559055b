// The links the weather data service hands to other apps: the weather of a place, and the
// forecast provider's attribution page.
//
// Contract:
// - URL() is the weather of the place set, or nothing without a usable place (none, or a
//   latitude or longitude that is not a number or outside the globe): a caller never opens
//   a link to a place that does not exist.
// - The traffic parameter of the attribution page is percent-encoded, so no text changes
//   what the link points at.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform::weather {

class WFURLComponents {
 public:
  // 0: the weather app's page of the place.
  void setDestination(int destination) { destination_ = destination; }
  // Latitude and longitude in degrees.
  void setLocation(std::optional<std::pair<double, double>> location) { location_ = location; }
  void setShowHourlyWeatherOnly(bool hourly) { hourly_ = hourly; }
  std::optional<std::string> URL() const;

 private:
  int destination_ = 0;
  std::optional<std::pair<double, double>> location_;
  bool hourly_ = false;
};

std::string TWCAttributionURLForTrafficParameter(const std::string& traffic);

}  // namespace platform::weather
