/*
 * Holds the encoder to the decoder's own arithmetic. Checksums are computed on both sides and
 * compared, and encoded slices go into the decoder's accumulator until its solved values equal the
 * source bytes. The message layout is compared with literal bits instead.
 */
#include "tools/wrist-sim/pattern/PatternEncoder.h"

#include <gtest/gtest.h>

#include <string>

#include "apps/Vazuda/decoder/BlockCheck.h"
#include "apps/Vazuda/decoder/PayloadAccumulator.h"

namespace wrist_sim::pattern {
namespace {

using vazuda::decoder::PayloadAccumulator;

std::vector<uint8_t> Bits(const uint8_t* bytes, size_t count) {
  std::vector<uint8_t> bits;
  for (size_t i = 0; i < count; ++i) {
    // Highest bit first, the order in which the bit-serial check has to see a byte to match the
    // byte-wise one: 0x81 becomes 1, 0, 0, 0, 0, 0, 0, 1.
    for (int b = 7; b >= 0; --b) bits.push_back((bytes[i] >> b) & 1);
  }
  return bits;
}

// The byte-wise table CRC against the decoder's bit-serial check register.
TEST(PatternEncoder, ChecksAgreeWithTheDecoder) {
  const std::string text = "123456789 pairing text";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const std::vector<uint8_t> bits = Bits(bytes, text.size());
  using vazuda::decoder::CheckPolynomialFor;
  using vazuda::decoder::CheckRemainder;
  EXPECT_EQ(Crc32OfBytes(bytes, text.size()), CheckRemainder(bits.data(), bits.size(), CheckPolynomialFor(2)));
  EXPECT_EQ(Crc24(bits), CheckRemainder(bits.data(), bits.size(), CheckPolynomialFor(1)));
  EXPECT_EQ(Crc32OfBytes(bytes, 0), 0u);
}

TEST(PatternEncoder, SlicesMatchTheAccumulatorsCoefficients) {
  Payload payload{};
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37);
  const auto source = SourceBytes(payload);
  PayloadAccumulator accumulator(114, 136);
  for (uint32_t seed = 0; seed < 8; ++seed) {
    const auto slice = EncodeSlice(source, seed);
    const auto result = accumulator.AddSlice(seed, slice.data());
    // Seeds 0 to 7 are just enough: the first seven slices must each report MoreNeeded and the
    // eighth Solved.
    EXPECT_EQ(result, seed == 7 ? PayloadAccumulator::AddResult::Solved : PayloadAccumulator::AddResult::MoreNeeded);
  }
  EXPECT_TRUE(std::equal(source.begin(), source.end(), accumulator.Values()));
}

TEST(PatternEncoder, MessageLayout) {
  std::array<uint8_t, kSliceBytes> bytes{};
  bytes[0] = 0x81;
  const std::vector<uint8_t> bits = Mode10Message(0b10110, bytes);
  ASSERT_EQ(bits.size(), 125u);
  // The five-bit value leads, lowest bit first, so 0b10110 gives 0, 1, 1, 0, 1; the slice bytes
  // follow highest bit first.
  EXPECT_EQ((std::vector<uint8_t>(bits.begin(), bits.begin() + 13)),
            (std::vector<uint8_t>{0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1}));
  // 124 bits is one short of a message and must be refused.
  EXPECT_THROW(EncodeBlock(10, std::vector<uint8_t>(124), bytes.data()), std::invalid_argument);
}

}  // namespace
}  // namespace wrist_sim::pattern


