#include "platform/ipc/ValueCoding.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/ipc/Errors.h"

namespace platform::ipc {
namespace {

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
  EXPECT_EQ(a[7].asDictionary()->keys(), (std::vector<std::string>{"uuid", "date", "none"}));
}

TEST(ValueCodingTest, ArgumentListsRoundTrip) {
  Array args{Value("x"), Value(std::int64_t{1}), Value()};
  Data wire = encodeArguments(args);
  auto decoded = decodeArguments(wire.data(), wire.size());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, args);
  Data single = encodeValue(Value("not a list"));
  EXPECT_FALSE(decodeArguments(single.data(), single.size()).ok());
}

TEST(ValueCodingTest, MalformedInputIsAnErrorNeverAValue) {
  Data good = encodeValue(sample());
  Data deep;
  for (std::size_t i = 0; i <= kMaxDepth + 1; ++i) deep.insert(deep.end(), {10, 1});
  deep.push_back(0);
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
    EXPECT_FALSE(decodeValue(good.data(), n).ok()) << "prefix of " << n << " bytes";
  }
}

}  // namespace
}  // namespace platform::ipc
