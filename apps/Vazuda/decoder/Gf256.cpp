#include "apps/Vazuda/decoder/Gf256.h"

#include <array>

namespace vazuda::decoder::gf256 {
namespace {

uint8_t MultiplySlow(uint8_t a, uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(product);
}

// Partial products of the low and of the high four bits of the first factor, whose
// exclusive-or is the product, and the inverses: 12 KiB made once.
struct Tables {
  std::array<std::array<uint8_t, 256>, 16> low{};
  std::array<std::array<uint8_t, 256>, 16> high{};
  std::array<uint8_t, 256> inverse{};
  Tables() {
    for (unsigned n = 0; n < 16; ++n) {
      for (unsigned b = 0; b < 256; ++b) {
        low[n][b] = MultiplySlow(static_cast<uint8_t>(n), static_cast<uint8_t>(b));
        high[n][b] = MultiplySlow(static_cast<uint8_t>(n << 4), static_cast<uint8_t>(b));
      }
    }
    for (unsigned a = 1; a < 256; ++a) {
      for (unsigned b = 1; b < 256; ++b) {
        if (MultiplySlow(static_cast<uint8_t>(a), static_cast<uint8_t>(b)) == 1) {
          inverse[a] = static_cast<uint8_t>(b);
          break;
        }
      }
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

uint8_t Multiply(uint8_t a, uint8_t b) {
  const Tables& t = TheTables();
  return t.low[a & 15][b] ^ t.high[a >> 4][b];
}

void ProductRows(uint8_t a, const uint8_t** low, const uint8_t** high) {
  const Tables& t = TheTables();
  *low = t.low[a & 15].data();
  *high = t.high[a >> 4].data();
}

uint8_t Inverse(uint8_t a) { return TheTables().inverse[a]; }

}  // namespace vazuda::decoder::gf256
