// A screen of 2,000 layout constraints: rows of four views, each pinned to its
// neighbours and the first and last to the screen's edges, with preferred sizes at weak
// and medium priority and equal widths at strong, then a few window-size suggestions.
// kiwi_screen.py beside this file builds the same system for the reference solver; both
// print the same checksum of the solution.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/constraints/Solver.h"

namespace {

using namespace platform::constraints;

constexpr int kConstraints = 2000;
constexpr int kViewsPerRow = 4;
constexpr double kSuggestions[][2] = {{375, 812}, {414, 896}, {320, 568}, {768, 1024}, {390, 844}};

struct Screen {
  Variable width{"width"}, height{"height"};
  std::vector<Variable> variables;
  std::vector<Constraint> constraints;
};

struct View {
  Variable left, top, width, height;
};

Screen makeScreen() {
  Screen s;
  View previousRowFirst;
  bool haveRow = false;
  for (int row = 0; static_cast<int>(s.constraints.size()) < kConstraints; ++row) {
    View first, previous;
    for (int i = 0; i < kViewsPerRow; ++i) {
      View v;
      for (Variable* var : {&v.left, &v.top, &v.width, &v.height}) s.variables.push_back(*var);
      auto& c = s.constraints;
      c.push_back(i == 0 ? v.left == 16 : v.left == previous.left + previous.width + 8);
      if (i == 0) {
        c.push_back(haveRow ? v.top == previousRowFirst.top + previousRowFirst.height + 8 : v.top == 20);
      } else {
        c.push_back(v.top == first.top);
      }
      c.push_back(v.width >= 24);
      c.push_back((v.width == 60 + (i % 3) * 10) | Strength::weak);
      c.push_back((v.height == 44 + (row % 3) * 4) | Strength::medium);
      c.push_back(v.height >= 30);
      if (i > 0) c.push_back((v.width == first.width) | (row % 2 ? Strength::strong : Strength(600)));
      if (i == kViewsPerRow - 1) c.push_back(v.left + v.width == s.width - 16);
      if (i == 0) first = v;
      previous = v;
    }
    previousRowFirst = first;
    haveRow = true;
  }
  s.constraints.erase(s.constraints.begin() + kConstraints, s.constraints.end());
  s.constraints.push_back((previousRowFirst.top + previousRowFirst.height <= s.height - 20) | Strength::weak);
  return s;
}

void check(const platform::Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().description().c_str());
    std::abort();
  }
}

void solve(Solver& solver, const Screen& s) {
  for (const Constraint& c : s.constraints) check(solver.addConstraint(c));
  check(solver.addEditVariable(s.width, Strength::strong));
  check(solver.addEditVariable(s.height, Strength::strong));
  for (const auto& size : kSuggestions) {
    check(solver.suggestValue(s.width, size[0]));
    check(solver.suggestValue(s.height, size[1]));
    solver.updateVariables();
  }
}

double checksum(const Screen& s) {
  double sum = 0;
  for (const Variable& v : s.variables) sum += v.value();
  return sum;
}

// Everything a screen costs: the constraints added one by one, then the suggestions.
void BM_SolveScreen(benchmark::State& state) {
  Screen s = makeScreen();
  for (auto _ : state) {
    Solver solver;
    solve(solver, s);
    benchmark::DoNotOptimize(s.width.value());
  }
  state.counters["checksum"] = checksum(s);
  state.counters["constraints"] = static_cast<double>(s.constraints.size());
}
BENCHMARK(BM_SolveScreen)->Unit(benchmark::kMillisecond);

// A resize of the solved screen: two suggestions and reading the solution back.
void BM_ResizeScreen(benchmark::State& state) {
  Screen s = makeScreen();
  Solver solver;
  solve(solver, s);
  int step = 0;
  for (auto _ : state) {
    const auto& size = kSuggestions[step++ % 5];
    check(solver.suggestValue(s.width, size[0]));
    check(solver.suggestValue(s.height, size[1]));
    solver.updateVariables();
  }
}
BENCHMARK(BM_ResizeScreen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
