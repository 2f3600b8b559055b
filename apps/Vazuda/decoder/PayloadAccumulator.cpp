/*
 * Solves a growing linear system over GF(256) for the source bytes. AddSlice appends the rows that
 * SliceCoefficients draws, Eliminate reduces them against those held, and trailing rows that
 * cancel are dropped or reveal a contradiction. Once Rank reaches the source count, BackSubstitute
 * leaves the source bytes in values_ and CheckHolds decides whether they count as solved.
 * Coefficients and values_ run in parallel, so a row operation must touch both.
 */
#include "apps/Vazuda/decoder/PayloadAccumulator.h"

#include <algorithm>
#include <vector>

#include "apps/Vazuda/decoder/BlockCheck.h"
#include "apps/Vazuda/decoder/Gf256.h"

namespace vazuda::decoder {

// A failed allocation leaves a null pointer instead of throwing; AddSlice turns that into
// NoStorage before touching a row.
PayloadAccumulator::PayloadAccumulator(uint32_t sourceCount, uint32_t rowCapacity)
    : sourceCount_(sourceCount),
      rowCapacity_(rowCapacity),
      coefficients_(new (std::nothrow) uint8_t[static_cast<size_t>(sourceCount) * rowCapacity]()),
      values_(new (std::nothrow) uint8_t[rowCapacity]()),
      savedCoefficients_(new (std::nothrow) uint8_t[static_cast<size_t>(sourceCount) * rowCapacity]()),
      savedValues_(new (std::nothrow) uint8_t[rowCapacity]()) {}

PayloadAccumulator::~PayloadAccumulator() = default;

void PayloadAccumulator::SliceCoefficients(uint32_t seed, uint32_t sourceCount, uint8_t* out) {
  uint32_t g = seed;
  // One generator runs on through all the rows, so the order of drawing matters. Seed 0 steps to
  // 2531011, whose bits 16 to 23 give 38 as the first coefficient.
  for (uint32_t i = 0; i < kSliceRows * sourceCount; ++i) {
    g = g * 214013u + 2531011u;
    out[i] = static_cast<uint8_t>(g >> 16);
  }
}

float PayloadAccumulator::Progress() const {
  return static_cast<float>(rowCount_) / static_cast<float>(sourceCount_);
}

void PayloadAccumulator::Eliminate() {
  for (uint32_t k = 0; k < rowCount_ && k < sourceCount_; ++k) {
    uint8_t* pivot = Row(k);
    if (pivot[k] == 0) {
      uint32_t found = rowCount_;
      for (uint32_t r = rowCount_; r-- > k + 1;) {
        if (Row(r)[k] != 0) {
          found = r;
          break;
        }
      }
      // Without a pivot in column k the reduction stops, and Rank ends its count at the same
      // column.
      if (found == rowCount_) return;
      std::swap_ranges(pivot + k, pivot + sourceCount_, Row(found) + k);
      std::swap(values_[k], values_[found]);
    }
    const uint8_t inverse = gf256::Inverse(pivot[k]);
    for (uint32_t r = k + 1; r < rowCount_; ++r) {
      uint8_t* row = Row(r);
      if (row[k] == 0) continue;
      const uint8_t f = gf256::Multiply(row[k], inverse);
      // Addition is XOR in this field, so adding f times the pivot row cancels column k: with
      // pivot 1 and entry 7, f is 7 and 7 ^ 7 is 0.
      gf256::MultiplyAdd(f, pivot + k, row + k, sourceCount_ - k);
      values_[r] ^= gf256::Multiply(f, values_[k]);
    }
  }
}

uint32_t PayloadAccumulator::Rank() const {
  uint32_t counted = 0;
  for (uint32_t k = 0; k < sourceCount_ && k < rowCount_; ++k) {
    const uint8_t* base = coefficients_.get();
    if (base[static_cast<size_t>(k) * sourceCount_ + k] == 0) break;
    bool clear = true;
    for (uint32_t r = k + 1; r < rowCount_ && clear; ++r) {
      clear = base[static_cast<size_t>(r) * sourceCount_ + k] == 0;
    }
    if (!clear) break;
    ++counted;
  }
  return counted;
}

void PayloadAccumulator::BackSubstitute() {
  // Going upwards, row w has already had the columns right of w cleared, so dividing its value by
  // the pivot yields source byte w. The pivot must not be zero, which a full Rank assures.
  for (uint32_t w = sourceCount_; w-- > 0;) {
    uint8_t* row = Row(w);
    values_[w] = gf256::Multiply(values_[w], gf256::Inverse(row[w]));
    row[w] = 1;
    for (uint32_t d = 0; d < w; ++d) {
      uint8_t* above = Row(d);
      values_[d] ^= gf256::Multiply(above[w], values_[w]);
      above[w] = 0;
    }
  }
}

PayloadAccumulator::AddResult PayloadAccumulator::AddSlice(uint32_t seed, const uint8_t bytes[kSliceRows]) {
  if (!coefficients_ || !values_ || !savedCoefficients_ || !savedValues_) return AddResult::NoStorage;
  // The whole slice must fit even if some of its rows would cancel: 30 rows held with room for 40
  // is an overflow.
  if (rowCount_ + kSliceRows > rowCapacity_) return AddResult::Overflow;
  // The elimination rewrites and swaps held rows too: they are saved whole first.
  const uint32_t heldRows = rowCount_;
  std::copy_n(coefficients_.get(), static_cast<size_t>(heldRows) * sourceCount_, savedCoefficients_.get());
  std::copy_n(values_.get(), heldRows, savedValues_.get());
  SliceCoefficients(seed, sourceCount_, Row(rowCount_));
  for (uint32_t i = 0; i < kSliceRows; ++i) values_[rowCount_ + i] = bytes[i];
  rowCount_ += kSliceRows;

  Eliminate();
  while (rowCount_ > 0) {
    const uint8_t* last = Row(rowCount_ - 1);
    if (std::any_of(last, last + sourceCount_, [](uint8_t c) { return c != 0; })) break;
    // A zero row with a nonzero value says 0 = v, which no source bytes satisfy. With a zero value
    // the row is merely dependent, as those of a repeated slice are.
    if (values_[rowCount_ - 1] != 0) {
      std::copy_n(savedCoefficients_.get(), static_cast<size_t>(heldRows) * sourceCount_, coefficients_.get());
      std::copy_n(savedValues_.get(), heldRows, values_.get());
      rowCount_ = heldRows;
      return AddResult::Inconsistent;
    }
    --rowCount_;
  }
  if (Rank() < sourceCount_) return AddResult::MoreNeeded;

  BackSubstitute();
  return CheckHolds(values_.get(), sourceCount_) ? AddResult::Solved : AddResult::MoreNeeded;
}

bool PayloadAccumulator::CheckHolds(const uint8_t* source, uint32_t sourceCount) {
  // The source bytes end with a 32-bit check over the ones before it.
  std::vector<uint8_t> bits(static_cast<size_t>(sourceCount) * 8);
  for (uint32_t i = 0; i < sourceCount; ++i) {
    // The most significant bit goes first: 0x80 becomes a 1 and seven zeros.
    for (int b = 0; b < 8; ++b) bits[i * 8 + b] = (source[i] >> (7 - b)) & 1;
  }
  const int messageBits = static_cast<int>(sourceCount) * 8 - 32;
  return BlockCheck(bits.data(), messageBits, 2) == 1;
}

}  // namespace vazuda::decoder
