// JPEG work for the photo library and its exports, over libjpeg(-turbo).
//
//   auto small = platform::photos::resizedJPEGDataForWatch(bytes, 768);   // long side <= 768
//   auto tagged = platform::photos::addFaceRegions(*small, faces);        // XMP face list added
//   auto faces = platform::photos::readFaceRegions(*tagged);
//
// Contract:
// - Nothing here throws or aborts on bad input: undecodable bytes give an error result.
// - Orientation is the EXIF one (TIFF tag 274 in an "Exif" APP1 segment), 1 to 8: how
//   the stored pixels are turned to be shown. A missing or unknown value counts as 1.
// - resizedJPEGDataForWatch decodes at the smallest libjpeg scale that still covers the
//   target, resamples to the exact size (the long side becomes maxPixelSize, the aspect
//   ratio kept; a picture within the limit keeps its size), turns the pixels upright as
//   the orientation says, re-encodes at quality 80 and carries the source's APP1 segments
//   (its metadata) over with the orientation set to 1, since the pixels are now upright.
//   When the result is longer than the input and the input is within the limit, the
//   input comes back unchanged (its orientation with it).
// - addFaceRegions adds one XMP APP1 segment with the regions in the Metadata Working
//   Group form ("mwg-rs:Regions", each a region of type "Face" with its normalised
//   centre and size, and the applied-to dimensions in pixels). The faces are given in
//   the picture as shown; each is clipped to it and written in the stored pixels' frame,
//   as the applied-to dimensions are. The segment is spliced in after the
//   leading metadata segments; nothing is decoded or re-encoded, so the picture is the
//   same to the last bit. A picture that already holds
//   a face region list, or an empty list, comes back unchanged.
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
  int width = 0;  // stored pixels
  int height = 0;
  int components = 0;
  int orientation = 1;
  // The size as shown: width and height swapped for the orientations 5 to 8.
  int displayedWidth() const { return orientation >= 5 ? height : width; }
  int displayedHeight() const { return orientation >= 5 ? width : height; }
};

struct PHDecodedJpeg {
  int width = 0;
  int height = 0;
  Data rgb;  // interleaved 8-bit RGB, row by row, as stored
};

inline constexpr int kWatchJpegQuality = 80;

Result<PHJpegInfo> jpegInfo(const Data& jpeg);
// Interleaved 8-bit RGB, row by row. An orientation other than 1 is written in an EXIF
// segment.
Result<Data> encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality, int orientation = 1);
Result<PHDecodedJpeg> decodeJpeg(const Data& jpeg);
Result<Data> resizedJPEGDataForWatch(const Data& jpeg, int maxPixelSize);
Result<Data> addFaceRegions(const Data& jpeg, const std::vector<PHFaceRegion>& faces);
// The regions of the first XMP segment that has any; empty when there are none.
Result<std::vector<PHFaceRegion>> readFaceRegions(const Data& jpeg);

}  // namespace platform::photos
