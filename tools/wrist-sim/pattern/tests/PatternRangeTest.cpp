// The pattern's working range: the wrist device's screen filmed under harder and harder
// conditions (smaller, tilted, out of focus, moving, over-exposed, beside a second
// device) and fed to the decoder as the pairing page's scanner feeds it: each frame's
// chroma plane first, then, when that read no block, the frame's two scaled copies (the
// picture in the top-left corner of a buffer of the frame's extent), frames taken at 30
// a second with the scanner's pause after a block that moved the progress.
//
// Inside the range the payload decodes; anywhere, what decodes is the payload shown, never
// another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "apps/Vazuda/decoder/HCImagePerspectiveReader.h"
#include "platform/camera/PixelBuffer.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"
#include "tools/wrist-sim/pattern/ScannerLevels.h"

namespace wrist_sim::pattern::pattern_range {
namespace {

namespace decoder = vazuda::decoder;
namespace camera = platform::camera;

Payload Random(uint32_t seed) {
  Payload p{};
  std::mt19937 random(seed);
  for (auto& b : p) b = static_cast<uint8_t>(random());
  return p;
}

struct Outcome {
  std::optional<Payload> payload;  // the first payload the decoder exposed
  int frames = 0;                  // frames given to the decoder
  int failures = 0;                // frames it answered with a failure
};

using Frame = std::shared_ptr<camera::PixelBuffer>;

// Feeds the camera frames `film` makes (of `o`'s size) to the decoder as the scanner does,
// for at most `frames` camera frames, until the first payload.
Outcome Scan(const std::function<Frame(int)>& film, const RenderOptions& o, int frames) {
  decoder::HCImagePerspectiveReader reader(o.height / 2, o.width / 2, o.width, 1);
  EXPECT_EQ(reader.Initialize(), 0u);
  auto levels = ScannerLevels(o.width, o.height);
  Outcome outcome;
  double nextFrameTime = 0, lastBlockTime = 0;
  float lastProgress = 0;
  int misses = 0;
  for (int i = 0; i < frames; ++i) {
    const double now = i / 30.0;
    if (now < nextFrameTime) continue;
    // The scanner's four-second rule.
    if (lastProgress > 0 && now - lastBlockTime > 4.0) {
      lastBlockTime = now;
      reader.Reset();
      lastProgress = 0;
    }
    Frame frame = film(i);
    ++outcome.frames;
    decoder::HCImagePerspectiveReader::SingleFrameDetectorResult result;
    uint32_t r = 0;
    for (size_t l = 0; l <= levels.size(); ++l) {
      // A scaled copy is made from the one before when the decoder is first given it: the
      // same pixels as the scanner's copies made up front, which a frame whose chroma plane
      // read a block never needs.
      if (l > 0) camera::scalePixelBuffer(l == 1 ? *frame : *levels[l - 2], *levels[l - 1]);
      camera::PixelBuffer& buffer = l == 0 ? *frame : *levels[l - 1];
      buffer.lockBaseAddress();
      r = reader.ProcessUVFrame(buffer.planeBaseAddress(1), o.height / 2, o.width / 2,
                                static_cast<uint32_t>(buffer.planeBytesPerRow(1)), &result);
      buffer.unlockBaseAddress();
      if (r != 0 || result.found) break;
    }
    if (r != 0) {
      ++outcome.failures;
      continue;
    }
    if (result.found) {
      misses = 0;
      const float progress = reader.GetDecoderProgress();
      if (progress - lastProgress >= 0.13f) nextFrameTime = now + 0.09;
      lastProgress = progress;
      lastBlockTime = now;
    } else if (++misses > 30) {
      nextFrameTime = now + std::min(0.033 * (misses - 30), 0.1);
    }
    if (reader.IsPayloadReady()) {
      Payload p;
      std::memcpy(p.data(), reader.GetPayloadBytePtr(), p.size());
      outcome.payload = p;
      return outcome;
    }
  }
  return outcome;
}

// Films what `inView` shows at each frame.
Outcome Scan(const std::function<std::vector<const PatternRenderer*>(int)>& inView, int frames) {
  return Scan([&](int i) { return RenderScene(inView(i), static_cast<uint64_t>(i)); }, inView(0).front()->Options(),
              frames);
}

Outcome Scan(const std::vector<const PatternRenderer*>& screens, int frames) {
  return Scan([&](int) { return screens; }, frames);
}

struct RangeCase {
  const char* name;
  RenderOptions options;
  bool decodes;  // inside the range; else only no wrong payload is asked for
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class PatternRange : public testing::TestWithParam<RangeCase> {};

TEST_P(PatternRange, DecodesInsideTheRangeAndNeverAWrongPayload) {
  const Payload shown = Random(31);
  RenderOptions options = GetParam().options;
  options.noise = std::max(options.noise, 2.0);
  const PatternRenderer screen(EncodePayload(shown), options);
  // Inside the range three seconds of filming; beyond it a shorter look.
  const Outcome outcome = Scan({&screen}, GetParam().decodes ? 90 : 12);
  if (outcome.payload) {
    EXPECT_EQ(*outcome.payload, shown) << "a wrong payload was accepted";
  }
  if (GetParam().decodes) {
    EXPECT_TRUE(outcome.payload.has_value()) << "no payload after " << outcome.frames << " frames";
  }
  EXPECT_EQ(outcome.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, PatternRange,
    testing::Values(
        // Size on the camera's picture (chroma pixels per grid pixel): the magnified view
        // takes the small ones, the scaled copies the large ones.
        RangeCase{"scale_0_40", {.scale = 0.40}, true}, RangeCase{"scale_0_45", {.scale = 0.45}, true},
        RangeCase{"scale_0_50_turned", {.scale = 0.50, .rotation = 30}, true},
        RangeCase{"scale_0_60_turned", {.scale = 0.60, .rotation = -70}, true},
        RangeCase{"scale_1_00", {.scale = 1.00}, true}, RangeCase{"scale_1_60", {.scale = 1.60}, true},
        // Tilt of the screen about one axis, either way, and about both.
        RangeCase{"tilt_x_30", {.tiltX = 30}, true}, RangeCase{"tilt_x_40", {.tiltX = 40}, true},
        RangeCase{"tilt_x_45", {.tiltX = 45}, true}, RangeCase{"tilt_x_minus_45", {.tiltX = -45}, true},
        RangeCase{"tilt_x_50", {.tiltX = 50}, true}, RangeCase{"tilt_y_45", {.tiltY = 45}, true},
        RangeCase{"tilt_y_minus_45_turned", {.rotation = 20, .tiltY = -45}, true},
        RangeCase{"tilt_both_15", {.tiltX = 15, .tiltY = 15}, true},
        // Out of focus (Gaussian sigma), moving (smear length), over-exposed (the screen's
        // colour times the gain, clipped): chroma pixels, one of which a grid pixel is.
        RangeCase{"blur_1_5", {.blur = 1.5}, true}, RangeCase{"motion_5", {.motion = 5}, true},
        RangeCase{"motion_5_diagonal", {.motion = 5, .motionAngle = 45}, true},
        RangeCase{"exposure_1_5", {.exposure = 1.5}, true}, RangeCase{"exposure_2_5", {.exposure = 2.5}, true},
        // Smaller and tilted (the magnified views undo a tilt too), tilted about both axes
        // either way (a perspective in both directions of the picture), and the blur of a
        // camera out of focus by 4 of its pixels on a screen filmed from nearer.
        RangeCase{"scale_0_50_tilt_x_30", {.scale = 0.50, .tiltX = 30}, true},
        RangeCase{"scale_0_50_tilt_y_30", {.scale = 0.50, .tiltY = 30}, true},
        RangeCase{"tilt_both_19", {.tiltX = 19, .tiltY = 19}, true},
        RangeCase{"tilt_both_20", {.tiltX = 20, .tiltY = 20}, true},
        RangeCase{"tilt_both_minus_20", {.tiltX = -20, .tiltY = -20}, true},
        RangeCase{"tilt_both_20_minus_20", {.tiltX = 20, .tiltY = -20}, true},
        RangeCase{"tilt_both_minus_20_20", {.tiltX = -20, .tiltY = 20}, true},
        RangeCase{"tilt_both_25", {.tiltX = 25, .tiltY = 25}, true},
        RangeCase{"blur_2_scale_1_60", {.scale = 1.6, .blur = 2}, true},
        RangeCase{"exposure_2_6", {.exposure = 2.6}, true},
        // Beyond the range: nothing wrong is accepted.
        RangeCase{"scale_0_30", {.scale = 0.30}, false}, RangeCase{"tilt_both_40", {.tiltX = 40, .tiltY = 40}, false},
        RangeCase{"blur_4", {.blur = 4}, false}, RangeCase{"motion_21", {.motion = 21}, false},
        RangeCase{"exposure_3", {.exposure = 3}, false}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Two wrist devices in view, each showing its own payload (animated at its own pace): the
// decoder keeps to one of them and decodes its payload, never a mixture.
struct PairCase {
  const char* name;
  RenderOptions first, second;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class TwoPatterns : public testing::TestWithParam<PairCase> {};

TEST_P(TwoPatterns, DecodeOneOfThemAndNeverAMixture) {
  const Payload first = Random(41), second = Random(42);
  const PatternRenderer a(EncodePayload(first), GetParam().first);
  const PatternRenderer b(EncodePayload(second), GetParam().second);
  const Outcome outcome = Scan({&a, &b}, 150);
  ASSERT_TRUE(outcome.payload.has_value()) << "no payload after " << outcome.frames << " frames";
  EXPECT_TRUE(*outcome.payload == first || *outcome.payload == second) << "a mixture was accepted";
  EXPECT_EQ(outcome.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TwoPatterns,
    testing::Values(PairCase{"side_by_side", {.scale = 0.7, .offsetX = -120, .noise = 2, .seed = 3},
                             {.scale = 0.7, .offsetX = 120, .framesPerBlock = 3}},
                    PairCase{"one_above_the_other", {.scale = 0.55, .rotation = 10, .offsetY = -85, .noise = 2, .seed = 5},
                             {.scale = 0.55, .rotation = 10, .offsetY = 85, .framesPerBlock = 3}},
                    PairCase{"one_in_the_middle", {.scale = 0.6, .noise = 2, .seed = 7},
                             {.scale = 0.6, .offsetX = 200, .framesPerBlock = 3}}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// Two wrist devices filmed in turn: the first is in view long enough for part of its
// payload, then leaves, and the second takes its place. The second's payload decodes (the
// first's slices are dropped once it has been gone a while), never a mixture.
TEST(TwoPatternsInTurn, TheSecondDecodesAfterTheFirstLeftTheView) {
  const Payload first = Random(51), second = Random(52);
  const PatternRenderer a(EncodePayload(first), {.scale = 0.8, .offsetX = -60, .noise = 2, .seed = 9});
  const PatternRenderer b(EncodePayload(second), {.scale = 0.8, .offsetX = 60, .noise = 2, .seed = 11});
  constexpr int kFirstLeaves = 12;
  const Outcome outcome = Scan(
      [&](int frame) { return std::vector<const PatternRenderer*>{frame < kFirstLeaves ? &a : &b}; }, 400);
  ASSERT_TRUE(outcome.payload.has_value()) << "no payload after " << outcome.frames << " frames";
  EXPECT_EQ(*outcome.payload, second) << (*outcome.payload == first ? "the first device's payload" : "a mixture");
  EXPECT_EQ(outcome.failures, 0);
}

// The frames as wrist-sim draws them (its own options, no noise), over-exposed by the
// camera after its conversion: each pixel's colour (full-range BT.601) times the gain,
// every channel clipped, and converted back. Within the range the payload decodes; beyond
// it nothing wrong is accepted.
Frame Exposed(Frame frame, double gain) {
  frame->lockBaseAddress();
  uint8_t* luma = frame->planeBaseAddress(0);
  uint8_t* chroma = frame->planeBaseAddress(1);
  const int lumaStride = frame->planeBytesPerRow(0), chromaStride = frame->planeBytesPerRow(1);
  auto clip = [](double v) { return std::clamp(v, 0.0, 255.0); };
  for (int y = 0; y < frame->planeHeight(1); ++y) {
    for (int x = 0; x < frame->planeWidth(1); ++x) {
      uint8_t* pair = chroma + static_cast<size_t>(y) * chromaStride + 2 * x;
      uint8_t* l[4] = {luma + static_cast<size_t>(2 * y) * lumaStride + 2 * x,
                       luma + static_cast<size_t>(2 * y) * lumaStride + 2 * x + 1,
                       luma + static_cast<size_t>(2 * y + 1) * lumaStride + 2 * x,
                       luma + static_cast<size_t>(2 * y + 1) * lumaStride + 2 * x + 1};
      const double yy = (*l[0] + *l[1] + *l[2] + *l[3]) / 4.0;
      const double cb = pair[0] - 128.0, cr = pair[1] - 128.0;
      const double r = clip(gain * (yy + 1.402 * cr));
      const double g = clip(gain * (yy - 0.344136 * cb - 0.714136 * cr));
      const double b = clip(gain * (yy + 1.772 * cb));
      const double exposed = 0.299 * r + 0.587 * g + 0.114 * b;
      pair[0] = static_cast<uint8_t>(std::clamp(std::lround(128 + (b - exposed) / 1.772), 0L, 255L));
      pair[1] = static_cast<uint8_t>(std::clamp(std::lround(128 + (r - exposed) / 1.402), 0L, 255L));
      for (uint8_t* p : l) *p = static_cast<uint8_t>(std::lround(exposed));
    }
  }
  frame->unlockBaseAddress();
  return frame;
}

struct GainCase {
  const char* name;
  double gain;
  bool decodes;
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class CameraGain : public testing::TestWithParam<GainCase> {};

TEST_P(CameraGain, WristSimsFramesDecodeInsideTheRangeAndNeverAWrongPayload) {
  const Payload shown = Random(71);
  const PatternRenderer screen(EncodePayload(shown), {});
  const Outcome outcome =
      Scan([&](int i) { return Exposed(screen.Render(static_cast<uint64_t>(i)), GetParam().gain); }, screen.Options(),
           GetParam().decodes ? 90 : 12);
  if (outcome.payload) {
    EXPECT_EQ(*outcome.payload, shown) << "a wrong payload was accepted";
  }
  if (GetParam().decodes) {
    EXPECT_TRUE(outcome.payload.has_value()) << "no payload after " << outcome.frames << " frames";
  }
  EXPECT_EQ(outcome.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Gains, CameraGain,
                         testing::Values(GainCase{"gain_2_0", 2.0, true}, GainCase{"gain_2_6", 2.6, true},
                                         GainCase{"gain_3_4", 3.4, false}),
                         [](const testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

// A camera that swings between two wrist devices, each showing its own payload at its own
// pace (their blocks do not change in step), filmed as wrist-sim draws them: every
// `dwell` frames the other device fills the view where the first one was. The gathering
// of one device is not lost to the other's slices, and the two are told apart: one of
// the two payloads decodes, never a mixture.
class SwingingCamera : public testing::TestWithParam<int> {};

TEST_P(SwingingCamera, DecodesOneOfTheTwoDevicesAndNeverAMixture) {
  const int dwell = GetParam();
  const Payload first = Random(61), second = Random(62);
  const PatternRenderer a(EncodePayload(first), {});
  const PatternRenderer b(EncodePayload(second), {.framesPerBlock = 3});
  const Outcome outcome =
      Scan([&](int frame) { return std::vector<const PatternRenderer*>{(frame / dwell) % 2 ? &b : &a}; }, 300);
  ASSERT_TRUE(outcome.payload.has_value()) << "no payload after " << outcome.frames << " frames";
  EXPECT_TRUE(*outcome.payload == first || *outcome.payload == second) << "a mixture was accepted";
  EXPECT_EQ(outcome.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFrames, SwingingCamera, testing::Values(2, 8),
                         [](const testing::TestParamInfo<int>& info) { return "every_" + std::to_string(info.param); });

}  // namespace
}  // namespace wrist_sim::pattern::pattern_range
