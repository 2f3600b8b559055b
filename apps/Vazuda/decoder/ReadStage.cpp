#include "apps/Vazuda/decoder/ReadStage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "apps/Vazuda/decoder/PatternConstants.h"

namespace vazuda::decoder {
namespace {

constexpr int kTile = 32;
// Texture position of the block's centre pixel, modulo the period.
constexpr int kCentreTexture = 16;

int64_t Wrap128(int64_t v) { return ((v % kTexturePeriod) + kTexturePeriod) % kTexturePeriod; }

}  // namespace

bool ReadStage::Sample(int64_t u256, int64_t v256, int32_t* value) const {
  const int64_t du = u256 - shiftX_, dv = v256 - shiftY_;
  const int64_t x = (originX_ << 20) + ((m_[0] * du + m_[1] * dv) >> 8);
  const int64_t y = (originY_ << 20) + ((m_[2] * du + m_[3] * dv) >> 8);
  const int64_t xi = x >> 20, yi = y >> 20;
  if (xi < 0 || yi < 0 || xi + 1 >= view_.width || yi + 1 >= view_.height) return false;
  const int64_t fx = (x >> 10) & 1023, fy = (y >> 10) & 1023;
  const int step = view_.bytesPerSample;
  const uint8_t* p = view_.pixels + yi * view_.stride + xi * step + (step == 2 ? 1 : 0);
  const int64_t p00 = p[0], p01 = p[step], p10 = p[view_.stride], p11 = p[view_.stride + step];
  const int64_t top = p00 * 1024 + fx * (p01 - p00);
  const int64_t bottom = p10 * 1024 + fx * (p11 - p10);
  // Sixteenths of a sample level.
  *value = static_cast<int32_t>((top * 1024 + fy * (bottom - top)) >> 16);
  return true;
}

bool ReadStage::ReadTile(int row, int column, Fix& fix) {
  if (std::abs(row) > kTileRange || std::abs(column) > kTileRange) return false;
  const int64_t u0 = centreU_ + kTile * column - kTile / 2, v0 = centreV_ + kTile * row - kTile / 2;
  int64_t refSum = 0;
  for (int j = 0; j < kTile; ++j) {
    for (int i = 0; i < kTile; ++i) {
      const int u = static_cast<int>(Wrap128(u0 + i)), v = static_cast<int>(Wrap128(v0 + j));
      const int32_t r = ReferenceValue(u, v);
      reference_[j * kTile + i] = r;
      entries_[j * kTile + i] = SpreadingEntry(u, v);
      refSum += r;
    }
  }
  // Correlation of the tile sampled at an offset with the reference.
  // The search looks at every other pixel of the tile; the lock's own samples are all.
  auto correlate = [&](int32_t ox, int32_t oy, double* gain, double* mean, int every) -> double {
    int64_t sum = 0, squares = 0, cross = 0, count = 0, refPart = 0, refPartSquares = 0;
    for (int j = 0; j < kTile; j += every) {
      for (int i = 0; i < kTile; i += every) {
        int32_t s;
        if (!Sample((u0 + i) * 256 + ox, (v0 + j) * 256 + oy, &s)) return -2.0;
        samples_[j * kTile + i] = s;
        const int64_t r = reference_[j * kTile + i];
        sum += s;
        squares += static_cast<int64_t>(s) * s;
        cross += s * r;
        refPart += r;
        refPartSquares += r * r;
        ++count;
      }
    }
    const double n = static_cast<double>(count);
    const double covariance = static_cast<double>(cross) - static_cast<double>(sum) * refPart / n;
    const double variance = static_cast<double>(squares) - static_cast<double>(sum) * sum / n;
    const double partVariance = static_cast<double>(refPartSquares) - static_cast<double>(refPart) * refPart / n;
    if (variance <= 0 || partVariance <= 0) return 0.0;
    *gain = covariance / partVariance;
    *mean = static_cast<double>(sum) / n;
    return covariance / std::sqrt(variance * partVariance);
  };
  // Half a grid pixel, then a quarter, around the prediction.
  Fix best = fix;
  double bestScore = -3.0, gain = 0, mean = 0;
  for (int32_t step : {128, 64}) {
    const Fix centre = best;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        // The finer step tries the four axial neighbours only.
        if (step == 64 && (dx == 0) == (dy == 0)) continue;
        double g = 0, m = 0;
        const double score = correlate(centre.x + dx * step, centre.y + dy * step, &g, &m, 2);
        if (score < -1.5) return false;  // outside the window
        if (score > bestScore) {
          bestScore = score;
          best = {centre.x + dx * step, centre.y + dy * step};
        }
      }
    }
  }
  if (bestScore * 1000 < kLockPerMille) return true;
  bestScore = correlate(best.x, best.y, &gain, &mean, 1);
  if (bestScore * 1000 < kLockPerMille) return true;
  fix = best;
  ++locked_;
  const double refMean = static_cast<double>(refSum) / (kTile * kTile);
  // Residuals in 1/16 of a sample level, the gain in Q10.
  const auto gain10 = static_cast<int64_t>(gain * 1024);
  const auto offset10 = static_cast<int64_t>((mean - gain * refMean) * 1024);
  for (int k = 0; k < kTile * kTile; ++k) {
    const int64_t residual = (static_cast<int64_t>(samples_[k]) * 1024 - offset10 - gain10 * reference_[k]) >> 10;
    const uint16_t entry = entries_[k];
    sums_[entry & 1023] += entry < 1024 ? residual : -residual;
  }
  return true;
}

bool ReadStage::ReadBlock(const ReadingView& view, const BlockRecord& record, std::array<int16_t, 1024>& soft) {
  view_ = view;
  sums_.fill(0);
  locked_ = 0;
  const auto& w = record.word;
  for (int i = 0; i < 4; ++i) m_[i] = w[kWordGeometry + i];
  shiftX_ = static_cast<int64_t>(w[kWordShiftX]) * 32;
  shiftY_ = static_cast<int64_t>(w[kWordShiftY]) * 32;
  originX_ = view.centreX - 64;
  originY_ = view.centreY - 64;
  // The texture position at the window's centre; the block's centre is the position
  // nearest it that the block centre shows (the block sits in the middle of the view).
  const int64_t det = (m_[0] * m_[3] - m_[1] * m_[2]) >> 20;
  if (det == 0) return false;
  const int64_t offset = 64LL << 20;
  const int64_t cu = shiftX_ + ((m_[3] * offset - m_[1] * offset) / det >> 12);
  const int64_t cv = shiftY_ + ((m_[0] * offset - m_[2] * offset) / det >> 12);
  auto nearest = [](int64_t c256) {
    const int64_t c = c256 / 256;
    return c - Wrap128(c - kCentreTexture) + (Wrap128(c - kCentreTexture) > kTexturePeriod / 2 ? kTexturePeriod : 0);
  };
  centreU_ = nearest(cu);
  centreV_ = nearest(cv);

  Fix origin, rowFix;
  for (int direction : {1, -1}) {
    for (int row = direction == 1 ? 0 : -1; std::abs(row) <= kTileRange; row += direction) {
      Fix fix = row == -1 ? origin : rowFix;
      if (!ReadTile(row, 0, fix)) break;
      rowFix = fix;
      if (row == 0) origin = fix;
      Fix last = fix;
      for (int column = 1; ReadTile(row, column, last); ++column) {
      }
      last = rowFix;
      for (int column = -1; ReadTile(row, column, last); --column) {
      }
    }
  }
  if (locked_ == 0) return false;
  int64_t peak = 1;
  for (int64_t s : sums_) peak = std::max(peak, std::abs(s));
  for (int i = 0; i < 1024; ++i) soft[i] = static_cast<int16_t>(sums_[i] * 2000 / peak);
  return true;
}

}  // namespace vazuda::decoder
