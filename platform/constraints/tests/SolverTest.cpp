/*
 * These tests drive the Cassowary solver through its public calls and compare the values it writes
 * into the variables with hand-worked answers or with a second solver built from nothing. A
 * typical test builds constraints from Variable operators, adds a priority with `|`, feeds them to
 * a Solver, calls updateVariables() and only then reads value(). Two randomised tests use fixed
 * seeds and check that a long run of additions, removals, edits and refusals ends where a fresh
 * solver ends. The rest cover error codes, which values are left open, and how expressions and
 * strengths are described.
 */
#include "platform/constraints/Solver.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::constraints {
namespace {

// The ASSERT macros return from this helper only, so a failed status is reported but the calling
// test runs on.
void expectOk(const Status& status) {
  ASSERT_TRUE(status.ok()) << status.error().description();
}

// ASSERT_FALSE comes first because the lines below read error(), which only a failed status
// carries.
void expectError(const Status& status, ConstraintsError code) {
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().domain(), kConstraintsErrorDomain);
  EXPECT_EQ(status.error().code(), static_cast<std::int64_t>(code)) << status.error().description();
}

// A new set is made for each table case, so no variable carries an id or a value over from an
// earlier solver.
struct Vars {
  Variable x{"x"}, y{"y"}, z{"z"};
};

// `build` takes the variables by reference because the test reads the results from those same
// objects. A variable the case never names is unknown to the solver and is expected to keep its
// initial 0.
struct SystemCase {
  const char* name;
  std::function<std::vector<Constraint>(Vars&)> build;
  double x, y, z;
};

TEST(SolverTest, SolvesSystemsWithKnownSolutions) {
  const SystemCase cases[] = {
      {"equality", [](Vars& v) { return std::vector<Constraint>{v.x == 10}; }, 10, 0, 0},
      {"substitution", [](Vars& v) { return std::vector<Constraint>{v.x + v.y == 20, v.x == 5}; }, 5, 15, 0},
      {"scaled terms", [](Vars& v) { return std::vector<Constraint>{2 * v.x == v.y + 4, v.y == 6}; }, 5, 6, 0},
      {"terms of one variable are summed",
       [](Vars& v) { return std::vector<Constraint>{v.x + v.x + 3 * v.x == 25}; }, 5, 0, 0},
      {"inequalities meet", [](Vars& v) { return std::vector<Constraint>{v.x <= 10, v.x >= 10}; }, 10, 0, 0},
      {"weak preference inside bounds",
       [](Vars& v) { return std::vector<Constraint>{v.x >= 10, v.x <= 20, (v.x == 15) | Strength::weak}; }, 15, 0, 0},
      {"required bound beats a preference",
       [](Vars& v) { return std::vector<Constraint>{v.x >= 0, (v.x == 100) | Strength::weak, v.x <= 50}; }, 50, 0, 0},
      {"strong beats weak",
       [](Vars& v) { return std::vector<Constraint>{(v.x == 10) | Strength::weak, (v.x == 20) | Strength::strong}; },
       20, 0, 0},
      {"medium beats weak",
       [](Vars& v) { return std::vector<Constraint>{(v.x == 10) | Strength::medium, (v.x == 20) | Strength::weak}; },
       10, 0, 0},
      {"one priority point decides",
       [](Vars& v) { return std::vector<Constraint>{(v.x == 10) | 750.0, (v.x == 20) | 751.0}; }, 20, 0, 0},
      {"low priorities below weak still rank",
       [](Vars& v) { return std::vector<Constraint>{(v.x == 1) | 1.0, (v.x == 2) | 50.0}; }, 2, 0, 0},
      {"centre between edges",
       [](Vars& v) { return std::vector<Constraint>{v.x == 0, v.y == 100, v.z == (v.x + v.y) / 2}; }, 0, 100, 50},
      {"inequality with preference on a sum",
       [](Vars& v) {
         // The strong wish takes x = 20, which leaves 30 - 20 = 10 for y; the weak wish for 20 is
         // missed by 10.
         return std::vector<Constraint>{v.x + v.y <= 30, (v.x == 20) | Strength::strong,
                                        (v.y == 20) | Strength::weak, v.y >= 0};
       },
       20, 10, 0},
      {"chain of gaps",
       [](Vars& v) {
         // The medium wish holds x at 0 and the required gaps push y to 8 and z to 16, so the weak
         // wish for z == 0 gives way completely.
         return std::vector<Constraint>{v.x >= 0, v.y >= v.x + 8, v.z >= v.y + 8, (v.z == 0) | Strength::weak,
                                        (v.x == 0) | Strength::medium};
       },
       0, 8, 16},
      {"redundant required equalities",
       [](Vars& v) { return std::vector<Constraint>{v.x == 10, v.y == v.x, v.y == 10, v.x - v.y == 0}; }, 10, 10, 0},
  };
  for (const SystemCase& c : cases) {
    SCOPED_TRACE(c.name);
    Vars v;
    Solver solver;
    // Each addition must succeed, redundant equalities included: once x and y are both fixed at
    // 10, `x - y == 0` reduces to a row of dummies with constant 0, which the solver accepts.
    for (const Constraint& constraint : c.build(v)) expectOk(solver.addConstraint(constraint));
    solver.updateVariables();
    EXPECT_NEAR(v.x.value(), c.x, 1e-6);
    EXPECT_NEAR(v.y.value(), c.y, 1e-6);
    EXPECT_NEAR(v.z.value(), c.z, 1e-6);
  }
}

// One solver runs through the whole test, so anything a refused call left in the tableau would
// show in the values and statuses checked later.
TEST(SolverTest, ReportsErrorsAndKeepsItsState) {
  Vars v;
  Solver solver;
  Constraint atLeastTen = v.x >= 10;
  expectOk(solver.addConstraint(atLeastTen));
  // The weak wish picks one value above the bound, 12, so a disturbed tableau becomes visible in
  // x.
  expectOk(solver.addConstraint((v.x == 12) | Strength::weak));

  // Two contradicting required bounds: the second takes the artificial-variable path.
  Constraint atMostFive = v.x <= 5;
  // x cannot go below 10, so the artificial row can be brought down to 10 - 5 = 5 but not to zero,
  // and the constraint is refused.
  expectError(solver.addConstraint(atMostFive), ConstraintsError::UnsatisfiableConstraint);
  // A constraint is registered only after its row is in the tableau, so a refused one is not known
  // by its id.
  EXPECT_FALSE(solver.hasConstraint(atMostFive));
  // A contradicting equality is caught without it.
  Constraint pin = v.y == 3;
  expectOk(solver.addConstraint(pin));
  // With y already fixed at 3 the new row holds only dummies and a constant of 1 after the sign
  // flip; no dummy may move to absorb it, so it is refused at once.
  expectError(solver.addConstraint(v.y == 4), ConstraintsError::UnsatisfiableConstraint);

  solver.updateVariables();
  EXPECT_NEAR(v.x.value(), 12, 1e-6);
  EXPECT_NEAR(v.y.value(), 3, 1e-6);
  // The failed constraints left nothing behind: the system still takes new ones.
  expectOk(solver.addConstraint(v.x <= 11));
  // The new ceiling moves the weak wish from 12 to 11. A leftover of the refused `x <= 5` would
  // make this addition fail or give another value.
  solver.updateVariables();
  EXPECT_NEAR(v.x.value(), 11, 1e-6);

  // Duplicates are found by constraint id, so it takes the same object to trigger this, not merely
  // an equal formula.
  expectError(solver.addConstraint(atLeastTen), ConstraintsError::DuplicateConstraint);
  expectError(solver.removeConstraint(atMostFive), ConstraintsError::UnknownConstraint);
  expectError(solver.addConstraint((v.z == 1) | 0.0), ConstraintsError::BadStrength);
  expectError(solver.addConstraint((v.z == 1) | 1000.5), ConstraintsError::BadStrength);
  // NaN compares false with both ends of the range, so it needs a case of its own beside the
  // values just outside it.
  expectError(solver.addConstraint((v.z == 1) | std::numeric_limits<double>::quiet_NaN()),
              ConstraintsError::BadStrength);

  expectError(solver.suggestValue(v.z, 1), ConstraintsError::UnknownEditVariable);
  expectError(solver.removeEditVariable(v.z), ConstraintsError::UnknownEditVariable);
  // A required equality gets a single dummy and no pair of error symbols, and suggestValue() works
  // by shifting one of that pair, so an edit has to be optional.
  expectError(solver.addEditVariable(v.z, Strength::required), ConstraintsError::BadStrength);
  expectOk(solver.addEditVariable(v.z, Strength::strong));
  // Edits are keyed by variable, so a second one is refused even at another strength.
  expectError(solver.addEditVariable(v.z, Strength::weak), ConstraintsError::DuplicateEditVariable);
  EXPECT_TRUE(solver.hasEditVariable(v.z));
}

TEST(SolverTest, AddsAndRemovesIncrementally) {
  Vars v;
  Solver solver;
  Constraint weak = (v.x == 10) | Strength::weak;
  Constraint strong = (v.x == 40) | Strength::strong;
  Constraint ceiling = v.x <= 30;
  Constraint follow = v.y == v.x + 5;
  // The strong wish for 40 beats the weak one for 10 but stops at the ceiling, so x = 30 and y =
  // 30 + 5 = 35.
  for (const Constraint& c : {weak, strong, ceiling, follow}) expectOk(solver.addConstraint(c));
  solver.updateVariables();
  EXPECT_NEAR(v.x.value(), 30, 1e-6);
  EXPECT_NEAR(v.y.value(), 35, 1e-6);

  expectOk(solver.removeConstraint(ceiling));
  solver.updateVariables();
  EXPECT_NEAR(v.x.value(), 40, 1e-6);

  // With the strong wish gone the weak one, unmet until now, decides: x = 10 and y follows to 15.
  expectOk(solver.removeConstraint(strong));
  solver.updateVariables();
  EXPECT_NEAR(v.x.value(), 10, 1e-6);
  EXPECT_NEAR(v.y.value(), 15, 1e-6);
  EXPECT_FALSE(solver.hasConstraint(strong));

  // Removal frees the id, so the same object can be added again without counting as a duplicate.
  expectOk(solver.addConstraint(strong));
  solver.updateVariables();
  EXPECT_NEAR(v.x.value(), 40, 1e-6);

  // The solver still knows x and y when no constraint is left, and updateVariables() writes 0 to a
  // variable that has no row.
  for (const Constraint& c : {weak, strong, follow}) expectOk(solver.removeConstraint(c));
  solver.updateVariables();
  EXPECT_NEAR(v.x.value(), 0, 1e-6);
  EXPECT_NEAR(v.y.value(), 0, 1e-6);

  expectOk(solver.addConstraint(weak));
  solver.reset();
  EXPECT_FALSE(solver.hasConstraint(weak));
  // This would be a duplicate if reset() kept the constraint's id.
  expectOk(solver.addConstraint(weak));
}

TEST(SolverTest, FollowsEditSuggestions) {
  Variable width("width"), left("left"), right("right"), middle("middle");
  Solver solver;
  // As left is 16 and right is width - 16, middle always comes to width / 2; for 375 that is (16 +
  // 359) / 2 = 187.5. The weak 320 counts only while no stronger edit holds the width.
  for (const Constraint& c : {left == 16, right == width - 16, middle == (left + right) / 2, width >= 100,
                              width <= 1000, (width == 320) | Strength::weak}) {
    expectOk(solver.addConstraint(c));
  }
  expectOk(solver.addEditVariable(width, Strength::strong));
  struct Step {
    double suggested, width, middle;
  };
  // 50 and 5000 lie outside the required range and are clamped to 100 and 1000. A reachable value
  // follows, which shows that the edit recovers after it could not be met.
  const Step steps[] = {{375, 375, 187.5}, {414, 414, 207}, {50, 100, 50}, {5000, 1000, 500}, {320, 320, 160}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.suggested);
    expectOk(solver.suggestValue(width, step.suggested));
    solver.updateVariables();
    EXPECT_NEAR(width.value(), step.width, 1e-6);
    EXPECT_NEAR(middle.value(), step.middle, 1e-6);
    EXPECT_NEAR(right.value(), step.width - 16, 1e-6);
  }
  // The last step already gave 320, so the width is moved to 600 first; otherwise the value after
  // the removal could be a mere leftover.
  expectOk(solver.suggestValue(width, 600));
  expectOk(solver.removeEditVariable(width));
  solver.updateVariables();
  EXPECT_NEAR(width.value(), 320, 1e-6);  // back to the weak preference
  EXPECT_FALSE(solver.hasEditVariable(width));
  expectError(solver.suggestValue(width, 400), ConstraintsError::UnknownEditVariable);
}

TEST(SolverTest, TwoEditVariablesShareASpace) {
  // A split view's divider: the two panes share the width; a drag moves the divider
  // within the panes' minimum sizes.
  Variable total("total"), leftPane("leftPane"), rightPane("rightPane");
  Solver solver;
  for (const Constraint& c : {leftPane + rightPane == total, leftPane >= 100, rightPane >= 150}) {
    expectOk(solver.addConstraint(c));
  }
  // Both edits start at 0, which the minimum sizes of 100 and 150 forbid, so the solver begins
  // from wishes it cannot meet until the suggestions arrive.
  expectOk(solver.addEditVariable(total, Strength::strong));
  expectOk(solver.addEditVariable(leftPane, Strength::medium));
  expectOk(solver.suggestValue(total, 800));
  expectOk(solver.suggestValue(leftPane, 300));
  solver.updateVariables();
  EXPECT_NEAR(rightPane.value(), 500, 1e-6);
  // The strong total stays at 800 and the right pane needs 150, so the medium wish for 700 gets
  // only 800 - 150 = 650.
  expectOk(solver.suggestValue(leftPane, 700));
  solver.updateVariables();
  EXPECT_NEAR(leftPane.value(), 650, 1e-6);
  EXPECT_NEAR(rightPane.value(), 150, 1e-6);
  // The left pane still wants 700; with the total now 300 it gets 300 - 150 = 150.
  expectOk(solver.suggestValue(total, 300));
  solver.updateVariables();
  EXPECT_NEAR(leftPane.value(), 150, 1e-6);
  EXPECT_NEAR(total.value(), 300, 1e-6);
}

// Views in a row with gaps, each wanting its own position at its own priority. After
// any sequence of removals the incremental tableau must give what a fresh solver gives
// for the constraints that are left.
TEST(SolverTest, IncrementalRemovalMatchesAFreshSolve) {
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps, which the generator relies on. The shift drops the low eight bits,
  // the least random ones in a generator of this kind. The fixed seed makes a failing run
  // repeatable.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  constexpr int kViews = 40;
  std::vector<Variable> lefts;
  for (int i = 0; i < kViews; ++i) lefts.emplace_back("left" + std::to_string(i));
  std::vector<Constraint> all;
  all.push_back(lefts[0] >= 0);
  all.push_back(lefts[kViews - 1] <= 2000);
  // Gaps run from 10 to 29, so all 39 together need at most 1131, which fits between 0 and 2000.
  // The required constraints can therefore hold together in any subset, and every addition below
  // must succeed.
  for (int i = 0; i + 1 < kViews; ++i) all.push_back(lefts[i + 1] >= lefts[i] + 10 + next() % 20);
  for (int i = 0; i < kViews; ++i) {
    // The fraction stays under 1 and differs for each view, so no two of these wishes share a
    // priority even when the random parts are equal.
    double priority = 100 + (next() % 800) + i * 0.01;
    all.push_back((lefts[i] == static_cast<double>(next() % 2000)) | priority);
  }
  // Every view keeps a faint home position of its own, so the optimum stays unique
  // whatever else is removed.
  std::vector<Constraint> homes;
  // These priorities reach 1 + 39 * 0.37 = 15.43 at most, well below the 100 where the wishes
  // above start.
  for (int i = 0; i < kViews; ++i) homes.push_back((lefts[i] == i * 50.0) | (1.0 + i * 0.37));
  Solver incremental;
  for (const Constraint& c : homes) expectOk(incremental.addConstraint(c));
  for (const Constraint& c : all) expectOk(incremental.addConstraint(c));
  std::vector<bool> present(all.size(), true);
  // Each round toggles one constraint. Only every tenth round is compared, so rounding and stale
  // column entries from ten changes can pile up in between.
  for (int round = 0; round < 60; ++round) {
    std::size_t index = next() % all.size();
    if (present[index]) {
      expectOk(incremental.removeConstraint(all[index]));
    } else {
      expectOk(incremental.addConstraint(all[index]));
    }
    present[index] = !present[index];
    if (round % 10 != 9) continue;
    incremental.updateVariables();
    std::vector<double> got;
    // Both solvers write into the same variables, so the incremental results must be copied before
    // fresh.updateVariables() overwrites them.
    for (const Variable& v : lefts) got.push_back(v.value());
    Solver fresh;
    for (const Constraint& c : homes) expectOk(fresh.addConstraint(c));
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (present[i]) expectOk(fresh.addConstraint(all[i]));
    }
    fresh.updateVariables();
    for (int i = 0; i < kViews; ++i) {
      EXPECT_NEAR(got[i], lefts[i].value(), 1e-5) << "round " << round << " view " << i;
    }
  }
}

// A layout's run: constraints refused, edits that go and come back, priorities from the
// faintest to just under required. A refusal leaves nothing behind, and the weights'
// rounding never turns into a failure: after every step the solver gives what a solver
// built from nothing with only the accepted constraints gives.
TEST(SolverTest, RefusalsAndRebuiltEditsLeaveWhatAFreshSolverGives) {
  std::uint32_t seed = 4242;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  constexpr int kVars = 12;
  std::vector<Variable> vars;
  for (int i = 0; i < kVars; ++i) vars.emplace_back("v" + std::to_string(i));
  // Faint home positions keep the optimum unique, so two solvers can be compared value
  // for value.
  std::vector<Constraint> homes;
  for (int i = 0; i < kVars; ++i) homes.push_back((vars[i] == i * 30.0) | (1.0 + i * 0.37));
  // a, b and c may be the same variable. `a == a + offset` loses its variable altogether, so when
  // required it is refused unless the offset is 0, one of the ways this run gets its refusals.
  auto randomConstraint = [&]() -> Constraint {
    const Variable& a = vars[next() % kVars];
    const Variable& b = vars[next() % kVars];
    double offset = static_cast<double>(next() % 200) - 100;
    // 999.5 is also the strength of the edits, so a candidate can pull exactly as hard as an edit
    // does. About two candidates in three are required instead.
    const double priorities[] = {1.0, 250.0, 750.0, 999.0, 999.5};
    double priority = next() % 3 == 0 ? priorities[next() % 5] : 1000.0;
    const Variable& c = vars[next() % kVars];
    switch (next() % 7) {
      case 0: return (a == b + offset) | priority;
      case 1: return (a >= b + offset) | priority;
      case 2: return (a <= b + offset) | priority;
      case 3: return (a == offset * 3) | priority;
      case 4: return (a + b <= offset * 4) | priority;
      // Centres and baselines: halves and odd fractions.
      case 5: return (a + 0.5 * b == c + 0.5 * a + offset / 7) | priority;
      // 0.3, 0.7 and most thirds have no exact binary form, so these rows bring real round-off
      // into the tableau.
      default: return (a * 0.3 + b * 0.7 >= c - offset / 3) | priority;
    }
  };
  // Half the variables are edited, as intrinsic sizes are, just under required.
  auto edit = [](Solver& s, const std::vector<Variable>& vs, const std::vector<double>& values) {
    // Only even indices are edited, so the value for variable i sits at i / 2; the loop below maps
    // back with index * 2.
    for (int i = 0; i < kVars; i += 2) {
      expectOk(s.addEditVariable(vs[i], Strength(999.5)));
      expectOk(s.suggestValue(vs[i], values[i / 2]));
    }
  };
  std::vector<double> suggested(kVars / 2, 0.0);
  Solver solver;
  for (const Constraint& c : homes) expectOk(solver.addConstraint(c));
  edit(solver, vars, suggested);
  std::vector<Constraint> accepted;
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    if (next() % 3 == 0) {
      std::size_t index = next() % suggested.size();
      suggested[index] = static_cast<double>(next() % 300);
      // An edit also goes and comes back, as a view's intrinsic size does on a rebuild.
      if (next() % 2 == 0) {
        expectOk(solver.removeEditVariable(vars[index * 2]));
        expectOk(solver.addEditVariable(vars[index * 2], Strength(999.5)));
      }
      // A rebuilt edit starts again at 0, so the suggestion must come after the removal and
      // addition, never before.
      expectOk(solver.suggestValue(vars[index * 2], suggested[index]));
    }
    Constraint candidate = randomConstraint();
    // A refusal is a legitimate outcome here, so the status only decides whether the candidate
    // joins `accepted`, which must mirror what the solver holds.
    if (solver.addConstraint(candidate).ok()) {
      accepted.push_back(candidate);
    } else {
      ++refused;
      ASSERT_FALSE(solver.hasConstraint(candidate));
    }
    // Now and then a constraint leaves, so refusals meet tableaux of every shape.
    if (!accepted.empty() && next() % 4 == 0) {
      std::size_t index = next() % accepted.size();
      expectOk(solver.removeConstraint(accepted[index]));
      accepted.erase(accepted.begin() + static_cast<std::ptrdiff_t>(index));
    }
    solver.updateVariables();
    std::vector<double> got;
    for (const Variable& v : vars) got.push_back(v.value());
    Solver fresh;
    for (const Constraint& c : homes) expectOk(fresh.addConstraint(c));
    edit(fresh, vars, suggested);
    // None of these may be refused: they already hold together in the long-lived solver, and
    // removals only loosen a system.
    for (const Constraint& c : accepted) expectOk(fresh.addConstraint(c));
    fresh.updateVariables();
    for (int i = 0; i < kVars; ++i) {
      // This stops at the first difference, because later rounds build on the same tableau and
      // would mostly repeat it.
      ASSERT_NEAR(got[i], vars[i].value(), 1e-5) << "round " << round << " variable " << i;
    }
  }
  // The run is only a test of refusals if it made some.
  EXPECT_GT(refused, 20);
}

struct AmbiguityCase {
  const char* name;
  std::function<std::vector<Constraint>(Vars&)> build;
  bool x, y;  // whether each is left open
};

// The table covers the different reasons for an open value: no row at all, a row that moves with a
// free parameter, and a slack or error that moves at no cost. With two equal pulls to 0 and 10,
// each point between them costs the same; at 100 against 101 only 10 is best.
TEST(SolverTest, TellsWhichValuesTheConstraintsLeaveOpen) {
  const AmbiguityCase cases[] = {
      {"fixed", [](Vars& v) { return std::vector<Constraint>{v.x == 10, v.y == v.x + 5}; }, false, false},
      {"unnamed", [](Vars& v) { return std::vector<Constraint>{v.x == 10}; }, false, true},
      {"one sum for two", [](Vars& v) { return std::vector<Constraint>{v.x + v.y == 20}; }, true, true},
      {"a bound alone", [](Vars& v) { return std::vector<Constraint>{v.x >= 0, v.y == 3}; }, true, false},
      {"a bound and a preference",
       [](Vars& v) { return std::vector<Constraint>{v.x >= 0, (v.x == 40) | Strength::weak}; }, false, true},
      {"a preference pinned by a bound",
       [](Vars& v) { return std::vector<Constraint>{v.x <= 30, (v.x == 40) | Strength::weak}; }, false, true},
      {"two equal pulls",
       [](Vars& v) { return std::vector<Constraint>{(v.x == 0) | 100.0, (v.x == 10) | 100.0}; }, true, true},
      {"unequal pulls", [](Vars& v) { return std::vector<Constraint>{(v.x == 0) | 100.0, (v.x == 10) | 101.0}; }, false, true},
      // A size between a hugging and a compression preference of one intrinsic value.
      {"hugged and held",
       [](Vars& v) {
         // x = y = 44 meets both wishes. Moving x up breaks the 250 one and moving it down breaks
         // the 750 one, so either way has a cost and x is closed.
         return std::vector<Constraint>{v.x >= 0, (v.x >= v.y) | 750.0, (v.x <= v.y) | 250.0, v.y == 44};
       },
       false, false},
  };
  for (const AmbiguityCase& c : cases) {
    SCOPED_TRACE(c.name);
    Vars v;
    Solver solver;
    for (const Constraint& k : c.build(v)) expectOk(solver.addConstraint(k));
    solver.updateVariables();
    EXPECT_EQ(solver.hasAmbiguousValue(v.x), c.x);
    EXPECT_EQ(solver.hasAmbiguousValue(v.y), c.y);
  }
}

TEST(SolverTest, AValueComesOpenWhenWhatHeldItGoesAndClosesWithAnEdit) {
  Vars v;
  Solver solver;
  Constraint hold = v.x == 12;
  expectOk(solver.addConstraint(v.y == v.x * 2));
  expectOk(solver.addConstraint(hold));
  // The answer comes from the tableau, not from the variables' stored values, so no
  // updateVariables() is needed first.
  EXPECT_FALSE(solver.hasAmbiguousValue(v.x));
  EXPECT_FALSE(solver.hasAmbiguousValue(v.y));
  // Only `y == 2 * x` remains: one of the two becomes a free parameter and the other moves with
  // it, so both are open.
  expectOk(solver.removeConstraint(hold));
  EXPECT_TRUE(solver.hasAmbiguousValue(v.x));
  EXPECT_TRUE(solver.hasAmbiguousValue(v.y));
  expectOk(solver.addEditVariable(v.x, Strength::strong));
  expectOk(solver.suggestValue(v.x, 7));
  solver.updateVariables();
  EXPECT_DOUBLE_EQ(v.y.value(), 14);
  // What y now depends on are the edit's error symbols, and moving either of them costs something.
  EXPECT_FALSE(solver.hasAmbiguousValue(v.y));
}

TEST(ExpressionTest, BuildsAndDescribes) {
  Variable x("x"), y("y");
  Expression e = x + 2 * y - 10;
  ASSERT_EQ(e.terms().size(), 2u);
  EXPECT_EQ(e.constant(), -10);
  EXPECT_EQ(e.description(), "x + 2 * y + -10");
  // The x terms cancel and vanish from the expression, and the right side is moved to the left,
  // which gives -3 compared with 0.
  Constraint c = (x - x + y >= 3) | Strength::weak;
  EXPECT_EQ(c.description(), "y + -3 >= 0 | 250");
  EXPECT_EQ(c.strength(), Strength::weak);
  EXPECT_TRUE(Strength::required.isRequired());
  // The description shows a priority, 250 for weak, while the objective uses the weight. A weak
  // constraint must be missed by a million times as much to cost what a strong one does.
  EXPECT_DOUBLE_EQ(Strength::strong.weight(), 1e6);
  EXPECT_DOUBLE_EQ(Strength::weak.weight(), 1.0);
}

}  // namespace
}  // namespace platform::constraints
