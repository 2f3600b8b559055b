#include "apps/Vazuda/decoder/PeakRatio.h"

#include <algorithm>
#include <bit>

#include "apps/Vazuda/decoder/SpectrumTransform.h"

namespace vazuda::decoder {

namespace {

// Without branches: whether the mantissa is halved and which way the centre is shifted
// follow the data from one cell to the next, and mispredicted they cost the map more than
// the arithmetic does. Shifts by a negative count are taken as the other way.
[[gnu::always_inline]] inline uint8_t Ratio(uint32_t centre, uint32_t sum) {
  if (sum == 0) return 0;
  // Mantissa of the sum with its top bit in bit 15 (s: the shifts that put it there,
  // right shifts counted negative, -16 to 15); a linear reciprocal of it.
  const int s = 16 - (32 - std::countl_zero(sum));
  const uint32_t mantissa = (sum << std::max(s, 0)) >> std::max(-s, 0);
  int32_t m = static_cast<int32_t>((mantissa + 32) >> 6);
  // m lies within 512 ... 1024, so one halving brings it to 685 or less.
  const int halve = m > 685;
  m = (m + halve) >> halve;
  const int32_t r = static_cast<int16_t>(4096 - 4 * m);
  // The centre's shift, -17 to 15: the halving counts one more to the right.
  const int shift = s - halve;
  const uint64_t c = std::min<uint64_t>((uint64_t{centre} << std::max(shift, 0)) >> std::max(-shift, 0), 65535);
  return static_cast<uint8_t>(std::min<uint64_t>(255, (static_cast<uint64_t>(r) * c) >> 16));
}

}  // namespace

uint8_t PeakRatio(uint32_t centre, uint32_t sum) { return Ratio(centre, sum); }

void PeakRatioMap(const uint16_t* magnitude, uint8_t* ratio) {
  constexpr int W = kSpectrumSize;
  auto at = [&](int row, int col) -> uint32_t {
    if (row < 0) {
      // The row above 0 is the conjugate of row 1, mirrored.
      row = 1;
      col = (W - col) % W;
    }
    row = std::min(row, kSpectrumRows - 1);
    col = std::clamp(col, 0, W - 1);
    return magnitude[row * W + col];
  };
  auto edge = [&](int row, int col) {
    uint32_t sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx != 0 || dy != 0) sum += at(row + dy, std::clamp(col + dx, 0, W - 1));
      }
    }
    ratio[row * W + col] = Ratio(magnitude[row * W + col], sum);
  };
  for (int row = 0; row < kSpectrumRows; ++row) {
    if (row == 0 || row == kSpectrumRows - 1) {
      for (int col = 0; col < W; ++col) edge(row, col);
      continue;
    }
    // Inside the first and last rows and columns no neighbour needs clamping or mirroring.
    const uint16_t* up = magnitude + (row - 1) * W;
    const uint16_t* here = magnitude + row * W;
    const uint16_t* down = magnitude + (row + 1) * W;
    edge(row, 0);
    for (int col = 1; col < W - 1; ++col) {
      const uint32_t sum = uint32_t{up[col - 1]} + up[col] + up[col + 1] + here[col - 1] + here[col + 1] +
                           down[col - 1] + down[col] + down[col + 1];
      ratio[row * W + col] = Ratio(here[col], sum);
    }
    edge(row, W - 1);
  }
}

}  // namespace vazuda::decoder
