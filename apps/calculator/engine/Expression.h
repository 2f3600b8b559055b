// Expression trees: a number, or an operator over a list of sub-expressions, evaluated
// directly on decimals (without the evaluator) and written in postfix ("2 3 + 4 *").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/calculator/engine/Decimal.h"
#include "apps/calculator/engine/Operand.h"
#include "apps/calculator/engine/Operators.h"

namespace calculator {

class ExpressionNode;

// Built trees never change, so copies share their sub-trees.
class Expression {
 public:
  Expression(Operand operand) : content_(std::move(operand)) {}  // NOLINT
  Expression(ExpressionNode node);                               // NOLINT

  std::optional<Decimal> evaluate() const;
  bool isValidExpression() const;
  std::string description() const;

  const Operand* operand() const { return std::get_if<Operand>(&content_); }
  const ExpressionNode* node() const;

 private:
  std::variant<Operand, std::shared_ptr<const ExpressionNode>> content_;
};

class ExpressionNode {
 public:
  ExpressionNode(Operator op, std::vector<Expression> operands) : op_(op), operands_(std::move(operands)) {}
  const Operator& op() const { return op_; }
  const std::vector<Expression>& operands() const { return operands_; }
  // The operator has as many operands as its arity, each valid.
  bool isValidExpression() const;
  std::optional<Decimal> evaluate() const;
  std::string description() const;

 private:
  Operator op_;
  std::vector<Expression> operands_;
};

// Every expression's value in order; none as soon as one has none.
std::optional<std::vector<Decimal>> evaluateExpressions(const std::vector<Expression>& expressions);
// One operator on its operands: functions and the sign and percentage on doubles, the four
// arithmetic operators exactly, Power exactly for integer exponents and by the real power
// otherwise; ReversePower, Root, Exponent and Logarithm have no direct rule (none).
std::optional<Decimal> evaluateOperator(const Operator& op, const std::vector<Expression>& operands);
std::string postfixNotationStringForExpression(const Expression& expression);
// "neg" for the sign, the operator's text otherwise.
std::string operatorPostfixStringValue(const Operator& op);

}  // namespace calculator
