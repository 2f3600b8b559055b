#pragma once

// Collects the erasure-coded slices of the pairing payload across frames and solves for
// the source bytes once it holds enough independent combinations.
//
// Each slice is a 5-bit seed and 15 coded bytes; the seed draws the 15 rows of
// coefficients over the source bytes. Rows are kept in row-echelon form between calls and
// no trailing row is all zero. A slice that contradicts the rows held (a misread block,
// or a block of another payload) is refused whole: the rows stay as they were before it,
// so the slices of the payload gathered so far are not lost. Storage is made by the
// constructor; AddSlice allocates nothing. The accumulator is used from one thread.

#include <cstdint>
#include <memory>

namespace vazuda::decoder {

class PayloadAccumulator {
 public:
  enum class AddResult { MoreNeeded, Solved, Overflow, Inconsistent, NoStorage };

  static constexpr uint32_t kSliceRows = 15;

  PayloadAccumulator(uint32_t sourceCount, uint32_t rowCapacity);
  virtual ~PayloadAccumulator();
  PayloadAccumulator(const PayloadAccumulator&) = delete;
  PayloadAccumulator& operator=(const PayloadAccumulator&) = delete;

  AddResult AddSlice(uint32_t seed, const uint8_t bytes[kSliceRows]);
  // Empties it for another gathering, keeping its storage.
  void Clear() { rowCount_ = 0; }

  float Progress() const;
  uint32_t RowCount() const { return rowCount_; }
  uint32_t SourceCount() const { return sourceCount_; }
  const uint8_t* Values() const { return values_.get(); }
  const uint8_t* Coefficients() const { return coefficients_.get(); }

  // Whether source bytes end with the check of the ones before them.
  static bool CheckHolds(const uint8_t* source, uint32_t sourceCount);

  // The coefficients of the 15 rows a seed draws, row after row.
  static void SliceCoefficients(uint32_t seed, uint32_t sourceCount, uint8_t* out);

 private:
  uint8_t* Row(uint32_t r) { return coefficients_.get() + static_cast<size_t>(r) * sourceCount_; }
  void Eliminate();
  uint32_t Rank() const;
  void BackSubstitute();

  uint32_t sourceCount_;
  uint32_t rowCount_ = 0;
  uint32_t rowCapacity_;
  std::unique_ptr<uint8_t[]> coefficients_;
  std::unique_ptr<uint8_t[]> values_;
  // The rows as they were before the slice being added, put back when it contradicts them.
  std::unique_ptr<uint8_t[]> savedCoefficients_;
  std::unique_ptr<uint8_t[]> savedValues_;
};

}  // namespace vazuda::decoder
