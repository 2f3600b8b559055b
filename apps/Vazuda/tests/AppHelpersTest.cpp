// The shared tests the screens make of the active watch and of the app's switches.
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVDeviceHelpers.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {
namespace {

namespace reg = platform::registry;
using platform::Value;

class AppHelpersTest : public testing::VazudaAppTest {};

TEST_F(AppHelpersTest, CapabilityTestsReadTheirOwnCapabilityAndAnswerNoWithoutAWatch) {
  launch();
  EXPECT_FALSE(TRVDeviceSupportsFindingLock(nullptr));
  EXPECT_FALSE(TRVDeviceSupportsLanguageLocaleExchange(nullptr));
  EXPECT_FALSE(TRVActiveDeviceSupportsFindingLock()) << "no active watch";
  EXPECT_FALSE(TRVActiveDeviceSupportsInternalPing()) << "no active watch";

  const platform::Uuid watch = platform::Uuid::random();
  record(watch, "Kestrel", true);
  struct Case {
    const char* capability;
    bool findingLock, language, ping;
  };
  const Case cases[] = {
      {kTRVFindingLockCapability, true, false, false},
      {kTRVLanguageLocaleExchangeCapability, false, true, false},
      {kTRVInternalPingCapability, false, false, true},
      {kTRVFlitoverPairingCapability, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capability);
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCapabilities] =
        reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(c.capability)}));
    update(watch, std::move(properties));
    const ZRDevice active = TRVActivePairedDevice();
    ASSERT_TRUE(active);
    EXPECT_EQ(TRVDeviceSupportsFindingLock(active), c.findingLock);
    EXPECT_EQ(TRVActiveDeviceSupportsFindingLock(), c.findingLock);
    EXPECT_EQ(TRVDeviceSupportsLanguageLocaleExchange(active), c.language);
    EXPECT_EQ(TRVActiveDeviceSupportsInternalPing(), c.ping);
  }
}

// The simulator switches hold on every install; the internal ones only on internal installs.
TEST_F(AppHelpersTest, TheSimulatorSwitchHoldsOnACustomerInstallAndTheInternalOnesDoNot) {
  for (const char* key : {"SuppressUIForSim", "SuppressInternalSettingsUI", "SkipSetupFlow", "TRVEnableInternalUI"}) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, Value(true), kVazudaDomain).ok());
  }
  setInternal(false);
  EXPECT_TRUE(TRVSuppressUIForSim());
  EXPECT_TRUE(TRVSuppressInternalSettingsUI());
  EXPECT_FALSE(TRVShouldSkipSetupFlow());
  EXPECT_FALSE(TRVInternalUIEnabled());
  setInternal(true);
  EXPECT_TRUE(TRVShouldSkipSetupFlow());
  EXPECT_TRUE(TRVInternalUIEnabled());
}

}  // namespace
}  // namespace vazuda
