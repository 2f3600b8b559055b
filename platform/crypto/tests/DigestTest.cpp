/*
 * Tests the digests and the constant-time comparison. One table of published vectors drives both
 * the one-shot function and the incremental Hasher, so the two are held to the same expected
 * values. The remaining tests cover the reuse of a Hasher after finish() and after a move, input
 * containing zero bytes, and comparisons of equal, differing and empty data.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/Digest.h"
#include "platform/crypto/tests/Hex.h"

namespace platform::crypto {
namespace {

struct Vector {
  DigestAlgorithm algorithm;
  std::string input;
  const char* expected;
};

// These strings must stay above kVectors, which copies them during initialisation; objects in one
// source file are initialised in order of definition.
const std::string kMillionA(1'000'000, 'a');
// 56 bytes long. With the padding byte and the 8-byte length field that makes 65, one more than a
// 64-byte block, so SHA-1 and SHA-256 must pad into a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for SHA-384: 112 bytes, a padding byte and a 16-byte length field make 129, one
// more than its 128-byte block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
    "nopqrstu";

// The published test vectors of each algorithm's standard.
const Vector kVectors[] = {
    {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DigestAlgorithm::MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {DigestAlgorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlgorithm::SHA1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestAlgorithm::SHA1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {DigestAlgorithm::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::SHA256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestAlgorithm::SHA256, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestAlgorithm::SHA384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {DigestAlgorithm::SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {DigestAlgorithm::SHA384, k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {DigestAlgorithm::SHA384, kMillionA,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
};

TEST(DigestTest, OneShotMatchesPublishedVectors) {
  for (const auto& v : kVectors) {
    // Cuts the input to 20 characters so that a failure on the million-byte vector stays readable.
    SCOPED_TRACE(v.input.substr(0, 20) + " (" + std::to_string(v.input.size()) + " bytes)");
    Data result = digest(v.algorithm, v.input);
    EXPECT_EQ(hexString(result), v.expected);
    EXPECT_EQ(result.size(), digestLength(v.algorithm));
  }
}

TEST(DigestTest, NamedFunctionsPickTheirAlgorithm) {
  Data abc = dataFromString("abc");
  EXPECT_EQ(hexString(md5(abc)), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hexString(sha1(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexString(sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha384(abc), sha384("abc"));
}

// Splitting the input at every kind of boundary (inside a block, on a block edge, empty
// pieces) must not change the digest.
TEST(DigestTest, IncrementalEqualsOneShotForAnySplit) {
  for (const auto& v : kVectors) {
    // Leaves out the million-byte inputs, which would need a million update calls at piece size 1.
    if (v.input.size() > 1000) continue;
    // Sizes sit around the block lengths: 64 bytes for MD5, SHA-1 and SHA-256, 128 for SHA-384.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 128u}) {
      SCOPED_TRACE(std::to_string(piece));
      Hasher hasher(v.algorithm);
      // An empty piece ahead of the data must not disturb the state. For the empty vectors it is
      // the only update, since the loop below does not run.
      hasher.update("");
      for (std::size_t at = 0; at < v.input.size(); at += piece) {
        // substr stops at the end of the string, so the last piece may be short: 80 bytes in
        // pieces of 63 are fed as 63 and 17.
        hasher.update(std::string_view(v.input).substr(at, piece));
      }
      EXPECT_EQ(hexString(hasher.finish()), v.expected);
    }
  }
}

TEST(DigestTest, FinishStartsOver) {
  Hasher hasher(DigestAlgorithm::SHA256);
  hasher.update("ab").update("c");
  EXPECT_EQ(hasher.finish(), sha256("abc"));
  // Nothing was fed since the previous finish(), so this is the digest of empty input, not a
  // repeat of the last result.
  EXPECT_EQ(hasher.finish(), sha256(""));
  hasher.update("abc");
  EXPECT_EQ(hasher.finish(), sha256("abc"));

  // finish() has just restarted the hasher, so the context that moves across is initialised and
  // ready for input.
  Hasher moved = std::move(hasher);
  moved.update("abc");
  EXPECT_EQ(moved.finish(), sha256("abc"));
}

TEST(DigestTest, BinaryInputWithEmbeddedZeros) {
  const std::uint8_t bytes[] = {'a', 0, 'b'};
  // If the input were cut at the first zero byte, both sides would hash the single byte 'a' and be
  // equal.
  EXPECT_NE(sha256(ByteView(bytes, sizeof bytes)), sha256("a"));
  EXPECT_EQ(sha256(ByteView(bytes, sizeof bytes)), sha256(Data(bytes, bytes + 3)));
  // The explicit 3 is needed because building a std::string from a plain literal stops at the
  // first zero.
  EXPECT_EQ(sha256(std::string("a\0b", 3)), sha256(Data(bytes, bytes + 3)));
}

TEST(ConstantTimeEqualTest, ComparesContentAndLength) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Differences sit in the first and last byte, in the length, and after an embedded zero, where a
  // C string comparison would see equal values.
  const Case cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "xbc", false},
      {"abc", "ab", false},
      {"", "a", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
  // A default ByteView has a null pointer. Equal zero lengths return true before CRYPTO_memcmp is
  // reached.
  EXPECT_TRUE(constantTimeEqual(Data{}, ByteView()));
}

}  // namespace
}  // namespace platform::crypto
