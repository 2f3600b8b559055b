/*
 * Pins the integer approximations and small searches of the decoder to known answers and to slower
 * reference versions. The references use floating point, a stable sort or a direct neighbour
 * count, on fixed-seed random input, so a failure repeats exactly.
 */
#include "apps/Vazuda/decoder/FixedPoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

namespace vazuda::decoder {
namespace {

TEST(ArcTangent, KnownAnswers) {
  EXPECT_EQ(FixedArcTangent(1000, 100), 1040);
  EXPECT_EQ(FixedArcTangent(1000, 500), 4874);
  // Angles count 65536 to the turn. An eighth of a turn would be 8192; the approximation gives
  // 8138.
  EXPECT_EQ(FixedArcTangent(1000, 1000), 8138);
  // Negative angles wrap around: 65536 - 4874 = 60662.
  EXPECT_EQ(FixedArcTangent(1000, -500), 60662);
  EXPECT_EQ(FixedArcTangent(0, 12345), 0);
}

TEST(ArcTangent, CloseToTheTrueAngleOverItsRange) {
  for (int32_t a : {7, 1000, 40000, -3000000, 2000000000}) {
    for (double t = -1.0; t <= 1.0; t += 0.125) {
      const int32_t b = static_cast<int32_t>(std::lround(a * t));
      // Only the ratio b / a matters, not the quadrant: with both arguments negative the angle is
      // positive, and no half turn is added.
      const double expected = std::atan2(b, std::abs(a) * 1.0) * (a < 0 ? -1 : 1) / (2 * M_PI) * 65536.0;
      // Read as signed, 60662 becomes -4874, so angles on both sides of zero compare without a
      // jump.
      const int16_t got = static_cast<int16_t>(FixedArcTangent(a, b));
      // The approximation t / (1 + 0.28125 t^2) is good to about a third of a degree.
      EXPECT_NEAR(got, expected, 70.0) << a << " " << b;
    }
  }
}

TEST(ParabolicOffset, KnownAnswers) {
  // A whole sample spacing is 32768, and negative means towards the left. Here 32768 * (50 - 25) /
  // (100 - 400 + 50) = -3276.8, a tenth of a spacing.
  EXPECT_EQ(ParabolicOffset(100, 200, 50), -3277);
  EXPECT_EQ(ParabolicOffset(150, 200, 50), -8192);
  EXPECT_EQ(ParabolicOffset(50, 200, 100), 3277);
  EXPECT_EQ(ParabolicOffset(77, 1, 77), 0);
  EXPECT_EQ(ParabolicOffset(77, 500, 77), 0);
}

TEST(ParabolicOffset, MatchesTheDefinitionForLargeAndSmallSamples) {
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) {
    const uint32_t scale = i % 2 ? 1000000u : 300u;
    const uint32_t centre = random() % scale + scale;
    // Both neighbours are below the centre, so the denominator is negative and never zero, and the
    // offset stays within half a spacing.
    const uint32_t left = random() % centre, right = random() % centre;
    const double exact = 32768.0 * (double(left >> 1) - double(right >> 1)) / (double(left) - 2.0 * centre + right);
    EXPECT_NEAR(ParabolicOffset(left, centre, right), exact, std::abs(exact) * 0.002 + 2) << left << " " << centre << " " << right;
  }
}

TEST(TenSmallest, AscendingByCostThenIndex) {
  std::vector<uint16_t> costs(128, 7);
  uint8_t result[10];
  TenSmallest(costs.data(), result);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(result[i], i);

  std::mt19937 random(3);
  for (int round = 0; round < 50; ++round) {
    // With 40 possible costs for 128 entries ties are certain, and the stable sort settles them by
    // the lower index.
    for (auto& c : costs) c = static_cast<uint16_t>(random() % 40);
    TenSmallest(costs.data(), result);
    std::vector<int> order(128);
    for (int i = 0; i < 128; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return costs[a] < costs[b]; });
    for (int i = 0; i < 10; ++i) EXPECT_EQ(result[i], order[i]) << round << " " << i;
  }
}

TEST(NeighbourSignMap, MatchesTheDefinition) {
  const std::vector<uint8_t> flat(16 * 9, 42);
  // The odd starting value shows up any cell the function fails to write.
  std::vector<int8_t> out(16 * 9, 99);
  NeighbourSignMap(flat.data(), 16, 9, 16, out.data());
  for (int8_t v : out) EXPECT_EQ(v, 0);

  const uint8_t one = 200;
  int8_t single = 5;
  NeighbourSignMap(&one, 1, 1, 1, &single);
  EXPECT_EQ(single, 0);

  // Windows inside a wider stride, against a direct count.
  std::mt19937 random(11);
  for (auto [w, h, stride] : {std::tuple{13, 7, 20}, {40, 37, 48}, {2, 5, 2}}) {
  std::vector<uint8_t> window(stride * h);
  for (auto& v : window) v = static_cast<uint8_t>(random() % 4);
  std::vector<int8_t> map(w * h);
  NeighbourSignMap(window.data(), w, h, stride, map.data());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int expected = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          // The limit is the width, not the stride: bytes between the two must not count as
          // neighbours. A corner has three neighbours, so its result lies within -3 to 3, an inner
          // cell's within -8 to 8.
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const int a = window[y * stride + x], b = window[ny * stride + nx];
          expected += (a > b) - (a < b);
        }
      }
      EXPECT_EQ(map[y * w + x], expected) << w << " wide: " << x << "," << y;
    }
  }
  }
}

}  // namespace
}  // namespace vazuda::decoder
