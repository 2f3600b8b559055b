/*
 * Settles one unit per distance type, one for elevation and one for energy, and answers later
 * questions from those members without going back to the preferences. reload() does the reading,
 * trying its sources in order until one gives a unit that offers() accepts; metric() and
 * setUnits() fill the members without reading anything.
 */
#include "apps/Fitness/core/FIUIUnitManager.h"

#include <utility>

#include "platform/base/UserDefaults.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMUnitPreferenceController.h"

namespace fitness {

namespace {

constexpr const char* kDistanceTypes[] = {"DistanceWalkingRunning", "DistanceCycling", "DistanceSwimming"};

// A type not known here counts as one measured in kilometres.
std::string metricUnitOf(const std::string& distanceType) { return distanceType == "DistanceSwimming" ? "m" : "km"; }

// An empty unit is refused for both metrics, so a missing choice and an unsuitable one take the
// same way to the next source.
bool offers(const std::string& metric, const std::string& unit) {
  if (metric == "km") return unit == "km" || unit == "mi";
  if (metric == "m") return unit == "m" || unit == "yd";
  return false;
}

std::string storedChoice(const std::string& key) {
  const platform::Value v = platform::UserDefaults::shared().copyAppValue(key, platform::healthui::kSMUnitPreferencesDomain);
  return v.isString() ? v.stringValue() : std::string();
}

}  // namespace

double FIUIMetersPerDistanceUnit(const std::string& unit) {
  if (unit == "km") return 1000;
  if (unit == "mi") return 1609.344;
  if (unit == "m") return 1;
  if (unit == "yd") return 0.9144;
  if (unit == "ft") return 0.3048;
  return 0;
}

// Changes ASCII letters alone, independent of the locale.
std::string FIUIShortUnitString(const std::string& unit) {
  std::string out = unit;
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

bool FIUIIsShortDistanceUnit(const std::string& unit) { return unit == "m" || unit == "yd" || unit == "ft"; }

FIUIUnitManager::FIUIUnitManager() { reload(); }

// The tagged constructor skips reload(), leaving the map empty and the member defaults "m" and
// "kcal" in place.
FIUIUnitManager FIUIUnitManager::metric() { return FIUIUnitManager(Metric{}); }

void FIUIUnitManager::reload() {
  (void)platform::UserDefaults::shared().synchronize(platform::healthui::kSMUnitPreferencesDomain);
  const platform::healthui::SMUnitPreferenceController preferences;
  const auto& types = platform::healthui::SMDisplayTypeController::shared();
  distance_.clear();
  for (const char* type : kDistanceTypes) {
    const std::string metric = metricUnitOf(type);
    std::string unit;
    if (auto display = types.displayTypeForSampleType(type)) unit = preferences.unitForDisplayType(*display);
    // The health app keeps a distance type's choice under "Distance." and the type; a
    // choice kept under the bare type name by an earlier version still counts.
    if (!offers(metric, unit)) unit = storedChoice(std::string("Distance.") + type);
    if (!offers(metric, unit)) unit = storedChoice(type);
    // A "yd" stored for cycling is refused, as its metric is "km", and "km" is kept.
    distance_[type] = offers(metric, unit) ? unit : metric;
  }
  const std::string elevation = storedChoice(kFIUIElevationUnitKey);
  elevation_ = elevation == "ft" ? "ft" : "m";
  // Reset first, so that a change from kJ back to kcal shows after a reload.
  energy_ = "kcal";
  if (auto active = types.displayTypeForSampleType("ActiveEnergyBurned"))
    if (preferences.unitForDisplayType(*active) == "kJ") energy_ = "kJ";
}

std::string FIUIUnitManager::userDistanceUnitForDistanceType(const std::string& distanceType) const {
  // The metric fallback serves managers whose map lacks the type, as after metric().
  auto found = distance_.find(distanceType);
  return found != distance_.end() ? found->second : metricUnitOf(distanceType);
}

// Nothing is checked against offers(), and the next reload() overwrites these units.
void FIUIUnitManager::setUnits(std::map<std::string, std::string> distanceUnits, std::string elevation, std::string energy) {
  distance_ = std::move(distanceUnits);
  elevation_ = std::move(elevation);
  energy_ = std::move(energy);
}

}  // namespace fitness
