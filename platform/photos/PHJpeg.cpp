#include "platform/photos/PHJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <jpeglib.h>
}

namespace platform::photos {
namespace {

constexpr const char* kDomain = "PHJpegErrorDomain";
constexpr const char* kXmpSignature = "http://ns.adobe.com/xap/1.0/";  // with its NUL, 29 bytes
constexpr std::size_t kXmpSignatureLength = 29;

Error jpegError(std::int64_t code, std::string what) { return Error::withDescription(kDomain, code, std::move(what)); }

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back
// to the setjmp of the call that met it. Only plain C state lives between the two.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}
void onMessage(j_common_ptr, int) {}

void setUpErrors(ErrorManager& manager) {
  jpeg_std_error(&manager.base);
  manager.base.error_exit = onError;
  manager.base.emit_message = onMessage;
  manager.message[0] = '\0';
}

// One decoded picture at the scale libjpeg chose, with the source's APP1 segments.
struct Decoded {
  int width = 0;
  int height = 0;
  int sourceWidth = 0;
  int sourceHeight = 0;
  Data rgb;
  std::vector<Data> app1;
};

// Decodes at 1/denominator (1, 2, 4 or 8) into RGB. False with the message on failure.
bool decode(const Data& jpeg, unsigned denominator, Decoded& out, std::string& failure, bool infoOnly) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  setUpErrors(errors);
  info.err = &errors.base;
  // Rows are written straight into out.rgb, which was sized before the first row.
  if (setjmp(errors.jump)) {
    failure = errors.message;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  out.sourceWidth = static_cast<int>(info.image_width);
  out.sourceHeight = static_cast<int>(info.image_height);
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) out.app1.emplace_back(m->data, m->data + m->data_length);
  }
  if (infoOnly) {
    out.width = out.sourceWidth;
    out.height = out.sourceHeight;
    jpeg_destroy_decompress(&info);
    return true;
  }
  info.out_color_space = JCS_RGB;
  info.scale_num = 1;
  info.scale_denom = denominator;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  const std::size_t stride = static_cast<std::size_t>(out.width) * 3;
  out.rgb.assign(stride * static_cast<std::size_t>(out.height), 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Area-averaging resample of RGB rows; every destination pixel averages the source
// pixels it covers, so a downscale does not alias.
Data resample(const Data& rgb, int width, int height, int toWidth, int toHeight) {
  Data out(static_cast<std::size_t>(toWidth) * static_cast<std::size_t>(toHeight) * 3);
  const double sx = static_cast<double>(width) / toWidth;
  const double sy = static_cast<double>(height) / toHeight;
  for (int y = 0; y < toHeight; ++y) {
    const int y0 = static_cast<int>(y * sy);
    const int y1 = std::max(y0 + 1, std::min(height, static_cast<int>(std::ceil((y + 1) * sy))));
    for (int x = 0; x < toWidth; ++x) {
      const int x0 = static_cast<int>(x * sx);
      const int x1 = std::max(x0 + 1, std::min(width, static_cast<int>(std::ceil((x + 1) * sx))));
      unsigned sum[3] = {0, 0, 0};
      for (int yy = y0; yy < y1; ++yy) {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(yy) * width + x0) * 3;
        for (int xx = x0; xx < x1; ++xx, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* q = out.data() + (static_cast<std::size_t>(y) * toWidth + x) * 3;
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

bool encode(const std::uint8_t* rgb, int width, int height, int quality, const std::vector<Data>& app1, Data& out,
            std::string& failure) {
  jpeg_compress_struct info;
  ErrorManager errors;
  setUpErrors(errors);
  info.err = &errors.base;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    failure = errors.message;
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (const Data& segment : app1) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, segment.data(), static_cast<unsigned>(segment.size()));
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(rgb + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out.assign(buffer, buffer + size);
  std::free(buffer);
  return true;
}

bool isXmp(const Data& segment) {
  return segment.size() >= kXmpSignatureLength && std::memcmp(segment.data(), kXmpSignature, kXmpSignatureLength) == 0;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string xmpPacket(const std::vector<PHFaceRegion>& faces, int width, int height) {
  std::string xml =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\""
      " xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\""
      " xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\">"
      "<mwg-rs:Regions rdf:parseType=\"Resource\">"
      "<mwg-rs:AppliedToDimensions stDim:w=\"" +
      std::to_string(width) + "\" stDim:h=\"" + std::to_string(height) +
      "\" stDim:unit=\"pixel\"/><mwg-rs:RegionList><rdf:Bag>";
  for (const PHFaceRegion& face : faces) {
    xml += "<rdf:li><rdf:Description mwg-rs:Type=\"Face\"><mwg-rs:Area stArea:x=\"" + number(face.centerX) +
           "\" stArea:y=\"" + number(face.centerY) + "\" stArea:w=\"" + number(face.width) + "\" stArea:h=\"" +
           number(face.height) + "\" stArea:unit=\"normalized\"/></rdf:Description></rdf:li>";
  }
  xml += "</rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions></rdf:Description></rdf:RDF></x:xmpmeta>"
         "<?xpacket end=\"w\"?>";
  return xml;
}

// The value of attribute `name` in `text` from `from` on, before `limit`.
std::optional<double> attribute(const std::string& text, const std::string& name, std::size_t from, std::size_t limit) {
  const std::string key = name + "=\"";
  const auto at = text.find(key, from);
  if (at == std::string::npos || at >= limit) return std::nullopt;
  const char* start = text.c_str() + at + key.size();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (end == start || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

Result<PHJpegInfo> jpegInfo(const Data& jpeg) {
  if (jpeg.size() < 4) return jpegError(1, "no JPEG data");
  Decoded decoded;
  std::string failure;
  if (!decode(jpeg, 1, decoded, failure, true)) return jpegError(1, "undecodable JPEG: " + failure);
  return PHJpegInfo{decoded.width, decoded.height, 3};
}

Result<Data> encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality) {
  if (!rgb || width <= 0 || height <= 0) return jpegError(2, "no picture to encode");
  Data out;
  std::string failure;
  if (!encode(rgb, width, height, quality, {}, out, failure)) return jpegError(2, "cannot encode: " + failure);
  return out;
}

Result<Data> resizedJPEGDataForWatch(const Data& jpeg, int maxPixelSize) {
  if (jpeg.size() < 4 || maxPixelSize <= 0) return jpegError(1, "no JPEG data");
  Decoded header;
  std::string failure;
  if (!decode(jpeg, 1, header, failure, true)) return jpegError(1, "undecodable JPEG: " + failure);
  const int longSide = std::max(header.sourceWidth, header.sourceHeight);
  int toWidth = header.sourceWidth;
  int toHeight = header.sourceHeight;
  if (longSide > maxPixelSize) {
    const double factor = static_cast<double>(maxPixelSize) / longSide;
    toWidth = std::max(1, static_cast<int>(std::lround(header.sourceWidth * factor)));
    toHeight = std::max(1, static_cast<int>(std::lround(header.sourceHeight * factor)));
  }
  // The smallest decode that still covers the target, so the resample only shrinks.
  unsigned denominator = 1;
  while (denominator < 8 && (header.sourceWidth + 2 * denominator - 1) / (2 * denominator) >= static_cast<unsigned>(toWidth) &&
         (header.sourceHeight + 2 * denominator - 1) / (2 * denominator) >= static_cast<unsigned>(toHeight)) {
    denominator *= 2;
  }
  Decoded decoded;
  if (!decode(jpeg, denominator, decoded, failure, false)) return jpegError(1, "undecodable JPEG: " + failure);
  const Data pixels = decoded.width == toWidth && decoded.height == toHeight
                          ? std::move(decoded.rgb)
                          : resample(decoded.rgb, decoded.width, decoded.height, toWidth, toHeight);
  Data out;
  if (!encode(pixels.data(), toWidth, toHeight, kWatchJpegQuality, decoded.app1, out, failure)) {
    return jpegError(2, "cannot encode: " + failure);
  }
  // The library's own bytes when they are smaller, but only when they are within the
  // limit too: the wrist device never gets a picture larger than its sizes.
  if (out.size() > jpeg.size() && longSide <= maxPixelSize) return jpeg;
  return out;
}

Result<std::vector<PHFaceRegion>> readFaceRegions(const Data& jpeg) {
  Decoded header;
  std::string failure;
  if (!decode(jpeg, 1, header, failure, true)) return jpegError(1, "undecodable JPEG: " + failure);
  std::vector<PHFaceRegion> faces;
  for (const Data& segment : header.app1) {
    if (!isXmp(segment)) continue;
    const std::string text(segment.begin() + kXmpSignatureLength, segment.end());
    if (text.find("mwg-rs:Regions") == std::string::npos) continue;
    for (auto at = text.find("mwg-rs:Type=\"Face\""); at != std::string::npos;
         at = text.find("mwg-rs:Type=\"Face\"", at + 1)) {
      const auto limit = text.find("</rdf:Description>", at);
      auto x = attribute(text, "stArea:x", at, limit), y = attribute(text, "stArea:y", at, limit);
      auto w = attribute(text, "stArea:w", at, limit), h = attribute(text, "stArea:h", at, limit);
      if (x && y && w && h) faces.push_back({*x, *y, *w, *h});
    }
    if (!faces.empty()) break;
  }
  return faces;
}

Result<Data> addFaceRegions(const Data& jpeg, const std::vector<PHFaceRegion>& faces) {
  if (faces.empty()) return jpeg;
  auto existing = readFaceRegions(jpeg);
  if (!existing.ok()) return existing.error();
  if (!existing->empty()) return jpeg;

  jpeg_decompress_struct in;
  jpeg_compress_struct out;
  // One error manager for both: a failure on either side jumps back to the same place.
  ErrorManager errors;
  setUpErrors(errors);
  in.err = &errors.base;
  out.err = &errors.base;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool outMade = false;
  const std::string packet = [&] {
    auto info = jpegInfo(jpeg);
    const int w = info.ok() ? info->width : 0, h = info.ok() ? info->height : 0;
    return std::string(kXmpSignature, kXmpSignatureLength) + xmpPacket(faces, w, h);
  }();
  if (packet.size() > 65533) return jpegError(3, "too many faces for one segment");
  std::string failure;
  if (setjmp(errors.jump)) {
    failure = errors.message;
    if (outMade) jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return jpegError(3, "cannot copy the picture: " + failure);
  }
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_save_markers(&in, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&in, JPEG_COM, 0xFFFF);
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  jpeg_create_compress(&out);
  outMade = true;
  jpeg_mem_dest(&out, &buffer, &size);
  jpeg_copy_critical_parameters(&in, &out);
  jpeg_write_coefficients(&out, coefficients);
  for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next) {
    jpeg_write_marker(&out, m->marker, m->data, m->data_length);
  }
  jpeg_write_marker(&out, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(packet.data()),
                    static_cast<unsigned>(packet.size()));
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  jpeg_finish_decompress(&in);
  jpeg_destroy_decompress(&in);
  Data result(buffer, buffer + size);
  std::free(buffer);
  return result;
}

}  // namespace platform::photos
