/*
 * Checks the expression text an operation sends to the evaluator and the answers that come back.
 * sent() records the expressions of one calculatorEvaluateOperator call; the other tests pass text
 * straight to calculatorEvaluateExpression, in its C++ and its char* form. Unusable text answers
 * "NaN" and an absent one "Error", but a missing evaluator library ends the process.
 */
#include "apps/calculator/engine/Evaluation.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/calculator/engine/tests/EngineTestSupport.h"

namespace calculator {
namespace {

class EvaluationTest : public testing::EngineTest {
 protected:
  // The expressions one operation handed to the evaluator.
  std::vector<std::string> sent(const Operator& op, const char* left, const char* right, std::string* answer = nullptr) {
    std::vector<std::string> recorded;
    setExpressionRecorder(&recorded);
    std::string result = calculatorEvaluateOperator(op, left, right);
    // Detached before returning, since the recorder points at a vector local to this call.
    setExpressionRecorder(nullptr);
    if (answer != nullptr) *answer = result;
    return recorded;
  }
};

TEST_F(EvaluationTest, OperatorTemplates) {
  using V = std::vector<std::string>;
  EXPECT_EQ(sent(BinaryOperator::Add, "-5", "3"), V{"(-5)+(3)"});
  EXPECT_EQ(sent(BinaryOperator::Subtract, "1", "2"), V{"(1)-(2)"});
  EXPECT_EQ(sent(BinaryOperator::Multiply, "1", "2"), V{"(1)*(2)"});
  EXPECT_EQ(sent(BinaryOperator::Divide, "1", "2"), V{"(1)/(2)"});
  // Exponent is left times 10 to the right, 2 * 10^3 here, so the right operand goes into the
  // power. ReversePower below also puts the right operand first.
  EXPECT_EQ(sent(BinaryOperator::Exponent, "2", "3"), V{"pow(10,3)*(2)"});
  EXPECT_EQ(sent(BinaryOperator::ReversePower, "2", "3"), V{"pow(3,2)"});
  EXPECT_EQ(sent(BinaryOperator::Logarithm, "8", "2"), V{"log(8)/log(2)"});
  EXPECT_EQ(sent(BinaryOperator::Power, "7", "2"), V{"pow(7, 2)"});
  EXPECT_EQ(sent(UnaryOperator::Negative, "7", "2"), V{""});
}

TEST_F(EvaluationTest, RootsOfNegativeNumbersAndNearIntegers) {
  std::string answer;
  // An odd whole root of a negative number is taken of the positive one and negated, because pow
  // gives NaN for a negative base with a fractional exponent. The root is judged by its text:
  // "3.0" and the even 2 keep the plain form.
  EXPECT_EQ(sent(BinaryOperator::Root, "-8", "3", &answer).front(), "-pow(8,(1.0/3))");
  EXPECT_EQ(answer, "-2");
  EXPECT_EQ(sent(BinaryOperator::Root, "-8", "3.0").front(), "pow(-8,(1.0/3.0))");
  EXPECT_EQ(sent(BinaryOperator::Root, "-8", "2", &answer).front(), "pow(-8,(1.0/2))");
  EXPECT_EQ(answer, "NaN");
  EXPECT_EQ(sent(BinaryOperator::Root, "-8", "-3").front(), "-pow(8,(1.0/-3))");
  // A root answer near an integer is that integer when its power gives the operand back.
  auto steps = sent(BinaryOperator::Root, "2", "2", &answer);
  EXPECT_EQ(answer, "1.414213562373095");
  EXPECT_EQ(steps.size(), 1u);
  steps = sent(BinaryOperator::Root, "0.001", "3", &answer);
  EXPECT_EQ(answer, "0.1");
}

TEST_F(EvaluationTest, TextsTheEvaluatorCannotTakeAreNaN) {
  EXPECT_EQ(calculatorEvaluateExpression("pi"), "3.1415926535897932");
  EXPECT_EQ(calculatorEvaluateExpression(std::nullopt), "Error");
  EXPECT_EQ(calculatorEvaluateExpression("(\xd9\xa3)+(1)"), "NaN");
  // The explicit length keeps the embedded zero byte and what follows it; a plain C string would
  // end after the 1.
  EXPECT_EQ(calculatorEvaluateExpression(std::string_view("1\0+1", 4)), "NaN");
  EXPECT_EQ(calculatorEvaluateExpression("(abc)+(1)"), "NaN");
  // 171! is too large for a double (170! is the last that fits) and must read as NaN, not as
  // infinity.
  EXPECT_EQ(calculatorEvaluateExpression("171!"), "NaN");
  EXPECT_EQ(calculatorEvaluateExpression(std::string(100 * 1024, '9') + "!"), "NaN");
  ::setenv("CALCULATE_FAIL", "1", 1);
  EXPECT_EQ(calculatorEvaluateExpression("(1)+(1)"), "NaN");
  ::unsetenv("CALCULATE_FAIL");
  // The char* form returns memory the caller releases with std::free, the "Error" answer for null
  // included.
  char* plain = ::calculatorEvaluateExpression("(1)+(1)");
  EXPECT_STREQ(plain, "2");
  std::free(plain);
  plain = ::calculatorEvaluateExpression(static_cast<const char*>(nullptr));
  EXPECT_STREQ(plain, "Error");
  std::free(plain);
}

TEST(EvaluationDeathTest, AMissingEvaluatorEndsTheProcessWithTheLoadersMessage) {
  // The threadsafe style runs the test binary anew for the child, which therefore inherits nothing
  // earlier tests did in this process. The path is changed inside the statement, so the parent
  // keeps its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("CALCULATOR_EVALUATOR_PATH", "/nonexistent/Quorrel", 1);
        calculatorEvaluateExpression("(1)+(1)");
      },
      ::testing::ExitedWithCode(1), "/nonexistent/Quorrel: cannot open shared object file");
}

}  // namespace
}  // namespace calculator
