// Our texture is designed so that detection finds it by its spectrum: in the peak ratio
// map of a filmed block, the template points stand far above the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "apps/Vazuda/decoder/FixedPoint.h"
#include "apps/Vazuda/decoder/PatternConstants.h"
#include "apps/Vazuda/decoder/PeakRatio.h"
#include "apps/Vazuda/decoder/PlaneKernels.h"
#include "apps/Vazuda/decoder/SpectrumTransform.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace wrist_sim::pattern::pattern_spectrum {
namespace {

namespace decoder = vazuda::decoder;

TEST(PatternSpectrum, TemplatePointsStandOutInThePeakRatioMap) {
  Payload payload{};
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + 1);
  for (double noise : {0.0, 6.0}) {
    PatternRenderer renderer(EncodePayload(payload), RenderOptions{.noise = noise});
    auto frame = renderer.Render(4);
    const int w = 640, h = 360;
    std::vector<uint8_t> signal(static_cast<size_t>(w) * h);
    frame->lockBaseAddress();
    decoder::convertUV2SignalSpace_Hx16W_N64(frame->planeBaseAddress(1), frame->planeBytesPerRow(1), signal.data(), w,
                                             h, w / 16, decoder::PackWeights(19631, 29009), -62);
    frame->unlockBaseAddress();
    // The 128 x 128 window in the middle of the block.
    std::vector<int8_t> map(128 * 128);
    decoder::NeighbourSignMap(signal.data() + (h / 2 - 64) * w + (w / 2 - 64), 128, 128, w, map.data());
    std::vector<decoder::Complex16> spectrum(65 * 128);
    std::vector<uint16_t> magnitude(65 * 128);
    decoder::SpectrumTransform(map.data(), spectrum.data(), magnitude.data());
    std::vector<uint8_t> ratio(65 * 128);
    decoder::PeakRatioMap(magnitude.data(), ratio.data());

    // The candidate score of detection: (ratio - 127) summed over the template points
    // placed by a scale and rotation, >> 4; 91 or more counts as found.
    auto score = [&](double scale, double degrees) {
      const double a = degrees * M_PI / 180;
      int total = 0;
      for (const auto& p : decoder::TemplatePoints()) {
        double x = scale * (p.x * std::cos(a) - p.y * std::sin(a));
        double y = scale * (p.x * std::sin(a) + p.y * std::cos(a));
        if (y < 0) {
          x = -x;
          y = -y;
        }
        const int cx = static_cast<int>(std::lround(x)) + 64, cy = static_cast<int>(std::lround(y));
        if (cx < 2 || cx > 125 || cy < 2 || cy > 61) continue;
        total += ratio[cy * 128 + cx] - 127;
      }
      return total >> 4;
    };
    EXPECT_GE(score(1.0, 0), 91) << "noise " << noise;
    int wrong = -10000;
    for (double degrees = 4; degrees < 180; degrees += 4) wrong = std::max(wrong, score(1.0, degrees));
    for (double scale : {0.8, 0.9, 1.1, 1.25}) wrong = std::max(wrong, score(scale, 0));
    EXPECT_LT(wrong, 91) << "noise " << noise;
    EXPECT_LT(wrong, score(1.0, 0) / 3) << "noise " << noise;
  }
}

}  // namespace
}  // namespace wrist_sim::pattern::pattern_spectrum
