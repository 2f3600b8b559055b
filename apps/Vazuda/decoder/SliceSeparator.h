#pragma once

// Tells apart the slices of two patterns filmed in turn (a camera swinging between two
// wrist devices) and solves for the payload of the one whose slice came first.
//
// Blocks carry no mark of the device that shows them, and before a gathering holds a
// whole payload's worth of rows a slice of another payload fits it as well as one of its
// own: a gathering fed from two devices mixes them and never passes its check. What does
// tell them apart is a seed seen twice with different bytes: the same 15 rows of
// coefficients over two payloads. Their exclusive-or is those rows over the payloads'
// difference, whichever device showed which, so eight such seeds solve for the
// difference d. Each seed's first bytes then belong to the first device or are the
// second's, its first device's bytes being those plus its rows over d: one unknown of 0
// or 1 per seed beside the 114 source bytes, a linear system once d is known. Its answer
// is taken only when both payloads it gives pass their check and every slice held is one
// of theirs: never a mixture.
//
// Storage is made by the constructor; Solve works in it. Used from one thread.

#include <array>
#include <cstdint>
#include <vector>

namespace vazuda::decoder {

class SliceSeparator {
 public:
  static constexpr uint32_t kSeeds = 32;
  static constexpr uint32_t kSliceRows = 15;
  static constexpr uint32_t kSourceBytes = 114;
  // Seeds seen with two versions needed to solve for the difference.
  static constexpr uint32_t kPairsNeeded = 8;

  enum class Added { Known, New, Dropped };

  SliceSeparator();

  // Holds a slice. Known: these bytes for this seed are held already; New: a first or a
  // second version of its seed; Dropped: its seed has two other versions already (a
  // misread block or a third device), and it is not held.
  Added Add(uint32_t seed, const uint8_t bytes[kSliceRows]);

  // The 114 source bytes (payload and check) of the device of the first slice held, when
  // the slices held are those of two devices and tell them apart; false otherwise.
  bool Solve(uint8_t source[kSourceBytes]);

  uint32_t Pairs() const;

 private:
  struct Seed {
    uint8_t versions = 0;
    uint8_t bytes[2][kSliceRows] = {};
  };
  // Solves rows x columns (each row's value after its coefficients) by elimination over
  // GF(2^8); true when every column has a pivot and no row contradicts, with the answer in
  // `out`.
  bool SolveSystem(uint32_t rows, uint32_t columns, uint8_t* out);

  std::array<Seed, kSeeds> seeds_{};
  int firstSeed_ = -1;
  std::vector<uint8_t> coefficients_;  // all 15 rows of each seed, drawn once
  std::vector<uint8_t> system_;        // the working matrix
};

}  // namespace vazuda::decoder
