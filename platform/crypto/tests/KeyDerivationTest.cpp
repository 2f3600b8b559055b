/*
 * Runs pbkdf2HmacSha256 against known answers, then against properties that need no published
 * value. The vector test decodes each expected hex text and asks for exactly that many bytes, so
 * one table covers several output lengths. The other tests compare results with each other or
 * check the error of a refused call. Each result is tested with ok() before its value is read.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/KeyDerivation.h"
#include "platform/crypto/tests/Hex.h"

namespace platform::crypto::key_derivation {
namespace {

using testing::fromHex;

// Password and salt are std::string because some hold NUL bytes: std::string("pass\0word", 9)
// keeps all nine bytes, where a plain C string would end after "pass".
struct Vector {
  std::string password;
  std::string salt;
  std::uint32_t iterations;
  const char* expected;  // its length is the requested output length
};

// The two PBKDF2-HMAC-SHA256 vectors of RFC 7914 section 11, and the widely used SHA-256
// counterparts of the RFC 6070 set (including NUL bytes inside password and salt).
const Vector kVectors[] = {
    {"passwd", "salt", 1,
     "55 ac 04 6e 56 e3 08 9f ec 16 91 c2 25 44 b6 05 f9 41 85 21 6d de 04 65 e6 8b 9d 57 c2 0d ac bc"
     "49 ca 9c cc f1 79 b6 45 99 16 64 b3 9d 77 ef 31 7c 71 b8 45 b1 e3 0b d5 09 11 20 41 d3 a1 97 83"},
    {"Password", "NaCl", 80000,
     "4d dc d8 f6 0b 98 be 21 83 0c ee 5e f2 27 01 f9 64 1a 44 18 d0 4c 04 14 ae ff 08 87 6b 34 ab 56"
     "a1 d4 25 a1 22 58 33 54 9a db 84 1b 51 c9 b3 17 6a 27 2b de bb a1 d0 78 47 8f 62 b3 97 f3 3c 8d"},
    {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
    {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
    {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
    {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687"},
};

TEST(Pbkdf2Test, MatchesPublishedVectors) {
  for (const auto& v : kVectors) {
    // Three vectors share the password "password", so the trace adds the iteration count (1, 2 or
    // 4096) to tell them apart in a failure message.
    SCOPED_TRACE(v.password + " / " + std::to_string(v.iterations));
    Data expected = fromHex(v.expected);
    // SHA-256 gives 32 bytes a block, so the 64-byte vectors need two whole blocks, the 40-byte
    // one cuts the second short, and the 16-byte one cuts the first.
    auto derived = pbkdf2HmacSha256(v.password, v.salt, v.iterations, expected.size());
    // ASSERT leaves the test here on an error, before *derived would be read; the EXPECT after it
    // lets the remaining vectors run.
    ASSERT_TRUE(derived.ok()) << derived.error().description();
    EXPECT_EQ(*derived, expected);
  }
}

// A shorter output is the prefix of a longer one; an empty password or salt is legal.
TEST(Pbkdf2Test, OutputLengthAndEmptyInputs) {
  auto full = pbkdf2HmacSha256("passwd", "salt", 1, 64);
  auto part = pbkdf2HmacSha256("passwd", "salt", 1, 7);
  ASSERT_TRUE(full.ok() && part.ok());
  EXPECT_EQ(*part, Data(full->begin(), full->begin() + 7));

  auto emptyPassword = pbkdf2HmacSha256(Data{}, "salt", 10, 32);
  auto emptySalt = pbkdf2HmacSha256("password", Data{}, 10, 32);
  ASSERT_TRUE(emptyPassword.ok()) << emptyPassword.error().description();
  ASSERT_TRUE(emptySalt.ok()) << emptySalt.error().description();
  EXPECT_EQ(emptyPassword->size(), 32u);
  // The two calls share iterations and length, so equal outputs would mean that password and salt
  // had no effect of their own.
  EXPECT_NE(*emptyPassword, *emptySalt);
}

TEST(Pbkdf2Test, RejectsZeroIterationsAndZeroLength) {
  // Each call breaks one rule only, with the other arguments valid, so the error can come from
  // nothing but the zero.
  auto noRounds = pbkdf2HmacSha256("p", "s", 0, 32);
  ASSERT_FALSE(noRounds.ok());
  EXPECT_TRUE(noRounds.error().is(kErrorDomain, kErrorInvalidArgument));

  auto noOutput = pbkdf2HmacSha256("p", "s", 1, 0);
  ASSERT_FALSE(noOutput.ok());
  EXPECT_TRUE(noOutput.error().is(kErrorDomain, kErrorInvalidArgument));
}

}  // namespace
}  // namespace platform::crypto::key_derivation
