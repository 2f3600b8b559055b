/*
 * Loads the evaluator library at run time and checks its answers character for character, as a
 * calling program would see them. The tests go through one helper that passes an expression to the
 * entry point, watches the bytes past the answer's end and turns a failure into an empty optional.
 * The settings tests change the environment of the whole process, so they unset what they set
 * before they end.
 */
#include "platform/calculate/Evaluator.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::calculate::EntryPoint;

// The evaluator is used the way programs use it: opened by path, its entry looked up.
EntryPoint entry() {
  // A static local is set up once, at the first call, so the tests share one loaded library and
  // one looked-up function.
  static EntryPoint found = [] {
    void* handle = dlopen(CALCULATE_EVALUATOR_PATH, RTLD_NOW);
    // EXPECT records a failure but lets the run go on, so the lookup below still happens.
    EXPECT_NE(handle, nullptr) << dlerror();
    return reinterpret_cast<EntryPoint>(dlsym(handle, platform::calculate::kEntryPointName));
  }();
  return found;
}

// Returns nullopt when the entry point reports failure, otherwise the text up to the zero byte.
// `maxLength` leaves out the zero byte, as the entry point counts it.
std::optional<std::string> evaluate(const char* expression, int maxLength = 100) {
  // Guard bytes after the told size catch a write beyond it.
  std::vector<char> buffer(static_cast<std::size_t>(maxLength) + 1 + 16, '#');
  int ok = entry()(expression, maxLength, 1, buffer.data());
  // The answer may fill maxLength + 1 bytes, so with 100 the guard is bytes 101 to 116.
  for (std::size_t i = static_cast<std::size_t>(maxLength) + 1; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], '#') << "written beyond the answer's size for " << expression;
  }
  if (!ok) return std::nullopt;
  return std::string(buffer.data());
}

// Answers are compared as text, not as numbers, so a trailing zero or another exponent form fails
// too.
TEST(EvaluatorTest, AnswersTheEnginesForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"(2)+(3)", "5"},
      {"(-5)+(3)", "-2"},
      {"(2)*(3.5)", "7"},
      {"(1)/(3)", "0.33333333333333333"},
      {"(2)/(3)", "0.66666666666666667"},
      {"(0.1)+(0.2)", "0.3"},
      {"((0.1)+(0.2))-(0.3)", "0"},
      {"(10 / 100) * 200", "20"},
      {"pow(7, 2)", "49"},
      {"pow(2,0.5)", "1.414213562373095"},
      {"pow(-2,3)", "-8"},
      {"-pow(8,(1.0/3))", "-2"},
      {"pow(10,3)*(2)", "2000"},
      {"log(8)/log(2)", "3"},
      {"log(100)/log(10)", "2"},
      {"ln(1)", "0"},
      {"exp(1)", "2.7182818284590452"},
      {"pi", "3.1415926535897932"},
      {"sind(30)", "0.5"},
      {"sind(22.5)", "0.38268343236508977"},
      {"tand(-0.5)", "-0.0087268677907587893"},
      {"sind(180)", "0"},
      {"cosd(90)", "0"},
      {"cosd(-180)", "-1"},
      {"tand(45)", "1"},
      {"asind(0.5)", "30"},
      {"atand(1)", "45"},
      {"sin(0)", "0"},
      {"sinh(0)", "0"},
      {"acosh(1)", "0"},
      {"5!", "120"},
      {"0!", "1"},
      {"170!", "7.257415615307999e+306"},
      {"pow(10,20)", "1e+20"},
      {"pow(10,-5)", "1e-05"}, {"pow(2,-20)", "9.5367431640625e-07"},
      {"(0.0001)*(1)", "0.0001"},
      {"(1.2345678901234567e+25)*(1)", "1.2345678901234567e+25"},
      {" ( 2 ) + ( 3 ) ", "5"},
      {"(5.)+(1)", "6"},
      {"(.5)+(1)", "1.5"},
      {"--3", "3"},
  };
  for (auto [expression, expected] : cases) EXPECT_EQ(evaluate(expression), std::optional<std::string>(expected)) << expression;
}

// "1)*0+(7" has as many opening as closing brackets but in the wrong order; wrapped in one more
// pair it would read as valid, so counting brackets is not enough.
TEST(EvaluatorTest, FailsWhatItCannotReadOrAnswer) {
  for (const char* expression :
       {"", "NaN", "nan", "inf", "(1)/(0)", "ln(-1)", "asin(2)", "pow(-8,(1.0/3))", "pow(0,-1)", "171!", "(-1)!",
        "1e999", "0x10", "(2)+", "2 3", "foo(1)", "pi(1)", "sind", "tand(90)", "pow(1)", "(1", "1)", "1)*0+(7",
        "pow(10,400)", "\xd9\xa3", "2e"}) {
    EXPECT_EQ(evaluate(expression), std::nullopt) << expression;
  }
  // Nesting without end is refused, not followed down the stack.
  std::string deep(100000, '(');
  EXPECT_EQ(evaluate(deep.c_str()), std::nullopt);
  std::string minus(100000, '-');
  minus += "1";
  EXPECT_EQ(evaluate(minus.c_str()), std::nullopt);
}

// "0.33333333333333333" is 2 characters plus 17 digits, 19 in all: a size of 19 just holds it and
// 18 must fail rather than cut it short.
TEST(EvaluatorTest, KeepsToTheToldSize) {
  EXPECT_EQ(evaluate("(1)/(3)", 19), std::optional<std::string>("0.33333333333333333"));
  EXPECT_EQ(evaluate("(1)/(3)", 18), std::nullopt);
  EXPECT_EQ(evaluate("(1)/(3)", 0), std::nullopt);
  // With a size of 0 the one byte is still written, as the terminator.
  char one[1] = {'#'};
  EXPECT_EQ(entry()("(1)+(1)", 0, 1, one), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST(EvaluatorTest, SettingsFailOrLagEveryAnswer) {
  ::setenv("CALCULATE_FAIL", "1", 1);
  EXPECT_EQ(evaluate("(2)+(3)"), std::nullopt);
  ::unsetenv("CALCULATE_FAIL");
  ::setenv("CALCULATE_LAG_MS", "2", 1);
  EXPECT_EQ(evaluate("(2)+(3)"), std::optional<std::string>("5"));
  ::unsetenv("CALCULATE_LAG_MS");
}

// Each change to the environment holds from the next call, however the settings are kept
// between calls, and on a thread that has not called before.
TEST(EvaluatorTest, SettingsFollowEveryChangeOfTheEnvironment) {
  struct Step {
    const char* name;
    const char* value;  // null: unset
    bool answers;
  };
  // The steps build on each other: setting the unrelated variable leaves CALCULATE_FAIL at "1", so
  // that step still expects failure. "0" and an empty value both count as not failing.
  const Step steps[] = {
      {"CALCULATE_FAIL", "1", false},      {"CALCULATE_FAIL", "1", false},
      {"CALCULATE_TEST_OTHER", "x", false}, {"CALCULATE_FAIL", "0", true},
      {"CALCULATE_FAIL", "", true},        {"CALCULATE_FAIL", "1", false},
      {"CALCULATE_TEST_OTHER", nullptr, false}, {"CALCULATE_FAIL", nullptr, true},
  };
  for (const auto& step : steps) {
    if (step.value != nullptr) {
      ::setenv(step.name, step.value, 1);
    } else {
      ::unsetenv(step.name);
    }
    const std::string label = std::string(step.name) + "=" + (step.value != nullptr ? step.value : "(unset)");
    const auto expected = step.answers ? std::optional<std::string>("5") : std::nullopt;
    EXPECT_EQ(evaluate("(2)+(3)"), expected) << label;
    EXPECT_EQ(evaluate("(2)+(3)"), expected) << label << ", asked again";
  }

  ::setenv("CALCULATE_FAIL", "1", 1);
  // Starts with a value, so a thread that never stored its result would not pass for a failed
  // answer.
  std::optional<std::string> onAnotherThread = std::string("unset");
  std::thread([&] { onAnotherThread = evaluate("(2)+(3)"); }).join();
  ::unsetenv("CALCULATE_FAIL");
  EXPECT_EQ(onAnotherThread, std::nullopt);
  EXPECT_EQ(evaluate("(2)+(3)"), std::optional<std::string>("5"));
}

}  // namespace
