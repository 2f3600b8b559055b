// The pattern decoder's stages on arbitrary camera-derived input: a warp of a plane (the
// view of a tilted screen), the chroma projection of that plane, the block decoding of
// arbitrary soft cells, the read stage of that plane under an arbitrary geometry, and the
// payload accumulator fed with whatever decodes. None may read outside its buffers; a
// payload is only ever exposed with its check holding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/Vazuda/decoder/BlockDecoder.h"
#include "apps/Vazuda/decoder/PayloadAccumulator.h"
#include "apps/Vazuda/decoder/PlaneKernels.h"
#include "apps/Vazuda/decoder/ReadStage.h"
#include "apps/Vazuda/decoder/TileResampler.h"

namespace {

using namespace vazuda::decoder;

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = std::min(size, sizeof(T));
  if (n > 0) std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A 160 x 144 chroma plane (pairs), exactly as large as it claims to be.
  constexpr int kWidth = 160, kHeight = 144;
  std::vector<uint8_t> chroma(2 * kWidth * kHeight);
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = size ? data[i % size] : 0;
  std::vector<uint8_t> signal(kWidth * kHeight);
  convertUV2SignalSpace_Hx16W_N64(chroma.data(), 2 * kWidth, signal.data(), kWidth, kHeight, kWidth / 16,
                                  PackWeights(19631, 29009), -62);

  WarpParameters p = Take<WarpParameters>(data, size);
  std::vector<uint8_t> window(128 * 128);
  if (p.cp != 0 && p.rp != 0) p.rp = 0;
  ResampleByRows(signal.data(), kWidth, kHeight, kWidth, window.data(), 128, p, 8, 8, DefaultResamplerOperations());
  ResampleByColumns(signal.data(), kWidth, kHeight, kWidth, window.data(), 128, p, 8, 8, DefaultResamplerOperations());

  static BlockDecodeContext* context = [] {
    auto* c = new BlockDecodeContext;
    if (!c->Setup()) std::abort();
    return c;
  }();
  CMCKeyChain keys;
  keys.Add(BuiltinKey());

  // The read stage on the plane under any located geometry and centre.
  BlockRecord record;
  for (int i = 0; i < 4; ++i) record.word[kWordGeometry + i] = Take<int32_t>(data, size);
  record.word[kWordShiftX] = Take<int32_t>(data, size);
  record.word[kWordShiftY] = Take<int32_t>(data, size);
  const auto centreX = Take<uint16_t>(data, size), centreY = Take<uint16_t>(data, size);
  const ReadingView view{signal.data(), kWidth, kHeight, centreX % kWidth, centreY % kHeight, kWidth, 1};
  static ReadStage* read = new ReadStage;
  PayloadInfo readInfo;
  read->ReadBlock(view, record, *context, keys, readInfo);
  PayloadAccumulator accumulator(114, 136);
  while (size > 0) {
    std::vector<int16_t> cells(kBlockCells);
    for (auto& c : cells) c = Take<int16_t>(data, size);
    if (!context->DecodeBlock(cells.data(), keys)) continue;
    PayloadInfo info;
    context->PackMessage(info);
    if (info.mode != 10) continue;
    uint32_t seed = 0;
    uint8_t bytes[15] = {};
    SliceOfMessage(info, &seed, bytes);
    if (accumulator.AddSlice(seed, bytes) == PayloadAccumulator::AddResult::Solved &&
        !PayloadAccumulator::CheckHolds(accumulator.Values(), 114)) {
      std::abort();
    }
  }
  return 0;
}
