/*
 * Evaluates, simplifies, prints and combines linear expressions. The arithmetic operators only
 * append or scale terms, so a variable may appear several times until reduced() merges it; value()
 * is right either way, because it sums every term.
 */
#include "platform/constraints/Expression.h"

#include <sstream>
#include <unordered_map>

namespace platform::constraints {

double Expression::value() const {
  double result = constant_;
  for (const Term& term : terms_) result += term.coefficient * term.variable.value();
  return result;
}

// For x + 2 * y - x, the index gives x place 0 and y place 1; the last term brings x to 0, and
// only 2 * y remains.
Expression Expression::reduced() const {
  std::vector<Term> terms;
  std::unordered_map<const void*, std::size_t> index;
  for (const Term& term : terms_) {
    // The size before the push is the place the new term will take.
    auto [it, inserted] = index.emplace(term.variable.id(), terms.size());
    if (inserted) {
      terms.push_back(term);
    } else {
      terms[it->second].coefficient += term.coefficient;
    }
  }
  // Erasing waits until all terms are merged, since the index holds positions that an earlier
  // removal would shift. The comparison is exact, so a tiny rounding remainder stays as a term.
  std::erase_if(terms, [](const Term& t) { return t.coefficient == 0.0; });
  return Expression(std::move(terms), constant_);
}

std::string Expression::description() const {
  std::ostringstream out;
  bool first = true;
  for (const Term& term : terms_) {
    if (!first) out << " + ";
    first = false;
    if (term.coefficient != 1.0) out << term.coefficient << " * ";
    out << (term.variable.name().empty() ? "?" : term.variable.name());
  }
  // An expression without terms still prints its constant, so an empty one reads "0" and not as
  // blank text.
  if (first || constant_ != 0.0) {
    if (!first) out << " + ";
    out << constant_;
  }
  return out.str();
}

Expression& Expression::operator+=(const Expression& other) {
  terms_.insert(terms_.end(), other.terms_.begin(), other.terms_.end());
  constant_ += other.constant_;
  return *this;
}

Expression& Expression::operator-=(const Expression& other) {
  for (const Term& term : other.terms_) terms_.emplace_back(term.variable, -term.coefficient);
  constant_ -= other.constant_;
  return *this;
}

Expression& Expression::operator*=(double factor) {
  for (Term& term : terms_) term.coefficient *= factor;
  constant_ *= factor;
  return *this;
}

Expression operator*(Expression e, double c) { return e *= c; }
Expression operator*(double c, Expression e) { return e *= c; }
// Scales by the reciprocal, constant included: (x + 8) / 4 becomes 0.25 * x + 2.
Expression operator/(Expression e, double c) { return e *= 1.0 / c; }
Expression operator-(Expression e) { return e *= -1.0; }
Expression operator+(Expression a, const Expression& b) { return a += b; }
Expression operator-(Expression a, const Expression& b) { return a -= b; }

}  // namespace platform::constraints
