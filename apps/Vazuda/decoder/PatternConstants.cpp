#include "apps/Vazuda/decoder/PatternConstants.h"

#include <bit>
#include <cmath>
#include <vector>

namespace vazuda::decoder {
namespace {

// A 12-bit Fibonacci register; `taps` holds the exponents' bits below x^12.
struct Register12 {
  uint16_t state;
  uint16_t taps;
  uint16_t Step() {
    const unsigned bit = static_cast<unsigned>(std::popcount(static_cast<unsigned>(state & taps)) & 1);
    state = static_cast<uint16_t>(((state << 1) | bit) & 0xFFF);
    return state;
  }
};

struct PatternTables {
  std::array<TemplatePoint, 64> points{};
  std::vector<uint8_t> codes = std::vector<uint8_t>(kTexturePeriod * kTexturePeriod);
  std::vector<uint16_t> spreading = std::vector<uint16_t>(kTexturePeriod * kTexturePeriod);

  PatternTables() {
    // Template frequencies and phases from a fixed generator: x 4 ... 48, y 5 ... 50,
    // no two points on the same spectrum cell. Radii stay within 24 ... 54 cells, so that
    // at the detector's scale 1 every point falls inside its log-polar map (12 ... 62
    // cells) with room for the scales it searches around it.
    uint32_t g = 0x2545F491u;
    auto next = [&g] {
      g ^= g << 13;
      g ^= g >> 17;
      g ^= g << 5;
      return g;
    };
    for (int k = 0; k < 32; ++k) {
      for (;;) {
        const int x = 4 + static_cast<int>(next() % 45);
        const int y = 5 + static_cast<int>(next() % 46);
        const int radius2 = x * x + y * y;
        if (radius2 < 24 * 24 || radius2 > 54 * 54) continue;
        bool clash = false;
        for (int j = 0; j < 2 * k; ++j) clash |= (points[j].x == x || points[j].x == -x) && points[j].y == y;
        if (clash) continue;
        const auto phase = static_cast<uint16_t>(next());
        points[2 * k] = {static_cast<int8_t>(x), static_cast<int8_t>(y), phase};
        points[2 * k + 1] = {static_cast<int8_t>(-x), static_cast<int8_t>(y), phase};
        break;
      }
    }
    std::vector<double> field(codes.size(), 0.0);
    for (int v = 0; v < kTexturePeriod; ++v) {
      for (int u = 0; u < kTexturePeriod; ++u) {
        double s = 0;
        for (const TemplatePoint& p : points) {
          s += std::cos(2 * M_PI * (p.x * u + p.y * v) / kTexturePeriod + 2 * M_PI * p.phase / 65536.0);
        }
        field[v * kTexturePeriod + u] = s;
      }
    }
    // Four levels with equal shares: thresholds at the quartiles of a sum of 64 waves
    // (about normal with variance 32): -0.674, 0, +0.674 standard deviations.
    const double sigma = std::sqrt(32.0);
    for (size_t i = 0; i < field.size(); ++i) {
      const double z = field[i] / sigma;
      codes[i] = static_cast<uint8_t>(z < -0.674 ? 0 : z < 0 ? 1 : z < 0.674 ? 2 : 3);
    }
    // Spreading: two halves of 8192 entries; in each, two maximal-length 12-bit registers
    // take turns every 64 entries; entry 0 of each half and the last entry of the table
    // are 0.
    const Register12 seeds[2][2] = {{{0x5A3, 0xE08}, {0xC71, 0x829}}, {{0x1E9, 0xE08}, {0xB36, 0x829}}};
    for (int half = 0; half < 2; ++half) {
      Register12 regs[2] = {seeds[half][0], seeds[half][1]};
      for (int i = 0; i < 8192; ++i) {
        const int index = half * 8192 + i;
        if (i == 0 || index == 16383) {
          spreading[index] = 0;
          continue;
        }
        spreading[index] = static_cast<uint16_t>(regs[(i / 64) % 2].Step() >> 1);
      }
    }
  }
};

const PatternTables& ThePatternTables() {
  static const PatternTables tables;
  return tables;
}

int Wrap(int a) { return ((a % kTexturePeriod) + kTexturePeriod) % kTexturePeriod; }

}  // namespace

const std::array<TemplatePoint, 64>& TemplatePoints() { return ThePatternTables().points; }

int ReferenceCode(int u, int v) { return ThePatternTables().codes[Wrap(v) * kTexturePeriod + Wrap(u)]; }

uint16_t SpreadingEntry(int u, int v) { return ThePatternTables().spreading[Wrap(v) * kTexturePeriod + Wrap(u)]; }

}  // namespace vazuda::decoder
