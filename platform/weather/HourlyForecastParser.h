// The hourly belt's entries in display order: "Now" with the current conditions, then
// each forecast hour after the current one, with the sunrise and the sunset placed after
// the hour they fall in. Precipitation chances show rounded to tens (none at 0).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/weather/City.h"

namespace platform::weather {

struct BeltEntry {
  HourlyForecast::Kind kind = HourlyForecast::Hour;
  std::string time;         // "Now", "2PM", "6:12AM"
  std::string temperature;  // "21°"; "Sunrise" / "Sunset" for those
  int conditionCode = kNoCondition;
  std::optional<int> precipitation;
};

class WAHourlyForecastParser {
 public:
  static constexpr std::size_t kMaxEntries = 26;
  static std::vector<BeltEntry> parseForecasts(const City& city, TemperatureUnit unit);
};

}  // namespace platform::weather
