/*
 * Checks single device records held outside a collection. The tests start a record from literal
 * properties, change it with diffs made by diffOf or just read it, and look at the result through
 * operator[] and the typed readers. The ZRMutableDevice helpers for pairing, activation and status
 * only build property changes, which have to be applied to take effect. The transition test
 * applies them one after another to the same record, so its steps depend on the state left by the
 * earlier ones.
 */
#include "platform/registry/Device.h"

#include <gtest/gtest.h>

#include "platform/registry/tests/Fixtures.h"

namespace platform::registry {
namespace {

using testing::roundTrip;
using testing::uuidN;

// Takes the changes by value and moves them into the diff, so a braced list or a freshly built
// transition can be passed in directly.
std::shared_ptr<const ZRDeviceDiff> diffOf(ZRDevicePropertyDiffs diffs) {
  return ZRDeviceDiff::initWithDiffPropertyDiffs(std::move(diffs));
}

TEST(RegistryDevice, ApplyingPropertyChanges) {
  struct Case {
    const char* name;
    std::optional<Value> before;
    std::shared_ptr<const ZRDevicePropertyDiffType> change;
    std::optional<Value> after;
  };
  // Each row gives the value before and after one change, with nullopt for an absent property. The
  // change type decides about removal, so the row that carries z still removes. A set that has no
  // diff, or a null value in it, ends as absent too, rather than as a stored null.
  const Case cases[] = {
      {"set on absent", std::nullopt, ZRDevicePropertyDiffType::set("a"), Value("a")},
      {"update replaces", Value("a"), ZRDevicePropertyDiffType::set("b", ZRChangeTypeUpdate), Value("b")},
      {"set replaces type too", Value("a"), ZRDevicePropertyDiffType::set(7), Value(7)},
      {"remove", Value("a"), ZRDevicePropertyDiffType::remove(), std::nullopt},
      {"remove absent", std::nullopt, ZRDevicePropertyDiffType::remove(), std::nullopt},
      {"remove ignores a value", Value("a"),
       ZRDevicePropertyDiffType::initWithDiff(ZRDevicePropertyDiff::initWithValue("z"), ZRChangeTypeRemove), std::nullopt},
      {"set without diff removes", Value("a"), ZRDevicePropertyDiffType::initWithDiff(nullptr, ZRChangeTypeSet),
       std::nullopt},
      {"set of null removes", Value("a"), ZRDevicePropertyDiffType::set(Value()), std::nullopt},
  };
  for (const Case& c : cases) {
    // The second property shows that a change touches just its own key.
    ZRDeviceProperties start{{"other", Value(1)}};
    if (c.before) start.emplace("key", *c.before);
    ZRMutableDevice device(start);
    device.applyDiff(diffOf({{"key", c.change}}));
    EXPECT_EQ(device["key"].value(), c.after) << c.name;
    EXPECT_EQ(device["other"].value(), Value(1)) << c.name << ": other properties stay";
  }
}

TEST(RegistryDevice, FlagsReadBooleanPropertiesAndDefaultToFalse) {
  ZRMutableDevice empty;
  EXPECT_FALSE(empty.isPaired());
  EXPECT_FALSE(empty.isActive());
  EXPECT_FALSE(empty.isArchived());
  // Absence stays visible through operator[], although the flag readers turn it into false.
  EXPECT_FALSE(empty[ZRDevicePropertyIsPaired].hasValue());

  // The flags accept true and the number 1, but not text.
  ZRMutableDevice device({{ZRDevicePropertyIsPaired, Value(true)},
                          {ZRDevicePropertyIsActive, Value(1)},
                          {ZRDevicePropertyIsArchived, Value("yes")}});
  EXPECT_TRUE(device.isPaired());
  EXPECT_TRUE(device.isActive());
  EXPECT_FALSE(device.isArchived()) << "a string is not a boolean";
}

TEST(RegistryDevice, SupportsCapabilityAcceptsUuidsAndUuidStrings) {
  const Uuid automatic = *Uuid::parse("B8365B0F-C979-491B-86E3-EBAE195F1755");
  const Uuid migration = *Uuid::parse("119C9267-C24D-4FC3-8FE9-2D394943F2E6");
  // This string is in lower case while the UUID above was parsed from upper case, so the match
  // cannot be a plain text comparison.
  ZRMutableDevice byString({{ZRDevicePropertyCapabilities, Value(Array{Value("b8365b0f-c979-491b-86e3-ebae195f1755")})}});
  EXPECT_TRUE(byString.supportsCapability(automatic));
  EXPECT_FALSE(byString.supportsCapability(migration));

  // The number 42 comes first: an element that is no UUID is passed over and the search goes on to
  // the next one.
  ZRMutableDevice byUuid({{ZRDevicePropertyCapabilities, Value(Array{Value(42), Value(migration)})}});
  EXPECT_TRUE(byUuid.supportsCapability(migration));

  EXPECT_FALSE(ZRMutableDevice().supportsCapability(migration));
  // The string spells the right UUID, but without an array around it the lookup yields false.
  ZRMutableDevice notAnArray({{ZRDevicePropertyCapabilities, Value(migration.string())}});
  EXPECT_FALSE(notAnArray.supportsCapability(migration));
}

TEST(RegistryDevice, TransitionDiffs) {
  const Date when{1000.0};
  // Starts out archived, so that pairing can be seen to clear the archived flag.
  ZRMutableDevice device({{ZRDevicePropertyIsArchived, Value(true)}});

  device.applyDiff(diffOf(ZRMutableDevice::diffsToPair(true, when)));
  EXPECT_TRUE(device.isPaired());
  EXPECT_FALSE(device.isArchived());
  EXPECT_EQ(device[ZRDevicePropertyPairedDate].value(), Value(when));

  device.applyDiff(diffOf(ZRMutableDevice::diffsToActivate(true, when)));
  EXPECT_TRUE(device.isActive());
  EXPECT_EQ(device[ZRDevicePropertyLastActiveDate].value(), Value(when));

  // Five seconds later, so that the two dates can be told apart: inactive since 1005, last active
  // at 1000.
  device.applyDiff(diffOf(ZRMutableDevice::diffsToActivate(false, when.addingSeconds(5))));
  EXPECT_FALSE(device.isActive());
  EXPECT_EQ(device[ZRDevicePropertyLastInactiveDate].value(), Value(when.addingSeconds(5)));
  EXPECT_EQ(device[ZRDevicePropertyLastActiveDate].value(), Value(when)) << "the last active date stays";

  device.applyDiff(diffOf(ZRMutableDevice::diffsToSetStatusCode(2, ZRCompatibilityStateNormal)));
  // The fallback of -1 is what a missing value would give, so a property that was not written
  // cannot pass as 2 or 4.
  EXPECT_EQ(device[ZRDevicePropertyStatusCode].valueOrNull().int64Value(-1), 2);
  EXPECT_EQ(device[ZRDevicePropertyCompatibilityState].valueOrNull().int64Value(-1), 4);
  // Clearing removes both properties, unlike unpairing below, which stores false.
  device.applyDiff(diffOf(ZRMutableDevice::diffsToClearStatusCodeAndCompatibilityState()));
  EXPECT_FALSE(device[ZRDevicePropertyStatusCode].hasValue());
  EXPECT_FALSE(device[ZRDevicePropertyCompatibilityState].hasValue());

  device.applyDiff(diffOf(ZRMutableDevice::diffsToPair(false, when)));
  EXPECT_FALSE(device.isPaired());
  EXPECT_TRUE(device[ZRDevicePropertyIsPaired].hasValue()) << "unpaired is recorded as false, not removed";
}

TEST(RegistryDevice, PairingIDOutsideACollectionComesFromItsProperty) {
  EXPECT_EQ(ZRMutableDevice({{ZRDevicePropertyPairingID, Value(uuidN(3))}}).pairingID(), uuidN(3));
  // The ID may be stored as a UUID or as its text, and both read as the same UUID. With neither
  // the property nor a collection there is no ID to give.
  EXPECT_EQ(ZRMutableDevice({{ZRDevicePropertyPairingID, Value(uuidN(3).string())}}).pairingID(), uuidN(3));
  EXPECT_EQ(ZRMutableDevice().pairingID(), std::nullopt);
}

TEST(RegistryDevice, ArchiveRoundTripKeepsEveryKindOfValue) {
  // Mixes a UUID, text, a negative number, a date with a fraction, bytes, an array and an error
  // turned into a value, so the comparison at the end notices if one of them changes on its way
  // through the archive.
  ZRMutableDevice device({{ZRDevicePropertyPairingID, Value(uuidN(1))},
                          {ZRDevicePropertyAdvertisedName, Value("Kivra")},
                          {ZRDevicePropertyRSSI, Value(-30)},
                          {ZRDevicePropertyPairedDate, Value(Date{5.25})},
                          {ZRDevicePropertyBluetoothMACAddress, Value(Data{1, 2, 3, 4, 5, 6})},
                          {ZRDevicePropertyCapabilities, Value(Array{Value(uuidN(7))})},
                          {ZRDevicePropertyLastPairingError, Error("d", 3).toValue()}});
  auto back = roundTrip(device);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(*back.value(), device);
}

}  // namespace
}  // namespace platform::registry
