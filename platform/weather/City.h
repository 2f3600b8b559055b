// One place and its latest weather, as the weather app shows it.
//
// Contract:
// - Main queue only. A city is shared (CityPtr) between the list, its cell and the updaters.
// - Temperatures are decimal texts in degrees Celsius, as the server sends them; the unit
//   conversion is exact (Temperature::inUnit) and truncates toward zero.
// - applyWeather takes a server answer in whole or not at all: an answer whose place,
//   current conditions or forecasts cannot be read leaves the city as it was.
// - Observers hear the start and end of each update; an observer removes itself before it
//   goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Value.h"
#include "platform/weather/WeatherNames.h"

namespace platform::weather {

enum class TemperatureUnit { Fahrenheit = 1, Celsius = 2 };

class Temperature {
 public:
  Temperature() = default;
  // A decimal text ("-3.5", "21"); nothing when it is none.
  static std::optional<Temperature> fromCelsiusText(const std::string& text);
  const std::string& celsiusText() const { return text_; }
  // Whole degrees in the unit, truncated toward zero from the exact value.
  long inUnit(TemperatureUnit unit) const;
  bool operator==(const Temperature&) const = default;

 private:
  std::string text_;
  long long numerator_ = 0, denominator_ = 1;
};

struct DayForecast {
  int weekday = 1;  // 1 Sunday .. 7 Saturday, in the city's zone
  Temperature high, low;
  int conditionCode = kNoCondition;
};

struct HourlyForecast {
  enum Kind { Hour = 0, Sunrise = 1, Sunset = 2, Now = 3 };
  int kind = Hour;
  std::string time;  // four digits, hhmm in the city's zone
  Temperature temperature;
  int conditionCode = kNoCondition;
  int percentPrecipitation = 0;
};

class City;
using CityPtr = std::shared_ptr<City>;

class CityUpdateObserver {
 public:
  virtual ~CityUpdateObserver() = default;
  virtual void cityDidStartWeatherUpdate(City&) {}
  virtual void cityDidFinishWeatherUpdate(City&) {}
};

class City : public std::enable_shared_from_this<City> {
 public:
  static CityPtr make() { return std::make_shared<City>(); }
  // A saved entry of the preferences; nothing when it cannot name a usable city.
  static CityPtr fromDictionary(const Dictionary& entry);
  Dictionary dictionaryRepresentation() const;

  std::string name;
  std::string locationID;
  bool isLocalWeatherCity = false;
  bool isTransient = false;
  double latitude = 0, longitude = 0;
  std::string timeZone;  // an IANA zone name
  int conditionCode = kNoCondition;
  bool isDay = true;
  std::optional<Temperature> temperature, feelsLike;
  std::string naturalLanguageDescription;
  std::string sunriseTime, sunsetTime;  // hhmm
  int humidity = -1, uvIndex = -1, airQualityIndex = -1;
  std::string airQualityCategory;
  double windSpeed = -1, windDirection = -1, pressure = -1, visibility = -1, precipitation = -1;
  // What the coming precipitation is: 3 snow, 4 hail, anything else rain.
  int precipitationForecast = 0;
  std::vector<DayForecast> dayForecasts;  // 0 is today
  std::vector<HourlyForecast> hourlyForecasts;
  double updateTime = 0;  // seconds since 1970 of the last successful update, 0 none
  bool isUpdating = false;

  bool isDuplicateOfCity(const City& other) const;
  // Copies the other city's weather (not its identity or place in the list).
  void populateWithDataFromCity(const City& other);
  // Takes in a server answer; false (and nothing changed) when it cannot be read.
  bool applyWeather(const nlohmann::json& answer, double now);
  // Drops weather older than three hours.
  void discardDataIfNeeded(double now);
  bool hasWeather() const { return temperature.has_value(); }

  void addUpdateObserver(CityUpdateObserver* observer);
  void removeUpdateObserver(CityUpdateObserver* observer);
  void tellStarted();
  void tellFinished();

 private:
  std::vector<CityUpdateObserver*> observers_;
};

}  // namespace platform::weather
