/*
 * Supplies integer arithmetic for block detection: comparing samples with their neighbours, taking
 * angles, ranking costs and fitting parabolas. FixedArcTangent and ParabolicOffset avoid division:
 * each scales its divisor by powers of two, multiplies by what NormalisedReciprocal returns and
 * undoes the scaling in a final shift. No state is kept between calls.
 */
#include "apps/Vazuda/decoder/FixedPoint.h"

#include <cstring>

namespace vazuda::decoder {

namespace {

// Neighbours outside the window add nothing, so a corner sample stays within -3 to 3.
int SignAgainstNeighbours(const uint8_t* window, int width, int height, int stride, int x, int y) {
  const int c = window[y * stride + x];
  int s = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = x + dx, ny = y + dy;
      if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      const int n = window[ny * stride + nx];
      s += (c > n) - (c < n);
    }
  }
  return s;
}

}  // namespace

// Only the sign of each difference counts: a 10 beside a 9 and a 200 gets +1 and -1. `stride`
// applies to the window alone, while output rows are packed at `width`. The buffers must not
// overlap, since later samples still read earlier ones.
void NeighbourSignMap(const uint8_t* window, int width, int height, int stride, int8_t* output) {
  if (width <= 0 || height <= 0) return;
  // Inside the border every sample has all eight neighbours: a branch-free row loop the
  // compiler turns into vector compares. The border takes the counted form.
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t* up = window + (y - 1) * stride;
    const uint8_t* row = window + y * stride;
    const uint8_t* down = window + (y + 1) * stride;
    int8_t* out = output + y * width;
    for (int x = 1; x + 1 < width; ++x) {
      const int c = row[x];
      int s = 0;
      s += (c > up[x - 1]) - (c < up[x - 1]);
      s += (c > up[x]) - (c < up[x]);
      s += (c > up[x + 1]) - (c < up[x + 1]);
      s += (c > row[x - 1]) - (c < row[x - 1]);
      s += (c > row[x + 1]) - (c < row[x + 1]);
      s += (c > down[x - 1]) - (c < down[x - 1]);
      s += (c > down[x]) - (c < down[x]);
      s += (c > down[x + 1]) - (c < down[x + 1]);
      out[x] = static_cast<int8_t>(s);
    }
  }
  auto border = [&](int x, int y) {
    output[y * width + x] = static_cast<int8_t>(SignAgainstNeighbours(window, width, height, stride, x, y));
  };
  for (int y = 0; y < height; ++y) {
    if (y == 0 || y + 1 == height) {
      for (int x = 0; x < width; ++x) border(x, y);
    } else {
      border(0, y);
      if (width > 1) border(width - 1, y);
    }
  }
}

// Approximates 2^30 / d, so 16384 gives about 65536. The straight-line first guess suits d from
// 16384 to 32768, and each Newton step then roughly squares the relative error.
int32_t NormalisedReciprocal(int32_t d) {
  int32_t r = 92521 - ((1928 * d + 512) >> 10);
  for (int i = 0; i < 3; ++i) {
    r = static_cast<int32_t>(((65536 - ((static_cast<int64_t>(r) * d + 16384) >> 15)) * r + 16384) >> 15);
  }
  return r;
}

// Approximates the angle as ab / (a² + 9b²/32), which is close only while |b| <= |a|; PhaseOf
// swaps its arguments to ensure that. For a = b = 16384 it returns 8142, against 8192 for an exact
// eighth of a turn.
uint16_t FixedArcTangent(int32_t a, int32_t b) {
  if (a == 0) return 0;
  while (a > 32768 || a < -32768 || b > 32768 || b < -32768) {
    a >>= 1;
    b >>= 1;
  }
  while (a < 16384 && a >= -16383 && b >= -16383 && b <= 16383) {
    a *= 2;
    b *= 2;
  }
  const int32_t e = static_cast<int32_t>((((static_cast<int64_t>(a) * b + 16384) >> 15) * 5215 + 16384) >> 15);
  const uint32_t bb = static_cast<uint32_t>(static_cast<int64_t>(b) * b);
  const uint32_t c = (bb >> 5) + (bb >> 2) + static_cast<uint32_t>(static_cast<int64_t>(a) * a) + 16384u;
  int32_t d = static_cast<int32_t>(c >> 15);
  int k = 0;
  if (c < (1u << 29)) {
    while (d < 16384) {
      d *= 2;
      ++k;
    }
  }
  const int32_t r = NormalisedReciprocal(d);
  const int64_t product = static_cast<int64_t>(r) * e;
  // Each of the k doublings of d halved the reciprocal, so the shift is k shorter.
  const int64_t rounded = (product + (int64_t{1} << (14 - k))) >> (15 - k);
  return static_cast<uint16_t>(rounded * 2);
}

// Yields indices in ascending order of cost; on ties the lower index comes first.
void TenSmallest(const uint16_t costs[128], uint8_t result[10]) {
  for (int i = 0; i < 10; ++i) result[i] = static_cast<uint8_t>(i);
  for (int i = 1; i < 10; ++i) {
    for (int j = i; j > 0 && costs[result[j]] < costs[result[j - 1]]; --j) {
      const uint8_t t = result[j];
      result[j] = result[j - 1];
      result[j - 1] = t;
    }
  }
  for (int i = 10; i < 128; ++i) {
    if (costs[i] >= costs[result[9]]) continue;
    int j = 9;
    while (j > 0 && costs[result[j - 1]] > costs[i]) {
      result[j] = result[j - 1];
      --j;
    }
    result[j] = static_cast<uint8_t>(i);
  }
}

// Vertex of the parabola through three equally spaced values, in 1/32768 of a step, for minima and
// maxima alike. Values 300, 100, 200 give d = 50, q = 300 and 5461, a sixth of a step to the
// right.
int32_t ParabolicOffset(uint32_t left, uint32_t centre, uint32_t right) {
  const int64_t d = static_cast<int64_t>(left >> 1) - static_cast<int64_t>(right >> 1);
  if (d == 0) return 0;
  const int64_t q = static_cast<int64_t>(left) + right - 2 * static_cast<int64_t>(centre);
  if (q == 0) return 0;
  const bool negative = (d < 0) != (q < 0);
  uint64_t qa = static_cast<uint64_t>(q < 0 ? -q : q);
  int s = 0;
  while (qa >= 32768) {
    qa >>= 1;
    --s;
  }
  while (qa < 16384) {
    qa <<= 1;
    ++s;
  }
  const int64_t r = NormalisedReciprocal(static_cast<int32_t>(qa));
  uint64_t da = static_cast<uint64_t>(d < 0 ? -d : d);
  int t = 0;
  while (da >= 32768) {
    da >>= 1;
    --t;
  }
  // Takes out both scalings, s from the divisor and t from the dividend; a tiny q under a large d
  // makes n negative.
  const int n = 15 - s + t;
  int64_t result;
  if (n <= 0) {
    result = static_cast<int64_t>(da) * r << (-n);
  } else {
    result = (static_cast<int64_t>(da) * r + (int64_t{1} << (n - 1))) >> n;
  }
  // Limiting the magnitude before the sign is applied keeps both signs within 32 bits.
  if (result > INT32_MAX) result = INT32_MAX;
  return static_cast<int32_t>(negative ? -result : result);
}

}  // namespace vazuda::decoder
