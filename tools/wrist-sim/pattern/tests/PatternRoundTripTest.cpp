// Payloads rendered by the wrist side and filmed under camera conditions decode, through
// the camera's frame source and the pattern decoder, to the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "apps/Vazuda/decoder/HCImagePerspectiveReader.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/ManualClock.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace wrist_sim::pattern {
namespace {

namespace decoder = vazuda::decoder;

struct Outcome {
  bool ready = false;
  Payload payload{};
  int frames = 0;
  int failures = 0;
};

// Feeds `frames` frames of the screen's animation (frame i showing schedule(i)) to a
// reader until its payload is ready.
Outcome Decode(const PatternRenderer& renderer, const std::vector<uint64_t>& schedule, const RenderOptions& options) {
  Outcome outcome;
  decoder::HCImagePerspectiveReader reader(options.height / 2, options.width / 2, options.width, 1);
  EXPECT_EQ(reader.Initialize(), 0u);
  for (uint64_t shown : schedule) {
    auto frame = renderer.Render(shown);
    frame->lockBaseAddress();
    const uint32_t r = reader.ProcessUVFrame(frame->planeBaseAddress(1), frame->planeHeight(1), frame->planeWidth(1),
                                             frame->planeBytesPerRow(1), nullptr);
    frame->unlockBaseAddress();
    ++outcome.frames;
    if (r != 0) ++outcome.failures;
    if (reader.IsPayloadReady()) {
      outcome.ready = true;
      std::copy_n(reader.GetPayloadBytePtr(), kPayloadBytes, outcome.payload.begin());
      break;
    }
  }
  return outcome;
}

std::vector<uint64_t> Straight(int count) {
  std::vector<uint64_t> s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<uint64_t>(i));
  return s;
}

TEST(PatternRoundTrip, StraightPayloadDecodes) {
  Payload payload{};
  std::mt19937 random(11);
  for (auto& b : payload) b = static_cast<uint8_t>(random());
  const RenderOptions options{.framesPerBlock = 1};
  PatternRenderer renderer(EncodePayload(payload), options);
  const Outcome outcome = Decode(renderer, Straight(16), options);
  ASSERT_TRUE(outcome.ready) << outcome.frames;
  EXPECT_EQ(outcome.payload, payload);
}

}  // namespace
}  // namespace wrist_sim::pattern
