// The phase-detect frames isp-sim's firmware sends with `post-pdaf --layout N`, and the
// daemon's tests use: a 16 × 8-cell region in 4 × 2 tiles of 4 × 4 cells, whose samples
// carry a slanted edge seen 1.5 cells apart by the two halves, with the hardware's per-cell
// estimates written to agree with the samples but for a few planted disagreements.
//
//   layout 0 (1x1): one input, code 8: a statistics context, then a pixel-check context
//   layout 1 (1x1 with vertical rows): one input, code 7: a statistics context
//   layout 2 (2x1HH): two inputs of 8 cells side by side, code 10, vector kernels
//
// Contexts are laid out as the firmware does it (scratch descriptors in their memory).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/Value.h"

namespace ispsim {

struct PdafFrame {
  std::uint32_t code = 0;                  // the work command
  std::vector<platform::Data> buffers;     // in the command's order: fpc, afe (twice for dual), contexts
  std::uint32_t firstContext = 0;          // index of the first context buffer
};

inline constexpr std::uint32_t kPdafScratchBytes = 4096;

// The frame of a layout (0, 1 or 2); an empty frame for another.
PdafFrame pdafFrame(int layout);

// Context fields a caller may want to change (the hostile forms, the tests).
void pdafPut32(platform::Data& context, std::size_t offset, std::uint32_t value);

}  // namespace ispsim
