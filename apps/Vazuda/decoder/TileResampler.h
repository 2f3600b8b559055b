#pragma once

// Resamples an 8-bit plane through a projective mapping whose perspective term depends on
// one axis only, writing 16 x 16 tiles: a tile whose lines all start and end inside the
// source is sampled bilinearly, any other is zeroed. Coordinates are Q20.
//
// The sampler reads the pixel to the right of and the row below each position; the bounds
// test keeps positions below width - 1 and height - 1, so the source needs no readable
// margin beyond its nominal size.

#include <cstdint>

namespace vazuda::decoder {

// a0 ... a5: the affine part (Q20 source pixels per output step, Q20 offsets); cp and rp:
// column and row perspective in 2^-20 per output line. The line walks take at most one of
// them non-zero; ResamplePerspective takes both.
struct WarpParameters {
  int32_t a0, a1, a2, a3, a4, a5, cp, rp;
};

struct LineRecord {
  int32_t xStep, xStart, yStep, yStart;
};

struct ResamplerOperations {
  void (*rowSetup)(LineRecord* records, const WarpParameters& p, int band);
  void (*columnSetup)(LineRecord* records, const WarpParameters& p, int band);
  void (*reversedSampler)(const uint8_t* src, int srcStride, uint8_t* out, int outStride, int tile,
                          const LineRecord* records);
  void (*forwardSampler)(const uint8_t* src, int srcStride, uint8_t* out, int outStride, int tile,
                         const LineRecord* records);
  void (*zeroTile)(uint8_t* out, int outStride);
};

// The table with the routines below.
const ResamplerOperations& DefaultResamplerOperations();

void RowPerspectiveSetup(LineRecord* records, const WarpParameters& p, int band);
void ColumnPerspectiveSetup(LineRecord* records, const WarpParameters& p, int band);
void ForwardSampler(const uint8_t* src, int srcStride, uint8_t* out, int outStride, int tile, const LineRecord* records);
void ReversedSampler(const uint8_t* src, int srcStride, uint8_t* out, int outStride, int tile, const LineRecord* records);
void ZeroTile(uint8_t* out, int outStride);

// The bilinear sample at a Q20 position, truncated.
uint8_t BilinearSample(const uint8_t* src, int srcStride, int32_t x, int32_t y);

// Used when cp is 0 (does nothing otherwise).
void ResampleByRows(const uint8_t* src, int srcStride, int srcHeight, int srcWidth, uint8_t* out, int outStride,
                    const WarpParameters& p, int bands, int tilesPerBand, const ResamplerOperations& ops);
// Used when rp is 0 and cp is not (does nothing when rp is not 0). The output is the block
// turned a quarter turn: output row N - 1 - c holds block column c.
void ResampleByColumns(const uint8_t* src, int srcStride, int srcHeight, int srcWidth, uint8_t* out, int outStride,
                       const WarpParameters& p, int bands, int tilesPerBand, const ResamplerOperations& ops);

// Both perspective terms non-zero (a screen tilted about neither axis of the window): each
// sample divides by its own depth, and the window is laid out as ResampleByRows lays it.
// A tile with any sample outside the source is zeroed.
void ResamplePerspective(const uint8_t* src, int srcStride, int srcHeight, int srcWidth, uint8_t* out, int outStride,
                         const WarpParameters& p, int bands, int tilesPerBand);

}  // namespace vazuda::decoder
