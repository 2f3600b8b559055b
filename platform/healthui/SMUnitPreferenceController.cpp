/*
 * Remembers which unit the user wants for each display type and distance type, and converts values
 * to it. Display type choices are loaded at construction, while distance choices are looked up in
 * the defaults when asked for. A setter checks the unit, updates the copy in memory, writes the
 * defaults and then tells the observers which sample types changed. The factor table serves both
 * as the conversion and as the test of whether a unit fits.
 */
#include "platform/healthui/SMUnitPreferenceController.h"

#include <algorithm>

#include "platform/base/UserDefaults.h"

namespace platform::healthui {

namespace {

// (own unit, other unit) -> factor from the own unit to the other.
double factor(const std::string& own, const std::string& other) {
  if (own == other) return 1;
  // Pairs go one way, from a display type's own unit to the other: "kg" to "lb" is known here,
  // "lb" to "kg" is not.
  if (own == "kg" && other == "lb") return 2.2046226218;
  if (own == "kcal" && other == "kJ") return 4.184;
  if (own == "cm" && other == "ft") return 1 / 30.48;
  // Glucose's molar mass, 180.156 g/mol: 1 mmol/L is 18.0156 mg/dL.
  if (own == "mg/dL" && other == "mmol/L") return 1 / 18.0156;
  // Zero means there is no conversion; callers test for it before they accept a unit.
  return 0;
}

}  // namespace

SMUnitPreferenceController::SMUnitPreferenceController() {
  (void)UserDefaults::shared().synchronize(kSMUnitPreferencesDomain);
  for (const SMDisplayType& t : SMDisplayTypeController::shared().allDisplayTypes()) {
    const Value stored = UserDefaults::shared().copyAppValue(std::to_string(t.identifier), kSMUnitPreferencesDomain);
    // A stored unit that does not convert from the type's own is dropped, which keeps
    // valueInPreferredUnit from multiplying by 0.
    if (stored.isString() && factor(t.unit, stored.stringValue()) != 0) units_[t.identifier] = stored.stringValue();
  }
}

std::string SMUnitPreferenceController::unitForDisplayType(const SMDisplayType& displayType) const {
  auto found = units_.find(displayType.identifier);
  return found == units_.end() ? displayType.unit : found->second;
}

bool SMUnitPreferenceController::setUnitForDisplayType(const std::string& unit, const SMDisplayType& displayType) {
  if (factor(displayType.unit, unit) == 0) return false;
  // Choosing the unit already in force succeeds without a write and without waking the observers.
  if (unitForDisplayType(displayType) == unit) return true;
  units_[displayType.identifier] = unit;
  (void)UserDefaults::shared().setAppValue(std::to_string(displayType.identifier), Value(unit), kSMUnitPreferencesDomain);
  // The set names a sample type once even if it is also listed as a member.
  std::set<std::string> changed{displayType.sampleType};
  for (const auto& member : displayType.memberSampleTypes) changed.insert(member);
  tell(changed);
  return true;
}

void SMUnitPreferenceController::tell(const std::set<std::string>& changed) {
  // Observers are told from a copy, so one that changes the observer list during its call does not
  // disturb the loop. Those already destroyed fail to lock and are skipped.
  auto copy = observers_;
  for (const auto& w : copy)
    if (auto o = w.lock()) o->unitPreferencesDidChange(changed);
}

std::vector<std::string> SMUnitPreferenceController::availableUnitsForDistanceType(const std::string& distanceType) {
  if (distanceType.empty()) return {};
  if (distanceType == "DistanceSwimming") return {"m", "yd"};
  return {"km", "mi"};
}

std::string SMUnitPreferenceController::unitForDistanceType(const std::string& distanceType) const {
  const auto offered = availableUnitsForDistanceType(distanceType);
  if (offered.empty()) return {};
  if (auto found = distanceUnits_.find(distanceType); found != distanceUnits_.end()) return found->second;
  // The "Distance." prefix keeps these keys apart from the bare numbers used for display types in
  // the same domain.
  const Value stored = UserDefaults::shared().copyAppValue("Distance." + distanceType, kSMUnitPreferencesDomain);
  // A stored unit the type does not offer is passed over.
  for (const auto& u : offered)
    if (stored.isString() && stored.stringValue() == u) return u;
  // With no usable choice the first offered unit is the default: "m" for swimming, "km" for the
  // others.
  return offered.front();
}

bool SMUnitPreferenceController::setUnitForDistanceType(const std::string& unit, const std::string& distanceType) {
  const auto offered = availableUnitsForDistanceType(distanceType);
  // An empty distance type offers no units, so it is refused here too.
  if (std::find(offered.begin(), offered.end(), unit) == offered.end()) return false;
  if (unitForDistanceType(distanceType) == unit) return true;
  // Memory is updated before the observers are told, so one that asks back at once gets the new
  // unit.
  distanceUnits_[distanceType] = unit;
  (void)UserDefaults::shared().setAppValue("Distance." + distanceType, Value(unit), kSMUnitPreferencesDomain);
  tell({distanceType});
  return true;
}

double SMUnitPreferenceController::valueInPreferredUnit(const SMDisplayType& displayType, double value) const {
  // The value must be in the type's own unit: 70 with "kg" shown as "lb" gives about 154.3.
  return value * factor(displayType.unit, unitForDisplayType(displayType));
}

}  // namespace platform::healthui
