// What the pane reads of the phone's weather service: the saved cities of the weather
// app, whether the service may use the location, and the names of its notifications.
//
// The weather app keeps its cities in its own defaults domain "com.orvek.weather":
// "Cities", an array of {"Name", "LocationID", "IsLocalWeatherCity"}, and
// "LocationAuthorizationStatus", an integer (above 2: the location may be used).
#pragma once

#include <string>
#include <vector>

namespace climora {

inline constexpr const char* kWeatherAppDomain = "com.orvek.weather";
inline constexpr const char* kWeatherCitiesKey = "Cities";
inline constexpr const char* kWeatherLocationAuthorizationKey = "LocationAuthorizationStatus";
// The identifier the current-location city carries.
inline constexpr const char* kLocalWeatherCityID = "com.orvek.weather.local";
// Told to the weather app after a new default city; it reloads its preferences.
inline constexpr const char* kWeatherPrefPrefsToAppDidUpdate = "com.orvek.weather.prefsToAppDidUpdate";
// Told by the weather app after it changed its saved cities.
inline constexpr const char* kWeatherPrefAppToPrefsDidUpdate = "com.orvek.weather.appToPrefsDidUpdate";
inline constexpr const char* kWeatherPrefGroupPrefsDidUpdate = "com.orvek.weather.groupPrefsDidUpdate";
inline constexpr const char* kWeatherSelectedCityPrefsChangedNotification =
    "com.orvek.weather.WeatherSelectedCityPrefsChangedNotification";

struct City {
  std::string name;
  std::string locationID;
  bool isLocalWeatherCity = false;
  bool operator==(const City&) const = default;
};

struct WeatherPreferences {
  // The app's saved cities in its order, read afresh.
  static std::vector<City> loadSavedCities();
  static bool locationServicesAuthorized();
};

}  // namespace climora
