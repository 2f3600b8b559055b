// The device layer's pixel buffers and pools for each frame format, and the two geometry
// helpers of a frame's metadata.
//
// Contract:
// - The pixel format follows the frame format (J58ISPPixelFormatForFrameFormat); flag
//   bits 4 to 11 taken together choose a Bayer order, bit 10 (0x400) takes the surfaces
//   from reserve memory, bit 11 (0x800) marks the extended pixels filled.
// - A pool's buffers carry colour attachments when flag bit 4 (wide colour) or bit 5
//   (BT.2020) or full range is set, unless the pool is 8 rows high (a data pool).
// - Creation answers null on any failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/camera/SurfaceBuffer.h"

namespace J58ISP {

// A buffer's pixel layout as the firmware names it; J58ISPPixelFormatForFrameFormat gives the
// pixel format made for each.
using J58ISPFrameFormat = std::uint32_t;

inline constexpr std::uint32_t kBufferFlagWideColor = 0x10;
inline constexpr std::uint32_t kBufferFlagBT2020 = 0x20;
inline constexpr std::uint32_t kBufferFlagReserveMemory = 0x400;
inline constexpr std::uint32_t kBufferFlagExtendedPixelsFilled = 0x800;

// The colour attachments' keys and values.
inline constexpr const char* kChromaLocationTopFieldKey = "ChromaLocationTopField";
inline constexpr const char* kYCbCrMatrixKey = "YCbCrMatrix";
inline constexpr const char* kColorPrimariesKey = "ColorPrimaries";
inline constexpr const char* kTransferFunctionKey = "TransferFunction";

std::uint32_t J58ISPPixelFormatForFrameFormat(J58ISPFrameFormat format, bool fullRange, std::uint32_t flags);

// The attributes both creation functions give a buffer; a fixed-point invalid value of -1
// is none.
platform::camera::SurfaceBufferAttributes J58ISPBufferAttributes(int width, int height, int bottomExtension,
                                                                 int rightExtension, J58ISPFrameFormat format, bool fullRange,
                                                                 int rowAlignment, int planeAlignment, std::uint32_t cacheMode,
                                                                 bool noPreAllocation, std::uint32_t flags, int rotation,
                                                                 float fixedPointOffset, std::int32_t fixedPointInvalid);

std::shared_ptr<platform::camera::SurfaceBuffer> J58ISPCreateCVBuffer(int width, int height, int bottomExtension,
                                                                      int rightExtension, J58ISPFrameFormat format,
                                                                      bool fullRange, int rowAlignment, int planeAlignment,
                                                                      std::uint32_t cacheMode, bool noPreAllocation,
                                                                      std::uint32_t flags, int rotation,
                                                                      float fixedPointOffset, std::int32_t fixedPointInvalid);

// The pool with its buffers made up front.
std::unique_ptr<platform::camera::SurfaceBufferPool> J58ISPCreateCVBufferPool(
    int width, int height, int bottomExtension, int rightExtension, J58ISPFrameFormat format, int minimumBufferCount,
    bool fullRange, int rowAlignment, int planeAlignment, std::uint32_t cacheMode, bool noPreAllocation,
    std::uint32_t flags, int rotation, float fixedPointOffset, const std::string& name, std::int32_t fixedPointInvalid);

// The packed 4:2:2 shape that carries a data block of `size` bytes: 16 rows of
// size / 16 pixels, rounded up.
void J58ISPGetYUVSBufferParamsForDataBufferSize(std::uint32_t size, std::uint32_t* width, std::uint32_t* height);

// The sensor crop behind a scaled output, each result truncated to 32 bits unsigned.
int CalculateTotalCrop(double x0, double y0, double x1, double y1, double sx, double sy, double dx, double dy,
                       bool doubled, double cx, double cy, double cw, double ch, std::uint32_t* X, std::uint32_t* Y,
                       std::uint32_t* W, std::uint32_t* H);

}  // namespace J58ISP
