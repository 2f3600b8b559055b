// Condition text treatments: packages of the weather service that draw a city page's
// header texts with a condition's effect. None are installed by default; a package is a
// file under the device's weather resources,
//   /System/Library/Weather/Treatments/NN_treatment@Sx-Hh.ca
// (NN the treatment index, S the screen scale, H the device height in points), holding
// JSON: {"publishedLayers": ["Text_Effect_Layer", ...], "tint": [r, g, b]}.
//
// Contract: load() answers nothing for no file, and nothing (with a log line) for one that
// cannot be decoded; a package may lack the effect layer, which its user must check.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace platform::weather {

inline constexpr const char* kTextEffectLayerName = "Text_Effect_Layer";

struct TreatmentPackage {
  std::vector<std::string> publishedLayers;
  std::array<double, 3> tint{1, 1, 1};
  bool hasLayer(const std::string& name) const;

  // The package name for a condition's icon index (19 to 22 share 19) at a scale and a
  // device height (480 points uses the packages made for 568).
  static std::string nameFor(int iconIndex, int scale, int deviceHeight);
  static std::optional<TreatmentPackage> load(int iconIndex, int scale, int deviceHeight);
};

}  // namespace platform::weather
