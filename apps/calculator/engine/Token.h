// The items of an expression: operators, operands and grouping signs. Two tokens are equal
// when they are of the same kind and the same case (or, for operands, the same text).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/calculator/engine/Operand.h"
#include "apps/calculator/engine/Operators.h"

namespace calculator {

using Token = std::variant<BinaryOperator, UnaryOperator, FunctionOperator, GroupToken, Operand>;

TokenType tokenType(const Token& token);
// The raw text of an operator or grouping sign, the number text of an operand.
std::string stringValue(const Token& token);
inline std::string description(const Token& token) { return stringValue(token); }
// A token rebuilt from its stored text and type: operators by the text-to-operator rule,
// operands only from number texts, groups by their sign.
std::optional<Token> tokenFromString(std::string_view text, TokenType type);

}  // namespace calculator
