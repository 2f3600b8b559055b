#include "apps/Vazuda/decoder/MultiBlockReader.h"

#include <algorithm>
#include <cstdlib>

namespace vazuda::decoder {

void MultiBlockReader::SetReadStatsTarget(void* target) {
  IProvideReadStats::SetReadStatsTarget(target);
  detect_.SetReadStatsTarget(target);
}

void MultiBlockReader::SetReadStatsOption(uint32_t option) {
  IProvideReadStats::SetReadStatsOption(option);
  detect_.SetReadStatsOption(option);
}

bool MultiBlockReader::Setup(BlockConfigBase* config) {
  config_ = config;
  return context_.Setup();
}

int MultiBlockReader::Examine(uint32_t i) {
  BlockRecord& record = records_[i];
  record.word[kWordState] = kBlockNotFound;
  DetectionView view;
  if (config_->DetectionWindow(i, &view) != 0) return kOk;
  if (DetectBlock(detect_, stats_, view.pixels, view.stride, view.bytesPerSample, record) == kDetectNoSpectrum) {
    return kNoSpectrum;
  }
  return kOk;
}

MultiBlockReader::ReadResult MultiBlockReader::Read(uint32_t i) {
  BlockRecord& record = records_[i];
  ReadingView view;
  if (config_->ReadingWindow(i, &view) != 0) return kNotDecoded;
  // The tiles near the centre are enough to decode a block, but when they may hold parts
  // of two patterns they cannot tell which one decoded: they are read alone once the held
  // pattern is known to cover the centre (its place came from whole scans), and before
  // any is held only when each of them shows a block clearly (none lies beside one).
  using Quick = ReadStage::Quick;
  const Quick quick = !holding_                                                                ? Quick::kAllLockStrongly
                      : std::abs(heldX_) <= kCentredPlace && std::abs(heldY_) <= kCentredPlace ? Quick::kMostLock
                                                                                               : Quick::kNo;
  if (!read_.ReadBlock(view, record, context_, keys_, infos_[i], quick)) return kNotDecoded;
  int32_t x = 0, y = 0;
  read_.LockedCentroid(&x, &y);
  if (!Held(x, y) && read_.QuickRead()) {
    infos_[i] = {};
    if (!read_.ReadBlock(view, record, context_, keys_, infos_[i], ReadStage::Quick::kNo)) return kNotDecoded;
    read_.LockedCentroid(&x, &y);
  }
  record.word[kWordPlaceX] = x;
  record.word[kWordPlaceY] = y;
  record.word[kWordQuickRead] = read_.QuickRead() ? 1 : 0;
  if (!Held(x, y)) {
    infos_[i] = {};
    return kOtherPattern;
  }
  context_.PackMessage(infos_[i]);
  infos_[i].decoded = 1;
  record.word[kWordState] = kBlockDecoded;
  preferred_ = i;
  return kDecoded;
}

bool MultiBlockReader::Held(int32_t x, int32_t y) const {
  return !holding_ || (std::abs(x - heldX_) <= kSamePatternDistance && std::abs(y - heldY_) <= kSamePatternDistance);
}

void MultiBlockReader::HoldPlace(int32_t x, int32_t y) {
  holding_ = true;
  heldX_ = x;
  heldY_ = y;
}

int MultiBlockReader::ReadFrame() {
  if (keys_.Count() == 0) return kNoKey;
  const uint32_t count = config_ ? config_->Count() : 0;
  if (records_.size() != count) {
    records_.assign(count, {});
    infos_.assign(count, {});
    order_.assign(count, 0);
    preferred_ = UINT32_MAX;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (config_->Block(i) == nullptr) return kNoBlock;
  }
  for (uint32_t i = 0; i < count; ++i) {
    order_[i] = i;
    records_[i] = {};
    records_[i].word[kWordState] = kBlockNotExamined;
    infos_[i] = {};
  }
  // The view that read the last block goes first: a pattern held in view is seen there
  // again, and once its block decodes the frame needs no other view (the rest stay not
  // examined).
  uint32_t tried = UINT32_MAX;
  if (preferred_ < count) {
    if (const int r = Examine(preferred_); r != kOk) return r;
    if (records_[preferred_].word[kWordState] == kBlockLocated) {
      tried = preferred_;
      if (Read(preferred_) == kDecoded) return kOk;
    }
  }
  // Without a view that read the last block, the first view that locates one (in index
  // order: the straight view first) is read at once, and a block decoded there ends the
  // frame; most frames of a pattern held about square to the camera need no other view.
  const uint32_t wider = config_->WiderSearchFrom();
  for (uint32_t i = 0; i < count; ++i) {
    if (i == preferred_) continue;
    if (i >= wider && tried != UINT32_MAX) break;
    if (const int r = Examine(i); r != kOk) return r;
    if (tried == UINT32_MAX && records_[i].word[kWordState] == kBlockLocated) {
      tried = i;
      if (Read(i) == kDecoded) return kOk;
    }
  }
  // Best fit first; equal fits keep their index order. A view already read in vain this
  // frame gives its turn to the next.
  std::stable_sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) {
    return records_[a].word[kWordFit] < records_[b].word[kWordFit];
  });
  // A block of another pattern than the held one does not use up the frame's read.
  uint32_t reads = 0, others = 0;
  for (uint32_t n = 0; n < count && reads < blocksToRead_ && reads + others < kMaxReads; ++n) {
    const uint32_t i = order_[n];
    if (i == tried) continue;
    if (records_[i].word[kWordState] != kBlockLocated) continue;
    const ReadResult r = Read(i);
    if (r == kDecoded) break;
    ++(r == kOtherPattern ? others : reads);
  }
  return kOk;
}

}  // namespace vazuda::decoder
