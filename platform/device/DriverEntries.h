// The driver-access service's entries ("IOPMPowerSource", ...) and their properties, kept in
// a settings file under the device root, so that tests and tools can give the phone the
// hardware state they need: this system reads no real drivers.
//
// Contract:
// - A missing or damaged file, a missing entry or property, or one of another kind answers
//   none.
// - Entry and property names are plain names; others are refused.
#pragma once

#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace platform::device {

inline constexpr const char* kDriverEntriesPhonePath = "/var/mobile/Library/DriverEntries.json";
inline constexpr const char* kPowerSourceEntry = "IOPMPowerSource";
inline constexpr const char* kPowerSourceExternalConnected = "ExternalConnected";

std::optional<bool> driverEntryBool(const std::string& entry, const std::string& property);
Status setDriverEntryBool(const std::string& entry, const std::string& property, bool value);

}  // namespace platform::device
