/*
 * Turns the weather domain's stored values into cities and settings and writes them back through
 * the shared defaults store. The city loaders synchronize the domain before copying a value, so
 * another process's write is seen; writers hand over whole values and pass on the store's Status.
 * One filter builds the list for both the app's domain and the cloud domain. The cloud copy
 * carries a counter beside its list, and comparing that counter with the remembered one is how a
 * change by another writer is noticed.
 */
#include "platform/weather/WeatherPreferences.h"

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

namespace platform::weather {

namespace {

UserDefaults& defaults() { return UserDefaults::shared(); }

const log::Logger& logger() { return log::Logger::get("com.orvek.weather", "0"); }

// Drops null and transient entries and keeps the order of the rest. saveToDiskWithCities must skip
// exactly the same entries when it counts, or the active index would point at the wrong city.
Array listValue(const std::vector<CityPtr>& cities) {
  Array list;
  for (const auto& city : cities) {
    if (!city || city->isTransient) continue;
    list.emplace_back(city->dictionaryRepresentation());
  }
  return list;
}

}  // namespace

// The object is made on first use and never destroyed, so code running during process exit can
// still call it.
WeatherPreferences& WeatherPreferences::sharedPreferences() {
  static WeatherPreferences* preferences = new WeatherPreferences();
  return *preferences;
}

std::vector<CityPtr> WeatherPreferences::loadSavedCities() {
  (void)defaults().synchronize(kWeatherDomain);
  std::vector<CityPtr> out;
  const Value list = defaults().copyAppValue(kCitiesKey, kWeatherDomain);
  const Array* entries = list.asArray();
  // A missing key and a value that is not an array both read as an empty list, without a log line.
  if (!entries) return out;
  // Counts listed cities only; the local city takes none of the 20 places, so up to 21 cities can
  // be returned.
  std::size_t users = 0;
  bool local = false;
  for (const Value& entry : *entries) {
    const Dictionary* dictionary = entry.asDictionary();
    CityPtr city = dictionary ? City::fromDictionary(*dictionary) : nullptr;
    if (!city) {
      logger().error("Skipping a saved city that names no usable place");
      continue;
    }
    if (city->isLocalWeatherCity) {
      // One local city, first.
      if (local) continue;
      local = true;
      out.insert(out.begin(), std::move(city));
      continue;
    }
    if (users >= kMaxCities) {
      logger().error("Skipping saved cities beyond the maximum of %d", static_cast<int>(kMaxCities));
      // Leaving the loop here means one log line stands for all entries beyond the limit.
      break;
    }
    ++users;
    out.push_back(std::move(city));
  }
  return out;
}

// Falls back to 0, the first city, when nothing is stored. The number is not compared with the
// list, so a caller must check its range.
std::int64_t WeatherPreferences::loadActiveCity() {
  (void)defaults().synchronize(kWeatherDomain);
  bool present = false;
  const std::int64_t active = defaults().getAppIntegerValue(kActiveCityKey, kWeatherDomain, &present);
  return present ? active : 0;
}

Status WeatherPreferences::saveToDiskWithCities(const std::vector<CityPtr>& cities, std::int64_t activeCity) {
  // The active index names a saved city: transient ones are left out of the count.
  std::int64_t saved = 0, active = 0;
  for (std::size_t i = 0; i < cities.size(); ++i) {
    if (!cities[i] || cities[i]->isTransient) continue;
    // The last saved city at or before activeCity wins. For A, a transient T and B with activeCity
    // 2, A gives 0, T is skipped and B gives 1, so 1 is stored. With activeCity 1, on T itself,
    // the index stays at A's 0.
    if (static_cast<std::int64_t>(i) <= activeCity) active = saved;
    ++saved;
  }
  return defaults().setAppValues({{kCitiesKey, Value(listValue(cities))}, {kActiveCityKey, Value(active)}}, kWeatherDomain);
}

Status WeatherPreferences::synchronizeStateToDisk() { return defaults().synchronize(kWeatherDomain); }

bool WeatherPreferences::isLocalWeatherEnabled() {
  (void)defaults().synchronize(kWeatherDomain);
  return defaults().getAppBooleanValue(kLocalWeatherEnabledKey, kWeatherDomain);
}

Status WeatherPreferences::setLocalWeatherEnabled(bool enabled) {
  // An unchanged setting returns early, so the domain is not rewritten for nothing.
  if (isLocalWeatherEnabled() == enabled) return ok();
  return defaults().setAppValue(kLocalWeatherEnabledKey, Value(enabled), kWeatherDomain);
}

CityPtr WeatherPreferences::localWeatherCity() {
  (void)defaults().synchronize(kWeatherDomain);
  const Value stored = defaults().copyAppValue(kLocalWeatherCityKey, kWeatherDomain);
  const Dictionary* entry = stored.asDictionary();
  if (!entry) return nullptr;
  auto city = City::fromDictionary(*entry);
  if (!city) return nullptr;
  // The flag and the fixed identifier are set whatever the entry holds, so callers can rely on
  // both.
  city->isLocalWeatherCity = true;
  city->locationID = kLocalWeatherCityID;
  // The weather is read here from the two keys that setLocalWeatherCity adds. A text that does not
  // parse leaves the city's temperature as it was.
  if (auto t = Temperature::fromCelsiusText(entry->get("Temperature").stringValue())) city->temperature = t;
  city->conditionCode = static_cast<int>(entry->get("Condition").int64Value(kNoCondition));
  return city;
}

Status WeatherPreferences::setLocalWeatherCity(const City& city) {
  // Starts from the city's ordinary entry and overrides its identity, so a city that was not
  // marked local can be passed too. The temperature goes in as Celsius text, the form
  // localWeatherCity parses, and its key is not set when no temperature is known.
  Dictionary entry = city.dictionaryRepresentation();
  entry.set(kCityIsLocalKey, Value(true));
  entry.set(kCityLocationIDKey, Value(kLocalWeatherCityID));
  if (city.temperature) entry.set("Temperature", Value(city.temperature->celsiusText()));
  entry.set("Condition", Value(static_cast<std::int64_t>(city.conditionCode)));
  return defaults().setAppValue(kLocalWeatherCityKey, Value(std::move(entry)), kWeatherDomain);
}

Status WeatherPreferences::setLocationAuthorizationStatus(int status) {
  bool present = false;
  // The read fills present before the right side of && looks at it. Without that test, the number
  // returned for a missing key could equal status and the first write would be skipped.
  if (defaults().getAppIntegerValue(kLocationAuthorizationKey, kWeatherDomain, &present) == status && present) return ok();
  return defaults().setAppValue(kLocationAuthorizationKey, Value(static_cast<std::int64_t>(status)), kWeatherDomain);
}

Value WeatherPreferences::readDefaultValueForKey(const char* key) {
  (void)defaults().synchronize(kWeatherDomain);
  return defaults().copyAppValue(key, kWeatherDomain);
}

Status WeatherPreferences::writeDefaultValue(const Value& value, const char* key) {
  return defaults().setAppValue(key, value, kWeatherDomain);
}

TemperatureUnit WeatherPreferences::userTemperatureUnit() {
  bool present = false;
  const bool celsius = defaults().getAppBooleanValue(kCelsiusKey, kWeatherDomain, &present);
  // The condition groups as (!present || celsius), so a user who never chose a unit gets Celsius.
  return !present || celsius ? TemperatureUnit::Celsius : TemperatureUnit::Fahrenheit;
}

Status WeatherPreferences::setUserTemperatureUnit(TemperatureUnit unit) {
  return defaults().setAppValue(kCelsiusKey, Value(unit == TemperatureUnit::Celsius), kWeatherDomain);
}

Status WeatherPreferences::saveToUbiquitousStore(const std::vector<CityPtr>& cities) {
  (void)defaults().synchronize(kWeatherCloudDomain);
  // Synchronizing first lets the count go on from another writer's number. If 4 is stored, 5 is
  // written with the list and remembered, so the next check finds 5 equal to 5 and tells nobody.
  const std::int64_t generation = defaults().getAppIntegerValue("Generation", kWeatherCloudDomain) + 1;
  auto saved = defaults().setAppValues({{kCitiesKey, Value(listValue(cities))}, {"Generation", Value(generation)}},
                                       kWeatherCloudDomain);
  // A failed write keeps the old number, since the new one never reached the store.
  if (saved) cloudGeneration_ = generation;
  return saved;
}

bool WeatherPreferences::checkUbiquitousStore() {
  (void)defaults().synchronize(kWeatherCloudDomain);
  const std::int64_t generation = defaults().getAppIntegerValue("Generation", kWeatherCloudDomain);
  // The initial -1 means no number was seen yet, so a first check only records one. Later, 5
  // remembered and 6 found counts as a change.
  const bool changed = cloudGeneration_ >= 0 && generation != cloudGeneration_;
  // Remembered before the delegate is called, so a check made from inside the delegate does not
  // report the same change again.
  cloudGeneration_ = generation;
  if (changed && syncDelegate_) syncDelegate_->ubiquitousDefaultsDidChange();
  return changed;
}

}  // namespace platform::weather
