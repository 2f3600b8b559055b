/*
 * Builds the belt in one pass over the city's hours, adding sun events by matching the hour digits
 * of their times; a city without weather gives an empty belt.
 */
#include "platform/weather/HourlyForecastParser.h"

#include "platform/weather/Formatting.h"

namespace platform::weather {

std::vector<BeltEntry> WAHourlyForecastParser::parseForecasts(const City& city, TemperatureUnit unit) {
  std::vector<BeltEntry> out;
  if (!city.hasWeather()) return out;
  out.push_back({HourlyForecast::Now, "Now", formattedTemperature(city.temperature, unit), city.conditionCode, std::nullopt});
  auto sunEvent = [&](const std::string& at, HourlyForecast::Kind kind, const std::string& hour) {
    // Compares the two hour digits, so a sunrise at "0612" follows the hour "0600" and shows as
    // "6:12AM". The size is checked again here because one hour can add up to three entries, while
    // the loop tests the limit once per hour.
    if (at.size() == 4 && at.compare(0, 2, hour) == 0 && out.size() < kMaxEntries) {
      out.push_back({kind, hourString(at, true), kind == HourlyForecast::Sunrise ? "Sunrise" : "Sunset", kNoCondition, std::nullopt});
    }
  };
  for (std::size_t i = 0; i < city.hourlyForecasts.size() && out.size() < kMaxEntries; ++i) {
    const auto& h = city.hourlyForecasts[i];
    const std::string hour = h.time.substr(0, 2);
    // The current hour is "Now"; its sun events still follow it.
    if (i > 0) {
      out.push_back({HourlyForecast::Hour, hourString(h.time, false), formattedTemperature(h.temperature, unit), h.conditionCode,
                     h.percentPrecipitation > 0 ? displayedPrecipitation(h.percentPrecipitation) : std::nullopt});
    }
    sunEvent(city.sunriseTime, HourlyForecast::Sunrise, hour);
    sunEvent(city.sunsetTime, HourlyForecast::Sunset, hour);
  }
  return out;
}

}  // namespace platform::weather
