// Pixel buffers of the camera: bi-planar 4:2:0 full-range frames ('420f'): luma in plane
// 0, interleaved Cb Cr pairs in plane 1 at half the width and height.
//
// A buffer may have extended pixels on the right and bottom: its planes keep the full
// extent, its picture lies in the top-left corner. Locking is counted; the planes may be
// read only between lockBaseAddress() and the matching unlockBaseAddress(). A buffer is
// used by one queue at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::camera {

inline constexpr std::uint32_t kPixelFormat420f = 875704422;  // '420f'

class PixelBuffer {
 public:
  // A zeroed buffer of width x height (both even and at least 2) with the given extension.
  // Null for an impossible size.
  static std::shared_ptr<PixelBuffer> create(int width, int height, int extendRight = 0, int extendBottom = 0);

  std::uint32_t pixelFormat() const { return kPixelFormat420f; }
  bool isPlanar() const { return true; }
  int width() const { return width_; }
  int height() const { return height_; }
  int planeCount() const { return 2; }

  // Plane sizes include the extension; plane 1 counts Cb Cr pairs.
  int planeWidth(int plane) const;
  int planeHeight(int plane) const;
  int planeBytesPerRow(int plane) const;

  // False when the buffer was made unlockable (see failLocks()).
  bool lockBaseAddress();
  void unlockBaseAddress();
  bool isLocked() const { return locks_ > 0; }
  // Null unless locked.
  std::uint8_t* planeBaseAddress(int plane);
  const std::uint8_t* planeBaseAddress(int plane) const;

  // For tests of callers: every later lock fails.
  void failLocks() { lockFails_ = true; }

 private:
  PixelBuffer(int width, int height, int extendRight, int extendBottom);
  int width_;
  int height_;
  int fullWidth_;
  int fullHeight_;
  int locks_ = 0;
  bool lockFails_ = false;
  std::vector<std::uint8_t> luma_;
  std::vector<std::uint8_t> chroma_;
};

// Scales one buffer's picture into another's (bilinear, both planes), as the image
// transfer session does; false when either cannot be locked.
bool scalePixelBuffer(PixelBuffer& from, PixelBuffer& to);

}  // namespace platform::camera
