// The pattern decoder fed whole chroma planes: the first byte picks the plane geometry
// (and whether the rows carry padding), the rest fills up to three frames. No frame may
// make it read outside the plane, and a payload is only ever exposed with its check
// holding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "apps/Vazuda/decoder/HCImagePerspectiveReader.h"
#include "apps/Vazuda/decoder/PayloadAccumulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vazuda::decoder::HCImagePerspectiveReader;
  struct Geometry {
    uint32_t width, height;
  };
  static constexpr Geometry kGeometries[] = {{192, 144}, {160, 160}, {136, 130}, {64, 48}, {300, 140}, {8, 8}};
  if (size == 0) return 0;
  const Geometry g = kGeometries[data[0] % std::size(kGeometries)];
  const uint32_t padding = (data[0] & 0x80) ? 16 : 0;
  const uint32_t scale = 1 + ((data[0] >> 4) & 3);
  ++data;
  --size;
  const uint32_t stride = 2 * g.width + padding;
  HCImagePerspectiveReader reader(g.height, g.width, stride, scale);
  if (reader.Initialize() != 0) return 0;
  // The plane exactly as large as it claims to be, so reading past it is caught.
  const size_t planeBytes = static_cast<size_t>(stride) * g.height;
  const size_t frames = std::clamp<size_t>(size / planeBytes, 1, 3);
  for (size_t f = 0; f < frames; ++f) {
    std::vector<uint8_t> plane(planeBytes);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = size ? data[(f * planeBytes + i) % size] : 0;
    HCImagePerspectiveReader::SingleFrameDetectorResult result;
    reader.ProcessUVFrame(plane.data(), g.height, g.width, stride, &result);
    if (reader.IsPayloadReady() && !vazuda::decoder::PayloadAccumulator::CheckHolds(reader.GetPayloadBytePtr(), 114)) {
      std::abort();
    }
  }
  return 0;
}
