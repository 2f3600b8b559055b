// What a pasted text (or an opened link's host) becomes on the display: the first number of
// the text in the user's locale, as a plain number text the engine reads ("-", digits, one
// "."). The locale's grouping separators are dropped, white space before the number is
// skipped and what follows it is ignored. Infinities, NaN, hexadecimal and numbers whose
// plain form would not fit the engine's budget are refused.
#pragma once

#include <optional>
#include <string>

namespace calculator {

inline constexpr std::size_t kPasteDigitBudget = 38;

std::optional<std::string> cleanPastedNumber(const std::string& text, const std::string& localeIdentifier);

}  // namespace calculator
