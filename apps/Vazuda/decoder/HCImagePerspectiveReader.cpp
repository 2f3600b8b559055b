#include "apps/Vazuda/decoder/HCImagePerspectiveReader.h"

namespace vazuda::decoder {
namespace {

constexpr uint32_t kSourceBytes = 114;
constexpr uint32_t kRowCapacity = 136;

}  // namespace

HCImagePerspectiveReader::HCImagePerspectiveReader(uint32_t height, uint32_t width, uint32_t bytesPerRow,
                                                   uint32_t scaleFactor)
    : planeHeight_(height),
      planeWidth_(width),
      bytesPerRow_(bytesPerRow),
      scaleFactor_(scaleFactor >= 1 && scaleFactor <= 4 ? scaleFactor : 1) {}

uint32_t HCImagePerspectiveReader::Initialize() {
  const uint32_t r = Reset();
  if (r == kDone) initialized_ = true;
  return r;
}

uint32_t HCImagePerspectiveReader::Reset() {
  ready_ = false;
  payload_ = nullptr;
  state_ = std::make_unique<DecoderState>();
  state_->accumulator = std::make_unique<PayloadAccumulator>(kSourceBytes, kRowCapacity);
  state_->other = std::make_unique<PayloadAccumulator>(kSourceBytes, kRowCapacity);
  state_->separator = std::make_unique<SliceSeparator>();
  if (planeWidth_ > UINT16_MAX || planeHeight_ > UINT16_MAX || bytesPerRow_ > UINT16_MAX) return kBuildFailed;
  state_->blockConfig = std::make_unique<UVPredistortBlockConfig>(
      static_cast<uint16_t>(planeWidth_), static_cast<uint16_t>(planeHeight_), static_cast<uint16_t>(bytesPerRow_));
  if (state_->blockConfig->Initialise() != 0) return kBuildFailed;
  const int level = static_cast<int>(scaleFactor_);
  const int x = static_cast<int>(planeWidth_ / (2 * scaleFactor_));
  const int y = static_cast<int>(planeHeight_ / (2 * scaleFactor_));
  const float focal = static_cast<float>(planeWidth_) / 1296.0f * 1800.0f;
  struct View {
    float focal, tilt, direction, zoom;
  };
  // The straight view, eight views undoing tilts of 18 and 24 degrees, then the wider
  // search: tilts of 34 and 44 degrees and a magnified straight view for a pattern filmed
  // at under about half its rendered size; then tilts of 30 degrees about the diagonals
  // and magnified views tilted 30 degrees.
  const View views[] = {{0, 0, 0, 1},         {focal, 18, 0, 1},   {focal, 18, 90, 1},  {focal, 18, 180, 1},
                        {focal, 18, 270, 1},  {focal, 24, 0, 1},   {focal, 24, 90, 1},  {focal, 24, 180, 1},
                        {focal, 24, 270, 1},  {focal, 34, 0, 1},   {focal, 34, 90, 1},  {focal, 34, 180, 1},
                        {focal, 34, 270, 1},  {focal, 44, 0, 1},   {focal, 44, 90, 1},  {focal, 44, 180, 1},
                        {focal, 44, 270, 1},  {0, 0, 0, 1.8f},
                        {focal, 30, 45, 1},   {focal, 30, 135, 1}, {focal, 30, 225, 1}, {focal, 30, 315, 1},
                        {focal, 30, 0, 1.8f}, {focal, 30, 90, 1.8f}, {focal, 30, 180, 1.8f}, {focal, 30, 270, 1.8f}};
  // The views after the first eighteen (tilts about both axes of the picture, which take a
  // sampler dividing at each pixel, and the magnified tilted ones) are looked through only
  // in frames where the others located nothing.
  state_->blockConfig->SetWiderSearchFrom(18);
  for (const View& v : views) {
    if (state_->blockConfig->AddConfiguration(level, x, y, v.focal, v.tilt, v.direction, v.zoom) != 0) {
      return kBuildFailed;
    }
  }
  state_->blockReader = std::make_unique<MultiBlockReader>();
  if (!state_->blockReader->Keys().Add(BuiltinKey())) return kBuildFailed;
  if (!state_->blockReader->Setup(state_->blockConfig.get())) return kBuildFailed;
  ready_ = true;
  return kDone;
}

uint32_t HCImagePerspectiveReader::ProcessUVFrame(const uint8_t* data, uint32_t height, uint32_t width,
                                                  uint32_t bytesPerRow, SingleFrameDetectorResult* result) {
  if (!ready_) return kNotReady;
  if (data == nullptr) return kNoData;
  if (bytesPerRow < 2 * width) return kShortRows;
  if (height != planeHeight_ || width != planeWidth_ || bytesPerRow != bytesPerRow_) return kWrongGeometry;
  if (state_->blockConfig->ProcessFrame(data) != 0) return kReadFailed;
  if (result != nullptr) *result = {};
  MultiBlockReader& reader = *state_->blockReader;
  if (reader.ReadFrame() != MultiBlockReader::kOk) return kReadFailed;
  for (uint32_t i = 0; i < reader.RecordCount(); ++i) {
    const PayloadInfo& info = reader.Info(i);
    const BlockRecord& record = reader.Record(i);
    if (record.word[kWordState] != kBlockDecoded || info.mode != 10) continue;
    if (result != nullptr) {
      result->found = 1;
      result->scale = static_cast<float>(reader.Record(i).word[kWordScale]) * 0.0001220703125f;
    }
    uint32_t seed = 0;
    uint8_t bytes[PayloadAccumulator::kSliceRows];
    SliceOfMessage(info, &seed, bytes);
    // From the first slice on, the reader keeps to this pattern (and follows it as it
    // moves, by the blocks read whole): with two patterns in view their slices never mix.
    if (record.word[kWordQuickRead] == 0) reader.HoldPlace(record.word[kWordPlaceX], record.word[kWordPlaceY]);
    if (!TakeSlice(seed, bytes, record.word[kWordPlaceX], record.word[kWordPlaceY])) return kReadFailed;
    break;
  }
  return kDone;
}

bool HCImagePerspectiveReader::TakeSlice(uint32_t seed, const uint8_t* bytes, int32_t placeX, int32_t placeY) {
  DecoderState& state = *state_;
  const SliceSeparator::Added added = state.separator->Add(seed, bytes);
  using Add = PayloadAccumulator::AddResult;
  switch (state.accumulator->AddSlice(seed, bytes)) {
    case Add::MoreNeeded:
      break;
    case Add::Solved:
      payload_ = state.accumulator->Values();
      return true;
    case Add::Inconsistent: {
      // A block read whole that contradicts what was gathered (the gathering is left as it
      // was) is another payload where the held pattern was: that device left the view and
      // another took its place, or the camera goes from one to the other. The gathering
      // is kept apart, and the slice goes to the other one, which starts afresh when it
      // contradicts that too; either picks up again when its device is back in view.
      state.blockReader->HoldPlace(placeX, placeY);
      std::swap(state.accumulator, state.other);
      const Add r = state.accumulator->AddSlice(seed, bytes);
      if (r == Add::Solved) {
        payload_ = state.accumulator->Values();
        return true;
      }
      if (r != Add::MoreNeeded) {
        state.accumulator->Clear();
        if (state.accumulator->AddSlice(seed, bytes) == Add::Solved) {
          payload_ = state.accumulator->Values();
          return true;
        }
      }
      break;
    }
    default:
      return false;
  }
  // Two devices' slices mixed in the gatherings: told apart by their content once enough
  // of their seeds have been seen from both.
  if (added == SliceSeparator::Added::New && state.separator->Solve(state.separated.data())) {
    payload_ = state.separated.data();
  }
  return true;
}

float HCImagePerspectiveReader::GetDecoderProgress() const {
  return state_ && state_->accumulator ? state_->accumulator->Progress() : 0.0f;
}

}  // namespace vazuda::decoder
