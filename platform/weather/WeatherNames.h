// The names the weather data service shares with the weather app, the weather pane in the
// companion app (Climora) and the loopback weather server: preference domains and keys,
// notification names, settings of the service and its error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace platform::weather {

// The app's preferences, which Climora reads: "Cities" (an array of {"Name", "LocationID",
// "IsLocalWeatherCity", ...}), "LocationAuthorizationStatus" and the app's own keys.
inline constexpr const char* kWeatherDomain = "com.orvek.weather";
// The cloud copy of the city list; its change is told to the sync delegate.
inline constexpr const char* kWeatherCloudDomain = "com.orvek.weather.ubiquitous";
// The data service's own settings: its server and the fault settings "<Kind>Error",
// "<Kind>Delay" and "<Kind>Silent" of each operation kind ("City", "Location", "Search").
inline constexpr const char* kWeatherServiceDomain = "com.orvek.weather.service";
inline constexpr const char* kWeatherServerURLKey = "WeatherServerURL";
inline constexpr const char* kWeatherServerAnchorKey = "WeatherServerAnchor";

inline constexpr const char* kCitiesKey = "Cities";
inline constexpr const char* kActiveCityKey = "ActiveCity";
inline constexpr const char* kLocalWeatherEnabledKey = "LocalWeatherEnabled";
inline constexpr const char* kLocationAuthorizationKey = "LocationAuthorizationStatus";
inline constexpr const char* kShowingCardListKey = "ShowingCardList";
inline constexpr const char* kCelsiusKey = "Celsius";
inline constexpr const char* kLocalWeatherCityKey = "LocalWeatherCity";
inline constexpr const char* kInternalInstallKey = "InternalInstall";
// The location simulation of internal installs, as the diagnostics overlay reports it: on
// or off, and the stored place (degrees) and its accuracy (metres).
inline constexpr const char* kWeatherSimulationEnabledKey = "WeatherSimulationEnabled";
inline constexpr const char* kWeatherSimulationLatitudeKey = "WeatherSimulationLatitude";
inline constexpr const char* kWeatherSimulationLongitudeKey = "WeatherSimulationLongitude";
inline constexpr const char* kWeatherSimulationHorizontalAccuracyKey = "WeatherSimulationHorizontalAccuracy";

inline constexpr const char* kCityNameKey = "Name";
inline constexpr const char* kCityLocationIDKey = "LocationID";
inline constexpr const char* kCityIsLocalKey = "IsLocalWeatherCity";
inline constexpr const char* kCityLatitudeKey = "Latitude";
inline constexpr const char* kCityLongitudeKey = "Longitude";
inline constexpr const char* kCityTimeZoneKey = "TimeZone";

// The identifier the current-location city carries.
inline constexpr const char* kLocalWeatherCityID = "com.orvek.weather.local";

// Distributed names: the sender's process id is the name's state.
inline constexpr const char* kWeatherPrefPrefsToAppDidUpdate = "com.orvek.weather.prefsToAppDidUpdate";
inline constexpr const char* kWeatherPrefAppToPrefsDidUpdate = "com.orvek.weather.appToPrefsDidUpdate";
inline constexpr const char* kWeatherPrefGroupPrefsDidUpdate = "com.orvek.weather.groupPrefsDidUpdate";
// In-process names of the update road's states, which the page diagnostics follow.
inline constexpr const char* kBeganTrackingLocationNotification = "kBeganTrackingLocationNotification";
inline constexpr const char* kBeganDataRequestNotification = "kBeganDataRequestNotification";
inline constexpr const char* kRestStateNotification = "kRestStateNotification";
// System-wide names without payload.
inline constexpr const char* kLocalCityChangedNotification = "com.orvek.weather.localCityChanged";
inline constexpr const char* kCityListPrefsChangedNotification = "com.orvek.weather.WeatherCityListPrefsChangedNotification";

inline constexpr const char* kWeatherAppIdentifier = "com.orvek.weather";
inline constexpr const char* kTrackingParameter = "orvek_widget";

inline constexpr std::size_t kMaxCities = 20;
// The not-found index.
inline constexpr std::int64_t kNotFound = std::numeric_limits<std::int64_t>::max();
// No condition known.
inline constexpr int kNoCondition = 3200;
// Minutes between the hourly updates and the background fetches.
inline constexpr int WAUpdateIntervalMinutes = 60;

inline constexpr const char* kWeatherErrorDomain = "com.orvek.weather";
enum WeatherError : std::int64_t {
  kWeatherErrorNetwork = 1,
  kWeatherErrorBadAnswer = 2,
  kWeatherErrorNotAuthorized = 3,
  kWeatherErrorNoLocation = 4,
  kWeatherErrorCancelled = 5,
  kWeatherErrorCityDatabase = 6,
  kWeatherErrorNoResult = 7,
};

// A location identifier the service takes: 1 to 64 letters, digits, ".", "-" or "_",
// never ".." and never a "/".
bool isValidLocationID(const char* text, std::size_t size);

}  // namespace platform::weather
