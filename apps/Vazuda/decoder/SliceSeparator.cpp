/*
 * Stores up to two differing versions of each seed's slice and recovers one payload from the
 * mixture of two. Add only stores; Solve redoes the algebra on each call, so it can be tried again
 * as slices arrive. It runs two eliminations in the same working matrix: the first finds the
 * difference of the payloads, the second uses that difference as known coefficients to find the
 * payload itself.
 */
#include "apps/Vazuda/decoder/SliceSeparator.h"

#include <algorithm>
#include <cstring>

#include "apps/Vazuda/decoder/Gf256.h"
#include "apps/Vazuda/decoder/PayloadAccumulator.h"

namespace vazuda::decoder {
namespace {

constexpr uint32_t kMaxColumns = SliceSeparator::kSourceBytes + SliceSeparator::kSeeds;
constexpr uint32_t kMaxRows = SliceSeparator::kSeeds * SliceSeparator::kSliceRows;

}  // namespace

SliceSeparator::SliceSeparator()
    : coefficients_(static_cast<size_t>(kSeeds) * kSliceRows * kSourceBytes),
      system_(static_cast<size_t>(kMaxRows) * (kMaxColumns + 1)) {
  for (uint32_t s = 0; s < kSeeds; ++s) {
    PayloadAccumulator::SliceCoefficients(s, kSourceBytes, coefficients_.data() + s * kSliceRows * kSourceBytes);
  }
}

SliceSeparator::Added SliceSeparator::Add(uint32_t seed, const uint8_t bytes[kSliceRows]) {
  if (seed >= kSeeds) return Added::Dropped;
  Seed& s = seeds_[seed];
  // Compared before the limit of two is tested, so a repeat of either version still counts as
  // Known once both places are taken.
  for (uint32_t v = 0; v < s.versions; ++v) {
    if (std::memcmp(s.bytes[v], bytes, kSliceRows) == 0) return Added::Known;
  }
  if (s.versions == 2) return Added::Dropped;
  std::memcpy(s.bytes[s.versions++], bytes, kSliceRows);
  if (firstSeed_ < 0) firstSeed_ = static_cast<int>(seed);
  return Added::New;
}

uint32_t SliceSeparator::Pairs() const {
  return static_cast<uint32_t>(std::count_if(seeds_.begin(), seeds_.end(), [](const Seed& s) { return s.versions == 2; }));
}

// Works in place and destroys the matrix, so system_ must be filled anew, packed at columns + 1
// bytes a row, before each call.
bool SliceSeparator::SolveSystem(uint32_t rows, uint32_t columns, uint8_t* out) {
  const size_t stride = columns + 1;
  auto at = [&](uint32_t r) { return system_.data() + r * stride; };
  uint32_t pivotRow = 0;
  for (uint32_t c = 0; c < columns; ++c) {
    uint32_t p = pivotRow;
    while (p < rows && at(p)[c] == 0) ++p;
    // Without a pivot this unknown is not determined; a system with fewer rows than columns always
    // ends here.
    if (p == rows) return false;
    if (p != pivotRow) std::swap_ranges(at(p), at(p) + stride, at(pivotRow));
    uint8_t* pivot = at(pivotRow);
    const uint8_t inverse = gf256::Inverse(pivot[c]);
    for (size_t k = c; k < stride; ++k) pivot[k] = gf256::Multiply(pivot[k], inverse);
    // Clearing above the pivot as well as below leaves row c with unknown c alone, so the value
    // column is the answer without back substitution.
    for (uint32_t r = 0; r < rows; ++r) {
      if (r == pivotRow || at(r)[c] == 0) continue;
      gf256::MultiplyAdd(at(r)[c], pivot + c, at(r) + c, stride - c);
    }
    ++pivotRow;
  }
  // The rows beyond the pivots have no coefficients left; a value there contradicts.
  for (uint32_t r = pivotRow; r < rows; ++r) {
    if (at(r)[columns] != 0) return false;
  }
  for (uint32_t c = 0; c < columns; ++c) out[c] = at(c)[columns];
  return true;
}

bool SliceSeparator::Solve(uint8_t source[kSourceBytes]) {
  // Each pair gives 15 equations for the 114 unknowns of the difference: seven give only 105,
  // eight give 120.
  if (firstSeed_ < 0 || Pairs() < kPairsNeeded) return false;
  auto rowsOf = [&](uint32_t seed) { return coefficients_.data() + seed * kSliceRows * kSourceBytes; };

  // The difference of the two payloads, from the seeds seen in both.
  uint32_t rows = 0;
  for (uint32_t s = 0; s < kSeeds; ++s) {
    if (seeds_[s].versions != 2) continue;
    for (uint32_t j = 0; j < kSliceRows; ++j, ++rows) {
      uint8_t* row = system_.data() + rows * (kSourceBytes + 1);
      std::memcpy(row, rowsOf(s) + j * kSourceBytes, kSourceBytes);
      row[kSourceBytes] = seeds_[s].bytes[0][j] ^ seeds_[s].bytes[1][j];
    }
  }
  std::array<uint8_t, kSourceBytes> difference{};
  if (!SolveSystem(rows, kSourceBytes, difference.data())) return false;

  // The first device's source bytes and, for each seed but the first slice's, whether its
  // first bytes are the other device's.
  std::array<int, kSeeds> column{};
  uint32_t columns = kSourceBytes;
  for (uint32_t s = 0; s < kSeeds; ++s) {
    // A seed without slices gets no column, since a column of zeros has no pivot and would fail
    // the solve. Eight held seeds give 120 rows for 114 + 7 = 121 unknowns, so this stage needs a
    // ninth, paired or not: 135 rows for 122.
    column[s] = seeds_[s].versions == 0 || s == static_cast<uint32_t>(firstSeed_) ? -1 : static_cast<int>(columns++);
  }
  const size_t stride = columns + 1;
  rows = 0;
  std::array<uint8_t, kSliceRows> overDifference{};
  for (uint32_t s = 0; s < kSeeds; ++s) {
    if (seeds_[s].versions == 0) continue;
    for (uint32_t j = 0; j < kSliceRows; ++j) {
      const uint8_t* c = rowsOf(s) + j * kSourceBytes;
      uint8_t sum = 0;
      for (uint32_t k = 0; k < kSourceBytes; ++k) sum ^= gf256::Multiply(c[k], difference[k]);
      overDifference[j] = sum;
    }
    // The first slice's seed has no unknown of its own: it names the first device.
    for (uint32_t j = 0; j < kSliceRows; ++j, ++rows) {
      uint8_t* row = system_.data() + rows * stride;
      // The first elimination's remains are still here, laid out at another stride.
      std::memset(row, 0, stride);
      std::memcpy(row, rowsOf(s) + j * kSourceBytes, kSourceBytes);
      if (column[s] >= 0) row[column[s]] = overDifference[j];
      row[columns] = seeds_[s].bytes[0][j];
    }
  }
  std::array<uint8_t, kMaxColumns> answer{};
  if (!SolveSystem(rows, columns, answer.data())) return false;
  // The elimination can yield any value from 0 to 255; only 0 (first device) or 1 (the other) has
  // a meaning, so a 7, say, rejects the whole answer.
  for (uint32_t s = 0; s < kSeeds; ++s) {
    if (column[s] >= 0 && answer[column[s]] > 1) return false;
  }
  std::array<uint8_t, kSourceBytes> first{}, second{};
  for (uint32_t k = 0; k < kSourceBytes; ++k) {
    first[k] = answer[k];
    second[k] = answer[k] ^ difference[k];
  }
  if (!PayloadAccumulator::CheckHolds(first.data(), kSourceBytes)) return false;
  if (!PayloadAccumulator::CheckHolds(second.data(), kSourceBytes)) return false;
  // Written only after both checks, so a failed call leaves the caller's buffer untouched.
  std::memcpy(source, first.data(), kSourceBytes);
  return true;
}

}  // namespace vazuda::decoder
