// The companion settings host's device tests and screen classes.
//
// Capability keys are capability UUID strings; a device has a capability when its
// registry record lists it (ZRDevicePropertyCapabilities). A device's version is the
// major number of its hardware model string: "Kivra4,2" is version 4; a device without
// one has no version and passes no version test.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/registry/Device.h"
#include "platform/settings/PSSpecifier.h"
#include "platform/settings/PSSpecifierLoading.h"

namespace platform::settings {

using registry::ZRMutableDevice;

inline constexpr const char* BPSCellularDataCapabilityKey = "3C1F6E0A-8B52-4D47-A3C9-1E7B5D20F641";
inline constexpr const char* BPSSeekwellWatchCapabilityKey = "9A4D2C71-5E18-4B0F-8F3A-C26D9E147B05";
// The device-finding lock: the same capability the registry lists for every watch that takes
// the lock, so the host's rows and the app's lock release agree about a watch.
inline constexpr const char* BPSActivationLockCapabilityKey = "02168E84-5DD8-4B19-9204-A79F04B33A32";
inline constexpr const char* BPSHasZTKCustomizationCapabilityKey = "6F28D4B9-0C3E-4E71-9A56-B4C1E8027D3F";
inline constexpr const char* BPSBreatheAppCapabilityKey = "0D5E9A3B-7C21-4F86-B1D4-92E6C5A8F017";
inline constexpr const char* BPSHeartRateTwoAppCapabilityKey = "B83C1F62-D47A-4E09-8C5B-3A91F6E2D470";
inline constexpr const char* BPSBacklightAwakeExtendKey = "5A7E2B90-C1D8-4F63-A4B7-E0926D3C18F5";
inline constexpr const char* BPSAppStickinessBehaviorCapabilityKey = "C4091E7D-2B6A-4D85-9F3C-71A8E5B2D603";
inline constexpr const char* BPSNewGlanceModelCapabilityKey = "7E3B5D18-F90C-4A2E-B6D1-0C48A7F3E952";

bool BPSDeviceHasCapabilityForString(std::string_view capability, const ZRMutableDevice* device);
bool BPSDeviceHasAllCapabilitiesForStrings(const std::vector<std::string>& capabilities,
                                           const ZRMutableDevice* device);
// Whether a row's BPSRequiredWatchCapabilitiesKey and BPSForbiddenWatchCapabilitiesKey
// lists allow it on the device: every required capability present, no forbidden one.
bool BPSDeviceAllowsCapabilities(const Array& required, const Array& forbidden, const ZRMutableDevice* device);
// The rows the device allows, in order.
PSSpecifierArray BPSRemoveCapabilityIncompatibleSpecifiersFromArray(const PSSpecifierArray& specifiers,
                                                                    const ZRMutableDevice* device);
// The check an application installs with PSSetCapabilityCheck, for whichever device the
// provider answers at the time (no device: rows with lists are left out).
PSCapabilityCheck BPSCapabilityCheck(std::function<std::shared_ptr<const ZRMutableDevice>()> device);

std::optional<std::int64_t> BPSDeviceVersion(const ZRMutableDevice* device);
// minimum <= version <= maximum (no maximum: no upper bound). Versions are decimal texts.
bool BPSIsDeviceCompatibleWithVersions(std::string_view minimum, std::optional<std::string_view> maximum,
                                       const ZRMutableDevice* device);
// Whether this phone can pair a device of the pairing compatibility version: within the
// registry's minimum and maximum now.
bool _BPSIsPairingCompatible(std::int64_t pairingVersion);

// In the update-before-pairing flow: NO when this phone can pair the version; otherwise
// YES when the version is below the registry's maximum, the two compared as unsigned.
bool checkIfShouldUpdateInRevLockFlowForWatchPairingVersion(std::int64_t pairingVersion);
// Whether the user removed the system app (PSHostSettings::removedSystemApps).
bool BPSSystemAppIsRemoved(std::string_view bundleIdentifier);

// Screen classes 1 to 4, smallest first, from the main screen's size in points, which the
// application sets at start; display zoom picks the fifth value of the zoom chooser.
void BPSSetMainScreen(double width, double height, bool zoomed = false);
int BPSCurrentScreenType();
double BPSScreenValueGetRelevantValue(double class1, double class2, double class3, double class4);
double BPSScreenValueGetRelevantZoomValue(double class1, double class2, double class3, double class4, double zoomed);

}  // namespace platform::settings
