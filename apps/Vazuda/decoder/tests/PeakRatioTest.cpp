/*
 * Checks the score that compares a cell with the sum of its eight neighbours, about 1024 * centre
 * / sum, capped at 255. Single ratios are compared with a step-by-step integer model, and the map
 * over 65 rows of 128 columns with a plain neighbour loop that calls PeakRatio itself.
 */
#include "apps/Vazuda/decoder/PeakRatio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vazuda::decoder {
namespace {

TEST(PeakRatio, LevelCellsSitNear128AndPeaksSaturate) {
  EXPECT_EQ(PeakRatio(500, 0), 0);
  EXPECT_EQ(PeakRatio(0, 800), 0);
  for (uint32_t mean : {3u, 100u, 1000u, 30000u}) {
    // The reciprocal is a linear one, good to about a tenth.
    EXPECT_NEAR(PeakRatio(mean, 8 * mean), 128, 16) << mean;
    // Three times the mean would give 384, so it stays at the cap even with the reciprocal's
    // error.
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
  // The peak raises the sum around column 58 from 800 to 1600, which halves the ratio to about 64;
  // column 20 stays near 128.
  EXPECT_LT(ratio[0 * 128 + 58], ratio[0 * 128 + 20]);
  EXPECT_EQ(ratio[1 * 128 + 70], 255);
  EXPECT_NEAR(ratio[40 * 128 + 40], 128, 16);
}

// The ratio as its steps read: halve or double the sum into 32768 ... 65535, round to ten
// bits, halve while above 685, a linear reciprocal, the centre shifted by the exponent.
uint8_t StepwiseRatio(uint32_t centre, uint32_t sum) {
  if (sum == 0) return 0;
  int s = 0;
  uint32_t mantissa = sum;
  while (mantissa >= 65536) {
    mantissa >>= 1;
    --s;
  }
  while (mantissa < 32768) {
    mantissa <<= 1;
    ++s;
  }
  int32_t m = static_cast<int32_t>((mantissa + 32) >> 6);
  int e = s - 6;
  // The mantissa is 512 to 1024 here, so one halving at most brings it into 343 to 685.
  while (m > 685) {
    m = (m + 1) >> 1;
    --e;
  }
  // This line touches 2^20 / m at m = 512 and lies below it elsewhere, by about 11 percent at
  // either end. For centre 100 and sum 800, m is 400, r is 2496 and the result 121 instead of 128.
  const int64_t r = static_cast<int16_t>(4096 - 4 * m);
  const int shift = e + 6;
  uint64_t c = centre;
  if (shift >= 0) {
    // Stopping once c passes 16 bits avoids overflow and loses nothing, because c is capped at
    // 65535 afterwards.
    for (int i = 0; i < shift && c < 65536; ++i) c <<= 1;
  } else {
    for (int i = 0; i < -shift; ++i) c >>= 1;
  }
  c = std::min<uint64_t>(c, 65535);
  return static_cast<uint8_t>(std::min<uint64_t>(255, (static_cast<uint64_t>(r) * c) >> 16));
}

TEST(PeakRatio, FollowsItsStepsForEverySumScale) {
  std::mt19937 random(5);
  for (int i = 0; i < 200000; ++i) {
    const int bits = static_cast<int>(random() % 20);
    // Sums reach just under 2^20, enough for eight 16-bit neighbours (524280), and go down to 0.
    const uint32_t sum = static_cast<uint32_t>(random()) >> (12 + bits % 20);
    const uint32_t centre = static_cast<uint32_t>(random()) % 65536 >> (random() % 16);
    ASSERT_EQ(PeakRatio(centre, sum), StepwiseRatio(centre, sum)) << centre << " / " << sum;
  }
}

TEST(PeakRatio, MapSumsTheEightNeighboursOfEveryCell) {
  std::mt19937 random(9);
  std::vector<uint16_t> magnitude(65 * 128);
  for (auto& m : magnitude) m = static_cast<uint16_t>(random() % 4000);
  std::vector<uint8_t> ratio(65 * 128);
  PeakRatioMap(magnitude.data(), ratio.data());
  for (int row = 0; row < 65; ++row) {
    for (int col = 0; col < 128; ++col) {
      uint32_t sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          // At the side edges the column repeats, so a cell in column 0 or 127 also counts itself
          // as a neighbour.
          int r = row + dy, c = std::clamp(col + dx, 0, 127);
          if (r < 0) {
            r = 1;
            // The modulo keeps column 0 as its own mirror, where 128 - 0 would run into the next
            // row.
            c = (128 - c) % 128;
          }
          sum += magnitude[std::min(r, 64) * 128 + c];
        }
      }
      ASSERT_EQ(ratio[row * 128 + col], PeakRatio(magnitude[row * 128 + col], sum)) << row << "," << col;
    }
  }
}

}  // namespace
}  // namespace vazuda::decoder
