/*
 * Builds constraints in the single form "expression op 0" and prints them. The comparison
 * operators move the right side over to the left, and the constructor then merges repeated
 * variables.
 */
#include "platform/constraints/Constraint.h"

#include <sstream>

namespace platform::constraints {

Constraint::Constraint(const Expression& expression, RelationalOperator op, Strength strength)
    : data_(std::make_shared<const Data>(Data{expression.reduced(), op, strength})) {}

// Allocates new data, so the result is not sameAs the original even at equal strength. The copied
// expression is already reduced.
Constraint::Constraint(const Constraint& other, Strength strength)
    : data_(std::make_shared<const Data>(Data{other.expression(), other.op(), strength})) {}

// For example, 20 <= x is stored as 20 - x and reads "-1 * x + 20 <= 0 | 1000".
std::string Constraint::description() const {
  std::ostringstream out;
  out << expression().description();
  switch (op()) {
    case RelationalOperator::LessOrEqual: out << " <= 0"; break;
    case RelationalOperator::GreaterOrEqual: out << " >= 0"; break;
    case RelationalOperator::Equal: out << " == 0"; break;
  }
  out << " | " << strength().priority();
  return out.str();
}

Constraint operator==(const Expression& lhs, const Expression& rhs) {
  return Constraint(lhs - rhs, RelationalOperator::Equal);
}
Constraint operator<=(const Expression& lhs, const Expression& rhs) {
  return Constraint(lhs - rhs, RelationalOperator::LessOrEqual);
}
Constraint operator>=(const Expression& lhs, const Expression& rhs) {
  return Constraint(lhs - rhs, RelationalOperator::GreaterOrEqual);
}

}  // namespace platform::constraints
