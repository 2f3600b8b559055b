#include "apps/Vazuda/decoder/SpectrumTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace vazuda::decoder {
namespace {

struct Buffers {
  std::vector<Complex16> work = std::vector<Complex16>(128);
  std::vector<Complex16> spectrum = std::vector<Complex16>(65 * 128);
  std::vector<uint16_t> magnitude = std::vector<uint16_t>(65 * 128);
};

TEST(SpectrumTransform, TwiddlesAndMagnitudes) {
  EXPECT_EQ(Twiddle(1).re, 16364);
  EXPECT_EQ(Twiddle(1).im, -804);
  EXPECT_EQ(MagnitudeEstimate(100, 0), 95);
  EXPECT_EQ(MagnitudeEstimate(3, 4), 5);
  EXPECT_EQ(MagnitudeEstimate(-4, -3), 5);
}

TEST(SpectrumTransform, ConstantMapsVanish) {
  for (int v : {0, 3, -8}) {
    std::vector<int8_t> map(128 * 128, static_cast<int8_t>(v));
    Buffers b;
    SpectrumTransform(map.data(), b.work.data(), b.spectrum.data(), b.magnitude.data());
    for (size_t i = 0; i < b.spectrum.size(); ++i) {
      ASSERT_EQ(b.spectrum[i].re, 0) << v << " " << i;
      ASSERT_EQ(b.spectrum[i].im, 0) << v << " " << i;
      ASSERT_EQ(b.magnitude[i], 0);
    }
  }
}

// Against a double-precision transform of the same input (x 4), for a texture-like map
// and for a map with two strong tones like the pattern's.
TEST(SpectrumTransform, AgreesWithDoublePrecision) {
  std::mt19937 random(21);
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<int8_t> map(128 * 128);
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        int v = static_cast<int>(random() % 17) - 8;
        // Weak tones under dither: strong ones would wrap in 16 bits, as they may by design.
        const double dither = static_cast<double>(random() % 1000) / 1000.0 - 0.5;
        if (kind == 1) v = static_cast<int>(std::lround(0.3 * std::cos(2 * M_PI * (9 * x + 4 * y) / 128.0) +
                                                        0.2 * std::sin(2 * M_PI * (-5 * x + 11 * y) / 128.0) + dither));
        map[y * 128 + x] = static_cast<int8_t>(v);
      }
    }
    Buffers b;
    SpectrumTransform(map.data(), b.work.data(), b.spectrum.data(), b.magnitude.data());

    std::vector<std::complex<double>> cols(128 * 128);
    for (int x = 0; x < 128; ++x) {
      for (int k = 0; k < 128; ++k) {
        std::complex<double> s = 0;
        for (int y = 0; y < 128; ++y) s += 4.0 * map[y * 128 + x] * std::polar(1.0, -2 * M_PI * k * y / 128.0);
        cols[k * 128 + x] = s;
      }
    }
    double worst = 0, peak = 0;
    for (int k = 0; k < 65; ++k) {
      for (int f = 0; f < 128; ++f) {
        std::complex<double> s = 0;
        for (int x = 0; x < 128; ++x) s += cols[k * 128 + x] * std::polar(1.0, -2 * M_PI * f * x / 128.0);
        // The zero frequency wraps in 16 bits; the sum of a sign map is zero anyway.
        if (k == 0 && f == 0) continue;
        const Complex16 got = b.spectrum[k * 128 + (f + 64) % 128];
        worst = std::max(worst, std::abs(s - std::complex<double>(got.re, got.im)));
        peak = std::max(peak, std::abs(s));
        const double m = b.magnitude[k * 128 + (f + 64) % 128];
        const double exact = std::abs(std::complex<double>(got.re, got.im));
        EXPECT_NEAR(m, exact, 0.06 * exact + 2) << k << " " << f;
      }
    }
    // Q14 roundings over the 7 + 7 stages stay near one percent of the strongest value.
    EXPECT_LT(worst, 0.015 * peak + 20.0) << "kind " << kind << " peak " << peak;
  }
}

}  // namespace
}  // namespace vazuda::decoder
