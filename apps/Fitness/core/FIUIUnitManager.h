// The units the user reads workouts in: a distance unit per distance type (walking and
// running, cycling: "km" or "mi"; swimming: "m" or "yd"), the elevation unit ("m" or "ft")
// and the energy unit ("kcal" or "kJ"), from the unit preferences the health app keeps.
//
// Contract:
// - A display type the health app offers for a distance type answers through its unit
//   preference; otherwise the choice is read from the same preferences domain where the
//   health app keeps a distance type's unit ("Distance." and the type's name, else the
//   bare name an earlier version used; kFIUIElevationUnitKey for elevation). A stored unit the type does
//   not offer is ignored, and the type's metric unit stands.
// - reload() reads the preferences again (a workout screen opened after a change shows the
//   new units); between reloads the answers stay the same.
#pragma once

#include <map>
#include <string>

namespace fitness {

inline constexpr const char* kFIUIElevationUnitKey = "ElevationAscended";

// Metres in one unit ("km", "mi", "m", "yd", "ft"); 0 for any other text.
double FIUIMetersPerDistanceUnit(const std::string& unit);
// The unit as the workout screens label it: "KM", "MI", "M", "YD", "FT".
std::string FIUIShortUnitString(const std::string& unit);
// Whether the unit is one a value is shown in whole units of (metres, yards, feet).
bool FIUIIsShortDistanceUnit(const std::string& unit);

class FIUIUnitManager {
 public:
  // Reads the preferences once at creation.
  FIUIUnitManager();
  // A manager that answers the metric units whatever is stored, for screens and tests
  // that must not read the device's preferences.
  static FIUIUnitManager metric();
  void reload();
  // distanceType: the distance sample type of a workout ("DistanceWalkingRunning",
  // "DistanceCycling", "DistanceSwimming").
  std::string userDistanceUnitForDistanceType(const std::string& distanceType) const;
  std::string userDistanceElevationUnit() const { return elevation_; }
  std::string userActiveEnergyUnit() const { return energy_; }
  // Sets the units in place of the stored ones (a test's, or one screen's).
  void setUnits(std::map<std::string, std::string> distanceUnits, std::string elevation, std::string energy);

 private:
  struct Metric {};
  explicit FIUIUnitManager(Metric) {}
  std::map<std::string, std::string> distance_;
  std::string elevation_ = "m", energy_ = "kcal";
};

}  // namespace fitness
