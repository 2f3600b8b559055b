/*
 * Checks the diff classes on their own, without applying them to a collection. They nest: a
 * collection diff maps record IDs to a change type with an optional device diff, and that maps
 * property keys to a change type with an optional value. The tests go through these levels for
 * archiving, equality and new values, then look at what reading refuses and what a description
 * shows. Descriptions depend on a log setting that is not part of the diff, so the test that turns
 * it on also turns it off again.
 */
#include "platform/registry/Diffs.h"

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/registry/tests/Fixtures.h"

namespace platform::registry {
namespace {

using testing::oneDeviceDiff;
using testing::roundTrip;
using testing::uuidN;

// Mixes values of several types, an update beside sets, a property removal, a record removal and a
// set without a diff. An archive has to keep records 2 and 3 apart: neither carries a diff, but
// one deletes a record and the other creates an empty one.
std::shared_ptr<const ZRDeviceCollectionDiff> sampleCollectionDiff() {
  ZRDeviceDiffs diffs;
  diffs.emplace(uuidN(1), ZRDeviceDiffType::set({
                              {ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(true, ZRChangeTypeUpdate)},
                              {ZRDevicePropertyAdvertisedName, ZRDevicePropertyDiffType::set("Kivra 42")},
                              {ZRDevicePropertyBluetoothIdentifier, ZRDevicePropertyDiffType::set(uuidN(9))},
                              {ZRDevicePropertyPairedDate, ZRDevicePropertyDiffType::set(Date{123.5})},
                              {ZRDevicePropertyCapabilities,
                               ZRDevicePropertyDiffType::set(Array{Value(uuidN(7)), Value("B8365B0F-C979-491B-86E3-EBAE195F1755")})},
                              {ZRDevicePropertyMarketingVersion, ZRDevicePropertyDiffType::remove()},
                          }));
  diffs.emplace(uuidN(2), ZRDeviceDiffType::remove());
  diffs.emplace(uuidN(3), ZRDeviceDiffType::initWithDiff(nullptr, ZRChangeTypeSet));
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs));
}

TEST(RegistryDiffs, EveryDiffClassSurvivesASecureArchiveRoundTrip) {
  auto collectionDiff = sampleCollectionDiff();

  auto back = roundTrip(*collectionDiff);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(*back.value(), *collectionDiff);

  // The inner objects are archived once more as roots, since each class must be readable by itself
  // and not just as part of a larger diff.
  auto deviceDiffType = (*collectionDiff)[uuidN(1)];
  auto deviceType = roundTrip(*deviceDiffType);
  ASSERT_TRUE(deviceType.ok());
  EXPECT_EQ(*deviceType.value(), *deviceDiffType);

  auto deviceDiff = roundTrip(*deviceDiffType->diff());
  ASSERT_TRUE(deviceDiff.ok());
  EXPECT_EQ(*deviceDiff.value(), *deviceDiffType->diff());

  // A removal holds no diff, so reading has to give back a null pointer rather than an empty diff.
  auto removal = roundTrip(*ZRDevicePropertyDiffType::remove());
  ASSERT_TRUE(removal.ok());
  EXPECT_EQ(removal.value()->diff(), nullptr);
  EXPECT_EQ(removal.value()->changeType(), ZRChangeTypeRemove);

  auto value = roundTrip(ZRDevicePropertyDiff(Value(Dictionary{{"a", Value(1)}})));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value()->value(), Value(Dictionary{{"a", Value(1)}}));
}

TEST(RegistryDiffs, EqualityLooksAtChangeTypesValuesAndKeys) {
  // The comparisons dereference both sides, because comparing the shared pointers would test
  // identity and fail for diffs that were built separately.
  auto a = ZRDevicePropertyDiffType::set(1);
  EXPECT_EQ(*a, *ZRDevicePropertyDiffType::set(1));
  // Same value, other change type: set and update differ for equality even though both lead to the
  // same new value.
  EXPECT_FALSE(*a == *ZRDevicePropertyDiffType::set(1, ZRChangeTypeUpdate));
  EXPECT_FALSE(*a == *ZRDevicePropertyDiffType::set(2));
  EXPECT_FALSE(*a == *ZRDevicePropertyDiffType::remove());

  // Starting from a matching pair, each of the last three lines varies one thing: the record ID,
  // the property key or the record's change type.
  auto one = oneDeviceDiff(uuidN(1), {{"k", a}});
  EXPECT_EQ(*one, *oneDeviceDiff(uuidN(1), {{"k", ZRDevicePropertyDiffType::set(1)}}));
  EXPECT_FALSE(*one == *oneDeviceDiff(uuidN(2), {{"k", a}}));
  EXPECT_FALSE(*one == *oneDeviceDiff(uuidN(1), {{"other", a}}));
  EXPECT_FALSE(*one == *oneDeviceDiff(uuidN(1), {{"k", a}}, ZRChangeTypeUpdate));
}

TEST(RegistryDiffs, NewValueOfAPropertyChange) {
  // newValue folds the change type and the diff into one answer: the value to store, or nullopt
  // when the property is to go.
  EXPECT_EQ(ZRDevicePropertyDiffType::set("x")->newValue(), Value("x"));
  EXPECT_EQ(ZRDevicePropertyDiffType::set("x", ZRChangeTypeUpdate)->newValue(), Value("x"));
  // A removal ignores a diff carried along; a set without a value removes.
  EXPECT_EQ(ZRDevicePropertyDiffType::initWithDiff(ZRDevicePropertyDiff::initWithValue("x"), ZRChangeTypeRemove)->newValue(),
            std::nullopt);
  EXPECT_EQ(ZRDevicePropertyDiffType::initWithDiff(nullptr, ZRChangeTypeSet)->newValue(), std::nullopt);
  EXPECT_EQ(ZRDevicePropertyDiffType::set(Value())->newValue(), std::nullopt);
}

// Writes a property diff type with any change type, as a damaged or foreign archive might.
struct ForgedPropertyDiffType : archive::Codable {
  std::uint64_t changeType;
  explicit ForgedPropertyDiffType(std::uint64_t type) : changeType(type) {}
  // Gives the real class's name, so that the reader decodes these bytes as a
  // ZRDevicePropertyDiffType.
  std::string_view className() const override { return ZRDevicePropertyDiffType::kClassName; }
  // Uses the keys of the real class, as the successful read with type 2 further down confirms, but
  // writes the change type as a raw number without checking it.
  void encodeWithCoder(archive::KeyedArchiver& coder) const override {
    coder.encodeObject("diff", std::make_shared<ZRDevicePropertyDiff>(Value(1)));
    coder.encodeUInt64("changeType", changeType);
  }
};

TEST(RegistryDiffs, ReadingRefusesUnknownChangeTypesAndUnexpectedClasses) {
  auto forged = archive::KeyedArchiver::archivedData(ForgedPropertyDiffType(3));
  ASSERT_TRUE(forged.ok());
  // The archive is well formed and its class is allowed, so the refusal comes from the change type
  // 3 itself and is reported as an invalid object, not as a class error.
  auto read = ZRKeyedUnarchiver::secureUnarchiveObjectOfClasses<ZRDevicePropertyDiffType>(ZRDiffClasses(), *forged);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), archive::kErrorInvalidObject);

  // The same layout with change type 2 can be read, which shows that the number alone made the
  // difference above.
  auto fine = archive::KeyedArchiver::archivedData(ForgedPropertyDiffType(2));
  ASSERT_TRUE(fine.ok());
  EXPECT_TRUE(ZRKeyedUnarchiver::secureUnarchiveObjectOfClasses<ZRDevicePropertyDiffType>(ZRDiffClasses(), *fine).ok());

  // A device diff where a collection diff is expected.
  auto deviceDiff = archive::KeyedArchiver::archivedData(ZRDeviceDiff({{"k", ZRDevicePropertyDiffType::set(1)}}));
  ASSERT_TRUE(deviceDiff.ok());
  // The root is a valid diff of another class, so the read fails on the class and gives a
  // different error code from the one above.
  auto wrong = archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRDeviceCollectionDiff>(*deviceDiff);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code(), archive::kErrorClassNotAllowed);
}

TEST(RegistryDiffs, DescriptionsKeepPropertyValuesPrivate) {
  auto diff = oneDeviceDiff(uuidN(1), {{ZRDevicePropertyAdvertisedName, ZRDevicePropertyDiffType::set("Alice's Kivra")},
                                       {ZRDevicePropertyCompatibilityState, ZRDevicePropertyDiffType::set(4)},
                                       {ZRDevicePropertyMarketingVersion, ZRDevicePropertyDiffType::remove()}});
  // The same diff object is described under both settings, so its text has to be made at the time
  // of the call and must not be kept from an earlier one.
  log::setShowPrivate(false);
  std::string redacted = diff->description();
  EXPECT_EQ(redacted.find("Alice"), std::string::npos) << redacted;
  EXPECT_NE(redacted.find(ZRDevicePropertyAdvertisedName), std::string::npos) << redacted;
  EXPECT_NE(redacted.find("<private>"), std::string::npos) << redacted;
  // The number may be shown while the name's text may not. The record's UUID is made of A0, zeros
  // and 01, so it cannot supply this 4.
  EXPECT_NE(redacted.find("4"), std::string::npos) << redacted;
  EXPECT_NE(redacted.find(uuidN(1).string()), std::string::npos) << redacted;

  log::setShowPrivate(true);
  EXPECT_NE(diff->description().find("Alice"), std::string::npos);
  // The setting outlives this test, so it goes back to hiding private text for the tests that
  // follow.
  log::setShowPrivate(false);
}

}  // namespace
}  // namespace platform::registry
