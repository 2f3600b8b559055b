// The text the calculator shows for one token of the engine: operators get their display
// symbols, operands go through the one shared number formatter, configured afresh on every
// call (Latin digits, the user's separators, the fraction digits the options or the typed
// text ask for, the sign of the operand's text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apps/calculator/interface/NumberFormatter.h"

namespace calculator {

inline constexpr const char* TokenReferenceAttribute = "tokenReference";

struct ExpressionDisplayFormatOptions {
  std::optional<std::int64_t> maxDisplayedDigits;
  std::optional<bool> allowScientificNotation;
  std::optional<bool> forceDecimalString;
  std::optional<bool> matchOperandFractionDigits;
};

// Digits after a single "." of the text; 0 without a point, with two or more, or at the end.
std::size_t operandFractionDigitCount(const std::string& text);

// The shown text of an operand whose value text is `text` ("pi", "euler", or a number text
// with "."). A text that is no number shows the formatter's "Error".
std::string displayStringForOperand(const std::string& text, const std::optional<ExpressionDisplayFormatOptions>& options);

// The shown text of an operator or grouping token, by its raw value and kind.
enum class TokenKind { BinaryOperator, UnaryOperator, FunctionOperator, Group };
std::string displayStringForOperator(TokenKind kind, const std::string& rawValue);

// The formatter every operand display shares (budget 38 at first).
CalculatorNumberFormatter& displayNumberFormatter();

}  // namespace calculator
