// Pixel buffers: planes, extended pixels, locking and scaling.
#include <gtest/gtest.h>

#include "platform/ui/PixelBuffer.h"

namespace platform::ui {
namespace {

// With 6 extra columns and 4 extra rows, a 10 by 8 picture has a 16 by 12 luma plane. The chroma
// plane halves that to 8 by 6, yet still takes 16 bytes a row because each of its pixels is a pair
// of bytes.
TEST(PixelBufferTest, PlanesCoverTheExtendedExtentAndNeedALock) {
  GraphicsPixelBufferAttributes attrs;
  attrs.bitmapContextCompatible = true;
  attrs.cacheMode = 1280;
  attrs.extendedPixelsRight = 6;
  attrs.extendedPixelsBottom = 4;
  auto b = GraphicsPixelBuffer::create(10, 8, GraphicsPixelFormat420BiPlanarFullRange, attrs);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->isPlanar());
  EXPECT_EQ(b->planeCount(), 2u);
  EXPECT_EQ(b->widthOfPlane(0), 16u);
  EXPECT_EQ(b->heightOfPlane(0), 12u);
  EXPECT_EQ(b->widthOfPlane(1), 8u);
  EXPECT_EQ(b->heightOfPlane(1), 6u);
  EXPECT_EQ(b->bytesPerRowOfPlane(1), 16u);
  // An index past the last plane reads as zero width, not as a failure.
  EXPECT_EQ(b->widthOfPlane(2), 0u);
  EXPECT_EQ(b->baseAddressOfPlane(1), nullptr);
  ASSERT_TRUE(b->lockBaseAddress(true));
  EXPECT_EQ(b->baseAddressOfPlane(0), nullptr);  // read-only: no writable address
  // The const overload is what a read-only lock opens, hence as_const.
  EXPECT_NE(std::as_const(*b).baseAddressOfPlane(0), nullptr);
  b->unlockBaseAddress();
  b->lockFailsForTesting = true;
  EXPECT_FALSE(b->lockBaseAddress(true));

  // Refused in turn: a zero width, an odd width of 9 with 875704422, the format number 1, and a
  // width of 32768. The 9 by 7 buffer after the loop shows that 32BGRA takes odd sizes.
  for (auto [w, h, f] : {std::tuple{0, 8, 875704422u}, std::tuple{9, 8, 875704422u}, std::tuple{8, 8, 1u},
                         std::tuple{1 << 15, 2, 1111970369u}}) {
    EXPECT_EQ(GraphicsPixelBuffer::create(w, h, f), nullptr) << w << "x" << h;
  }
  EXPECT_NE(GraphicsPixelBuffer::create(9, 7, GraphicsPixelFormat32BGRA), nullptr);
}

TEST(PixelBufferTest, TransferScalesThePictureIntoTheTopLeft) {
  auto src = GraphicsPixelBuffer::create(4, 4, GraphicsPixelFormat420BiPlanarFullRange);
  GraphicsPixelBufferAttributes attrs;
  attrs.extendedPixelsRight = 2;
  attrs.extendedPixelsBottom = 2;
  auto dst = GraphicsPixelBuffer::create(2, 2, GraphicsPixelFormat420BiPlanarFullRange, attrs);
  ASSERT_TRUE(src && dst);
  ASSERT_TRUE(src->lockBaseAddress(false));
  std::uint8_t* y = src->baseAddressOfPlane(0);
  // Each 2 by 2 block holds one value, so halving the picture must give exactly 10, 30 and 200
  // below, with no rounding to allow for.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) y[r * 4 + c] = std::uint8_t(r < 2 ? (c < 2 ? 10 : 30) : 200);
  src->unlockBaseAddress();
  GraphicsPixelTransferSession session;
  ASSERT_TRUE(session.transfer(*src, *dst));
  ASSERT_TRUE(dst->lockBaseAddress(true));
  const std::uint8_t* out = std::as_const(*dst).baseAddressOfPlane(0);
  std::size_t row = dst->bytesPerRowOfPlane(0);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 30);
  EXPECT_EQ(out[row], 200);
  EXPECT_EQ(out[2], 0);  // the extended pixels stay as they were
  // Rows 0 and 1 are the picture, so row 2 is the first extended one.
  EXPECT_EQ(out[2 * row], 0);
  dst->unlockBaseAddress();

  // The sizes fit here, so the differing pixel format is what fails the transfer.
  auto other = GraphicsPixelBuffer::create(2, 2, GraphicsPixelFormat32BGRA);
  EXPECT_FALSE(session.transfer(*src, *other));
  // When the destination cannot be locked, the source must not be left locked either.
  dst->lockFailsForTesting = true;
  EXPECT_FALSE(session.transfer(*src, *dst));
  EXPECT_FALSE(src->isLocked());
}

}  // namespace
}  // namespace platform::ui
