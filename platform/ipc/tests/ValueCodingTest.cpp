/*
 * Checks the value encoding from three sides: what is encoded decodes to the same values and
 * types, malformed bytes become errors, and hostile sizes are refused early. The sample value
 * feeds both the round trip and the prefix checks. Where the encoder could not produce the input,
 * the bytes are written by hand or built by the varint and argument list helpers, so these tests
 * also pin the tag numbers and the layout of the wire. Argument lists are checked both by decoding
 * them and by matching their encoding against specs without decoding.
 */
#include "platform/ipc/ValueCoding.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "platform/ipc/Errors.h"

namespace platform::ipc {
namespace {

// The unsigned number is the largest 64-bit one, which no signed integer can hold, so a decoder
// that went through a signed type would be caught. The empty array, the empty dictionary and the
// null under a key cover the zero-length and valueless encodings.
Value sample() {
  Dictionary nested{{"uuid", Value(*Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196"))},
                    {"date", Value(Date{123.5})},
                    {"none", Value()}};
  return Value(Array{Value(true), Value(false), Value(std::int64_t{-7}), Value(std::uint64_t{18446744073709551615u}),
                     Value(2.5), Value("h\xC3\xA9llo"), Value(Data{0, 1, 255}), Value(nested), Value(Array{}),
                     Value(Dictionary{})});
}

TEST(ValueCodingTest, EveryKindRoundTripsAndKeepsItsType) {
  Value original = sample();
  auto decoded = decodeValue(encodeValue(original));
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  EXPECT_EQ(*decoded, original);
  // Equality treats numbers alike; the wire must not.
  const Array& a = *decoded->asArray();
  EXPECT_EQ(a[2].type(), ValueType::Int);
  EXPECT_EQ(a[3].type(), ValueType::UInt);
  EXPECT_EQ(a[4].type(), ValueType::Double);
  EXPECT_EQ(a[7]["uuid"].type(), ValueType::Uuid);
  EXPECT_EQ(a[7]["date"].type(), ValueType::Date);
  // Keys come back in the order they were inserted; a decoder that sorted them would answer date,
  // none, uuid and fail here.
  EXPECT_EQ(a[7].asDictionary()->keys(), (std::vector<std::string>{"uuid", "date", "none"}));
}

TEST(ValueCodingTest, ArgumentListsRoundTrip) {
  Array args{Value("x"), Value(std::int64_t{1}), Value()};
  Data wire = encodeArguments(args);
  auto decoded = decodeArguments(wire.data(), wire.size());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, args);
  // A well-formed value that is not an array is still no argument list.
  Data single = encodeValue(Value("not a list"));
  EXPECT_FALSE(decodeArguments(single.data(), single.size()).ok());
}

TEST(ValueCodingTest, MalformedInputIsAnErrorNeverAValue) {
  Data good = encodeValue(sample());
  Data deep;
  // Each turn adds tag 10 and count 1, an array whose one element is what follows. The loop runs
  // from 0 to kMaxDepth + 1 inclusive, so it opens kMaxDepth + 2 arrays, and the null pushed after
  // it completes the innermost one. Depth is then the only thing wrong with these bytes.
  for (std::size_t i = 0; i <= kMaxDepth + 1; ++i) deep.insert(deep.end(), {10, 1});
  deep.push_back(0);
  // Rows are raw wire bytes: a tag, then its payload. In "string longer than the buffer", for
  // example, tag 6 announces 5 bytes and only 2 follow. In "trailing bytes" the first 0 is a
  // complete null and the second is left over.
  struct Case {
    const char* name;
    Data bytes;
  } cases[] = {
      {"empty", {}},
      {"unknown tag", {42}},
      {"truncated integer", {3, 1, 2, 3}},
      {"truncated UUID", {9, 1, 2}},
      {"string longer than the buffer", {6, 5, 'a', 'b'}},
      {"string not UTF-8", {6, 2, 0xC3, 0x28}},
      {"overlong UTF-8", {6, 2, 0xC0, 0xAF}},
      {"forged array count", {10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0}},
      {"forged dictionary count", {11, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"varint past 64 bits", {7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"length not in its shortest form", {6, 0x81, 0x00, 'a'}},
      {"repeated key", {11, 2, 1, 'k', 0, 1, 'k', 0}},
      {"trailing bytes", {0, 0}},
      {"too deep", deep},
  };
  for (const auto& c : cases) {
    auto decoded = decodeValue(c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_TRUE(isError(decoded.error(), ErrorCode::MalformedMessage)) << c.name;
  }
  // Every proper prefix of a good encoding is rejected as well.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The whole encoding is left out, since it is valid. Length 0 is included and must fail like
    // the others.
    EXPECT_FALSE(decodeValue(good.data(), n).ok()) << "prefix of " << n << " bytes";
  }
}

// Writes seven bits per byte, lowest first, with the top bit set on each byte but the last. 300
// becomes 0xAC 0x02: the low seven bits are 0x2C, plus 0x80 because more follows, and 300 >> 7 is
// 2.
void putVarint(Data& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// An argument list of one list of `count` copies of the encoded element.
Data argumentListOfList(std::uint64_t count, const Data& element) {
  // An outer list (10) of one element (1), which is itself a list (10); its count comes next.
  Data out{10, 1, 10};
  putVarint(out, count);
  for (std::uint64_t i = 0; i < count; ++i) out.insert(out.end(), element.begin(), element.end());
  return out;
}

// An argument list of one dictionary of `count` distinct four-letter keys, each with a null.
Data argumentListOfDictionary(std::uint64_t count) {
  Data out{10, 1, 11};
  putVarint(out, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    out.push_back(4);
    // Spells i in base 26, lowest digit first: 27 gives "bbaa". Keys stay distinct up to 26^4
    // entries, the count used below. A repeated key would be refused for that reason and hide
    // whether the budget worked.
    for (std::uint64_t n = i, k = 0; k < 4; ++k, n /= 26) out.push_back(static_cast<std::uint8_t>('a' + n % 26));
    out.push_back(0);
  }
  return out;
}

// Messages of the smallest values decode to 40 to 90 times their size in values; the budget
// stops the decoding before they are made.
TEST(ValueCodingTest, MessageOfSmallValuesIsRefusedBeforeItOutgrowsItsBudget) {
  struct Case {
    const char* name;
    Data bytes;
  } cases[] = {
      {"list of nulls", argumentListOfList(1 << 20, {0})},
      {"list of empty lists", argumentListOfList(1 << 19, {10, 0})},
      {"dictionary of nulls", argumentListOfDictionary(26 * 26 * 26 * 26)},
  };
  for (const auto& c : cases) {
    // The budget follows from the size of the message, so each case is measured against the
    // allowance its own bytes earn.
    DecodeBudget budget = DecodeBudget::forMessage(c.bytes.size());
    auto decoded = decodeArguments(c.bytes.data(), c.bytes.size(), budget);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_TRUE(isError(decoded.error(), ErrorCode::MalformedMessage)) << c.name;
    // Refused when the list's count was read, before one element was made.
    EXPECT_LE(budget.used(), sizeof(Value)) << c.name;
    // The overload that takes no budget must refuse the same bytes.
    EXPECT_FALSE(decodeArguments(c.bytes.data(), c.bytes.size()).ok()) << c.name << ": without a budget of the caller's";
  }
  // Ordinary structured values fit well within theirs.
  Dictionary devices;
  // Each entry mixes a UUID, a number, a string and 32 bytes of data, so its values take up a fair
  // share of the wire, unlike the one-byte nulls above.
  for (int i = 0; i < 2000; ++i) {
    devices.set("key" + std::to_string(i), Value(Dictionary{{"uuid", Value(Uuid::random())},
                                                            {"count", Value(i)},
                                                            {"name", Value("device name " + std::to_string(i))},
                                                            {"data", Value(Data(32, 0xAB))}}));
  }
  Data wire = encodeArguments({Value(devices)});
  // Stops the test if the message is too small for its acceptance below to say much about the
  // budget.
  ASSERT_GT(wire.size(), kDecodeBudgetFloor / 8);
  EXPECT_TRUE(decodeArguments(wire.data(), wire.size()).ok());
}

TEST(ValueCodingTest, CountAndTypesAreCheckedFromTheEncodingAlone) {
  using T = ValueType;
  // Two arguments are expected: a string, then either an array whose elements are UUIDs or a null
  // in its place.
  const std::vector<ArgumentSpec> specs{{T::String}, ArgumentSpec({T::Array, T::Null}, {T::Uuid})};
  Array uuids{Value(Uuid::random())};
  struct Case {
    const char* name;
    Data bytes;
    // Empty for a case that must pass. Otherwise the code tells a well-formed list that does not
    // fit the specs (ArgumentsRefused) from bytes that are no proper list at all
    // (MalformedMessage).
    std::optional<ErrorCode> error;
  } cases[] = {
      {"fits", encodeArguments({Value("a"), Value(uuids)}), std::nullopt},
      {"none for a list", encodeArguments({Value("a"), Value()}), std::nullopt},
      {"too few", encodeArguments({Value("a")}), ErrorCode::ArgumentsRefused},
      {"too many", encodeArguments({Value("a"), Value(uuids), Value()}), ErrorCode::ArgumentsRefused},
      {"wrong type", encodeArguments({Value(std::int64_t{1}), Value(uuids)}), ErrorCode::ArgumentsRefused},
      {"wrong element", encodeArguments({Value("a"), Value(Array{Value("x")})}), ErrorCode::ArgumentsRefused},
      {"not a list", encodeValue(Value("a")), ErrorCode::MalformedMessage},
      {"truncated", {10, 2, 6, 5, 'a'}, ErrorCode::MalformedMessage},
      {"trailing bytes", {10, 2, 6, 1, 'a', 0, 0}, ErrorCode::MalformedMessage},
  };
  for (const auto& c : cases) {
    Status checked = checkArgumentsBeforeDecoding(c.bytes.data(), c.bytes.size(), specs);
    if (!c.error) {
      EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error().description();
    } else {
      ASSERT_FALSE(checked.ok()) << c.name;
      EXPECT_TRUE(isError(checked.error(), *c.error)) << c.name << ": " << checked.error().description();
    }
  }
  // A forged count is refused for what it is, not walked.
  Data forged{10};
  // Claims 2^40 elements with not one byte behind them; a check that looped over the count would
  // run for a very long time.
  putVarint(forged, std::uint64_t{1} << 40);
  EXPECT_FALSE(checkArgumentsBeforeDecoding(forged.data(), forged.size(), specs).ok());
}

}  // namespace
}  // namespace platform::ipc
