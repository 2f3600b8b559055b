// How the records read odd input, and how they copy, merge, compare, hash and describe
// themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "daemons/registry/protocol/tests/RecordFixtures.h"

namespace registry::protocol::testing {
namespace {

using platform::Data;
using platform::protobuf::testing::hex;
using platform::protobuf::testing::toHex;

template <typename Record>
std::shared_ptr<Record> decode(const std::string& bytes, bool expectOk = true) {
  auto record = std::make_shared<Record>();
  EXPECT_EQ(record->readFromData(hex(bytes)), expectOk) << bytes;
  return record;
}

TEST(RecordDecodeTest, WireQuirksAreReadAsAStandardReaderReadsThem) {
  // A second embedded number merges into the first.
  auto twice = decode<ZRPBPropertyValue>("12 02 08 01  12 02 20 01");
  ASSERT_TRUE(twice->numberValue());
  EXPECT_EQ(twice->numberValue()->int32Value(), 1);
  EXPECT_TRUE(twice->numberValue()->boolValue());

  // An unknown field is skipped and the rest still decodes.
  auto unknown = decode<ZRPBPropertyValue>("48 05  0a 01 73");
  EXPECT_EQ(unknown->stringValue(), "s");

  // An end-group tag outside a group is undecodable.
  decode<ZRPBPropertyValue>("0a 01 73  0c  22 01 ff", false);

  // A known field with another wire type is an unknown field: field 2 (a float) sent as
  // a varint is skipped, and the bytes after it are fields again.
  auto floatAsVarint = decode<ZRPBNumber>("10 00  20 01");
  EXPECT_FALSE(floatAsVarint->hasFloatValue());
  EXPECT_TRUE(floatAsVarint->boolValue());

  // Varints are truncated to the field's width; a boolean is any non-zero varint.
  auto wide = decode<ZRPBNumber>("08 85 80 80 80 10  20 02");
  EXPECT_EQ(wide->int32Value(), 5);
  EXPECT_TRUE(wide->boolValue());

  // A later scalar replaces an earlier one.
  EXPECT_EQ(decode<ZRPBPairingModeRequest>("08 01 08 04")->pairingMode(), 4);

  // A record without a required field is refused, also one nested in another.
  decode<ZRPBPingRequest>("22 01 aa", false);
  decode<ZRPBPingRequest>("08 01  11 00 00 00 00 00 00 00 00  22 01 aa", false);
  decode<ZRPBPropertyValue>("2a 05 0d 00 00 80 3f", false);
  EXPECT_EQ(decode<ZRPBPingRequest>("08 01  11 00 00 00 00 00 00 00 00  18 02")->pingType(), 2);

  // Repeated records append in the order met.
  auto list = decode<ZRPBPropertyResponse>("0a 03 0a 01 61  0a 03 0a 01 62");
  ASSERT_EQ(list->propertiesCount(), 2u);
  EXPECT_EQ(list->propertiesAtIndex(0)->name(), "a");
  EXPECT_EQ(list->propertiesAtIndex(1)->name(), "b");
  EXPECT_TRUE(ZRPBPropertyResponse::propertiesType() == typeid(ZRPBProperty));
}

TEST(RecordDecodeTest, UndecodableDataFailsAndKeepsWhatWasRead) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  const Case cases[] = {
      {"truncated varint", "20 01  08 80"},
      {"truncated fixed32", "20 01  15 00 00"},
      {"truncated fixed64", "20 01  19 00 00 00 00"},
      {"unskippable wire type", "20 01  0f"},
      {"unknown field cut off", "20 01  4a 05 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto number = decode<ZRPBNumber>(c.bytes, false);
    EXPECT_TRUE(number->boolValue());
    EXPECT_FALSE(platform::protobuf::Codable::initWithData<ZRPBNumber>(hex(c.bytes)));
  }

  // A length past the end, and an embedded record that fails, fail the outer record.
  auto cut = decode<ZRPBPropertyValue>("0a 01 73  22 05 01", false);
  EXPECT_EQ(cut->stringValue(), "s");
  auto badInner = decode<ZRPBPropertiesChanged>("08 01  12 04 12 02 0a 80", false);
  EXPECT_TRUE(badInner->thisIsAllOfThem());
  EXPECT_EQ(badInner->propertiesCount(), 1u);
}

TEST(RecordEqualityTest, PresenceDecidesAndClearedFlagsHideStoredValues) {
  ZRPBPairingModeRequest a, b;
  a.setPhonePairingProtocolVersionMax(5);
  b.setPhonePairingProtocolVersionMax(9);
  EXPECT_FALSE(a.isEqual(b));
  a.setHasPhonePairingProtocolVersionMax(false);
  b.setHasPhonePairingProtocolVersionMax(false);
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.phonePairingProtocolVersionMax(), 5);  // the stored value stays
  EXPECT_EQ(toHex(a.data()), "08 00");

  // A flag set with a zero value differs from an absent field.
  ZRPBNumber zero, absent;
  zero.setBoolValue(false);
  EXPECT_FALSE(zero.isEqual(absent));

  // A required field always counts.
  ZRPBPingResponse early, late;
  late.setResponseDate(1.0);
  EXPECT_FALSE(early.isEqual(late));
  EXPECT_NE(early.hash(), late.hash());

  // Exactly the same class: two empty records of different classes are unequal.
  EXPECT_FALSE(ZRPBPropertyRequest().isEqual(ZRPBDeviceWillUnpairResponse()));
  EXPECT_TRUE(ZRPBPropertyRequest().isEqual(ZRPBPropertyRequest()));

  // Embedded records and lists compare by content, lists in order.
  ZRPBPropertyResponse x, y;
  x.addProperties(build<ZRPBProperty>([](auto& p) { p.setName("a"); }));
  x.addProperties(build<ZRPBProperty>([](auto& p) { p.setName("b"); }));
  y.addProperties(build<ZRPBProperty>([](auto& p) { p.setName("b"); }));
  y.addProperties(build<ZRPBProperty>([](auto& p) { p.setName("a"); }));
  EXPECT_FALSE(x.isEqual(y));
  auto xCopy = x.copy();
  EXPECT_TRUE(xCopy->isEqual(x));
  EXPECT_EQ(xCopy->hash(), x.hash());
}

TEST(RecordCopyMergeTest, MergeAppendsListsAndMergesEmbeddedRecords) {
  auto named = [](const char* name) { return build<ZRPBProperty>([&](auto& p) { p.setName(name); }); };
  ZRPBPropertiesChanged three, two;
  for (const char* n : {"a", "b", "c"}) three.addProperties(named(n));
  for (const char* n : {"d", "e"}) two.addProperties(named(n));
  two.setBornOn(3.0);
  two.setThisIsAllOfThem(true);
  three.mergeFrom(two);
  ASSERT_EQ(three.propertiesCount(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(three.propertiesAtIndex(i)->name(), std::string(1, char('a' + i)));
  EXPECT_EQ(three.propertiesAtIndex(3), two.propertiesAtIndex(3 - 3));  // the same element objects
  EXPECT_TRUE(three.thisIsAllOfThem());
  EXPECT_EQ(three.bornOn(), 3.0);

  // An embedded record merges into this one's; absent fields of the other change nothing.
  ZRPBProperty into, from;
  into.setName("keep");
  into.setValue(stringValue("s"));
  from.setValue(build<ZRPBPropertyValue>([](auto& v) { v.setDataValue(Data{1}); }));
  const auto intoValue = into.value();
  into.mergeFrom(from);
  EXPECT_EQ(into.name(), "keep");
  EXPECT_EQ(into.value(), intoValue);
  EXPECT_EQ(into.value()->stringValue(), "s");
  EXPECT_EQ(into.value()->dataValue(), (Data{1}));

  // Taken over as the same object when this record has none.
  ZRPBProperty empty;
  empty.mergeFrom(from);
  EXPECT_EQ(empty.value(), from.value());

  // Required scalars are always taken over; optional ones only when present.
  ZRPBPingRequest ping;
  ping.setTimeout(5);
  ping.setPayload(Data{9});
  ping.mergeFrom(ZRPBPingRequest());
  EXPECT_EQ(ping.timeout(), 0.0);
  EXPECT_EQ(ping.payload(), (Data{9}));

  // Another class: nothing happens.
  ping.mergeFrom(ZRPBPingResponse());
  EXPECT_EQ(ping.payload(), (Data{9}));
}

TEST(RecordCopyMergeTest, CopyToSharesAndCopyIsDeep) {
  ZRPBPropertyValue source;
  source.setNumberValue(build<ZRPBNumber>([](auto& n) { n.setInt64Value(7); }));
  source.addArrayValues(stringValue("e"));
  source.setIsSet(true);

  ZRPBPropertyValue target;
  target.setStringValue("kept");
  target.addArrayValues(stringValue("x"));
  target.addArrayValues(stringValue("y"));
  source.copyTo(target);
  EXPECT_EQ(target.stringValue(), "kept");
  EXPECT_EQ(target.numberValue(), source.numberValue());
  ASSERT_EQ(target.arrayValuesCount(), 1u);
  EXPECT_EQ(target.arrayValuesAtIndex(0), source.arrayValuesAtIndex(0));
  EXPECT_TRUE(target.isSet());

  // An empty list here leaves the other's list alone.
  ZRPBPropertyValue noList;
  noList.copyTo(target);
  EXPECT_EQ(target.arrayValuesCount(), 1u);

  auto copy = std::static_pointer_cast<ZRPBPropertyValue>(source.copy());
  EXPECT_TRUE(copy->isEqual(source));
  EXPECT_NE(copy->numberValue(), source.numberValue());
  EXPECT_NE(copy->arrayValuesAtIndex(0), source.arrayValuesAtIndex(0));
  copy->numberValue()->setInt64Value(8);
  EXPECT_EQ(source.numberValue()->int64Value(), 7);
}

// A value's fields, alone and together, whichever of them comes first.
TEST(RecordValueFieldsTest, EveryFieldAloneAndTogetherSurvivesDecodingCopyingAndMerging) {
  using Fill = std::function<void(ZRPBPropertyValue&)>;
  const auto number = [](std::int64_t n) { return build<ZRPBNumber>([&](auto& r) { r.setInt64Value(n); }); };
  const auto size = [] {
    return build<ZRPBSize>([](auto& s) {
      s.setWidth(1.0f);
      s.setHeight(2.0f);
    });
  };
  const Data uuid{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::string uuidHex = "1a 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
  const std::string sizeHex = "2a 0a 0d 00 00 80 3f 15 00 00 00 40";
  struct Case {
    const char* name;
    Fill fill;
    std::string hex;
  };
  const Case cases[] = {
      {"nothing", [](auto&) {}, ""},
      {"a text", [](auto& v) { v.setStringValue("s"); }, "0a 01 73"},
      {"an empty text", [](auto& v) { v.setStringValue(""); }, "0a 00"},
      {"a number", [&](auto& v) { v.setNumberValue(number(7)); }, "12 02 28 07"},
      {"a UUID", [&](auto& v) { v.setUUIDValue(uuid); }, uuidHex},
      {"empty data", [](auto& v) { v.setDataValue(Data{}); }, "22 00"},
      {"a size", [&](auto& v) { v.setSizeValue(size()); }, sizeHex},
      {"a list", [](auto& v) { v.addArrayValues(stringValue("e")); }, "3a 03 0a 01 65"},
      {"an empty set", [](auto& v) { v.setIsSet(true); }, "40 01"},
      {"a key with a number",
       [&](auto& v) {
         v.setDictionaryKey(stringValue("k"));
         v.setNumberValue(number(5));
       },
       "12 02 28 05  32 03 0a 01 6b"},
      {"a text and data",
       [](auto& v) {
         v.setDataValue(Data{1});
         v.setStringValue("s");
       },
       "0a 01 73  22 01 01"},
      {"a UUID and an empty text",
       [&](auto& v) {
         v.setUUIDValue(uuid);
         v.setStringValue("");
       },
       "0a 00  " + uuidHex},
      {"a number and a size",
       [&](auto& v) {
         v.setSizeValue(size());
         v.setNumberValue(number(1));
       },
       "12 02 28 01  " + sizeHex},
      {"data and a flagged list",
       [](auto& v) {
         v.setIsSet(false);
         v.addArrayValues(stringValue("e"));
         v.setDataValue(Data{2});
       },
       "22 01 02  3a 03 0a 01 65  40 00"},
      {"every field, the last first",
       [&](auto& v) {
         v.setIsSet(true);
         v.addArrayValues(stringValue("e"));
         v.setDictionaryKey(stringValue("k"));
         v.setSizeValue(size());
         v.setDataValue(Data{3});
         v.setUUIDValue(uuid);
         v.setNumberValue(number(9));
         v.setStringValue("s");
       },
       "0a 01 73  12 02 28 09  " + uuidHex + "  22 01 03  " + sizeHex + "  32 03 0a 01 6b  3a 03 0a 01 65  40 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = build<ZRPBPropertyValue>(c.fill);
    EXPECT_EQ(toHex(made->data()), toHex(hex(c.hex)));

    const auto decoded = decode<ZRPBPropertyValue>(c.hex);
    EXPECT_TRUE(decoded->isEqual(*made));
    EXPECT_EQ(decoded->hash(), made->hash());
    EXPECT_EQ(toHex(decoded->data()), toHex(hex(c.hex)));
    EXPECT_EQ(decoded->dictionaryRepresentation().keys(), made->dictionaryRepresentation().keys());

    EXPECT_EQ(toHex(made->copy()->data()), toHex(hex(c.hex)));
    ZRPBPropertyValue copiedTo, mergedInto;
    made->copyTo(copiedTo);
    mergedInto.mergeFrom(*decoded);
    EXPECT_EQ(toHex(copiedTo.data()), toHex(hex(c.hex)));
    EXPECT_EQ(toHex(mergedInto.data()), toHex(hex(c.hex)));

    // A copied value is a value of its own, whatever it holds.
    ZRPBPropertyValue changed = *made;
    changed.setStringValue("changed");
    changed.setDataValue(Data{0xee});
    changed.clearArrayValues();
    EXPECT_EQ(toHex(made->data()), toHex(hex(c.hex)));
    changed = *decoded;
    EXPECT_TRUE(changed.isEqual(*made));
  }
}

TEST(RecordValueFieldsTest, FieldsSetAndClearedInTurnLeaveExactlyThePresentOnes) {
  ZRPBPropertyValue v;
  // Clearing what is not there changes nothing.
  v.setStringValue(std::nullopt);
  v.setNumberValue(nullptr);
  v.setHasIsSet(false);
  v.setArrayValues({});
  v.clearArrayValues();
  EXPECT_TRUE(v.isEqual(ZRPBPropertyValue()));
  EXPECT_EQ(toHex(v.data()), toHex(hex("")));

  v.setStringValue("a");
  v.setStringValue("b");
  EXPECT_EQ(v.stringValue(), "b");
  v.setNumberValue(build<ZRPBNumber>([](auto& n) { n.setBoolValue(true); }));
  EXPECT_EQ(toHex(v.data()), toHex(hex("0a 01 62  12 02 20 01")));
  v.setStringValue(std::nullopt);
  EXPECT_FALSE(v.hasStringValue());
  EXPECT_EQ(toHex(v.data()), toHex(hex("12 02 20 01")));
  v.setDataValue(Data{2});
  v.setNumberValue(nullptr);
  EXPECT_FALSE(v.hasNumberValue());
  EXPECT_EQ(v.dataValue(), (Data{2}));
  EXPECT_EQ(toHex(v.data()), toHex(hex("22 01 02")));

  // A cleared flag hides its stored value; a list comes and goes.
  v.setIsSet(false);
  v.setHasIsSet(false);
  EXPECT_FALSE(v.hasIsSet());
  v.addArrayValues(stringValue("e"));
  EXPECT_EQ(toHex(v.data()), toHex(hex("22 01 02  3a 03 0a 01 65")));
  v.setHasIsSet(true);
  EXPECT_EQ(toHex(v.data()), toHex(hex("22 01 02  3a 03 0a 01 65  40 00")));
  v.clearArrayValues();
  v.setHasIsSet(false);
  v.setDataValue(std::nullopt);
  EXPECT_TRUE(v.isEqual(ZRPBPropertyValue()));
  EXPECT_EQ(v.hash(), ZRPBPropertyValue().hash());

  // An emptied field gives way to another without keeping a place.
  ZRPBPropertyValue w;
  w.setUUIDValue(Data(16, 1));
  w.setUUIDValue(std::nullopt);
  w.setSizeValue(std::make_shared<ZRPBSize>());
  EXPECT_FALSE(w.hasUUIDValue());
  EXPECT_EQ(toHex(w.data()), toHex(hex("2a 0a 0d 00 00 00 00 15 00 00 00 00")));
}

// Fields in any order, repeated, and merged into one another, as a standard reader takes them.
TEST(RecordValueFieldsTest, FieldsInAnyOrderAndRepeatedDecodeToTheLastOrMergedOnes) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* written;
  };
  const Case cases[] = {
      {"data before a text", "22 01 aa  0a 01 73", "0a 01 73  22 01 aa"},
      {"a text between two numbers", "12 02 08 01  0a 01 73  12 02 20 01", "0a 01 73  12 04 08 01 20 01"},
      {"a text replaced after a number", "0a 01 61  12 02 08 01  0a 01 62", "0a 01 62  12 02 08 01"},
      {"a flag, elements and a text between them", "40 01  3a 00  0a 00  3a 00", "0a 00  3a 00  3a 00  40 01"},
      {"a key among the fields", "32 03 0a 01 6b  22 00  2a 0a 0d 00 00 80 3f 15 00 00 00 40  32 02 12 00",
       "22 00  2a 0a 0d 00 00 80 3f 15 00 00 00 40  32 05 0a 01 6b 12 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(decode<ZRPBPropertyValue>(c.bytes)->data()), toHex(hex(c.written)));
  }
}

TEST(RecordDescriptionTest, DictionaryFormNamesFieldsAndHidesContents) {
  ZRPBPropertyValue value;
  value.setStringValue("secret-text");
  value.setUUIDValue(Data(16, 0xab));
  value.setNumberValue(build<ZRPBNumber>([](auto& n) {
    n.setInt32Value(424242);
    n.setIsUnsigned(true);
  }));
  value.setSizeValue(build<ZRPBSize>([](auto& s) { s.setWidth(31.5f); }));
  const auto d = value.dictionaryRepresentation();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"stringValue", "numberValue", "UUIDValue", "sizeValue"}));
  EXPECT_EQ(d["stringValue"].stringValue(), "<private>");
  EXPECT_EQ(d["UUIDValue"].stringValue(), "<private>");
  EXPECT_EQ(d["numberValue"]["int32Value"].stringValue(), "<private>");
  EXPECT_TRUE(d["numberValue"]["isUnsigned"].boolValue());
  // What follows the "<Class: address>" head: an address can hold any hex digits.
  auto contents = [](const std::string& text) { return text.substr(std::min(text.find('>'), text.size())); };
  const std::string description = value.description();
  EXPECT_NE(description.find("ZRPBPropertyValue"), std::string::npos);
  for (const char* leak : {"secret-text", "424242", "31.5", "abab"}) {
    EXPECT_EQ(contents(description).find(leak), std::string::npos) << leak << " in " << description;
  }

  ZRPBMigrationSetKeyRequest key;
  key.setKey(Data{0xde, 0xad, 0xbe, 0xef});
  key.setRevision(2);
  EXPECT_EQ(contents(key.description()).find("dead"), std::string::npos) << key.description();
  EXPECT_EQ(key.dictionaryRepresentation()["revision"].int64Value(), 2);

  // Required fields are always shown; a list only when it has elements; names are shown.
  ZRPBPropertiesChanged changed;
  EXPECT_EQ(changed.dictionaryRepresentation().keys(), (std::vector<std::string>{"thisIsAllOfThem"}));
  changed.addProperties(build<ZRPBProperty>([](auto& p) { p.setName("DeviceName"); }));
  EXPECT_EQ(changed.dictionaryRepresentation()["properties"].at(0)["name"].stringValue(), "DeviceName");
}

}  // namespace
}  // namespace registry::protocol::testing
