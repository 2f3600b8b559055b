#include "platform/protobuf/Codable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/protobuf/tests/Hex.h"
#include "platform/protobuf/tests/TestRecords.h"

namespace platform::protobuf {
namespace {

using testing::hex;
using testing::TestDeviceProperty;
using testing::TestScalars;
using testing::toHex;
using Bytes = std::vector<std::uint8_t>;

std::shared_ptr<TestDeviceProperty> makeProperty(const std::string& name, std::int64_t revision) {
  auto p = std::make_shared<TestDeviceProperty>();
  p->setName(name);
  p->setRevision(revision);
  return p;
}

std::shared_ptr<TestDeviceProperty> parse(const Bytes& bytes, bool expectOk = true) {
  auto record = std::make_shared<TestDeviceProperty>();
  EXPECT_EQ(record->readFromData(bytes), expectOk) << toHex(bytes);
  return record;
}

TEST(CodableTest, PresenceFlagAloneDecidesWritingEqualityAndHash) {
  TestDeviceProperty a;
  TestDeviceProperty b;
  a.setRevision(7);
  b.setRevision(9);
  EXPECT_FALSE(a.isEqual(b));

  // Clearing the flag keeps the stored value but hides it from everything else.
  a.setHasRevision(false);
  b.setHasRevision(false);
  EXPECT_EQ(a.revision(), 7);
  EXPECT_FALSE(a.hasRevision());
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.data(), b.data());
  EXPECT_FALSE(a.dictionaryRepresentation().contains("revision"));

  // Setting the flag again brings the stored value back.
  a.setHasRevision(true);
  EXPECT_EQ(toHex(a.data()), "08 00 18 07");
}

TEST(CodableTest, EmptyRecordsAndZeroBytes) {
  // Only the required field is written for an empty record; a record without required
  // fields writes nothing at all.
  EXPECT_EQ(toHex(TestDeviceProperty().data()), "08 00");
  EXPECT_TRUE(TestScalars().data().empty());

  // Zero bytes are a whole record only when it has no required field.
  EXPECT_EQ(Codable::initWithData<TestDeviceProperty>(Bytes{}), nullptr);
  const auto scalarsFromNothing = Codable::initWithData<TestScalars>(Bytes{});
  ASSERT_TRUE(scalarsFromNothing);
  EXPECT_TRUE(scalarsFromNothing->isEqual(TestScalars()));

  const auto justRequired = Codable::initWithData<TestDeviceProperty>(hex("08 00"));
  ASSERT_TRUE(justRequired);
  EXPECT_TRUE(justRequired->isEqual(TestDeviceProperty()));
  EXPECT_FALSE(justRequired->hasName());
  EXPECT_FALSE(justRequired->hasRevision());
  EXPECT_FALSE(justRequired->hasScalars());
  EXPECT_EQ(justRequired->childrenCount(), 0u);
}

TEST(CodableTest, InitWithDataGivesNothingForUndecodableBytes) {
  EXPECT_EQ(Codable::initWithData<TestDeviceProperty>(hex("12 05 61")), nullptr);
  const auto good = Codable::initWithData<TestDeviceProperty>(hex("08 01 12 01 61"));
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->complete());
  EXPECT_EQ(good->name(), "a");
}

// How a record reads, as a standard reader does: a known field with another wire type is
// an unknown field, embedded records merge, later scalars replace, repeated records append.
TEST(CodableTest, ReadingRulesOfRecords) {
  // Field 6 (float) sent with wire type 0 is an unknown varint, not four bytes of a float.
  auto r = parse(hex("08 01  30 05"));
  EXPECT_FALSE(r->hasWeight());
  // Field 2 (string) sent as a varint is skipped too, and the record goes on after it.
  r = parse(hex("08 01  10 07  18 03"));
  EXPECT_FALSE(r->hasName());
  EXPECT_EQ(r->revision(), 3);

  // A second embedded scalars record merges into the first.
  r = parse(hex("08 00  3a 04 08 01 10 05  3a 02 10 02"));
  ASSERT_TRUE(r->scalars());
  EXPECT_EQ(r->scalars()->i32.value(), 1);
  EXPECT_EQ(r->scalars()->i64.value(), 2);

  // A later string replaces the earlier one; repeated records append in order.
  r = parse(hex("08 00  12 01 61  42 04 08 00 12 00  12 01 62  42 04 08 00 18 05"));
  EXPECT_EQ(r->name(), "b");
  ASSERT_EQ(r->childrenCount(), 2u);
  EXPECT_EQ(r->childrenAtIndex(0)->name(), "");
  EXPECT_EQ(r->childrenAtIndex(1)->revision(), 5);

  // Unknown fields of every wire type are skipped, also between known ones.
  r = parse(hex("08 00  48 05  12 01 61  51 01 02 03 04 05 06 07 08  5a 01 00  5b 08 01 5c  65 01 02 03 04  18 03"));
  EXPECT_EQ(r->name(), "a");
  EXPECT_EQ(r->revision(), 3);
}

TEST(CodableTest, StrayEndGroupsAndMissingRequiredFieldsAreRefused) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  const Case cases[] = {
      {"end-group at the top", "08 01 0c 12 01 61"},
      {"end-group ending an embedded record", "08 00  42 04 08 00 0c 00  12 01 61"},
      {"end-group as the last tag", "08 01 0c"},
      {"no required field", "12 01 61"},
      {"required field of a child missing", "08 00  42 02 18 05"},
      {"required field only with another wire type", "0d 01 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parse(hex(c.bytes), false);
  }
}

TEST(CodableTest, MergingIntoASharedEmbeddedRecordLeavesTheOtherOwnerAlone) {
  auto shared = std::make_shared<TestScalars>();
  shared->i32.set(1);
  TestDeviceProperty record;
  record.setScalars(shared);
  ASSERT_TRUE(record.readFromData(hex("08 00  3a 02 10 02")));
  EXPECT_EQ(record.scalars()->i64.value(), 2);
  EXPECT_EQ(record.scalars()->i32.value(), 1);
  EXPECT_FALSE(shared->i64.has()) << "the caller's record changed under it";
}

// data() hands back what a fresh writer writes, however its large values travel: outside
// any embedded message they go straight into the result, inside one they do not, and a
// record that asks for another's encoding while it writes its own gets its own writer.
TEST(CodableTest, DataMatchesAFreshWriterForLargeAndNestedValues) {
  auto writeFresh = [](const Codable& record) {
    DataWriter writer;
    record.writeTo(writer);
    return writer.takeData();
  };
  auto blob = std::make_shared<TestScalars>();
  blob->i32.set(-1);
  blob->blob = Data(5000, 0x5a);
  blob->text = std::string(3000, 't');
  blob->far.set(9);

  auto nested = std::make_shared<TestDeviceProperty>();
  nested->setComplete(true);
  nested->setPayload(Data(2000, 0x11));
  nested->setScalars(blob);
  for (int i = 0; i < 3; ++i) nested->addChildren(makeProperty(std::string(1500, 'c'), i));

  for (const Codable* record : {static_cast<const Codable*>(blob.get()), static_cast<const Codable*>(nested.get())}) {
    const Bytes expected = writeFresh(*record);
    EXPECT_EQ(record->data(), expected);
    EXPECT_EQ(record->data(), expected) << "the second encoding in the same thread";
  }

  // A record whose writeTo() embeds another's data() as bytes.
  struct Wrapping : TestScalars {
    std::shared_ptr<TestDeviceProperty> inner;
    void writeTo(DataWriter& writer) const override {
      writer.writeInt32(1, 5);
      writer.writeBytes(16, inner->data());
      writer.writeInt32(3, 6);
    }
  };
  Wrapping wrapping;
  wrapping.inner = nested;
  const Bytes wrapped = wrapping.data();
  EXPECT_EQ(wrapped, writeFresh(wrapping));
  TestScalars back;
  ASSERT_TRUE(back.readFromData(wrapped));
  EXPECT_EQ(back.blob, nested->data());
}

// What decoding keeps is charged to the reader's budget, so a frame of tiny records
// cannot cost a hundred times its size.
TEST(CodableTest, DecodingStopsAtItsMemoryBudget) {
  Bytes bytes = hex("08 00");
  for (int i = 0; i < 1000; ++i) {
    for (auto b : hex("42 02 08 00")) bytes.push_back(b);
  }
  const std::size_t perChild = kElementCost<TestDeviceProperty>;
  EXPECT_GT(perChild, 40 * 4u) << "each four-byte child costs far more than its bytes";

  struct Case {
    const char* name;
    std::size_t budget;
    bool ok;
  };
  const Case cases[] = {
      {"room for every child", 1000 * perChild, true},
      {"one child short", 1000 * perChild - 1, false},
      {"none", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataReader reader(bytes);
    reader.setBudget(c.budget);
    TestDeviceProperty record;
    EXPECT_EQ(record.readFrom(reader) && !reader.hasError(), c.ok);
    if (c.ok) {
      EXPECT_EQ(reader.budgetLeft(), 0u);
      EXPECT_EQ(record.childrenCount(), 1000u);
    } else {
      EXPECT_EQ(reader.error(), ReadError::OverBudget);
    }
  }

  // Strings and bytes are charged their length.
  const Bytes named = hex("08 00  12 03 61 62 63  22 02 00 01");
  DataReader reader(named);
  reader.setBudget(4);
  TestDeviceProperty record;
  EXPECT_FALSE(record.readFrom(reader));
  EXPECT_EQ(reader.error(), ReadError::OverBudget);
  EXPECT_EQ(record.name(), "abc");

  // The default budget goes by the input's size.
  EXPECT_EQ(DataReader(bytes).budgetLeft(), DataReader::defaultBudget(bytes.size()));
}

// Values of many small elements are valid records; the budget takes them in, with their
// list made once at its size, and refuses only a frame of them far beyond its size.
TEST(CodableTest, LargeArraysOfSmallElementsReadAndOnlyOutOfProportionOnesAreRefused) {
  auto frameOf = [](const Bytes& element, std::size_t count) {
    Bytes bytes = hex("08 01");
    bytes.reserve(bytes.size() + element.size() * count);
    for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), element.begin(), element.end());
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes element;
    std::size_t count;
  };
  const Case valid[] = {
      {"elements holding only their flag", hex("42 02 08 00"), 20000},
      {"elements with a one-letter name", hex("42 05 08 01 12 01 61"), 20000},
      {"elements with a short name and a number", hex("42 0b 08 01 12 04 6e 61 6d 65 18 96 01"), 60000},
  };
  for (const auto& c : valid) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = frameOf(c.element, c.count);
    TestDeviceProperty record;
    ASSERT_TRUE(record.readFromData(bytes));
    EXPECT_EQ(record.childrenCount(), c.count);
    EXPECT_EQ(record.children().capacity(), c.count) << "the list is made once, at its size";
  }

  // 4 MiB of them would keep about fifty times that.
  const Bytes hostile = frameOf(hex("42 02 08 00"), 1 << 20);
  DataReader reader(hostile);
  TestDeviceProperty record;
  EXPECT_FALSE(record.readFrom(reader));
  EXPECT_EQ(reader.error(), ReadError::OverBudget);
}

// An element with nothing in it is two bytes of input and a whole record to keep. A frame
// of 100,000 of them is an ordinary list that any reader takes in; ten times as many is
// past what a frame of its size may cost, and so is refused before it is all made.
TEST(CodableTest, ListsOfEmptyElementsReadUpToTheBudgetOfTheirFrame) {
  struct Case {
    std::size_t count;
    bool ok;
  };
  const Case cases[] = {{1, true}, {100000, true}, {1000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Bytes bytes;
    for (std::size_t i = 0; i < c.count; ++i) {
      bytes.push_back(0x0a);
      bytes.push_back(0x00);
    }
    DataReader reader(bytes);
    testing::TestScalarsList list;
    EXPECT_EQ(list.readFrom(reader) && !reader.hasError(), c.ok);
    if (c.ok) {
      ASSERT_EQ(list.items.size(), c.count);
      EXPECT_FALSE(list.items.back()->i32.has());
      EXPECT_EQ(list.data(), bytes);
    } else {
      EXPECT_EQ(reader.error(), ReadError::OverBudget);
      EXPECT_LT(list.items.size(), c.count);
    }
  }
}

TEST(CodableTest, FailedReadKeepsWhatWasReadBefore) {
  // Name, then a revision tag without its value.
  auto r = parse(hex("08 00 12 01 61 18"), false);
  EXPECT_EQ(r->name(), "a");
  EXPECT_TRUE(r->hasRevision());  // the flag is set before the value is read
  EXPECT_EQ(r->revision(), 0);

  // A child that fails fails the whole read; the earlier child stays.
  r = parse(hex("08 00  42 04 08 00 18 01  42 05 08 00 12 05 61  12 01 62"), false);
  EXPECT_EQ(r->childrenCount(), 2u);
  EXPECT_EQ(r->childrenAtIndex(0)->revision(), 1);
  EXPECT_FALSE(r->hasName());
}

std::vector<std::uint8_t> nestedChildren(int depth) {
  TestDeviceProperty root;
  TestDeviceProperty* at = &root;
  for (int i = 0; i < depth; ++i) {
    auto child = std::make_shared<TestDeviceProperty>();
    at->addChildren(child);
    at = child.get();
  }
  at->setName("bottom");
  return root.data();
}

TEST(CodableTest, RecordsRejectMalformedData) {
  struct Case {
    const char* name;
    Bytes bytes;
    ReadError error;
  };
  const Case cases[] = {
      {"overlong varint", hex("18 ff ff ff ff ff ff ff ff ff ff 01"), ReadError::OverlongVarint},
      {"tenth varint byte above 1", hex("18 ff ff ff ff ff ff ff ff ff 02"), ReadError::OverlongVarint},
      {"truncated varint", hex("08 01 18 ff ff"), ReadError::Truncated},
      {"truncated double", hex("29 00 00 00"), ReadError::Truncated},
      {"string past the end", hex("12 05 61"), ReadError::LengthPastEnd},
      {"child past the end", hex("42 05 08 01"), ReadError::LengthPastEnd},
      {"field past the end of its child", hex("42 02 12 05 61 62 63 64 65"), ReadError::LengthPastEnd},
      {"wire type 6 on an unknown field", hex("4e 00"), ReadError::BadWireType},
      {"wire type 7 on an unknown field", hex("4f 00"), ReadError::BadWireType},
      {"unclosed group", hex("4b 08 01"), ReadError::Truncated},
      {"group closed as another", hex("4b 54"), ReadError::UnmatchedGroup},
      {"field number 0", hex("08 01 00"), ReadError::BadFieldNumber},
      {"field number 2^29", hex("80 80 80 80 10 00"), ReadError::BadFieldNumber},
      {"nesting past the limit", nestedChildren(DataReader::kDefaultDepthLimit + 1), ReadError::TooDeep},
  };
  for (const auto& c : cases) {
    TestDeviceProperty record;
    DataReader reader(c.bytes);
    EXPECT_FALSE(record.readFrom(reader)) << c.name;
    EXPECT_EQ(reader.error(), c.error) << c.name << ": " << readErrorName(reader.error());
  }
  // Exactly at the limit is fine.
  const auto atLimit = Codable::initWithData<TestDeviceProperty>(nestedChildren(DataReader::kDefaultDepthLimit));
  ASSERT_TRUE(atLimit);
}

TEST(CodableTest, CopyIsDeepAndCopyToShares) {
  TestDeviceProperty original;
  original.setComplete(true);
  original.setScalars(std::make_shared<TestScalars>());
  original.scalars()->i32.set(1);
  original.addChildren(makeProperty("a", 1));

  const auto copy = std::static_pointer_cast<TestDeviceProperty>(original.copy());
  EXPECT_TRUE(copy->isEqual(original));
  EXPECT_EQ(copy->hash(), original.hash());
  EXPECT_NE(copy->scalars(), original.scalars());
  EXPECT_NE(copy->childrenAtIndex(0), original.childrenAtIndex(0));
  copy->scalars()->i32.set(2);
  copy->childrenAtIndex(0)->setName("changed");
  EXPECT_EQ(original.scalars()->i32.value(), 1);
  EXPECT_EQ(original.childrenAtIndex(0)->name(), "a");

  // copyTo writes only present fields and hands over the same embedded objects; fields
  // absent here stay as they were in the other record.
  TestDeviceProperty target;
  target.setName("kept");
  target.addChildren(makeProperty("old", 0));
  original.copyTo(target);
  EXPECT_TRUE(target.complete());
  EXPECT_EQ(target.name(), "kept");
  EXPECT_EQ(target.scalars(), original.scalars());
  ASSERT_EQ(target.childrenCount(), 1u);
  EXPECT_EQ(target.childrenAtIndex(0), original.childrenAtIndex(0));

  // Into a record of another class nothing happens.
  TestScalars other;
  original.copyTo(other);
  EXPECT_TRUE(other.isEqual(TestScalars()));
}

TEST(CodableTest, MergeOverwritesScalarsMergesRecordsAndAppendsLists) {
  TestDeviceProperty into;
  into.setName("into");
  into.setRevision(1);
  into.setBornOn(10.0);
  into.setScalars(std::make_shared<TestScalars>());
  into.scalars()->i32.set(1);
  into.scalars()->text = "into";
  for (const char* n : {"a", "b", "c"}) into.addChildren(makeProperty(n, 0));

  TestDeviceProperty from;
  from.setComplete(true);
  from.setRevision(2);
  from.setHasBornOn(false);
  from.setScalars(std::make_shared<TestScalars>());
  from.scalars()->i64.set(2);
  from.scalars()->text = "from";
  for (const char* n : {"d", "e"}) from.addChildren(makeProperty(n, 0));

  into.mergeFrom(from);
  EXPECT_TRUE(into.complete());
  EXPECT_EQ(into.name(), "into");  // absent in from
  EXPECT_EQ(into.revision(), 2);
  EXPECT_EQ(into.bornOn(), 10.0);  // from's flag is clear
  EXPECT_EQ(into.scalars()->i32.value(), 1);
  EXPECT_EQ(into.scalars()->i64.value(), 2);
  EXPECT_EQ(into.scalars()->text, "from");
  std::vector<std::string> names;
  for (const auto& child : into.children()) names.push_back(*child->name());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(into.childrenAtIndex(3), from.childrenAtIndex(0));  // the same objects

  // An absent embedded record takes over the other's object.
  TestDeviceProperty empty;
  empty.mergeFrom(from);
  EXPECT_EQ(empty.scalars(), from.scalars());
}

TEST(CodableTest, EqualityNeedsTheSameClassAndEqualFieldsInOrder) {
  class DerivedProperty : public TestDeviceProperty {};
  TestDeviceProperty base;
  DerivedProperty derived;
  EXPECT_TRUE(base.isEqual(TestDeviceProperty()));
  EXPECT_FALSE(base.isEqual(derived));
  EXPECT_FALSE(derived.isEqual(base));
  EXPECT_FALSE(base.isEqual(TestScalars()));

  TestDeviceProperty ab;
  TestDeviceProperty ba;
  ab.addChildren(makeProperty("a", 0));
  ab.addChildren(makeProperty("b", 0));
  ba.addChildren(makeProperty("b", 0));
  ba.addChildren(makeProperty("a", 0));
  EXPECT_FALSE(ab.isEqual(ba));
  EXPECT_TRUE(ab.isEqual(*ab.copy()));

  // An empty string is present and differs from none.
  TestDeviceProperty emptyName;
  emptyName.setName("");
  EXPECT_FALSE(emptyName.isEqual(base));

  // Floating fields use floating equality: -0 equals 0, NaN equals nothing.
  TestDeviceProperty zero, minusZero, nan;
  zero.setWeight(0.0f);
  minusZero.setWeight(-0.0f);
  nan.setWeight(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(zero.isEqual(minusZero));
  EXPECT_EQ(zero.hash(), minusZero.hash());
  EXPECT_FALSE(nan.isEqual(nan));
}

TEST(CodableTest, FloatingHashFollowsTheRoundingRule) {
  struct Case {
    double value;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0.0, 0},
      {1.0, kHashMultiplier},
      {-1.0, kHashMultiplier},
      {1.5, 2 * kHashMultiplier},                              // rounds up; the negative fraction counts 0
      {2.25, 2 * kHashMultiplier + (std::uint64_t{1} << 62)},  // a quarter of 2^64
      {std::ldexp(1.0, 64), 0},                                // wraps modulo 2^64
      {std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(hashFloating(c.value), c.hash) << c.value;
  EXPECT_EQ(hashInteger(std::int32_t{-1}), ~std::uint64_t{0} * kHashMultiplier);
  EXPECT_EQ(hashInteger(true), kHashMultiplier);
}

TEST(CodableTest, DictionaryFormAndDescription) {
  TestDeviceProperty record;
  record.setComplete(true);
  record.setName("n");
  record.setPayload(Data{1, 2});
  record.setWeight(0.5f);
  record.setScalars(std::make_shared<TestScalars>());
  record.scalars()->u64.set(std::numeric_limits<std::uint64_t>::max());
  record.scalars()->s32.set(-4);
  record.scalars()->flag.set(false);
  record.addChildren(makeProperty("c", -1));

  const Dictionary expected{
      {"complete", true},
      {"name", "n"},
      {"payload", Data{1, 2}},
      {"weight", 0.5},
      {"scalars", Dictionary{{"u64", std::numeric_limits<std::uint64_t>::max()}, {"s32", -4}, {"flag", false}}},
      {"children", Array{Dictionary{{"complete", false}, {"name", "c"}, {"revision", -1}}}},
  };
  const Dictionary actual = record.dictionaryRepresentation();
  EXPECT_TRUE(actual == expected) << Value(actual).description();
  EXPECT_TRUE(actual.get("payload").isData());
  EXPECT_TRUE(actual.get("scalars").isDictionary());
  EXPECT_EQ(actual.get("scalars")["u64"].type(), ValueType::UInt);

  // Absent fields and empty lists are left out.
  EXPECT_EQ(TestDeviceProperty().dictionaryRepresentation().keys(), std::vector<std::string>{"complete"});

  const std::string description = record.description();
  EXPECT_EQ(description.rfind("<TestDeviceProperty: 0x", 0), 0u) << description;
  const std::string tail = "> " + Value(actual).description();
  ASSERT_GE(description.size(), tail.size());
  EXPECT_EQ(description.substr(description.size() - tail.size()), tail);
}

}  // namespace
}  // namespace platform::protobuf
