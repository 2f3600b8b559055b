#pragma once

// The constants of our pairing pattern, shared by the phone's decoder and the wrist
// device's renderer: the 128-pixel-periodic reference texture and the spreading table
// that maps each texture position to a sample cell and a sign.
//
// The texture is the sum of 32 mirrored pairs of plane waves, (x, y) and (-x, y) cycles
// per period, quantised to four levels, so its spectrum holds peaks at exactly the
// template points the detector looks for, with known phases.

#include <array>
#include <cstdint>

namespace vazuda::decoder {

inline constexpr int kTexturePeriod = 128;

struct TemplatePoint {
  int8_t x;
  int8_t y;
  uint16_t phase;  // 65536 = one turn
};

// Point 2k at (x, y), point 2k + 1 at (-x, y), the same phase; radii 24 ... 54.
const std::array<TemplatePoint, 64>& TemplatePoints();

// Code 0 ... 3 of texture position (u, v), both taken modulo 128; value 16 k - 16.
int ReferenceCode(int u, int v);
inline int ReferenceValue(int u, int v) { return 16 * ReferenceCode(u, v) - 16; }

// Entry v of texture position (u, v): cell v & 1023, sign +1 when v < 1024, else -1.
uint16_t SpreadingEntry(int u, int v);

}  // namespace vazuda::decoder
