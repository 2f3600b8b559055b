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

}  // namespace platform::passes
