#pragma once

// Small fixed-point routines shared by detection and reading. Angles are unsigned 16-bit
// with 65536 to one turn; offsets are Q15 (32768 = one sample). Pure functions; none
// divides or uses floating point, as they run per template point and refinement step.

#include <cstdint>

namespace vazuda::decoder {

// Output (x, y) = sum over the neighbours inside the window of +1 where the centre is
// larger, -1 where smaller. `output` holds width * height values, rows width apart;
void NeighbourSignMap(const uint8_t* window, int width, int height, int stride, int8_t* output);

// The angle of b / a for |b| <= |a|, valid within 1/8 turn; a = 0 gives 0.
uint16_t FixedArcTangent(int32_t a, int32_t b);

// Indices of the ten smallest of 128 costs, ascending by cost, then by index.
void TenSmallest(const uint16_t costs[128], uint8_t result[10]);

// Q15 position of the vertex of the parabola through (-1, left), (0, centre), (1, right).
int32_t ParabolicOffset(uint32_t left, uint32_t centre, uint32_t right);

// The Q15 reciprocal of a value normalised into 16384 ... 32767.
int32_t NormalisedReciprocal(int32_t d);

}  // namespace vazuda::decoder
