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

// The ALS2 profile command (code 0x0A37): two tables of two profiles of 3185 entries each,
// at bytes 414 and 13538 (a profile every 6370 bytes), the grid's width and height at 26760
// and 26762.
inline constexpr std::size_t kAls2TableOffsets[2] = {414, 13538};
inline constexpr std::size_t kAls2ProfileStride = 6370;
inline constexpr std::size_t kAls2ProfileEntries = 3185;
inline constexpr std::size_t kAls2WidthOffset = 26760;
inline constexpr std::size_t kAls2HeightOffset = 26762;
// Turns each of the four profiles by 180 degrees: their first width x height entries
// reversed. A height of 0 leaves them unchanged; a command too short for its tables, or a
// grid larger than a profile, is left unchanged and answers false.
bool ALS2RotateOrvek(std::uint8_t* profile, std::size_t length);
bool LSCComputeSNFRadialGains(std::uint8_t* snf, std::size_t snfLength, const std::uint8_t* record, std::size_t length);

// The ideal relative illumination at distance d of D for the given percentage.
double lscIdealFalloff(double d, double D, std::uint32_t idealPct);
// The measured illumination of a channel plane at (x, y), as the NVM nodes give it.
double lscInterpolateNvm(const std::uint8_t* plane, std::uint32_t nodeCountX, std::uint32_t nodeCountY, const float* nodeX,
                         const float* nodeY, double halfWidth, double halfHeight, double x, double y, std::uint32_t interpMode);

}  // namespace J58ISP
