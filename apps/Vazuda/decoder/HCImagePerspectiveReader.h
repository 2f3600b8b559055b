#pragma once

// The pattern decoder's interface: fed the chroma planes of camera frames, it finds,
// reads and decodes the pattern's blocks and collects their slices until the 110-byte
// pairing payload is solved and checked. All calls for one reader come from one thread.
//
// It looks at the middle of the picture through eighteen views: straight, undoing tilts
// of 18, 24, 34 and 44 degrees about either axis, and magnified 1.8 times for a pattern
// filmed at under half its size. Slices are taken from one pattern only: the first one
// decoded, told by where its block lies (see MultiBlockReader::HoldPlace), so a second
// pattern in view cannot mix into the payload. A slice that contradicts the gathering
// (another device where the held one was) is kept apart in a second gathering, and the
// two are told apart by their content when the camera goes back and forth between two
// devices (SliceSeparator): a payload is exposed only once its check passes.

#include <array>
#include <cstdint>
#include <memory>

#include "apps/Vazuda/decoder/BlockConfig.h"
#include "apps/Vazuda/decoder/MultiBlockReader.h"
#include "apps/Vazuda/decoder/PayloadAccumulator.h"
#include "apps/Vazuda/decoder/SliceSeparator.h"

namespace vazuda::decoder {

struct DecoderState {
  std::unique_ptr<UVPredistortBlockConfig> blockConfig;
  std::unique_ptr<PayloadAccumulator> accumulator;
  std::unique_ptr<MultiBlockReader> blockReader;
  // The gathering before the last slice that contradicted `accumulator`.
  std::unique_ptr<PayloadAccumulator> other;
  std::unique_ptr<SliceSeparator> separator;
  std::array<uint8_t, SliceSeparator::kSourceBytes> separated{};
};

class HCImagePerspectiveReader {
 public:
  enum Result : uint32_t {
    kDone = 0,
    kShortRows = 2,
    kNoData = 3,
    kNotReady = 4,
    kWrongGeometry = 5,
    kBuildFailed = 6,
    kReadFailed = 7,
  };

  struct SingleFrameDetectorResult {
    uint8_t found = 0;
    float scale = 0;
  };

  static constexpr uint32_t kPayloadBytes = 110;

  HCImagePerspectiveReader(uint32_t height, uint32_t width, uint32_t bytesPerRow, uint32_t scaleFactor);

  uint32_t Initialize();
  uint32_t Reset();
  uint32_t ProcessUVFrame(const uint8_t* data, uint32_t height, uint32_t width, uint32_t bytesPerRow,
                          SingleFrameDetectorResult* result);
  float GetDecoderProgress() const;
  int IsPayloadReady() const { return payload_ != nullptr ? 1 : 0; }
  const uint8_t* GetPayloadBytePtr() const { return payload_; }
  uint32_t GetNPayloadBytes() const { return kPayloadBytes; }
  uint32_t ScaleFactor() const { return scaleFactor_; }

 private:
  // Takes a slice of the held pattern into the gatherings; false on a failure of the
  // accumulator.
  bool TakeSlice(uint32_t seed, const uint8_t* bytes, int32_t placeX, int32_t placeY);

 private:
  bool ready_ = false;
  uint32_t planeHeight_;
  uint32_t planeWidth_;
  uint32_t bytesPerRow_;
  uint32_t scaleFactor_;
  std::unique_ptr<DecoderState> state_;
  const uint8_t* payload_ = nullptr;
  bool initialized_ = false;
};

}  // namespace vazuda::decoder
