// Variables and the linear expressions built from them.
//
// A Variable is a handle: copies share one name and one value, and two handles are the
// same variable only when they were copied from each other (`sameAs`). The value is
// written by Solver::updateVariables and nothing else. Expressions are built with the
// ordinary operators, `x + 2 * y - 10`; a product of two variables does not compile.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::constraints {

class Solver;

class Variable {
 public:
  Variable() : data_(std::make_shared<Data>()) {}
  explicit Variable(std::string name) : data_(std::make_shared<Data>()) { data_->name = std::move(name); }

  const std::string& name() const { return data_->name; }
  void setName(std::string name) { data_->name = std::move(name); }
  double value() const { return data_->value; }

  bool sameAs(const Variable& other) const { return data_ == other.data_; }
  // Stable for the variable's lifetime; what hashing and ordering use.
  const void* id() const { return data_.get(); }

 private:
  friend class Solver;
  struct Data {
    std::string name;
    double value = 0.0;
  };
  void setValue(double value) const { data_->value = value; }

  std::shared_ptr<Data> data_;
};

struct Term {
  Term(Variable v, double c = 1.0) : variable(std::move(v)), coefficient(c) {}
  Variable variable;
  double coefficient;
};

class Expression {
 public:
  Expression() = default;
  template <typename Number>
    requires std::is_arithmetic_v<Number>
  Expression(Number constant) : constant_(static_cast<double>(constant)) {}
  Expression(Variable variable) { terms_.emplace_back(std::move(variable)); }
  Expression(Term term) { terms_.push_back(std::move(term)); }
  Expression(std::vector<Term> terms, double constant) : terms_(std::move(terms)), constant_(constant) {}

  const std::vector<Term>& terms() const { return terms_; }
  double constant() const { return constant_; }
  // The expression's value from its variables' current values.
  double value() const;

  // Terms of the same variable summed into one, zero terms dropped, first-seen order kept.
  Expression reduced() const;
  // "2 * x + -1 * y + 10", with variable names, for error texts and logs.
  std::string description() const;

  Expression& operator+=(const Expression& other);
  Expression& operator-=(const Expression& other);
  Expression& operator*=(double factor);

 private:
  std::vector<Term> terms_;
  double constant_ = 0.0;
};

inline Term operator*(const Variable& v, double c) { return Term(v, c); }
inline Term operator*(double c, const Variable& v) { return Term(v, c); }
inline Term operator*(const Term& t, double c) { return Term(t.variable, t.coefficient * c); }
inline Term operator*(double c, const Term& t) { return Term(t.variable, t.coefficient * c); }
inline Term operator/(const Variable& v, double c) { return Term(v, 1.0 / c); }
inline Term operator/(const Term& t, double c) { return Term(t.variable, t.coefficient / c); }
inline Term operator-(const Variable& v) { return Term(v, -1.0); }
inline Term operator-(const Term& t) { return Term(t.variable, -t.coefficient); }

Expression operator*(Expression e, double c);
Expression operator*(double c, Expression e);
Expression operator/(Expression e, double c);
Expression operator-(Expression e);
Expression operator+(Expression a, const Expression& b);
Expression operator-(Expression a, const Expression& b);

}  // namespace platform::constraints

// Variables key hash maps by identity; `==` between variables builds a constraint.
template <>
struct std::hash<platform::constraints::Variable> {
  std::size_t operator()(const platform::constraints::Variable& v) const noexcept {
    return std::hash<const void*>()(v.id());
  }
};
template <>
struct std::equal_to<platform::constraints::Variable> {
  bool operator()(const platform::constraints::Variable& a, const platform::constraints::Variable& b) const noexcept {
    return a.sameAs(b);
  }
};
