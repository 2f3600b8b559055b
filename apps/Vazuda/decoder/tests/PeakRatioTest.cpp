#include "apps/Vazuda/decoder/PeakRatio.h"

#include <gtest/gtest.h>

#include <vector>

namespace vazuda::decoder {
namespace {

TEST(PeakRatio, LevelCellsSitNear128AndPeaksSaturate) {
  EXPECT_EQ(PeakRatio(500, 0), 0);
  EXPECT_EQ(PeakRatio(0, 800), 0);
  for (uint32_t mean : {3u, 100u, 1000u, 30000u}) {
    // The reciprocal is a linear one, good to about a tenth.
    EXPECT_NEAR(PeakRatio(mean, 8 * mean), 128, 16) << mean;
    EXPECT_EQ(PeakRatio(3 * mean, 8 * mean), 255) << mean;
    const double half = 1024.0 * (mean / 2) / (8 * mean);
    EXPECT_NEAR(PeakRatio(mean / 2, 8 * mean), half, 0.15 * half + 1) << mean;
  }
}

TEST(PeakRatio, MapUsesTheMirrorRowAboveRowZero) {
  std::vector<uint16_t> magnitude(65 * 128, 100);
  std::vector<uint8_t> ratio(65 * 128);
  // A peak in row 1 at column 70 is, mirrored, a neighbour of row 0 at column 58.
  magnitude[1 * 128 + 70] = 900;
  PeakRatioMap(magnitude.data(), ratio.data());
  EXPECT_LT(ratio[0 * 128 + 58], ratio[0 * 128 + 20]);
  EXPECT_EQ(ratio[1 * 128 + 70], 255);
  EXPECT_NEAR(ratio[40 * 128 + 40], 128, 16);
}

}  // namespace
}  // namespace vazuda::decoder
