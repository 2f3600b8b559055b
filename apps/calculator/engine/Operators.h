// The calculator's operators: three families, each an enumeration whose cases carry a text
// (their raw value), with the five facts the engine asks of every operator and the
// template that writes it for the expression evaluator. `Operator` holds any of them;
// operators of different families never compare equal, even with the same text ("-").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/calculator/engine/CalculatorButton.h"

namespace calculator {

enum class Associativity { None, Left, Right };
enum class Arity : std::int64_t { Unary = 1, Binary = 2 };
std::optional<Arity> arityFromRaw(std::int64_t raw);
enum class NotationStyle { Prefix, Infix, Postfix };
enum class TokenType { Operator, Operand, Group };
std::string_view rawValue(TokenType type);
std::optional<TokenType> tokenTypeFromString(std::string_view text);

enum class BinaryOperator { Add, Subtract, Multiply, Divide, Power, ReversePower, Root, Exponent, Logarithm };
enum class UnaryOperator { Negative, Percentage };
enum class FunctionOperator {
  Power, Root, LogNatural, LogBase10, LogBase2, Sin, Cos, Tan, InvSin, InvCos, InvTan,
  Sinh, Cosh, Tanh, InvSinh, InvCosh, InvTanh,
};

using Operator = std::variant<BinaryOperator, UnaryOperator, FunctionOperator>;

std::string_view rawValue(BinaryOperator op);
std::string_view rawValue(UnaryOperator op);
std::string_view rawValue(FunctionOperator op);  // LogBase2 is "log" and U+2082 in UTF-8
std::optional<BinaryOperator> binaryOperatorFromString(std::string_view text);
std::optional<UnaryOperator> unaryOperatorFromString(std::string_view text);
std::optional<FunctionOperator> functionOperatorFromString(std::string_view text);
// Binary first, then function, then unary: "-" reads as Subtract, "log" as LogBase10.
std::optional<Operator> operatorFromString(std::string_view text);

// Add, Subtract, Multiply, Divide, Power, Root, Exponent (not ReversePower, not Logarithm).
const std::vector<BinaryOperator>& binaryOperatorAllValues();
const std::vector<UnaryOperator>& unaryOperatorAllValues();
// All seventeen functions; built once, and replaceable.
std::vector<FunctionOperator>& functionOperatorAllValues();

Associativity associativity(const Operator& op);
Arity arity(const Operator& op);
NotationStyle notationStyle(const Operator& op);
std::int64_t precedence(const Operator& op);
// The evaluator's template: "%@" (or "%1$@") is the left operand, the second "%@" (or
// "%2$@") the right one. Empty for unary and function operators.
std::string_view formatString(const Operator& op);
std::string_view stringValue(const Operator& op);
TokenType tokenType(const Operator& op);
// The template filled with two operand texts, inserted as they are.
std::string fillFormat(std::string_view format, std::string_view left, std::string_view right);

// The operator a key stands for, if any.
std::optional<Operator> operatorValue(CalculatorButton button);

// The grouping tokens.
enum class GroupToken { GroupOpen, GroupClose, Separator };
std::string_view rawValue(GroupToken token);
std::optional<GroupToken> groupTokenFromString(std::string_view text);
// After "(" or "," a new sub-expression starts.
constexpr bool beginsNewExpression(GroupToken token) { return token != GroupToken::GroupClose; }

}  // namespace calculator
