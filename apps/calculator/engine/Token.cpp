/*
 * Classifies a token, turns it into text and builds one back from text plus type. The type picks
 * which parsers tokenFromString tries, so the text alone does not settle the result.
 */
#include "apps/calculator/engine/Token.h"

namespace calculator {

TokenType tokenType(const Token& token) {
  if (std::holds_alternative<Operand>(token)) return TokenType::Operand;
  if (std::holds_alternative<GroupToken>(token)) return TokenType::Group;
  // Unary operators report Operand, yet tokenFromString tries unaryOperatorFromString only under
  // Operator. Type and text are therefore not enough to restore one, and TokenReference stores an
  // extra kind for it.
  if (std::holds_alternative<UnaryOperator>(token)) return TokenType::Operand;
  return TokenType::Operator;
}

std::string stringValue(const Token& token) {
  if (const auto* operand = std::get_if<Operand>(&token)) return operand->value;
  if (const auto* group = std::get_if<GroupToken>(&token)) return std::string(rawValue(*group));
  if (const auto* b = std::get_if<BinaryOperator>(&token)) return std::string(rawValue(*b));
  if (const auto* u = std::get_if<UnaryOperator>(&token)) return std::string(rawValue(*u));
  return std::string(rawValue(std::get<FunctionOperator>(token)));
}

std::optional<Token> tokenFromString(std::string_view text, TokenType type) {
  switch (type) {
    case TokenType::Operator:
      // The order decides when a text suits several parsers: binary wins over function, and
      // function over unary.
      if (auto b = binaryOperatorFromString(text)) return Token(*b);
      if (auto f = functionOperatorFromString(text)) return Token(*f);
      if (auto u = unaryOperatorFromString(text)) return Token(*u);
      return std::nullopt;
    case TokenType::Operand:
      if (auto operand = Operand::operandFromString(text)) return Token(*operand);
      return std::nullopt;
    case TokenType::Group:
      if (auto group = groupTokenFromString(text)) return Token(*group);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace calculator
