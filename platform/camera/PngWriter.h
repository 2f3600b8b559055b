// Writes 8-bit RGB pictures as PNG files, and turns camera buffers into such pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/camera/SurfaceBuffer.h"

namespace platform::camera {

// rgb holds width x height x 3 bytes. False when the file cannot be written.
bool writeRgbPng(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgb);
// The picture of a 4:2:0 or packed 4:2:2 buffer (BT.601), scaled down by `step`; empty for
// other formats.
std::vector<std::uint8_t> rgbOfBuffer(SurfaceBuffer& buffer, int step, int* width, int* height);

}  // namespace platform::camera
