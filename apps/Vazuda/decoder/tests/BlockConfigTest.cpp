/*
 * Checks how block windows are cut and resampled from a chroma plane or a two-byte gray frame. The
 * tests feed in a synthetic plane and work out the expected pixels separately, with a
 * floating-point formula or plain loops. The calls have an order: Initialise, then the
 * configurations, then ProcessFrame, after which windows are fetched by the index in which they
 * were added. A result of 0 means success, and the tests pin the exact nonzero codes of refusals.
 */
#include "apps/Vazuda/decoder/BlockConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace vazuda::decoder {
namespace {

constexpr int kWidth = 320, kHeight = 240;  // chroma pairs

// A chroma plane whose signal (0.599 Cb + 0.885 Cr - 62) varies smoothly with position.
std::vector<uint8_t> Chroma(int stride) {
  // Bytes past the last pair of a row stay zero, so a reader that mistakes the stride soon meets
  // values the formula does not give.
  std::vector<uint8_t> plane(static_cast<size_t>(stride) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Cb stays within 64 to 191 and Cr within 100 to 163, which puts the signal between about 65
      // and 197. The clamp in Signal therefore never hides a difference.
      plane[y * stride + 2 * x] = static_cast<uint8_t>(64 + (x * 7 + y * 3) % 128);
      plane[y * stride + 2 * x + 1] = static_cast<uint8_t>(100 + (x + 2 * y) % 64);
    }
  }
  return plane;
}

int Signal(const std::vector<uint8_t>& chroma, int stride, int x, int y) {
  const double v = 19631 / 32768.0 * chroma[y * stride + 2 * x] + 29009 / 32768.0 * chroma[y * stride + 2 * x + 1] - 62;
  return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

TEST(BlockConfig, AddingChecksLevelPositionAndInitialisation) {
  UVPredistortBlockConfig set(kWidth, kHeight, 0);
  // The same arguments succeed further down, so the 5 comes from the missing Initialise alone.
  EXPECT_EQ(set.AddConfiguration(1, 160, 120, 0, 0, 0), 5);
  ASSERT_EQ(set.Initialise(), 0);
  EXPECT_EQ(set.AddConfiguration(0, 160, 120, 0, 0, 0), 2);
  EXPECT_EQ(set.AddConfiguration(1, kWidth, 120, 0, 0, 0), 2);  // centre x level = width
  EXPECT_EQ(set.AddConfiguration(2, 160, 120, 0, 0, 0), 2);     // 320 at level 2
  EXPECT_EQ(set.AddConfiguration(1, 160, 120, 0, 0, 0), 0);
  // Refused configurations take no index: after four refusals the one accepted block is number 0,
  // and 1 is already past the end.
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_EQ(set.Block(1), nullptr);
  DetectionView view;
  EXPECT_EQ(set.DetectionWindow(1, &view), 2);
  EXPECT_EQ(set.DetectionWindow(0, nullptr), 3);
  EXPECT_EQ(set.ProcessFrame(nullptr), 3);
}

TEST(BlockConfig, StraightAndIdentityViewsShowTheSignalPlane) {
  const int stride = 2 * kWidth + 8;
  const std::vector<uint8_t> chroma = Chroma(stride);
  UVPredistortBlockConfig set(kWidth, kHeight, stride);
  ASSERT_EQ(set.Initialise(), 0);
  ASSERT_EQ(set.AddConfiguration(1, 160, 120, 0, 0, 0), 0);
  ASSERT_EQ(set.AddConfiguration(1, 160, 120, 500, 0, 90), 0);  // no tilt: identity, resampled
  ASSERT_EQ(set.ProcessFrame(chroma.data()), 0);

  DetectionView direct;
  ASSERT_EQ(set.DetectionWindow(0, &direct), 0);
  std::vector<uint8_t> first(128 * 128);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      // Copied row by row, because the direct view has the plane's own stride while the resampled
      // one is packed at 128.
      first[y * 128 + x] = direct.pixels[y * direct.stride + x];
      // The 128 pixel window is centred on (160, 120), so its top left pixel is (160 - 64, 120 -
      // 64) = (96, 56).
      ASSERT_NEAR(first[y * 128 + x], Signal(chroma, stride, x + 96, y + 56), 1) << x << "," << y;
    }
  }
  DetectionView resampled;
  ASSERT_EQ(set.DetectionWindow(1, &resampled), 0);
  EXPECT_EQ(resampled.stride, 128);
  // Equality is exact here: an identity warp has to reproduce the source pixels without any
  // interpolation error.
  for (int i = 0; i < 128 * 128; ++i) ASSERT_EQ(resampled.pixels[(i / 128) * 128 + i % 128], first[i]) << i;

  ReadingView reading;
  ASSERT_EQ(set.ReadingWindow(0, &reading), 0);
  EXPECT_EQ(reading.width, kWidth);
  EXPECT_EQ(reading.centreX, 160);
}

TEST(BlockConfig, TiltsAboutAnAxisHaveOnePerspectiveTerm) {
  for (double direction : {0.0, 90.0, 180.0, 270.0}) {
    const WarpParameters p = UVPredistortBlockConfig::Predistortion(640, 480, 128, 320, 240, 900, 24, direction);
    const bool rows = direction == 0.0 || direction == 180.0;
    // Directions 0 and 180 leave only rp, and 90 and 270 only cp; the unused term has to be
    // exactly zero, not merely small.
    EXPECT_EQ(p.cp == 0, rows) << direction;
    EXPECT_EQ(p.rp == 0, !rows) << direction;
    // The principal point, the window's centre, stays where it is.
    const double u = 64, v = 64;
    // The warp is projective: both numerators are divided by this denominator, which changes
    // across the window. At (64, 64) the quotient has to come back to the block centre (320, 240).
    const double d = 1 + (p.cp * u + p.rp * v) / 1048576.0;
    EXPECT_NEAR((p.a0 * u + p.a1 * v + p.a2) / 1048576.0 / d, 320, 0.05);  // Q20 perspective terms
    EXPECT_NEAR((p.a3 * u + p.a4 * v + p.a5) / 1048576.0 / d, 240, 0.05);
  }
  // With a distance of 0 the tilt of 24 has no effect. The offset a2 is then the window's left
  // edge, 320 - 64 = 256.
  const WarpParameters identity = UVPredistortBlockConfig::Predistortion(640, 480, 128, 320, 240, 0, 24, 0);
  EXPECT_EQ(identity.a0, 1 << 20);
  EXPECT_EQ(identity.a4, 1 << 20);
  EXPECT_EQ(identity.a2, 256 << 20);
  EXPECT_EQ(identity.cp, 0);
  EXPECT_EQ(identity.rp, 0);
}

TEST(BlockConfig, MagnifiedViewsShowTheMiddleOfThePlaneLarger) {
  // Twice magnified: a window step is half a plane pixel and the window's centre stays on
  // the block centre.
  const WarpParameters p = UVPredistortBlockConfig::Predistortion(640, 480, 128, 320, 240, 0, 0, 0, 2);
  EXPECT_EQ(p.a0, 1 << 19);
  EXPECT_EQ(p.a4, 1 << 19);
  EXPECT_EQ(p.a1, 0);
  EXPECT_EQ(p.cp, 0);
  EXPECT_EQ(p.rp, 0);
  // With a step of one half, the 64 pixels left of the centre cover 32 plane pixels, so a2 stands
  // for 320 - 32 = 288 and a5 for 240 - 32 = 208.
  EXPECT_NEAR((p.a0 * 64.0 + p.a2) / 1048576.0, 320, 1e-6);
  EXPECT_NEAR((p.a4 * 64.0 + p.a5) / 1048576.0, 240, 1e-6);

  const std::vector<uint8_t> chroma = Chroma(2 * kWidth);
  // A stride of 0 is taken as tightly packed rows, here 2 * 320 = 640 bytes.
  UVPredistortBlockConfig set(kWidth, kHeight, 0);
  ASSERT_EQ(set.Initialise(), 0);
  EXPECT_EQ(set.AddConfiguration(1, 160, 120, 0, 0, 0, 0.5f), 2);  // only magnifies
  ASSERT_EQ(set.AddConfiguration(1, 160, 120, 0, 0, 0, 2), 0);
  ASSERT_EQ(set.ProcessFrame(chroma.data()), 0);
  DetectionView view;
  ASSERT_EQ(set.DetectionWindow(0, &view), 0);
  EXPECT_EQ(view.stride, 128);  // resampled, not the plane itself
  // Only even window pixels land on whole plane pixels: x = 64 shows column 128 + 32 = 160. Odd
  // ones fall halfway between two, where Signal has no value to compare.
  for (int y = 0; y < 128; y += 2) {
    for (int x = 0; x < 128; x += 2) {
      ASSERT_NEAR(view.pixels[y * 128 + x], Signal(chroma, 2 * kWidth, 128 + x / 2, 88 + y / 2), 1) << x << "," << y;
    }
  }
}

TEST(BlockConfig, TiltedViewsKeepTheCentreAndStayInsideTheirBuffer) {
  const std::vector<uint8_t> chroma = Chroma(2 * kWidth);
  UVPredistortBlockConfig set(kWidth, kHeight, 0);
  ASSERT_EQ(set.Initialise(), 0);
  for (float direction : {0.f, 90.f, 180.f, 270.f}) ASSERT_EQ(set.AddConfiguration(1, 160, 120, 444, 18, direction), 0);
  ASSERT_EQ(set.ProcessFrame(chroma.data()), 0);
  for (uint32_t i = 0; i < 4; ++i) {
    DetectionView view;
    ASSERT_EQ(set.DetectionWindow(i, &view), 0);
    // The column walk turns the window a quarter turn, so the centre pixel moves by one.
    const int centre = view.pixels[64 * 128 + 64], turned = view.pixels[63 * 128 + 64];
    const int expected = Signal(chroma, 2 * kWidth, 160, 120);
    // Expected is 122 here, from Cb 136 and Cr 116. Away from the pattern's wraps, one plane pixel
    // across changes the signal by about 5 and one down by about 3.6, so a tolerance of 8 allows a
    // shift of less than two pixels.
    EXPECT_TRUE(std::abs(centre - expected) <= 8 || std::abs(turned - expected) <= 8) << i;
    ReadingView reading;
    ASSERT_EQ(set.ReadingWindow(i, &reading), 0);
    // A tilted block is read from a view one and a half times as wide as the plane, and its centre
    // scales along: 160 becomes 240.
    EXPECT_EQ(reading.width, 480);
    EXPECT_EQ(reading.centreX, 240);
  }
}

TEST(BlockConfig, WindowsThatDoNotFitTheFrameAreRefused) {
  std::vector<uint8_t> chroma(2 * 96 * 80, 128);
  UVPredistortBlockConfig set(96, 80, 0);
  ASSERT_EQ(set.Initialise(), 0);
  // The centre lies inside the 96 by 80 plane, so adding succeeds, and so does processing. Only
  // the request for the window fails, since 128 pixels around column 48 would begin at -16.
  ASSERT_EQ(set.AddConfiguration(1, 48, 40, 0, 0, 0), 0);
  ASSERT_EQ(set.ProcessFrame(chroma.data()), 0);
  DetectionView view;
  EXPECT_EQ(set.DetectionWindow(0, &view), 2);
}

// A gray frame of two bytes per sample keeps its values in the second bytes, and so does
// every level plane made from it.
TEST(BlockConfig, PairedGrayPlanesAverageTheSecondBytes) {
  const int stride = 2 * kWidth + 8;
  const std::vector<uint8_t> frame = Chroma(stride);
  auto gray = [&](int x, int y) -> int { return frame[static_cast<size_t>(y) * stride + 2 * x + 1]; };
  CachedGrayBlockConfig set(kWidth, kHeight, static_cast<uint16_t>(stride), 2);
  ASSERT_EQ(set.Initialise(), 0);
  // The centres are given in each level's own pixels and all lie near the frame's middle: 80 * 2 =
  // 160, 53 * 3 = 159, 40 * 4 = 160.
  ASSERT_EQ(set.AddBlock(1, 160, 120), 0);
  ASSERT_EQ(set.AddBlock(2, 80, 60), 0);
  ASSERT_EQ(set.AddBlock(3, 53, 40), 0);
  ASSERT_EQ(set.AddBlock(4, 40, 30), 0);
  ASSERT_EQ(set.ProcessFrame(frame.data()), 0);

  DetectionView detection;
  ASSERT_EQ(set.DetectionWindow(0, &detection), 0);
  // At level 1 the view points straight into the caller's frame, so the frame must outlive the
  // view.
  EXPECT_EQ(detection.pixels, frame.data() + 56 * stride + 96 * 2);
  EXPECT_EQ(detection.bytesPerSample, 2);

  // Three truncating halvings: each row's pair, then the two rows.
  auto halve = [](int a, int b, int c, int d) { return (((a + b) >> 1) + ((c + d) >> 1)) >> 1; };
  // The order of the halvings shows in the result: 1, 0 over 3, 0 gives 0 and 1, then 0, while a
  // quarter of the sum would be 1.
  auto half = [&](int x, int y) {
    return halve(gray(2 * x, 2 * y), gray(2 * x + 1, 2 * y), gray(2 * x, 2 * y + 1), gray(2 * x + 1, 2 * y + 1));
  };
  // Nine samples are summed before a single division. The plane is 320 / 3 = 106 wide, so columns
  // 318 and 319 contribute nothing.
  auto third = [&](int x, int y) {
    int sum = 0;
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) sum += gray(3 * x + i, 3 * y + j);
    }
    return sum / 9;
  };
  // Built from the already truncated half plane, so it can be lower than a true mean of sixteen
  // samples.
  auto quarter = [&](int x, int y) {
    return halve(half(2 * x, 2 * y), half(2 * x + 1, 2 * y), half(2 * x, 2 * y + 1), half(2 * x + 1, 2 * y + 1));
  };
  const struct {
    int factor;
    std::function<int(int, int)> expected;
  } levels[] = {{2, half}, {3, third}, {4, quarter}};
  for (uint32_t i = 1; i <= 3; ++i) {
    const auto& level = levels[i - 1];
    ReadingView view;
    ASSERT_EQ(set.ReadingWindow(i, &view), 0);
    ASSERT_EQ(view.width, kWidth / level.factor);
    ASSERT_EQ(view.height, kHeight / level.factor);
    ASSERT_EQ(view.bytesPerSample, 2);
    for (int y = 0; y < view.height; ++y) {
      for (int x = 0; x < view.width; ++x) {
        ASSERT_EQ(view.pixels[static_cast<size_t>(y) * view.stride + 2 * x + 1], level.expected(x, y))
            << "level " << level.factor << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace vazuda::decoder
