#include "apps/Vazuda/decoder/MultiBlockReader.h"

#include <algorithm>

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

int MultiBlockReader::ReadFrame() {
  if (keys_.Count() == 0) return kNoKey;
  const uint32_t count = config_ ? config_->Count() : 0;
  if (records_.size() != count) {
    records_.assign(count, {});
    infos_.assign(count, {});
    order_.assign(count, 0);
  }
  for (uint32_t i = 0; i < count; ++i) {
    order_[i] = i;
    records_[i] = {};
    records_[i].word[kWordState] = kBlockNotExamined;
    infos_[i] = {};
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (config_->Block(i) == nullptr) return kNoBlock;
    BlockRecord& record = records_[i];
    record.word[kWordState] = kBlockNotFound;
    DetectionView view;
    if (config_->DetectionWindow(i, &view) != 0) continue;
    if (DetectBlock(detect_, stats_, view.pixels, view.stride, view.bytesPerSample, record) == kDetectNoSpectrum) {
      return kNoSpectrum;
    }
  }
  // Best fit first; equal fits keep their index order.
  std::stable_sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) {
    return records_[a].word[kWordFit] < records_[b].word[kWordFit];
  });
  for (uint32_t n = 0; n < std::min<uint32_t>(blocksToRead_, count); ++n) {
    const uint32_t i = order_[n];
    BlockRecord& record = records_[i];
    if (record.word[kWordState] != kBlockLocated) continue;
    ReadingView view;
    if (config_->ReadingWindow(i, &view) != 0) continue;
    if (read_.ReadBlock(view, record, context_, keys_, infos_[i])) {
      context_.PackMessage(infos_[i]);
      infos_[i].decoded = 1;
      record.word[kWordState] = kBlockDecoded;
      break;
    }
  }
  return kOk;
}

}  // namespace vazuda::decoder
