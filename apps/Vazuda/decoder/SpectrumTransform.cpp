#include "apps/Vazuda/decoder/SpectrumTransform.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace vazuda::decoder {
namespace {

int16_t Wrap(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

int16_t Round14(int32_t v) { return Wrap((v + 8192) >> 14); }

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

Complex16 Add(Complex16 a, Complex16 b) { return {Wrap(a.re + b.re), Wrap(a.im + b.im)}; }
Complex16 Sub(Complex16 a, Complex16 b) { return {Wrap(a.re - b.re), Wrap(a.im - b.im)}; }

Complex16 Mul(Complex16 a, Complex16 w) {
  if (w.re == 16384 && w.im == 0) return a;
  return {Round14(a.re * w.re - a.im * w.im), Round14(a.re * w.im + a.im * w.re)};
}

// An in-place radix-2 transform of 8 or 16 values spaced `stride` apart, twiddles taken
// from the 128-entry table.
void SmallTransform(Complex16* v, int n, int stride) {
  std::array<Complex16, 16> t;
  for (int i = 0; i < n; ++i) t[i] = v[i * stride];
  const int bits = n == 8 ? 3 : 4;
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    if (r > i) std::swap(t[i], t[r]);
  }
  const auto& w = Table().w;
  for (int len = 2; len <= n; len *= 2) {
    const int step = 128 / len;
    for (int start = 0; start < n; start += len) {
      for (int j = 0; j < len / 2; ++j) {
        const Complex16 u = t[start + j];
        const Complex16 x = Mul(t[start + j + len / 2], w[j * step]);
        t[start + j] = Add(u, x);
        t[start + j + len / 2] = Sub(u, x);
      }
    }
  }
  for (int i = 0; i < n; ++i) v[i * stride] = t[i];
}

// 128 points: sixteen 8-point transforms over x[r + 16 m], twiddles W^(r k1), then eight
// 16-point transforms over r. Output index k1 + 8 k2.
void Transform128(const Complex16* in, Complex16* out) {
  std::array<Complex16, 128> y;
  for (int i = 0; i < 128; ++i) y[i] = in[i];
  for (int r = 0; r < 16; ++r) SmallTransform(&y[r], 8, 16);
  // y[r + 16 k1] now holds the 8-point result k1 of group r.
  const auto& w = Table().w;
  std::array<Complex16, 16> g;
  for (int k1 = 0; k1 < 8; ++k1) {
    for (int r = 0; r < 16; ++r) g[r] = Mul(y[r + 16 * k1], w[(k1 * r) % 128]);
    SmallTransform(g.data(), 16, 1);
    for (int k2 = 0; k2 < 16; ++k2) out[k1 + 8 * k2] = g[k2];
  }
}

}  // namespace

Complex16 Twiddle(int k) { return Table().w[static_cast<size_t>(k & 127)]; }

uint16_t MagnitudeEstimate(int16_t re, int16_t im) {
  const int32_t a = std::abs(int32_t{re});
  const int32_t b = std::abs(int32_t{im});
  const int32_t hi = a > b ? a : b;
  const int32_t lo = a > b ? b : a;
  return static_cast<uint16_t>(((hi * 62168 + 32768) >> 16) + ((lo * 25752 + 32768) >> 16));
}

void SpectrumTransform(const int8_t* input, Complex16* columnWork, Complex16* spectrum, uint16_t* magnitude) {
  constexpr int N = kSpectrumSize;
  // Column pass: columns m and m + 1 as the real and imaginary parts of one column.
  for (int m = 0; m < N; m += 2) {
    for (int r = 0; r < N; ++r) {
      columnWork[r] = {static_cast<int16_t>(input[r * N + m] * 4), static_cast<int16_t>(input[r * N + m + 1] * 4)};
    }
    std::array<Complex16, 128> z;
    Transform128(columnWork, z.data());
    for (int k = 0; k < kSpectrumRows; ++k) {
      const Complex16 a = z[k];
      const Complex16 b = z[(N - k) % N];  // Z(-k); its conjugate pairs with Z(k)
      // X_m = (Z(k) + conj Z(-k)) / 2, X_{m+1} = (Z(k) - conj Z(-k)) / 2j.
      spectrum[k * N + m] = {Wrap((a.re + b.re) >> 1), Wrap((a.im - b.im) >> 1)};
      spectrum[k * N + m + 1] = {Wrap((a.im + b.im) >> 1), Wrap((b.re - a.re) >> 1)};
    }
  }
  // Row pass, with the zero frequency moved to column 64.
  std::array<Complex16, 128> row;
  for (int k = 0; k < kSpectrumRows; ++k) {
    Complex16* line = spectrum + k * N;
    Transform128(line, row.data());
    for (int f = 0; f < N; ++f) {
      const int c = (f + 64) % N;
      line[c] = row[f];
      magnitude[k * N + c] = MagnitudeEstimate(row[f].re, row[f].im);
    }
  }
}

}  // namespace vazuda::decoder
