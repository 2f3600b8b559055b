/*
 * Checks HMAC-SHA256 against published results and at its edges. The vectors cover keys shorter
 * and longer than the hash's block, while the second test covers an empty key with an empty
 * message and a key changed by a single bit.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/Hmac.h"
#include "platform/crypto/tests/Hex.h"

namespace platform::crypto::hmac {
namespace {

using testing::fromHex;

struct Vector {
  Data key;
  std::string message;
  const char* expected;
};

// RFC 4231 test cases 1, 2, 4, 6 and 7 (the long-key ones hash the key first); case 5
// tests truncation, which this interface does not offer.
TEST(HmacTest, MatchesThePublishedVectors) {
  // The keys are 20, 4, 25 and 131 bytes long. SHA-256 has a 64-byte block, so just the last two
  // rows take the path that hashes the key first.
  const Vector vectors[] = {
      {Data(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Data{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Data(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Data(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& v : vectors) {
    auto mac = hmacSha256(v.key, v.message);
    ASSERT_TRUE(mac.ok()) << mac.error().description();
    EXPECT_EQ(*mac, fromHex(v.expected)) << v.message;
  }
}

TEST(HmacTest, AnEmptyKeyOrMessageIsStillAuthenticatedAndEveryBitOfTheKeyCounts) {
  // Both inputs have length zero, so hmacSha256 passes pointers to its static placeholder byte,
  // with lengths of 0, instead of possibly null ones.
  auto empty = hmacSha256(Data{}, "");
  ASSERT_TRUE(empty.ok());
  // The widely published HMAC-SHA256 of nothing under the empty key.
  EXPECT_EQ(*empty, fromHex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
  Data key(32, 0x42);
  auto a = hmacSha256(key, "nonce");
  // Flips the lowest bit of the last key byte, 0x42 to 0x43. A key cut short by even one byte
  // would give equal results for a and b.
  key[31] ^= 1;
  auto b = hmacSha256(key, "nonce");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(constantTimeEqual(*a, *b));
}

}  // namespace
}  // namespace platform::crypto::hmac
