/*
 * Allocates pixel buffers plane by plane, guards their memory with a lock count, and scales one
 * picture into another. The plane geometry methods work from the full extent, and both the
 * allocation in create and the row stepping in transfer rely on them. A transfer locks source then
 * destination, averages a box of source pixels for each destination pixel, and releases both
 * locks.
 */
#include "platform/ui/PixelBuffer.h"

#include <algorithm>

namespace platform::ui {

std::shared_ptr<GraphicsPixelBuffer> GraphicsPixelBuffer::create(std::size_t width, std::size_t height,
                                                                 std::uint32_t format,
                                                                 const GraphicsPixelBufferAttributes& attributes) {
  constexpr std::size_t kMaxSide = 1 << 14;
  // The sums can wrap around, which the ew < width and eh < height tests catch: a width of 10 with
  // the largest size_t added gives 9.
  std::size_t ew = width + attributes.extendedPixelsRight, eh = height + attributes.extendedPixelsBottom;
  if (width == 0 || height == 0 || ew > kMaxSide || eh > kMaxSide || ew < width || eh < height) return nullptr;
  if (format != GraphicsPixelFormat420BiPlanarFullRange && format != GraphicsPixelFormat32BGRA) return nullptr;
  // Chroma has half the extent each way, so an odd extent would leave a last column or row without
  // a whole sample.
  if (format == GraphicsPixelFormat420BiPlanarFullRange && (ew % 2 || eh % 2)) return nullptr;
  std::shared_ptr<GraphicsPixelBuffer> b(new GraphicsPixelBuffer);
  b->width_ = width;
  b->height_ = height;
  b->extentW_ = ew;
  b->extentH_ = eh;
  b->format_ = format;
  b->attributes_ = attributes;
  // A planar buffer starts black: luma 0 and chroma 128, the neutral value.
  for (std::size_t p = 0; p < b->planeCount(); ++p)
    b->planes_.emplace_back(b->bytesPerRowOfPlane(p) * b->heightOfPlane(p), std::uint8_t(p == 1 ? 128 : 0));
  return b;
}

std::size_t GraphicsPixelBuffer::widthOfPlane(std::size_t plane) const {
  if (plane >= planeCount()) return 0;
  return plane == 0 ? extentW_ : extentW_ / 2;
}
std::size_t GraphicsPixelBuffer::heightOfPlane(std::size_t plane) const {
  if (plane >= planeCount()) return 0;
  return plane == 0 ? extentH_ : extentH_ / 2;
}
std::size_t GraphicsPixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
  if (plane >= planeCount()) return 0;
  if (!isPlanar()) return extentW_ * 4;
  // Half as many chroma samples, two interleaved bytes each, so both planes have equally long
  // rows.
  return plane == 0 ? extentW_ : (extentW_ / 2) * 2;
}

bool GraphicsPixelBuffer::lockBaseAddress(bool readOnly) {
  if (lockFailsForTesting) return false;
  // The first lock sets the mode. A nested writable lock opens writing for all holders, and this
  // lasts until the count is back at zero.
  if (locks_ == 0) readOnly_ = readOnly;
  else readOnly_ = readOnly_ && readOnly;
  ++locks_;
  return true;
}

void GraphicsPixelBuffer::unlockBaseAddress() {
  if (locks_ > 0) --locks_;
}

std::uint8_t* GraphicsPixelBuffer::baseAddressOfPlane(std::size_t plane) {
  if (!locks_ || readOnly_ || plane >= planes_.size()) return nullptr;
  return planes_[plane].data();
}
const std::uint8_t* GraphicsPixelBuffer::baseAddressOfPlane(std::size_t plane) const {
  if (!locks_ || plane >= planes_.size()) return nullptr;
  return planes_[plane].data();
}

bool GraphicsPixelTransferSession::transfer(const GraphicsPixelBuffer& src, GraphicsPixelBuffer& dst) const {
  if (src.pixelFormat() != dst.pixelFormat() || &src == &dst) return false;
  // Locking changes only the source's bookkeeping, not its pixels.
  auto& s = const_cast<GraphicsPixelBuffer&>(src);
  if (!s.lockBaseAddress(true)) return false;
  if (!dst.lockBaseAddress(false)) {
    s.unlockBaseAddress();
    return false;
  }
  bool ok = true;
  for (std::size_t p = 0; p < src.planeCount() && ok; ++p) {
    std::size_t bpp = src.isPlanar() ? (p == 0 ? 1 : 2) : 4;
    // The pictures' extents in this plane.
    std::size_t sw = p == 0 ? src.width() : (src.width() + 1) / 2, sh = p == 0 ? src.height() : (src.height() + 1) / 2;
    // An odd picture side rounds up in chroma: 5 luma columns need 3 samples.
    std::size_t dw = p == 0 ? dst.width() : (dst.width() + 1) / 2, dh = p == 0 ? dst.height() : (dst.height() + 1) / 2;
    dw = std::min(dw, dst.widthOfPlane(p));
    dh = std::min(dh, dst.heightOfPlane(p));
    sw = std::min(sw, src.widthOfPlane(p));
    sh = std::min(sh, src.heightOfPlane(p));
    const std::uint8_t* in = src.baseAddressOfPlane(p);
    std::uint8_t* out = dst.baseAddressOfPlane(p);
    if (!in || !out || sw == 0 || sh == 0) {
      ok = false;
      break;
    }
    std::size_t sr = src.bytesPerRowOfPlane(p), dr = dst.bytesPerRowOfPlane(p);
    for (std::size_t y = 0; y < dh; ++y) {
      // Rows y0 up to but not including y1 feed this output row. From 5 rows to 2, the boxes are
      // 0-1 and 2-4; when enlarging, the max keeps at least one row in the box.
      std::size_t y0 = y * sh / dh, y1 = std::max(y0 + 1, (y + 1) * sh / dh);
      for (std::size_t x = 0; x < dw; ++x) {
        std::size_t x0 = x * sw / dw, x1 = std::max(x0 + 1, (x + 1) * sw / dw);
        for (std::size_t c = 0; c < bpp; ++c) {
          std::size_t sum = 0;
          for (std::size_t yy = y0; yy < y1; ++yy)
            for (std::size_t xx = x0; xx < x1; ++xx) sum += in[yy * sr + xx * bpp + c];
          std::size_t n = (y1 - y0) * (x1 - x0);
          // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
          out[y * dr + x * bpp + c] = std::uint8_t((sum + n / 2) / n);
        }
      }
    }
  }
  dst.unlockBaseAddress();
  s.unlockBaseAddress();
  return ok;
}

}  // namespace platform::ui
