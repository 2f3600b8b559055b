/*
 * Finds a treatment file by a name built from icon, scale and height, and decodes its JSON
 * leniently. Unless the whole text is no JSON object, a missing or mistyped field just leaves its
 * default in place.
 */
#include "platform/weather/TreatmentPackage.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace platform::weather {

namespace {
const log::Logger& treatmentLog() { return log::Logger::get("com.orvek.weather", "0"); }
constexpr std::size_t kMaxPackage = 256 * 1024;
}  // namespace

bool TreatmentPackage::hasLayer(const std::string& name) const {
  return std::find(publishedLayers.begin(), publishedLayers.end(), name) != publishedLayers.end();
}

// The folding of icons and heights happens here, so load() and other callers get the same name:
// icon 20 at scale 2 and height 480 gives "19_treatment@2x-568h", and icon 5 is padded to "05".
std::string TreatmentPackage::nameFor(int iconIndex, int scale, int deviceHeight) {
  const int index = iconIndex >= 19 && iconIndex <= 22 ? 19 : iconIndex;
  const int height = deviceHeight == 480 ? 568 : deviceHeight;
  char name[64];
  std::snprintf(name, sizeof name, "%.2d_treatment@%1dx-%3dh", index, scale, height);
  return name;
}

std::optional<TreatmentPackage> TreatmentPackage::load(int iconIndex, int scale, int deviceHeight) {
  if (iconIndex < 0 || iconIndex > 47) return std::nullopt;
  const auto path = files::devicePath("/System/Library/Weather/Treatments/" + nameFor(iconIndex, scale, deviceHeight) + ".ca");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsing without exceptions yields a discarded value on bad text, and an oversized file becomes
  // a null value. Neither is an object, so the single check below handles both.
  auto json = text.size() > kMaxPackage ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) {
    treatmentLog().error("Failed to decode CAPackage. Error %{public}@", std::string("the package is no layer archive"));
    return std::nullopt;
  }
  TreatmentPackage package;
  if (auto layers = json.find("publishedLayers"); layers != json.end() && layers->is_array()) {
    for (const auto& l : *layers) {
      if (l.is_string()) package.publishedLayers.push_back(l.get<std::string>());
    }
  }
  if (auto tint = json.find("tint"); tint != json.end() && tint->is_array() && tint->size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) {
      // A component that is no number keeps its default of 1, and the others are held to 0 to 1,
      // so 1.4 becomes 1.
      if ((*tint)[i].is_number()) package.tint[i] = std::clamp((*tint)[i].get<double>(), 0.0, 1.0);
    }
  }
  return package;
}

}  // namespace platform::weather
