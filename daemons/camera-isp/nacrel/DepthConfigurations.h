// The frame sizes the depth pipeline supports, front and rear, four each. A lookup that
// matches none answers Count() (4).
#pragma once

#include <cstdint>

namespace J58ISP {

struct DepthPreset {
  std::uint32_t width;
  std::uint32_t height;
  bool registered;
};

class DepthConfigurations {
 public:
  constexpr explicit DepthConfigurations(const DepthPreset (&presets)[4]) : presets_(presets) {}
  static constexpr std::uint32_t Count() { return 4; }
  // The first preset of that size whose registration is the one asked, else Count().
  constexpr std::uint32_t getPreset(std::uint32_t width, std::uint32_t height, bool registered) const {
    for (std::uint32_t i = 0; i < Count(); ++i) {
      if (presets_[i].width == width && presets_[i].height == height && presets_[i].registered == registered) return i;
    }
    return Count();
  }
  constexpr std::uint32_t getWidthOfPreset(std::uint32_t index) const { return index < Count() ? presets_[index].width : 0; }
  constexpr std::uint32_t getHeightOfPreset(std::uint32_t index) const { return index < Count() ? presets_[index].height : 0; }
  constexpr bool getRegistrationOfPreset(std::uint32_t index) const { return index < Count() && presets_[index].registered; }

 private:
  const DepthPreset (&presets_)[4];
};

inline constexpr DepthPreset kDepthFrontPresets[4] = {{552, 656, false}, {216, 256, false}, {360, 640, true}, {480, 640, true}};
inline constexpr DepthPreset kDepthRearPresets[4] = {{320, 240, false}, {160, 120, false}, {320, 180, false}, {160, 90, false}};
inline constexpr DepthConfigurations DepthFrontConfigurations{kDepthFrontPresets};
inline constexpr DepthConfigurations DepthRearConfigurations{kDepthRearPresets};

}  // namespace J58ISP
