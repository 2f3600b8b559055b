// A 20,000-key script through the calculator model, beside MPFR called directly on the same
// expression texts the model sent its evaluator (recorded in a first pass): a bare
// recursive-descent reading of each text straight into MPFR's functions at the same 128
// bits, and the answer written as %.17g from MPFR's 17 decimal digits.
//
// Each iteration runs the model and the bare MPFR work, one after the other in alternating
// order, and then the evaluator's entry point on the same texts. The iteration time is the
// model's; "bare_ms", "model_ms" and "evaluator_ms" are the medians, "ratio" the median over
// the rounds of the model's time over the bare MPFR work's in the same round (the goal: at
// most 1.5), "evaluator_ratio" the same of the entry point's, and "ratio_to_evaluator" the
// model's median over the entry point's. A round's two halves run side by side, so a load
// that comes and goes on a shared machine weighs on both. "expressions" is how many texts the script evaluates and
// "answers_agree" how many of them the bare work and the entry point answer alike.
#include <benchmark/benchmark.h>
#include <mpfr.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

// MPFR called directly on one text of the evaluator's language: the plain arithmetic the
// text asks for and an answer a double holds (no cancellation rule, no exact degree
// multiples).
class BareMpfr {
 public:
  static constexpr mpfr_prec_t kPrecision = 128;
  static constexpr int kDepth = 64;  // the values a text's nesting can hold at once

  BareMpfr() {
    for (auto& v : stack_) mpfr_init2(v, kPrecision);
    mpfr_init2(pi_, kPrecision);
    mpfr_const_pi(pi_, MPFR_RNDN);
    mpfr_init2(largest_, kPrecision);
    mpfr_set_d(largest_, DBL_MAX, MPFR_RNDN);
    mpfr_init2(smallest_, kPrecision);
    mpfr_set_d(smallest_, DBL_MIN, MPFR_RNDN);
  }
  ~BareMpfr() {
    for (auto& v : stack_) mpfr_clear(v);
    mpfr_clear(pi_);
    mpfr_clear(largest_);
    mpfr_clear(smallest_);
  }
  BareMpfr(const BareMpfr&) = delete;
  BareMpfr& operator=(const BareMpfr&) = delete;

  // Non-zero with the answer written, as the entry point answers.
  int evaluate(const char* text, int maxLength, char* answer) {
    p_ = text;
    top_ = 0;
    answer[0] = '\0';
    if (!expression() || (skip(), *p_ != '\0') || !mpfr_number_p(stack_[0])) return 0;
    // The answer reads back as a double, as the calculator takes it.
    if (mpfr_cmpabs(stack_[0], largest_) > 0) return 0;
    if (mpfr_cmpabs(stack_[0], smallest_) < 0) mpfr_set_zero(stack_[0], 1);
    return write(stack_[0], maxLength, answer);
  }

 private:
  void skip() {
    while (*p_ == ' ' || *p_ == '\t') ++p_;
  }
  bool take(char c) {
    skip();
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  // A fresh value on the stack, or nothing when the text nests too deep.
  mpfr_ptr push() { return top_ < kDepth ? stack_[top_++] : nullptr; }

  bool expression() {
    if (!term()) return false;
    for (;;) {
      skip();
      const char c = *p_;
      if (c != '+' && c != '-') return true;
      ++p_;
      if (!term()) return false;
      --top_;
      (c == '+' ? mpfr_add : mpfr_sub)(stack_[top_ - 1], stack_[top_ - 1], stack_[top_], MPFR_RNDN);
    }
  }
  bool term() {
    if (!unary()) return false;
    for (;;) {
      skip();
      const char c = *p_;
      if (c != '*' && c != '/') return true;
      ++p_;
      if (!unary()) return false;
      --top_;
      if (c == '/' && mpfr_zero_p(stack_[top_])) return false;
      (c == '*' ? mpfr_mul : mpfr_div)(stack_[top_ - 1], stack_[top_ - 1], stack_[top_], MPFR_RNDN);
    }
  }
  bool unary() {
    if (take('-')) {
      if (!unary()) return false;
      mpfr_neg(stack_[top_ - 1], stack_[top_ - 1], MPFR_RNDN);
      return true;
    }
    if (!primary()) return false;
    while (take('!')) {
      mpfr_ptr x = stack_[top_ - 1];
      if (mpfr_sgn(x) < 0 || mpfr_cmp_ui(x, 170) > 0) return false;
      if (mpfr_integer_p(x)) {
        mpfr_fac_ui(x, mpfr_get_ui(x, MPFR_RNDN), MPFR_RNDN);
      } else {
        mpfr_add_ui(x, x, 1, MPFR_RNDN);
        mpfr_gamma(x, x, MPFR_RNDN);
      }
    }
    return true;
  }
  bool primary() {
    skip();
    if (*p_ == '(') {
      ++p_;
      return expression() && take(')');
    }
    if ((*p_ >= '0' && *p_ <= '9') || *p_ == '.') {
      mpfr_ptr x = push();
      if (x == nullptr) return false;
      char* end = nullptr;
      mpfr_strtofr(x, p_, &end, 10, MPFR_RNDN);
      if (end == p_) return false;
      p_ = end;
      return true;
    }
    const char* start = p_;
    while ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z')) ++p_;
    const std::string_view name(start, static_cast<std::size_t>(p_ - start));
    if (name.empty()) return false;
    if (name == "pi") {
      mpfr_ptr x = push();
      if (x == nullptr) return false;
      mpfr_set(x, pi_, MPFR_RNDN);
      return true;
    }
    if (!take('(') || !expression()) return false;
    if (name == "pow") {
      if (!take(',') || !expression() || !take(')')) return false;
      --top_;
      mpfr_pow(stack_[top_ - 1], stack_[top_ - 1], stack_[top_], MPFR_RNDN);
      return true;
    }
    if (!take(')')) return false;
    return apply(name, stack_[top_ - 1]);
  }
  // %.17g of the value from its 17 decimal digits, rounded once from the 128 bits.
  static int write(mpfr_srcptr x, int maxLength, char* answer) {
    if (mpfr_zero_p(x)) return maxLength >= 1 ? (std::strcpy(answer, "0"), 1) : 0;
    char digits[24];
    mpfr_exp_t point = 0;
    if (mpfr_get_str(digits, &point, 10, 17, x, MPFR_RNDN) == nullptr) return 0;
    const char* d = digits;
    char out[64];
    int n = 0;
    if (*d == '-') out[n++] = *d++;
    int count = static_cast<int>(std::strlen(d));
    while (count > 1 && d[count - 1] == '0') --count;
    const long e = point - 1;
    if (e < -4 || e >= 17) {
      out[n++] = d[0];
      if (count > 1) {
        out[n++] = '.';
        for (int i = 1; i < count; ++i) out[n++] = d[i];
      }
      n += std::snprintf(out + n, sizeof out - static_cast<std::size_t>(n), "e%c%02ld", e < 0 ? '-' : '+', e < 0 ? -e : e);
    } else if (point <= 0) {
      out[n++] = '0';
      out[n++] = '.';
      for (long i = 0; i < -point; ++i) out[n++] = '0';
      for (int i = 0; i < count; ++i) out[n++] = d[i];
    } else {
      for (long i = 0; i < point; ++i) out[n++] = i < count ? d[i] : '0';
      if (point < count) {
        out[n++] = '.';
        for (int i = static_cast<int>(point); i < count; ++i) out[n++] = d[i];
      }
    }
    if (n > maxLength) return 0;
    std::memcpy(answer, out, static_cast<std::size_t>(n));
    answer[n] = '\0';
    return 1;
  }

  bool apply(std::string_view name, mpfr_ptr x) {
    using Fn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    static constexpr std::pair<std::string_view, Fn> kFunctions[] = {
        {"exp", mpfr_exp},     {"ln", mpfr_log},      {"log", mpfr_log10},   {"sqrt", mpfr_sqrt},
        {"sin", mpfr_sin},     {"cos", mpfr_cos},     {"tan", mpfr_tan},     {"asin", mpfr_asin},
        {"acos", mpfr_acos},   {"atan", mpfr_atan},   {"sinh", mpfr_sinh},   {"cosh", mpfr_cosh},
        {"tanh", mpfr_tanh},   {"asinh", mpfr_asinh}, {"acosh", mpfr_acosh}, {"atanh", mpfr_atanh}};
    for (const auto& [known, fn] : kFunctions) {
      if (known == name) {
        fn(x, x, MPFR_RNDN);
        return true;
      }
    }
    // The degree forms: the argument or the answer scaled by pi / 180.
    if (name.size() < 2 || name.back() != 'd') return false;
    const std::string_view radians = name.substr(0, name.size() - 1);
    const bool inverse = radians[0] == 'a';
    if (!inverse) {
      mpfr_mul(x, x, pi_, MPFR_RNDN);
      mpfr_div_ui(x, x, 180, MPFR_RNDN);
    }
    if (!apply(radians, x)) return false;
    if (inverse) {
      mpfr_mul_ui(x, x, 180, MPFR_RNDN);
      mpfr_div(x, x, pi_, MPFR_RNDN);
    }
    return true;
  }

  mpfr_t stack_[kDepth];
  mpfr_t pi_, largest_, smallest_;
  const char* p_ = nullptr;
  int top_ = 0;
};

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
  BareMpfr mpfr;
  auto runBare = [&] {
    char answer[calculator::kEvaluatorAnswerLength + 1];
    int ok = 0;
    for (const auto& text : texts) ok += mpfr.evaluate(text.c_str(), calculator::kEvaluatorAnswerLength, answer);
    benchmark::DoNotOptimize(ok);
  };
  auto runEvaluator = [&] {
    char answer[calculator::kEvaluatorAnswerLength + 1];
    int ok = 0;
    for (const auto& text : texts) ok += entry(text.c_str(), calculator::kEvaluatorAnswerLength, 1, answer);
    benchmark::DoNotOptimize(ok);
  };
  std::size_t agree = 0;
  for (const auto& text : texts) {
    char bareAnswer[calculator::kEvaluatorAnswerLength + 1], answer[calculator::kEvaluatorAnswerLength + 1];
    const int bareOk = mpfr.evaluate(text.c_str(), calculator::kEvaluatorAnswerLength, bareAnswer);
    const int ok = entry(text.c_str(), calculator::kEvaluatorAnswerLength, 1, answer);
    if ((bareOk != 0) == (ok != 0) && (!ok || std::strcmp(bareAnswer, answer) == 0)) ++agree;
  }

  std::vector<double> bare, modelTimes, evaluatorTimes, ratios, evaluatorRatios;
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
    const auto start = Clock::now();
    runEvaluator();
    evaluatorTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    bare.push_back(bareMs);
    if (bareMs > 0) {
      ratios.push_back(modelMs / bareMs);
      evaluatorRatios.push_back(evaluatorTimes.back() / bareMs);
    }
    modelTimes.push_back(modelMs);
    state.SetIterationTime(modelMs / 1000.0);
  }
  state.counters["bare_ms"] = median(bare);
  state.counters["model_ms"] = median(modelTimes);
  state.counters["evaluator_ms"] = median(evaluatorTimes);
  state.counters["ratio"] = median(ratios);
  state.counters["evaluator_ratio"] = median(evaluatorRatios);
  state.counters["ratio_to_evaluator"] = median(evaluatorTimes) > 0 ? median(modelTimes) / median(evaluatorTimes) : 0;
  state.counters["expressions"] = static_cast<double>(texts.size());
  state.counters["answers_agree"] = static_cast<double>(agree);
}
BENCHMARK(BM_ModelScriptBesideBareEvaluator)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
