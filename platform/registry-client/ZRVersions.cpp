#include "platform/registry-client/ZRVersions.h"

#include <algorithm>

#include "platform/registry/RegistryNames.h"

namespace platform::registry {

ZRPackedVersion ZRRawVersionFromString(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t part = 0;
  bool sawDigit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Saturates well above any limit below, so a long run of digits cannot overflow.
      parts[part] = std::min<std::uint64_t>(parts[part] * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 20);
      sawDigit = true;
    } else if (c == '.' && sawDigit && part < 2) {
      ++part;
    } else {
      break;
    }
  }
  if (!sawDigit) return 0;
  const auto major = static_cast<ZRPackedVersion>(std::min<std::uint64_t>(parts[0], 0xFFFF));
  const auto minor = static_cast<ZRPackedVersion>(std::min<std::uint64_t>(parts[1], 0xFF));
  const auto patch = static_cast<ZRPackedVersion>(std::min<std::uint64_t>(parts[2], 0xFF));
  return (major << 16) | (minor << 8) | patch;
}

ZRPackedVersion ZRBrelixVersion(std::string_view productName, std::string_view versionText) {
  if (productName.empty()) return 0;
  return ZRRawVersionFromString(versionText);
}

ZRPackedVersion ZRBrelixVersionForRemoteDevice(const ZRMutableDevice& device) {
  const Value version = device.property(ZRDevicePropertySystemVersion).valueOrNull();
  const std::string* text = version.asString();
  if (!text) return 0;
  const Value name = device.property(ZRDevicePropertySystemName).valueOrNull();
  const std::string* product = name.asString();
  // A record made before the name was kept still knows its version.
  return ZRBrelixVersion(product && !product->empty() ? std::string_view(*product) : std::string_view("wrist"), *text);
}

ZRDeviceSizeClass ZRSizeClassForProductType(std::string_view productType) {
  struct Entry {
    std::string_view type;
    ZRDeviceSizeClass size;
  };
  static constexpr Entry kProductTypes[] = {
      {"Wrist1,1", ZRDeviceSizeClass38}, {"Wrist1,2", ZRDeviceSizeClass42}, {"Wrist2,1", ZRDeviceSizeClass38},
      {"Wrist2,2", ZRDeviceSizeClass42}, {"Wrist3,1", ZRDeviceSizeClass44},
  };
  for (const auto& entry : kProductTypes) {
    if (entry.type == productType) return entry.size;
  }
  return ZRDeviceSizeClassUnknown;
}

}  // namespace platform::registry
