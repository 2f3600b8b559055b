#include "apps/Vazuda/decoder/Trellis.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <queue>
#include <random>
#include <vector>

#include "tools/wrist-sim/pattern/PatternEncoder.h"

namespace vazuda::decoder {
namespace {

// The wrist side's encoder, written from the register convention independently of the
// decoder.
using wrist_sim::pattern::TailBitingEncode;

// The free distance of the code: the lightest path that leaves state 0 and comes back.
int FreeDistance(const std::vector<uint16_t>& polynomials, int k) {
  const unsigned states = 1u << (k - 1);
  auto weight = [&](unsigned reg) {
    int w = 0;
    for (uint16_t p : polynomials) w += std::popcount(reg & p) & 1;
    return w;
  };
  std::vector<int> best(states, std::numeric_limits<int>::max());
  using Item = std::pair<int, unsigned>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  const unsigned first = 1u << (k - 1);
  best[first >> 1] = weight(first);
  queue.push({best[first >> 1], first >> 1});
  while (!queue.empty()) {
    auto [d, s] = queue.top();
    queue.pop();
    if (s == 0) return d;
    if (d > best[s]) continue;
    for (unsigned u = 0; u < 2; ++u) {
      const unsigned reg = (u << (k - 1)) | s;
      const unsigned next = reg >> 1;
      const int nd = d + weight(reg);
      if (nd < best[next]) {
        best[next] = nd;
        queue.push({nd, next});
      }
    }
  }
  return -1;
}

struct Code {
  int steps;
  int k;
  int n;
  int codedSymbols;
  int doubled;
};
const Code kCodes[] = {{71, 9, 13, 923, 1}, {96, 8, 9, 864, 60}, {130, 8, 7, 910, 14}, {149, 9, 6, 894, 30}};

TEST(CodeRecord, SpreadsTheCellsOverTheSymbols) {
  for (const Code& c : kCodes) {
    CodeRecord record;
    ASSERT_EQ(MakeCodeRecord(record, c.steps, c.k), 0) << c.steps;
    EXPECT_EQ(record.outputsPerStep, c.n);
    EXPECT_EQ(record.codedSymbols, c.codedSymbols);
    int total = 0, doubled = 0;
    for (uint16_t r : record.repetition) {
      total += r;
      doubled += r == 2;
    }
    EXPECT_EQ(total, 924);
    EXPECT_EQ(doubled, c.doubled);
    EXPECT_EQ(record.decoder.wordsPerStep, (1u << (c.k - 1)) / 32);
    EXPECT_EQ(record.decoder.decisionRows, 2u * c.steps);
    EXPECT_TRUE(record.decoder.specialisedOnly);
  }
  CodeRecord record;
  ASSERT_EQ(MakeCodeRecord(record, 71, 9), 0);
  // 923 symbols over 924 cells: the accumulator never carries, so the last symbol takes
  // the spare cell.
  EXPECT_EQ(record.repetition[922], 2);
  CodeRecord refused;
  EXPECT_EQ(MakeCodeRecord(refused, 924, 8), 2);  // one output per step
  EXPECT_EQ(MakeCodeRecord(refused, 231, 3), 2);  // four outputs, K = 3
}

TEST(CodeRecord, PolynomialsComeFromTheTables) {
  EXPECT_EQ(CodePolynomials(6, 9), (std::vector<uint16_t>{0473, 0513, 0671, 0765, 0657, 0745}));
  EXPECT_EQ(CodePolynomials(3, 8), (std::vector<uint16_t>{0225, 0331, 0367}));
  EXPECT_TRUE(CodePolynomials(3, 4).empty());
  EXPECT_TRUE(CodePolynomials(11, 10).empty());
}

TEST(TrellisPass, BranchMetricsAndTies) {
  CodeRecord record;
  ASSERT_EQ(MakeCodeRecord(record, 149, 9), 0);
  TrellisDecoder& d = record.decoder;
  // All-zero inputs: every decision is a tie and takes the second entry.
  std::vector<int32_t> inputs(6, 0);
  for (uint32_t e = 0; e < d.entryCount; ++e) d.currentMetrics[e] = static_cast<int32_t>(e % 5);
  const std::vector<int32_t> before(d.currentMetrics, d.currentMetrics + d.entryCount);
  ASSERT_EQ(TrellisPass(d, 1, inputs.data(), 0), 0);
  for (uint32_t s = 0; s < d.stateCount; ++s) {
    const bool expected = before[2 * s + 1] >= before[2 * s];
    EXPECT_EQ((d.decisions[s / 32] >> (31 - s % 32)) & 1, expected ? 1u : 0u);
  }

  // Butterfly 1 of (6, 9): -x1 - x2 + x3 + x4 - x5 + x6, read back from new[2].
  std::fill(d.currentMetrics, d.currentMetrics + d.entryCount, 0);
  inputs = {1, 10, 100, 1000, 10000, 100000};
  ASSERT_EQ(TrellisPass(d, 1, inputs.data(), 0), 0);
  EXPECT_EQ(d.currentMetrics[2], -1 - 10 + 100 + 1000 - 10000 + 100000);
  EXPECT_EQ(d.currentMetrics[12], -1 - 10 - 100 - 1000 + 10000 - 100000);

  // Near the floor the metrics saturate rather than wrap.
  std::fill(d.currentMetrics, d.currentMetrics + d.entryCount, std::numeric_limits<int32_t>::min() + 5);
  inputs = {-1000, -1000, -1000, -1000, -1000, -1000};
  ASSERT_EQ(TrellisPass(d, 1, inputs.data(), 0), 0);
  EXPECT_EQ(d.currentMetrics[0], std::numeric_limits<int32_t>::min());

  EXPECT_EQ(TrellisPass(d, 1, nullptr, 0), 3);
  d.decisions.clear();
  EXPECT_EQ(TrellisPass(d, 1, inputs.data(), 0), 4);
}

// Cells for a message: each coded bit spread over its cells, +amplitude for a coded 0
// (the sign the tail-biting decoder takes).
std::vector<int32_t> Cells(const CodeRecord& record, const std::vector<uint8_t>& coded, int amplitude) {
  std::vector<int32_t> cells;
  for (size_t i = 0; i < coded.size(); ++i) {
    for (int r = 0; r < record.repetition[i]; ++r) cells.push_back(coded[i] ? -amplitude : amplitude);
  }
  return cells;
}

TEST(TailBitingDecode, CorrectsErrorsUpToHalfTheFreeDistance) {
  std::mt19937 random(99);
  for (const Code& c : kCodes) {
    CodeRecord record;
    ASSERT_EQ(MakeCodeRecord(record, c.steps, c.k), 0);
    const int dfree = FreeDistance(record.decoder.polynomials, c.k);
    const int correctable = (dfree - 1) / 2;
    ASSERT_GT(correctable, 5) << c.steps;
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<uint8_t> message(c.steps);
      if (trial == 1) std::fill(message.begin(), message.end(), 1);
      if (trial > 1) for (auto& b : message) b = random() & 1;
      std::vector<uint8_t> coded = TailBitingEncode(message, record.decoder.polynomials, c.k);
      // Flip `correctable` coded symbols, clustered within a few constraint lengths where
      // they hurt most, at a place that moves with the trial.
      const int start = static_cast<int>(random() % coded.size());
      const int span = std::min<int>(static_cast<int>(coded.size()), c.n * c.k * 2);
      std::vector<int> picks;
      while (static_cast<int>(picks.size()) < correctable) {
        const int p = (start + static_cast<int>(random() % span)) % static_cast<int>(coded.size());
        if (std::find(picks.begin(), picks.end(), p) == picks.end()) picks.push_back(p);
      }
      for (int p : picks) coded[p] ^= 1;
      const std::vector<int32_t> cells = Cells(record, coded, 9);
      std::vector<uint8_t> bits(c.steps, 7);
      ASSERT_TRUE(TailBitingDecode(record.decoder, cells.data(), static_cast<int>(cells.size()), bits.data()));
      EXPECT_EQ(bits, message) << "steps " << c.steps << " trial " << trial << " errors " << correctable;
    }
  }
}

TEST(TailBitingDecode, RefusesWhatItCannotRun) {
  CodeRecord record;
  ASSERT_EQ(MakeCodeRecord(record, 149, 9), 0);
  std::vector<int32_t> zeros(924, 0);
  std::vector<uint8_t> bits(149);
  EXPECT_FALSE(TailBitingDecode(record.decoder, zeros.data(), 924, bits.data()));
  CodeRecord generic;
  ASSERT_EQ(MakeCodeRecord(generic, 308, 8), 0);  // three outputs: no pass of its own
  std::vector<int32_t> ones(924, 1);
  std::vector<uint8_t> more(308);
  EXPECT_FALSE(TailBitingDecode(generic.decoder, ones.data(), 924, more.data()));
}

TEST(BuiltinDecode, OutputsAndRoundTripWithErrors) {
  int out[3];
  BuiltinOutputs(0b10, out);  // from state 1 with message bit 0
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{1, 0, 0}));
  BuiltinOutputs(0b1, out);  // from state 0 with message bit 1
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{1, 1, 1}));

  std::mt19937 random(4);
  for (int steps : {4, 6, 7, 14, 56, 88}) {
    std::vector<uint8_t> message(steps);
    for (auto& b : message) b = random() & 1;
    std::vector<int32_t> symbols;
    unsigned state = 0;
    for (uint8_t b : message) {
      const unsigned reg = ((state << 1) | b) & 0xFF;
      BuiltinOutputs(reg, out);
      for (int o : out) symbols.push_back(o ? 20 : -20);
      state = reg & 0x7F;
    }
    // Two flipped symbols far apart are well within the code's reach.
    symbols[1] = -symbols[1];
    if (steps > 20) symbols[60] = -symbols[60];
    std::vector<uint8_t> bits(steps);
    int32_t metric = 0, errors = -1;
    ASSERT_EQ(BuiltinDecode(bits.data(), symbols.data(), static_cast<int>(symbols.size()), &metric, &errors), steps);
    EXPECT_EQ(bits, message) << steps;
    EXPECT_EQ(errors, steps > 20 ? 2 : 1) << steps;
  }
}

}  // namespace
}  // namespace vazuda::decoder
