// Packed versions as the daemons compare them with their thresholds.
#include <gtest/gtest.h>

#include "platform/registry-client/ZRVersions.h"
#include "platform/registry/RegistryNames.h"

namespace platform::registry {
namespace {

TEST(VersionsTest, TextPacksIntoItsBitsAndNeverSpillsIntoTheNext) {
  const struct {
    const char* text;
    ZRPackedVersion packed;
  } cases[] = {
      {"2.2", 0x20200},      {"2.2.0", 0x20200},   {"4", 0x40000},          {"3.1.7", 0x30107},
      {"4.2b3", 0x40200},    {"10.0.1", 0xA0001},  {"2.300", 0x2FF00},      {"1.2.999", 0x102FF},
      {"70000.1", 0xFFFF0100}, {"4.2.1.9", 0x40201}, {"", 0},               {"beta", 0},
      {".4", 0},             {"99999999999999999999", 0xFFFF0000},
  };
  for (const auto& c : cases) EXPECT_EQ(ZRRawVersionFromString(c.text), c.packed) << c.text;
  EXPECT_EQ(ZRBrelixVersion("Wrist OS", "4.0"), kZRVersion4_0);
  EXPECT_EQ(ZRBrelixVersion("", "4.0"), 0u);
}

TEST(VersionsTest, ThresholdsCompareAcrossMinorAndPatch) {
  EXPECT_TRUE(ZRVersionIsGreaterThanOrEqual(ZRRawVersionFromString("2.2"), kZRVersion2_2));
  EXPECT_FALSE(ZRVersionIsGreaterThanOrEqual(ZRRawVersionFromString("2.1.255"), kZRVersion2_2));
  EXPECT_TRUE(ZRVersionIsGreaterThanOrEqual(ZRRawVersionFromString("3.0.1"), kZRVersion3_0));
  EXPECT_FALSE(ZRVersionIsGreaterThanOrEqual(0, kZRVersion2_0));

  ZRMutableDevice device({{ZRDevicePropertySystemName, Value("Wrist OS")}, {ZRDevicePropertySystemVersion, Value("3.2.1")}});
  EXPECT_EQ(ZRBrelixVersionForRemoteDevice(device), 0x30201u);
  EXPECT_EQ(ZRBrelixVersionForRemoteDevice(ZRMutableDevice({{ZRDevicePropertySystemVersion, Value(4)}})), 0u);
  EXPECT_EQ(ZRBrelixVersionForRemoteDevice(ZRMutableDevice()), 0u);
}

}  // namespace
}  // namespace platform::registry
