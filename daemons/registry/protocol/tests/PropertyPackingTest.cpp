// Property dictionaries to wire records and back: every kind's packed bytes, what comes
// back from them, and what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "daemons/registry/protocol/tests/RecordFixtures.h"

namespace registry::protocol::testing {
namespace {

using platform::Data;
using platform::Date;
using platform::Uuid;
using platform::Value;
using platform::protobuf::testing::hex;
using platform::protobuf::testing::toHex;
using N = ZRPropertyNumber;
using PV = ZRPropertyValue;

// Each byte equals its position, so a shifted, reversed or shortened copy can't compare equal. The
// byte tables below spell these sixteen bytes out, and the logging test at the end searches for
// three of them as text, so a change here has to be carried to both places.
Uuid sampleUuid() {
  std::array<std::uint8_t, 16> bytes;
  // The array starts uninitialised, so the loop has to write all sixteen bytes before the Uuid is
  // built from them.
  for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = i;
  return Uuid(bytes);
}

// "none" means that packing gave no record at all. An empty string means a record that has no
// bytes, as an empty array gives; the tables depend on the two staying apart.
std::string packedHex(const PV& value) {
  auto packed = ZRPropertyPacking::packPropertyValue(value);
  return packed ? toHex(packed->data()) : "none";
}

// What comes back from the packed bytes, as the peer would see them.
std::optional<PV> throughTheWire(const PV& value) {
  // The value goes through real bytes instead of handing the packed record straight to the
  // unpacker, so writing and reading the wire form are both exercised.
  auto packed = ZRPropertyPacking::packPropertyValue(value);
  // A value that can't be packed and bytes that are refused on arrival both end as nullopt. The
  // packed bytes checked beside it tell which: a null packs to "none", an empty array to a record
  // that is then refused.
  if (!packed) return std::nullopt;
  auto received = ZRPropertyPacking::decodePropertyValue(packed->data());
  if (!received) return std::nullopt;
  return received.value();
}

// Each row is checked twice, once for the exact bytes and once for the value read back, so a
// mistake made alike in packing and unpacking still shows in the bytes.
TEST(PropertyPackingTest, EveryKindPacksToItsBytesAndComesBack) {
  constexpr auto u32max = std::numeric_limits<std::uint32_t>::max();
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    PV value;
    const char* bytes;          // of the packed ZRPBPropertyValue, or "none"
    // Differs from value where the trip loses something. Nulls inside containers are dropped,
    // empty containers come back as nothing, and a size travels as two floats: 1.5 survives
    // exactly, while 0.1 returns as 0.1f widened to double.
    std::optional<PV> back;     // what unpacking gives
  };
  // The integer rows show how width and sign travel. A 32-bit value is sign-extended to a ten-byte
  // varint when its top bit is set, so uint32 max is sent like -1 and the unsigned flag after it
  // restores the meaning. The 8 and 16-bit kinds add one more field, 0 for 8 bits and 1 for 16.
  const Case cases[] = {
      {"int32", N::int32(-5), "12 0b 08 fb ff ff ff ff ff ff ff ff 01", N::int32(-5)},
      {"uint32 max", N::uint32(u32max), "12 0d 08 ff ff ff ff ff ff ff ff ff 01 30 01", N::uint32(u32max)},
      {"int64", N::int64(-1), "12 0b 28 ff ff ff ff ff ff ff ff ff 01", N::int64(-1)},
      {"uint64 max", N::uint64(u64max), "12 0d 28 ff ff ff ff ff ff ff ff ff 01 30 01", N::uint64(u64max)},
      {"int16", N::int16(-2), "12 0d 08 fe ff ff ff ff ff ff ff ff 01 38 01", N::int16(-2)},
      {"uint16", N::uint16(65535), "12 08 08 ff ff 03 30 01 38 01", N::uint16(65535)},
      {"int8 (a boolean in a signed char)", N::int8(1), "12 04 08 01 38 00", N::int8(1)},
      {"int8 negative", N::int8(-128), "12 0d 08 80 ff ff ff ff ff ff ff ff 01 38 00", N::int8(-128)},
      {"uint8", N::uint8(255), "12 07 08 ff 01 30 01 38 00", N::uint8(255)},
      {"C boolean", N::boolean(true), "12 02 20 01", N::boolean(true)},
      {"float", N::float32(0.5f), "12 05 15 00 00 00 3f", N::float32(0.5f)},
      {"double", N::float64(0.25), "12 09 19 00 00 00 00 00 00 d0 3f", N::float64(0.25)},
      {"number of another type", N::other(), "", std::nullopt},
      {"size", ZRSize{1.5, 2.25}, "2a 0a 0d 00 00 c0 3f 15 00 00 10 40", ZRSize{1.5, 2.25}},
      {"size through floats", ZRSize{0.1, 0.2}, "2a 0a 0d cd cc cc 3d 15 cd cc 4c 3e",
       ZRSize{static_cast<double>(0.1f), static_cast<double>(0.2f)}},
      {"other boxed value", PV::otherBoxed("{CGPoint=dd}"), "", std::nullopt},
      {"string", "hi", "0a 02 68 69", PV("hi")},
      {"UUID", sampleUuid(), "1a 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", sampleUuid()},
      {"data", Data{1, 2}, "22 02 01 02", Data{1, 2}},
      {"empty data", Data{}, "22 00", Data{}},
      {"array drops nulls", PV::array({N::int32(1), nullptr, "s"}), "3a 04 12 02 08 01  3a 03 0a 01 73",
       PV::array({N::int32(1), "s"})},
      {"set", PV::set({"a", "b"}), "3a 03 0a 01 61  3a 03 0a 01 62  40 01", PV::set({"b", "a"})},
      {"dictionary", PV::dictionary({{"k", N::int32(2)}, {"gone", nullptr}}), "3a 09 12 02 08 02 32 03 0a 01 6b",
       PV::dictionary({{"k", N::int32(2)}})},
      {"dictionary keyed by numbers", PV::dictionary({{N::int64(7), "seven"}}),
       "3a 0d 0a 05 73 65 76 65 6e 32 04 12 02 28 07", PV::dictionary({{N::int64(7), "seven"}})},
      {"empty array", PV::array(), "", std::nullopt},
      {"empty set keeps its flag", PV::set(), "40 01", std::nullopt},
      {"empty dictionary", PV::dictionary(), "", std::nullopt},
      {"dictionary whose only entry is empty", PV::dictionary({{"list", PV::array()}}), "3a 08 32 06 0a 04 6c 69 73 74",
       std::nullopt},
      {"null", nullptr, "none", std::nullopt},
      {"date", Date{100.0}, "none", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The std::string makes this a comparison of text; two plain character pointers would be
    // compared by address. Expected bytes pass through hex and toHex so that the spacing used for
    // grouping in the table doesn't count.
    EXPECT_EQ(packedHex(c.value), c.bytes == std::string("none") ? "none" : toHex(hex(c.bytes)));
    EXPECT_EQ(throughTheWire(c.value), c.back);
  }
}

TEST(PropertyPackingTest, NestedContainersSurvive) {
  // Mixes the containers and uses keys that are not strings. On the wire a dictionary entry is one
  // element record holding both the value and its key, so the entry "faces" carries a list and a
  // key at once.
  const PV nested = PV::dictionary({
      {"faces", PV::array({PV::set({N::uint16(3), "x"}), PV::dictionary({{sampleUuid(), ZRSize{4, 5}}})})},
      {N::boolean(false), Data{0}},
  });
  // The input can serve as its own expected result because it has no nulls and no empty
  // containers, and 4 and 5 are exact as floats.
  EXPECT_EQ(throughTheWire(nested), nested);
}

// Records the peer might send, and what this side makes of them.
TEST(PropertyPackingTest, UnpackingFollowsTheFirstRuleThatApplies) {
  // Name, then bytes and expected value. Several rows set fields that packing one value would not
  // combine, to pin down which wins. Narrow kinds keep the low bits: the varint ff 03 is 511,
  // whose low 8 bits give 255 unsigned or -1 signed, and 80 80 02 is 32768, which gives -32768 as
  // int16. For lists the first element decides: with a key it is a dictionary, without one an
  // array.
  const std::pair<const char*, std::pair<const char*, std::optional<PV>>> cases[] = {
      {"a number wins over a string", {"0a 01 73  12 02 08 01", N::int32(1)}},
      {"int32 wins over int64", {"12 04 28 09 08 01", N::int32(1)}},
      {"a double wins over a boolean", {"12 0b 20 01 19 00 00 00 00 00 00 f0 3f", N::float64(1.0)}},
      {"low 8 bits, unsigned", {"12 07 08 ff 03 30 01 38 00", N::uint8(255)}},
      {"low 8 bits, signed", {"12 05 08 ff 03 38 00", N::int8(-1)}},
      {"low 16 bits, signed", {"12 06 08 80 80 02 38 01", N::int16(-32768)}},
      {"unsigned flag alone on int64", {"12 04 28 05 30 00", N::int64(5)}},
      {"a size wins over a string", {"0a 01 73  2a 0a 0d 00 00 80 3f 15 00 00 00 40", ZRSize{1, 2}}},
      {"UUID of 17 bytes uses the first 16",
       {"1a 11 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ff", sampleUuid()}},
      {"later elements' keys do not make a dictionary",
       {"3a 03 0a 01 61  3a 08 0a 01 62 32 03 0a 01 6b", PV::array({"a", "b"})}},
      {"dictionary elements without a key are left out",
       {"3a 08 0a 01 76 32 03 0a 01 6b  3a 03 0a 01 77", PV::dictionary({{"k", "v"}})}},
      {"a later element without a value removes the key",
       {"3a 08 0a 01 76 32 03 0a 01 6b  3a 05 32 03 0a 01 6b", std::nullopt}},
      {"set duplicates collapse", {"3a 03 0a 01 61  3a 03 0a 01 61  40 01", PV::set({"a"})}},
      {"a short UUID element is left out", {"3a 03 1a 01 00  3a 03 0a 01 73", PV::array({"s"})}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    ZRPBPropertyValue record;
    // Decoding has to succeed first, so that an expected nullopt can come only from the unpacking
    // rules and not from unreadable bytes.
    ASSERT_TRUE(record.readFromData(hex(c.first)));
    EXPECT_EQ(ZRPropertyPacking::unpackPropertyValue(record), c.second);
  }
}

// Malformed values give none from unpackPropertyValue and say why through the checked
// form; none of them reads past its bytes (the sanitizers would catch it).
TEST(PropertyPackingTest, MalformedValuesAreRefusedWithAReason) {
  struct Case {
    const char* name;
    const char* bytes;  // a ZRPBPropertyValue
    ZRPropertyPackingErrorCode code;
  };
  // Two stages refuse here. The Undecodable rows fail while the record is read, such as a text
  // that announces five bytes and has one; the others read well and fail when unpacked. A bad
  // element is left out without passing on its own error, so a list with an empty element and an
  // empty UUID reports EmptyContainer, not MalformedUUID. A lone set flag is NoValue, which is why
  // an empty set doesn't survive the trip.
  const Case cases[] = {
      {"UUID of 15 bytes", "1a 0f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e", ZRPropertyPackingErrorMalformedUUID},
      {"UUID of no bytes", "1a 00", ZRPropertyPackingErrorMalformedUUID},
      {"number without a value", "12 04 30 01 38 01", ZRPropertyPackingErrorNumberWithoutValue},
      {"unknown kind only", "48 01  52 01 00", ZRPropertyPackingErrorNoValue},
      {"empty record", "", ZRPropertyPackingErrorNoValue},
      {"flag alone", "40 01", ZRPropertyPackingErrorNoValue},
      {"array of nothing usable", "3a 00  3a 02 1a 00", ZRPropertyPackingErrorEmptyContainer},
      {"truncated", "0a 05 61", ZRPropertyPackingErrorUndecodable},
      {"truncated inside a number", "12 03 08", ZRPropertyPackingErrorUndecodable},
      {"truncated inside an element", "3a 04 12 02 08 80", ZRPropertyPackingErrorUndecodable},
      {"unskippable field", "0a 01 73  0f", ZRPropertyPackingErrorUndecodable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = hex(c.bytes);
    const auto result = ZRPropertyPacking::decodePropertyValue(bytes);
    // Fatal, because the lines below read the error, which exists only on a refused result.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain(), kZRPropertyPackingErrorDomain);
    EXPECT_EQ(result.error().code(), c.code) << result.error().description();
    // Undecodable bytes never yield a complete record, so only the other rows can be tried on the
    // record itself, through both the plain and the checked form.
    if (c.code != ZRPropertyPackingErrorUndecodable) {
      ZRPBPropertyValue record;
      ASSERT_TRUE(record.readFromData(bytes));
      EXPECT_EQ(ZRPropertyPacking::unpackPropertyValue(record), std::nullopt);
      EXPECT_EQ(ZRPropertyPacking::unpackPropertyValueChecked(record).error().code(), c.code);
    }
  }

  // A short UUID held exactly in its own allocation: nothing after it may be read.
  ZRPBPropertyValue shortUuid;
  // Set directly on the record, so the three bytes are not followed by the rest of a received
  // frame.
  shortUuid.setUUIDValue(Data{1, 2, 3});
  EXPECT_EQ(ZRPropertyPacking::unpackPropertyValue(shortUuid), std::nullopt);
}

TEST(PropertyPackingTest, PackingADictionary) {
  // A fixed stamp makes bornOn and the packed bytes predictable.
  const Date now{7.5e8};
  // A name with a value and a name with null: the second travels without a value.
  const ZRPropertyDictionary properties{{"a", "text"}, {"b", nullptr}};
  auto changed = ZRPropertyPacking::packProperties(properties, false, now);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->thisIsAllOfThem());
  EXPECT_EQ(changed->bornOn(), 7.5e8);
  // Guards the indexed reads below, which also rely on "a" being packed before "b".
  ASSERT_EQ(changed->propertiesCount(), 2u);
  EXPECT_EQ(changed->propertiesAtIndex(0)->name(), "a");
  EXPECT_EQ(changed->propertiesAtIndex(0)->value()->stringValue(), "text");
  EXPECT_EQ(changed->propertiesAtIndex(1)->name(), "b");
  EXPECT_FALSE(changed->propertiesAtIndex(1)->hasValue());
  // A name without a value is a removal on the receiving side, so "b" is missing from the result
  // instead of coming back as null.
  EXPECT_EQ(ZRPropertyPacking::unpackProperties(changed->properties()), (ZRPropertyDictionary{{"a", "text"}}));

  // Nothing to tell, unless it is all of them.
  EXPECT_FALSE(ZRPropertyPacking::packProperties({}, false, now));
  // An empty partial update says nothing and gives no record, but an empty complete one tells the
  // peer that there are no properties, so it must still be sent.
  auto none = ZRPropertyPacking::packProperties({}, true, now);
  ASSERT_TRUE(none);
  // The flag comes first, then the stamp 7.5e8 as an eight-byte double, lowest byte first.
  EXPECT_EQ(toHex(none->data()), "08 01 19 00 00 00 c0 0b 5a c6 41");

  // The stamp follows the clock.
  platform::Date::setNowSource([] { return platform::Date::kUnixToReference + 12.0; });
  // Without a date argument the current time is used. The source returns Unix seconds, so the
  // offset to the reference date plus 12 becomes a stamp of 12.
  EXPECT_EQ(ZRPropertyPacking::packProperties({}, true)->bornOn(), 12.0);
  // The source is shared by the whole process, so the fixed clock has to be taken away before
  // other tests run.
  platform::Date::setNowSource({});
}

TEST(PropertyPackingTest, UnpackingAListOfProperties) {
  // A missing name or a null value leaves that field out of the record, which is how the rows
  // below build incomplete properties.
  auto property = [](std::optional<std::string> name, std::shared_ptr<ZRPBPropertyValue> value) {
    return build<ZRPBProperty>([&](auto& p) {
      p.setName(name);
      p.setValue(value);
    });
  };
  auto number = [](std::int32_t n) {
    return ZRPropertyPacking::packPropertyValue(N::int32(n));
  };
  struct Case {
    const char* name;
    ZRPropertyPacking::Properties list;
    ZRPropertyDictionary expected;
  };
  // The list is applied in order, like a series of updates: "n" set to 1 and then 2 ends as 2,
  // while 1 followed by no usable value leaves no "n" at all. Null entries in the list are
  // skipped.
  const Case cases[] = {
      {"none", {}, {}},
      {"later replaces earlier", {property("n", number(1)), property("n", number(2))}, {{"n", N::int32(2)}}},
      {"later without a value removes", {property("n", number(1)), property("n", nullptr)}, {}},
      {"later with a value that does not unpack removes",
       {property("n", number(1)), property("n", std::make_shared<ZRPBPropertyValue>())},
       {}},
      {"no name is ignored", {property(std::nullopt, number(1)), nullptr, property("m", number(3))},
       {{"m", N::int32(3)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZRPropertyPacking::unpackProperties(c.list), c.expected);
  }

  // Starts filled to show that a property without a name clears the caller's string and doesn't
  // just leave it alone.
  std::optional<std::string> name = "stale";
  EXPECT_EQ(ZRPropertyPacking::unpackProperty(ZRPBProperty(), &name), std::nullopt);
  EXPECT_EQ(name, std::nullopt);
}

TEST(PropertyPackingTest, PropertyValuesAndBaseValues) {
  // From device records: the base library's kinds map onto property kinds.
  const Value record(platform::Dictionary{
      {"flag", true}, {"count", -3}, {"big", 18446744073709551615ull}, {"ratio", 0.5}, {"name", "W"},
      {"id", sampleUuid()}, {"blob", Data{1}}, {"list", platform::Array{1, "x"}}});
  // Integers become 64-bit kinds whatever their size: -3 is an int64, and 18446744073709551615,
  // too large for that, a uint64.
  const PV converted = PV::fromValue(record);
  EXPECT_EQ(*converted.valueForKey("flag"), PV(N::boolean(true)));
  EXPECT_EQ(*converted.valueForKey("count"), PV(N::int64(-3)));
  EXPECT_EQ(*converted.valueForKey("big"), PV(N::uint64(18446744073709551615ull)));
  EXPECT_EQ(*converted.valueForKey("ratio"), PV(N::float64(0.5)));
  EXPECT_EQ(*converted.valueForKey("list"), PV::array({N::int64(1), "x"}));
  auto back = converted.toValue();
  ASSERT_TRUE(back);
  // Also covers "id", "blob" and "name", which have no check of their own above.
  EXPECT_EQ(back.value(), record);

  // Received kinds the base library cannot hold are refused, not approximated.
  struct Case {
    const char* name;
    PV value;
    ZRPropertyPackingErrorCode code;
  };
  // One element that can't be held refuses the whole array, unlike unpacking from the wire, where
  // unusable elements are left out.
  const Case refused[] = {
      {"size", ZRSize{1, 2}, ZRPropertyPackingErrorUnsupportedKind},
      {"nested other number", PV::array({N::other()}), ZRPropertyPackingErrorUnsupportedKind},
      {"number key", PV::dictionary({{N::int32(1), "x"}}), ZRPropertyPackingErrorNonStringKey},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto result = c.value.toValue();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), c.code);
  }
  // A set turns into a plain array, so converting back would not give a set again. One element
  // keeps the check independent of order.
  EXPECT_EQ(PV::set({N::uint8(4)}).toValue().value(), Value(platform::Array{4u}));
}

TEST(PropertyPackingTest, LoggedPropertyUpdatesCarryNoValues) {
  auto changed = ZRPropertyPacking::packProperties(
      {{"Passcode", "314159"}, {"Ids", PV::array({sampleUuid(), Data{0xca, 0xfe}, N::int32(271828)})}}, true,
      Date{1});
  const std::string text = changed->description();
  EXPECT_NE(text.find("Passcode"), std::string::npos);
  // One fragment for each hidden value: the text, the number, the data in hex, and bytes 10 to 12
  // of the sample UUID as its upper-case text shows them. Property names, by contrast, are meant
  // to be readable.
  for (const char* leak : {"314159", "271828", "cafe", "0A0B0C"}) {
    EXPECT_EQ(text.find(leak), std::string::npos) << leak << " in " << text;
  }
}

}  // namespace
}  // namespace registry::protocol::testing
