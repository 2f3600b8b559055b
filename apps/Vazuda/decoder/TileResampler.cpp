#include "apps/Vazuda/decoder/TileResampler.h"

#include <climits>
#include <cstring>
#include <initializer_list>

namespace vazuda::decoder {
namespace {

// The products are 64-bit and wrap for lines no sampled tile can use (their tiles fail the
// bounds test); the arithmetic is done unsigned so that the wrap is defined.
int32_t Scaled(int64_t value, int32_t w) {
  const uint64_t product = static_cast<uint64_t>(value) * static_cast<uint64_t>(int64_t{w}) + (uint64_t{1} << 19);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product) >> 20)));
}

int32_t Reciprocal(int32_t perspective, int line) {
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(1 << 20) + static_cast<uint32_t>(perspective) * static_cast<uint32_t>(line));
  if (d == 0) return 0;
  const float w = 1048576.0f / (static_cast<float>(d) * (1.0f / 1048576.0f));
  // A line so close to the horizon that its scale leaves 32 bits samples nothing usable;
  // pinning it keeps the conversion defined and the corner test refuses the tile.
  if (!(w < 2147483520.0f && w > -2147483520.0f)) return w > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(w);
}

void Setup(LineRecord* records, const WarpParameters& p, int band, int32_t perspective, int32_t stepX,
           int32_t lineX, int32_t stepY, int32_t lineY) {
  for (int i = 0; i < 16; ++i) {
    const int l = 16 * band + i;
    const int32_t w = Reciprocal(perspective, l);
    records[i].xStep = Scaled(stepX, w);
    records[i].xStart = Scaled(int64_t{p.a2} + int64_t{lineX} * l, w);
    records[i].yStep = Scaled(stepY, w);
    records[i].yStart = Scaled(int64_t{p.a5} + int64_t{lineY} * l, w);
  }
}

bool Inside(int64_t x, int64_t y, int width, int height) {
  return x >= 0 && y >= 0 && x < (int64_t{width - 1} << 20) && y < (int64_t{height - 1} << 20);
}

// Along one line the positions are affine in the sample index, so its two end samples
// bound it; but between lines a perspective whose horizon passes through the band can
// throw the middle lines anywhere while the four corners stay put. Every line's ends are
// tested, not only the tile's corners.
bool TileInside(const LineRecord* records, int tile, int width, int height) {
  for (int r = 0; r < 16; ++r) {
    for (int k : {16 * tile, 16 * tile + 15}) {
      const int64_t x = int64_t{records[r].xStart} + int64_t{k} * records[r].xStep;
      const int64_t y = int64_t{records[r].yStart} + int64_t{k} * records[r].yStep;
      if (!Inside(x, y, width, height)) return false;
    }
  }
  return true;
}

void Walk(const uint8_t* src, int srcStride, int srcHeight, int srcWidth, uint8_t* out, int outStride,
          const WarpParameters& p, int bands, int tilesPerBand, bool byColumns, const ResamplerOperations& ops) {
  LineRecord records[16];
  for (int b = 0; b < bands; ++b) {
    (byColumns ? ops.columnSetup : ops.rowSetup)(records, p, b);
    const int outRow = byColumns ? (bands - 1 - b) * 16 : 16 * b;
    for (int j = 0; j < tilesPerBand; ++j) {
      uint8_t* tile = out + static_cast<long>(outRow) * outStride + 16 * j;
      if (TileInside(records, j, srcWidth, srcHeight)) {
        (byColumns ? ops.reversedSampler : ops.forwardSampler)(src, srcStride, tile, outStride, j, records);
      } else {
        ops.zeroTile(tile, outStride);
      }
    }
  }
}

}  // namespace

namespace {

// Positions between a tile's accepted corners stay in range; the products before the sum
// need not, so they are formed in 64 bits.
uint8_t SampleAt(const uint8_t* src, int srcStride, const LineRecord& r, int n) {
  return BilinearSample(src, srcStride, static_cast<int32_t>(int64_t{r.xStart} + int64_t{n} * r.xStep),
                        static_cast<int32_t>(int64_t{r.yStart} + int64_t{n} * r.yStep));
}

}  // namespace

uint8_t BilinearSample(const uint8_t* src, int srcStride, int32_t x, int32_t y) {
  const int32_t X = x >> 20, Y = y >> 20;
  const int32_t fx = (x >> 10) & 1023, fy = (y >> 10) & 1023;
  const uint8_t* P = src + static_cast<long>(Y) * srcStride;
  const uint8_t* Q = P + srcStride;
  const int32_t top = P[X] * 1024 + fx * (P[X + 1] - P[X]);
  const int32_t bottom = Q[X] * 1024 + fx * (Q[X + 1] - Q[X]);
  const int32_t v = ((bottom - top) >> 5) * fy + top * 32;
  return v < 0 ? 0 : static_cast<uint8_t>(v >> 15);
}

void RowPerspectiveSetup(LineRecord* records, const WarpParameters& p, int band) {
  Setup(records, p, band, p.rp, p.a0, p.a1, p.a3, p.a4);
}

void ColumnPerspectiveSetup(LineRecord* records, const WarpParameters& p, int band) {
  Setup(records, p, band, p.cp, p.a1, p.a0, p.a4, p.a3);
}

void ForwardSampler(const uint8_t* src, int srcStride, uint8_t* out, int outStride, int tile, const LineRecord* records) {
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 16; ++k) {
      const int n = 16 * tile + k;
      out[i * outStride + k] = SampleAt(src, srcStride, records[i], n);
    }
  }
}

void ReversedSampler(const uint8_t* src, int srcStride, uint8_t* out, int outStride, int tile, const LineRecord* records) {
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 16; ++k) {
      const int n = 16 * tile + k;
      out[(15 - i) * outStride + k] = SampleAt(src, srcStride, records[i], n);
    }
  }
}

void ZeroTile(uint8_t* out, int outStride) {
  for (int i = 0; i < 16; ++i) std::memset(out + i * outStride, 0, 16);
}

const ResamplerOperations& DefaultResamplerOperations() {
  static const ResamplerOperations ops = {RowPerspectiveSetup, ColumnPerspectiveSetup, ReversedSampler, ForwardSampler,
                                          ZeroTile};
  return ops;
}

void ResampleByRows(const uint8_t* src, int srcStride, int srcHeight, int srcWidth, uint8_t* out, int outStride,
                    const WarpParameters& p, int bands, int tilesPerBand, const ResamplerOperations& ops) {
  if (p.cp != 0) return;
  Walk(src, srcStride, srcHeight, srcWidth, out, outStride, p, bands, tilesPerBand, false, ops);
}

void ResampleByColumns(const uint8_t* src, int srcStride, int srcHeight, int srcWidth, uint8_t* out, int outStride,
                       const WarpParameters& p, int bands, int tilesPerBand, const ResamplerOperations& ops) {
  if (p.rp != 0) return;
  Walk(src, srcStride, srcHeight, srcWidth, out, outStride, p, bands, tilesPerBand, true, ops);
}

void ResamplePerspective(const uint8_t* src, int srcStride, int srcHeight, int srcWidth, uint8_t* out, int outStride,
                         const WarpParameters& p, int bands, int tilesPerBand) {
  constexpr double kOne = 1048576.0;
  const double cp = p.cp / kOne, rp = p.rp / kOne;
  int32_t xs[16][16], ys[16][16];
  for (int b = 0; b < bands; ++b) {
    for (int j = 0; j < tilesPerBand; ++j) {
      bool inside = true;
      for (int i = 0; i < 16 && inside; ++i) {
        const int v = 16 * b + i;
        for (int k = 0; k < 16; ++k) {
          const int u = 16 * j + k;
          const double depth = 1.0 + cp * u + rp * v;
          // Behind the horizon, or so near it that the position leaves the plane anyway.
          if (!(depth > 1e-6)) {
            inside = false;
            break;
          }
          const double x = (static_cast<double>(p.a0) * u + static_cast<double>(p.a1) * v + p.a2) / depth;
          const double y = (static_cast<double>(p.a3) * u + static_cast<double>(p.a4) * v + p.a5) / depth;
          if (!(x >= 0 && y >= 0 && x < double(int64_t{srcWidth - 1} << 20) && y < double(int64_t{srcHeight - 1} << 20))) {
            inside = false;
            break;
          }
          xs[i][k] = static_cast<int32_t>(x);
          ys[i][k] = static_cast<int32_t>(y);
        }
      }
      uint8_t* tile = out + static_cast<long>(16 * b) * outStride + 16 * j;
      if (!inside) {
        ZeroTile(tile, outStride);
        continue;
      }
      for (int i = 0; i < 16; ++i) {
        for (int k = 0; k < 16; ++k) tile[i * outStride + k] = BilinearSample(src, srcStride, xs[i][k], ys[i][k]);
      }
    }
  }
}

}  // namespace vazuda::decoder
