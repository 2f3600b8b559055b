// Pixel buffers for camera frames and their scaled copies: planar 4:2:0 (a full-size
// luma plane and a half-size interleaved chroma plane) or one packed 32-bit plane.
// A buffer may be larger than its picture ("extended pixels" on the right and bottom):
// the planes keep the full extent, the picture sits in the top-left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::ui {

enum GraphicsPixelFormat : std::uint32_t {
  GraphicsPixelFormat420BiPlanarFullRange = 875704422,  // '420f'
  GraphicsPixelFormat32BGRA = 1111970369,               // 'BGRA'
};

struct GraphicsPixelBufferAttributes {
  bool bitmapContextCompatible = false;
  std::uint32_t cacheMode = 0;  // kept for whoever maps the memory; no effect here
  std::size_t extendedPixelsRight = 0, extendedPixelsBottom = 0;
};

class GraphicsPixelBuffer {
 public:
  // Nothing for a zero size, an unknown format or an odd planar extent.
  static std::shared_ptr<GraphicsPixelBuffer> create(std::size_t width, std::size_t height, std::uint32_t format,
                                                     const GraphicsPixelBufferAttributes& attributes = {});
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::uint32_t pixelFormat() const { return format_; }
  const GraphicsPixelBufferAttributes& attributes() const { return attributes_; }
  bool isPlanar() const { return format_ == GraphicsPixelFormat420BiPlanarFullRange; }
  std::size_t planeCount() const { return isPlanar() ? 2 : 1; }
  // Per plane, over the full extent; zero for a plane that does not exist.
  std::size_t widthOfPlane(std::size_t plane) const;
  std::size_t heightOfPlane(std::size_t plane) const;
  std::size_t bytesPerRowOfPlane(std::size_t plane) const;

  // The base addresses are there only between lock and unlock. A read-only lock gives
  // read access; locking fails while a test says so (lockFailsForTesting).
  bool lockBaseAddress(bool readOnly);
  void unlockBaseAddress();
  bool isLocked() const { return locks_ > 0; }
  std::uint8_t* baseAddressOfPlane(std::size_t plane);
  const std::uint8_t* baseAddressOfPlane(std::size_t plane) const;
  bool lockFailsForTesting = false;

 private:
  GraphicsPixelBuffer() = default;
  std::size_t width_ = 0, height_ = 0, extentW_ = 0, extentH_ = 0;
  std::uint32_t format_ = 0;
  GraphicsPixelBufferAttributes attributes_;
  std::vector<std::vector<std::uint8_t>> planes_;
  int locks_ = 0;
  bool readOnly_ = false;
};

// Scales one buffer's picture into another's (same format), box-filtered per plane.
class GraphicsPixelTransferSession {
 public:
  // False when the formats differ or a buffer cannot be locked.
  bool transfer(const GraphicsPixelBuffer& source, GraphicsPixelBuffer& destination) const;
};

}  // namespace platform::ui
