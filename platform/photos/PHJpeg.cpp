/*
 * Reads, writes, shrinks and tags JPEG pictures in memory through libjpeg. The public functions
 * share two wrappers, decode and encode, which turn libjpeg's fatal errors into a false return
 * with a message, and the public functions turn that into an Error. Shrinking for the watch reads
 * the header, decodes at a reduced scale, averages down to the exact size, turns the pixels
 * upright and encodes again with the APP1 metadata. Adding face regions does no re-encoding: it
 * maps the faces from the shown picture to the stored pixels and splices one XMP segment into the
 * original bytes. Reading faces searches for the same attribute spelling that the writer produces.
 */
#include "platform/photos/PHJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

extern "C" {
#include <jpeglib.h>
}

namespace platform::photos {
namespace {

constexpr const char* kDomain = "PHJpegErrorDomain";
constexpr const char* kXmpSignature = "http://ns.adobe.com/xap/1.0/";  // with its NUL, 29 bytes
// The count includes the literal's terminating NUL, which is part of the signature in the file.
// That is why it is compared and copied with an explicit length and not as a C string.
constexpr std::size_t kXmpSignatureLength = 29;

// Code 1 goes with input that cannot be read or sized, 2 with encoding, and 3 with placing the
// face segment.
Error jpegError(std::int64_t code, std::string what) { return Error::withDescription(kDomain, code, std::move(what)); }

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back
// to the setjmp of the call that met it. Only plain C state lives between the two.
struct ErrorManager {
  // Must stay the first member: libjpeg hands back a pointer to this part, and onError casts it to
  // the whole ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}
// Warnings and trace messages are dropped. libjpeg reports truncated picture data as a warning, so
// such a file can still decode successfully, with filler where data is missing.
void onMessage(j_common_ptr, int) {}

void setUpErrors(ErrorManager& manager) {
  // This fills in the whole table of handlers, so the two replacements have to come after it.
  jpeg_std_error(&manager.base);
  manager.base.error_exit = onError;
  manager.base.emit_message = onMessage;
  manager.message[0] = '\0';
}

// One decoded picture at the scale libjpeg chose, with the source's APP1 segments.
struct Decoded {
  int width = 0;
  int height = 0;
  // The size of the file's own picture whatever the scale, while width and height describe rgb.
  // Decoding 1001 pixels at 1/4 gives a sourceWidth of 1001 and a width of 251.
  int sourceWidth = 0;
  int sourceHeight = 0;
  // Rows are packed at three bytes a pixel with no padding. A header-only read leaves this empty.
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
  // Comes after setjmp because creating the object can already raise a fatal error, which needs a
  // valid place to jump to.
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  // Has to be asked for before the header is read, or libjpeg skips the APP1 segments. 0xFFFF is
  // above the longest possible payload, so none is cut short.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  out.sourceWidth = static_cast<int>(info.image_width);
  out.sourceHeight = static_cast<int>(info.image_height);
  // The saved markers belong to libjpeg and go away with jpeg_destroy_decompress, hence the
  // copies. They keep their order in the file.
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) out.app1.emplace_back(m->data, m->data + m->data_length);
  }
  if (infoOnly) {
    out.width = out.sourceWidth;
    out.height = out.sourceHeight;
    jpeg_destroy_decompress(&info);
    return true;
  }
  // The three-byte stride below rests on this. libjpeg expands grey pictures to RGB, but it has no
  // conversion from CMYK, so such a picture fails here although its header can be read.
  info.out_color_space = JCS_RGB;
  info.scale_num = 1;
  info.scale_denom = denominator;
  // A picture decoded smaller is made smaller still by the resample, which averages
  // away what smooth chroma upsampling would add; the plain upsampling is the quicker.
  if (denominator > 1) info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&info);
  // The output size is known once decompression has started. libjpeg rounds it up, which the
  // choice of denominator in resizedJPEGDataForWatch reproduces.
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  const std::size_t stride = static_cast<std::size_t>(out.width) * 3;
  out.rgb.assign(stride * static_cast<std::size_t>(out.height), 0);
  while (info.output_scanline < info.output_height) {
    // libjpeg advances output_scanline as it delivers rows, so it serves as both loop counter and
    // row index.
    JSAMPROW row = out.rgb.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Area-averaging resample of RGB rows; every destination pixel averages the source
// pixels it covers, so a downscale does not alias. The spans are worked out once per
// column and row, and the average is a multiplication by a reciprocal.
Data resample(const Data& rgb, int width, int height, int toWidth, int toHeight) {
  Data out(static_cast<std::size_t>(toWidth) * static_cast<std::size_t>(toHeight) * 3);
  const auto spans = [](int from, int to) {
    std::vector<std::pair<int, int>> s(static_cast<std::size_t>(to));
    // Spans are half-open source ranges rounded outwards, so neighbours may share a pixel. From 5
    // to 2 the scale is 2.5 and the spans are 0 to 3 and 2 to 5, with pixel 2 in both. The a + 1
    // keeps a span from being empty, which would leave nothing to average.
    const double scale = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
      const int a = static_cast<int>(i * scale);
      const int b = std::max(a + 1, std::min(from, static_cast<int>(std::ceil((i + 1) * scale))));
      s[static_cast<std::size_t>(i)] = {a, b};
    }
    return s;
  };
  const auto xs = spans(width, toWidth), ys = spans(height, toHeight);
  int widest = 1, tallest = 1;
  for (const auto& [a, b] : xs) widest = std::max(widest, b - a);
  for (const auto& [c, d] : ys) tallest = std::max(tallest, d - c);
  // The largest number of source pixels behind one output pixel, and so the last index the
  // reciprocal table needs.
  const int maxCount = widest * tallest;
  // sum * reciprocal[n] >> 16 is sum / n, rounded; 255 * n * (65536 / n) stays in 32 bits.
  std::vector<std::uint32_t> reciprocal(static_cast<std::size_t>(maxCount) + 1, 0);
  for (int n = 1; n <= maxCount; ++n) reciprocal[static_cast<std::size_t>(n)] = (65536u + n / 2) / static_cast<unsigned>(n);
  // Separable: each source row is summed across its column spans once (kept in a ring
  // of the rows an output row can span), then the rows of each output row are added.
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  const std::size_t outStride = static_cast<std::size_t>(toWidth) * 3;
  // Source row yy is kept in slot yy % tallest. An output row needs at most tallest consecutive
  // rows, so they fall into different slots and do not overwrite each other. ringRow tells which
  // source row a slot holds, with -1 for none yet.
  std::vector<std::uint32_t> ring(static_cast<std::size_t>(tallest) * outStride);
  std::vector<int> ringRow(static_cast<std::size_t>(tallest), -1);
  std::vector<std::uint32_t> sums(outStride), recip(outStride);
  int recipHeight = -1;
  for (int y = 0; y < toHeight; ++y) {
    const auto [y0, y1] = ys[static_cast<std::size_t>(y)];
    for (int yy = y0; yy < y1; ++yy) {
      const std::size_t slot = static_cast<std::size_t>(yy % tallest);
      // A row shared with the previous output row is already summed. When 5 rows become 2, the
      // second output row reuses row 2 and sums just rows 3 and 4.
      if (ringRow[slot] == yy) continue;
      ringRow[slot] = yy;
      std::uint32_t* h = ring.data() + slot * outStride;
      const std::uint8_t* row = rgb.data() + static_cast<std::size_t>(yy) * stride;
      for (int x = 0; x < toWidth; ++x, h += 3) {
        const auto [x0, x1] = xs[static_cast<std::size_t>(x)];
        const std::uint8_t* p = row + static_cast<std::size_t>(x0) * 3;
        if (x1 - x0 == 2) {  // the usual span once libjpeg has scaled
          h[0] = p[0] + p[3];
          h[1] = p[1] + p[4];
          h[2] = p[2] + p[5];
          continue;
        }
        std::uint32_t s0 = 0, s1 = 0, s2 = 0;
        for (const std::uint8_t* end = row + static_cast<std::size_t>(x1) * 3; p < end; p += 3) {
          s0 += p[0];
          s1 += p[1];
          s2 += p[2];
        }
        h[0] = s0;
        h[1] = s1;
        h[2] = s2;
      }
    }
    // The reciprocals depend on the column span and the row span's height, so they are rebuilt
    // when that height changes. From 5 rows to 3 the heights are 2, 3 and 2. The value is stored
    // once per colour byte so that the averaging loops can run over plain bytes.
    if (y1 - y0 != recipHeight) {
      recipHeight = y1 - y0;
      for (int x = 0; x < toWidth; ++x) {
        const auto [x0, x1] = xs[static_cast<std::size_t>(x)];
        const std::uint32_t r = reciprocal[static_cast<std::size_t>(recipHeight * (x1 - x0))];
        recip[static_cast<std::size_t>(x) * 3] = recip[static_cast<std::size_t>(x) * 3 + 1] =
            recip[static_cast<std::size_t>(x) * 3 + 2] = r;
      }
    }
    std::uint8_t* q = out.data() + static_cast<std::size_t>(y) * outStride;
    const std::uint32_t* first = ring.data() + static_cast<std::size_t>(y0 % tallest) * outStride;
    const std::uint32_t* r = recip.data();
    // Two rows can be added and averaged in one go, without the intermediate sums.
    if (y1 - y0 == 2) {
      const std::uint32_t* second = ring.data() + static_cast<std::size_t>((y0 + 1) % tallest) * outStride;
      for (std::size_t i = 0; i < outStride; ++i)
        q[i] = static_cast<std::uint8_t>(((first[i] + second[i]) * r[i] + 32768) >> 16);
      continue;
    }
    // Starting from a copy of the first row overwrites what the last output row left in sums. A
    // span of one row then skips the loop below.
    std::copy(first, first + outStride, sums.begin());
    for (int yy = y0 + 1; yy < y1; ++yy) {
      const std::uint32_t* h = ring.data() + static_cast<std::size_t>(yy % tallest) * outStride;
      for (std::size_t i = 0; i < outStride; ++i) sums[i] += h[i];
    }
    // Adding 32768, half of 65536, rounds to the nearest value. Four pixels summing to 43 use the
    // reciprocal 16384: 43 * 16384 + 32768 = 737280, and shifted right by 16 that is 11, for
    // 10.75.
    for (std::size_t i = 0; i < outStride; ++i) q[i] = static_cast<std::uint8_t>((sums[i] * r[i] + 32768) >> 16);
  }
  return out;
}

// Compresses packed RGB rows and writes the given APP1 payloads ahead of the picture data. Out is
// filled on success alone.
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
  // libjpeg allocates this buffer and replaces it as the output grows. The caller owns it, and the
  // pointer and size are final after jpeg_finish_compress.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also set a quality of their
  // own, so the wanted quality comes after them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts extra markers between the start of compression and the first row, so this loop
  // cannot move below the next one.
  for (const Data& segment : app1) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, segment.data(), static_cast<unsigned>(segment.size()));
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    // The row type is not const, but the compressor just reads from it.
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
  // The size test comes first, so that memcmp does not read past a short segment.
  return segment.size() >= kXmpSignatureLength && std::memcmp(segment.data(), kXmpSignature, kXmpSignatureLength) == 0;
}

// Where the orientation value of an "Exif" APP1 segment lies, and whether the TIFF data
// is big-endian; none when the segment holds no readable orientation entry.
struct OrientationAt {
  // Counted from the start of the segment, including the six bytes before the TIFF data, so
  // callers can index the segment directly.
  std::size_t offset = 0;
  bool bigEndian = false;
};
std::optional<OrientationAt> findOrientation(const Data& segment) {
  constexpr std::size_t kTiff = 6;  // after "Exif\0\0"
  // Eight bytes more than the identifier, because the byte order, the number 42 and the directory
  // offset are read without further checks.
  if (segment.size() < kTiff + 8 || std::memcmp(segment.data(), "Exif\0\0", 6) != 0) return std::nullopt;
  const std::uint8_t* t = segment.data() + kTiff;
  const std::size_t size = segment.size() - kTiff;
  bool big = false;
  if (t[0] == 'M' && t[1] == 'M') {
    big = true;
  } else if (!(t[0] == 'I' && t[1] == 'I')) {
    return std::nullopt;
  }
  // Neither reader checks bounds; the size tests before each use do that.
  const auto u16 = [&](std::size_t at) -> unsigned {
    return big ? (t[at] << 8) | t[at + 1] : t[at] | (t[at + 1] << 8);
  };
  // Returned in 64 bits so that adding to an offset near 0xFFFFFFFF cannot wrap round and pass the
  // size tests below.
  const auto u32 = [&](std::size_t at) -> std::uint64_t {
    return big ? (std::uint64_t{t[at]} << 24) | (t[at + 1] << 16) | (t[at + 2] << 8) | t[at + 3]
               : t[at] | (t[at + 1] << 8) | (t[at + 2] << 16) | (std::uint64_t{t[at + 3]} << 24);
  };
  // 42 is the fixed number that follows the byte order mark in a TIFF header; reading it also
  // confirms the byte order.
  if (u16(2) != 42) return std::nullopt;
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > size) return std::nullopt;
  const unsigned entries = u16(static_cast<std::size_t>(ifd));
  for (unsigned i = 0; i < entries; ++i) {
    // A directory is a two-byte count followed by entries of 12 bytes. The count comes from the
    // file, so the end of each entry is tested before it is read.
    const std::uint64_t entry = ifd + 2 + 12ull * i;
    if (entry + 12 > size) return std::nullopt;
    const auto e = static_cast<std::size_t>(entry);
    // An entry holds a tag, a type, a count and a value at offsets 0, 2, 4 and 8. Tag 0x0112 is
    // the orientation and type 3 a 16-bit number, which is small enough to lie in the entry itself
    // and not behind an offset.
    if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) >= 1) return OrientationAt{kTiff + e + 8, big};
  }
  return std::nullopt;
}

int orientationOf(const std::vector<Data>& app1) {
  // The first segment with an orientation entry decides. A value outside 1 to 8 counts as 1, and
  // so does a picture without an entry.
  for (const Data& segment : app1) {
    if (auto at = findOrientation(segment)) {
      const std::uint8_t* v = segment.data() + at->offset;
      const int value = at->bigEndian ? (v[0] << 8) | v[1] : v[0] | (v[1] << 8);
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

// A big-endian EXIF segment with the orientation alone.
Data exifWithOrientation(int orientation) {
  // The directory starts at TIFF offset 8 and holds one entry at 10, whose value begins at 18.
  // findOrientation therefore reports 6 + 18 = 24 for this segment, where the orientation follows
  // a zero high byte.
  Data d = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
            0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
  return d;
}

// The pixels turned as the orientation says, so that they are stored as shown.
Data upright(const Data& rgb, int width, int height, int orientation, int& outWidth, int& outHeight) {
  // Orientations 5 to 8 swap the axes, so width and height change places.
  outWidth = orientation >= 5 ? height : width;
  outHeight = orientation >= 5 ? width : height;
  Data out(rgb.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int tx = x, ty = y;
      // Maps a stored pixel to its place in the shown picture. With orientation 6 and a stored
      // size of 4 x 2, the pixel (0, 0) goes to (1, 0), the top right corner of the 2 x 4 result.
      switch (orientation) {
        case 2: tx = width - 1 - x; break;
        case 3: tx = width - 1 - x; ty = height - 1 - y; break;
        case 4: ty = height - 1 - y; break;
        case 5: tx = y; ty = x; break;
        case 6: tx = height - 1 - y; ty = x; break;
        case 7: tx = height - 1 - y; ty = width - 1 - x; break;
        case 8: tx = y; ty = width - 1 - x; break;
        default: break;
      }
      const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      std::uint8_t* q = out.data() + (static_cast<std::size_t>(ty) * outWidth + tx) * 3;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  }
  return out;
}

// A point of the picture as shown mapped back to the stored pixels' frame (the inverse of
// the orientation's transform, for a stored size w x h).
std::pair<double, double> toStored(int orientation, double x, double y, double w, double h) {
  // These are points on a continuous plane and not pixel indexes, so the far edge is w, not w - 1.
  // With orientation 6 and a stored size of 4 x 2, the shown corner (2, 0) maps back to (0, 0). A
  // change to the cases in upright needs the matching inverse here.
  switch (orientation) {
    case 2: return {w - x, y};
    case 3: return {w - x, h - y};
    case 4: return {x, h - y};
    case 5: return {y, x};
    case 6: return {y, h - x};
    case 7: return {w - y, h - x};
    case 8: return {w - y, x};
    default: return {x, y};
  }
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// Width and height are those of the stored pixels, the frame the regions are given in.
// readFaceRegions matches this text literally, so the prefixes, the double quotes and the
// attribute form must change in both places together.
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
    // The type comes before the area because the reader looks from the type forward to the closing
    // Description tag for the four numbers.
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
  // The equals sign and quote are part of the key, so a longer attribute name that begins the same
  // way does not match.
  const std::string key = name + "=\"";
  const auto at = text.find(key, from);
  // A match at or past the limit belongs to a later element. When the closing tag was not found
  // the limit is npos, and the rest of the text is searched.
  if (at == std::string::npos || at >= limit) return std::nullopt;
  const char* start = text.c_str() + at + key.size();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  // An end equal to start means that no number was read. The finite test is needed because strtod
  // also accepts words such as nan and inf.
  if (end == start || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

Result<PHJpegInfo> jpegInfo(const Data& jpeg) {
  if (jpeg.size() < 4) return jpegError(1, "no JPEG data");
  Decoded decoded;
  std::string failure;
  // A header-only read, so a picture whose pixel data is damaged further on still gives its size
  // and orientation. The size is that of the stored pixels, before any turning.
  if (!decode(jpeg, 1, decoded, failure, true)) return jpegError(1, "undecodable JPEG: " + failure);
  return PHJpegInfo{decoded.width, decoded.height, 3, orientationOf(decoded.app1)};
}

Result<Data> encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality, int orientation) {
  // The caller must supply width * height * 3 bytes; the pointer is tested for null but the length
  // cannot be checked here.
  if (!rgb || width <= 0 || height <= 0) return jpegError(2, "no picture to encode");
  if (orientation < 1 || orientation > 8) return jpegError(2, "no such orientation");
  Data out;
  std::string failure;
  std::vector<Data> app1;
  // The orientation is recorded and the pixels are not turned. Orientation 1 needs no segment,
  // since a picture without one is read as 1.
  if (orientation != 1) app1.push_back(exifWithOrientation(orientation));
  if (!encode(rgb, width, height, quality, app1, out, failure)) return jpegError(2, "cannot encode: " + failure);
  return out;
}

Result<PHDecodedJpeg> decodeJpeg(const Data& jpeg) {
  if (jpeg.size() < 4) return jpegError(1, "no JPEG data");
  Decoded decoded;
  std::string failure;
  if (!decode(jpeg, 1, decoded, failure, false)) return jpegError(1, "undecodable JPEG: " + failure);
  // The pixels come back as stored. A caller that wants them upright has to take the orientation
  // from jpegInfo.
  return PHDecodedJpeg{decoded.width, decoded.height, std::move(decoded.rgb)};
}

Result<Data> resizedJPEGDataForWatch(const Data& jpeg, int maxPixelSize) {
  if (jpeg.size() < 4 || maxPixelSize <= 0) return jpegError(1, "no JPEG data");
  Decoded header;
  std::string failure;
  // The header is read on its own first, because the scale for the real decode has to be chosen
  // from the source size.
  if (!decode(jpeg, 1, header, failure, true)) return jpegError(1, "undecodable JPEG: " + failure);
  const int longSide = std::max(header.sourceWidth, header.sourceHeight);
  int toWidth = header.sourceWidth;
  int toHeight = header.sourceHeight;
  if (longSide > maxPixelSize) {
    const double factor = static_cast<double>(maxPixelSize) / longSide;
    // Rounding can bring the short side of a very long picture to zero: 10000 x 10 limited to 100
    // gives 0.1, which becomes one pixel.
    toWidth = std::max(1, static_cast<int>(std::lround(header.sourceWidth * factor)));
    toHeight = std::max(1, static_cast<int>(std::lround(header.sourceHeight * factor)));
  }
  // The smallest decode that still covers the target, so the resample only shrinks.
  unsigned denominator = 1;
  // Tries the next halving, rounded up as libjpeg does. For 4032 x 3024 limited to 640 the target
  // is 640 x 480: 1/2 gives 2016 x 1512 and 1/4 gives 1008 x 756, which both cover it, but 1/8
  // gives a width of 504. The decode therefore runs at 1/4 and resample does the rest.
  while (denominator < 8 && (header.sourceWidth + 2 * denominator - 1) / (2 * denominator) >= static_cast<unsigned>(toWidth) &&
         (header.sourceHeight + 2 * denominator - 1) / (2 * denominator) >= static_cast<unsigned>(toHeight)) {
    denominator *= 2;
  }
  Decoded decoded;
  if (!decode(jpeg, denominator, decoded, failure, false)) return jpegError(1, "undecodable JPEG: " + failure);
  Data pixels = decoded.width == toWidth && decoded.height == toHeight
                    ? std::move(decoded.rgb)
                    : resample(decoded.rgb, decoded.width, decoded.height, toWidth, toHeight);
  // The wrist device draws the pixels as they are stored: they go upright, and the
  // metadata carried over says so.
  const int orientation = orientationOf(decoded.app1);
  if (orientation != 1) {
    int w = 0, h = 0;
    // Turned after shrinking, so fewer pixels are moved. toWidth and toHeight still describe the
    // unturned picture here and are swapped afterwards where the axes change.
    pixels = upright(pixels, toWidth, toHeight, orientation, w, h);
    toWidth = w;
    toHeight = h;
    for (Data& segment : decoded.app1) {
      if (auto at = findOrientation(segment)) {
        // Writes the number 1 as two bytes in the segment's own byte order. Leaving the old value
        // would make a viewer turn the upright pixels a second time.
        segment[at->offset] = at->bigEndian ? 0 : 1;
        segment[at->offset + 1] = at->bigEndian ? 1 : 0;
      }
    }
  }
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
  // A picture without regions gives an empty list and not an error; addFaceRegions depends on
  // telling the two apart.
  std::vector<PHFaceRegion> faces;
  for (const Data& segment : header.app1) {
    if (!isXmp(segment)) continue;
    const std::string text(segment.begin() + kXmpSignatureLength, segment.end());
    if (text.find("mwg-rs:Regions") == std::string::npos) continue;
    for (auto at = text.find("mwg-rs:Type=\"Face\""); at != std::string::npos;
         at = text.find("mwg-rs:Type=\"Face\"", at + 1)) {
      // The end of this face's element, so a face that lacks a number does not borrow it from the
      // next one. A face without all four numbers is left out.
      const auto limit = text.find("</rdf:Description>", at);
      auto x = attribute(text, "stArea:x", at, limit), y = attribute(text, "stArea:y", at, limit);
      auto w = attribute(text, "stArea:w", at, limit), h = attribute(text, "stArea:h", at, limit);
      if (x && y && w && h) faces.push_back({*x, *y, *w, *h});
    }
    // The first XMP segment that yields a face settles the result; later segments are not merged
    // in.
    if (!faces.empty()) break;
  }
  return faces;
}

Result<Data> addFaceRegions(const Data& jpeg, const std::vector<PHFaceRegion>& faces) {
  if (faces.empty()) return jpeg;
  auto existing = readFaceRegions(jpeg);
  if (!existing.ok()) return existing.error();
  // Faces already in the file win over the given ones, so repeating the call on its own result
  // changes nothing.
  if (!existing->empty()) return jpeg;

  auto info = jpegInfo(jpeg);
  if (!info.ok()) return info.error();
  // Each face is placed in the picture as shown, clipped to it, and mapped back to the
  // stored pixels, in which the regions and their dimensions are written.
  const double w = info->width, h = info->height;
  const double shownW = info->displayedWidth(), shownH = info->displayedHeight();
  std::vector<PHFaceRegion> stored;
  for (const PHFaceRegion& face : faces) {
    // With a stored size of 400 x 200 and orientation 6 the picture shows as 200 x 400. A face
    // centred at (0.25, 0.5), 0.2 wide and 0.1 high, covers x 30 to 70 and y 180 to 220. Its
    // corners map to x 180 to 220 and y 130 to 170, so it is stored centred at (0.5, 0.75), 0.1
    // wide and 0.2 high.
    const double sw = face.width * shownW, sh = face.height * shownH;
    const double x0 = std::max(face.centerX * shownW - sw / 2, 0.0);
    const double y0 = std::max(face.centerY * shownH - sh / 2, 0.0);
    const double x1 = x0 + std::max(0.0, std::min(sw, shownW - x0));
    const double y1 = y0 + std::max(0.0, std::min(sh, shownH - y0));
    // The bounds start inverted, at the far edges for the minima and at zero for the maxima, so
    // the mapped corners set them. Taking extremes is needed because turning or mirroring changes
    // which corner is the top left.
    double minX = w, minY = h, maxX = 0, maxY = 0;
    const std::pair<double, double> corners[] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (const auto& [cx, cy] : corners) {
      const auto [sx, sy] = toStored(info->orientation, cx, cy, w, h);
      minX = std::min(minX, sx);
      minY = std::min(minY, sy);
      maxX = std::max(maxX, sx);
      maxY = std::max(maxY, sy);
    }
    stored.push_back({(minX + maxX) / 2 / w, (minY + maxY) / 2 / h, (maxX - minX) / w, (maxY - minY) / h});
  }
  const std::string packet =
      std::string(kXmpSignature, kXmpSignatureLength) + xmpPacket(stored, info->width, info->height);
  // The segment's length field has 16 bits and counts its own two bytes, which leaves 65535 - 2 =
  // 65533 for the payload.
  if (packet.size() > 65533) return jpegError(3, "too many faces for one segment");
  // The segment goes in after the leading APPn and comment segments; every byte of the
  // picture after them is the source's own.
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return jpegError(3, "no JPEG start");
  // Starts behind the two-byte start marker and steps over APP0 to APP15 and comments. A 16-byte
  // APP0 segment moves it from 2 to 2 + 2 + 16 = 20. Going in after them leaves the existing JFIF
  // and Exif segments in their leading places.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF &&
         ((jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) || jpeg[at + 1] == 0xFE)) {
    const std::size_t length = (static_cast<std::size_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
    // The length counts its own two bytes, so less than 2 is invalid, and a segment may not run
    // past the end of the data.
    if (length < 2 || at + 2 + length > jpeg.size()) return jpegError(3, "a damaged segment");
    at += 2 + length;
  }
  const std::size_t length = packet.size() + 2;
  Data result;
  // The exact final size: the source, two marker bytes, and a length that already includes its own
  // field.
  result.reserve(jpeg.size() + length + 2);
  result.insert(result.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
  // JPEG stores lengths with the high byte first, so 1000 is written as 0x03 0xE8.
  const std::uint8_t marker[4] = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length & 0xFF)};
  result.insert(result.end(), marker, marker + 4);
  result.insert(result.end(), packet.begin(), packet.end());
  result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  return result;
}

}  // namespace platform::photos
