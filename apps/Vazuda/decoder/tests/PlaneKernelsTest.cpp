/*
 * Checks the kernels that shrink gray planes and those that project interleaved Cb/Cr pairs onto a
 * single signal plane. Hand-worked inputs pin the rounding of single blocks; seeded random planes
 * then go through tables of kernels and are compared with block means computed in floating point.
 * Kernels in a table share one signature: source, source stride, destination, destination stride,
 * rows, groups, with packed weights and an offset added for chroma.
 */
#include "apps/Vazuda/decoder/PlaneKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vazuda::decoder {
namespace {

constexpr int16_t kCb = 19631, kCr = 29009, kOffset = -62;

TEST(PlaneKernels, GrayKnownAnswers) {
  std::vector<uint8_t> src(2 * 32, 0);
  std::vector<uint8_t> dst(16);
  // The first block sums to 1019, and 1019 / 4 = 254.75 must come out as 254: this kernel
  // truncates.
  src[0] = 255, src[1] = 255, src[32] = 255, src[33] = 254;
  src[2] = 1;
  downsample_2x2_2Hx32W_N64(src.data(), 32, dst.data(), 16, 1, 1);
  EXPECT_EQ(dst[0], 254);
  EXPECT_EQ(dst[1], 0);

  std::vector<uint8_t> four(4 * 32, 0);
  for (int i = 0; i < 8; ++i) four[(i / 4) * 32 + i % 4] = 3;  // sixteen samples summing to 24
  downsample_4x4_4Hx32W_N64(four.data(), 32, dst.data(), 8, 1, 1);
  // 24 / 16 = 1.5 gives 2 here, where truncation would give 1.
  EXPECT_EQ(dst[0], 2);

  std::vector<uint8_t> nine(3 * 24, 255);
  downsample_3x3_3Hx24W_N64(nine.data(), 24, dst.data(), 8, 1, 1);
  EXPECT_EQ(dst[0], 255);
}

// Every gray kernel gives about the block mean, over several rows and groups.
TEST(PlaneKernels, GrayMeansOverRowsAndGroups) {
  struct Kernel {
    void (*run)(const uint8_t*, int, uint8_t*, int, int, int);
    // A group reads `bytes` source bytes per line and writes `outputs` samples, so bytes = k *
    // outputs, as in 6 * 8 = 48.
    int k, bytes, outputs;
  };
  const Kernel kernels[] = {{downsample_2x2_2Hx32W_N64, 2, 32, 16}, {downsample_3x3_3Hx24W_N64, 3, 24, 8},
                            {downsample_4x4_4Hx32W_N64, 4, 32, 8},  {downsample_5x5_5Hx15W_N64, 5, 15, 3},
                            {downsample_6x6_6Hx48W_N64, 6, 48, 8}};
  std::mt19937 random(2);
  for (const Kernel& kernel : kernels) {
    const int groups = 3, rows = 2;
    const int width = groups * kernel.bytes;
    // The 5 x 5 kernel reads only its 15 bytes: the source ends right after them.
    std::vector<uint8_t> src(static_cast<size_t>(width) * rows * kernel.k);
    for (auto& v : src) v = static_cast<uint8_t>(random());
    std::vector<uint8_t> dst(static_cast<size_t>(groups) * kernel.outputs * rows, 0);
    kernel.run(src.data(), width, dst.data(), groups * kernel.outputs, rows, groups);
    for (int r = 0; r < rows; ++r) {
      for (int o = 0; o < groups * kernel.outputs; ++o) {
        double sum = 0;
        for (int y = 0; y < kernel.k; ++y) {
          for (int x = 0; x < kernel.k; ++x) sum += src[(r * kernel.k + y) * width + o * kernel.k + x];
        }
        // Truncating reciprocals may fall one below the truncated mean; 4 x 4 rounds.
        const double mean = sum / (kernel.k * kernel.k);
        const int got = dst[r * groups * kernel.outputs + o];
        // For a mean of 100.6 the two bounds accept 99, 100 and 101.
        EXPECT_GE(got, std::floor(mean) - 1) << kernel.k;
        EXPECT_LE(got, mean + 0.5) << kernel.k;
      }
    }
  }
}

TEST(PlaneKernels, ChromaProjection) {
  std::vector<uint8_t> neutral(32, 128);
  std::vector<uint8_t> dst(16);
  // The weights are in units of 1/32768 and sum to 1.484375, so neutral chroma gives 128 *
  // 1.484375 - 62 = 128.
  convertUV2SignalSpace_Hx16W_N64(neutral.data(), 32, dst.data(), 16, 1, 1, PackWeights(kCb, kCr), kOffset);
  EXPECT_EQ(dst[0], 128);

  struct Kernel {
    void (*run)(const uint8_t*, int, uint8_t*, int, int, int, uint32_t, int16_t);
    // The 2 x 2 and 3 x 3 kernels get weights already divided by the block's sample count; the 4 x
    // 4 one gets full weights and must still yield a mean.
    int k, pairs, outputs, divisor;
  };
  const Kernel kernels[] = {{convertUV2SignalSpace_Hx16W_N64, 1, 16, 16, 1},
                            {convertUVDownsample_2x2_2Hx16W_N64, 2, 16, 8, 4},
                            {convertUVDownsample_3x3_3Hx24W_N64, 3, 24, 8, 9},
                            {convertUVDownsample_4x4_4Hx32W_N64, 4, 32, 8, 1}};
  std::mt19937 random(8);
  for (const Kernel& kernel : kernels) {
    const int groups = 2, rows = 3;
    const int stride = groups * kernel.pairs * 2;
    std::vector<uint8_t> src(static_cast<size_t>(stride) * rows * kernel.k);
    for (auto& v : src) v = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(static_cast<size_t>(groups) * kernel.outputs * rows);
    // Integer division shortens the weights slightly: 19631 / 9 = 2181, and 9 * 2181 = 19629. The
    // tolerance below has to absorb this.
    const auto cb = static_cast<int16_t>(kCb / kernel.divisor), cr = static_cast<int16_t>(kCr / kernel.divisor);
    kernel.run(src.data(), stride, out.data(), groups * kernel.outputs, rows, groups, PackWeights(cb, cr), kOffset);
    const int w = groups * kernel.outputs;
    for (int r = 0; r < rows; ++r) {
      for (int o = 0; o < w; ++o) {
        double sumCb = 0, sumCr = 0;
        for (int y = 0; y < kernel.k; ++y) {
          for (int x = 0; x < kernel.k; ++x) {
            const uint8_t* p = &src[(r * kernel.k + y) * stride + 2 * (o * kernel.k + x)];
            sumCb += p[0];
            sumCr += p[1];
          }
        }
        const double n = kernel.k * kernel.k;
        // Unclamped, the result could run from -62 to 255 * 1.484375 - 62, about 316.5.
        const double expected = std::clamp(kCb / 32768.0 * sumCb / n + kCr / 32768.0 * sumCr / n + kOffset, 0.0, 255.0);
        EXPECT_NEAR(out[r * w + o], expected, 1.6) << kernel.k << " " << r << " " << o;
      }
    }
  }
}

}  // namespace
}  // namespace vazuda::decoder
