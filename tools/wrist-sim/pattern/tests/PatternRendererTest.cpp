/*
 * Checks rendered frames by reading them back without the decoder's search for the pattern. A
 * frame's chroma plane is turned into a signal plane, the renderer's own GridOf maps each pixel to
 * the block's grid, and the collected cells go to the real block decoder. Other tests cover the
 * shared constant tables, the block cycle, the screen's contribution pixel by pixel, and delivery
 * of frames through a capture session.
 */
#include "tools/wrist-sim/pattern/PatternRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "apps/Vazuda/decoder/BlockDecoder.h"
#include "apps/Vazuda/decoder/PatternConstants.h"
#include "apps/Vazuda/decoder/PlaneKernels.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/ManualClock.h"

namespace wrist_sim::pattern::pattern_renderer {
namespace {

namespace decoder = vazuda::decoder;

// The decoder's signal plane of a frame.
std::vector<uint8_t> SignalPlane(platform::camera::PixelBuffer& frame) {
  // A 420f frame has one chroma pair for every 2x2 luma pixels, so the signal plane is half the
  // frame's size each way.
  const int w = frame.width() / 2, h = frame.height() / 2;
  std::vector<uint8_t> signal(static_cast<size_t>(w) * h);
  frame.lockBaseAddress();
  // The plane's stride comes from the buffer, while the output is packed at w bytes a row. The
  // width is also passed as groups of 16, and the division drops any remainder: a chroma width of
  // 320 gives 20 groups.
  decoder::convertUV2SignalSpace_Hx16W_N64(frame.planeBaseAddress(1), frame.planeBytesPerRow(1), signal.data(), w, h,
                                           w / 16, decoder::PackWeights(19631, 29009), -62);
  frame.unlockBaseAddress();
  return signal;
}

// A reader that knows the geometry: every chroma pixel well inside one grid pixel adds its
// residual (signal minus the reference) to that grid pixel's cell with its spreading sign.
std::vector<int16_t> ReadWithKnownGeometry(const PatternRenderer& renderer, const std::vector<uint8_t>& signal, int w,
                                           int h) {
  std::vector<double> soft(1024, 0.0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double gx, gy;
      // Adding 0.5 samples the pixel at its centre, not at its corner.
      renderer.GridOf(x + 0.5, y + 0.5, &gx, &gy);
      const double fx = gx - std::floor(gx), fy = gy - std::floor(gy);
      // Only the middle 60 percent of a grid pixel counts along each axis; nearer its border a
      // camera pixel mixes in the neighbour's value.
      if (fx < 0.2 || fx > 0.8 || fy < 0.2 || fy > 0.8) continue;
      // Grid coordinates have their origin at the block's centre, so half a block is added to get
      // indexes from 0. The floor matters for negative values: -0.3 belongs to grid pixel -1,
      // where a plain cast would give 0.
      const int u = static_cast<int>(std::floor(gx)) + kBlockPixels / 2;
      const int v = static_cast<int>(std::floor(gy)) + kBlockPixels / 2;
      if (u < 0 || v < 0 || u >= kBlockPixels || v >= kBlockPixels) continue;
      const uint16_t entry = decoder::SpreadingEntry(u, v);
      const double residual = signal[static_cast<size_t>(y) * w + x] - 128.0 - decoder::ReferenceValue(u, v);
      // The low ten bits of the entry pick the cell, and an entry of 1024 or more flips the sign.
      // Entry 5 subtracts the residual from cell 5; entry 1029 adds it to the same cell.
      soft[entry & 1023] -= entry < 1024 ? residual : -residual;
    }
  }
  // Starting at 1 keeps the division below defined when no pixel contributed and all sums are
  // zero.
  double peak = 1;
  for (double s : soft) peak = std::max(peak, std::abs(s));
  std::vector<int16_t> cells(1024);
  // Scaling by the largest sum keeps the values within 2000 either way, well inside int16_t: with
  // a peak of 500, a sum of -250 becomes -1000.
  for (int i = 0; i < 1024; ++i) cells[i] = static_cast<int16_t>(std::lround(soft[i] / peak * 2000));
  return cells;
}

TEST(PatternConstants, TextureUsesAllFourLevelsAndTheSpreadingReachesEveryCell) {
  std::vector<int> levels(4, 0), cells(1024, 0);
  for (int v = 0; v < 128; ++v) {
    for (int u = 0; u < 128; ++u) {
      ++levels[decoder::ReferenceCode(u, v)];
      ++cells[decoder::SpreadingEntry(u, v) & 1023];
    }
  }
  // The 128 x 128 positions make 16384 codes, so an even split would be 4096 a level.
  for (int l : levels) EXPECT_GT(l, 3000);
  // Cell 0 is left out of the check; each of the other 1023 must be used at least once.
  EXPECT_EQ(*std::min_element(cells.begin() + 1, cells.end()) > 0, true);
  EXPECT_EQ(decoder::ReferenceCode(5, 7), decoder::ReferenceCode(5 + 128, 7 - 128));
  // The template pairs mirror about the vertical axis.
  const auto& points = decoder::TemplatePoints();
  // Points are stored in pairs, 2k and 2k + 1, with the same y and opposite x. Code that walks
  // them by pair depends on this order.
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(points[2 * k].x, -points[2 * k + 1].x);
    EXPECT_EQ(points[2 * k].y, points[2 * k + 1].y);
    EXPECT_GE(points[2 * k].x, 4);
    EXPECT_LE(points[2 * k].y, 50);
  }
}

TEST(PatternRenderer, BlocksCycleAndFramesAre420f) {
  Payload payload{};
  PatternRenderer renderer(EncodePayload(payload), RenderOptions{.width = 640, .height = 480, .framesPerBlock = 3});
  EXPECT_EQ(renderer.BlockOf(0), 0u);
  // At three frames a block, frame 5 falls in block 5 / 3 = 1, and the 32 blocks start again at
  // frame 96.
  EXPECT_EQ(renderer.BlockOf(5), 1u);
  EXPECT_EQ(renderer.BlockOf(3 * 32), 0u);
  auto frame = renderer.Render(0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixelFormat(), platform::camera::kPixelFormat420f);
  EXPECT_EQ(frame->planeWidth(1), 320);
  // Beyond the block the screen is neutral.
  const std::vector<uint8_t> signal = SignalPlane(*frame);
  EXPECT_NEAR(signal[0], 128, 1);
  EXPECT_NEAR(signal[320 * 240 - 1], 128, 1);
}

// The screen adds to each chroma pixel the mean of its four points' departure from
// neutral, whatever part of the frame the block covers: the middle, an edge it runs off,
// all of it, none of it, turned or tilted far (its plane reaching behind the camera), and
// onto a plane that already holds a signal.
TEST(PatternRenderer, TheScreenAddsItsDepartureAtEveryPixelItReaches) {
  // The reach is asserted as well as the signal, so a layout that missed the block by mistake
  // cannot pass as one that covers it.
  enum class Reach { Part, None, All };
  struct Case {
    const char* name;
    RenderOptions options;
    Reach reach;  // of the frame's pixels
  };
  const Case cases[] = {
      {"in the middle", {}, Reach::Part},
      {"running off the left edge", {.scale = 0.9, .offsetX = -100, .offsetY = 40}, Reach::Part},
      {"running off the bottom, turned", {.scale = 0.7, .rotation = 37, .offsetY = 150}, Reach::Part},
      {"covering the frame", {.scale = 2.6, .rotation = -15}, Reach::All},
      {"outside the frame", {.offsetX = 900}, Reach::None},
      {"tilted far both ways", {.scale = 0.8, .tiltX = 55, .tiltY = -48}, Reach::Part},
      {"plane behind the camera", {.scale = 3, .tiltX = 80, .focal = 60}, Reach::Part},
  };
  const std::vector<Cells> blocks = EncodePayload(Payload{7, 1, 9, 4});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOptions options = c.options;
    options.width = 640;
    options.height = 360;
    const PatternRenderer renderer(blocks, options);
    constexpr uint64_t kIndex = 5;
    const Cells& cells = blocks[renderer.BlockOf(kIndex)];
    const int w = options.width / 2, h = options.height / 2;
    std::vector<double> signal(static_cast<size_t>(w) * h);
    // A background repeating from -3 to 3 makes overwriting the plane distinguishable from adding
    // to it.
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<double>(i % 7) - 3;
    // The copy must be taken before AddScreen changes the plane in place.
    std::vector<double> expected = signal;
    size_t reached = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        bool on = false;
        for (double oy : {0.25, 0.75}) {
          for (double ox : {0.25, 0.75}) {
            double gx, gy;
            renderer.GridOf(x + ox, y + oy, &gx, &gy);
            sum += renderer.ScreenSignal(cells, gx, gy) - 128.0;
            // One of the four points inside the block is enough for the pixel to count as reached.
            on = on || (std::abs(gx) < kBlockPixels / 2 && std::abs(gy) < kBlockPixels / 2);
          }
        }
        expected[static_cast<size_t>(y) * w + x] += sum / 4;
        if (on) ++reached;
      }
    }
    renderer.AddScreen(kIndex, signal);
    size_t differing = 0;
    // The doubles are compared exactly, with no tolerance. AddScreen therefore has to round as
    // this loop does; even a reordered sum of the four points may fail here.
    for (size_t i = 0; i < signal.size(); ++i) differing += signal[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "of " << signal.size() << " pixels, " << reached << " reached by the screen";
    switch (c.reach) {
      case Reach::Part:
        EXPECT_GT(reached, 0u);
        EXPECT_LT(reached, signal.size());
        break;
      case Reach::None:
        EXPECT_EQ(reached, 0u);
        break;
      case Reach::All:
        EXPECT_EQ(reached, signal.size());
        break;
    }
  }
}

// Under each camera condition, a frame's cells read back with the known geometry decode
// to the block the screen showed.
TEST(PatternRenderer, RenderedBlocksDecodeUnderCameraConditions) {
  Payload payload{};
  // The fixed seed gives the same payload on every run.
  std::mt19937 random(3);
  for (auto& b : payload) b = static_cast<uint8_t>(random());
  struct Condition {
    const char* name;
    RenderOptions options;
  };
  const Condition conditions[] = {
      {"straight", {}},
      {"scaled down", {.scale = 0.8}},
      {"scaled up", {.scale = 1.6}},
      {"turned", {.rotation = 37}},
      {"tilted 18 about x", {.tiltX = 18}},
      {"tilted 24 about y", {.tiltY = -24}},
      {"blurred", {.blur = 0.8}},
      {"noisy", {.noise = 6}},
      {"everything", {.scale = 1.2, .rotation = -20, .tiltX = 10, .tiltY = 12, .blur = 0.6, .noise = 4}},
  };
  decoder::BlockDecodeContext context;
  ASSERT_TRUE(context.Setup());
  decoder::CMCKeyChain keys;
  ASSERT_TRUE(keys.Add(decoder::BuiltinKey()));
  const std::vector<Cells> blocks = EncodePayload(payload);
  for (const Condition& c : conditions) {
    PatternRenderer renderer(blocks, c.options);
    // The default options show each block for two frames, so frame 18 is the first frame of block
    // 9.
    const uint64_t frame = 2 * 9;  // block 9
    auto buffer = renderer.Render(frame);
    const std::vector<uint8_t> signal = SignalPlane(*buffer);
    std::vector<int16_t> cells = ReadWithKnownGeometry(renderer, signal, 640, 360);
    // Stops at a failed decode, since the message unpacked next would mean nothing.
    ASSERT_TRUE(context.DecodeBlock(cells.data(), keys)) << c.name;
    decoder::PayloadInfo info;
    context.PackMessage(info);
    EXPECT_EQ(info.mode, 10) << c.name;
    // The low five bits hold 0 to 31, one value for each of the 32 blocks.
    EXPECT_EQ(info.words[0] & 31u, 9u) << c.name;  // the seed of block 9
  }
}

TEST(PatternRenderer, FeedsTheCameraThroughAGeneratedSource) {
  platform::dispatch::testing::ManualClock clock{1'700'000'000.0};
  Payload payload{};
  auto renderer = std::make_shared<PatternRenderer>(EncodePayload(payload), RenderOptions{.width = 320, .height = 240});
  // Dropped (3) and duplicated (5) frames of the screen's animation.
  const std::vector<uint64_t> schedule = {0, 1, 2, 4, 5, 5, 6};
  // The generator holds its own reference to the renderer and copies the schedule. Past the last
  // entry it returns null, so the source has only seven frames to give.
  auto source = std::make_shared<platform::camera::GeneratedFrameSource>(
      [renderer, schedule](uint64_t i) { return i < schedule.size() ? renderer->Render(schedule[i]) : nullptr; });
  auto session = platform::camera::CaptureSession::create(1.0 / 30);
  auto output = std::make_shared<platform::camera::VideoDataOutput>();
  auto queue = platform::dispatch::Queue::serial("test.frames");
  int frames = 0;
  output->setSampleBufferDelegate([&](std::shared_ptr<platform::camera::PixelBuffer> f) {
    EXPECT_EQ(f->planeWidth(1), 160);
    ++frames;
  }, queue);
  ASSERT_TRUE(session->addInput(std::make_shared<platform::camera::CaptureDevice>(platform::camera::DevicePosition::Back, source)));
  ASSERT_TRUE(session->addOutput(output));
  session->startRunning();
  // One second at 1/30 leaves room for far more than seven frames, so the count below is set by
  // the schedule, not by the time. The repeated frame 5 is delivered twice and counts twice.
  clock.advance(1.0);
  EXPECT_EQ(frames, 7);
}

}  // namespace
}  // namespace wrist_sim::pattern::pattern_renderer
