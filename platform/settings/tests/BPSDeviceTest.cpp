/*
 * Checks the helpers that decide what settings show for a given watch and phone: capability lists,
 * model and pairing versions, removed system apps, and values chosen by screen size. The
 * capability and model tests build their watches in memory and hand them over directly, so they
 * need no active watch. The last two tests change host settings and the main screen, which outlive
 * a test, and so they set both again before they end.
 */
#include "platform/settings/BPSDevice.h"

#include <gtest/gtest.h>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry/Support.h"
#include "platform/settings/PSHost.h"

namespace platform::settings {
namespace {

using registry::ZRDevicePropertyCapabilities;
using registry::ZRDevicePropertyHWModelString;

// The capabilities may mix strings and UUID values, as the property is a plain array of values.
std::shared_ptr<ZRMutableDevice> device(const char* model, Array capabilities) {
  return std::make_shared<ZRMutableDevice>(registry::ZRDeviceProperties{
      {ZRDevicePropertyHWModelString, model}, {ZRDevicePropertyCapabilities, std::move(capabilities)}});
}

TEST(BPSDeviceTest, TestsCapabilitiesAndFiltersRows) {
  // One capability goes in as a string and the other as a parsed UUID; both must be found by the
  // same kind of string constant below.
  auto watch = device("Kivra4,2", Array{BPSSeekwellWatchCapabilityKey, *Uuid::parse(BPSCellularDataCapabilityKey)});
  EXPECT_TRUE(BPSDeviceHasCapabilityForString(BPSSeekwellWatchCapabilityKey, watch.get()));
  EXPECT_TRUE(BPSDeviceHasCapabilityForString(BPSCellularDataCapabilityKey, watch.get())) << "as a UUID value";
  EXPECT_FALSE(BPSDeviceHasCapabilityForString(BPSBreatheAppCapabilityKey, watch.get()));
  // Text that is no UUID, like a missing watch on the next line, is answered with false and not
  // with an error.
  EXPECT_FALSE(BPSDeviceHasCapabilityForString("not a uuid", watch.get()));
  EXPECT_FALSE(BPSDeviceHasCapabilityForString(BPSSeekwellWatchCapabilityKey, nullptr));
  EXPECT_TRUE(BPSDeviceHasAllCapabilitiesForStrings({BPSSeekwellWatchCapabilityKey, BPSCellularDataCapabilityKey},
                                                    watch.get()));

  auto plain = std::make_shared<PSSpecifier>("Plain", PSLinkCell);
  auto needs = std::make_shared<PSSpecifier>("Needs", PSLinkCell);
  needs->setProperty(BPSRequiredWatchCapabilitiesKey, Array{BPSSeekwellWatchCapabilityKey});
  auto needsMissing = std::make_shared<PSSpecifier>("NeedsMissing", PSLinkCell);
  needsMissing->setProperty(BPSRequiredWatchCapabilitiesKey, Array{BPSBreatheAppCapabilityKey});
  auto forbids = std::make_shared<PSSpecifier>("Forbids", PSLinkCell);
  forbids->setProperty(BPSForbiddenWatchCapabilitiesKey, Array{BPSCellularDataCapabilityKey});
  // Plain has no lists and stays, and Needs finds its required capability. NeedsMissing asks for
  // one the watch lacks, and Forbids names the cellular capability the watch has, so both go. The
  // kept rows are the same objects in their old order.
  PSSpecifierArray kept =
      BPSRemoveCapabilityIncompatibleSpecifiersFromArray({plain, needs, needsMissing, forbids}, watch.get());
  EXPECT_EQ(kept, (PSSpecifierArray{plain, needs}));

  // The check is given a function and not a watch, so clearing `active` further down changes the
  // answer of a check that was made earlier.
  std::shared_ptr<const ZRMutableDevice> active = watch;
  PSCapabilityCheck check = BPSCapabilityCheck([&] { return active; });
  EXPECT_TRUE(check(Array{BPSSeekwellWatchCapabilityKey}, {}));
  EXPECT_FALSE(check({}, Array{BPSSeekwellWatchCapabilityKey}));
  active = nullptr;
  EXPECT_FALSE(check(Array{BPSSeekwellWatchCapabilityKey}, {})) << "no device: rows with lists go";
}

TEST(BPSDeviceTest, ComparesVersions) {
  struct Case {
    const char* model;
    const char* minimum;
    // No value means no upper limit.
    std::optional<std::string_view> maximum;
    bool compatible;
  };
  // The number before the comma is compared with both limits, and both are inclusive: Kivra4,2
  // fits 3 to 4, its 2 playing no part, but not 2 to 3. The comparison is numeric, since as text
  // "10" would sort before "4" and Kivra10,1 would fail. A model without a number, or a minimum
  // that is not one, is incompatible.
  const Case cases[] = {
      {"Kivra3,1", "2", std::nullopt, true}, {"Kivra3,1", "2", "3", true}, {"Kivra4,2", "2", "3", false},
      {"Kivra4,2", "3", "4", true},          {"Kivra2,6", "3", "4", false}, {"Kivra10,1", "4", std::nullopt, true},
      {"", "2", std::nullopt, false},        {"Kivra", "2", std::nullopt, false}, {"Kivra3,1", "x", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto watch = device(c.model, {});
    EXPECT_EQ(BPSIsDeviceCompatibleWithVersions(c.minimum, c.maximum, watch.get()), c.compatible);
  }
  EXPECT_FALSE(BPSIsDeviceCompatibleWithVersions("2", std::nullopt, nullptr));
}

TEST(BPSDeviceTest, PairingCompatibilityFollowsTheRegistryRange) {
  platform::testing::TemporaryDeviceRoot root;
  auto versions = registry::ZRPairingCompatibilityVersionInfo::systemVersions();
  // Both ends belong to the range; one step past either end is already incompatible.
  EXPECT_TRUE(_BPSIsPairingCompatible(versions->maxPairingCompatibilityVersion()));
  EXPECT_TRUE(_BPSIsPairingCompatible(versions->minPairingCompatibilityVersion()));
  EXPECT_FALSE(_BPSIsPairingCompatible(versions->maxPairingCompatibilityVersion() + 1));
  EXPECT_FALSE(_BPSIsPairingCompatible(versions->minPairingCompatibilityVersion() - 1));

  // An update is called for just when the watch is below the range. Inside it the watch can pair
  // as it is, and above it the watch is already newer than the phone.
  const std::int64_t min = versions->minPairingCompatibilityVersion();
  const std::int64_t max = versions->maxPairingCompatibilityVersion();
  EXPECT_FALSE(checkIfShouldUpdateInRevLockFlowForWatchPairingVersion(max));  // compatible
  EXPECT_FALSE(checkIfShouldUpdateInRevLockFlowForWatchPairingVersion(min));
  EXPECT_FALSE(checkIfShouldUpdateInRevLockFlowForWatchPairingVersion(max + 1));  // newer than this phone
  // With a minimum of 0, `min - 1` would be -1, which the unsigned comparison takes for a very
  // large version and not for an old one.
  if (min > 0) {
    EXPECT_TRUE(checkIfShouldUpdateInRevLockFlowForWatchPairingVersion(min - 1));  // older: update it
  }
  EXPECT_FALSE(checkIfShouldUpdateInRevLockFlowForWatchPairingVersion(-1)) << "compared unsigned";
}

TEST(BPSDeviceTest, RemovedSystemApps) {
  PSHostSettings settings;
  settings.removedSystemApps = {"com.example.stocks"};
  PSSetHostSettings(settings);
  EXPECT_TRUE(BPSSystemAppIsRemoved("com.example.stocks"));
  EXPECT_FALSE(BPSSystemAppIsRemoved("com.example.weather"));
  // Default settings list no removed apps, so the same identifier now counts as present.
  PSSetHostSettings({});
  EXPECT_FALSE(BPSSystemAppIsRemoved("com.example.stocks"));
}

TEST(BPSDeviceTest, ChoosesValuesByScreenClass) {
  struct Case {
    double height;
    bool zoomed;
    int type;
    double value, zoomValue;
  };
  // The four values belong to types 1 to 4 in order: height 736 is type 3 and takes the third, 44.
  // The fifth value of the zoom variant counts on a zoomed screen alone, so 812 zoomed gives 45
  // from the first function and 20 from the second.
  const Case cases[] = {{568, false, 1, 30, 30}, {667, false, 2, 43.5, 43.5}, {736, false, 3, 44, 44},
                        {896, false, 4, 45, 45},  {812, true, 4, 45, 20}};
  for (const Case& c : cases) {
    BPSSetMainScreen(375, c.height, c.zoomed);
    EXPECT_EQ(BPSCurrentScreenType(), c.type);
    EXPECT_EQ(BPSScreenValueGetRelevantValue(30, 43.5, 44, 45), c.value);
    EXPECT_EQ(BPSScreenValueGetRelevantZoomValue(30, 43.5, 44, 45, 20), c.zoomValue);
  }
  // The last case leaves a zoomed screen behind, which tests that run later would otherwise
  // inherit.
  BPSSetMainScreen(375, 667);
}

}  // namespace
}  // namespace platform::settings
