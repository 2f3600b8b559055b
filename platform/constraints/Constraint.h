// Strengths and constraints.
//
// A Strength is a priority on the UI toolkit's scale: 1000 is required, anything from 1
// up to but not including 1000 is optional, and a higher priority is honoured before a
// lower one. The named strengths sit at the toolkit's usual levels. Inside the solver an
// optional priority p weighs 1000^((p - 250) / 250): weak, medium and strong weigh 1, 10^3
// and 10^6, so that one level outweighs errors a thousand times larger at the level below,
// and priorities between them fall in between.
//
// A Constraint is an immutable handle made from `lhs == rhs`, `lhs <= rhs` or `lhs >= rhs`,
// required unless given another strength with `|`: `(x >= 20) | Strength::weak`.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "platform/constraints/Expression.h"

namespace platform::constraints {

class Strength {
 public:
  constexpr Strength(double priority) : priority_(priority) {}

  static const Strength required;
  static const Strength strong;
  static const Strength medium;
  static const Strength weak;

  constexpr double priority() const { return priority_; }
  constexpr bool isRequired() const { return priority_ == 1000.0; }
  // Within 1...1000, a number.
  bool isValid() const { return std::isfinite(priority_) && priority_ >= 1.0 && priority_ <= 1000.0; }
  // The error weight in the objective; meaningless for required and invalid strengths.
  double weight() const { return std::pow(1000.0, (priority_ - 250.0) / 250.0); }

  constexpr bool operator==(const Strength&) const = default;

 private:
  double priority_;
};

inline constexpr Strength Strength::required{1000.0};
inline constexpr Strength Strength::strong{750.0};
inline constexpr Strength Strength::medium{500.0};
inline constexpr Strength Strength::weak{250.0};

enum class RelationalOperator { LessOrEqual, GreaterOrEqual, Equal };

class Constraint {
 public:
  // The constraint `expression op 0`.
  Constraint(const Expression& expression, RelationalOperator op, Strength strength = Strength::required);
  // The same relation at another strength: a new constraint, not the same one.
  Constraint(const Constraint& other, Strength strength);

  const Expression& expression() const { return data_->expression; }
  RelationalOperator op() const { return data_->op; }
  Strength strength() const { return data_->strength; }

  bool sameAs(const Constraint& other) const { return data_ == other.data_; }
  const void* id() const { return data_.get(); }

  // "x + -1 * y + 10 >= 0 | 250", for error texts and logs.
  std::string description() const;

 private:
  struct Data {
    Expression expression;
    RelationalOperator op;
    Strength strength;
  };
  std::shared_ptr<const Data> data_;
};

Constraint operator==(const Expression& lhs, const Expression& rhs);
Constraint operator<=(const Expression& lhs, const Expression& rhs);
Constraint operator>=(const Expression& lhs, const Expression& rhs);
inline Constraint operator|(const Constraint& c, Strength s) { return Constraint(c, s); }

}  // namespace platform::constraints

template <>
struct std::hash<platform::constraints::Constraint> {
  std::size_t operator()(const platform::constraints::Constraint& c) const noexcept {
    return std::hash<const void*>()(c.id());
  }
};
template <>
struct std::equal_to<platform::constraints::Constraint> {
  bool operator()(const platform::constraints::Constraint& a,
                  const platform::constraints::Constraint& b) const noexcept {
    return a.sameAs(b);
  }
};
