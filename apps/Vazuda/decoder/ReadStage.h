#pragma once

// The read stage: reads one located block out of its reading window. It walks a grid of
// up to 9 x 9 tiles of 32 x 32 grid pixels outward from the window's centre, locks each
// tile onto the reference texture by correlating the sign map of a resampled patch with
// it at small shifts (carrying each tile's fix to its neighbours, so a residual
// perspective is followed), removes the reference and spreads what remains onto the 1024
// soft cell values through the spreading table. A block whose values do not decode is
// read again around its best tiles at half-tile offsets.

#include <array>
#include <cstdint>
#include <vector>

#include "apps/Vazuda/decoder/BlockConfig.h"
#include "apps/Vazuda/decoder/BlockDecoder.h"
#include "apps/Vazuda/decoder/BlockDetection.h"

namespace vazuda::decoder {

// The spreading table of the texture, made on the first demodulation.
class Demodulator {
 public:
  virtual ~Demodulator() = default;
  // Entry of texture position (u, v), both within 0 ... 127.
  uint16_t Entry(int u, int v) {
    if (!made_) Make();
    return table_[static_cast<size_t>(v) * 128 + static_cast<size_t>(u)];
  }
  const uint16_t* Row(int v) {
    if (!made_) Make();
    return table_.data() + static_cast<size_t>(v) * 128;
  }
  static constexpr uint16_t kSignThreshold = 1024;
  static constexpr uint16_t kBinMask = 1023;

 private:
  void Make();
  std::vector<uint16_t> table_;
  bool made_ = false;
};

class ReadStage {
 public:
  static constexpr int kTileRange = 4;
  static constexpr int kLockCorrelation = 78;
  static constexpr int kResampledLockCorrelation = 71;
  static constexpr int kFirstPatchShift = 25;
  static constexpr int kMaxFixes = 200;
  // The first, quick read: the tiles within this many of the centre (the middle three by
  // three), tried when this many of them lock.
  static constexpr int kQuickRange = 1;
  static constexpr int kQuickTiles = 8;
  static constexpr int kStrongLock = 300;

  enum Mode { kReread = 0, kScan = 1 };

  struct TileFix {
    int32_t peak, column, row, x, y;
  };

  ReadStage();
  virtual ~ReadStage() = default;

  // How the tiles near the centre are tried before the whole block: not at all; when
  // most of them lock; only when every one of them locks far above the threshold, as
  // the tiles of a block that covers the centre do and no tile beside a block does.
  enum class Quick { kNo, kMostLock, kAllLockStrongly };

  // Reads the block and hands its soft values to `context` with `keys`: first those of the
  // tiles near the centre (as `quick` says), then of the whole block, then once more after
  // the re-reads, until a message passes its check (true); `info.attempts` counts the
  // tries.
  bool ReadBlock(const ReadingView& view, const BlockRecord& record, BlockDecodeContext& context,
                 const CMCKeyChain& keys, PayloadInfo& info, Quick quick = Quick::kMostLock);

  // 1 when the tile lies inside the window (locked or not); 0 outside it or the grid.
  int ReadTile(int row, int column, int mode);

  // Prepares a block without decoding it: window, geometry and cleared state.
  bool Begin(const ReadingView& view, const BlockRecord& record);
  // The scan of every tile reachable from the centre.
  void Scan();

  // Where the tiles that locked in the last scan (the one that decoded, after ReadBlock)
  // lie, on average, in the block's grid
  // relative to the window's centre (grid pixels); false when none locked.
  bool LockedCentroid(int32_t* x, int32_t* y) const;
  // Whether the last block decoded from the tiles near the centre alone.
  bool QuickRead() const { return quickRead_; }
  const std::array<int16_t, 1024>& Soft() const { return soft_; }
  int FixCount() const { return fixCount_; }
  const TileFix& Fix(int i) const { return fixes_[static_cast<size_t>(i)]; }
  int DemodulatedTiles() const { return totals_[1]; }
  int32_t Gain() const { return gain_; }
  void SetSubOffset(int x, int y) { subOffset_ = {x, y}; }
  void SetOriginFix(int32_t x, int32_t y) { originFix_ = {x, y}; }

 private:
  struct Offset {
    int32_t x = 0, y = 0;
  };
  // Samples the 36 x 36 patch around grid point (gx, gy) at `offset`, grid points `first`
  // to `first` + 35 in each direction, then its sign map. False when a corner of the
  // patch leaves the window.
  bool SamplePatch(int32_t gx, int32_t gy, Offset offset, int first);
  void MakeReference(int32_t gx, int32_t gy);
  // raw = sum of reference x filtered patch at (x + dx, y + dy); `squares` the filtered
  // energy over the same samples.
  int64_t Correlate(int dx, int dy, int64_t* squares) const;
  void Demodulate(int base, int32_t p, int32_t gain, int32_t gx, int32_t gy);
  void CarryFix(int row, int column, Offset offset);

  int32_t gain_ = 0;
  int range_ = kTileRange;
  bool quickRead_ = false;
  int sampleSize_ = 1;
  Offset originFix_, rowFix_, lastFix_;
  std::array<int32_t, 2> totals_{};
  Offset subOffset_;
  std::vector<TileFix> fixes_;
  std::array<int16_t, kMaxFixes + 1> order_{};
  int fixCount_ = 0;
  Demodulator demodulator_;
  std::vector<uint8_t> patch_;     // 36 rows x 48
  std::vector<int8_t> filtered_;   // 36 rows x 48
  std::vector<int8_t> reference_;  // 32 x 32
  std::vector<int16_t> residual_;  // 32 x 32
  ReadingView view_{};
  int64_t m_[4]{};                 // grid to window pixels, 12.20
  int32_t phaseX_ = 0, phaseY_ = 0;  // integer texture position of the window's centre
  Offset phaseFix_;                // the fraction of it, as a grid offset
  std::array<int16_t, 1024> soft_{};
  std::array<int32_t, 1024> sums_{};
  std::array<int16_t, 1024> decodeCells_{};
};

}  // namespace vazuda::decoder
