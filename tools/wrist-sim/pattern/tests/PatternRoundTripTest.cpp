// Payloads rendered by the wrist side and filmed under camera conditions decode, through
// the camera's frame source and the pattern decoder, to the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "apps/Vazuda/decoder/HCImagePerspectiveReader.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/ManualClock.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace wrist_sim::pattern::pattern_round_trip {
namespace {

namespace decoder = vazuda::decoder;
namespace camera = platform::camera;

// What one capture session yielded. frames and progress stop changing once ready is set, so they
// tell how much of the film the decoder needed; failures counts the frames for which the decoder
// returned a nonzero code, and payload stays all zero until ready.
struct Outcome {
  bool ready = false;
  Payload payload{};
  int frames = 0;
  int failures = 0;
  float progress = 0;
};

// Runs a capture session over `source` for `frames` frame intervals and feeds each
// delivered frame to a decoder until its payload is ready.
Outcome Capture(std::shared_ptr<camera::FrameSource> source, size_t frames, const RenderOptions& options) {
  // The test moves this clock by hand, in the one advance() further down. It is declared first and
  // so destroyed last, after the session and queue.
  platform::dispatch::testing::ManualClock clock{1'700'000'000.0};
  auto session = camera::CaptureSession::create(1.0 / 30);
  auto output = std::make_shared<camera::VideoDataOutput>();
  auto queue = platform::dispatch::Queue::serial("test.pattern.frames");
  // The decoder sees only plane 1, whose rows and columns are half those of the picture but whose
  // rows still take a full width of bytes, two to a sample pair. A 320 by 180 picture gives 90
  // rows of 160 pairs in 320 bytes.
  decoder::HCImagePerspectiveReader reader(options.height / 2, options.width / 2, options.width, 1);
  EXPECT_EQ(reader.Initialize(), 0u);
  Outcome outcome;
  // The handler refers to the locals reader and outcome, so no frame may reach it after this
  // function returns; the session is stopped before that.
  output->setSampleBufferDelegate(
      [&](std::shared_ptr<camera::PixelBuffer> frame) {
        // Later frames are passed over, so a payload once copied is not overwritten and frames
        // stays at the number it took.
        if (outcome.ready) return;
        frame->lockBaseAddress();
        const uint32_t r = reader.ProcessUVFrame(frame->planeBaseAddress(1), frame->planeHeight(1),
                                                 frame->planeWidth(1), frame->planeBytesPerRow(1), nullptr);
        frame->unlockBaseAddress();
        ++outcome.frames;
        // A failed frame is counted but does not end the run: the frames after it may still
        // complete the payload, and each test decides whether failures matter.
        if (r != 0) ++outcome.failures;
        outcome.progress = reader.GetDecoderProgress();
        if (reader.IsPayloadReady()) {
          outcome.ready = true;
          // The length comes from the decoder while the destination has the fixed size of Payload,
          // so the two must agree. The copy is needed because the reader is gone once this
          // function returns.
          std::memcpy(outcome.payload.data(), reader.GetPayloadBytePtr(), reader.GetNPayloadBytes());
        }
      },
      queue);
  EXPECT_TRUE(session->addInput(std::make_shared<camera::CaptureDevice>(camera::DevicePosition::Back, source)));
  EXPECT_TRUE(session->addOutput(output));
  session->startRunning();
  // Two intervals more than there are frames, so that the last one falls due whatever the offset
  // of the first: 24 frames get 26/30 of a second. In Film the surplus requests find the schedule
  // used up and get a null frame.
  clock.advance(static_cast<double>(frames + 2) / 30);
  session->stopRunning();
  return outcome;
}

// Films the screen's animation, camera frame i showing schedule[i].
Outcome Film(std::shared_ptr<PatternRenderer> renderer, std::vector<uint64_t> schedule, const RenderOptions& options) {
  // The count is the schedule's length, not the highest screen frame in it, so dropped and
  // repeated frames change the length of the film. The source below keeps its own copies of the
  // schedule and the renderer pointer.
  const size_t frames = schedule.size();
  auto source = std::make_shared<camera::GeneratedFrameSource>(
      [renderer, schedule](uint64_t i) { return i < schedule.size() ? renderer->Render(schedule[i]) : nullptr; });
  return Capture(source, frames, options);
}

// The undisturbed schedule: Frames(3) is 0, 1, 2, with camera and screen in step.
std::vector<uint64_t> Frames(int count) {
  std::vector<uint64_t> s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<uint64_t>(i));
  return s;
}

// The C++ standard fixes the output of mt19937, so a seed names the same payload on every platform
// and a failure can be repeated. Each byte is the low eight bits of one output.
Payload Random(uint32_t seed) {
  Payload p{};
  std::mt19937 random(seed);
  for (auto& b : p) b = static_cast<uint8_t>(random());
  return p;
}

// With 0 and 0xFF this gives payloads without any variation of their own, the opposite extreme to
// the random ones.
Payload Filled(uint8_t value) {
  Payload p{};
  p.fill(value);
  return p;
}

// A pairing text filling every byte.
Payload Text() {
  const std::string text =
      "1|2|Brindle Wrist 7F3A|9c2e44d1a07b3f6e58a1c2d3e4f5a6b7|3|2|5.1.0|companion-pairing-sample-text-0123456789ABCDEFG";
  Payload p{};
  // The index wraps, so a payload longer than the text repeats it from the start and a shorter one
  // takes only its beginning; neither leaves padding.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(text[i % text.size()]);
  return p;
}

// The name also becomes the last part of the test's name, so it must be unique in its suite and
// hold only characters GoogleTest accepts there.
struct PayloadCase {
  const char* name;
  Payload payload;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure, where it
// would otherwise dump the bytes of the object.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class PayloadRoundTrip : public testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadRoundTrip, DecodesToTheSameBytes) {
  // One camera frame per block, so each frame brings the next block. If four blocks carry 60 of
  // 114 rows, as the last test has it, eight is the fewest that could carry them all, and the 24
  // frames filmed here leave ample room.
  const RenderOptions options{.framesPerBlock = 1};
  auto renderer = std::make_shared<PatternRenderer>(EncodePayload(GetParam().payload), options);
  const Outcome outcome = Film(renderer, Frames(24), options);
  ASSERT_TRUE(outcome.ready) << outcome.frames << " frames, progress " << outcome.progress;
  EXPECT_EQ(outcome.payload, GetParam().payload);
  // Nothing distorts these frames, so not one may be refused. The condition tests below leave this
  // count unchecked and ask only for the right bytes.
  EXPECT_EQ(outcome.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Payloads, PayloadRoundTrip,
                         testing::Values(PayloadCase{"random", Random(11)}, PayloadCase{"zeros", Filled(0)},
                                         PayloadCase{"ones", Filled(0xFF)}, PayloadCase{"text", Text()},
                                         PayloadCase{"random2", Random(977)}),
                         [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

// One way of filming: options alter the picture that is drawn, schedule alters which screen frames
// the camera catches. Each case below varies one of the two and leaves the other plain.
struct ConditionCase {
  const char* name;
  RenderOptions options;
  std::vector<uint64_t> schedule;
};

void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class ConditionRoundTrip : public testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionRoundTrip, DecodesToTheSameBytes) {
  // The payload is the same for every condition, so a case that fails does so because of its
  // condition and not its bytes.
  const Payload payload = Random(5);
  auto renderer = std::make_shared<PatternRenderer>(EncodePayload(payload), GetParam().options);
  // Capture takes only the width and height from these options, so the decoder is not told of the
  // tilt, turn, scale, blur or noise it has to cope with.
  const Outcome outcome = Film(renderer, GetParam().schedule, GetParam().options);
  ASSERT_TRUE(outcome.ready) << outcome.frames << " frames, progress " << outcome.progress;
  EXPECT_EQ(outcome.payload, payload);
}

// Two camera frames per screen block; the schedules drop and repeat some.
std::vector<uint64_t> Dropping() {
  std::vector<uint64_t> s;
  for (uint64_t i = 0; i < 60; ++i) {
    // Keeps 0, 2, 3, 5, 6, 8 and so on, 40 of the 60. With two frames to a block, block 0 keeps
    // frame 0, block 1 keeps 2 and 3, block 2 keeps 5, and the pattern repeats: every block is
    // still seen at least once.
    if (i % 3 != 1) s.push_back(i);
  }
  return s;
}

std::vector<uint64_t> Repeating() {
  std::vector<uint64_t> s;
  for (uint64_t i = 0; i < 40; ++i) {
    s.push_back(i);
    // Gives 0, 0, 1, 2, 3, 4, 4, 5 and so on, 50 entries from 40 screen frames, so every other
    // block is seen three times and the rest twice.
    if (i % 4 == 0) s.push_back(i);
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ConditionRoundTrip,
    testing::Values(ConditionCase{"tilted_18_about_x", {.tiltX = 18}, Frames(40)},
                    ConditionCase{"tilted_24_about_y", {.tiltY = -24}, Frames(40)},
                    ConditionCase{"turned_45", {.rotation = 45}, Frames(40)},
                    ConditionCase{"turned_minus_120", {.rotation = -120}, Frames(40)},
                    ConditionCase{"turned_180", {.rotation = 180}, Frames(40)},
                    ConditionCase{"smaller", {.scale = 0.8}, Frames(40)},
                    ConditionCase{"larger", {.scale = 1.3}, Frames(40)},
                    ConditionCase{"blurred", {.blur = 0.8}, Frames(40)},
                    ConditionCase{"noisy", {.noise = 6}, Frames(40)},
                    ConditionCase{"dropped_frames", {}, Dropping()},
                    ConditionCase{"duplicated_frames", {}, Repeating()}),
    [](const testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.name); });

// A pattern written to a raw file, as the wrist simulator does, replays through the
// camera's file source and decodes.
TEST(PatternRoundTrip, ReplayedPatternFileDecodes) {
  const Payload payload = Random(21);
  const RenderOptions options{.rotation = -15, .framesPerBlock = 1};
  const std::string path = testing::TempDir() + "pattern-replay.420f";
  ASSERT_EQ(WritePatternFile(path, payload, 12, options), "");
  // The size is given by the caller, so it has to be the one the file was written with.
  auto opened = camera::FileFrameSource::open(path, options.width, options.height);
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<camera::FrameSource> source = std::move(*opened);
  const Outcome outcome = Capture(source, 12, options);
  // Removed before the assertions, since a failing ASSERT leaves the test at once and the file
  // would stay behind.
  std::remove(path.c_str());
  ASSERT_TRUE(outcome.ready) << outcome.frames << " frames, progress " << outcome.progress;
  EXPECT_EQ(outcome.payload, payload);
}

// The file holds frame after frame what the renderer draws for it, whether the frames of a
// block are alike (drawn once) or each has noise of its own, across blocks and a last one
// cut short.
TEST(PatternRoundTrip, APatternFileHoldsEachFrameAsRendered) {
  struct Case {
    const char* name;
    RenderOptions options;
  };
  const Case cases[] = {
      {"three alike frames a block", {.width = 320, .height = 180, .framesPerBlock = 3}},
      {"noisy frames", {.width = 320, .height = 180, .noise = 5, .framesPerBlock = 2}},
      {"turned, one frame a block", {.width = 320, .height = 180, .rotation = 30, .framesPerBlock = 1}},
  };
  const Payload payload = Random(63);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight frames at three to a block make blocks of 3, 3 and 2, which is the last one cut short;
    // at two or one to a block they divide evenly.
    constexpr uint64_t kFrames = 8;
    const std::string path = testing::TempDir() + "pattern-frames.420f";
    ASSERT_EQ(WritePatternFile(path, payload, kFrames, c.options), "");
    // A second renderer, separate from the one that wrote the file. The noisy case can match only
    // if the noise follows from the options and the frame number, not from what was drawn before.
    const PatternRenderer renderer(EncodePayload(payload), c.options);
    auto opened = camera::FileFrameSource::open(path, c.options.width, c.options.height);
    ASSERT_TRUE(opened.ok());
    std::vector<std::vector<uint8_t>> seen;
    for (uint64_t i = 0; i < kFrames; ++i) {
      SCOPED_TRACE(i);
      auto read = (*opened)->nextFrame();
      ASSERT_TRUE(read.ok());
      auto drawn = renderer.Render(i);
      // A read can succeed and still hold no frame, so both pointers are checked before they are
      // used.
      ASSERT_TRUE(*read && drawn);
      std::vector<uint8_t> frame;
      (*read)->lockBaseAddress();
      drawn->lockBaseAddress();
      for (int plane = 0; plane < 2; ++plane) {
        for (int y = 0; y < drawn->planeHeight(plane); ++y) {
          // Each buffer is stepped by its own bytes per row, because the two may pad their rows
          // differently.
          const uint8_t* want = drawn->planeBaseAddress(plane) + static_cast<size_t>(y) * drawn->planeBytesPerRow(plane);
          const uint8_t* got = (*read)->planeBaseAddress(plane) + static_cast<size_t>(y) * (*read)->planeBytesPerRow(plane);
          // Only the picture's bytes are compared, not the padding. The width serves for both
          // planes: 320 single bytes in plane 0, 160 pairs of bytes in plane 1.
          ASSERT_EQ(std::memcmp(want, got, static_cast<size_t>(c.options.width)), 0) << "plane " << plane << " row " << y;
          frame.insert(frame.end(), got, got + c.options.width);
        }
      }
      (*read)->unlockBaseAddress();
      drawn->unlockBaseAddress();
      seen.push_back(std::move(frame));
    }
    // The next block shows another picture: the file does not hold one frame throughout.
    EXPECT_NE(seen.front(), seen.back());
    // The end of the file shows as a successful read of a null frame, not as an error.
    auto past = (*opened)->nextFrame();
    ASSERT_TRUE(past.ok());
    EXPECT_FALSE(*past) << "the file holds more frames than were asked for";
    std::remove(path.c_str());
  }
}

// Frames that hold no pattern, or too few of its blocks, end without a payload: every
// frame is consumed, the progress stays below one and nothing wrong is exposed.
TEST(PatternRoundTrip, UnreadableSequencesEndWithoutAPayload) {
  const RenderOptions options{.framesPerBlock = 1};
  auto blank = std::make_shared<PatternRenderer>(std::vector<Cells>{}, options);
  Outcome outcome = Film(blank, Frames(6), options);
  EXPECT_FALSE(outcome.ready);
  EXPECT_EQ(outcome.failures, 0);
  EXPECT_EQ(outcome.progress, 0.0f);

  // Four blocks shown over and over: 60 of the 114 rows.
  std::vector<Cells> blocks = EncodePayload(Random(8));
  // With one frame to a block, eight frames show each of the four blocks twice. Counting the
  // repeats as new rows would make 120, past the 114 needed, so this also checks that a block seen
  // again adds nothing.
  blocks.resize(4);
  auto few = std::make_shared<PatternRenderer>(blocks, options);
  outcome = Film(few, Frames(8), options);
  EXPECT_FALSE(outcome.ready);
  EXPECT_EQ(outcome.failures, 0);
  EXPECT_GT(outcome.progress, 0.0f);
  EXPECT_LT(outcome.progress, 1.0f);
}

}  // namespace
}  // namespace wrist_sim::pattern::pattern_round_trip
