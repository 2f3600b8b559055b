#include "apps/Vazuda/decoder/ReadStage.h"

#include <algorithm>
#include <cstdlib>

#include "apps/Vazuda/decoder/BlockCheck.h"
#include "apps/Vazuda/decoder/FixedPoint.h"
#include "apps/Vazuda/decoder/PatternConstants.h"

namespace vazuda::decoder {
namespace {

constexpr int kTile = 32;
constexpr int kPatch = 36;
constexpr int kPatchStride = 48;
constexpr int kFixCapacity = ReadStage::kMaxFixes + 1;

int Wrap128(int64_t v) { return static_cast<int>(v & (kTexturePeriod - 1)); }

int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

void Demodulator::Make() {
  table_.resize(static_cast<size_t>(kTexturePeriod) * kTexturePeriod);
  for (int v = 0; v < kTexturePeriod; ++v) {
    for (int u = 0; u < kTexturePeriod; ++u) table_[static_cast<size_t>(v) * kTexturePeriod + u] = SpreadingEntry(u, v);
  }
  made_ = true;
}

ReadStage::ReadStage()
    : fixes_(kFixCapacity),
      patch_(static_cast<size_t>(kPatch) * kPatchStride),
      filtered_(static_cast<size_t>(kPatch) * kPatchStride),
      reference_(kTile * kTile),
      residual_(kTile * kTile) {}

bool ReadStage::Begin(const ReadingView& view, const BlockRecord& record) {
  view_ = view;
  sampleSize_ = view.bytesPerSample == 2 ? 2 : 1;
  totals_ = {0, 0};
  fixCount_ = 0;
  sums_.fill(0);
  soft_.fill(0);
  subOffset_ = {};
  originFix_ = rowFix_ = lastFix_ = {};
  const auto& w = record.word;
  for (int i = 0; i < 4; ++i) m_[i] = w[kWordGeometry + i];
  // The texture position of the window's centre: that of the detection window's first
  // pixel carried 64 pixels down and right through the inverse geometry, in 1/256 grid
  // pixel. Its whole part indexes the texture; its fraction becomes the offset of the
  // first tile, so that tile pixels fall on whole texture positions.
  // Each product shifted on its own: their difference could leave 64 bits.
  const int64_t det = ((m_[0] * m_[3]) >> 20) - ((m_[1] * m_[2]) >> 20);
  if (det == 0) return false;
  const int64_t offset = int64_t{64} << 20;
  const int64_t tx = int64_t{w[kWordShiftX]} * 32 + ((m_[3] * offset - m_[1] * offset) / det >> 12);
  const int64_t ty = int64_t{w[kWordShiftY]} * 32 + ((m_[0] * offset - m_[2] * offset) / det >> 12);
  phaseX_ = Wrap128(tx >> 8);
  phaseY_ = Wrap128(ty >> 8);
  phaseFix_ = {-static_cast<int32_t>(tx & 255), -static_cast<int32_t>(ty & 255)};
  return true;
}

bool ReadStage::SamplePatch(int32_t gx, int32_t gy, Offset offset, int first) {
  // Window position of grid point (gx + first, gy + first) in 1/2^20 pixel; a whole grid
  // step adds a column of M exactly.
  const int64_t u256 = int64_t{gx + first} * 256 + offset.x, v256 = int64_t{gy + first} * 256 + offset.y;
  const int64_t x0 = (int64_t{view_.centreX} << 20) + ((m_[0] * u256 + m_[1] * v256) >> 8);
  const int64_t y0 = (int64_t{view_.centreY} << 20) + ((m_[2] * u256 + m_[3] * v256) >> 8);
  constexpr int kLast = kPatch - 1;
  for (int cy = 0; cy <= 1; ++cy) {
    for (int cx = 0; cx <= 1; ++cx) {
      const int64_t x = (x0 + m_[0] * kLast * cx + m_[1] * kLast * cy) >> 20;
      const int64_t y = (y0 + m_[2] * kLast * cx + m_[3] * kLast * cy) >> 20;
      if (x < 0 || y < 0 || x >= view_.width - 1 || y >= view_.height - 1) return false;
    }
  }
  const int step = sampleSize_;
  const uint8_t* base = view_.pixels + (step == 2 ? 1 : 0);
  const int64_t stride = view_.stride;
  for (int j = 0; j < kPatch; ++j) {
    int64_t x = x0 + m_[1] * j, y = y0 + m_[3] * j;
    uint8_t* out = patch_.data() + static_cast<size_t>(j) * kPatchStride;
    for (int i = 0; i < kPatch; ++i, x += m_[0], y += m_[2]) {
      const int32_t fx = static_cast<int32_t>((x >> 10) & 1023), fy = static_cast<int32_t>((y >> 10) & 1023);
      const uint8_t* p = base + (y >> 20) * stride + (x >> 20) * step;
      const int32_t p00 = p[0], p01 = p[step], p10 = p[stride], p11 = p[stride + step];
      const int32_t top = p00 * 1024 + fx * (p01 - p00);
      const int32_t bottom = p10 * 1024 + fx * (p11 - p10);
      out[i] = static_cast<uint8_t>((((bottom - top) >> 5) * fy + top * 32) >> 15);
    }
  }
  NeighbourSignMap(patch_.data(), kPatch, kPatch, kPatchStride, filtered_.data());
  return true;
}

void ReadStage::MakeReference(int32_t gx, int32_t gy) {
  // Tile pixel (x, y) is grid point (gx - 16 + x, gy - 16 + y).
  for (int y = 0; y < kTile; ++y) {
    const int v = Wrap128(int64_t{gy} - kTile / 2 + y + phaseY_);
    for (int x = 0; x < kTile; ++x) {
      reference_[static_cast<size_t>(y) * kTile + x] =
          static_cast<int8_t>(ReferenceValue(Wrap128(int64_t{gx} - kTile / 2 + x + phaseX_), v));
    }
  }
}

int64_t ReadStage::Correlate(int dx, int dy, int64_t* squares) const {
  // The sign map is written kPatch wide.
  int32_t raw = 0, energy = 0;
  for (int y = 0; y < kTile; ++y) {
    const int8_t* f = filtered_.data() + static_cast<size_t>(y + dy) * kPatch + dx;
    const int8_t* r = reference_.data() + static_cast<size_t>(y) * kTile;
    for (int x = 0; x < kTile; ++x) {
      raw += r[x] * f[x];
      energy += f[x] * f[x];
    }
  }
  if (squares != nullptr) *squares = energy;
  return raw;
}

void ReadStage::CarryFix(int row, int column, Offset offset) {
  lastFix_ = offset;
  if (column == 0) {
    rowFix_ = offset;
    if (row == 0) originFix_ = offset;
  }
}

void ReadStage::Demodulate(int base, int32_t p, int32_t gain, int32_t gx, int32_t gy) {
  for (int y = 0; y < kTile; ++y) {
    const int8_t* f = filtered_.data() + static_cast<size_t>(y + base) * kPatch + base;
    const int8_t* r = reference_.data() + static_cast<size_t>(y) * kTile;
    int16_t* out = residual_.data() + static_cast<size_t>(y) * kTile;
    for (int x = 0; x < kTile; ++x) {
      const int64_t residual = int64_t{f[x]} * p - ((int64_t{gain} * p * r[x] + 512) >> 10);
      out[x] = static_cast<int16_t>(std::clamp<int64_t>(residual, -32768, 32767));
    }
  }
  for (int y = 0; y < kTile; ++y) {
    const uint16_t* entries = demodulator_.Row(Wrap128(int64_t{gy} - kTile / 2 + y + phaseY_));
    const int u0 = Wrap128(int64_t{gx} - kTile / 2 + phaseX_);
    const int16_t* res = residual_.data() + static_cast<size_t>(y) * kTile;
    for (int x = 0; x < kTile; ++x) {
      const uint16_t v = entries[(u0 + x) & (kTexturePeriod - 1)];
      const int32_t r = res[x];
      sums_[v & Demodulator::kBinMask] -= v < Demodulator::kSignThreshold ? r : -r;
    }
  }
}

int ReadStage::ReadTile(int row, int column, int mode) {
  if (std::abs(row) > range_ || std::abs(column) > range_) return 0;
  int32_t gx = kTile * column, gy = kTile * row;
  Offset predicted;
  if (mode == kReread) {
    gx += kTile / 2 * subOffset_.x;
    gy += kTile / 2 * subOffset_.y;
    predicted = originFix_;
  } else if (row == 0 && column == 0) {
    predicted = phaseFix_;
  } else if (column == 0 && row == -1) {
    predicted = originFix_;
  } else if (column == 0 || column == -1) {
    predicted = rowFix_;
  } else {
    predicted = lastFix_;
  }
  if (!SamplePatch(gx, gy, predicted, -18)) return 0;
  MakeReference(gx, gy);

  int64_t energy = 0;
  const int64_t centre = Correlate(2, 2, &energy);
  int64_t refEnergy = 0;
  for (int8_t r : reference_) refEnergy += r * r;
  const int64_t n = IntegerSquareRoot(energy);
  const int64_t refScale = (refEnergy + 512) >> 10;
  std::array<int32_t, 9> c{};
  int32_t gain = 0;
  if (n > 0 && refScale > 0) {
    gain = static_cast<int32_t>(centre / refScale);
    for (int sy = -1; sy <= 1; ++sy) {
      for (int sx = -1; sx <= 1; ++sx) {
        const int64_t raw = sx == 0 && sy == 0 ? centre : Correlate(2 + sx, 2 + sy, nullptr);
        c[static_cast<size_t>((sy + 1) * 3 + sx + 1)] = static_cast<int32_t>((raw * 21 / n) >> 3);
      }
    }
  }
  gain_ = gain;
  const int32_t peak = std::max(0, *std::max_element(c.begin(), c.end()));
  if (peak < kLockCorrelation) {
    CarryFix(row, column, predicted);
    return 1;
  }
  // The centroid of the positive correlations gives the sub-pixel shift.
  int64_t k = 0;
  for (int32_t& v : c) k += v = std::max(v, 0);
  auto at = [&c](int sx, int sy) -> int64_t { return c[static_cast<size_t>((sy + 1) * 3 + sx + 1)]; };
  int64_t dx = 0, dy = 0;
  if (k >= 1) {
    dx = 256 * (at(1, -1) + at(1, 0) + at(1, 1) - at(-1, -1) - at(-1, 0) - at(-1, 1)) / k;
    dy = 256 * (at(-1, 1) + at(0, 1) + at(1, 1) - at(-1, -1) - at(0, -1) - at(1, -1)) / k;
  }
  const Offset fixed{predicted.x + static_cast<int32_t>(dx), predicted.y + static_cast<int32_t>(dy)};
  if (mode == kScan && fixCount_ < kMaxFixes) {
    fixes_[static_cast<size_t>(fixCount_++)] = {peak, column, row, fixed.x, fixed.y};
  }
  CarryFix(row, column, fixed);

  if (std::abs(dx) <= kFirstPatchShift && std::abs(dy) <= kFirstPatchShift) {
    Demodulate(2, (static_cast<int32_t>(at(0, 0)) + 8) >> 4, gain, gx, gy);
  } else {
    // Far enough off that the first patch would blur the cells: sample it again where the
    // tile now sits, one grid point further up and left so that tile pixel (x, y) is
    // sample (x + 1, y + 1).
    if (!SamplePatch(gx, gy, fixed, -17)) return 1;
    int64_t squares = 0;
    const int64_t raw = Correlate(1, 1, &squares);
    const int64_t root = IntegerSquareRoot(squares);
    const int32_t s = root > 0 ? static_cast<int32_t>((raw * 21 / root) >> 3) : 0;
    gain_ = refScale > 0 ? static_cast<int32_t>(raw / refScale) : 0;
    if (s <= kResampledLockCorrelation) {
      CarryFix(row, column, predicted);
      return 1;
    }
    Demodulate(1, (s + 8) >> 4, gain_, gx, gy);
  }
  totals_[0] += peak;
  totals_[1] += 1;
  return 1;
}

void ReadStage::Scan() {
  for (int direction : {1, -1}) {
    for (int row = direction == 1 ? 0 : -1;; row += direction) {
      if (ReadTile(row, 0, kScan) == 0) break;
      for (int column = 1; ReadTile(row, column, kScan) != 0; ++column) {
      }
      for (int column = -1; ReadTile(row, column, kScan) != 0; --column) {
      }
    }
  }
}

bool ReadStage::ReadBlock(const ReadingView& view, const BlockRecord& record, BlockDecodeContext& context,
                          const CMCKeyChain& keys, PayloadInfo& info, Quick quick) {
  // The decoder descrambles what it is given in place, so it works on a copy and the
  // re-reads add to the values as read.
  auto attempt = [&] {
    ++info.attempts;
    for (size_t i = 0; i < sums_.size(); ++i) soft_[i] = Saturate16(sums_[i]);
    decodeCells_ = soft_;
    return context.DecodeBlock(decodeCells_.data(), keys);
  };
  // First the tiles nearest the centre: a block in clear view carries every cell in each
  // tile, so these are enough to decode it, for a ninth of the reading. Only when they are
  // not is the whole block read (from scratch, as the scan's fixes carry from tile to tile).
  if (!Begin(view, record)) return false;
  quickRead_ = false;
  if (quick != Quick::kNo) {
    range_ = kQuickRange;
    Scan();
    range_ = kTileRange;
    bool enough = totals_[1] >= kQuickTiles;
    if (quick == Quick::kAllLockStrongly) {
      const int side = 2 * kQuickRange + 1;
      int strong = 0;
      for (int i = 0; i < fixCount_; ++i) strong += fixes_[static_cast<size_t>(i)].peak >= kStrongLock;
      enough = strong == side * side;
    }
    if (enough && attempt()) return quickRead_ = true;
    if (!Begin(view, record)) return false;
  }
  Scan();
  // A block of which no tile locked holds no message; its all-zero values are not tried,
  // as an all-zero message would pass its check.
  if (totals_[1] == 0) return false;
  if (attempt()) return true;
  // Best peaks first; of equal peaks the later fix first.
  auto order = order_.begin();
  for (int i = 0; i < fixCount_; ++i) order[i] = static_cast<int16_t>(fixCount_ - 1 - i);
  std::stable_sort(order, order + fixCount_, [this](int a, int b) {
    return fixes_[static_cast<size_t>(a)].peak > fixes_[static_cast<size_t>(b)].peak;
  });
  static constexpr std::array<std::array<int, 2>, 8> kSubOffsets = {
      {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};
  for (int i = 0; i < std::min(fixCount_, 5); ++i) {
    const TileFix& fix = fixes_[static_cast<size_t>(order[i])];
    originFix_ = {fix.x, fix.y};
    for (const auto& sub : kSubOffsets) {
      subOffset_ = {sub[0], sub[1]};
      ReadTile(fix.row, fix.column, kReread);
    }
  }
  subOffset_ = {};
  return attempt();
}

bool ReadStage::LockedCentroid(int32_t* x, int32_t* y) const {
  // Weighted by their correlation: tiles of the block lock far above the threshold, the
  // odd chance lock on the screen around it barely passes it.
  int64_t sx = 0, sy = 0, weight = 0;
  for (int i = 0; i < fixCount_; ++i) {
    const TileFix& f = fixes_[static_cast<size_t>(i)];
    sx += (int64_t{f.column} * 32 * 256 + f.x) * f.peak;
    sy += (int64_t{f.row} * 32 * 256 + f.y) * f.peak;
    weight += f.peak;
  }
  if (weight <= 0) return false;
  *x = static_cast<int32_t>(sx / weight / 256);
  *y = static_cast<int32_t>(sy / weight / 256);
  return true;
}

}  // namespace vazuda::decoder
