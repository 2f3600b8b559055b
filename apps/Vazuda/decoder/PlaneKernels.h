#pragma once

// Reductions of camera planes before detection: five block averages of a one-byte gray
// plane, and four projections of the interleaved chroma plane of a 4:2:0 bi-planar frame
// (Cb Cr byte pairs) onto a one-byte signal plane, with or without averaging.
//
// Every kernel takes (source, source stride in bytes, destination, destination stride,
// output rows, groups per output row); the chroma kernels also take the two Q15 weights
// (Cb in the upper half of `weights`, Cr in the lower) and an offset in output units.
// Groups run left to right; then the source moves down by the block height and the
// destination by one row. Both counts must be at least 1. No kernel allocates.

#include <cstdint>

namespace vazuda::decoder {

// 2 rows x 32 bytes -> 16 outputs, each the mean of a 2 x 2 block by three halvings.
void downsample_2x2_2Hx32W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups);
// 3 rows x 24 bytes -> 8 outputs: (sum x 3641) >> 15.
void downsample_3x3_3Hx24W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups);
// 4 rows x 32 bytes -> 8 outputs: (sum + 8) >> 4.
void downsample_4x4_4Hx32W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups);
// 5 rows x 15 bytes -> 3 outputs: (sum x 1311) >> 15.
void downsample_5x5_5Hx15W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups);
// 6 rows x 48 bytes -> 8 outputs: (sum x 910) >> 15.
void downsample_6x6_6Hx48W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows, int groups);

// 1 row x 16 pairs -> 16 outputs.
void convertUV2SignalSpace_Hx16W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows,
                                     int groups, uint32_t weights, int16_t offset);
// 2 rows x 16 pairs -> 8 outputs (weights a quarter of the plain ones).
void convertUVDownsample_2x2_2Hx16W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows,
                                        int groups, uint32_t weights, int16_t offset);
// 3 rows x 24 pairs -> 8 outputs (weights a ninth of the plain ones).
void convertUVDownsample_3x3_3Hx24W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows,
                                        int groups, uint32_t weights, int16_t offset);
// 4 rows x 32 pairs -> 8 outputs (the plain weights).
void convertUVDownsample_4x4_4Hx32W_N64(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rows,
                                        int groups, uint32_t weights, int16_t offset);

// The two weights in the kernels' argument form.
constexpr uint32_t PackWeights(int16_t cb, int16_t cr) {
  return (static_cast<uint32_t>(static_cast<uint16_t>(cb)) << 16) | static_cast<uint16_t>(cr);
}

}  // namespace vazuda::decoder
