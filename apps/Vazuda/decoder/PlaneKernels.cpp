/*
 * Shrinks gray planes by block averaging and projects Cb Cr pairs onto one signal byte, all in
 * integer fixed point. Most kernels are a per-group lambda handed to Walk, which does the stepping
 * through rows and groups; GrayReciprocal and ChromaAverage hold the arithmetic that several block
 * sizes share. The unaveraged chroma conversion has its own loop, with an SSE2 and a scalar form.
 * Kernels keep no state and handle whole groups only, so a width that is no multiple of the group
 * leaves its remainder to the caller.
 */
#include "apps/Vazuda/decoder/PlaneKernels.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vazuda::decoder {
namespace {

int16_t Sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }
uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255)); }
// Multiplies by a Q15 weight: x = 8192 with w = 16384 (one half) gives 4096. x may go up to 65535,
// beyond 16 bits, hence the 64-bit product and the saturation. The shift rounds down, so 1 times
// -1 gives -1.
int16_t Sqdmulh(int32_t x, int16_t w) { return Sat16(static_cast<int32_t>((2 * int64_t{x} * w) >> 16)); }
// Keeps the low 16 bits instead of saturating: 32800 becomes -32736.
int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

int16_t CbWeight(uint32_t weights) { return static_cast<int16_t>(static_cast<uint16_t>(weights >> 16)); }
int16_t CrWeight(uint32_t weights) { return static_cast<int16_t>(static_cast<uint16_t>(weights & 0xFFFF)); }

// Sum of a k x k block of gray samples starting at `p`.
int32_t BlockSum(const uint8_t* p, int stride, int k, int step) {
  // A step of 2 picks one component out of interleaved chroma pairs.
  int32_t s = 0;
  for (int y = 0; y < k; ++y) {
    for (int x = 0; x < k; ++x) s += p[y * stride + x * step];
  }
  return s;
}

// Walks rows and groups; `group(src, dst)` writes one group.
template <typename Group>
void Walk(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups, int blockRows,
          int groupBytes, int groupOutputs, Group group) {
  // The do loops test after the work, so even a count of 0 would process one group.
  int row = 0;
  do {
    const uint8_t* s = src + static_cast<long>(row) * blockRows * srcStride;
    uint8_t* d = dst + static_cast<long>(row) * dstStride;
    int g = 0;
    do {
      group(s + static_cast<long>(g) * groupBytes, d + static_cast<long>(g) * groupOutputs);
    } while (++g < groups);
  } while (++row < rows);
}

// Reciprocal stands for 32768 / (K * K), and the product is truncated. For K = 3 and 5 it is
// rounded up and a flat block keeps its level; for K = 6 it is rounded down, so a flat 100 gives
// 3600 * 910 >> 15 = 99. Bytes must equal K * Outputs.
template <int K, int Bytes, int Outputs, int32_t Reciprocal>
void GrayReciprocal(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups) {
  Walk(src, srcStride, dst, dstStride, rows, groups, K, Bytes, Outputs, [&](const uint8_t* s, uint8_t* d) {
    for (int o = 0; o < Outputs; ++o) d[o] = static_cast<uint8_t>((BlockSum(s + K * o, srcStride, K, 1) * Reciprocal) >> 15);
  });
}

// The averaging chroma kernels: sums of Cb and Cr over K x K pairs, scaled by `scale`
// and projected; `cbFirst` says which weighted term joins the offset first.
template <int K, int Bytes, int Scale, int Shift>
void ChromaAverage(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups,
                   uint32_t weights, int16_t offset) {
  const int16_t wCb = CbWeight(weights), wCr = CrWeight(weights);
  // The offset is raised to the scale held before the final shift, plus half a unit so that the
  // shift rounds to nearest. With Shift 6, offsets from -512 to 511 fit 16 bits; beyond them the
  // bias wraps and changes sign.
  const int16_t bias = Wrap16(offset * (1 << Shift) + (1 << (Shift - 1)));
  Walk(src, srcStride, dst, dstStride, rows, groups, K, Bytes, 8, [&](const uint8_t* s, uint8_t* d) {
    for (int o = 0; o < 8; ++o) {
      const int32_t cb = std::min(BlockSum(s + 2 * K * o, srcStride, K, 2) * Scale, 65535);
      const int32_t cr = std::min(BlockSum(s + 2 * K * o + 1, srcStride, K, 2) * Scale, 65535);
      const int16_t a = Sqdmulh(cb, wCb);
      const int16_t b = Sqdmulh(cr, wCr);
      int16_t t = Sat16(b + bias);
      // Saturating keeps an extreme sum at its end of the range, so it clamps to 0 or 255 instead
      // of wrapping to the other side.
      t = Sat16(t + a);
      d[o] = Clamp8(t >> Shift);
    }
  });
}

}  // namespace

void downsample_2x2_2Hx32W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups) {
  Walk(src, srcStride, dst, dstStride, rows, groups, 2, 32, 16, [&](const uint8_t* s, uint8_t* d) {
    for (int o = 0; o < 16; ++o) {
      const int a = s[2 * o], b = s[2 * o + 1], c = s[srcStride + 2 * o], e = s[srcStride + 2 * o + 1];
      // Each halving drops its fraction, so this is not the sum shifted by 2: columns adding up to
      // 1 and 3 give 0 and 1, then 0, though the mean is 1.
      d[o] = static_cast<uint8_t>((((a + c) >> 1) + ((b + e) >> 1)) >> 1);
    }
  });
}

void downsample_3x3_3Hx24W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups) {
  GrayReciprocal<3, 24, 8, 3641>(src, srcStride, dst, dstStride, rows, groups);
}

void downsample_4x4_4Hx32W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups) {
  Walk(src, srcStride, dst, dstStride, rows, groups, 4, 32, 8, [&](const uint8_t* s, uint8_t* d) {
    // Adding 8 rounds halves up: a sum of 24, mean 1.5, gives 2. The largest sum, 4080, still
    // gives 255.
    for (int o = 0; o < 8; ++o) d[o] = static_cast<uint8_t>((BlockSum(s + 4 * o, srcStride, 4, 1) + 8) >> 4);
  });
}

void downsample_5x5_5Hx15W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups) {
  GrayReciprocal<5, 15, 3, 1311>(src, srcStride, dst, dstStride, rows, groups);
}

void downsample_6x6_6Hx48W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups) {
  GrayReciprocal<6, 48, 8, 910>(src, srcStride, dst, dstStride, rows, groups);
}

void convertUV2SignalSpace_Hx16W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows,
                                     int groups, uint32_t weights, int16_t offset) {
  const int16_t wCb = CbWeight(weights), wCr = CrWeight(weights);
  const int16_t bias = Wrap16(offset * 64 + 32);
  int row = 0;
  do {
    const uint8_t* s = src + static_cast<long>(row) * srcStride;
    uint8_t* d = dst + static_cast<long>(row) * dstStride;
#if defined(__SSE2__)
    // Eight pairs to a vector: the doubling multiply as its high and low halves, the
    // saturating adds and the clamp to a byte as the vector unit has them.
    const __m128i cbWeight = _mm_set1_epi16(wCb), crWeight = _mm_set1_epi16(wCr), biasV = _mm_set1_epi16(bias);
    // In a little-endian 16-bit lane Cb is the low byte and Cr the high one.
    const __m128i low = _mm_set1_epi16(0x00FF);
    // Equals Sqdmulh without its saturation, which is not needed as x is at most 255 * 64 = 16320.
    // The low half supplies the bit that doubling carries up: 64 * 512 = 32768 has high half 0 and
    // top low bit 1, giving 1.
    auto doubling = [](__m128i x, __m128i w) {
      return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, w), 1), _mm_srli_epi16(_mm_mullo_epi16(x, w), 15));
    };
    // A group of 16 pairs is 32 bytes, hence two vectors, each storing 8 outputs.
    for (int g = 0; g < 2 * groups; ++g) {
      const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * g));
      const __m128i cb = _mm_slli_epi16(_mm_and_si128(pairs, low), 6);
      const __m128i cr = _mm_slli_epi16(_mm_srli_epi16(pairs, 8), 6);
      __m128i t = _mm_adds_epi16(doubling(cb, cbWeight), biasV);
      t = _mm_adds_epi16(t, doubling(cr, crWeight));
      t = _mm_srai_epi16(t, 6);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8 * g), _mm_packus_epi16(t, t));
    }
#else
    // Must give the same bytes as the vector form. Cb 100 at weight 16384 with Cr weight 0 and
    // offset 10: 6400 becomes 3200, the bias 672 makes 3872, and the shift by 6 gives 60.
    for (int o = 0; o < groups * 16; ++o) {
      const int16_t a = Sqdmulh(s[2 * o] * 64, wCb);
      const int16_t b = Sqdmulh(s[2 * o + 1] * 64, wCr);
      d[o] = Clamp8(Sat16(Sat16(a + bias) + b) >> 6);
    }
#endif
  } while (++row < rows);
}

void convertUVDownsample_2x2_2Hx16W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows,
                                        int groups, uint32_t weights, int16_t offset) {
  // The scaled sum is 4 * 8 = 32 times the mean and the shift divides by 8, leaving a gain of 4
  // that quarter weights cancel. With 3 x 3 blocks it is 72 / 8 = 9.
  ChromaAverage<2, 32, 8, 3>(src, srcStride, dst, dstStride, rows, groups, weights, offset);
}

void convertUVDownsample_3x3_3Hx24W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows,
                                        int groups, uint32_t weights, int16_t offset) {
  ChromaAverage<3, 48, 8, 3>(src, srcStride, dst, dstStride, rows, groups, weights, offset);
}

void convertUVDownsample_4x4_4Hx32W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows,
                                        int groups, uint32_t weights, int16_t offset) {
  // Here 16 * 4 = 64 matches the shift by 6, so the gain is 1 and the weights apply unchanged.
  ChromaAverage<4, 64, 4, 6>(src, srcStride, dst, dstStride, rows, groups, weights, offset);
}

}  // namespace vazuda::decoder
