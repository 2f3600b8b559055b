#pragma once

// The fixed-point 128 x 128 transform of a neighbour sign map, as complex values (for the
// phases of the grid translation) and as magnitude estimates (for scale and rotation).
//
// Not normalised: apart from the halving when two packed real columns are split, no stage
// scales its values. Results are 16-bit, saturated rather than wrapped; every product with
// a Q14 constant is rounded (+8192 >> 14). Row k of the outputs holds vertical frequency k (0 to 64),
// column c horizontal frequency c - 64. All memory is the caller's.

#include <cstdint>

namespace vazuda::decoder {

inline constexpr int kSpectrumSize = 128;
inline constexpr int kSpectrumRows = 65;

struct Complex16 {
  int16_t re;
  int16_t im;
};

// `input`: 128 x 128 values -8 ... 8, stride 128. `spectrum`: 65 x 128 complex values;
// `magnitude`: 65 x 128.
void SpectrumTransform(const int8_t* input, Complex16* spectrum, uint16_t* magnitude);

// The alpha-max-plus-beta-min estimate of |(re, im)|.
uint16_t MagnitudeEstimate(int16_t re, int16_t im);

// e^(-2 pi i k / 128) in Q14.
Complex16 Twiddle(int k);

}  // namespace vazuda::decoder
