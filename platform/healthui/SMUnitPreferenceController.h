// The unit the user prefers for each display type, and the conversion of stored values
// (kept in the display type's own unit) into it.
//
// Contract:
// - A display type's unit is its own until the user picks another one it offers:
//   "kg" or "lb", "kcal" or "kJ", "cm" or "ft", "mg/dL" or "mmol/L"; any other unit is
//   refused (false) and nothing changes.
// - A change tells the observers (held weakly, told on the caller's queue, the main one)
//   with the set of sample types whose unit changed: SMUnitPreferenceControllerUnitPreferencesDidChange.
// - The choices are kept in the device settings (domain kSMUnitPreferencesDomain, one key
//   per display type identifier), so they survive a relaunch; a stored unit the type does
//   not offer is ignored.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/healthui/SMBehavior.h"

namespace platform::healthui {

inline constexpr const char* kSMUnitPreferencesDomain = "com.orvek.healthui.units";

class SMUnitPreferenceObserver {
 public:
  virtual ~SMUnitPreferenceObserver() = default;
  // `changedSampleTypes` empty: every type may have changed.
  virtual void unitPreferencesDidChange(const std::set<std::string>& changedSampleTypes) = 0;
};

class SMUnitPreferenceController {
 public:
  SMUnitPreferenceController();
  std::string unitForDisplayType(const SMDisplayType& displayType) const;
  bool setUnitForDisplayType(const std::string& unit, const SMDisplayType& displayType);
  // A value in the display type's own unit, in the preferred one.
  double valueInPreferredUnit(const SMDisplayType& displayType, double value) const;
  // The factor applied to the unit's values before its y axis is labelled (1 for all here).
  double scaleFactorForYAxisLabeling(const SMDisplayType&) const { return 1.0; }
  void addObserver(std::weak_ptr<SMUnitPreferenceObserver> observer) { observers_.push_back(std::move(observer)); }
  // The unit a distance type is entered and shown in, whatever display type shows it:
  // kilometres or miles, metres or yards for swimming ("km" or "mi", "m" or "yd"). Kept
  // in the same domain under "Distance." and the type; the observers hear of a change with
  // the distance type.
  static std::vector<std::string> availableUnitsForDistanceType(const std::string& distanceType);
  std::string unitForDistanceType(const std::string& distanceType) const;
  bool setUnitForDistanceType(const std::string& unit, const std::string& distanceType);

 private:
  void tell(const std::set<std::string>& changed);
  std::map<long, std::string> units_;
  std::map<std::string, std::string> distanceUnits_;
  std::vector<std::weak_ptr<SMUnitPreferenceObserver>> observers_;
};

}  // namespace platform::healthui
