#include "apps/Vazuda/decoder/SpectrumTransform.h"

#include "apps/Vazuda/decoder/FixedPoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace vazuda::decoder {
namespace {

struct Buffers {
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

// A constant map has only a zero frequency, 65536 v: beyond 16 bits, it stays at the limit
// of its sign instead of wrapping to nothing.
TEST(SpectrumTransform, ConstantMapsHoldOnlyTheZeroFrequency) {
  for (int v : {0, 3, -8}) {
    std::vector<int8_t> map(128 * 128, static_cast<int8_t>(v));
    Buffers b;
    SpectrumTransform(map.data(), b.spectrum.data(), b.magnitude.data());
    const int16_t dc = v > 0 ? 32767 : v < 0 ? -32768 : 0;
    for (size_t i = 0; i < b.spectrum.size(); ++i) {
      ASSERT_EQ(b.spectrum[i].re, i == 64 ? dc : 0) << v << " " << i;
      ASSERT_EQ(b.spectrum[i].im, 0) << v << " " << i;
    }
    EXPECT_EQ(b.magnitude[64], MagnitudeEstimate(dc, 0));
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
        // Weak tones under dither.
        const double dither = static_cast<double>(random() % 1000) / 1000.0 - 0.5;
        if (kind == 1) v = static_cast<int>(std::lround(0.3 * std::cos(2 * M_PI * (9 * x + 4 * y) / 128.0) +
                                                        0.2 * std::sin(2 * M_PI * (-5 * x + 11 * y) / 128.0) + dither));
        map[y * 128 + x] = static_cast<int8_t>(v);
      }
    }
    Buffers b;
    SpectrumTransform(map.data(), b.spectrum.data(), b.magnitude.data());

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

// The double-precision transform of a map (x 4), at spectrum row k, column (f + 64) % 128.
std::vector<std::complex<double>> DoubleTransform(const std::vector<int8_t>& map) {
  std::vector<std::complex<double>> cols(128 * 128), out(65 * 128);
  for (int x = 0; x < 128; ++x) {
    for (int k = 0; k < 128; ++k) {
      std::complex<double> s = 0;
      for (int y = 0; y < 128; ++y) s += 4.0 * map[y * 128 + x] * std::polar(1.0, -2 * M_PI * k * y / 128.0);
      cols[k * 128 + x] = s;
    }
  }
  for (int k = 0; k < 65; ++k) {
    for (int f = 0; f < 128; ++f) {
      std::complex<double> s = 0;
      for (int x = 0; x < 128; ++x) s += cols[k * 128 + x] * std::polar(1.0, -2 * M_PI * f * x / 128.0);
      out[k * 128 + (f + 64) % 128] = s;
    }
  }
  return out;
}

// Sign maps of strong, regular pictures: their low rows hold sums far beyond 16 bits
// on the way, while every final value, the zero frequency above all, stays small.
TEST(SpectrumTransform, StrongSignMapsDoNotWrap) {
  struct Picture {
    const char* name;
    int (*value)(int x, int y);
  };
  const Picture pictures[] = {
      {"stripes of 16", [](int x, int) { return (x / 8) % 2 * 200; }},
      {"stripes of 4", [](int x, int) { return (x / 2) % 2 * 200; }},
      {"checks of 8", [](int x, int y) { return ((x / 4 + y / 4) % 2) * 200; }},
      {"ramp", [](int x, int y) { return (x + 2 * y) % 256; }},
  };
  for (const Picture& picture : pictures) {
    std::vector<uint8_t> image(128 * 128);
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) image[y * 128 + x] = static_cast<uint8_t>(picture.value(x, y));
    }
    std::vector<int8_t> map(128 * 128);
    NeighbourSignMap(image.data(), 128, 128, 128, map.data());
    Buffers b;
    SpectrumTransform(map.data(), b.spectrum.data(), b.magnitude.data());
    const auto exact = DoubleTransform(map);
    double worst = 0, peak = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
      // A tone stronger than 16 bits ends at the limit, not wrapped round it.
      const std::complex<double> limited(std::clamp(exact[i].real(), -32768.0, 32767.0),
                                         std::clamp(exact[i].imag(), -32768.0, 32767.0));
      peak = std::max(peak, std::abs(limited));
      worst = std::max(worst, std::abs(limited - std::complex<double>(b.spectrum[i].re, b.spectrum[i].im)));
    }
    EXPECT_LT(std::abs(std::complex<double>(b.spectrum[64].re, b.spectrum[64].im)), 20.0) << picture.name;
    EXPECT_LT(worst, 0.015 * peak + 20.0) << picture.name << " peak " << peak;
  }
}

}  // namespace
}  // namespace vazuda::decoder
