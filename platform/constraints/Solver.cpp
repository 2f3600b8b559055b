#include "platform/constraints/Solver.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::constraints {
namespace {

// Symbols are dense indices into the solver's tables; 0 stands for none.
using Symbol = std::uint32_t;
constexpr Symbol kNone = 0;

enum class SymbolType : std::uint8_t { Invalid, External, Slack, Error, Dummy };

constexpr double kEpsilon = 1.0e-8;
bool nearZero(double value) { return std::fabs(value) < kEpsilon; }
// Round-off, relative to the largest weight in play.
constexpr double kRoundOff = 1.0e-12;

struct Cell {
  Symbol symbol;
  double coefficient;
};

// constant + sum(coefficient * symbol), cells sorted by symbol. Sorted cells make merges
// linear and make the choice of entering symbols independent of insertion history.
struct Row {
  std::vector<Cell> cells;
  double constant = 0.0;

  std::vector<Cell>::iterator find(Symbol s) {
    auto it = std::lower_bound(cells.begin(), cells.end(), s,
                               [](const Cell& c, Symbol v) { return c.symbol < v; });
    return it != cells.end() && it->symbol == s ? it : cells.end();
  }
  double coefficientFor(Symbol s) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), s,
                               [](const Cell& c, Symbol v) { return c.symbol < v; });
    return it != cells.end() && it->symbol == s ? it->coefficient : 0.0;
  }
};

// The symbols a constraint brought into the tableau: the marker finds its row again on
// removal, and for optional constraints the error symbols carry its weight.
struct Tag {
  Symbol marker = kNone;
  Symbol other = kNone;
};

Error makeError(ConstraintsError code, std::string description) {
  return Error::withDescription(kConstraintsErrorDomain, static_cast<std::int64_t>(code), std::move(description));
}

}  // namespace

class Solver::Impl {
 public:
  Impl() { reset(); }

  Status addConstraint(const Constraint& constraint) {
    if (!constraint.strength().isValid()) {
      return makeError(ConstraintsError::BadStrength, "bad strength: " + constraint.description());
    }
    if (constraints_.contains(constraint.id())) {
      return makeError(ConstraintsError::DuplicateConstraint, "duplicate constraint: " + constraint.description());
    }
    Tag tag;
    Row row = createRow(constraint, tag);
    Symbol subject = chooseSubject(row, tag);
    if (subject == kNone && allDummies(row)) {
      if (!nearZero(row.constant)) {
        return makeError(ConstraintsError::UnsatisfiableConstraint,
                         "unsatisfiable constraint: " + constraint.description());
      }
      subject = tag.marker;
    }
    if (subject == kNone) {
      if (!addWithArtificialVariable(row)) {
        return makeError(ConstraintsError::UnsatisfiableConstraint,
                         "unsatisfiable constraint: " + constraint.description());
      }
    } else {
      solveFor(row, subject);
      substitute(subject, row);
      insertRow(subject, std::move(row));
    }
    constraints_.emplace(constraint.id(), ConstraintEntry{constraint, tag});
    return optimize(objective_);
  }

  Status removeConstraint(const Constraint& constraint) {
    auto it = constraints_.find(constraint.id());
    if (it == constraints_.end()) {
      return makeError(ConstraintsError::UnknownConstraint, "unknown constraint: " + constraint.description());
    }
    Tag tag = it->second.tag;
    constraints_.erase(it);
    double weight = constraint.strength().weight();
    for (Symbol s : {tag.marker, tag.other}) {
      if (s == kNone || types_[s] != SymbolType::Error) continue;
      if (rows_[s]) {
        addScaled(objective_, *rows_[s], -weight, kNone);
      } else {
        addTerm(objective_, s, -weight, kNone);
      }
    }
    if (!eliminate(tag.marker)) {
      return makeError(ConstraintsError::Internal, "no row to remove for " + constraint.description());
    }
    return optimize(objective_);
  }

  bool hasConstraint(const Constraint& constraint) const { return constraints_.contains(constraint.id()); }

  Status addEditVariable(const Variable& variable, Strength strength) {
    if (edits_.contains(variable.id())) {
      return makeError(ConstraintsError::DuplicateEditVariable, "duplicate edit variable: " + variable.name());
    }
    if (!strength.isValid() || strength.isRequired()) {
      return makeError(ConstraintsError::BadStrength, "an edit variable needs an optional strength: " + variable.name());
    }
    Constraint constraint(Expression(variable), RelationalOperator::Equal, strength);
    if (Status status = addConstraint(constraint); !status) return status;
    edits_.emplace(variable.id(), EditEntry{variable, constraint, constraints_.at(constraint.id()).tag, 0.0});
    return ok();
  }

  Status removeEditVariable(const Variable& variable) {
    auto it = edits_.find(variable.id());
    if (it == edits_.end()) {
      return makeError(ConstraintsError::UnknownEditVariable, "unknown edit variable: " + variable.name());
    }
    Constraint constraint = it->second.constraint;
    edits_.erase(it);
    return removeConstraint(constraint);
  }

  bool hasEditVariable(const Variable& variable) const { return edits_.contains(variable.id()); }

  Status suggestValue(const Variable& variable, double value) {
    auto it = edits_.find(variable.id());
    if (it == edits_.end()) {
      return makeError(ConstraintsError::UnknownEditVariable, "unknown edit variable: " + variable.name());
    }
    EditEntry& edit = it->second;
    double delta = value - edit.constant;
    edit.constant = value;
    const Tag& tag = edit.tag;
    // The edit constraint reads `v - constant == plus - minus`; moving the constant moves
    // whichever of its symbols is basic, or every row that holds the plus symbol.
    if (Row* row = rows_[tag.marker].get()) {
      row->constant -= delta;
      if (row->constant < 0.0) infeasible_.push_back(tag.marker);
    } else if (Row* row = rows_[tag.other].get()) {
      row->constant += delta;
      if (row->constant < 0.0) infeasible_.push_back(tag.other);
    } else {
      for (Symbol basic : liveColumn(tag.marker)) {
        Row& r = *rows_[basic];
        r.constant += delta * r.coefficientFor(tag.marker);
        if (r.constant < 0.0 && types_[basic] != SymbolType::External) infeasible_.push_back(basic);
      }
    }
    return dualOptimize();
  }

  void updateVariables() {
    for (auto& [id, entry] : variables_) {
      const Row* row = rows_[entry.symbol].get();
      Solver::assign(entry.variable, row ? row->constant : 0.0);
    }
  }

  bool hasAmbiguousValue(const Variable& variable) const {
    auto it = variables_.find(variable.id());
    if (it == variables_.end()) return true;
    const Row* row = rows_[it->second.symbol].get();
    if (!row) return true;  // a parameter: left at 0 for want of anything holding it
    for (const Cell& cell : row->cells) {
      // A dummy stands for a required equality and is always 0.
      if (types_[cell.symbol] == SymbolType::Dummy) continue;
      if (types_[cell.symbol] == SymbolType::External) return true;
      // A slack or an error moved at no cost to the objective: another optimum.
      if (nearZero(objective_.coefficientFor(cell.symbol))) return true;
    }
    return false;
  }

  void reset() {
    types_.assign(1, SymbolType::Invalid);
    rows_.clear();
    rows_.resize(1);
    columns_.assign(1, {});
    stamps_.assign(1, 0);
    generations_.assign(1, 0);
    cancelled_.assign(1, 0);
    objective_ = Row{};
    artificial_.reset();
    infeasible_.clear();
    variables_.clear();
    constraints_.clear();
    edits_.clear();
  }

 private:
  struct VariableEntry {
    Variable variable;
    Symbol symbol;
  };
  struct ConstraintEntry {
    Constraint constraint;
    Tag tag;
  };
  struct EditEntry {
    Variable variable;
    Constraint constraint;
    Tag tag;
    double constant;
  };

  Symbol newSymbol(SymbolType type) {
    types_.push_back(type);
    rows_.emplace_back();
    columns_.emplace_back();
    stamps_.push_back(0);
    generations_.push_back(0);
    cancelled_.push_back(0);
    return static_cast<Symbol>(types_.size() - 1);
  }

  Symbol symbolFor(const Variable& variable) {
    auto it = variables_.find(variable.id());
    if (it != variables_.end()) return it->second.symbol;
    Symbol s = newSymbol(SymbolType::External);
    variables_.emplace(variable.id(), VariableEntry{variable, s});
    return s;
  }

  // The column index: for each symbol, the basic symbols of the tableau rows that hold
  // it, so that substitution and the ratio tests visit only the rows concerned. Entries
  // are added when a row gains a symbol and are not removed on the spot. Each carries the
  // generation its row had then: a row gets a new generation whenever it enters the
  // tableau, so an entry of a row that left (or left and came back) is seen stale without
  // looking into the row. Only a cancellation, a row losing a symbol while it stays, can
  // leave an entry whose generation still matches; it marks the column for a full check,
  // which looks the symbol up in each row and drops repeats.
  struct ColumnEntry {
    Symbol basic;
    std::uint32_t generation;
  };

  void columnAdd(Symbol s, Symbol basic) {
    auto& column = columns_[s];
    if (column.size() == column.capacity() && column.size() >= 32) {
      compact(s);
      // Mostly live: grow instead, or every push would compact again.
      if (column.size() * 2 > column.capacity()) column.reserve(column.capacity() * 2);
    }
    column.push_back(ColumnEntry{basic, generations_[basic]});
  }
  void compact(Symbol s) {
    auto& column = columns_[s];
    if (!cancelled_[s]) {
      std::erase_if(column, [&](const ColumnEntry& e) { return !rows_[e.basic] || generations_[e.basic] != e.generation; });
      return;
    }
    ++epoch_;
    std::erase_if(column, [&](const ColumnEntry& e) {
      const Row* row = rows_[e.basic].get();
      if (!row || generations_[e.basic] != e.generation || stamps_[e.basic] == epoch_ || row->coefficientFor(s) == 0.0) {
        return true;
      }
      stamps_[e.basic] = epoch_;
      return false;
    });
    cancelled_[s] = 0;
  }
  // The rows that hold s, each once.
  const std::vector<Symbol>& liveColumn(Symbol s) {
    compact(s);
    live_.clear();
    for (const ColumnEntry& e : columns_[s]) live_.push_back(e.basic);
    return live_;
  }
  void clearColumn(Symbol s) {
    columns_[s].clear();
    cancelled_[s] = 0;
  }

  void insertRow(Symbol basic, Row row) {
    generations_[basic] = ++generation_;
    for (const Cell& cell : row.cells) columnAdd(cell.symbol, basic);
    rows_[basic] = std::make_unique<Row>(std::move(row));
  }
  Row takeRow(Symbol basic) {
    Row row = std::move(*rows_[basic]);
    rows_[basic].reset();
    return row;
  }

  // target += coefficient * s; `basic` names target in the tableau (kNone: not in it).
  void addTerm(Row& target, Symbol s, double coefficient, Symbol basic) {
    auto it = std::lower_bound(target.cells.begin(), target.cells.end(), s,
                               [](const Cell& c, Symbol v) { return c.symbol < v; });
    if (it != target.cells.end() && it->symbol == s) {
      it->coefficient += coefficient;
      if (nearZero(it->coefficient)) {
        target.cells.erase(it);
        if (basic != kNone) cancelled_[s] = 1;
      }
    } else if (!nearZero(coefficient)) {
      target.cells.insert(it, Cell{s, coefficient});
      if (basic != kNone) columnAdd(s, basic);
    }
  }

  // target += factor * source, as one merge of the two sorted rows.
  void addScaled(Row& target, const Row& source, double factor, Symbol basic) {
    target.constant += source.constant * factor;
    // A few cells into a long row (the objective, mostly) are cheaper one by one than
    // a copy of the whole row.
    if (source.cells.size() * 16 < target.cells.size()) {
      for (const Cell& cell : source.cells) addTerm(target, cell.symbol, cell.coefficient * factor, basic);
      return;
    }
    merged_.clear();
    merged_.reserve(target.cells.size() + source.cells.size());
    auto t = target.cells.begin(), tEnd = target.cells.end();
    auto s = source.cells.begin(), sEnd = source.cells.end();
    while (t != tEnd || s != sEnd) {
      if (s == sEnd || (t != tEnd && t->symbol < s->symbol)) {
        merged_.push_back(*t++);
      } else if (t == tEnd || s->symbol < t->symbol) {
        double value = s->coefficient * factor;
        if (!nearZero(value)) {
          merged_.push_back(Cell{s->symbol, value});
          if (basic != kNone) columnAdd(s->symbol, basic);
        }
        ++s;
      } else {
        double value = t->coefficient + s->coefficient * factor;
        if (!nearZero(value)) {
          merged_.push_back(Cell{t->symbol, value});
        } else if (basic != kNone) {
          cancelled_[t->symbol] = 1;
        }
        ++t;
        ++s;
      }
    }
    target.cells.swap(merged_);
  }

  // Replaces s in target by the expression `row` gives for it.
  void substituteIn(Row& target, Symbol s, const Row& row, Symbol basic) {
    auto it = target.find(s);
    if (it == target.cells.end()) return;
    double coefficient = it->coefficient;
    target.cells.erase(it);
    addScaled(target, row, coefficient, basic);
  }

  // Rewrites `0 = row` as `s = ...`; the row is outside the tableau.
  static void solveFor(Row& row, Symbol s) {
    auto it = row.find(s);
    assert(it != row.cells.end());
    double factor = -1.0 / it->coefficient;
    row.cells.erase(it);
    row.constant *= factor;
    for (Cell& cell : row.cells) cell.coefficient *= factor;
  }
  // Rewrites `lhs = row` as `rhs = ...`.
  void solveFor(Row& row, Symbol lhs, Symbol rhs) {
    addTerm(row, lhs, -1.0, kNone);
    solveFor(row, rhs);
  }

  // Substituting adds entries to other columns only: s's own column is read in place,
  // and holds nothing live afterwards.
  void substitute(Symbol s, const Row& row) {
    for (Symbol basic : liveColumn(s)) {
      Row& target = *rows_[basic];
      substituteIn(target, s, row, basic);
      if (types_[basic] != SymbolType::External && target.constant < 0.0) infeasible_.push_back(basic);
    }
    clearColumn(s);
    substituteIn(objective_, s, row, kNone);
    if (artificial_) substituteIn(*artificial_, s, row, kNone);
  }

  // Makes s basic and drops its row, which takes the equation s belongs to out of the
  // system. The row is chosen so that the rest stays feasible.
  bool eliminate(Symbol s) {
    if (rows_[s]) {
      takeRow(s);
      return true;
    }
    Symbol leaving = markerLeavingRow(s);
    if (leaving == kNone) return liveColumn(s).empty();
    Row row = takeRow(leaving);
    solveFor(row, leaving, s);
    substitute(s, row);
    return true;
  }

  Row createRow(const Constraint& constraint, Tag& tag) {
    const Expression& expression = constraint.expression();
    Row row;
    row.constant = expression.constant();
    for (const Term& term : expression.terms()) {
      if (nearZero(term.coefficient)) continue;
      Symbol s = symbolFor(term.variable);
      if (const Row* basic = rows_[s].get()) {
        addScaled(row, *basic, term.coefficient, kNone);
      } else {
        addTerm(row, s, term.coefficient, kNone);
      }
    }
    Strength strength = constraint.strength();
    switch (constraint.op()) {
      case RelationalOperator::LessOrEqual:
      case RelationalOperator::GreaterOrEqual: {
        double coefficient = constraint.op() == RelationalOperator::LessOrEqual ? 1.0 : -1.0;
        Symbol slack = newSymbol(SymbolType::Slack);
        tag.marker = slack;
        addTerm(row, slack, coefficient, kNone);
        if (!strength.isRequired()) {
          Symbol error = newSymbol(SymbolType::Error);
          tag.other = error;
          addTerm(row, error, -coefficient, kNone);
          addTerm(objective_, error, strength.weight(), kNone);
        }
        break;
      }
      case RelationalOperator::Equal:
        if (!strength.isRequired()) {
          Symbol plus = newSymbol(SymbolType::Error);
          Symbol minus = newSymbol(SymbolType::Error);
          tag.marker = plus;
          tag.other = minus;
          addTerm(row, plus, -1.0, kNone);
          addTerm(row, minus, 1.0, kNone);
          addTerm(objective_, plus, strength.weight(), kNone);
          addTerm(objective_, minus, strength.weight(), kNone);
        } else {
          Symbol dummy = newSymbol(SymbolType::Dummy);
          tag.marker = dummy;
          addTerm(row, dummy, 1.0, kNone);
        }
        break;
    }
    if (row.constant < 0.0) {
      row.constant = -row.constant;
      for (Cell& cell : row.cells) cell.coefficient = -cell.coefficient;
    }
    return row;
  }

  Symbol chooseSubject(const Row& row, const Tag& tag) const {
    for (const Cell& cell : row.cells) {
      if (types_[cell.symbol] == SymbolType::External) return cell.symbol;
    }
    for (Symbol s : {tag.marker, tag.other}) {
      if (s != kNone && (types_[s] == SymbolType::Slack || types_[s] == SymbolType::Error) &&
          row.coefficientFor(s) < 0.0) {
        return s;
      }
    }
    return kNone;
  }

  bool allDummies(const Row& row) const {
    return std::all_of(row.cells.begin(), row.cells.end(),
                       [&](const Cell& c) { return types_[c.symbol] == SymbolType::Dummy; });
  }

  // Phase one for a row with no subject: minimise an artificial copy of it. A failure
  // takes the row out again, so the tableau holds what it held before the call.
  bool addWithArtificialVariable(const Row& row) {
    Symbol art = newSymbol(SymbolType::Slack);
    insertRow(art, row);
    artificial_ = std::make_unique<Row>(row);
    bool bounded = static_cast<bool>(optimize(*artificial_));
    bool success = bounded && nearZero(artificial_->constant);
    artificial_.reset();
    if (!success) {
      eliminate(art);
      (void)optimize(objective_);
      return false;
    }
    if (rows_[art]) {
      Row artRow = takeRow(art);
      if (artRow.cells.empty()) return true;
      Symbol entering = kNone;
      for (const Cell& cell : artRow.cells) {
        if (types_[cell.symbol] == SymbolType::Slack || types_[cell.symbol] == SymbolType::Error) {
          entering = cell.symbol;
          break;
        }
      }
      if (entering == kNone) return false;  // `art = dummies`: already taken out above
      solveFor(artRow, art, entering);
      substitute(entering, artRow);
      insertRow(entering, std::move(artRow));
    }
    for (Symbol basic : liveColumn(art)) {
      Row& target = *rows_[basic];
      target.cells.erase(target.find(art));
    }
    clearColumn(art);
    if (auto it = objective_.find(art); it != objective_.cells.end()) objective_.cells.erase(it);
    return true;
  }

  Status optimize(Row& objective) {
    for (;;) {
      Symbol entering = kNone;
      for (const Cell& cell : objective.cells) {
        if (types_[cell.symbol] != SymbolType::Dummy && cell.coefficient < 0.0) {
          entering = cell.symbol;
          break;
        }
      }
      if (entering == kNone) return ok();
      Symbol leaving = kNone;
      double best = std::numeric_limits<double>::max();
      for (Symbol basic : liveColumn(entering)) {
        if (types_[basic] == SymbolType::External) continue;
        const Row& row = *rows_[basic];
        double coefficient = row.coefficientFor(entering);
        if (coefficient >= 0.0) continue;
        double ratio = -row.constant / coefficient;
        if (ratio < best || (ratio == best && basic < leaving)) {
          best = ratio;
          leaving = basic;
        }
      }
      if (leaving == kNone) {
        // The objective is a sum of non-negative errors, so no direction lowers it for
        // ever: a negative coefficient with nothing to stop it is what is left of a zero
        // after weights a trillion apart were added and taken away. It goes; anything
        // larger is a fault.
        auto it = objective.find(entering);
        if (it == objective.cells.end() || std::fabs(it->coefficient) > roundingScale(objective)) {
          return makeError(ConstraintsError::Internal, "the objective is unbounded");
        }
        objective.cells.erase(it);
        continue;
      }
      pivot(leaving, entering);
    }
  }

  // What rounding can leave in a row as large as this one's coefficients.
  static double roundingScale(const Row& row) {
    double largest = 1.0;
    for (const Cell& cell : row.cells) largest = std::max(largest, std::fabs(cell.coefficient));
    return largest * kRoundOff;
  }

  Status dualOptimize() {
    while (!infeasible_.empty()) {
      Symbol leaving = infeasible_.back();
      infeasible_.pop_back();
      const Row* row = rows_[leaving].get();
      if (!row || nearZero(row->constant) || row->constant >= 0.0) continue;
      Symbol entering = kNone;
      double best = std::numeric_limits<double>::max();
      for (const Cell& cell : row->cells) {
        if (cell.coefficient <= 0.0 || types_[cell.symbol] == SymbolType::Dummy) continue;
        double ratio = objective_.coefficientFor(cell.symbol) / cell.coefficient;
        if (ratio < best) {
          best = ratio;
          entering = cell.symbol;
        }
      }
      if (entering == kNone) {
        infeasible_.clear();
        return makeError(ConstraintsError::Internal, "the dual optimisation found no entering symbol");
      }
      pivot(leaving, entering);
    }
    return ok();
  }

  void pivot(Symbol leaving, Symbol entering) {
    Row row = takeRow(leaving);
    solveFor(row, leaving, entering);
    substitute(entering, row);
    insertRow(entering, std::move(row));
  }

  // The row to pivot a marker into before its constraint leaves: the one that keeps every
  // constant non-negative, preferring restricted rows; ties go to the oldest row.
  Symbol markerLeavingRow(Symbol marker) {
    double r1 = std::numeric_limits<double>::max();
    double r2 = r1;
    Symbol first = kNone, second = kNone, third = kNone;
    for (Symbol basic : liveColumn(marker)) {
      const Row& row = *rows_[basic];
      double c = row.coefficientFor(marker);
      if (types_[basic] == SymbolType::External) {
        third = std::max(third, basic);
      } else if (c < 0.0) {
        double r = -row.constant / c;
        if (r < r1 || (r == r1 && basic < first)) {
          r1 = r;
          first = basic;
        }
      } else {
        double r = row.constant / c;
        if (r < r2 || (r == r2 && basic < second)) {
          r2 = r;
          second = basic;
        }
      }
    }
    return first != kNone ? first : second != kNone ? second : third;
  }

  std::vector<SymbolType> types_;
  std::vector<std::unique_ptr<Row>> rows_;  // by symbol: its row when basic
  std::vector<std::vector<ColumnEntry>> columns_;
  Row objective_;
  std::unique_ptr<Row> artificial_;
  std::vector<Symbol> infeasible_;
  std::vector<Cell> merged_;
  std::vector<std::uint32_t> stamps_;  // by basic symbol: the last compaction that kept it
  std::uint32_t epoch_ = 0;
  std::vector<std::uint32_t> generations_;  // by basic symbol: set when its row entered
  std::uint32_t generation_ = 0;
  std::vector<std::uint8_t> cancelled_;  // by symbol: a row lost it since its column's last full check
  std::vector<Symbol> live_;
  std::unordered_map<const void*, VariableEntry> variables_;
  std::unordered_map<const void*, ConstraintEntry> constraints_;
  std::unordered_map<const void*, EditEntry> edits_;
};

Solver::Solver() : impl_(std::make_unique<Impl>()) {}
Solver::~Solver() = default;
Solver::Solver(Solver&&) noexcept = default;
Solver& Solver::operator=(Solver&&) noexcept = default;

Status Solver::addConstraint(const Constraint& constraint) { return impl_->addConstraint(constraint); }
Status Solver::removeConstraint(const Constraint& constraint) { return impl_->removeConstraint(constraint); }
bool Solver::hasConstraint(const Constraint& constraint) const { return impl_->hasConstraint(constraint); }
Status Solver::addEditVariable(const Variable& variable, Strength strength) {
  return impl_->addEditVariable(variable, strength);
}
Status Solver::removeEditVariable(const Variable& variable) { return impl_->removeEditVariable(variable); }
bool Solver::hasEditVariable(const Variable& variable) const { return impl_->hasEditVariable(variable); }
Status Solver::suggestValue(const Variable& variable, double value) {
  return impl_->suggestValue(variable, value);
}
bool Solver::hasAmbiguousValue(const Variable& variable) const { return impl_->hasAmbiguousValue(variable); }

void Solver::updateVariables() { impl_->updateVariables(); }
void Solver::reset() { impl_->reset(); }

}  // namespace platform::constraints
