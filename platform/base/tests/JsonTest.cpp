/*
 * Checks the JSON encoder and decoder against each other and against literal text. fixture()
 * builds one value with awkward numbers, strings and nesting, which goes through mustEncode and
 * mustDecode and is then compared twice: with ==, and through shape(), which also exposes type and
 * key order. Refusals are checked by error code: text that cannot be read gives kErrorCorrupt, and
 * a value that JSON cannot carry gives kErrorUnsupportedType.
 */
#include "platform/base/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace platform::json {
namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();

// Type, value and key order in one string (Value's equality ignores the last two).
std::string shape(const Value& v) {
  switch (v.type()) {
    case ValueType::Array: {
      std::string out = "[";
      // A comma follows every item, the last included, so expected strings read like "[a,b,]"
      // while an empty array stays "[]".
      for (const Value& item : *v.asArray()) out += shape(item) + ",";
      return out + "]";
    }
    case ValueType::Dictionary: {
      std::string out = "{";
      for (const auto& [key, item] : *v.asDictionary()) out += key + ":" + shape(item) + ",";
      return out + "}";
    }
    // The type name goes in front so that 1 and 1.0 differ: integer(1) against double(1).
    default: return std::string(valueTypeName(v.type())) + "(" + v.description() + ")";
  }
}

Value fixture() {
  Dictionary d;
  d.set("zulu", "not in alphabetical order");
  d.set("nothing", Value());
  d.set("flags", Array{true, false});
  // kUInt64Max does not fit a signed 64-bit integer. The round-trip test finds it by index 4, so
  // keep it there.
  d.set("integers", Array{0, -1, kInt64Min, kInt64Max, kUInt64Max});
  // 3.0 must not come back as an integer. -0.0 equals 0.0 under ==, so the round-trip test looks
  // at the sign bit of index 4.
  d.set("doubles", Array{0.1, -2.5e-300, 1e300, 3.0, -0.0});
  // The explicit length of 12 keeps the text after the NUL; a plain literal would end at it.
  d.set("strings", Array{"", "quote \" backslash \\ slash /", "ctl \x01\x1f\t\n", std::string("nul \0 inside", 12),
                         "h\u00e9llo \U0001F600"});
  d.set("nested", Dictionary{{"b", Array{}}, {"a", Dictionary{}}, {"deep", Array{Array{Dictionary{{"k", 1}}}}}});
  d.set("alpha", "last");
  return Value(std::move(d));
}

std::string mustEncode(const Value& v, bool pretty = false) {
  auto r = encode(v, pretty);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The error is
  // read only when the check fails.
  EXPECT_TRUE(r.ok()) << r.error().description();
  return r.ok() ? *r : std::string();
}

Value mustDecode(std::string_view text) {
  auto r = decode(text);
  EXPECT_TRUE(r.ok()) << r.error().description();
  return r.ok() ? *r : Value();
}

// nest(3) gives "[[[]]]".
std::string nest(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, RoundTripKeepsTypesValuesAndKeyOrder) {
  const Value original = fixture();
  for (bool pretty : {false, true}) {
    const Value decoded = mustDecode(mustEncode(original, pretty));
    EXPECT_EQ(decoded, original);
    EXPECT_EQ(shape(decoded), shape(original));
    EXPECT_EQ(decoded["integers"].at(4).type(), ValueType::UInt);
    EXPECT_TRUE(std::signbit(decoded["doubles"].at(4).doubleValue()));
  }
}

TEST(Json, WritesCompactAndPrettyForms) {
  const Value v(Dictionary{{"b", 1}, {"a", Array{true, Value(), "x", 1.5}}, {"c", Dictionary{}}});
  EXPECT_EQ(mustEncode(v), R"({"b":1,"a":[true,null,"x",1.5],"c":{}})");
  EXPECT_EQ(mustEncode(v, true), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    \"x\",\n    1.5\n  ],\n  \"c\": {}\n}");
  EXPECT_EQ(mustEncode(Value(std::string("\xc3\xa9\x01"))), "\"\xc3\xa9\\u0001\"");  // UTF-8 kept, controls escaped
}

TEST(Json, DecodesNumbersKeysAndEscapesAsWritten) {
  // The spelling picks the type: 18446744073709551615 is past the signed range and becomes
  // unsigned, while 1.0 and 2e3 are doubles although their values are whole.
  EXPECT_EQ(shape(mustDecode(R"({"z": 5, "a": -5, "m": 18446744073709551615, "f": 1.0, "e": 2e3})")),
            "{z:integer(5),a:integer(-5),m:unsigned integer(18446744073709551615),f:double(1),e:double(2e+03),}");
  EXPECT_EQ(shape(mustDecode("-9223372036854775808")), "integer(-9223372036854775808)");
  EXPECT_EQ(shape(mustDecode("9223372036854775807")), "integer(9223372036854775807)");
  // The pair d83d de00 joins into one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(shape(mustDecode(R"("\u00e9\ud83d\ude00\n\"")")), "string(\"\u00e9\U0001F600\\n\\\"\")");
  // A repeated key keeps its first position and its last value.
  EXPECT_EQ(shape(mustDecode(R"({"a": 1, "b": 2, "a": 3})")), "{a:integer(3),b:integer(2),}");
  EXPECT_EQ(shape(mustDecode(" \n\t[ ] ")), "[]");
}

TEST(Json, DecodeRejectsMalformedText) {
  const std::vector<std::string> cases = {
      "", " ", "{", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{1: 2}", "tru", "nul", "1 2", "01", "+1", ".5",
      "NaN", "Infinity", "'single'", "\"unterminated", "\"bad escape \\x\"", "\"lone surrogate \\ud800\"",
      "\"\xff\xfe\"", "\"overlong \xc0\xaf\"", "[1] // comment", "1e400", "\"raw control \x01\"",
      std::string("[\"nul\0\"]", 8),
  };
  for (const std::string& text : cases) {
    auto r = decode(text);
    // error() is read below, so an accepted text must end the test here.
    ASSERT_FALSE(r.ok()) << "accepted: " << text;
    EXPECT_EQ(r.error().domain(), kErrorDomain);
    EXPECT_EQ(r.error().code(), kErrorCorrupt) << text;
  }
}

TEST(Json, NestingDeeperThanTheLimitIsRefused) {
  EXPECT_TRUE(decode(nest(kMaxNestingDepth)).ok());
  for (std::size_t depth : {kMaxNestingDepth + 1, std::size_t{1000000}}) {
    auto r = decode(nest(depth));
    ASSERT_FALSE(r.ok()) << depth;
    EXPECT_EQ(r.error().code(), kErrorCorrupt);
  }
  std::string objects;
  // The <= makes one dictionary more than the limit allows, closed by the same number of braces.
  for (std::size_t i = 0; i <= kMaxNestingDepth; ++i) objects += "{\"k\":";
  objects += "0" + std::string(kMaxNestingDepth + 1, '}');
  EXPECT_FALSE(decode(objects).ok());

  // This is already one level, so the loop starts at 1 and ends with exactly kMaxNestingDepth
  // arrays.
  Value deep = Value(Array{});
  for (std::size_t i = 1; i < kMaxNestingDepth; ++i) {
    Array outer;
    outer.push_back(std::move(deep));
    deep = Value(std::move(outer));
  }
  EXPECT_EQ(mustEncode(deep), nest(kMaxNestingDepth));
  // One more array around deep passes the limit. Encoding reports it as kErrorUnsupportedType,
  // where decoding reports kErrorCorrupt.
  auto tooDeep = encode(Value(Array{deep}));
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_EQ(tooDeep.error().code(), kErrorUnsupportedType);
}

TEST(Json, EncodeRefusesValuesWithoutJsonForm) {
  // The bytes ed a0 80 would spell the surrogate U+D800, which UTF-8 does not allow.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"data", Value(dataFromString("abc"))},
      {"date", Value(Date{0})},
      {"uuid", Value(Uuid::random())},
      {"data in an array", Value(Array{1, Value(Data{})})},
      {"date in a dictionary", Value(Dictionary{{"a", 1}, {"when", Value(Date{5})}})},
      {"NaN", Value(std::nan(""))},
      {"infinity", Value(Array{-std::numeric_limits<double>::infinity()})},
      {"invalid UTF-8 string", Value("\xff")},
      {"invalid UTF-8 key", Value(Dictionary{{"\xed\xa0\x80", 1}})},
  };
  for (const auto& [label, value] : cases) {
    for (bool pretty : {false, true}) {
      auto r = encode(value, pretty);
      ASSERT_FALSE(r.ok()) << label << " gave " << *r;
      EXPECT_EQ(r.error().domain(), kErrorDomain) << label;
      EXPECT_EQ(r.error().code(), kErrorUnsupportedType) << label;
    }
  }
}

}  // namespace
}  // namespace platform::json
