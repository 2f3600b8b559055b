#include "apps/Vazuda/decoder/PayloadAccumulator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "apps/Vazuda/decoder/BlockCheck.h"
#include "apps/Vazuda/decoder/Gf256.h"
#include "apps/Vazuda/decoder/SliceSeparator.h"

namespace vazuda::decoder {
namespace {

using Add = PayloadAccumulator::AddResult;

TEST(Gf256, FieldLaws) {
  EXPECT_EQ(gf256::Multiply(2, 0x80), 0x1D);  // x * x^7 = x^8 = x^4 + x^3 + x^2 + 1
  EXPECT_EQ(gf256::Multiply(0, 0x57), 0);
  EXPECT_EQ(gf256::Inverse(1), 1);
  EXPECT_EQ(gf256::Inverse(0), 0);
  for (int a = 1; a < 256; ++a) {
    EXPECT_EQ(gf256::Multiply(static_cast<uint8_t>(a), gf256::Inverse(static_cast<uint8_t>(a))), 1) << a;
    for (int b : {3, 29, 200, 255}) {
      EXPECT_EQ(gf256::Multiply(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                gf256::Multiply(static_cast<uint8_t>(b), static_cast<uint8_t>(a)));
      // Distributive over exclusive-or.
      EXPECT_EQ(gf256::Multiply(static_cast<uint8_t>(a), static_cast<uint8_t>(b ^ 0x35)),
                gf256::Multiply(static_cast<uint8_t>(a), static_cast<uint8_t>(b)) ^
                    gf256::Multiply(static_cast<uint8_t>(a), 0x35));
    }
  }
}

// A row taken from another, whole vectors and the bytes after them alike, for every factor
// and every byte value; the bytes around the row stay as they were.
TEST(Gf256, MultiplyAddTakesEveryFactorTimesARow) {
  std::vector<uint8_t> from(256);
  for (int i = 0; i < 256; ++i) from[i] = static_cast<uint8_t>(i * 167 + 13);
  std::mt19937 random(7);
  for (int a = 0; a < 256; ++a) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{114}, size_t{256}}) {
      const size_t start = 256 - count;
      std::vector<uint8_t> to(258);
      for (auto& b : to) b = static_cast<uint8_t>(random());
      std::vector<uint8_t> expected = to;
      for (size_t i = 0; i < count; ++i) {
        expected[1 + i] ^= gf256::Multiply(static_cast<uint8_t>(a), from[start + i]);
      }
      gf256::MultiplyAdd(static_cast<uint8_t>(a), from.data() + start, to.data() + 1, count);
      ASSERT_EQ(to, expected) << "factor " << a << ", " << count << " bytes";
    }
  }
}

TEST(PayloadAccumulator, SeedsDrawKnownCoefficients) {
  std::vector<uint8_t> rows(15 * 114);
  PayloadAccumulator::SliceCoefficients(0, 114, rows.data());
  EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 5), (std::vector<uint8_t>{38, 39, 246, 133, 151}));
  PayloadAccumulator::SliceCoefficients(1, 114, rows.data());
  EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 5), (std::vector<uint8_t>{41, 35, 190, 132, 225}));
}

// The source bytes: 110 payload bytes and their 32-bit check.
std::vector<uint8_t> SourceFor(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bits;
  for (uint8_t b : payload) {
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
  }
  const uint32_t check = CheckRemainder(bits.data(), bits.size(), CheckPolynomialFor(2));
  std::vector<uint8_t> source = payload;
  for (int i = 3; i >= 0; --i) source.push_back(static_cast<uint8_t>(check >> (8 * i)));
  return source;
}

// An independent encoder: each row's coded byte from its coefficients.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& source, uint32_t seed) {
  std::vector<uint8_t> rows(15 * 114);
  PayloadAccumulator::SliceCoefficients(seed, 114, rows.data());
  std::vector<uint8_t> out(15);
  for (int r = 0; r < 15; ++r) {
    for (int c = 0; c < 114; ++c) out[r] ^= gf256::Multiply(rows[r * 114 + c], source[c]);
  }
  return out;
}

TEST(PayloadAccumulator, SolvesFromAnyEightDistinctSeeds) {
  std::mt19937 random(5);
  std::vector<uint8_t> payload(110);
  for (auto& b : payload) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> source = SourceFor(payload);

  const std::vector<std::vector<uint32_t>> orders = {{0, 1, 2, 3, 4, 5, 6, 7}, {31, 9, 17, 4, 22, 13, 2, 28}};
  for (const auto& seeds : orders) {
    PayloadAccumulator acc(114, 136);
    for (size_t i = 0; i < seeds.size(); ++i) {
      const Add result = acc.AddSlice(seeds[i], Slice(source, seeds[i]).data());
      if (i + 1 < seeds.size()) {
        ASSERT_EQ(result, Add::MoreNeeded) << i;
        EXPECT_EQ(acc.RowCount(), 15 * (i + 1));
      } else {
        ASSERT_EQ(result, Add::Solved);
      }
    }
    EXPECT_EQ(acc.RowCount(), 114u);
    EXPECT_FLOAT_EQ(acc.Progress(), 1.0f);
    EXPECT_EQ(std::vector<uint8_t>(acc.Values(), acc.Values() + 110), payload);
    // A surplus slice agrees with the solution and reduces to nothing.
    EXPECT_EQ(acc.AddSlice(20, Slice(source, 20).data()), Add::Solved);
    EXPECT_EQ(acc.RowCount(), 114u);
  }
}

TEST(PayloadAccumulator, RepeatedSeedAddsNoRank) {
  const std::vector<uint8_t> source = SourceFor(std::vector<uint8_t>(110, 0xFF));
  PayloadAccumulator acc(114, 136);
  EXPECT_EQ(acc.AddSlice(3, Slice(source, 3).data()), Add::MoreNeeded);
  EXPECT_NEAR(acc.Progress(), 15.0 / 114.0, 1e-6);
  EXPECT_EQ(acc.AddSlice(3, Slice(source, 3).data()), Add::MoreNeeded);
  EXPECT_EQ(acc.RowCount(), 15u);
}

// A slice that disagrees with the rows held (a misread block, or another device's) is
// refused whole: the rows gathered so far stay as they were, and the payload still solves
// from the slices that agree.
TEST(PayloadAccumulator, ADisagreeingSliceIsRefusedWholeAndTheGatheringGoesOn) {
  const std::vector<uint8_t> payload(110, 0x5A);
  const std::vector<uint8_t> source = SourceFor(payload);
  const std::vector<uint8_t> other = SourceFor(std::vector<uint8_t>(110, 0x33));
  PayloadAccumulator acc(114, 136);
  ASSERT_EQ(acc.AddSlice(3, Slice(source, 3).data()), Add::MoreNeeded);
  ASSERT_EQ(acc.AddSlice(9, Slice(source, 9).data()), Add::MoreNeeded);
  std::vector<uint8_t> wrong = Slice(source, 3);
  wrong[4] ^= 1;
  EXPECT_EQ(acc.AddSlice(3, wrong.data()), Add::Inconsistent);
  EXPECT_EQ(acc.RowCount(), 30u);
  // Another payload's slice of a seed held already disagrees too.
  EXPECT_EQ(acc.AddSlice(9, Slice(other, 9).data()), Add::Inconsistent);
  EXPECT_EQ(acc.RowCount(), 30u);
  Add result = Add::MoreNeeded;
  for (uint32_t seed : {0u, 1u, 2u, 4u, 5u, 6u}) {
    result = acc.AddSlice(seed, Slice(source, seed).data());
    ASSERT_NE(result, Add::Inconsistent) << seed;
  }
  ASSERT_EQ(result, Add::Solved);
  EXPECT_EQ(std::vector<uint8_t>(acc.Values(), acc.Values() + 110), payload);
  // Once solved, a disagreeing slice leaves the solution as it was.
  EXPECT_EQ(acc.AddSlice(20, Slice(other, 20).data()), Add::Inconsistent);
  EXPECT_EQ(std::vector<uint8_t>(acc.Values(), acc.Values() + 110), payload);
}

TEST(PayloadAccumulator, WrongPayloadIsNeverSolved) {
  // Slices of source bytes whose check does not hold: full rank, but not exposed.
  std::vector<uint8_t> source = SourceFor(std::vector<uint8_t>(110, 0x41));
  source[7] ^= 0x10;
  PayloadAccumulator acc(114, 136);
  for (uint32_t seed = 0; seed < 8; ++seed) EXPECT_EQ(acc.AddSlice(seed, Slice(source, seed).data()), Add::MoreNeeded);
  EXPECT_EQ(acc.RowCount(), 114u);
}

TEST(PayloadAccumulator, OverflowRefusesTheWholeSlice) {
  PayloadAccumulator acc(114, 20);
  const uint8_t zeros[15] = {};
  EXPECT_EQ(acc.AddSlice(0, zeros), Add::MoreNeeded);
  EXPECT_EQ(acc.AddSlice(1, zeros), Add::Overflow);
  EXPECT_EQ(acc.RowCount(), 15u);
}

// Slices of two devices filmed in turn, told apart by their content; whatever the slices
// held, what Solve answers is the source of the first slice's device, never a mixture.
struct SeparatorCase {
  const char* name;
  // Which device (0 or 1, 2 a third one, 3 the first device's slice misread) shows each
  // seed, in the order read.
  std::vector<std::pair<int, uint32_t>> slices;
  bool solves;
};

void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << c.name; }

class SliceSeparatorTest : public testing::TestWithParam<SeparatorCase> {};

TEST_P(SliceSeparatorTest, TellsTwoDevicesApartAndNeverAnswersAMixture) {
  std::mt19937 random(17);
  std::vector<std::vector<uint8_t>> sources;
  for (int d = 0; d < 3; ++d) {
    std::vector<uint8_t> payload(110);
    for (auto& b : payload) b = static_cast<uint8_t>(random());
    sources.push_back(SourceFor(payload));
  }
  SliceSeparator separator;
  for (const auto& [device, seed] : GetParam().slices) {
    std::vector<uint8_t> bytes = Slice(sources[device == 3 ? 0 : device], seed);
    if (device == 3) bytes[seed % 15] ^= 0x40;
    separator.Add(seed, bytes.data());
  }
  uint8_t source[114] = {};
  const bool solved = separator.Solve(source);
  EXPECT_EQ(solved, GetParam().solves);
  if (solved) {
    EXPECT_EQ(std::vector<uint8_t>(source, source + 114), sources[GetParam().slices.front().first]);
  }
}

std::vector<std::pair<int, uint32_t>> Swinging(int dwell, uint32_t count, int firstDevice = 0, int secondDevice = 1) {
  // The first device shows seed n at read n, the second seed n + 5, in turns of `dwell`.
  std::vector<std::pair<int, uint32_t>> slices;
  for (uint32_t n = 0; n < count; ++n) {
    const bool second = (n / static_cast<uint32_t>(dwell)) % 2 == 1;
    slices.emplace_back(second ? secondDevice : firstDevice, second ? (n + 5) % 32 : n % 32);
  }
  return slices;
}

std::vector<std::pair<int, uint32_t>> Joined(std::vector<std::pair<int, uint32_t>> a,
                                             const std::vector<std::pair<int, uint32_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first device shows every seed; the second seeds 0 to 7, a third seeds 8 to 15.
std::vector<std::pair<int, uint32_t>> ThreeInPairs() {
  std::vector<std::pair<int, uint32_t>> slices;
  for (uint32_t seed = 0; seed < 32; ++seed) slices.emplace_back(0, seed);
  for (uint32_t seed = 0; seed < 16; ++seed) slices.emplace_back(seed < 8 ? 1 : 2, seed);
  return slices;
}

INSTANTIATE_TEST_SUITE_P(
    Slices, SliceSeparatorTest,
    testing::Values(
        SeparatorCase{"turns_of_one", Swinging(1, 64), true}, SeparatorCase{"turns_of_three", Swinging(3, 64), true},
        SeparatorCase{"the_second_first", Swinging(2, 64, 1, 0), true},
        // Too few seeds seen from both devices to tell them apart.
        SeparatorCase{"seven_seeds_from_both", Joined(Swinging(1, 14), {{0, 20}, {0, 21}}), false},
        // A single device with misread blocks: no second payload whose check holds.
        SeparatorCase{"one_device_misread", Joined(Swinging(1, 24, 0, 0), Swinging(1, 24, 3, 3)), false},
        // A third device's versions are not held beside two others; seeds seen from the first
        // and the second and others from the first and the third give no answer.
        SeparatorCase{"a_third_device_after_two", Joined(Swinging(1, 40), Swinging(1, 40, 2, 2)), true},
        SeparatorCase{"a_third_device_among_the_pairs", ThreeInPairs(), false}),
    [](const testing::TestParamInfo<SeparatorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vazuda::decoder
