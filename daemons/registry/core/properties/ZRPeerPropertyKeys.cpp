#include "daemons/registry/core/properties/ZRPeerPropertyKeys.h"

#include <array>

#include "platform/registry/RegistryNames.h"

namespace quellind {

namespace reg = platform::registry;

namespace {
constexpr std::array<const char*, 20> kPeerSettable = {
    reg::ZRDevicePropertyName,
    reg::ZRDevicePropertySystemName,
    reg::ZRDevicePropertySystemVersion,
    reg::ZRDevicePropertySystemBuildVersion,
    reg::ZRDevicePropertyMarketingVersion,
    reg::ZRDevicePropertyColor,
    reg::ZRDevicePropertyEnclosureColor,
    reg::ZRDevicePropertyEnclosureMaterial,
    reg::ZRDevicePropertyHWModelString,
    reg::ZRDevicePropertySerialNumber,
    // Its own identifier, kept among the secure properties: device finding and the pairing
    // report know the watch by it.
    reg::ZRDevicePropertyUDID,
    reg::ZRDevicePropertyBuildType,
    reg::ZRDevicePropertyIsInternalInstall,
    reg::ZRDevicePropertyCapabilities,
    reg::ZRDevicePropertyPairingCompatibilityVersion,
    reg::ZRDevicePropertyMaxPairingCompatibilityVersion,
    reg::ZRDevicePropertyMinPairingCompatibilityVersion,
    reg::ZRDevicePropertyPairedDate,
    // Its secure element, whose cards the payment-pass agent looks up.
    reg::ZRDevicePropertySecureElementIdentifier,
    reg::ZRDevicePropertyAdditionalSecureElementIdentifiers,
};
}  // namespace

bool ZRIsPeerSettableProperty(std::string_view key) {
  for (const char* name : kPeerSettable) {
    if (key == name) return true;
  }
  return false;
}

std::span<const char* const> ZRPeerSettableProperties() { return kPeerSettable; }

}  // namespace quellind
