// JPEG work for the photo library and its exports, over libjpeg(-turbo).
//
//   auto small = platform::photos::resizedJPEGDataForWatch(bytes, 768);   // long side <= 768
//   auto tagged = platform::photos::addFaceRegions(*small, faces);        // XMP face list added
//   auto faces = platform::photos::readFaceRegions(*tagged);
//
// Contract:
// - Nothing here throws or aborts on bad input: undecodable bytes give an error result.
// - resizedJPEGDataForWatch decodes at the smallest libjpeg scale that still covers the
//   target, resamples to the exact size (the long side becomes maxPixelSize, the aspect
//   ratio kept; a picture within the limit keeps its size), re-encodes at quality 80 and
//   carries the source's APP1 segments (its metadata) over. When the result is longer
//   than the input and the input is within the limit, the input comes back unchanged.
// - addFaceRegions adds one XMP APP1 segment with the regions in the Metadata Working
//   Group form ("mwg-rs:Regions", each a region of type "Face" with its normalised
//   centre and size, and the applied-to dimensions in pixels). The DCT coefficients are
//   copied, never re-encoded, so the picture is the same to the last bit. A picture that
//   already holds a face region list, or an empty list, comes back unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::photos {

// A face, normalised to the picture as it is shown: centre and size in 0...1.
struct PHFaceRegion {
  double centerX = 0.5;
  double centerY = 0.5;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const PHFaceRegion&) const = default;
};

struct PHJpegInfo {
  int width = 0;
  int height = 0;
  int components = 0;
};

inline constexpr int kWatchJpegQuality = 80;

Result<PHJpegInfo> jpegInfo(const Data& jpeg);
// Interleaved 8-bit RGB, row by row.
Result<Data> encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality);
Result<Data> resizedJPEGDataForWatch(const Data& jpeg, int maxPixelSize);
Result<Data> addFaceRegions(const Data& jpeg, const std::vector<PHFaceRegion>& faces);
// The regions of the first XMP segment that has any; empty when there are none.
Result<std::vector<PHFaceRegion>> readFaceRegions(const Data& jpeg);

}  // namespace platform::photos
