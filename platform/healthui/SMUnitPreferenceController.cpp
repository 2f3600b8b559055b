#include "platform/healthui/SMUnitPreferenceController.h"

namespace platform::healthui {

namespace {

// (own unit, other unit) -> factor from the own unit to the other.
double factor(const std::string& own, const std::string& other) {
  if (own == other) return 1;
  if (own == "kg" && other == "lb") return 2.2046226218;
  if (own == "kcal" && other == "kJ") return 4.184;
  return 0;
}

}  // namespace

std::string SMUnitPreferenceController::unitForDisplayType(const SMDisplayType& displayType) const {
  auto found = units_.find(displayType.identifier);
  return found == units_.end() ? displayType.unit : found->second;
}

bool SMUnitPreferenceController::setUnitForDisplayType(const std::string& unit, const SMDisplayType& displayType) {
  if (factor(displayType.unit, unit) == 0) return false;
  if (unitForDisplayType(displayType) == unit) return true;
  units_[displayType.identifier] = unit;
  std::set<std::string> changed{displayType.sampleType};
  for (const auto& member : displayType.memberSampleTypes) changed.insert(member);
  auto copy = observers_;
  for (const auto& w : copy)
    if (auto o = w.lock()) o->unitPreferencesDidChange(changed);
  return true;
}

double SMUnitPreferenceController::valueInPreferredUnit(const SMDisplayType& displayType, double value) const {
  return value * factor(displayType.unit, unitForDisplayType(displayType));
}

}  // namespace platform::healthui
