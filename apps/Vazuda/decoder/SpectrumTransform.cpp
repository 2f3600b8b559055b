#include "apps/Vazuda/decoder/SpectrumTransform.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace vazuda::decoder {
namespace {

struct TwiddleTable {
  std::array<Complex16, 128> w{};
  TwiddleTable() {
    // Made from exact values so that no library rounding enters the table.
    for (int k = 0; k < 128; ++k) {
      const double a = -2.0 * 3.14159265358979323846 * k / 128.0;
      w[k] = {static_cast<int16_t>(std::lround(std::cos(a) * 16384.0)),
              static_cast<int16_t>(std::lround(std::sin(a) * 16384.0))};
    }
  }
};

const TwiddleTable& Table() {
  static const TwiddleTable table;
  return table;
}

// Work values are 32-bit: the low rows of a strong sign map sum far beyond 16 bits on
// the way (and a tone's peak may end there), and a wrapped partial sum would turn every
// value it meets in later butterflies into noise. Results saturate into 16 bits instead.
struct Complex32 {
  int32_t re;
  int32_t im;
};

// Four columns side by side, for the column pass. A column's values stay within
// 128 x 32 x sqrt 2, so their Q14 products fit 32 bits and round exactly as the scalar
// 64-bit ones do.
using Lanes = int32_t __attribute__((vector_size(16)));
struct ComplexLanes {
  Lanes re;
  Lanes im;
};

int16_t Saturate(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

int32_t Round14(int64_t v) { return static_cast<int32_t>((v + 8192) >> 14); }

Complex32 Mul(Complex32 a, Complex16 w) {
  return {Round14(int64_t{a.re} * w.re - int64_t{a.im} * w.im), Round14(int64_t{a.re} * w.im + int64_t{a.im} * w.re)};
}

ComplexLanes Mul(ComplexLanes a, Complex16 w) {
  const int32_t wr = w.re, wi = w.im;
  return {(a.re * wr - a.im * wi + 8192) >> 14, (a.re * wi + a.im * wr + 8192) >> 14};
}

template <typename C>
C Add(C a, C b) {
  return {a.re + b.re, a.im + b.im};
}

template <typename C>
C Sub(C a, C b) {
  return {a.re - b.re, a.im - b.im};
}

constexpr std::array<uint8_t, 16> kReverse16 = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
constexpr std::array<uint8_t, 8> kReverse8 = {0, 4, 2, 6, 1, 5, 3, 7};

// An in-place radix-2 transform of 8 or 16 values spaced `stride` apart, twiddles taken
// from the 128-entry table; the unit twiddle is skipped so those sums stay exact.
template <int N, typename C>
void SmallTransform(C* v, int stride) {
  std::array<C, N> t;
  for (int i = 0; i < N; ++i) t[i] = v[(N == 8 ? kReverse8[i] : kReverse16[i]) * stride];
  const auto& w = Table().w;
  for (int len = 2; len <= N; len *= 2) {
    const int step = 128 / len;
    for (int start = 0; start < N; start += len) {
      for (int j = 0; j < len / 2; ++j) {
        const C u = t[start + j];
        const C b = t[start + j + len / 2];
        const C x = j == 0 ? b : Mul(b, w[j * step]);
        t[start + j] = Add(u, x);
        t[start + j + len / 2] = Sub(u, x);
      }
    }
  }
  for (int i = 0; i < N; ++i) v[i * stride] = t[i];
}

// 128 points: sixteen 8-point transforms over x[r + 16 m], twiddles W^(r k1), then eight
// 16-point transforms over r. Output index k1 + 8 k2.
template <typename C>
void Transform128(C* y, C* out) {
  for (int r = 0; r < 16; ++r) SmallTransform<8>(&y[r], 16);
  // y[r + 16 k1] now holds the 8-point result k1 of group r.
  const auto& w = Table().w;
  std::array<C, 16> g;
  for (int k1 = 0; k1 < 8; ++k1) {
    for (int r = 0; r < 16; ++r) g[r] = k1 * r == 0 ? y[r + 16 * k1] : Mul(y[r + 16 * k1], w[(k1 * r) % 128]);
    SmallTransform<16>(g.data(), 1);
    for (int k2 = 0; k2 < 16; ++k2) out[k1 + 8 * k2] = g[k2];
  }
}

}  // namespace

Complex16 Twiddle(int k) { return Table().w[static_cast<size_t>(k & 127)]; }

namespace {

// Inlined into the row pass, which calls it for every cell.
[[gnu::always_inline]] inline uint16_t Magnitude(int16_t re, int16_t im) {
  const int32_t a = std::abs(int32_t{re});
  const int32_t b = std::abs(int32_t{im});
  const int32_t hi = a > b ? a : b;
  const int32_t lo = a > b ? b : a;
  return static_cast<uint16_t>(((hi * 62168 + 32768) >> 16) + ((lo * 25752 + 32768) >> 16));
}

}  // namespace

uint16_t MagnitudeEstimate(int16_t re, int16_t im) { return Magnitude(re, im); }

// Built twice, the machine's wider vectors chosen at load time where it has them, every step
// inlined into each build: integer arithmetic, so either gives the same values. Compilers
// that cannot both clone and flatten a function build it once.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SPECTRUM_BUILT_PER_MACHINE __attribute__((target_clones("avx2", "default"), flatten))
#else
#define SPECTRUM_BUILT_PER_MACHINE
#endif
SPECTRUM_BUILT_PER_MACHINE void SpectrumTransform(const int8_t* input, Complex16* spectrum, uint16_t* magnitude) {
  constexpr int N = kSpectrumSize;
  // Column pass: columns m and m + 1 as the real and imaginary parts of one column, four
  // such pairs side by side. A column's values stay within 128 x 32, so they keep in the
  // 16-bit spectrum between the passes.
  std::array<ComplexLanes, 128> lanesIn, lanesOut;
  for (int m0 = 0; m0 < N; m0 += 8) {
    for (int r = 0; r < N; ++r) {
      const int8_t* row = input + r * N + m0;
      lanesIn[r] = {Lanes{row[0], row[2], row[4], row[6]} * 4, Lanes{row[1], row[3], row[5], row[7]} * 4};
    }
    Transform128(lanesIn.data(), lanesOut.data());
    for (int k = 0; k < kSpectrumRows; ++k) {
      const ComplexLanes a = lanesOut[k];
      const ComplexLanes b = lanesOut[(N - k) % N];  // Z(-k); its conjugate pairs with Z(k)
      // X_m = (Z(k) + conj Z(-k)) / 2, X_{m+1} = (Z(k) - conj Z(-k)) / 2j.
      const Lanes evenRe = (a.re + b.re) >> 1, evenIm = (a.im - b.im) >> 1;
      const Lanes oddRe = (a.im + b.im) >> 1, oddIm = (b.re - a.re) >> 1;
      for (int l = 0; l < 4; ++l) {
        spectrum[k * N + m0 + 2 * l] = {Saturate(evenRe[l]), Saturate(evenIm[l])};
        spectrum[k * N + m0 + 2 * l + 1] = {Saturate(oddRe[l]), Saturate(oddIm[l])};
      }
    }
  }
  std::array<Complex32, 128> in, z;
  // Row pass, with the zero frequency moved to column 64.
  for (int k = 0; k < kSpectrumRows; ++k) {
    Complex16* line = spectrum + k * N;
    for (int c = 0; c < N; ++c) in[c] = {line[c].re, line[c].im};
    Transform128(in.data(), z.data());
    for (int f = 0; f < N; ++f) {
      const int c = (f + 64) % N;
      line[c] = {Saturate(z[f].re), Saturate(z[f].im)};
      magnitude[k * N + c] = Magnitude(line[c].re, line[c].im);
    }
  }
}

}  // namespace vazuda::decoder
