// The passcode pane's texts: keys of the "PasscodeSettings" table in its bundle.
#pragma once

#include <cstdint>
#include <string>

namespace keltara {

inline constexpr const char* kPUSBundleIdentifier = "com.orvek.keltara";
inline constexpr const char* kPUSStringsTable = "PasscodeSettings";

std::string PUSText(const std::string& key);
// The key's text with its one number put in ("%ld" or "%@").
std::string PUSTextWithNumber(const std::string& key, std::int64_t number);

}  // namespace keltara
