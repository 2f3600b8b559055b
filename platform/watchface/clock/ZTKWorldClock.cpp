/*
 * Holds the process-wide list of world-clock cities, filled by loadCities and handed out by cities
 * as a copy. The list is empty until the first load, and later changes to the preferences or to
 * custom abbreviations show only after another load.
 */
#include "platform/watchface/clock/ZTKWorldClock.h"

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/watchface/clock/ZTKClockSettings.h"

namespace platform::watchface {

WorldClockManager& WorldClockManager::sharedManager() {
  static WorldClockManager manager;
  return manager;
}

void WorldClockManager::loadCities() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(TicklaneAppID);
  const Value list = defaults.copyAppValue(TicklaneCitiesKey, TicklaneAppID);
  std::vector<WorldClockCity> cities;
  // A missing list or one that is no array gives no cities, and that empty result replaces the old
  // list.
  if (const Array* entries = list.asArray()) {
    auto& store = ZTKCustomWorldCityAbbreviationsStore::sharedInstance();
    for (const Value& entry : *entries) {
      const Dictionary* city = entry.asDictionary();
      if (!city) continue;
      const std::string* name = (*city)["name"].asString();
      const Value& id = (*city)["alCityId"];
      if (!name || name->empty() || !id.isNumber()) continue;
      WorldClockCity made{*name, (*city)["abbreviation"].stringValue(), id.int64Value()};
      if (auto custom = store.customAbbreviationForCityIdentifier(std::to_string(made.alCityId))) {
        made.abbreviation = *custom;
      }
      cities.push_back(std::move(made));
    }
  }
  // Locked only for the swap, so readers never wait for the preferences and never see a half-built
  // list.
  std::lock_guard lock(mutex_);
  cities_ = std::move(cities);
}

std::vector<WorldClockCity> WorldClockManager::cities() const {
  std::lock_guard lock(mutex_);
  return cities_;
}

}  // namespace platform::watchface
