#include "apps/Vazuda/decoder/PeakRatio.h"

#include <algorithm>
#include <bit>

#include "apps/Vazuda/decoder/SpectrumTransform.h"

namespace vazuda::decoder {

uint8_t PeakRatio(uint32_t centre, uint32_t sum) {
  if (sum == 0) return 0;
  // Mantissa of the sum with its top bit in bit 15 (s: the shifts that put it there,
  // right shifts counted negative); a linear reciprocal of it.
  const int s = 16 - (32 - std::countl_zero(sum));
  const uint32_t mantissa = s >= 0 ? sum << s : sum >> -s;
  int32_t m = static_cast<int32_t>((mantissa + 32) >> 6);
  int e = s - 6;
  // m lies within 512 ... 1024, so one halving brings it to 685 or less.
  if (m > 685) {
    m = (m + 1) >> 1;
    --e;
  }
  const int32_t r = static_cast<int16_t>(4096 - 4 * m);
  const int shift = e + 6;
  uint64_t c = centre;
  if (shift >= 0) {
    c = shift >= 32 ? (centre ? 65535 : 0) : std::min<uint64_t>(c << shift, 65535);
  } else {
    c = -shift >= 32 ? 0 : c >> -shift;
  }
  c = std::min<uint64_t>(c, 65535);
  return static_cast<uint8_t>(std::min<uint64_t>(255, (static_cast<uint64_t>(r) * c) >> 16));
}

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
    ratio[row * W + col] = PeakRatio(magnitude[row * W + col], sum);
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
      ratio[row * W + col] = PeakRatio(here[col], sum);
    }
    edge(row, W - 1);
  }
}

}  // namespace vazuda::decoder
