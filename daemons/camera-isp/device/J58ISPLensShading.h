// Lens shading from the module's factory data: the setfile's configure record (command
// 0xC003) recomputed from the NVM measurements, its flips, the green average and the
// noise filter's radial gains.
//
// Contract: every routine checks the record's geometry against the bytes it was given
// before indexing a table (grids that do not fit leave the record unchanged and answer
// false); NVM grids hold at most 15 x 11 nodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace J58ISP {

inline constexpr std::size_t kLscGainTableOffset = 92;
inline constexpr std::uint32_t kNvmMaxNodesX = 15;
inline constexpr std::uint32_t kNvmMaxNodesY = 11;

struct LscChannel {
  std::uint16_t maxGain, spacingX, spacingY, tableOffset, gridOffsetX, gridOffsetY, countX, countY;
};
// Channel c (0 GR, 1 R, 2 B, 3 GB) of a configure record; false when it does not fit.
bool lscChannel(const std::uint8_t* record, std::size_t length, int c, LscChannel* channel);

// interpMode 0 bilinear, 2 unity gains, else bicubic where the nodes allow it.
bool LSCComputeFromNVMOrvek(std::uint8_t* record, std::size_t length, const std::uint8_t* planes, std::uint32_t nodeCountX,
                            std::uint32_t nodeCountY, std::uint32_t interpMode, std::uint32_t idealPct, const float* nodeX,
                            const float* nodeY);
bool LSCFlipOrvek(std::uint8_t* record, std::size_t length);
void LSCFlipPerModule(const std::uint8_t* planes, std::uint32_t nodeCountX, std::uint32_t nodeCountY, std::uint8_t* out);
bool LSCAverageGreenOrvek(std::uint8_t* record, std::size_t length);
bool LSCComputeSNFRadialGains(std::uint8_t* snf, std::size_t snfLength, const std::uint8_t* record, std::size_t length);

// The ideal relative illumination at distance d of D for the given percentage.
double lscIdealFalloff(double d, double D, std::uint32_t idealPct);
// The measured illumination of a channel plane at (x, y), as the NVM nodes give it.
double lscInterpolateNvm(const std::uint8_t* plane, std::uint32_t nodeCountX, std::uint32_t nodeCountY, const float* nodeX,
                         const float* nodeY, double halfWidth, double halfHeight, double x, double y, std::uint32_t interpMode);

}  // namespace J58ISP
