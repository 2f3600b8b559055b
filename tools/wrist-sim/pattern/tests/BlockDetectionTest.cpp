// Detection finds our filmed pattern's scale, turn and grid translation from its spectrum.
#include "apps/Vazuda/decoder/BlockDetection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "apps/Vazuda/decoder/PlaneKernels.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace wrist_sim::pattern {
namespace {

namespace decoder = vazuda::decoder;

// Checks the decoder's block search against pictures whose geometry is known. Film draws frame 0
// of a fixed payload and projects its chroma to one signal byte per pixel, and the tests pass a
// 128 x 128 window of such bytes to DetectBlock. The first compares the reported scale, turn and
// shift with the render options and with the renderer's own GridOf; the second expects windows
// without the pattern to be turned down.
struct Filmed {
  std::vector<uint8_t> signal;
  int w, h;
};

Filmed Film(const RenderOptions& options) {
  Payload payload{};
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 29 + 7);
  PatternRenderer renderer(EncodePayload(payload), options);
  auto frame = renderer.Render(0);
  Filmed f{std::vector<uint8_t>(static_cast<size_t>(options.width / 2) * (options.height / 2)), options.width / 2,
           options.height / 2};
  frame->lockBaseAddress();
  // The weights and the offset are those the renderer inverts when it writes chroma, so the bytes
  // come back as its signal, up to rounding.
  decoder::convertUV2SignalSpace_Hx16W_N64(frame->planeBaseAddress(1), frame->planeBytesPerRow(1), f.signal.data(),
                                           f.w, f.h, f.w / 16, decoder::PackWeights(19631, 29009), -62);
  frame->unlockBaseAddress();
  return f;
}

// Difference in whole turns or periods, brought to -0.5 to 0.5. An angle of 325 degrees against
// -35 differs by exactly one turn and counts as 0.
double Turns(double v) { return v - std::round(v); }

struct Condition {
  const char* name;
  RenderOptions options;
};

TEST(BlockDetection, FindsScaleTurnAndTranslationOfAFilmedBlock) {
  const Condition conditions[] = {
      {"straight", {}},
      {"noisy", {.noise = 6.0}},
      {"turned 20", {.rotation = 20.0}},
      {"turned -35", {.rotation = -35.0}},
      {"turned 160", {.rotation = 160.0}},
      {"larger", {.scale = 1.3}},
      {"smaller", {.scale = 0.8}},
      {"blurred", {.blur = 0.7}},
      {"offset", {.scale = 1.1, .rotation = 8.0}},
  };
  for (const Condition& c : conditions) {
    SCOPED_TRACE(c.name);
    const Filmed f = Film(c.options);
    // The window sits in the middle of the frame, from (256, 116) at the default size, well inside
    // the block in every condition.
    const int x0 = f.w / 2 - 64, y0 = f.h / 2 - 64;
    decoder::DetectStage stage;
    decoder::ReadStatistics stats;
    decoder::BlockRecord record;
    ASSERT_EQ(decoder::DetectBlock(stage, stats, f.signal.data() + y0 * f.w + x0, f.w, 1, record), 0);
    const auto& w = record.word;
    EXPECT_GE(w[decoder::kWordScore], decoder::kFoundScore);
    ASSERT_EQ(w[decoder::kWordState], decoder::kBlockLocated) << "fit " << w[decoder::kWordFit];
    EXPECT_EQ(stage.score, w[decoder::kWordScore]);
    // Window pixels per grid pixel, and the turn, within a step of the search.
    EXPECT_NEAR(w[decoder::kWordScale] / 8192.0, c.options.scale, 0.02 * c.options.scale);
    // Angles count 32768 to the turn, and 0.004 of a turn is 1.44 degrees.
    EXPECT_NEAR(Turns(w[decoder::kWordAngle] / 32768.0 - c.options.rotation / 360.0), 0.0, 0.004);
    EXPECT_EQ(w[decoder::kWordLocatedAngle], w[decoder::kWordAngle]);
    // The texture position the window's first pixel shows, modulo the period (a grid
    // pixel shows the texture value of its corner, so its centre sits half a pixel on).
    PatternRenderer renderer({}, c.options);
    double gx, gy;
    renderer.GridOf(x0 + 0.5, y0 + 0.5, &gx, &gy);
    // For the straight block gx is 256.5 - 320 = -63.5, so ux is -63.5 + 144 - 0.5 = 80. The same
    // holds for uy.
    const double ux = gx + kBlockPixels / 2 - 0.5, uy = gy + kBlockPixels / 2 - 0.5;
    // Shifts count eighths of a grid pixel, hence the 3 shift bits expected below, and may be off
    // by half a grid pixel.
    EXPECT_NEAR(Turns((w[decoder::kWordShiftX] / 8.0 - ux) / 128.0), 0.0, 0.5 / 128);
    EXPECT_NEAR(Turns((w[decoder::kWordShiftY] / 8.0 - uy) / 128.0), 0.0, 0.5 / 128);
    EXPECT_EQ(w[decoder::kWordShiftBits], 3);
  }
}

TEST(BlockDetection, FlatAndForeignWindowsAreNotFound) {
  decoder::DetectStage stage;
  decoder::ReadStatistics stats;
  decoder::BlockRecord record;
  std::vector<uint8_t> flat(128 * 128, 90);
  // A search that finds nothing still returns 0; the state word tells the outcome.
  ASSERT_EQ(decoder::DetectBlock(stage, stats, flat.data(), 128, 1, record), 0);
  EXPECT_EQ(record.word[decoder::kWordState], decoder::kBlockNotFound);
  EXPECT_LT(record.word[decoder::kWordScore], 0);
  // Stripes of one frequency and a neutral screen around the block.
  std::vector<uint8_t> stripes(128 * 128 * 2);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) stripes[(y * 128 + x) * 2 + 1] = static_cast<uint8_t>(128 + 60 * std::sin(x * 0.7 + y * 0.2));
  }
  ASSERT_EQ(decoder::DetectBlock(stage, stats, stripes.data(), 256, 2, record), 0);
  EXPECT_EQ(record.word[decoder::kWordState], decoder::kBlockNotFound);
  EXPECT_EQ(stage.score, record.word[decoder::kWordScore]);
}

}  // namespace
}  // namespace wrist_sim::pattern
