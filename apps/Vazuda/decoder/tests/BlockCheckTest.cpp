/*
 * Tests the block check and the integer square root against fixed values and exact bounds. Text is
 * unpacked to one bit per byte, then goes to CheckRemainder for the bare remainder, or to
 * BlockCheck with the check bits appended and the length counting message bits only.
 */
#include "apps/Vazuda/decoder/BlockCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vazuda::decoder {
namespace {

// Top bit first: '1' (0x31) gives 0,0,1,1,0,0,0,1. The expected remainders depend on this order.
std::vector<uint8_t> BitsOf(const std::string& text) {
  std::vector<uint8_t> bits;
  for (unsigned char c : text) {
    for (int b = 7; b >= 0; --b) bits.push_back((c >> b) & 1);
  }
  return bits;
}

// Zero-start, non-reflected, non-inverted checks from the published catalogue, run
// through the same register: its shape is the one the block checks use.
TEST(BlockCheck, RegisterMatchesPublishedCheckValues) {
  struct Case {
    const char* name;
    CheckPolynomial polynomial;
    uint32_t check;
  };
  const Case cases[] = {
      {"12-bit 0x80F", {12, 0x80F}, 0xF5B},
      {"24-bit 0x864CFB", {24, 0x864CFB}, 0xCDE703},
      {"24-bit 0x800063", {24, 0x800063}, 0x23EF52},
      {"32-bit 0x000000AF", {32, 0x000000AF}, 0xBD0BE338},
  };
  const std::vector<uint8_t> bits = BitsOf("123456789");
  for (const Case& c : cases) {
    EXPECT_EQ(CheckRemainder(bits.data(), bits.size(), c.polynomial), c.check) << c.name;
  }
}

TEST(BlockCheck, TypesSelectTheirGenerators) {
  EXPECT_EQ(CheckPolynomialFor(0).generator, 0x80Fu);
  EXPECT_EQ(CheckPolynomialFor(1).generator, 0x805101u);  // x^24+x^23+x^14+x^12+x^8+1
  EXPECT_EQ(CheckPolynomialFor(2).generator, 0xB3E1u);    // x^32+x^15+x^13+x^12+x^9+...+x^5+1
  EXPECT_EQ(CheckPolynomialFor(3).width, 0);
}

TEST(BlockCheck, HoldsForTheRemainderAndFailsForAnySingleFlip) {
  for (int type : {0, 1, 2}) {
    const int width = CheckPolynomialFor(type).width;
    std::vector<uint8_t> bits = BitsOf("pairing");
    bits.resize(bits.size() - 3);  // a length that is not a whole number of bytes
    const int length = static_cast<int>(bits.size());
    const uint32_t r = CheckRemainder(bits.data(), bits.size(), CheckPolynomialFor(type));
    // The remainder follows the message highest bit first, the order BlockCheck has to accept.
    for (int k = 0; k < width; ++k) bits.push_back((r >> (width - 1 - k)) & 1);
    ASSERT_EQ(BlockCheck(bits.data(), length, type), 1) << type;
    // Flips cover the 53 message bits and the check bits; the second XOR restores the block, so
    // each trial has one wrong bit.
    for (size_t i = 0; i < bits.size(); ++i) {
      bits[i] ^= 1;
      EXPECT_EQ(BlockCheck(bits.data(), length, type), 0) << "type " << type << " bit " << i;
      bits[i] ^= 1;
    }
    // The block is intact again here, so the 0 comes from type 3 alone.
    EXPECT_EQ(BlockCheck(bits.data(), length, 3), 0);
  }
}

TEST(BlockCheck, AllZeroMessageHasAllZeroCheck) {
  // A zero-start register fed zeros stays zero; a non-zero start or a final inversion would break
  // this.
  std::vector<uint8_t> bits(125 + 24, 0);
  EXPECT_EQ(BlockCheck(bits.data(), 125, 1), 1);
}

TEST(IntegerSquareRoot, ExactAroundSquares) {
  EXPECT_EQ(IntegerSquareRoot(0), 0);
  EXPECT_EQ(IntegerSquareRoot(255), 15);
  EXPECT_EQ(IntegerSquareRoot(256), 16);
  EXPECT_EQ(IntegerSquareRoot(-1), -1);
  // r * r + 2 * r is (r + 1)^2 - 1, the last value with root r: 32761 to 33123 for 181. 46341
  // squared no longer fits a signed 32-bit integer.
  for (int64_t r : {1LL, 2LL, 3LL, 181LL, 46340LL, 46341LL, 1000000LL}) {
    EXPECT_EQ(IntegerSquareRoot(r * r), r);
    EXPECT_EQ(IntegerSquareRoot(r * r - 1), r - 1);
    EXPECT_EQ(IntegerSquareRoot(r * r + 2 * r), r);
  }
  EXPECT_EQ(IntegerSquareRoot(2147483647), 46340);
}

}  // namespace
}  // namespace vazuda::decoder
