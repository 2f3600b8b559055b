#include "apps/Vazuda/decoder/Gf256.h"

#include <array>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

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
// exclusive-or is the product, and the inverses: 12 KiB made once. Also, for each factor,
// its products with the sixteen low and the sixteen high nibbles (8 KiB): small enough
// for a byte shuffle to look sixteen of them up at once.
struct Tables {
  std::array<std::array<uint8_t, 256>, 16> low{};
  std::array<std::array<uint8_t, 256>, 16> high{};
  std::array<uint8_t, 256> inverse{};
  std::array<std::array<uint8_t, 32>, 256> nibbles{};
  Tables() {
    for (unsigned n = 0; n < 16; ++n) {
      for (unsigned b = 0; b < 256; ++b) {
        low[n][b] = MultiplySlow(static_cast<uint8_t>(n), static_cast<uint8_t>(b));
        high[n][b] = MultiplySlow(static_cast<uint8_t>(n << 4), static_cast<uint8_t>(b));
        nibbles[b][n] = low[n][b];
        nibbles[b][16 + n] = high[n][b];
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

void MultiplyAddPlain(const Tables& t, uint8_t a, const uint8_t* from, uint8_t* to, size_t count) {
  const uint8_t* low = t.low[a & 15].data();
  const uint8_t* high = t.high[a >> 4].data();
  for (size_t i = 0; i < count; ++i) to[i] ^= low[from[i]] ^ high[from[i]];
}

#if defined(__x86_64__)
// Sixteen bytes at a time: each byte's two nibbles look up their products in the factor's
// two 16-entry rows. The same products as the plain loop, so either gives the same rows.
__attribute__((target("ssse3"))) void MultiplyAddShuffled(const Tables& t, uint8_t a, const uint8_t* from,
                                                          uint8_t* to, size_t count) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.nibbles[a].data()));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.nibbles[a].data() + 16));
  const __m128i mask = _mm_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i product = _mm_xor_si128(_mm_shuffle_epi8(low, _mm_and_si128(bytes, mask)),
                                          _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(bytes, 4), mask)));
    auto* out = reinterpret_cast<__m128i*>(to + i);
    _mm_storeu_si128(out, _mm_xor_si128(_mm_loadu_si128(out), product));
  }
  MultiplyAddPlain(t, a, from + i, to + i, count - i);
}
#endif

using MultiplyAddKernel = void (*)(const Tables&, uint8_t, const uint8_t*, uint8_t*, size_t);

// Chosen once, by what the machine has.
MultiplyAddKernel ChosenMultiplyAdd() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return MultiplyAddShuffled;
#endif
  return MultiplyAddPlain;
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

void MultiplyAdd(uint8_t a, const uint8_t* from, uint8_t* to, size_t count) {
  static const MultiplyAddKernel kernel = ChosenMultiplyAdd();
  kernel(TheTables(), a, from, to, count);
}

}  // namespace vazuda::decoder::gf256
