#pragma once

// The read stage: reads one located block out of its reading window. It walks the block's
// 9 x 9 tiles of 32 x 32 grid pixels outward from the centre, locks each tile onto the
// reference texture by correlation at small shifts (carrying each tile's fix to its
// neighbours, so a residual perspective is followed), removes the reference and spreads
// what remains onto the 1024 soft cell values through the spreading table.

#include <array>
#include <cstdint>
#include <vector>

#include "apps/Vazuda/decoder/BlockConfig.h"
#include "apps/Vazuda/decoder/BlockDetection.h"

namespace vazuda::decoder {

class ReadStage {
 public:
  static constexpr int kTileRange = 4;
  // Correlation (per mille of the ideal) that a tile must reach to count as locked.
  static constexpr int kLockPerMille = 300;

  // Fills `soft` with the block's 1024 values (positive for a coded 1 once descrambled).
  // False when no tile locked.
  bool ReadBlock(const ReadingView& view, const BlockRecord& record, std::array<int16_t, 1024>& soft);

  int LockedTiles() const { return locked_; }

 private:
  struct Fix {
    int32_t x = 0, y = 0;  // grid offset, 1/256 grid pixel
  };
  // Reads tile (row, column) at the predicted offset; false when it lies outside the
  // window or the block. Updates `fix` when the tile locks.
  bool ReadTile(int row, int column, Fix& fix);
  bool Sample(int64_t u256, int64_t v256, int32_t* value) const;

  ReadingView view_{};
  int64_t m_[4]{};                // grid to window pixels, 12.20
  int64_t shiftX_ = 0, shiftY_ = 0;   // texture position at the detection window's origin, 1/256
  int64_t centreU_ = 0, centreV_ = 0; // texture position of the block's centre, integer
  int64_t originX_ = 0, originY_ = 0; // detection window origin in the reading window
  std::array<int64_t, 1024> sums_{};
  int locked_ = 0;
  std::vector<int32_t> samples_ = std::vector<int32_t>(32 * 32);
  std::vector<int32_t> reference_ = std::vector<int32_t>(32 * 32);
  std::vector<uint16_t> entries_ = std::vector<uint16_t>(32 * 32);
};

}  // namespace vazuda::decoder
