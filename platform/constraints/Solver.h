// An incremental Cassowary solver for linear equalities and inequalities with
// priorities.
//
// Required constraints always hold; optional ones are met as well as their strengths
// allow, higher priorities first. Constraints are added and removed one at a time and the
// tableau is kept between calls, so changing a layout costs what the change touches, not
// a solve from nothing. Edit variables take suggested values (a window being resized, a
// view being dragged); each suggestion is folded in with a dual simplex pass.
//
// Variables' values change only in updateVariables(). Every operation reports failure as
// a platform::Error in kConstraintsErrorDomain and leaves the solver as it was before the
// call; nothing throws. A solver is touched from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/Result.h"
#include "platform/constraints/Constraint.h"
#include "platform/constraints/Expression.h"

namespace platform::constraints {

inline constexpr const char* kConstraintsErrorDomain = "ConstraintsErrorDomain";

enum class ConstraintsError : std::int64_t {
  UnsatisfiableConstraint = 1,  // a required constraint contradicts the required ones in place
  DuplicateConstraint = 2,
  UnknownConstraint = 3,
  DuplicateEditVariable = 4,
  UnknownEditVariable = 5,
  BadStrength = 6,              // outside 1...1000, or required for an edit variable
  Internal = 7,                 // the tableau lost an invariant; a fault in the solver
};

class Solver {
 public:
  Solver();
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;
  Solver(Solver&&) noexcept;
  Solver& operator=(Solver&&) noexcept;

  [[nodiscard]] Status addConstraint(const Constraint& constraint);
  [[nodiscard]] Status removeConstraint(const Constraint& constraint);
  bool hasConstraint(const Constraint& constraint) const;

  // An edit variable is held at its last suggested value (first 0) with the given
  // optional strength.
  [[nodiscard]] Status addEditVariable(const Variable& variable, Strength strength);
  [[nodiscard]] Status removeEditVariable(const Variable& variable);
  bool hasEditVariable(const Variable& variable) const;
  [[nodiscard]] Status suggestValue(const Variable& variable, double value);

  // Writes the current solution into every variable the solver knows.
  void updateVariables();
  // Whether the constraints in place leave the variable's value open: another value would
  // meet them, and their priorities, just as well. So is a variable no constraint names,
  // one the tableau keeps as a free parameter, and one that moves with such a parameter,
  // or with a slack or an error that costs nothing to move.
  bool hasAmbiguousValue(const Variable& variable) const;
  // Forgets every constraint, edit variable and variable.
  void reset();

 private:
  class Impl;
  static void assign(const Variable& variable, double value) { variable.setValue(value); }
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::constraints
