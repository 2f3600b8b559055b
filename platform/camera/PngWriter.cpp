/*
 * Converts camera buffers to packed 8-bit RGB and writes such RGB as PNG. The two halves share
 * only a byte layout: rows from top to bottom, three bytes a pixel, no padding. The writer
 * assembles the file in memory before it opens the path, so bad input or a failed compression
 * leaves an existing file untouched.
 */
#include "platform/camera/PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace platform::camera {

namespace {

void put32be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Highest byte first, as PNG stores its integers: 1920 (0x780) becomes 00 00 07 80.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
  // The length counts the body alone. The checksum covers type and body but not the length, hence
  // start is taken after it.
  put32be(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put32be(out, static_cast<std::uint32_t>(crc));
}

// Rounds before clamping, so 270.1 gives 255 and -3.2 gives 0 instead of wrapping around in the
// cast.
std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

bool writeRgbPng(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  // The sides are checked first, so the casts see positive numbers; a 4 x 2 picture must bring
  // exactly 24 bytes.
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) return false;
  std::vector<std::uint8_t> raw;
  raw.reserve((static_cast<std::size_t>(width) * 3 + 1) * height);
  for (int y = 0; y < height; ++y) {
    // Each PNG row starts with its filter type, 0 for unfiltered, so a 4 x 2 picture takes 26
    // bytes here.
    raw.push_back(0);
    const auto* row = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    raw.insert(raw.end(), row, row + static_cast<std::size_t>(width) * 3);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  // packedSize goes in as the capacity and comes back as the length used; the resize then drops
  // the unused tail.
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  packed.resize(packedSize);
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32be(header, static_cast<std::uint32_t>(width));
  put32be(header, static_cast<std::uint32_t>(height));
  // Eight bits a sample, colour type 2 (RGB), then the standard compression and filter methods and
  // no interlacing.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

std::vector<std::uint8_t> rgbOfBuffer(SurfaceBuffer& buffer, int step, int* width, int* height) {
  step = std::max(step, 1);
  const std::uint32_t format = buffer.pixelFormat();
  const bool planar = format == kPixelFormat420v || format == kPixelFormat420fCode;
  const bool packed = format == kPixelFormatYuvs || format == kPixelFormatYuvf;
  // Returns before width and height are written, so callers must test for an empty result before
  // using them.
  if (!planar && !packed) return {};
  const bool full = format == kPixelFormat420fCode || format == kPixelFormatYuvf;
  *width = buffer.width() / step;
  *height = buffer.height() / step;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(*width) * *height * 3);
  // Plane addresses are null without this lock, and they are used until the loops end.
  buffer.lockBaseAddress(kLockReadOnly);
  const std::uint8_t* p0 = buffer.planeBaseAddress(0);
  const std::uint8_t* p1 = planar ? buffer.planeBaseAddress(1) : nullptr;
  for (int y = 0; y < *height; ++y) {
    for (int x = 0; x < *width; ++x) {
      // Takes one pixel per step without averaging: at step 4, output column 3 reads source column
      // 12.
      const int sx = x * step, sy = y * step;
      double Y, Cb, Cr;
      if (planar) {
        Y = p0[static_cast<std::size_t>(sy) * buffer.planeBytesPerRow(0) + sx];
        // Four pixels share one Cb Cr pair: the pixel at column 5, row 3 uses chroma row 1, bytes
        // 4 and 5.
        const std::uint8_t* c = p1 + static_cast<std::size_t>(sy / 2) * buffer.planeBytesPerRow(1) + (sx / 2) * 2;
        Cb = c[0], Cr = c[1];
      } else {
        // Two pixels share four bytes, Y Cb Y Cr: column 5 belongs to the group at byte 8 and has
        // its luma at byte 10.
        const std::uint8_t* w = p0 + static_cast<std::size_t>(sy) * buffer.planeBytesPerRow(0) + (sx / 2) * 4;
        Y = w[(sx % 2) * 2], Cb = w[1], Cr = w[3];
      }
      // Video range is stretched to full range: luma 16 becomes 0 and 235 becomes 255.
      const double yy = full ? Y : (Y - 16) * 255.0 / 219.0;
      const double cb = (Cb - 128) * (full ? 1.0 : 255.0 / 224.0), cr = (Cr - 128) * (full ? 1.0 : 255.0 / 224.0);
      std::uint8_t* out = rgb.data() + (static_cast<std::size_t>(y) * *width + x) * 3;
      out[0] = clamp8(yy + 1.402 * cr);
      out[1] = clamp8(yy - 0.344136 * cb - 0.714136 * cr);
      out[2] = clamp8(yy + 1.772 * cb);
    }
  }
  buffer.unlockBaseAddress(kLockReadOnly);
  return rgb;
}

}  // namespace platform::camera
