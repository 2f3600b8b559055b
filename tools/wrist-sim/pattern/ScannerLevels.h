#pragma once

// The level buffers the phone's scanner fills from a camera frame, for the programs that
// feed the decoder as the scanner does without running it (the range tests, the
// benchmark): 1/1.3 and 1/1.69 of the frame, sides rounded up to 16, each with the frame's
// full extent and the scaled picture in its top-left corner.

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/camera/PixelBuffer.h"

namespace wrist_sim::pattern {

inline std::vector<std::shared_ptr<platform::camera::PixelBuffer>> ScannerLevels(int width, int height) {
  std::vector<std::shared_ptr<platform::camera::PixelBuffer>> levels;
  auto round16 = [](double v) { return (static_cast<int>(v) + 15) / 16 * 16; };
  double scale = 1.3;
  int w = round16(width / scale + 0.5), h = round16(height / scale + 0.5);
  while (levels.size() < 2 && std::min(w, h) >= 64 && w < width && h < height) {
    levels.push_back(platform::camera::PixelBuffer::create(w, h, width - w, height - h));
    scale *= 1.3;
    w = round16(width / scale + 0.5);
    h = round16(height / scale + 0.5);
  }
  return levels;
}

}  // namespace wrist_sim::pattern
