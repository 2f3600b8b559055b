#pragma once

// The convolutional codes of the long block messages and their Viterbi decoding.
//
// Code convention: the encoder register for a step holds the message bit in bit K - 1
// above the K - 1 bits of the previous state (oldest bit in bit 0); the new state is the
// register shifted down by one; output symbol k is the parity of (register AND polynomial
// k). Every polynomial has bits 0 and K - 1 set, so the branch with message bit 1 has the
// negated metric of the one with bit 0.
//
// Metric entry 2s + b holds the best path into state s whose predecessor had oldest bit b;
// the entry index is the register of the step that entered s. A positive input stands for
// a coded 0.

#include <cstdint>
#include <vector>

namespace vazuda::decoder {

struct TrellisDecoder {
  int32_t outputsPerStep = 0;
  int32_t constraintLength = 0;
  uint32_t entryCount = 0;
  uint32_t stateCount = 0;
  uint16_t inputCount = 0;
  uint16_t stepCount = 0;
  std::vector<uint16_t> polynomials;
  std::vector<uint16_t> repetition;
  std::vector<uint32_t> decisions;
  uint32_t decisionRows = 0;
  uint32_t wordsPerStep = 0;
  std::vector<int32_t> metricStore;
  int32_t* currentMetrics = nullptr;
  int32_t* otherMetrics = nullptr;
  std::vector<int32_t> inputs;
  bool specialisedOnly = false;
};

// One convolutional code with the cell spread of a block: `repetition` says how many
// sample cells are summed into each coded symbol.
struct CodeRecord {
  TrellisDecoder decoder;
  std::vector<uint16_t> repetition;
  uint16_t codedSymbols = 0;
  uint16_t steps = 0;
  uint8_t constraintLength = 0;
  uint8_t outputsPerStep = 0;
};

inline constexpr int kPayloadCells = 924;

// Fills `record` for a tail-biting code of `steps` steps over the 924 payload cells.
// 0, or 2 for an impossible pair (record filled as far as it got).
int MakeCodeRecord(CodeRecord& record, int steps, int constraintLength);

// The generator polynomials of a code with n outputs and constraint length K, as the
// code set-up picks them; empty when there are none.
std::vector<uint16_t> CodePolynomials(int n, int constraintLength);

// Whether (n, K) has a pass of its own; every other pair is refused by a decoder whose
// specialisedOnly flag is set.
bool HasSpecialisedPass(int n, int constraintLength);

// One add-compare-select pass over `steps` steps from decoder.currentMetrics, decision
// rows from `firstRow` on. 0 done; 3 no inputs; 4 decision storage or metrics missing.
int TrellisPass(TrellisDecoder& decoder, int steps, const int32_t* inputs, uint32_t firstRow);

// Tail-biting decode of `symbolCount` symbols (already signed so that positive is a coded
// 0) into `bits` (one bit per byte, decoder.stepCount of them). False when decoding
// cannot run or a metric overflowed.
bool TailBitingDecode(TrellisDecoder& decoder, const int32_t* symbols, int symbolCount, uint8_t* bits);

// The rate 1/3, constraint length 8 code of the block header and the short modes.
// Positive symbols stand for a coded 1. Returns the number of decoded bits.
int BuiltinDecode(uint8_t* bits, const int32_t* symbols, int symbolCount, int32_t* pathMetric,
                  int32_t* errorCount);

// The three outputs of the built-in code for an 8-bit register (newest bit in bit 0).
void BuiltinOutputs(unsigned reg, int out[3]);

}  // namespace vazuda::decoder
