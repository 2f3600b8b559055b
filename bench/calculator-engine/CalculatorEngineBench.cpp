// A 20,000-key script through the calculator model, beside the evaluator's entry point
// called directly on the same expression texts the model sent it (recorded in a first pass).
//
// Each iteration runs both, one after the other, in alternating order: the script through a
// fresh model (delegate notified of every change), then the bare calls. The iteration time
// is the model's; "bare_ms" and "model_ms" are the medians of the two and "ratio" the one
// over the other (the goal: at most 1.5). "expressions" is how many texts the script
// evaluates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/calculator/engine/CalculatorModel.h"
#include "apps/calculator/engine/Evaluation.h"

namespace {

using calculator::CalculatorButton;
using B = CalculatorButton;

constexpr std::size_t kScriptKeys = 20000;

class CountingDelegate : public calculator::CalculatorModelDelegate {
 public:
  void didUpdateDisplayValue(calculator::CalculatorModel&, const calculator::DisplayValue& v, bool) override {
    length += v.value.size();
  }
  void didUpdateActiveState(calculator::CalculatorModel&, bool, CalculatorButton) override { ++faces; }
  void didUpdateAlternate(calculator::CalculatorModel&, bool, CalculatorButton) override { ++faces; }
  std::size_t length = 0, faces = 0;
};

// What a user types: numbers, the four operators with powers, groups, functions, memory and
// equals, drawn from a fixed sequence so every run presses the same keys.
std::vector<CalculatorButton> makeScript() {
  std::uint64_t seed = 0x5eed;
  auto next = [&](std::uint64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % bound;
  };
  const B operators[] = {B::Add, B::Subtract, B::Multiply, B::Divide, B::Power};
  const B functions[] = {B::Square, B::SquareRoot, B::Sine, B::Cosine, B::LogarithmNatural, B::Reciprocal,
                         B::Percent, B::Invert, B::MemoryAdd, B::Exponential};
  std::vector<B> script;
  while (script.size() < kScriptKeys) {
    std::uint64_t digits = 1 + next(4);
    for (std::uint64_t i = 0; i < digits; ++i) script.push_back(static_cast<B>(calculator::rawValue(B::Digit1) + next(9)));
    if (next(4) == 0) {
      script.push_back(B::Decimal);
      script.push_back(static_cast<B>(calculator::rawValue(B::Digit0) + next(10)));
    }
    switch (next(8)) {
      case 0: script.push_back(functions[next(std::size(functions))]); break;
      case 1: script.push_back(B::OpenParenthesis); break;
      case 2: script.push_back(B::CloseParenthesis); break;
      case 3: script.push_back(B::Equals); break;
      default: break;
    }
    script.push_back(operators[next(std::size(operators))]);
    if (next(16) == 0) {
      script.push_back(B::Digit2);
      script.push_back(B::Equals);
      script.push_back(B::AllClear);
      script.push_back(B::AllClear);
    }
  }
  script.resize(kScriptKeys);
  return script;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ModelScriptBesideBareEvaluator(benchmark::State& state) {
  ::setenv(calculator::kEvaluatorPathVariable, CALCULATOR_BENCH_EVALUATOR, 1);
  const auto script = makeScript();
  std::vector<std::string> texts;
  {
    platform::UserDefaults unused;
    calculator::CalculatorModel model(unused);
    model.maximumDigitCount = 9;
    calculator::setExpressionRecorder(&texts);
    for (auto key : script) model.buttonPressed(key);
    calculator::setExpressionRecorder(nullptr);
  }
  const calculator::EvaluatorEntry entry = calculator::evaluatorEntry();

  auto runModel = [&] {
    platform::UserDefaults unused;
    calculator::CalculatorModel model(unused);
    CountingDelegate delegate;
    model.delegate = &delegate;
    model.maximumDigitCount = 9;
    for (auto key : script) model.buttonPressed(key);
    benchmark::DoNotOptimize(delegate.length);
  };
  auto runBare = [&] {
    char answer[calculator::kEvaluatorAnswerLength + 1];
    int ok = 0;
    for (const auto& text : texts) ok += entry(text.c_str(), calculator::kEvaluatorAnswerLength, 1, answer);
    benchmark::DoNotOptimize(ok);
  };

  std::vector<double> bare, modelTimes;
  bool modelFirst = true;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    double modelMs = 0, bareMs = 0;
    for (int half = 0; half < 2; ++half) {
      bool doModel = (half == 0) == modelFirst;
      auto start = Clock::now();
      if (doModel) runModel(); else runBare();
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      (doModel ? modelMs : bareMs) = ms;
    }
    modelFirst = !modelFirst;
    bare.push_back(bareMs);
    modelTimes.push_back(modelMs);
    state.SetIterationTime(modelMs / 1000.0);
  }
  state.counters["bare_ms"] = median(bare);
  state.counters["model_ms"] = median(modelTimes);
  state.counters["ratio"] = median(bare) > 0 ? median(modelTimes) / median(bare) : 0;
  state.counters["expressions"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_ModelScriptBesideBareEvaluator)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
