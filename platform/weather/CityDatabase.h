// The phone's offline city database: cities with their names in other languages, in
// SQLite, made at build time from citydb/cities.txt. The picker searches it where the maps
// service offers no global search (the country configuration's
// "SupportsGlobalSearchInWeather", YES unless set).
//
// Contract:
// - The database is the file the setting "CityDatabasePath" of the weather service's
//   domain names, else the one the build made. It is only ever opened read-only.
// - citiesMatchingName answers the cities one of whose names (the plain one, and with
//   `localized` the one in the device's first language) starts with the text, or has a
//   word that does, ignoring case; each city once, at most `max`. With `localized` a city
//   carries its name in that language where it has one.
// - A database that is missing, damaged or of another shape is an error naming it, never
//   an empty list. Search text is only ever a bound parameter.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace platform::weather {

inline constexpr const char* kCityDatabasePathKey = "CityDatabasePath";
inline constexpr const char* kSupportsGlobalSearchKey = "SupportsGlobalSearchInWeather";

struct ALCity {
  std::string name, countryName, timeZone, localeCode, classicIdentifier;
  float latitude = 0, longitude = 0;
  std::string displayNameIncludingCountry(bool includingCountry) const {
    return includingCountry && !countryName.empty() ? name + ", " + countryName : name;
  }
};

class ALCityManager {
 public:
  static ALCityManager& sharedManager();
  explicit ALCityManager(std::filesystem::path path = {}) : path_(std::move(path)) {}
  std::filesystem::path path() const;
  Result<std::vector<ALCity>> citiesMatchingName(const std::string& text, bool localized, std::size_t max = 50) const;
  Result<std::vector<ALCity>> citiesMatchingName(const std::string& text, bool localized, const std::string& language,
                                                 std::size_t max = 50) const;

 private:
  std::filesystem::path path_;
};

// Makes the database at `out` from the text table (the build's step, and tests' fixtures);
// the table's bad lines are errors naming their line.
Status buildCityDatabase(const std::string& table, const std::filesystem::path& out);

// The maps service's country configuration: whether global search serves weather here.
bool supportsGlobalSearchInWeather();

}  // namespace platform::weather
