/*
 * Keeps a picture as a full-size luma plane and a half-size plane of Cb Cr pairs, and scales one
 * picture into another. Plane pointers are given out only while a buffer is locked; locks are
 * counted, so users can nest them. scalePixelBuffer() locks both buffers and runs the same
 * bilinear routine over each plane.
 */
#include "platform/camera/PixelBuffer.h"

#include <algorithm>
#include <cmath>

namespace platform::camera {

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, int extendRight, int extendBottom) {
  // Sizes must be even because each Cb Cr pair covers 2 x 2 pixels.
  if (width < 2 || height < 2 || width % 2 || height % 2 || extendRight < 0 || extendBottom < 0 ||
      (extendRight % 2) || (extendBottom % 2) || width > 16384 || height > 16384 || extendRight > 16384 ||
      extendBottom > 16384) {
    return nullptr;
  }
  return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height, extendRight, extendBottom));
}

// The extension lengthens the rows themselves: 4 x 2 extended by 2 and 2 has 6-byte rows, 24 luma
// bytes and 12 chroma bytes. Chroma starts at 128, its neutral value.
PixelBuffer::PixelBuffer(int width, int height, int extendRight, int extendBottom)
    : width_(width),
      height_(height),
      fullWidth_(width + extendRight),
      fullHeight_(height + extendBottom),
      luma_(static_cast<size_t>(fullWidth_) * fullHeight_),
      chroma_(static_cast<size_t>(fullWidth_) * (fullHeight_ / 2), 128) {}

int PixelBuffer::planeWidth(int plane) const { return plane == 0 ? fullWidth_ : fullWidth_ / 2; }
int PixelBuffer::planeHeight(int plane) const { return plane == 0 ? fullHeight_ : fullHeight_ / 2; }
// The same for both planes, since half as many chroma pairs take two bytes each.
int PixelBuffer::planeBytesPerRow(int) const { return fullWidth_; }

bool PixelBuffer::lockBaseAddress() {
  if (lockFails_) return false;
  ++locks_;
  return true;
}

void PixelBuffer::unlockBaseAddress() {
  if (locks_ > 0) --locks_;
}

std::uint8_t* PixelBuffer::planeBaseAddress(int plane) {
  if (locks_ == 0) return nullptr;
  return plane == 0 ? luma_.data() : plane == 1 ? chroma_.data() : nullptr;
}

const std::uint8_t* PixelBuffer::planeBaseAddress(int plane) const {
  return const_cast<PixelBuffer*>(this)->planeBaseAddress(plane);
}

namespace {

// Bilinear scaling of `channels` interleaved channels from a w x h picture to a W x H one.
void scalePlane(const std::uint8_t* src, int srcStride, int w, int h, std::uint8_t* dst, int dstStride, int W, int H,
                int channels) {
  for (int y = 0; y < H; ++y) {
    // Maps pixel centres: from 4 rows to 2, row 0 lands at 0.5, an even mix of rows 0 and 1. The
    // clamp keeps positions beyond the edge on the edge row.
    const double sy = std::clamp((y + 0.5) * h / H - 0.5, 0.0, h - 1.0);
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, h - 1);
    const double fy = sy - y0;
    for (int x = 0; x < W; ++x) {
      const double sx = std::clamp((x + 0.5) * w / W - 0.5, 0.0, w - 1.0);
      const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, w - 1);
      const double fx = sx - x0;
      for (int c = 0; c < channels; ++c) {
        auto at = [&](int xx, int yy) { return double(src[yy * srcStride + xx * channels + c]); };
        const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
        dst[y * dstStride + x * channels + c] = static_cast<std::uint8_t>(std::lround(v));
      }
    }
  }
}

}  // namespace

bool scalePixelBuffer(PixelBuffer& from, PixelBuffer& to) {
  if (!from.lockBaseAddress()) return false;
  if (!to.lockBaseAddress()) {
    from.unlockBaseAddress();
    return false;
  }
  scalePlane(from.planeBaseAddress(0), from.planeBytesPerRow(0), from.width(), from.height(), to.planeBaseAddress(0),
             to.planeBytesPerRow(0), to.width(), to.height(), 1);
  // Two channels, so Cb is blended only with Cb and Cr with Cr.
  scalePlane(from.planeBaseAddress(1), from.planeBytesPerRow(1), from.width() / 2, from.height() / 2,
             to.planeBaseAddress(1), to.planeBytesPerRow(1), to.width() / 2, to.height() / 2, 2);
  to.unlockBaseAddress();
  from.unlockBaseAddress();
  return true;
}

}  // namespace platform::camera
