/*
 * Renders square, rounded application icons and stores images as raw bitmap files that can be read
 * back without decoding. Both icon variants go through one drawing callback sized by
 * LIIconPixelSize. The bitmap writer and reader share the header offsets and the little
 * put32/get32 helpers, so a change of layout must be made in both and come with a new kVersion.
 */
#include "platform/ui/Imaging.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/Files.h"
#include "platform/ui/DrawnImage.h"

namespace platform::ui {

int LIIconPixelSize(int variant) {
  switch (variant) {
    case LIIconVariantSmall2x: return 58;
    case LIIconVariantSmall3x: return 87;
    default: return 0;
  }
}

std::shared_ptr<UIImage> LICreateIconForImage(const UIImage* image, int variant, unsigned options) {
  int side = LIIconPixelSize(variant);
  if (!image || side == 0 || image->pixelWidth() <= 0 || image->pixelHeight() <= 0) return nullptr;
  auto icon = drawnImage(side, side, 1.0, [&](cairo_t* cr) {
    roundedRectPath(cr, {0, 0, double(side), double(side)}, side * 0.225);
    cairo_clip(cr);
    // The larger ratio wins, so the image covers the square and the excess is clipped. A 100 by 50
    // image in a 58 pixel icon gives k = max(0.58, 1.16) = 1.16, so it is drawn 116 by 58 starting
    // at x = -29.
    double k = std::max(double(side) / image->pixelWidth(), double(side) / image->pixelHeight());
    double w = image->pixelWidth() * k, h = image->pixelHeight() * k;
    image->drawInRect(cr, {(side - w) / 2, (side - h) / 2, w, h});
    if (!(options & LIIconOptionPrecomposed)) {
      // The usual finish: a faint highlight over the upper half.
      cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, side / 2.0);
      cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.12);
      // A cairo gradient repeats its last stop past its end, so alpha 0 here leaves the lower half
      // unchanged although the paint covers the whole clip.
      cairo_pattern_add_color_stop_rgba(p, 1, 1, 1, 1, 0);
      cairo_set_source(cr, p);
      cairo_paint(cr);
      cairo_pattern_destroy(p);
    }
  });
  return icon;
}

namespace {
constexpr char kMagic[4] = {'R', 'V', 'D', 'D'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeader = 32;
constexpr std::uint32_t kMaxSide = 1 << 14;

// Copies with memcpy because the fields are raw bytes in a buffer. Neither helper checks bounds,
// so the caller must know that the buffer holds a full header.
void put32(Data& d, std::size_t at, std::uint32_t v) { std::memcpy(d.data() + at, &v, 4); }
std::uint32_t get32(const Data& d, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
}  // namespace

bool UIImageWriteMappedBitmap(const UIImage& image, const std::filesystem::path& path, unsigned flags) {
  if (flags != 0 || !image.surface()) return false;
  int w = image.pixelWidth(), h = image.pixelHeight();
  if (w <= 0 || h <= 0) return false;
  // Copy into ARGB32 whatever the source format.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image.surface(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::uint32_t stride = std::uint32_t(w) * 4;
  // Zero filling also sets the last four header bytes, which nothing below writes. A 58 by 58
  // image has stride 232 and takes 32 + 232 * 58 = 13488 bytes.
  Data out(kHeader + std::size_t(stride) * h, 0);
  std::memcpy(out.data(), kMagic, 4);
  put32(out, 4, kVersion);
  put32(out, 8, std::uint32_t(w));
  put32(out, 12, std::uint32_t(h));
  put32(out, 16, stride);
  double scale = image.scale();
  std::memcpy(out.data() + 20, &scale, 8);
  const unsigned char* px = cairo_image_surface_get_data(s);
  int srcStride = cairo_image_surface_get_stride(s);
  // Rows are copied one by one because cairo picks its own stride, while the file's rows are
  // packed.
  for (int y = 0; y < h; ++y) std::memcpy(out.data() + kHeader + std::size_t(y) * stride, px + std::size_t(y) * srcStride, stride);
  cairo_surface_destroy(s);
  return files::writeAtomically(path, out, files::DataProtection::None).ok();
}

std::shared_ptr<UIImage> UIImageReadMappedBitmap(const std::filesystem::path& path, unsigned flags) {
  if (flags != 0) return nullptr;
  auto bytes = files::readFile(path);
  if (!bytes) return nullptr;
  const Data& d = bytes.value();
  // The size test must come first: the header reads after it rely on those 32 bytes.
  if (d.size() < kHeader || std::memcmp(d.data(), kMagic, 4) != 0 || get32(d, 4) != kVersion) return nullptr;
  std::uint32_t w = get32(d, 8), h = get32(d, 12), stride = get32(d, 16);
  double scale;
  std::memcpy(&scale, d.data() + 20, 8);
  // Limiting the sides before multiplying keeps w * 4 within 32 bits: at most 16384 * 4 = 65536.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || stride != w * 4) return nullptr;
  if (d.size() != kHeader + std::size_t(stride) * h || !std::isfinite(scale) || scale <= 0) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* px = cairo_image_surface_get_data(s);
  int dstStride = cairo_image_surface_get_stride(s);
  for (std::uint32_t y = 0; y < h; ++y) std::memcpy(px + std::size_t(y) * dstStride, d.data() + kHeader + std::size_t(y) * stride, stride);
  // Cairo must be told that the pixels were changed behind its back, or it may draw from stale
  // state.
  cairo_surface_mark_dirty(s);
  auto img = std::make_shared<UIImage>(s, scale);
  cairo_surface_destroy(s);
  return img;
}

}  // namespace platform::ui
