#pragma once

// The per-frame work between the block configurations and the block message decoder:
// detection in every configured view, then the best located block (by translation fit)
// read and decoded. The view that decoded the last block is examined and read first, and
// when it decodes again the other views are skipped for that frame. Once told which
// pattern to keep to, blocks of another pattern in view are not taken. Its block records hold the frame's results until the next frame.

#include <cstdint>
#include <memory>
#include <vector>

#include "apps/Vazuda/decoder/BlockConfig.h"
#include "apps/Vazuda/decoder/BlockDecoder.h"
#include "apps/Vazuda/decoder/BlockDetection.h"
#include "apps/Vazuda/decoder/ReadStage.h"

namespace vazuda::decoder {

class MultiBlockReader : public IProvideReadStats {
 public:
  enum Result { kOk = 0, kNoSpectrum = 2, kNoBlock = 4, kNoKey = 6 };

  void SetReadStatsTarget(void* target) override;
  void SetReadStatsOption(uint32_t option) override;

  // False when the code set-up fails.
  bool Setup(BlockConfigBase* config);
  CMCKeyChain& Keys() { return keys_; }

  int ReadFrame();

  // Keeps to one pattern: from now on a block decodes only where it lies within
  // kSamePatternDistance (grid pixels, each axis) of (x, y), its locked tiles' centroid
  // in its grid relative to the window's centre (words 32 and 33 of its record); a block
  // of another pattern stays located and the next located view is read instead. The
  // caller holds the place of a block read whole (word 5 of its record is 0), which then
  // stays: places of blocks read from the centre tiles alone are only compared with it.
  void HoldPlace(int32_t x, int32_t y);
  static constexpr int32_t kSamePatternDistance = 48;
  // A held place this near the centre (grid pixels, each axis): the pattern covers it.
  static constexpr int32_t kCentredPlace = 32;
  // Reads per frame when decoded blocks lie elsewhere than the held place.
  static constexpr uint32_t kMaxReads = 3;

  uint32_t RecordCount() const { return static_cast<uint32_t>(records_.size()); }
  const BlockRecord& Record(uint32_t i) const { return records_[i]; }
  const PayloadInfo& Info(uint32_t i) const { return infos_[i]; }
  const std::vector<uint32_t>& Order() const { return order_; }

 private:
  enum ReadResult { kNotDecoded, kDecoded, kOtherPattern };
  int Examine(uint32_t i);
  ReadResult Read(uint32_t i);
  bool Held(int32_t x, int32_t y) const;

  std::vector<BlockRecord> records_;
  std::vector<PayloadInfo> infos_;
  std::vector<uint32_t> order_;
  uint32_t blocksToRead_ = 1;
  uint32_t preferred_ = UINT32_MAX;  // the view of the last decoded block
  bool holding_ = false;
  int32_t heldX_ = 0, heldY_ = 0;
  BlockConfigBase* config_ = nullptr;
  CMCKeyChain keys_;
  DetectStage detect_;
  ReadStatistics stats_;
  ReadStage read_;
  BlockDecodeContext context_;
};

}  // namespace vazuda::decoder
