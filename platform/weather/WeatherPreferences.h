// The weather app's preferences in the domain "com.orvek.weather", which the weather pane
// (Climora) reads and edits too, and their copy in the cloud domain.
//
// Contract:
// - Main queue only. Reads take in what other processes wrote first.
// - The city list and the active index are written together in one replacement of the
//   domain's file: a reader (Climora, the next start) sees the old pair or the new one
//   whole, whenever the writer dies. Transient cities are never saved.
// - Saved entries that cannot name a usable city (no or a bad identifier, not a
//   dictionary) are skipped with a log line; at most 20 cities are read besides one local
//   city, which comes first.
// - A damaged domain file is set aside by the store, reported, and read as empty; the
//   next save writes a sound file beside the kept copy.
#pragma once

#include <functional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/weather/City.h"

namespace platform::weather {

class SynchronizedDefaultsDelegate {
 public:
  virtual ~SynchronizedDefaultsDelegate() = default;
  virtual void ubiquitousDefaultsDidChange() = 0;
};

class WeatherPreferences {
 public:
  static WeatherPreferences& sharedPreferences();

  std::vector<CityPtr> loadSavedCities();
  std::int64_t loadActiveCity();
  Status saveToDiskWithCities(const std::vector<CityPtr>& cities, std::int64_t activeCity);
  Status synchronizeStateToDisk();

  bool isLocalWeatherEnabled();
  Status setLocalWeatherEnabled(bool enabled);
  // The local city's last weather, kept for the app's next start and the other processes.
  CityPtr localWeatherCity();
  Status setLocalWeatherCity(const City& city);
  Status setLocationAuthorizationStatus(int status);

  Value readDefaultValueForKey(const char* key);
  Status writeDefaultValue(const Value& value, const char* key);

  TemperatureUnit userTemperatureUnit();
  Status setUserTemperatureUnit(TemperatureUnit unit);

  // The cloud copy: the list written there, and the delegate told when it changed under us.
  Status saveToUbiquitousStore(const std::vector<CityPtr>& cities);
  void setSyncDelegate(SynchronizedDefaultsDelegate* delegate) { syncDelegate_ = delegate; }
  SynchronizedDefaultsDelegate* syncDelegate() const { return syncDelegate_; }
  // Compares the cloud copy with what this process last wrote or saw; tells the delegate
  // when another writer changed it. True when it did.
  bool checkUbiquitousStore();

 private:
  SynchronizedDefaultsDelegate* syncDelegate_ = nullptr;
  std::int64_t cloudGeneration_ = -1;
};

}  // namespace platform::weather
