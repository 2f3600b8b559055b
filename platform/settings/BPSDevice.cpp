/*
 * Answers whether a watch suits a settings row, by capability, hardware version or pairing
 * version, and which screen class the phone has. The capability functions build on one test of a
 * single UUID string, which the list checks, the row filter and the installable check share.
 * Version and capability tests fail on a null device, except that a row without capability lists
 * is still allowed. Screen size and zoom are process-wide values that the application sets once
 * and the chooser functions read.
 */
#include "platform/settings/BPSDevice.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>

#include "platform/registry/Support.h"
#include "platform/settings/PSHost.h"

namespace platform::settings {
namespace {

// The whole text must be one decimal number that fits 64 bits: "12" gives 12, while "", "12a", "
// 12" and an overflowing number give nothing.
std::optional<std::int64_t> parseVersion(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Until BPSSetMainScreen runs, this height puts the phone in screen class 2. Both values are
// atomic, so they can be read on one thread while another sets them.
std::atomic<double> gScreenHeight{667};
std::atomic<bool> gZoomed{false};

}  // namespace

// Text that is not a UUID counts as a capability the device lacks, just as a null device lacks
// them all.
bool BPSDeviceHasCapabilityForString(std::string_view capability, const ZRMutableDevice* device) {
  if (!device) return false;
  auto uuid = Uuid::parse(capability);
  return uuid && device->supportsCapability(*uuid);
}

bool BPSDeviceHasAllCapabilitiesForStrings(const std::vector<std::string>& capabilities,
                                           const ZRMutableDevice* device) {
  for (const std::string& capability : capabilities) {
    if (!BPSDeviceHasCapabilityForString(capability, device)) return false;
  }
  // An empty list is satisfied by a real device but not by a null one.
  return device != nullptr;
}

bool BPSDeviceAllowsCapabilities(const Array& required, const Array& forbidden, const ZRMutableDevice* device) {
  if (!device) return required.empty() && forbidden.empty();
  for (const Value& capability : required) {
    if (!BPSDeviceHasCapabilityForString(capability.stringValue(), device)) return false;
  }
  // An entry here that is not a UUID never blocks a row, whereas the same entry in the required
  // list always does.
  for (const Value& capability : forbidden) {
    if (BPSDeviceHasCapabilityForString(capability.stringValue(), device)) return false;
  }
  return true;
}

PSSpecifierArray BPSRemoveCapabilityIncompatibleSpecifiersFromArray(const PSSpecifierArray& specifiers,
                                                                    const ZRMutableDevice* device) {
  // A shared empty array lets both branches of the conditional below yield a reference, so no list
  // is copied for each row.
  static const Array kNone;
  PSSpecifierArray kept;
  for (const auto& specifier : specifiers) {
    const Array* required = specifier->property(BPSRequiredWatchCapabilitiesKey).asArray();
    const Array* forbidden = specifier->property(BPSForbiddenWatchCapabilitiesKey).asArray();
    if (BPSDeviceAllowsCapabilities(required ? *required : kNone, forbidden ? *forbidden : kNone, device)) {
      kept.push_back(specifier);
    }
  }
  return kept;
}

PSCapabilityCheck BPSCapabilityCheck(std::function<std::shared_ptr<const ZRMutableDevice>()> device) {
  return [device = std::move(device)](const Array& required, const Array& forbidden) {
    // The provider is asked on every check, so a change of active watch takes effect without
    // installing a new check. The shared pointer keeps the device alive until the answer is found.
    // With no provider or no device the answer is false, even for two empty lists.
    auto current = device ? device() : nullptr;
    return current && BPSDeviceAllowsCapabilities(required, forbidden, current.get());
  };
}

std::optional<std::int64_t> BPSDeviceVersion(const ZRMutableDevice* device) {
  if (!device) return std::nullopt;
  std::string model = device->property(registry::ZRDevicePropertyHWModelString).valueOrNull().stringValue();
  std::size_t start = 0;
  while (start < model.size() && !std::isdigit(static_cast<unsigned char>(model[start]))) ++start;
  // For "Kivra12,1" the first digit is at 5 and the comma at 7, so "12" is parsed and the version
  // is 12. A model that starts with a digit, or has no digit or no comma after it, has no version.
  std::size_t comma = model.find(',', start);
  if (start == 0 || start >= model.size() || comma == std::string::npos) return std::nullopt;
  return parseVersion(std::string_view(model).substr(start, comma - start));
}

bool BPSIsDeviceCompatibleWithVersions(std::string_view minimum, std::optional<std::string_view> maximum,
                                       const ZRMutableDevice* device) {
  auto version = BPSDeviceVersion(device);
  auto low = parseVersion(minimum);
  if (!version || !low || *version < *low) return false;
  if (!maximum) return true;
  auto high = parseVersion(*maximum);
  // A maximum that is present but does not parse fails the test; only an absent one means no upper
  // bound.
  return high && *version <= *high;
}

bool _BPSIsPairingCompatible(std::int64_t pairingVersion) {
  auto versions = registry::ZRPairingCompatibilityVersionInfo::systemVersions();
  return pairingVersion >= versions->minPairingCompatibilityVersion() &&
         pairingVersion <= versions->maxPairingCompatibilityVersion();
}

bool checkIfShouldUpdateInRevLockFlowForWatchPairingVersion(std::int64_t pairingVersion) {
  if (_BPSIsPairingCompatible(pairingVersion)) return false;
  auto versions = registry::ZRPairingCompatibilityVersionInfo::systemVersions();
  // As unsigned, a negative version turns into a huge number and so is not below the maximum. With
  // a range of 5 to 10, version 3 gives true, while 12 and -1 give false.
  return static_cast<std::uint64_t>(pairingVersion) <
         static_cast<std::uint64_t>(versions->maxPairingCompatibilityVersion());
}

bool BPSSystemAppIsRemoved(std::string_view bundleIdentifier) {
  const auto removed = PSCurrentHostSettings().removedSystemApps;
  return std::find(removed.begin(), removed.end(), bundleIdentifier) != removed.end();
}

// The width is ignored; the screen class depends on height alone.
void BPSSetMainScreen(double, double height, bool zoomed) {
  gScreenHeight = height;
  gZoomed = zoomed;
}

int BPSCurrentScreenType() {
  // One read into a local keeps the comparisons on the same height even if it is set meanwhile.
  // Bounds are inclusive: 568 is class 1, 667 class 2, 736 class 3 and 812 class 4.
  double height = gScreenHeight;
  if (height <= 568) return 1;
  if (height <= 667) return 2;
  if (height <= 736) return 3;
  return 4;
}

double BPSScreenValueGetRelevantValue(double class1, double class2, double class3, double class4) {
  switch (BPSCurrentScreenType()) {
    case 1: return class1;
    case 2: return class2;
    case 3: return class3;
    default: return class4;
  }
}

double BPSScreenValueGetRelevantZoomValue(double class1, double class2, double class3, double class4, double zoomed) {
  return gZoomed ? zoomed : BPSScreenValueGetRelevantValue(class1, class2, class3, class4);
}

}  // namespace platform::settings
