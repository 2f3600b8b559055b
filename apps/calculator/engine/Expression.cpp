/*
 * Evaluates expression trees to decimals and writes them in postfix. An Expression holds either an
 * operand or a shared, unchanging node, and its methods pass the question to whichever it holds.
 * Evaluation goes down to the leaves first: evaluateOperator asks evaluateExpressions for the
 * operand values, which calls back into evaluate for each sub-tree, and one missing value makes
 * the whole result none. Validity is a separate walk that looks at the tree's shape and operands
 * and computes no operator.
 */
#include "apps/calculator/engine/Expression.h"

#include <cmath>

namespace calculator {

Expression::Expression(ExpressionNode node) : content_(std::make_shared<const ExpressionNode>(std::move(node))) {}

// Null when the expression holds an operand. The callers here test operand() first and use node()
// only after that came back null.
const ExpressionNode* Expression::node() const {
  const auto* held = std::get_if<std::shared_ptr<const ExpressionNode>>(&content_);
  return held != nullptr ? held->get() : nullptr;
}

std::optional<Decimal> Expression::evaluate() const {
  if (const auto* o = operand()) return o->evaluate();
  return node()->evaluate();
}

bool Expression::isValidExpression() const {
  if (const auto* o = operand()) return o->isValidExpression();
  return node()->isValidExpression();
}

std::string Expression::description() const { return postfixNotationStringForExpression(*this); }

bool ExpressionNode::isValidExpression() const {
  // Counted before the operands are visited. A tree can pass and still have no value: a
  // ReversePower node with two good operands is valid, yet evaluateOperator has no rule for it.
  if (operands_.size() != static_cast<std::size_t>(arity(op_))) return false;
  for (const auto& e : operands_) {
    if (!e.isValidExpression()) return false;
  }
  return true;
}

std::optional<Decimal> ExpressionNode::evaluate() const { return evaluateOperator(op_, operands_); }
// Wrapping copies this node and its operand list, but deeper nodes stay shared, so the cost does
// not grow with the depth of the tree.
std::string ExpressionNode::description() const { return postfixNotationStringForExpression(Expression(*this)); }

std::optional<std::vector<Decimal>> evaluateExpressions(const std::vector<Expression>& expressions) {
  std::vector<Decimal> values;
  values.reserve(expressions.size());
  for (const auto& e : expressions) {
    auto v = e.evaluate();
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  return values;
}

std::optional<Decimal> evaluateOperator(const Operator& op, const std::vector<Expression>& operands) {
  // This check is what makes the indexing below sound: arity is 1 or 2, so value 0 exists, and
  // value 1 exists wherever a two-operand rule reads it.
  if (operands.size() != static_cast<std::size_t>(arity(op))) return std::nullopt;
  auto values = evaluateExpressions(operands);
  if (!values) return std::nullopt;
  const Decimal& a = (*values)[0];
  if (const auto* f = std::get_if<FunctionOperator>(&op)) {
    // Functions work in double precision, and the trigonometric ones in radians: sin of 90 is
    // about 0.894, not 1.
    double x = a.doubleValue();
    double r = 0;
    switch (*f) {
      case FunctionOperator::Power: r = std::pow(x, (*values)[1].doubleValue()); break;
      case FunctionOperator::Root: r = std::sqrt(x); break;
      case FunctionOperator::LogNatural: r = std::log(x); break;
      case FunctionOperator::LogBase10: r = std::log10(x); break;
      case FunctionOperator::LogBase2: r = std::log2(x); break;
      case FunctionOperator::Sin: r = std::sin(x); break;
      case FunctionOperator::Cos: r = std::cos(x); break;
      case FunctionOperator::Tan: r = std::tan(x); break;
      case FunctionOperator::InvSin: r = std::asin(x); break;
      case FunctionOperator::InvCos: r = std::acos(x); break;
      case FunctionOperator::InvTan: r = std::atan(x); break;
      case FunctionOperator::Sinh: r = std::sinh(x); break;
      case FunctionOperator::Cosh: r = std::cosh(x); break;
      case FunctionOperator::Tanh: r = std::tanh(x); break;
      case FunctionOperator::InvSinh: r = std::asinh(x); break;
      case FunctionOperator::InvCosh: r = std::acosh(x); break;
      case FunctionOperator::InvTanh: r = std::atanh(x); break;
    }
    return Decimal::fromDouble(r);
  }
  if (const auto* u = std::get_if<UnaryOperator>(&op)) {
    double x = a.doubleValue();
    // A percentage is a plain division by 100 and knows nothing of its neighbour: 200 + 10% as a
    // tree adds 0.1, not 20.
    return Decimal::fromDouble(*u == UnaryOperator::Negative ? -x : x / 100.0);
  }
  const Decimal& b = (*values)[1];
  switch (std::get<BinaryOperator>(op)) {
    case BinaryOperator::Add: return a.adding(b);
    case BinaryOperator::Subtract: return a.subtracting(b);
    case BinaryOperator::Multiply: return a.multiplyingBy(b);
    case BinaryOperator::Divide: return a.dividingBy(b);
    // The whole exponent, not its integer part: 2 ^ 0.5 is the square root of 2.
    case BinaryOperator::Power: return a.raisingToDecimalPower(b);
    // A binary operator added to the enumeration without a case above also ends here, with no
    // value and no compiler warning about the switch.
    default: return std::nullopt;
  }
}

std::string operatorPostfixStringValue(const Operator& op) {
  // Postfix has no parentheses to tell the sign from subtraction, so 5 - (-2) is written "5 2 neg
  // -".
  if (op == Operator(UnaryOperator::Negative)) return "neg";
  return std::string(stringValue(op));
}

std::string postfixNotationStringForExpression(const Expression& expression) {
  if (const auto* o = expression.operand()) return o->value;
  const ExpressionNode& node = *expression.node();
  std::vector<std::string> parts;
  parts.reserve(node.operands().size() + 1);
  for (const auto& e : node.operands()) parts.push_back(postfixNotationStringForExpression(e));
  parts.push_back(operatorPostfixStringValue(node.op()));
  // One space between neighbours. The operator is in the list even when there are no operands, so
  // the subtraction cannot wrap below zero. For "2", "3", "+" this is 2 + 3 = 5 characters.
  std::size_t total = parts.size() - 1;
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace calculator
