// The clock application's world-clock cities, as its preferences on the phone keep them:
// the user-defaults domain TicklaneAppID, key "cities", an array of dictionaries with
// "name", "abbreviation" and "alCityId" (a number). A city's abbreviation is its custom
// one from the abbreviations store when one is set.
//
// The clock application posts TicklaneUserPreferencesChanged (or, with its alarms,
// TicklaneUserPreferencesAndLocalNotificationsChanged) on the system centre after it
// changes the list.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform::watchface {

inline constexpr const char* TicklaneAppID = "com.orvek.ticklane";
inline constexpr const char* TicklaneCitiesKey = "cities";
inline constexpr const char* TicklaneUserPreferencesChanged = "com.orvek.ticklane.userPreferencesChanged";
inline constexpr const char* TicklaneUserPreferencesAndLocalNotificationsChanged =
    "com.orvek.ticklane.userPreferencesAndLocalNotificationsChanged";

struct WorldClockCity {
  std::string name;
  std::string abbreviation;
  std::int64_t alCityId = 0;
};

class WorldClockManager {
 public:
  static WorldClockManager& sharedManager();
  // Reads the list again from the clock application's preferences. Entries without a
  // name or a numeric identifier are skipped.
  void loadCities();
  std::vector<WorldClockCity> cities() const;

 private:
  mutable std::mutex mutex_;
  std::vector<WorldClockCity> cities_;
};

}  // namespace platform::watchface
