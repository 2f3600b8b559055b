#include "platform/passes/ZQBKivraPassPreparation.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace platform::passes {
namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct ReadCursor {
  const Data* bytes;
  std::size_t offset = 0;
};

cairo_status_t readPNG(void* closure, unsigned char* out, unsigned int length) {
  auto* cursor = static_cast<ReadCursor*>(closure);
  if (cursor->bytes->size() - cursor->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, cursor->bytes->data() + cursor->offset, length);
  cursor->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writePNG(void* closure, const unsigned char* in, unsigned int length) {
  auto* out = static_cast<Data*>(closure);
  out->insert(out->end(), in, in + length);
  return CAIRO_STATUS_SUCCESS;
}

Surface decode(const Data& png) {
  // A PNG starts with its 8-byte signature; anything else is not tried.
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < sizeof signature || std::memcmp(png.data(), signature, sizeof signature) != 0) return nullptr;
  ReadCursor cursor{&png};
  Surface surface(cairo_image_surface_create_from_png_stream(readPNG, &cursor));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

std::optional<Data> encode(cairo_surface_t* surface) {
  Data out;
  if (cairo_surface_write_to_png_stream(surface, writePNG, &out) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return out;
}

std::optional<double> number(const Value& value) { return value.isNumber() ? value.asDouble() : std::nullopt; }

std::optional<ZQBScreenSize> sizeFrom(const Value& value) {
  if (const auto* array = value.asArray(); array && array->size() == 2) {
    auto width = number((*array)[0]), height = number((*array)[1]);
    if (width && height) return ZQBScreenSize{*width, *height};
  } else if (const auto* object = value.asDictionary()) {
    auto width = number(object->get("width")), height = number(object->get("height"));
    if (width && height) return ZQBScreenSize{*width, *height};
  }
  return std::nullopt;
}

// The image names of the two sets the wrist shows, with the extension each comes in.
struct ImageName {
  const char* name;
  const char* extension;
  bool logoSet;
};
constexpr ImageName kImageNames[] = {{"background", "png", false}, {"strip", "png", false}, {"thumbnail", "png", false},
                                     {"footer", "png", false},     {"icon", "png", true},      {"logo", "png", true},
                                     {"artwork", "pdf", true}};

}  // namespace

double ZQBKivraScreenScale(const std::vector<std::optional<Value>>& scales) {
  double scale = 2.0;
  for (const auto& value : scales) {
    if (!value) continue;
    // The registry keeps the scale as a single-precision number.
    if (auto n = number(*value)) scale = static_cast<double>(static_cast<float>(*n));
  }
  return scale;
}

ZQBScreenSize ZQBKivraScreenSize(const std::vector<std::optional<Value>>& sizes) {
  ZQBScreenSize largest;
  for (const auto& value : sizes) {
    if (!value) continue;
    auto size = sizeFrom(*value);
    if (!size) continue;
    if (size->width > largest.width) largest.width = size->width;
    if (size->height > largest.height) largest.height = size->height;
  }
  return largest;
}

std::optional<ZQBScreenSize> ZQBImageSize(const Data& png) {
  auto surface = decode(png);
  if (!surface) return std::nullopt;
  return ZQBScreenSize{static_cast<double>(cairo_image_surface_get_width(surface.get())),
                       static_cast<double>(cairo_image_surface_get_height(surface.get()))};
}

std::optional<Data> ZQBCreateImageByCroppingTransparentPadding(const Data& png, double minimumAlpha) {
  auto surface = decode(png);
  if (!surface) return std::nullopt;
  cairo_surface_flush(surface.get());
  const int width = cairo_image_surface_get_width(surface.get());
  const int height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const auto format = cairo_image_surface_get_format(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  // Only an image with an alpha channel has padding to lose.
  if (format != CAIRO_FORMAT_ARGB32 || !data || width <= 0 || height <= 0) return std::nullopt;
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      if (static_cast<double>(row[x] >> 24) < minimumAlpha) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Wholly transparent, or nothing around it to take off.
  if (right < 0) return std::nullopt;
  if (left == 0 && top == 0 && right == width - 1 && bottom == height - 1) return std::nullopt;
  Surface cropped(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, right - left + 1, bottom - top + 1));
  cairo_t* cr = cairo_create(cropped.get());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, surface.get(), -left, -top);
  cairo_paint(cr);
  cairo_destroy(cr);
  return encode(cropped.get());
}

std::optional<Data> ZQBResizeImageToFit(const Data& png, double width, double height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  auto surface = decode(png);
  if (!surface) return std::nullopt;
  const double w = cairo_image_surface_get_width(surface.get());
  const double h = cairo_image_surface_get_height(surface.get());
  if (w <= width && h <= height) return std::nullopt;
  const double factor = std::min(width / w, height / h);
  const int newWidth = std::max(1, static_cast<int>(std::floor(w * factor)));
  const int newHeight = std::max(1, static_cast<int>(std::floor(h * factor)));
  Surface resized(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, newWidth, newHeight));
  cairo_t* cr = cairo_create(resized.get());
  cairo_scale(cr, newWidth / w, newHeight / h);
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  return encode(resized.get());
}

std::optional<Dictionary> ZQBSupportedBarcodeFromDataAccessor(const ZQBPass& pass) {
  const Dictionary content = pass.content();
  const auto* barcodes = content.get("barcodes").asArray();
  if (!barcodes) return std::nullopt;
  for (const auto& candidate : *barcodes) {
    const auto* barcode = candidate.asDictionary();
    if (!barcode || !barcode->get("message").asString()) continue;
    const auto format = barcode->get("format").asInt64();
    if (format && *format >= 1 && *format <= 3) return *barcode;
  }
  return std::nullopt;
}

ZQBPreparationReport ZQBPreparePassForKivra(ZQBPass& pass, const ZQBKivraDisplay& display, const std::string& suffix) {
  ZQBPreparationReport report;
  pass.flushLoadedImageSets();
  const std::string scale = "-" + std::to_string(std::max(1L, std::lround(display.scale))) + "x";
  for (const auto& image : kImageNames) {
    const std::string name = image.name;
    const std::string extension = std::string(".") + image.extension;
    for (const auto& candidate : {name + suffix + scale, name + suffix, name + scale, name}) {
      auto it = pass.files().find(candidate + extension);
      if (it == pass.files().end()) continue;
      pass.setPreparedImage(name + extension, it->second);
      report.picked.push_back(name + extension + "<-" + it->first);
      break;
    }
  }
  report.hadScreenSize = display.size.width > 0 && display.size.height > 0;
  if (report.hadScreenSize) {
    const auto& prepared = pass.preparedImages();
    if (auto logo = prepared.find("logo.png"); logo != prepared.end()) {
      if (auto cropped = ZQBCreateImageByCroppingTransparentPadding(logo->second, 1.0)) {
        pass.setPreparedImage("logo.png", std::move(*cropped));
        report.logoCropped = true;
      }
    }
    const double width = display.size.width * display.scale, height = display.size.height * display.scale;
    for (const auto& image : kImageNames) {
      if (!image.logoSet || std::strcmp(image.extension, "png") != 0) continue;
      const std::string file = std::string(image.name) + ".png";
      auto it = pass.preparedImages().find(file);
      if (it == pass.preparedImages().end()) continue;
      if (auto fitted = ZQBResizeImageToFit(it->second, width, height)) pass.setPreparedImage(file, std::move(*fitted));
    }
  }
  const Dictionary content = pass.content();
  if (const auto* barcode = content.get("barcode").asDictionary();
      barcode && barcode->get("format").asInt64() == ZQBBarcodeFormatOneDimensional) {
    if (auto replacement = ZQBSupportedBarcodeFromDataAccessor(pass)) {
      report.replacedBarcodeFormat = replacement->get("format").asInt64();
      pass.setPreparedBarcode(std::move(replacement));
    }
  }
  return report;
}

}  // namespace platform::passes
