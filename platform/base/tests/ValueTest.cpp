/*
 * Pins down the value layer: hex text, equality and hashing across number kinds, soft typed
 * access, the ordered dictionary, UUIDs, dates, descriptions and the value form of errors. The
 * tests stand alone and mostly run tables of edge cases, naming the failing case through a trace
 * or message.
 */
#include "platform/base/Value.h"
#include "platform/base/Error.h"
#include "platform/base/HexData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace platform {
namespace {

TEST(HexDataTest, HexTextReadsBackToItsBytesAndAnythingElseIsRefused) {
  const Data bytes{0x00, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(dataFromHexString(hexString(bytes)), bytes);
  EXPECT_EQ(dataFromHexString("00FFaB"), (Data{0x00, 0xff, 0xab}));
  // Empty text is valid and gives empty data, which differs from the failure result tested below.
  EXPECT_EQ(dataFromHexString(""), Data{});
  // The first two fail for their odd length. The other three have an even length, so they fail
  // only because of a character that is no hex digit.
  for (const char* bad : {"0", "abc", "0g", " 0", "0x10"}) {
    EXPECT_FALSE(dataFromHexString(bad)) << bad;
  }
}

TEST(ValueTest, NumbersCompareAndHashByValueAcrossKinds) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // A signed -1 and UINT64_MAX share the same 64 bits, so comparing after a cast would wrongly
  // call them equal. 2^63 is a power of two and exact as a double, so there the two kinds do
  // agree.
  const Case cases[] = {
      {Value(1), Value(1u), true},
      {Value(1), Value(1.0), true},
      {Value(1u), Value(1.0), true},
      {Value(-1), Value(UINT64_MAX), false},
      {Value(1.5), Value(1), false},
      {Value(true), Value(1), false},
      {Value(UINT64_MAX), Value(18446744073709551615.0), false},  // the double rounds up to 2^64
      {Value(std::uint64_t{1} << 63), Value(9223372036854775808.0), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
    // Only equal values must share a hash; unequal ones may collide, so nothing is asked of them.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.description();
    }
  }
}

TEST(ValueTest, TypedAccessorsFailSoftly) {
  Value s("text");
  EXPECT_FALSE(s.asInt64());
  EXPECT_FALSE(s.asBool());
  EXPECT_EQ(s.int64Value(7), 7);
  EXPECT_EQ(s.asDictionary(), nullptr);
  EXPECT_TRUE(s["missing"].isNull());
  EXPECT_TRUE(s.at(3).isNull());

  EXPECT_FALSE(Value(-1).asUInt64());
  EXPECT_FALSE(Value(UINT64_MAX).asInt64());
  EXPECT_FALSE(Value(1e300).asInt64());
  // Conversion cuts towards zero: -2.9 gives -2, where rounding down would give -3.
  EXPECT_EQ(Value(-2.9).asInt64(), -2);
  EXPECT_EQ(Value(0.0).asBool(), false);
  EXPECT_EQ(Value(3).asBool(), true);
}

// Small dictionaries scan and large ones keep an index: either side of the change, and
// across it as keys come and go, a key is found, replaced in place and erased alike.
TEST(ValueTest, DictionaryLooksUpAlikeAtEverySize) {
  for (int n : {1, 11, 12, 15, 23, 24, 25, 60, 200, 1001}) {
    SCOPED_TRACE(n);
    Dictionary d;
    // Odd sizes reserve room first and even ones grow step by step, so both ways of filling are
    // covered.
    if (n % 2) d.reserve(static_cast<std::size_t>(n));
    // Keys go in from the highest number down: with n = 11, key 10 is set first with value 0 and
    // key 0 last with value 10. Hence key i holds n - 1 - i.
    for (int i = 0; i < n; ++i) d.set("key-of-some-length-" + std::to_string(n - 1 - i), Value(i));
    ASSERT_EQ(d.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(d.get("key-of-some-length-" + std::to_string(i)).int64Value(), n - 1 - i);
    EXPECT_FALSE(d.contains("key-of-some-length-" + std::to_string(n)));
    // Key 0 was inserted last, so after a replacement in place it must still be at the back and
    // the size unchanged.
    d.set("key-of-some-length-0", Value("last"));
    EXPECT_EQ(d.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(d.keys().back(), "key-of-some-length-0");
    EXPECT_EQ(*d.get("key-of-some-length-0").asString(), "last");
    // Erased down below the index's size and grown past it again.
    EXPECT_TRUE(d.erase("key-of-some-length-" + std::to_string(n - 1)));
    EXPECT_FALSE(d.contains("key-of-some-length-" + std::to_string(n - 1)));
    // One key was erased and three are added, so the size becomes n - 1 + 3 = n + 2. The erased
    // key was the first inserted, which moves the position of each key after it.
    for (int i = n; i < n + 3; ++i) d.set("key-of-some-length-" + std::to_string(i), Value(i));
    EXPECT_EQ(d.size(), static_cast<std::size_t>(n + 2));
    for (int i = 0; i < n - 1; ++i) EXPECT_TRUE(d.contains("key-of-some-length-" + std::to_string(i))) << i;
    EXPECT_EQ(d.get("key-of-some-length-" + std::to_string(n + 2)).int64Value(), n + 2);
    // A copy finds its own keys, and a key set or erased in it leaves the original alone.
    Dictionary copy = d;
    copy.set("only-in-the-copy", Value(true));
    const std::string last = "key-of-some-length-" + std::to_string(n);
    copy.erase(last);
    EXPECT_TRUE(copy.contains("only-in-the-copy"));
    EXPECT_FALSE(d.contains("only-in-the-copy"));
    EXPECT_TRUE(d.contains(last));
    EXPECT_FALSE(copy.contains(last));
    for (int i = 1; i < n - 1; ++i) EXPECT_EQ(copy.get("key-of-some-length-" + std::to_string(i)), d.get("key-of-some-length-" + std::to_string(i))) << i;
    d.clear();
    EXPECT_FALSE(d.contains("key-of-some-length-1"));
    // Setting a key after clear would go wrong if an index from before still pointed at old
    // positions.
    d.set("key-of-some-length-1", Value(1));
    EXPECT_EQ(d.get("key-of-some-length-1").int64Value(), 1);
  }
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  Dictionary d;
  for (int i = 0; i < 40; ++i) d.set("k" + std::to_string(39 - i), Value(i));  // past the index threshold
  d.set("k39", Value("replaced"));
  ASSERT_EQ(d.size(), 40u);
  EXPECT_EQ(d.keys().front(), "k39");
  EXPECT_EQ(*d.get("k39").asString(), "replaced");
  EXPECT_TRUE(d.erase("k20"));
  EXPECT_FALSE(d.erase("k20"));
  EXPECT_FALSE(d.contains("k20"));
  EXPECT_EQ(d.get("k0").int64Value(), 39);  // index rebuilt after the erase
  // The order runs k39, k38 and so on down, so k20 stood at position 39 - 20 = 19. Once it is
  // erased, k19 moves up into that place.
  EXPECT_EQ(d.keys()[19], "k19");

  Dictionary a{{"x", 1}, {"y", 2}};
  Dictionary b{{"y", 2}, {"x", 1}};
  // Equality ignores insertion order, so the hash has to ignore it too.
  EXPECT_EQ(a, b);
  EXPECT_EQ(Value(a).hash(), Value(b).hash());
}

TEST(ValueTest, UuidParsesBothCasesAndRejectsMalformed) {
  auto u = Uuid::parse("9aa4730f-b25c-4cc3-b821-c931559fc196");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->string(), "9AA4730F-B25C-4CC3-B821-C931559FC196");
  // In turn: empty, one digit short, a letter where the first hyphen belongs, and a last character
  // that is no hex digit.
  for (const char* bad : {"", "9AA4730F-B25C-4CC3-B821-C931559FC19", "9AA4730FXB25C-4CC3-B821-C931559FC196",
                          "9AA4730F-B25C-4CC3-B821-C931559FC19G"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  // A UUID has 16 bytes, so 15 must be refused.
  std::uint8_t bytes[15] = {};
  EXPECT_FALSE(Uuid::fromBytes(bytes, sizeof bytes));
  auto r = Uuid::random();
  // The high half of byte 6 holds the version, which is 4 for a random UUID.
  EXPECT_EQ(r.bytes()[6] >> 4, 4);
  EXPECT_NE(r, Uuid::random());
}

TEST(ValueTest, DescriptionIsReadable) {
  Value v(Dictionary{{"name", "Kivra"}, {"n", 3}, {"list", Array{Value(true), Value(nullptr)}}});
  EXPECT_EQ(v.description(), R"({"name" = "Kivra"; "n" = 3; "list" = (true, null)})");
  EXPECT_EQ(Value(Date{0}).description(), "2001-01-01T00:00:00.000Z");
  EXPECT_EQ(Value(0.1).description(), "0.1");
}

// Dates read from files, archives and peers can hold any double.
TEST(ValueTest, EveryDateHasADescription) {
  struct Case {
    double seconds;
    const char* expected;
  };
  // Dates count seconds from 2001, so 1970 lies at -978307200. 0.9996 rounds to 1000 ms and must
  // carry into the seconds, and -0.25 must borrow from the day before. 9.3e18 lies just above the
  // largest signed 64-bit integer, about 9.22e18, so it gets the fallback text.
  const Case cases[] = {
      {-978307200.0, "1970-01-01T00:00:00.000Z"},
      {0.9996, "2001-01-01T00:00:01.000Z"},
      {-0.25, "2000-12-31T23:59:59.750Z"},
      {std::nan(""), "<date nan s from 2001-01-01>"},
      {std::numeric_limits<double>::infinity(), "<date inf s from 2001-01-01>"},
      {-std::numeric_limits<double>::infinity(), "<date -inf s from 2001-01-01>"},
      {1e300, "<date 1.0000000000000001e+300 s from 2001-01-01>"},
      {-1e19, "<date -1e+19 s from 2001-01-01>"},
      {9.3e18, "<date 9.3e+18 s from 2001-01-01>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Date{c.seconds}.iso8601(), c.expected);
    EXPECT_EQ(Value(Date{c.seconds}).description(), c.expected);
  }
  // Far years still get a calendar date.
  const std::string far = Date{4e12}.iso8601();
  // 4e12 seconds are about 126,755 years, which leads to a six-digit year beginning with 1287.
  EXPECT_EQ(far.substr(0, 4), "1287") << far;
  EXPECT_EQ(far.back(), 'Z') << far;
}

TEST(ErrorTest, RoundTripsThroughItsValueForm) {
  Error e("com.example.domain", 20, Dictionary{{kLocalizedDescriptionKey, "Missing entitlement"}});
  auto back = Error::fromValue(e.toValue());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  EXPECT_EQ(back->localizedDescription(), "Missing entitlement");
  // A code that is not a number makes the whole value unusable, as does a value that is no
  // dictionary.
  EXPECT_FALSE(Error::fromValue(Value(Dictionary{{"domain", "d"}, {"code", "x"}})));
  EXPECT_FALSE(Error::fromValue(Value(3)));
}

}  // namespace
}  // namespace platform
