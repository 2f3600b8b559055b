// The pass framework's user-facing texts, looked up by key in its string table
// "VeskQuenby"; a key the table lacks reads as the empty string.
//
//   auto title = ZQBLocalizedString("ORVEK_WATCH");
#pragma once

#include <string>
#include <string_view>

namespace platform::passes {

inline constexpr const char* kZQBStringTable = "VeskQuenby";

std::string ZQBLocalizedString(std::string_view key);
// The text of `key` with its one "%@" replaced by `argument` (a text without one as it is).
std::string ZQBLocalizedStringWithArgument(std::string_view key, const std::string& argument);

}  // namespace platform::passes
