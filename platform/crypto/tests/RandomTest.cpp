#include <gtest/gtest.h>

#include "platform/crypto/Random.h"

namespace platform::crypto {
namespace {

TEST(RandomTest, GivesTheRequestedCountOfUnpredictableBytes) {
  for (std::size_t count : {0u, 1u, 16u, 1000u}) {
    auto bytes = randomBytes(count);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), count);
  }
  // 32 random bytes repeat, or come out all zero, with negligible probability.
  auto a = randomBytes(32), b = randomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, Data(32, 0));

  std::uint8_t buffer[32] = {};
  ASSERT_TRUE(fillRandom(buffer).ok());
  EXPECT_NE(Data(buffer, buffer + 32), Data(32, 0));
}

}  // namespace
}  // namespace platform::crypto
