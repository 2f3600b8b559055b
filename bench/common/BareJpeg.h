// libjpeg-turbo alone, as the photo benchmarks' baselines use it: a decode at one of its
// own n/8 scales and an encode, with no resample and no metadata.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace bench {

enum class JpegScale {
  Nearest,  // the n/8 whose long side is nearest the target
  AtLeast,  // the smallest n/8 whose long side reaches the target
};

// The picture's long side, 0 when the bytes hold no JPEG header.
inline int jpegLongSide(const std::uint8_t* bytes, std::size_t length) {
  if (length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
  jpeg_decompress_struct in{};
  jpeg_error_mgr errors{};
  in.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, bytes, static_cast<unsigned long>(length));
  int side = 0;
  if (jpeg_read_header(&in, TRUE) == JPEG_HEADER_OK) side = static_cast<int>(std::max(in.image_width, in.image_height));
  jpeg_destroy_decompress(&in);
  return side;
}

// The encoded picture, decoded at the scale `scale` picks for `target` and encoded again at
// `quality`.
inline std::vector<std::uint8_t> bareScaleAndEncode(const std::uint8_t* bytes, std::size_t length, int target,
                                                    JpegScale scale, int quality) {
  jpeg_decompress_struct in{};
  jpeg_error_mgr inErrors{};
  in.err = jpeg_std_error(&inErrors);
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, bytes, static_cast<unsigned long>(length));
  jpeg_read_header(&in, TRUE);
  const int longSide = static_cast<int>(std::max(in.image_width, in.image_height));
  unsigned chosen = 8;
  if (scale == JpegScale::Nearest) {
    const auto distance = [&](unsigned k) { return std::abs(longSide * static_cast<int>(k) / 8 - target); };
    for (unsigned n = 1; n <= 8; ++n)
      if (distance(n) < distance(chosen)) chosen = n;
  } else {
    for (unsigned n = 1; n <= 8; ++n) {
      if (longSide * static_cast<int>(n) / 8 >= target) {
        chosen = n;
        break;
      }
    }
  }
  in.scale_num = chosen;
  in.scale_denom = 8;
  in.out_color_space = JCS_RGB;
  jpeg_start_decompress(&in);
  const std::size_t stride = static_cast<std::size_t>(in.output_width) * 3;
  std::vector<std::uint8_t> rgb(stride * in.output_height);
  while (in.output_scanline < in.output_height) {
    JSAMPROW row = rgb.data() + stride * in.output_scanline;
    jpeg_read_scanlines(&in, &row, 1);
  }
  jpeg_compress_struct out{};
  jpeg_error_mgr outErrors{};
  out.err = jpeg_std_error(&outErrors);
  jpeg_create_compress(&out);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  out.image_width = in.output_width;
  out.image_height = in.output_height;
  out.input_components = 3;
  out.in_color_space = JCS_RGB;
  jpeg_set_defaults(&out);
  jpeg_set_quality(&out, quality, TRUE);
  jpeg_start_compress(&out, TRUE);
  while (out.next_scanline < out.image_height) {
    JSAMPROW row = rgb.data() + stride * out.next_scanline;
    jpeg_write_scanlines(&out, &row, 1);
  }
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  jpeg_finish_decompress(&in);
  jpeg_destroy_decompress(&in);
  std::vector<std::uint8_t> result(buffer, buffer + size);
  std::free(buffer);
  return result;
}

}  // namespace bench
