/*
 * Checks AES-256-CTR against published vectors and then against itself. The vectors fix the
 * absolute output, while the other tests vary one thing at a time: input length, piece size,
 * buffer aliasing, counter overflow and the lengths of key and IV. Because the cryptor keeps its
 * counter between calls, tests that need the stream from its start create a new one.
 */
#include <gtest/gtest.h>

#include "platform/crypto/AesCtr.h"
#include "platform/crypto/tests/Hex.h"

namespace platform::crypto {
namespace {

using testing::fromHex;

// NIST SP 800-38A, F.5.5 and F.5.6 (CTR-AES256).
const Data kKey = fromHex("603deb1015ca71be2b73aef0857d7781 1f352c073b6108d72d9810a30914dff4");
const Data kCounter = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const Data kPlain = fromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Data kCipher = fromHex(
    "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
    "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6");

TEST(AesCtrTest, EncryptsAndDecryptsTheNistVectors) {
  auto encrypted = aes256Ctr(kKey, kCounter, kPlain);
  ASSERT_TRUE(encrypted.ok()) << encrypted.error().description();
  EXPECT_EQ(*encrypted, kCipher);

  auto decrypted = aes256Ctr(kKey, kCounter, kCipher);
  ASSERT_TRUE(decrypted.ok());
  EXPECT_EQ(*decrypted, kPlain);
}

// A partial last block uses only as much key stream as it needs.
TEST(AesCtrTest, InputNeedNotBeWholeBlocks) {
  // Covers no input, a single byte, one byte either side of the 16-byte block, and one byte short
  // of the full 64. Each output must be a prefix of the full ciphertext.
  for (std::size_t length : {0u, 1u, 15u, 17u, 63u}) {
    auto out = aes256Ctr(kKey, kCounter, ByteView(kPlain.data(), length));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, Data(kCipher.begin(), kCipher.begin() + static_cast<long>(length)));
  }
}

TEST(AesCtrTest, PiecesOfAnySizeGiveTheOneShotResult) {
  // Sizes below, equal to and above a block. With 40, the calls take 40 and 24 bytes: the first
  // ends 8 bytes into the third block, so the second must begin with that block's remaining 8 key
  // stream bytes.
  for (std::size_t piece : {1u, 5u, 16u, 17u, 40u}) {
    SCOPED_TRACE(piece);
    auto cryptor = AesCtrCryptor::create(kKey, kCounter);
    ASSERT_TRUE(cryptor.ok());
    Data joined;
    for (std::size_t at = 0; at < kPlain.size(); at += piece) {
      std::size_t n = std::min(piece, kPlain.size() - at);
      auto out = cryptor->update(ByteView(kPlain.data() + at, n));
      ASSERT_TRUE(out.ok());
      joined.insert(joined.end(), out->begin(), out->end());
    }
    EXPECT_EQ(joined, kCipher);
  }
}

TEST(AesCtrTest, InPlaceAndShortOutputBuffer) {
  auto cryptor = AesCtrCryptor::create(kKey, kCounter);
  ASSERT_TRUE(cryptor.ok());
  // A copy, since the call below overwrites its own input and kPlain is still needed by other
  // tests.
  Data buffer = kPlain;
  ASSERT_TRUE(cryptor->update(buffer, buffer.data(), buffer.size()).ok());
  EXPECT_EQ(buffer, kCipher);

  // The fill value shows whether anything was written. The capacity check runs before encryption,
  // so all three bytes must survive, whatever position the cryptor has reached.
  Data small(3, 0xAA);
  Status status = cryptor->update(kPlain, small.data(), small.size());
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().is(kErrorDomain, kErrorInvalidArgument));
  EXPECT_EQ(small, Data(3, 0xAA));
}

// The counter is one 128-bit number: from all ones it wraps to all zeros, carrying
// through every byte rather than only the low 64 bits.
TEST(AesCtrTest, CounterCarriesAcrossTheWholeBlock) {
  const Data allOnes(16, 0xff);
  const Data zeros(16, 0x00);
  // Encrypting zeros exposes the raw key stream, so blocks can be compared by the counter value
  // that produced them.
  const Data twoBlocks(32, 0x00);
  auto both = aes256Ctr(kKey, allOnes, twoBlocks);
  auto first = aes256Ctr(kKey, allOnes, Data(16, 0));
  auto second = aes256Ctr(kKey, zeros, Data(16, 0));
  ASSERT_TRUE(both.ok() && first.ok() && second.ok());
  Data expected = *first;
  expected.insert(expected.end(), second->begin(), second->end());
  EXPECT_EQ(*both, expected);

  // Adding one here must carry into the upper half, giving the value in carried. A counter that
  // was only 64 bits wide would wrap to all zeros instead.
  Data lowHalfOnes = fromHex("0000000000000000ffffffffffffffff");
  Data carried = fromHex("00000000000000010000000000000000");
  auto across = aes256Ctr(kKey, lowHalfOnes, twoBlocks);
  auto next = aes256Ctr(kKey, carried, Data(16, 0));
  ASSERT_TRUE(across.ok() && next.ok());
  // Just the second block matters here; the first was made with lowHalfOnes itself.
  EXPECT_EQ(Data(across->begin() + 16, across->end()), *next);
}

TEST(AesCtrTest, RejectsBadKeyAndIvLengths) {
  struct Case {
    std::size_t keyLength, ivLength;
    std::int64_t code;
  };
  // Exactly one length is wrong in each row, so the expected code is unambiguous. Keys of 16 and
  // 24 bytes are valid for AES in general but not for AES-256.
  const Case cases[] = {
      {0, 16, kErrorInvalidKeyLength},  {16, 16, kErrorInvalidKeyLength}, {24, 16, kErrorInvalidKeyLength},
      {31, 16, kErrorInvalidKeyLength}, {33, 16, kErrorInvalidKeyLength}, {32, 0, kErrorInvalidIvLength},
      {32, 12, kErrorInvalidIvLength},  {32, 17, kErrorInvalidIvLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.keyLength) + "/" + std::to_string(c.ivLength));
    Data key(c.keyLength, 1), iv(c.ivLength, 2);
    auto oneShot = aes256Ctr(key, iv, kPlain);
    ASSERT_FALSE(oneShot.ok());
    EXPECT_TRUE(oneShot.error().is(kErrorDomain, c.code));
    // Both entry points are tried, as the one-shot function must pass on the error from create
    // unchanged.
    auto cryptor = AesCtrCryptor::create(key, iv);
    ASSERT_FALSE(cryptor.ok());
    EXPECT_TRUE(cryptor.error().is(kErrorDomain, c.code));
  }
}

}  // namespace
}  // namespace platform::crypto
