// Packed system versions of wrist devices: major in bits 16 and up, minor in bits 8 to 15,
// patch in bits 0 to 7, so that two versions compare as plain numbers.
//
// Contract:
// - Text is read as up to three dot-separated decimal components ("4", "4.2", "4.2.1");
//   reading stops at the first character that is not a digit or a dot, so "4.2b3" is 4.2.
//   A missing component is 0. A minor or patch above 255 is taken as 255, a major above
//   65535 as 65535, so a version never spills into its neighbour's bits.
// - Text without a leading number, and a device without a system version, give 0, which
//   is below every threshold.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/registry/Device.h"

namespace platform::registry {

using ZRPackedVersion = std::uint32_t;

inline constexpr ZRPackedVersion kZRVersion2_0 = 0x20000;
inline constexpr ZRPackedVersion kZRVersion2_2 = 0x20200;
inline constexpr ZRPackedVersion kZRVersion3_0 = 0x30000;
inline constexpr ZRPackedVersion kZRVersion4_0 = 0x40000;

ZRPackedVersion ZRRawVersionFromString(std::string_view text);
// A wrist system's version from its product name and version text; 0 without a name.
ZRPackedVersion ZRBrelixVersion(std::string_view productName, std::string_view versionText);
// The device's ZRDevicePropertySystemVersion (with its ZRDevicePropertySystemName); 0
// when it has none.
ZRPackedVersion ZRBrelixVersionForRemoteDevice(const ZRMutableDevice& device);
constexpr bool ZRVersionIsGreaterThanOrEqual(ZRPackedVersion version, ZRPackedVersion other) {
  return version >= other;
}

// The case size class of a wrist product type: 0 when the type is not known. Classes
// count up as sizes are added, so a reader may meet one newer than it knows.
enum ZRDeviceSizeClass : std::uint32_t {
  ZRDeviceSizeClassUnknown = 0,
  ZRDeviceSizeClass42 = 1,
  ZRDeviceSizeClass38 = 2,
  ZRDeviceSizeClass44 = 3,
};
ZRDeviceSizeClass ZRSizeClassForProductType(std::string_view productType);

}  // namespace platform::registry
