#include "apps/Vazuda/decoder/TileResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vazuda::decoder {
namespace {

constexpr int32_t kOne = 1 << 20;

struct Plane {
  int width, height;
  std::vector<uint8_t> pixels;
  Plane(int w, int h, uint32_t seed) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {
    std::mt19937 random(seed);
    for (auto& p : pixels) p = static_cast<uint8_t>(random());
  }
};

// The plane's value at (x, y), interpolated exactly.
double Bilinear(const Plane& plane, double x, double y) {
  const int X = static_cast<int>(x), Y = static_cast<int>(y);
  const double fx = x - X, fy = y - Y;
  auto px = [&](int xx, int yy) { return double(plane.pixels[yy * plane.width + xx]); };
  return (1 - fy) * ((1 - fx) * px(X, Y) + fx * px(X + 1, Y)) + fy * ((1 - fx) * px(X, Y + 1) + fx * px(X + 1, Y + 1));
}

TEST(TileResampler, BilinearSampleIsExactOnPixels) {
  const Plane plane(4, 4, 1);
  EXPECT_EQ(BilinearSample(plane.pixels.data(), 4, 2 * kOne, 1 * kOne), plane.pixels[1 * 4 + 2]);
  const uint8_t flat[4] = {10, 30, 50, 70};
  // Half way between 10 and 30 on the top row, and between that row and the next.
  EXPECT_EQ(BilinearSample(flat, 2, kOne / 2, 0), 20);
  EXPECT_EQ(BilinearSample(flat, 2, kOne / 2, kOne / 2), 40);
}

TEST(TileResampler, IdentityCopiesAndEdgeTilesAreZeroed) {
  const Plane plane(160, 140, 2);
  std::vector<uint8_t> out(128 * 128, 77);
  WarpParameters p{kOne, 0, 16 * kOne, 0, kOne, 4 * kOne, 0, 0};
  ResampleByRows(plane.pixels.data(), 160, 140, 160, out.data(), 128, p, 8, 8, DefaultResamplerOperations());
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) ASSERT_EQ(out[y * 128 + x], plane.pixels[(y + 4) * 160 + x + 16]) << x << "," << y;
  }
  // Shifted one pixel left of the plane: the first column of tiles has a corner at x = -1.
  p.a2 = -kOne;
  ResampleByRows(plane.pixels.data(), 160, 140, 160, out.data(), 128, p, 8, 8, DefaultResamplerOperations());
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(out[y * 128 + x], 0);
    ASSERT_EQ(out[y * 128 + 16], plane.pixels[(y + 4) * 160 + 15]);
  }
}

TEST(TileResampler, BothPerspectivesSetDoNothing) {
  const Plane plane(160, 160, 3);
  std::vector<uint8_t> out(128 * 128, 9);
  const WarpParameters p{kOne, 0, 0, 0, kOne, 0, 100, 100};
  ResampleByRows(plane.pixels.data(), 160, 160, 160, out.data(), 128, p, 8, 8, DefaultResamplerOperations());
  ResampleByColumns(plane.pixels.data(), 160, 160, 160, out.data(), 128, p, 8, 8, DefaultResamplerOperations());
  for (uint8_t v : out) ASSERT_EQ(v, 9);
}

TEST(TileResampler, ColumnWalkTurnsTheBlockAQuarterTurn) {
  const Plane plane(140, 140, 4);
  std::vector<uint8_t> out(128 * 128, 0);
  // cp = 0 still walks by columns when called so; the identity shows the turn.
  const WarpParameters p{kOne, 0, 2 * kOne, 0, kOne, 3 * kOne, 0, 0};
  ResampleByColumns(plane.pixels.data(), 140, 140, 140, out.data(), 128, p, 8, 8, DefaultResamplerOperations());
  for (int c = 0; c < 128; ++c) {
    for (int r = 0; r < 128; ++r) ASSERT_EQ(out[(127 - c) * 128 + r], plane.pixels[(r + 3) * 140 + c + 2]);
  }
}

TEST(TileResampler, RowPerspectiveFollowsTheProjectiveMapping) {
  const Plane plane(300, 300, 5);
  std::vector<uint8_t> out(128 * 128, 0);
  // Output (k, l) -> ((a0 k + a1 l + a2) / d, (a3 k + a4 l + a5) / d), d = 1 + rp l.
  const double rp = 0.0015;
  const WarpParameters p{kOne, kOne / 8, 40 * kOne, 0, kOne, 30 * kOne, 0, static_cast<int32_t>(std::lround(rp * kOne))};
  ResampleByRows(plane.pixels.data(), 300, 300, 300, out.data(), 128, p, 8, 8, DefaultResamplerOperations());
  int checked = 0;
  for (int l = 0; l < 128; l += 7) {
    for (int k = 0; k < 128; k += 5) {
      const double d = 1 + rp * l;
      const double x = (k + l / 8.0 + 40) / d, y = (l + 30) / d;
      EXPECT_NEAR(out[l * 128 + k], Bilinear(plane, x, y), 2.5) << k << "," << l;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// Both perspective terms: each sample divides by its own depth, laid out as the row walk
// lays it; a tile that reaches past the plane, or past the horizon, is zeroed.
TEST(TileResampler, BothPerspectivesFollowTheProjectiveMappingSampleBySample) {
  const Plane plane(300, 300, 7);
  std::vector<uint8_t> out(128 * 128, 0);
  const double cp = 0.0012, rp = -0.0009;
  const WarpParameters p{kOne, kOne / 8, 40 * kOne, -kOne / 10, kOne, 30 * kOne,
                         static_cast<int32_t>(std::lround(cp * kOne)), static_cast<int32_t>(std::lround(rp * kOne))};
  ResamplePerspective(plane.pixels.data(), 300, 300, 300, out.data(), 128, p, 8, 8);
  int checked = 0;
  for (int l = 0; l < 128; l += 7) {
    for (int k = 0; k < 128; k += 5) {
      const double d = 1 + cp * k + rp * l;
      const double x = (k + l / 8.0 + 40) / d, y = (-k / 10.0 + l + 30) / d;
      EXPECT_NEAR(out[l * 128 + k], Bilinear(plane, x, y), 2.5) << k << "," << l;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);

  // Shifted past the plane's left edge, the first column of tiles is zeroed; with the
  // horizon through the window every tile beyond it is too.
  WarpParameters left = p;
  left.a2 = -kOne;
  std::fill(out.begin(), out.end(), 5);
  ResamplePerspective(plane.pixels.data(), 300, 300, 300, out.data(), 128, left, 8, 8);
  for (int y = 0; y < 16; ++y) ASSERT_EQ(out[y * 128 + 3], 0);
  WarpParameters horizon = p;
  horizon.cp = static_cast<int32_t>(std::lround(-kOne / 60.0));
  std::fill(out.begin(), out.end(), 5);
  ResamplePerspective(plane.pixels.data(), 300, 300, 300, out.data(), 128, horizon, 8, 8);
  for (int y = 0; y < 128; ++y) ASSERT_EQ(out[y * 128 + 127], 0) << y;
}

// A horizon inside the band: lines 0 and 15 map inside the plane, line 7 far to its left.
// Testing the four corners only would sample there; the tile is zeroed instead.
TEST(TileResampler, HorizonInsideABandZeroesTheTile) {
  const Plane plane(40, 40, 6);
  std::vector<uint8_t> out(16 * 16, 5);
  // x = (10 - 2 l + k) / (1 - l / 7.5), y = (10 - 2 l) / (1 - l / 7.5).
  const WarpParameters p{kOne, -2 * kOne, 10 * kOne, 0, -2 * kOne, 10 * kOne, 0,
                         static_cast<int32_t>(std::lround(-kOne / 7.5))};
  LineRecord records[16];
  RowPerspectiveSetup(records, p, 0);
  EXPECT_GE(records[15].xStart, 0);
  EXPECT_LT(records[7].xStart, 0);
  ResampleByRows(plane.pixels.data(), 40, 40, 40, out.data(), 16, p, 1, 1, DefaultResamplerOperations());
  for (uint8_t v : out) ASSERT_EQ(v, 0);
}

TEST(TileResampler, ZeroDenominatorSamplesTheOrigin) {
  LineRecord records[16];
  const WarpParameters p{kOne, 0, 5 * kOne, 0, kOne, 5 * kOne, 0, -kOne};  // d = 0 on line 1
  RowPerspectiveSetup(records, p, 0);
  EXPECT_EQ(records[1].xStep, 0);
  EXPECT_EQ(records[1].xStart, 0);
  EXPECT_EQ(records[1].yStart, 0);
  EXPECT_EQ(records[0].xStart, 5 * kOne);
}

}  // namespace
}  // namespace vazuda::decoder
