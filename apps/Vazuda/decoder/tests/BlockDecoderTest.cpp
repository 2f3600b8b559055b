/*
 * Runs the decoder against the simulator's pattern encoder, which supplies blocks with known
 * messages. Encoded cells are turned into noisy soft values, decoded in place with a chain of
 * keys, and the recovered bits are packed into words. The tests cover the order and undoing of
 * keys, refused input, and the full way from blocks to a solved payload.
 */
#include "apps/Vazuda/decoder/BlockDecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "apps/Vazuda/decoder/PayloadAccumulator.h"
#include "apps/Vazuda/decoder/Trellis.h"
#include "tools/wrist-sim/pattern/PatternEncoder.h"

namespace vazuda::decoder {
namespace {

namespace pattern = wrist_sim::pattern;

int MessageBits(int mode) { return ShapeOfMode(mode).messageBits; }

// Bytes 0 to 3 hold the name and bytes 8 onwards repeatable random key material. The encoder is
// handed only that latter part, hence BuiltinKey() + 8 in the tests.
std::array<uint8_t, kKeyBytes> KeyNamed(const char name[4], uint32_t seed) {
  std::array<uint8_t, kKeyBytes> key{};
  for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(name[i]);
  key[5] = 0x04;
  std::mt19937 random(seed);
  for (int i = 8; i < kKeyBytes; ++i) key[i] = static_cast<uint8_t>(random());
  return key;
}

// Soft cells as the read stage makes them: the encoder's signs scaled, with noise and a
// share of flipped cells.
std::vector<int16_t> Soften(const pattern::Cells& cells, std::mt19937& random, double flipShare) {
  std::vector<int16_t> soft(kBlockCells);
  std::normal_distribution<double> noise(0.0, 40.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int i = 0; i < kBlockCells; ++i) {
    // A cell of 1 becomes 100 with a deviation of 40, so noise alone turns the sign of about 0.6
    // percent of the cells.
    double v = cells[i] * 100.0 + noise(random);
    // Flipping comes after the noise and keeps the magnitude, so a flipped cell looks as certain
    // as a correct one.
    if (uniform(random) < flipShare) v = -v;
    soft[i] = static_cast<int16_t>(v);
  }
  return soft;
}

// GoogleTest builds a new fixture for each test, so the random sequence restarts at seed 17 and no
// decoder state passes between tests. Within a test the one context is reused for many blocks.
class BlockDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(context.Setup()); }
  BlockDecodeContext context;
  std::mt19937 random{17};
};

TEST_F(BlockDecoderTest, EveryModeRoundTripsThroughNoiseAndFlippedCells) {
  CMCKeyChain keys;
  ASSERT_TRUE(keys.Add(BuiltinKey()));
  for (int mode = 5; mode <= 10; ++mode) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<uint8_t> message(MessageBits(mode));
      // Trial 0 is all zeros, 1 all ones, 2 random, and 3 random with four percent of the cells
      // flipped.
      if (trial == 1) std::fill(message.begin(), message.end(), 1);
      if (trial >= 2) for (auto& b : message) b = random() & 1;
      const pattern::Cells cells = pattern::EncodeBlock(mode, message, BuiltinKey() + 8);
      std::vector<int16_t> soft = Soften(cells, random, trial == 3 ? 0.04 : 0.0);
      ASSERT_TRUE(context.DecodeBlock(soft.data(), keys)) << "mode " << mode << " trial " << trial;
      EXPECT_EQ(context.Mode(), mode);
      EXPECT_EQ(std::vector<uint8_t>(context.Bits(), context.Bits() + message.size()), message) << mode;
      PayloadInfo info;
      context.PackMessage(info);
      EXPECT_EQ(info.mode, mode);
      EXPECT_EQ(info.wordCount, ShapeOfMode(mode).messageWords);
      // Words fill from the lowest bit: message bit 37 is bit 5 of word 1.
      for (size_t k = 0; k < message.size(); ++k) ASSERT_EQ((info.words[k / 32] >> (k % 32)) & 1, message[k]);
    }
  }
}

TEST_F(BlockDecoderTest, KeysAreTriedInOrderAndUndoneWhenTheyFail) {
  const auto other = KeyNamed("ZZ01", 5);
  std::vector<uint8_t> message(125);
  for (auto& b : message) b = random() & 1;
  const pattern::Cells cells = pattern::EncodeBlock(10, message, BuiltinKey() + 8);
  std::vector<int16_t> soft = Soften(cells, random, 0.0);

  CMCKeyChain keys;
  ASSERT_TRUE(keys.Add(other.data()));
  ASSERT_TRUE(keys.Add(BuiltinKey()));
  // DecodeBlock changes the cells it is given, so each attempt starts from a fresh copy.
  std::vector<int16_t> work = soft;
  ASSERT_TRUE(context.DecodeBlock(work.data(), keys));
  // Left descrambled with the second key.
  const CMCKey key(BuiltinKey());
  // This holds only if the first key's mask was taken off again before the second was applied;
  // otherwise the signs would carry both masks.
  for (int i = 0; i < kBlockCells; ++i) ASSERT_EQ(work[i], key.MaskBit(i) ? -soft[i] : soft[i]) << i;

  CMCKeyChain wrongOnly;
  ASSERT_TRUE(wrongOnly.Add(other.data()));
  work = soft;
  EXPECT_FALSE(context.DecodeBlock(work.data(), wrongOnly));

  // A control character in any name: no key is tried, the cells stay as they were.
  CMCKeyChain badName;
  ASSERT_TRUE(badName.Add(BuiltinKey()));
  // Add accepts the name, and the refusal comes at decoding, even though the valid key stands
  // first in the chain.
  ASSERT_TRUE(badName.Add(KeyNamed("A\tB1", 3).data()));
  work = soft;
  EXPECT_FALSE(context.DecodeBlock(work.data(), badName));
  EXPECT_EQ(work, soft);

  CMCKeyChain empty;
  EXPECT_FALSE(context.DecodeBlock(work.data(), empty));

  CMCKeyChain full;
  // Repeated keys are not merged, so each copy takes a place until the chain is full.
  for (uint32_t i = 0; i < CMCKeyChain::kCapacity; ++i) ASSERT_TRUE(full.Add(BuiltinKey()));
  EXPECT_FALSE(full.Add(BuiltinKey()));
}

TEST_F(BlockDecoderTest, UnknownHeaderModeAndBlankCellsFail) {
  CMCKeyChain keys;
  ASSERT_TRUE(keys.Add(BuiltinKey()));
  // Header of mode 15 (the short code of 1, 1, 1, 1) over otherwise valid cells.
  std::vector<uint8_t> message(125, 0);
  pattern::Cells cells = pattern::EncodeBlock(10, message, BuiltinKey() + 8);
  const CMCKey key(BuiltinKey());
  int header15[12];
  // The register takes the values 1, 3, 7 and 15, and each step gives three coded bits, twelve in
  // all.
  for (unsigned step = 0, reg = 0; step < 4; ++step) {
    reg = ((reg << 1) | 1u) & 0xFF;
    BuiltinOutputs(reg, &header15[3 * step]);
  }
  // Each coded bit is repeated over a run of cells; the runs add up to 100, so exactly the first
  // 100 cells are replaced.
  const int groups[12] = {6, 6, 6, 6, 6, 6, 7, 9, 11, 11, 13, 13};
  int cell = 0;
  for (int s = 0; s < 12; ++s) {
    for (int c = 0; c < groups[s]; ++c, ++cell) {
      const int v = header15[s] ? 1 : -1;
      // The sign is masked as the encoder would do it, so that descrambling with the same key
      // brings back v.
      cells[cell] = static_cast<int8_t>(key.MaskBit(cell) ? -v : v);
    }
  }
  std::vector<int16_t> soft = Soften(cells, random, 0.0);
  EXPECT_FALSE(context.DecodeBlock(soft.data(), keys));

  std::vector<int16_t> blank(kBlockCells, 0);
  EXPECT_FALSE(context.DecodeBlock(blank.data(), keys));
}

// The back half of the reader: blocks of a payload, decoded and unpacked into seed and
// slice bytes, solve the accumulator into the same 110 bytes.
TEST_F(BlockDecoderTest, BlocksOfAPayloadSolveTheAccumulator) {
  std::vector<pattern::Payload> payloads(4);
  payloads[1].fill(0xFF);
  for (auto& b : payloads[2]) b = static_cast<uint8_t>(random());
  for (size_t i = 0; i < payloads[3].size(); ++i) payloads[3][i] = static_cast<uint8_t>('a' + i % 26);
  CMCKeyChain keys;
  ASSERT_TRUE(keys.Add(BuiltinKey()));
  for (const pattern::Payload& payload : payloads) {
    const std::vector<pattern::Cells> blocks = pattern::EncodePayload(payload);
    // The 114 unknowns are the 110 payload bytes and a four-byte check. A slice gives 15
    // equations, so at least eight blocks are needed (7 * 15 = 105).
    PayloadAccumulator accumulator(114, 136);
    PayloadAccumulator::AddResult result = PayloadAccumulator::AddResult::MoreNeeded;
    for (int i = 0; i < 32 && result == PayloadAccumulator::AddResult::MoreNeeded; ++i) {
      // As 7 and 32 share no factor, the 32 rounds visit every block once: 3, 10, 17, 24, 31, 6
      // and so on.
      const int seedIndex = (i * 7 + 3) % 32;  // whichever blocks the camera happens to catch
      std::vector<int16_t> soft = Soften(blocks[seedIndex], random, 0.02);
      ASSERT_TRUE(context.DecodeBlock(soft.data(), keys));
      PayloadInfo info;
      context.PackMessage(info);
      ASSERT_EQ(info.mode, 10);
      auto bit = [&](int k) { return (info.words[k / 32] >> (k % 32)) & 1u; };
      uint32_t seed = 0;
      for (int k = 0; k < 5; ++k) seed |= bit(k) << k;
      EXPECT_EQ(seed, static_cast<uint32_t>(seedIndex));
      uint8_t bytes[15] = {};
      for (int b = 0; b < 15; ++b) {
        // The five seed bits come lowest first, but slice bytes come highest first: message bit 5
        // is the top bit of byte 0, and bit 124 the lowest of byte 14.
        for (int j = 0; j < 8; ++j) bytes[b] = static_cast<uint8_t>(bytes[b] | (bit(5 + 8 * b + j) << (7 - j)));
      }
      result = accumulator.AddSlice(seed, bytes);
    }
    ASSERT_EQ(result, PayloadAccumulator::AddResult::Solved);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), accumulator.Values()));
  }
}

}  // namespace
}  // namespace vazuda::decoder
