#include "daemons/camera-isp/device/J58ISPPixelBuffers.h"

#include <cmath>
#include <limits>
#include <map>

namespace J58ISP {

namespace camera = platform::camera;

std::uint32_t J58ISPPixelFormatForFrameFormat(J58ISPFrameFormat format, bool fullRange, std::uint32_t flags) {
  switch (format) {
    case 0: return fullRange ? camera::kPixelFormat420fCode : camera::kPixelFormat420v;
    case 2: {
      const std::uint32_t order = flags & 0xFF0;
      if (order == 0x40) return camera::kPixelFormatGrb4;
      if (order == 0x80) return camera::kPixelFormatRgg4;
      if (order == 0x200) return camera::kPixelFormatGbr4;
      return camera::kPixelFormatBgg4;
    }
    case 3: return camera::kPixelFormat13_3;
    case 4: return camera::kPixelFormat11_5;
    case 5: return camera::kPixelFormatS7_5;
    case 6:
    case 7:
    case 10: return camera::kPixelFormatL008;
    case 8: return camera::kPixelFormatL016;
    default: return fullRange ? camera::kPixelFormatYuvf : camera::kPixelFormatYuvs;
  }
}

camera::SurfaceBufferAttributes J58ISPBufferAttributes(int width, int height, int bottomExtension, int rightExtension,
                                                       J58ISPFrameFormat format, bool fullRange, int rowAlignment,
                                                       int planeAlignment, std::uint32_t cacheMode, bool noPreAllocation,
                                                       std::uint32_t flags, int rotation, float fixedPointOffset,
                                                       std::int32_t fixedPointInvalid) {
  camera::SurfaceBufferAttributes attributes;
  attributes.width = width;
  attributes.height = height;
  attributes.extendBottom = bottomExtension;
  attributes.extendRight = rightExtension;
  attributes.pixelFormat = J58ISPPixelFormatForFrameFormat(format, fullRange, flags);
  attributes.rowAlignment = rowAlignment;
  attributes.planeAlignment = planeAlignment;
  attributes.extendedPixelsFilled = (flags & kBufferFlagExtendedPixelsFilled) != 0;
  attributes.rotation = rotation;
  attributes.fixedPointOffset = fixedPointOffset;
  if (fixedPointInvalid != -1) attributes.fixedPointInvalidValue = fixedPointInvalid;
  attributes.cacheMode = cacheMode;
  attributes.reserveMemory = (flags & kBufferFlagReserveMemory) != 0;
  attributes.preallocatePages = !noPreAllocation;
  return attributes;
}

std::shared_ptr<camera::SurfaceBuffer> J58ISPCreateCVBuffer(int width, int height, int bottomExtension, int rightExtension,
                                                            J58ISPFrameFormat format, bool fullRange, int rowAlignment,
                                                            int planeAlignment, std::uint32_t cacheMode,
                                                            bool noPreAllocation, std::uint32_t flags, int rotation,
                                                            float fixedPointOffset, std::int32_t fixedPointInvalid) {
  return camera::SurfaceBuffer::create(J58ISPBufferAttributes(width, height, bottomExtension, rightExtension, format,
                                                              fullRange, rowAlignment, planeAlignment, cacheMode,
                                                              noPreAllocation, flags, rotation, fixedPointOffset,
                                                              fixedPointInvalid));
}

std::unique_ptr<camera::SurfaceBufferPool> J58ISPCreateCVBufferPool(
    int width, int height, int bottomExtension, int rightExtension, J58ISPFrameFormat format, int minimumBufferCount,
    bool fullRange, int rowAlignment, int planeAlignment, std::uint32_t cacheMode, bool noPreAllocation,
    std::uint32_t flags, int rotation, float fixedPointOffset, const std::string& name, std::int32_t fixedPointInvalid) {
  std::map<std::string, platform::Value> colour;
  const bool wide = (flags & kBufferFlagWideColor) != 0;
  const bool bt2020 = (flags & kBufferFlagBT2020) != 0;
  // Data pools are 8 rows high: their bytes are no picture.
  if (height != 8 && (wide || bt2020 || fullRange)) {
    if (fullRange) colour[kChromaLocationTopFieldKey] = "Center";
    if (wide || bt2020) {
      colour[kYCbCrMatrixKey] = fullRange ? "ITU-R 601" : "ITU-R 709";
      colour[kColorPrimariesKey] = wide ? "P3 D65" : "ITU-R 2020";
      colour[kTransferFunctionKey] = "ITU-R 709";
    }
  }
  auto pool = std::make_unique<camera::SurfaceBufferPool>(
      J58ISPBufferAttributes(width, height, bottomExtension, rightExtension, format, fullRange, rowAlignment,
                             planeAlignment, cacheMode, noPreAllocation, flags, rotation, fixedPointOffset,
                             fixedPointInvalid),
      minimumBufferCount);
  if (!pool->valid()) return nullptr;
  if (!name.empty()) pool->setName(name);
  pool->setBufferAttachments(std::move(colour));
  return pool;
}

void J58ISPGetYUVSBufferParamsForDataBufferSize(std::uint32_t size, std::uint32_t* width, std::uint32_t* height) {
  *width = size / 16 + (size % 16 != 0 ? 1 : 0);
  *height = 16;
}

namespace {

std::uint32_t truncated(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

int CalculateTotalCrop(double x0, double y0, double x1, double y1, double sx, double sy, double dx, double dy,
                       bool doubled, double cx, double cy, double cw, double ch, std::uint32_t* X, std::uint32_t* Y,
                       std::uint32_t* W, std::uint32_t* H) {
  const double rx = dx == 0 ? 1 : sx / dx;
  const double ry = dy == 0 ? 1 : sy / dy;
  const double m = doubled ? 2 : 1;
  *X = truncated(x0 + x1 + m * cx * rx);
  *Y = truncated(y0 + y1 + cy * ry);
  *W = truncated(cw * m * rx);
  *H = truncated(ch * ry);
  return 0;
}

}  // namespace J58ISP
