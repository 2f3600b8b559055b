// The weather server's 40 invented places and their invented weather: conditions, hourly
// and 10-day forecasts, details and air quality, the same for the same place and hour.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace weatherserver {

struct Place {
  std::string id, name, country, timeZone;
  double latitude = 0, longitude = 0;
};

struct Override {
  std::optional<std::string> temperature;
  std::optional<int> condition;
};

const std::vector<Place>& places();
const Place* findPlace(const std::string& id);
const Place* nearestPlace(double latitude, double longitude);
nlohmann::json weatherFor(const Place& place, double now, const Override& change);
// The maps service's answers: completions of a name's start, and the places of a name
// ("Name" or "Name, Country", ignoring case) or nearest a coordinate.
nlohmann::json complete(const std::string& text, std::size_t max);
nlohmann::json geocode(const std::string& text);
nlohmann::json geocode(double latitude, double longitude);

}  // namespace weatherserver
