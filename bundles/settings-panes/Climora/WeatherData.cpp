#include "bundles/settings-panes/Climora/WeatherData.h"

#include "platform/base/UserDefaults.h"

namespace climora {

std::vector<City> WeatherPreferences::loadSavedCities() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kWeatherAppDomain);
  std::vector<City> out;
  const platform::Value list = defaults.copyAppValue(kWeatherCitiesKey, kWeatherAppDomain);
  const platform::Array* cities = list.asArray();
  if (!cities) return out;
  for (const platform::Value& entry : *cities) {
    const platform::Dictionary* city = entry.asDictionary();
    if (!city) continue;
    const std::string id = city->get("LocationID").stringValue();
    if (id.empty()) continue;
    out.push_back(City{city->get("Name").stringValue(), id, city->get("IsLocalWeatherCity").boolValue(false)});
  }
  return out;
}

bool WeatherPreferences::locationServicesAuthorized() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kWeatherAppDomain);
  return defaults.getAppIntegerValue(kWeatherLocationAuthorizationKey, kWeatherAppDomain) > 2;
}

}  // namespace climora
