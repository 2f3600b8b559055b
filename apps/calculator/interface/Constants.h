// Values several parts of the calculator, and its engine, agree on.
#pragma once

#include <cstdint>

namespace calculator {

inline constexpr const char* kCopyResultShortcutItemType = "com.orvek.calculator.copy-result";
inline constexpr std::int64_t kDefaultMaximumResultDigits = 38;
inline constexpr double kSuperscriptFontScale = 0.7;
inline constexpr double kSubscriptFontScale = 0.6;
// U+2212 MINUS SIGN, not the hyphen-minus.
inline constexpr const char* kFormatterMinusSign = "\u2212";
// The display's side padding.
inline constexpr double kDisplaySidePadding = 16;

}  // namespace calculator
