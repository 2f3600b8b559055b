#pragma once

// The peak ratio map of block detection: how far each cell of the spectrum magnitude
// stands above the mean of its eight neighbours, 128 meaning level with them. The
// pattern's spectrum peaks stand out in it whatever the picture's contrast.

#include <cstdint>

namespace vazuda::decoder {

// `magnitude`: 65 x 128 values (vertical frequency 0 ... 64, horizontal frequency with 0
// at column 64). `ratio`: 65 x 128 bytes, min(255, 128 x centre / (neighbour sum / 8)).
// Above row 0 the neighbours are those of the mirror row (row 1 at column 128 - x), as
// the spectrum of a real picture requires; below row 64, row 64 itself.
void PeakRatioMap(const uint16_t* magnitude, uint8_t* ratio);

// One cell's ratio in the fixed-point form the map uses.
uint8_t PeakRatio(uint32_t centre, uint32_t neighbourSum);

}  // namespace vazuda::decoder
