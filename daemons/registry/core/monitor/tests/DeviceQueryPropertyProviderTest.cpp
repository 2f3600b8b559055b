/*
 * Checks the property dictionary that comes from laying JSON query answers over a host provider's
 * values. A test writes an answers file under a temporary device root, builds a provider through
 * the fixture and looks at what readProperties returns. Three other inputs join in where a test
 * needs them: a seed source, two diagnostics defaults and a device collection. A missing input
 * shows up in different ways, as the host's value, as "Unknown", as zero or as no key, and the
 * tests pin down which applies where.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind::testing::device_query_property_provider {
namespace {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

// Gives two known values, so a test can tell a host value that came through from one that was
// replaced: the region is left alone by the answers used here, while the name gives way to
// UserAssignedDeviceName.
class FixedHost final : public ZRLocalPropertyProvider {
 public:
  ZRPropertyDictionary readProperties() override {
    return {{reg::ZRDevicePropertyName, ZRPropertyValue("sample-host")}, {ZRDevicePropertyRegionCode, "LL"}};
  }
};

class DeviceQueryPropertyProviderTest : public ::testing::Test {
 protected:
  // The parent directory is made first because std::ofstream does not create directories and would
  // fail without a sound. Opening truncates, so each call replaces the earlier answers whole, and
  // the temporary stream is closed by the end of the statement, before anything reads the file.
  void writeAnswers(const std::string& json) {
    const auto path = platform::files::devicePath(kZRDevicePropertyQueryPhonePath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << json;
  }
  // With the default, empty collection source the result has no paired device count at all, which
  // the first test relies on.
  ZRDeviceQueryPropertyProvider provider(ZRDeviceQueryPropertyProvider::CollectionSource collection = {}) {
    return ZRDeviceQueryPropertyProvider(std::make_shared<ZRFileDevicePropertyQuery>(), std::make_shared<FixedHost>(),
                                         std::move(collection));
  }
  // A missing capabilities entry makes at() throw and so fails the test; only an entry that has no
  // elements counts as 0.
  static std::size_t capabilityCount(const ZRPropertyDictionary& properties) {
    const auto& value = properties.at(reg::ZRDevicePropertyCapabilities);
    return value.elements() ? value.elements()->size() : 0;
  }

  platform::testing::TemporaryDeviceRoot root_{"devicequery"};
};

TEST_F(DeviceQueryPropertyProviderTest, AnswersReplaceTheHostsAndMissingOnesReadUnknownOrNothing) {
  writeAnswers(R"({"UserAssignedDeviceName": "Sample Phone", "SerialNumber": "PHONE-SERIAL-3",
                   "main-screen-width": 390, "DiskUsage": {"TotalDataCapacity": 128000}})");
  // One provider serves both reads in this test. The second read sees the rewritten file, so
  // answers are taken at each read and not kept from the first.
  auto source = provider();
  const auto properties = source.readProperties();
  EXPECT_EQ(properties.at(reg::ZRDevicePropertyName), ZRPropertyValue("Sample Phone"));
  EXPECT_EQ(properties.at(ZRDevicePropertyRegionCode), ZRPropertyValue("LL"));  // the host's
  // An unanswered IMEI reads as "Unknown", while the unanswered screen height below has no entry:
  // absence is not shown the same way for every property.
  EXPECT_EQ(properties.at(ZRDevicePropertyIMEI), ZRPropertyValue("Unknown"));
  EXPECT_EQ(properties.at(reg::ZRDevicePropertySerialNumber), ZRPropertyValue("PHONE-SERIAL-3"));
  EXPECT_TRUE(properties.contains(ZRDevicePropertyMainScreenWidth));
  EXPECT_FALSE(properties.contains(ZRDevicePropertyMainScreenHeight));
  // The number sits one level down in the answers, at TotalDataCapacity inside DiskUsage, and has
  // to come out as an unsigned 64-bit value.
  EXPECT_EQ(properties.at(ZRDevicePropertyTotalStorage), ZRPropertyValue(ZRPropertyNumber::uint64(128000)));
  EXPECT_FALSE(properties.contains(ZRDevicePropertyPairedDeviceCount));
  // The map runs from the query's key to the property it feeds, which is the direction needed to
  // turn an update of a key into a property to read.
  EXPECT_EQ(source.updateNames().at("UserAssignedDeviceName"), reg::ZRDevicePropertyName);

  // Text that does not parse leaves the provider working: the name falls back to the host's and
  // total storage reads 0, not missing.
  writeAnswers("not json");
  const auto fallback = source.readProperties();
  EXPECT_EQ(fallback.at(reg::ZRDevicePropertyName), ZRPropertyValue("sample-host"));
  EXPECT_EQ(fallback.at(ZRDevicePropertyTotalStorage), ZRPropertyValue(ZRPropertyNumber::uint64(0)));
}

TEST_F(DeviceQueryPropertyProviderTest, TheScreenSizeNeedsBothDimensionsTakenAsWholeNumbers) {
  struct Case {
    const char* answers;
    std::optional<registry::protocol::ZRSize> size;
  };
  // Fractions are cut off, not rounded: 390.75 by 844.5 gives 390 by 844, where rounding would
  // give 391 for the width. One dimension alone, or one that is text, yields no size, so a
  // half-known size is not reported.
  for (const Case& c : {Case{R"({"main-screen-width": 390, "main-screen-height": 844})", {{390, 844}}},
                        Case{R"({"main-screen-width": 390.75, "main-screen-height": 844.5})", {{390, 844}}},
                        Case{R"({"main-screen-width": 390})", std::nullopt},
                        Case{R"({"main-screen-width": 390, "main-screen-height": "tall"})", std::nullopt}}) {
    SCOPED_TRACE(c.answers);
    writeAnswers(c.answers);
    const auto properties = provider().readProperties();
    if (c.size) {
      EXPECT_EQ(properties.at(ZRDevicePropertyScreenSize), ZRPropertyValue(*c.size));
    } else {
      EXPECT_FALSE(properties.contains(ZRDevicePropertyScreenSize));
    }
  }
}

TEST_F(DeviceQueryPropertyProviderTest, TheAdvertisingSeedIsWhatItsSourceGives) {
  writeAnswers("{}");
  auto source = provider();
  EXPECT_FALSE(source.readProperties().contains(ZRDevicePropertyAdvertisingIdentifierSeed)) << "no source";
  std::optional<ZRPropertyValue> seed = ZRPropertyValue(platform::Data{1, 2, 3, 4});
  // The lambda refers to the local variable, so the reset further down changes what the source
  // gives without setting it again. The source is asked at each read.
  source.setAdvertisingSeedSource([&] { return seed; });
  EXPECT_EQ(source.readProperties().at(ZRDevicePropertyAdvertisingIdentifierSeed), *seed);
  seed.reset();
  EXPECT_FALSE(source.readProperties().contains(ZRDevicePropertyAdvertisingIdentifierSeed));
}

TEST_F(DeviceQueryPropertyProviderTest, CapabilitiesAreTheFixedSetPlusWhatTheQueryGrants) {
  writeAnswers("{}");
  EXPECT_EQ(capabilityCount(provider().readProperties()), 55u);
  writeAnswers(R"({"telephony": true, "H+r3Nk8ByXIY9ub/M8broA": true, "PTQ+ABwag03BwO/CKvIK/A": true,
                   "DeviceSupportsNavigation": true, "DeviceSupportsSwimmingWorkouts": true,
                   "nmOy2K5HzAAs2QNAi8wR+Q": true, "CnoPCMssOh+xPJJo6pvnog": true, "nK4D+jDUuTGFFwRFPC2lWg": true,
                   "wNdWl5xfBJmJGNWJr5t0zA": true, "/bfa1LxXd7G1WqHujpjsdA": true, "0dnM19zBqLw5ZPhIo4GEkg": true})");
  // Eleven answers are true here, and each adds one capability to the 55 of the empty answers: 55
  // + 11 = 66. A change to the fixed set moves both totals.
  EXPECT_EQ(capabilityCount(provider().readProperties()), 66u);

  // An internal install may fake telephony.
  writeAnswers(R"({"telephony": false})");
  // Telephony is answered false above, so its capability can only come from these two defaults,
  // the internal install flag and the fake telephony key.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(reg::ZRInternalInstallDefaultsKey, Value(true), reg::ZRDiagnosticsDefaultsDomain).ok());
  ASSERT_TRUE(defaults.setAppValue(kZRFakeTelephonyCapabilityKey, Value(true), reg::ZRDiagnosticsDefaultsDomain).ok());
  // Held by value on purpose: the dictionary is a temporary that ends with this statement, and a
  // reference into it would dangle.
  const auto faked = provider().readProperties().at(reg::ZRDevicePropertyCapabilities);
  bool telephony = false;
  ASSERT_NE(faked.elements(), nullptr);
  // Searches the whole list, so the test does not depend on where the capability stands in it.
  for (const auto& element : *faked.elements()) {
    telephony = telephony || element == ZRPropertyValue(*Uuid::parse("4AA3FF3B-3224-42E6-995E-481F49AE9260"));
  }
  EXPECT_TRUE(telephony);
}

TEST_F(DeviceQueryPropertyProviderTest, ThePairedDeviceCountCountsPairedOrActiveDevices) {
  auto history = reg::ZRDeviceCollectionHistory::create();
  // Applies one diff for one device, keyed by the same ID that is stored as its pairing ID
  // property.
  const auto add = [&](const char* id, bool paired, bool active) {
    const Uuid pairingID = *Uuid::parse(id);
    reg::ZRDevicePropertyDiffs properties{
        {reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(pairingID))},
        {reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(paired))},
        {reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(active))}};
    reg::ZRDeviceDiffs devices;
    devices.emplace(pairingID, reg::ZRDeviceDiffType::set(std::move(properties)));
    history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  };
  // One device is only paired, one only active and one neither, so the expected count is 2.
  // Counting devices that are both would give 0, and counting all would give 3.
  add("11111111-1111-4111-8111-111111111111", true, false);
  add("22222222-2222-4222-8222-222222222222", false, true);
  add("33333333-3333-4333-8333-333333333333", false, false);
  // The lambda holds its own reference to the history, so the collection can be asked for as long
  // as the provider keeps the source.
  auto source = provider([history] { return history->deviceCollection(); });
  EXPECT_EQ(source.readProperties().at(ZRDevicePropertyPairedDeviceCount),
            ZRPropertyValue(ZRPropertyNumber::uint64(2)));
}

}  // namespace
}  // namespace quellind::testing::device_query_property_provider
