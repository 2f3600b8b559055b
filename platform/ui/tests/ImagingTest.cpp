// App icons and the bitmap file.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <fstream>

#include "platform/ui/Imaging.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// Builds a test image of w by h pixels, premultiplied as cairo's ARGB32 requires. Every third
// diagonal is half transparent and the rest opaque. Adding x makes neighbouring columns differ;
// from x = 16 the blue byte carries into green (0xF0 + 16 = 0x100), but alpha stays 0xFF.
std::shared_ptr<UIImage> checker(int w, int h, double scale) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(s);
  auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
  // Cairo gives the stride in bytes and may pad rows, so index by stride in 32-bit steps, not by
  // w.
  int stride = cairo_image_surface_get_stride(s) / 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[y * stride + x] = (x + y) % 3 == 0 ? 0x80400020u : 0xFF10C0F0u + x;
  cairo_surface_mark_dirty(s);
  auto img = std::make_shared<UIImage>(s, scale);
  // Drops only this function's reference; the image has to hold its own to outlive it.
  cairo_surface_destroy(s);
  return img;
}

// Returns the raw premultiplied pixel, alpha in the top byte. Nothing checks x and y, so they must
// lie inside the image.
std::uint32_t pixelAt(const UIImage& img, int x, int y) {
  cairo_surface_flush(img.surface());
  auto* px = cairo_image_surface_get_data(img.surface());
  std::uint32_t v;
  std::memcpy(&v, px + y * cairo_image_surface_get_stride(img.surface()) + x * 4, 4);
  return v;
}

TEST(ImagingTest, BitmapFilesRoundTripExactlyAndRefuseDamage) {
  AppDriver d;
  auto img = checker(7, 5, 3);
  auto path = d.deviceRoot() / "org.example.app.rivudede";
  ASSERT_TRUE(UIImageWriteMappedBitmap(*img, path));
  auto back = UIImageReadMappedBitmap(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->scale(), 3);
  ASSERT_EQ(back->pixelWidth(), 7);
  ASSERT_EQ(back->pixelHeight(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(pixelAt(*back, x, y), pixelAt(*img, x, y)) << x << "," << y;
  EXPECT_FALSE(UIImageWriteMappedBitmap(*img, path, 1));
  EXPECT_EQ(UIImageReadMappedBitmap(path, 1), nullptr);

  std::ifstream in(path, std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), {});
  // Each call changes a fresh copy of the good bytes, so damage never adds up. The temporary
  // stream closes at the end of its statement, before the file is read back.
  auto damaged = [&](auto change) {
    std::string s = good;
    change(s);
    auto p = d.deviceRoot() / "damaged.rivudede";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
    return UIImageReadMappedBitmap(p);
  };
  auto set32 = [](std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); };
  EXPECT_EQ(damaged([](std::string& s) { s.resize(s.size() - 1); }), nullptr);
  EXPECT_EQ(damaged([](std::string& s) { s.resize(10); }), nullptr);
  EXPECT_EQ(damaged([](std::string& s) { s[0] = 'X'; }), nullptr);
  // At four bytes a pixel this width needs 2^32 bytes a row, which wraps to 0 in 32-bit
  // arithmetic.
  EXPECT_EQ(damaged([&](std::string& s) { set32(s, 8, 0x40000000u); }), nullptr);   // width beyond the data
  EXPECT_EQ(damaged([&](std::string& s) { set32(s, 16, 0xFFFFFFFFu); }), nullptr);  // row length
  EXPECT_EQ(damaged([](std::string& s) { std::memset(s.data() + 20, 0, 8); }), nullptr);  // scale 0
  EXPECT_EQ(UIImageReadMappedBitmap(d.deviceRoot() / "missing.rivudede"), nullptr);
}

TEST(ImagingTest, IconsFillTheVariantsRoundedSquare) {
  // Twice as wide as high: fitted whole into 58 it would be 58 by 29, leaving the top edge empty.
  // No source pixel has zero alpha, so zero in the icon means nothing was drawn there.
  auto wide = checker(40, 20, 1);
  for (auto [variant, side] : {std::pair{47, 58}, std::pair{48, 87}}) {
    SCOPED_TRACE(variant);
    auto icon = LICreateIconForImage(wide.get(), variant, LIIconOptionPrecomposed);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->pixelWidth(), side);
    EXPECT_EQ(icon->pixelHeight(), side);
    EXPECT_EQ(pixelAt(*icon, 0, 0) >> 24, 0u);                 // the corner is cut
    EXPECT_NE(pixelAt(*icon, side / 2, 1) >> 24, 0u);  // the image reaches the top edge
    EXPECT_NE(pixelAt(*icon, 1, side / 2) >> 24, 0u);  // and the sides
  }
  EXPECT_EQ(LICreateIconForImage(wide.get(), 12), nullptr);
  EXPECT_EQ(LICreateIconForImage(nullptr, 47), nullptr);
}

}  // namespace
}  // namespace platform::ui
