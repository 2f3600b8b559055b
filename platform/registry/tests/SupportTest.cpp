/*
 * Checks the registry's support code against preference files and archives under a temporary
 * device root. The cases write switches to the diagnostics domain through one helper and then ask
 * the code under test again, so they depend on it reading the current preferences rather than an
 * earlier answer. The rest covers pairing errors, the choice of properties kept in clear, and
 * archiving in memory and to a file.
 */
#include "platform/registry/Support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/tests/Fixtures.h"

namespace platform::registry {
namespace {

using testing::uuidN;

// Each case gets its own device root, so preference files never reach the real ones.
class RegistrySupport : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from the enclosing function when it fails, so this helper has to return
  // void.
  void setSwitch(const char* key, Value value) {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), ZRDiagnosticsDefaultsDomain).ok());
  }

  platform::testing::TemporaryDeviceRoot root_{"registrymodel"};
};

TEST_F(RegistrySupport, InstallSwitchesFollowTheDiagnosticsDomain) {
  EXPECT_FALSE(ZRIsInternalInstall());
  EXPECT_FALSE(ZRIsDemoModeEnabled());
  setSwitch(ZRInternalInstallDefaultsKey, Value(true));
  EXPECT_TRUE(ZRIsInternalInstall());
  // The two switches have separate keys: turning on the internal install leaves demo mode off.
  EXPECT_FALSE(ZRIsDemoModeEnabled());
  setSwitch(ZRDemoModeEnabledDefaultsKey, Value(true));
  EXPECT_TRUE(ZRIsDemoModeEnabled());
  // A stored false reads the same as the missing key at the start of the case.
  setSwitch(ZRInternalInstallDefaultsKey, Value(false));
  EXPECT_FALSE(ZRIsInternalInstall());
}

TEST_F(RegistrySupport, CompatibilityVersionsDefaultAndOverrides) {
  auto builtIn = ZRPairingCompatibilityVersionInfo::systemVersions();
  EXPECT_EQ(builtIn->maxPairingCompatibilityVersion(), 9);
  EXPECT_EQ(builtIn->minPairingCompatibilityVersion(), 8);
  EXPECT_EQ(builtIn->minFlitoverCompatibilityVersion(), 6);
  EXPECT_FALSE(builtIn->isOverrideActive());
  EXPECT_EQ(builtIn->pairingCompatibilityVersion(), 4);
  // The current version is not held to the supported range: 4 and 0 are both accepted although the
  // minimum is 8.
  builtIn->setPairingCompatibilityVersion(0);
  EXPECT_EQ(builtIn->pairingCompatibilityVersion(), 0);

  // Overrides work key by key. With only the minimum set to 3, the maximum stays at 9 and the
  // flitover minimum at 6, yet the whole object reports an active override.
  setSwitch(ZRMinPairingCompatibilityVersionDefaultsKey, Value(3));
  auto overridden = ZRPairingCompatibilityVersionInfo::systemVersions();
  EXPECT_TRUE(overridden->isOverrideActive());
  EXPECT_EQ(overridden->minPairingCompatibilityVersion(), 3);
  EXPECT_EQ(overridden->maxPairingCompatibilityVersion(), 9);
  EXPECT_EQ(overridden->minFlitoverCompatibilityVersion(), 6);

  // A value that is not a number is no override.
  ASSERT_TRUE(UserDefaults::shared().removeAllKeys(ZRDiagnosticsDefaultsDomain).ok());
  // The domain has to be emptied first, since the minimum of 3 set above would by itself keep the
  // override active.
  setSwitch(ZRMaxPairingCompatibilityVersionDefaultsKey, Value("high"));
  EXPECT_FALSE(ZRPairingCompatibilityVersionInfo::systemVersions()->isOverrideActive());
}

TEST_F(RegistrySupport, PairingErrorsCarryTheirDomainAndCode) {
  // The code comes back as given, even one as far out as 12345, and there is always some text to
  // show.
  for (std::int64_t code : {5, 20, 29, 12345}) {
    Error error = zrGetPairingError(code);
    EXPECT_EQ(error.domain(), "com.orvek.veskregistry.pairingerror");
    EXPECT_EQ(error.code(), code);
    EXPECT_FALSE(error.localizedDescription().empty());
  }
}

TEST_F(RegistrySupport, OnlyKnownPropertiesAreKeptInClear) {
  for (const char* key : {ZRDevicePropertyIsPaired, ZRDevicePropertyCapabilities, ZRDevicePropertyBluetoothIdentifier,
                          ZRDevicePropertyBluetoothMACAddress, ZRDevicePropertySystemBuildVersion,
                          ZRDevicePropertyPairedDate}) {
    EXPECT_TRUE(ZRIsInsecureProperty(key)) << key;
  }
  // The answer defaults to the protected side: a name the registry does not know is not kept in
  // clear.
  for (const char* key : {ZRDevicePropertySerialNumber, ZRDevicePropertyMigrationRVXCloudIdentifier,
                          "someUnknownPeerProperty", ""}) {
    EXPECT_FALSE(ZRIsInsecureProperty(key)) << key;
  }
}

TEST_F(RegistrySupport, ClientInfoSurvivesAnArchiveRoundTrip) {
  ZRClientInfo info("/usr/bin/companion", {"com.orvek.vesk.veskregistry.applydiff", "internal"});
  // Set after construction, so the round trip also has to carry state that the constructor does
  // not take.
  info.setLastIndexCheckin(42);
  auto back = testing::roundTrip(info);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(*back.value(), info);
}

TEST_F(RegistrySupport, ArchiveToFileAndBack) {
  auto history = ZRDeviceCollectionHistory::create();
  history->applyDiff(testing::oneDeviceDiff(uuidN(1), {{ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(true)}}));
  const auto file = root_.path() / "history.plist";
  ASSERT_TRUE(ZRKeyedArchiver::secureArchiveRootObject(*history, file).ok());

  // The class set names what the archive may decode to; the comparison below is of contents, not
  // of pointers.
  auto loaded = ZRKeyedUnarchiver::secureUnarchiveObjectOfClassesWithFile<ZRDeviceCollectionHistory>(
      archive::ClassSet::of<ZRDeviceCollectionHistory>(), file);
  ASSERT_TRUE(loaded.ok()) << loaded.error().description();
  EXPECT_EQ(*loaded.value(), *history);

  // A missing file is an error with the file layer's own code, not an empty history.
  auto missing = ZRKeyedUnarchiver::secureUnarchiveObjectOfClassesWithFile(ZRRegistryClasses(), root_.path() / "nothing.plist");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), files::kErrorNotFound);
}

}  // namespace
}  // namespace platform::registry
