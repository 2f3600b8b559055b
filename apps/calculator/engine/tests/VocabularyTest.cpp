// Operators, tokens, operands, decimals, expression trees and the stack.
#include <gtest/gtest.h>

#include <chrono>

#include "apps/calculator/engine/Decimal.h"
#include "apps/calculator/engine/Expression.h"
#include "apps/calculator/engine/Operand.h"
#include "apps/calculator/engine/Operators.h"
#include "apps/calculator/engine/Stack.h"
#include "apps/calculator/engine/Token.h"

namespace calculator {
namespace {

// Lookups compare the full text exactly: case, a trailing space and a plain 2 in place of the
// subscript two each make a different text. "log" and "logy" are likewise separate operators, not
// a prefix match.
TEST(OperatorTableTest, RawTextsAndExactMatches) {
  EXPECT_EQ(binaryOperatorFromString("r^"), BinaryOperator::ReversePower);
  EXPECT_EQ(binaryOperatorFromString("EE"), BinaryOperator::Exponent);
  EXPECT_EQ(binaryOperatorFromString("ee"), std::nullopt);
  EXPECT_EQ(binaryOperatorFromString("+ "), std::nullopt);
  EXPECT_EQ(functionOperatorFromString("log2"), std::nullopt);
  EXPECT_EQ(functionOperatorFromString("log\xE2\x82\x82"), FunctionOperator::LogBase2);
  // A bare "-" reads as subtraction; negation is a different operator and compares unequal to it.
  EXPECT_EQ(operatorFromString("-"), Operator(BinaryOperator::Subtract));
  EXPECT_EQ(operatorFromString("log"), Operator(FunctionOperator::LogBase10));
  EXPECT_EQ(operatorFromString("logy"), Operator(BinaryOperator::Logarithm));
  EXPECT_EQ(operatorFromString("%"), Operator(UnaryOperator::Percentage));
  EXPECT_NE(Operator(UnaryOperator::Negative), Operator(BinaryOperator::Subtract));
  // These counts change with the operator sets, so adding an operator means updating them here.
  EXPECT_EQ(binaryOperatorAllValues().size(), 7u);
  EXPECT_EQ(functionOperatorAllValues().size(), 17u);
  // A percentage is an operator by kind but classes as an operand among tokens, so code that
  // branches on tokenType() must expect it there.
  EXPECT_EQ(tokenType(Operator(UnaryOperator::Percentage)), TokenType::Operand);
  EXPECT_EQ(tokenType(Operator(BinaryOperator::Add)), TokenType::Operator);
  EXPECT_EQ(tokenType(Operator(FunctionOperator::Sin)), TokenType::Operator);
  // Being a function does not imply one operand: Power takes two.
  EXPECT_EQ(arity(FunctionOperator::Power), Arity::Binary);
  EXPECT_EQ(arity(FunctionOperator::Sin), Arity::Unary);
  EXPECT_EQ(precedence(FunctionOperator::Power), 10);
  EXPECT_EQ(precedence(BinaryOperator::Logarithm), 3);
  EXPECT_EQ(associativity(BinaryOperator::Power), Associativity::Right);
  EXPECT_EQ(notationStyle(UnaryOperator::Percentage), NotationStyle::Postfix);
  EXPECT_EQ(arityFromRaw(3), std::nullopt);
  // A button need not have an operator: the square root key gives nothing, while the general root
  // key maps to Root.
  EXPECT_EQ(operatorValue(CalculatorButton::SquareRoot), std::nullopt);
  EXPECT_EQ(operatorValue(CalculatorButton::Root), Operator(BinaryOperator::Root));
  EXPECT_EQ(operatorValue(CalculatorButton::TimesPowerOfTen), Operator(BinaryOperator::Exponent));
  // Numbered placeholders choose their operand by position, so this template swaps the two.
  EXPECT_EQ(fillFormat("pow(%2$@,%1$@)", "a", "b"), "pow(b,a)");
  EXPECT_EQ(tokenTypeFromString("operator"), std::nullopt);
  EXPECT_EQ(tokenTypeFromString("Group"), TokenType::Group);
}

// The templates' placeholders in every position the operator texts use, and a '%' that
// begins none stays as text.
TEST(VocabularyTest, FillsTemplates) {
  struct Case {
    const char* format;
    const char* filled;
  };
  // Plain placeholders take the operands in order, and numbered ones may repeat an operand. "%3$@"
  // names an operand that does not exist, so it stays as text and uses none up: the "%@" after it
  // still receives 12. In "100%%@" the first percent sign is text and the second begins the
  // placeholder.
  const Case cases[] = {
      {"%@+%@", "12+3.5"},          {"(%@)*pow(10,%@)", "(12)*pow(10,3.5)"}, {"pow(%2$@,%1$@)", "pow(3.5,12)"},
      {"%1$@-%1$@", "12-12"},       {"%@%", "12%"},                          {"100%%@", "100%12"},
      {"%3$@ %@", "%3$@ 12"},       {"no operands", "no operands"},          {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fillFormat(c.format, "12", "3.5"), c.filled) << c.format;
}

TEST(TokenTest, RebuiltFromTextAndType) {
  EXPECT_EQ(tokenFromString("-", TokenType::Operator), Token(BinaryOperator::Subtract));
  // The Operator type searches all three operator kinds, so "%" finds the unary percentage
  // although tokenType() calls that operator an operand.
  EXPECT_EQ(tokenFromString("%", TokenType::Operator), Token(UnaryOperator::Percentage));
  // "sqrt" is the text of the function Root and "root" that of the binary Root; the two share a
  // name but not a token.
  EXPECT_EQ(tokenFromString("sqrt", TokenType::Operator), Token(FunctionOperator::Root));
  EXPECT_EQ(tokenFromString("root", TokenType::Operator), Token(BinaryOperator::Root));
  // The type limits the search: a parenthesis is not found among operators, nor a plus among group
  // tokens.
  EXPECT_EQ(tokenFromString("(", TokenType::Operator), std::nullopt);
  EXPECT_EQ(tokenFromString("+", TokenType::Group), std::nullopt);
  EXPECT_EQ(tokenFromString("(", TokenType::Group), Token(GroupToken::GroupOpen));
  // Operand tokens are rebuilt from numeric text, so a constant's name gives nothing here.
  EXPECT_EQ(tokenFromString("pi", TokenType::Operand), std::nullopt);
  EXPECT_EQ(tokenFromString("-2.5", TokenType::Operand), Token(Operand("-2.5")));
  EXPECT_TRUE(beginsNewExpression(GroupToken::Separator));
  EXPECT_FALSE(beginsNewExpression(GroupToken::GroupClose));
  // Equal text is not enough for equal tokens; the kind must match too.
  EXPECT_NE(Token(GroupToken::GroupOpen), Token(Operand("(")));
}

TEST(OperandTest, TextsAndValues) {
  EXPECT_TRUE(Operand().isEmpty());
  // The braces make the argument an int64_t, which selects the constructor that writes the number
  // out as text.
  Operand twelve(std::int64_t{-12});
  EXPECT_EQ(twelve.value, "-12");
  EXPECT_TRUE(twelve.isNegative());
  EXPECT_EQ(twelve.absoluteStringValue(), "12");
  // One leading minus is removed, not all of them.
  EXPECT_EQ(Operand("--3").absoluteStringValue(), "-3");
  // Being empty is not the same as being zero: "0.0" has content.
  EXPECT_FALSE(Operand("0.0").isEmpty());
  // A decimal number needs a digit after the point, but none before it.
  EXPECT_FALSE(Operand("3.").isDecimalNumber());
  EXPECT_TRUE(Operand("3.5").isDecimalNumber());
  EXPECT_TRUE(Operand(".5").isDecimalNumber());
  EXPECT_FALSE(Operand("35").isDecimalNumber());
  // Accepted texts are finite numbers in plain or exponent form. Constant names, a decimal comma,
  // hexadecimal and non-finite words are refused, and so is 1e999, which lies beyond the range of
  // a double.
  for (const char* yes : {"1e3", "-0.5", "7"}) EXPECT_TRUE(Operand::operandFromString(yes)) << yes;
  for (const char* no : {"pi", "1,5", "", "nan", "inf", "0x10", "1e999"}) EXPECT_FALSE(Operand::operandFromString(no)) << no;
  EXPECT_EQ(Operand("1"), Operand("7").value == "7" ? Operand("1") : Operand("2"));
  // Operands compare by text, so equal numbers written differently are unequal. The second
  // constructor argument takes no part in the comparison.
  EXPECT_NE(Operand("1"), Operand("1.0"));
  EXPECT_EQ(Operand("7", true), Operand("7", false));
  // Constant names are case-sensitive, and a name that is not known has no decimal value.
  EXPECT_TRUE(Operand("pi").isSymbolicConstant());
  EXPECT_FALSE(Operand("Pi").isSymbolicConstant());
  EXPECT_FALSE(Operand("Pi").decimalValue());
  EXPECT_NEAR(Operand("pi").decimalValue()->doubleValue(), M_PI, 1e-15);
  EXPECT_NEAR(Operand("euler").decimalValue()->doubleValue(), M_E, 1e-15);
  EXPECT_TRUE(Operand("-2.5").isValidExpression());
  EXPECT_FALSE(Operand("abc").isValidExpression());
}

// Failures come back as values, infinity or not-a-number, so callers must test the result; nothing
// is thrown for them to catch.
TEST(DecimalTest, NeverRaises) {
  // The sum is done in decimal, so it is exactly 0.3; the same sum in doubles prints as
  // 0.30000000000000004.
  EXPECT_EQ(Decimal::fromString("0.1").adding(Decimal::fromString("0.2")).stringValue(), "0.3");
  EXPECT_EQ(Decimal::fromString("1").dividingBy(Decimal::fromString("3")).stringValue(),
            "0.33333333333333333333333333333333333333");
  EXPECT_TRUE(Decimal::fromString("1").dividingBy(Decimal::fromString("0")).stringValue() == "inf");
  EXPECT_TRUE(Decimal::fromString("0").dividingBy(Decimal::fromString("0")).isNotANumber());
  EXPECT_TRUE(Decimal::fromString("abc").isNotANumber());
  // An exponent out of range makes the text not a number, not an infinity.
  EXPECT_TRUE(Decimal::fromString("1e9999999").isNotANumber());
  // The double's short decimal form is taken, not the long expansion of its binary value.
  EXPECT_EQ(Decimal::fromDouble(0.1).stringValue(), "0.1");
  // The fraction is cut toward zero, so -12.75 gives -12 and not -13; a value too large for the
  // type stops at its maximum.
  EXPECT_EQ(Decimal::fromString("-12.75").integerValue(), -12);
  EXPECT_EQ(Decimal::fromString("1e30").integerValue(), INT64_MAX);
  // A negative power is the reciprocal of the positive one: 1 / 4.
  EXPECT_EQ(Decimal::fromString("2").raisingToPower(-2).stringValue(), "0.25");
  // INT64_MIN has no positive counterpart in the same type, so an implementation that simply
  // negates the power would overflow here.
  EXPECT_EQ(Decimal::fromString("1").raisingToPower(INT64_MIN).stringValue(), "1");
  // A huge power takes a handful of steps, not the power's count of multiplications.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Decimal::fromString("2").raisingToPower(INT64_MAX).isFinite());
  // The opposite extreme shrinks below the smallest representable value and becomes zero, not an
  // error.
  EXPECT_EQ(Decimal::fromString("2").raisingToPower(INT64_MIN).stringValue(), "0");
  // The limit is generous for slow machines, yet a loop of 2^63 multiplications could never meet
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The first twelve characters are compared, which leaves room for rounding in the later digits.
  EXPECT_EQ(Decimal::fromString("2").raisingToDecimalPower(Decimal::fromString("0.5")).stringValue().substr(0, 12),
            "1.4142135623");
}

// The operand count is not checked here, which lets the cases below build malformed nodes on
// purpose.
Expression node(Operator op, std::vector<Expression> operands) { return ExpressionNode(op, std::move(operands)); }
Expression num(const char* text) { return Operand(text); }

TEST(ExpressionTest, PostfixTextsValidityAndDirectValues) {
  auto sum = node(BinaryOperator::Add, {num("2"), num("3")});
  // Operands come before their operator, so (2 + 3) * 4 reads "2 3 + 4 *" without parentheses. A
  // node is valid when its operand count fits the operator and its operands are valid too: the
  // one-operand sum nested in the seventh case spoils the outer one. Malformed trees still have a
  // description.
  const std::tuple<Expression, const char*, bool> cases[] = {
      {sum, "2 3 +", true},
      {node(BinaryOperator::Multiply, {sum, num("4")}), "2 3 + 4 *", true},
      {node(UnaryOperator::Negative, {num("5")}), "5 neg", true},
      {node(UnaryOperator::Percentage, {num("50")}), "50 %", true},
      {node(BinaryOperator::Add, {num("2")}), "2 +", false},
      {node(UnaryOperator::Negative, {num("5"), num("6")}), "5 6 neg", false},
      {node(BinaryOperator::Add, {num("2"), node(BinaryOperator::Add, {num("3")})}), "2 3 + +", false},
      {num("-2.50"), "-2.50", true},
  };
  for (const auto& [e, text, valid] : cases) {
    EXPECT_EQ(e.description(), text);
    EXPECT_EQ(e.isValidExpression(), valid) << text;
  }
  // A missing value becomes "none", so that failures and results can be compared as text.
  auto value = [](const Expression& e) { auto d = e.evaluate(); return d ? d->stringValue() : std::string("none"); };
  EXPECT_EQ(value(node(UnaryOperator::Negative, {num("3")})), "-3");
  EXPECT_EQ(value(node(UnaryOperator::Percentage, {num("50")})), "0.5");
  EXPECT_EQ(value(node(BinaryOperator::Power, {num("2"), num("3")})), "8");
  EXPECT_EQ(value(node(BinaryOperator::Power, {num("2"), num("-1")})), "0.5");
  // Whole, negative and fractional powers all have direct values; the fractional one is irrational
  // and is compared by its first digits.
  EXPECT_EQ(value(node(BinaryOperator::Power, {num("2"), num("0.5")})).substr(0, 8), "1.414213");
  // This tree is well formed, yet a root has no direct value, so valid does not imply that
  // evaluate() succeeds.
  EXPECT_EQ(value(node(BinaryOperator::Root, {num("27"), num("3")})), "none");
  EXPECT_EQ(value(node(BinaryOperator::Add, {num("2")})), "none");
  EXPECT_EQ(value(node(BinaryOperator::Multiply, {sum, num("4")})), "20");
  EXPECT_EQ(value(node(FunctionOperator::Power, {num("2"), num("10")})), "1024");
  // An empty list succeeds with an empty result, while a single operand without a value fails the
  // whole list.
  EXPECT_EQ(evaluateExpressions({})->size(), 0u);
  EXPECT_FALSE(evaluateExpressions({num("1"), num("abc"), num("3")}));
}

TEST(StackTest, LastInFirstOutWithIndependentCopies) {
  Stack<std::string> stack;
  // On an empty stack pop() and peek() return nothing, and popAll() does no harm.
  EXPECT_FALSE(stack.pop());
  EXPECT_FALSE(stack.peek());
  stack.popAll();
  stack.push("a");
  stack.push("b");
  stack.push("c");
  // Items are listed from the top down, and setItems() reads them in the same order, so the pair
  // round-trips without reversing.
  EXPECT_EQ(stack.items(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(stack.peek(), "c");
  Stack<std::string> copy;
  copy.setItems(stack.items());
  copy.push("d");
  // The push on the copy left the original at three items.
  EXPECT_EQ(stack.items().size(), 3u);
  EXPECT_EQ(stack.pop(), "c");
  EXPECT_EQ(stack.pop(), "b");
  EXPECT_EQ(stack.pop(), "a");
  EXPECT_FALSE(stack.pop());
  EXPECT_EQ(copy.items(), (std::vector<std::string>{"d", "c", "b", "a"}));
  copy.setItems({"x", "y", "z"});
  EXPECT_EQ(copy.items(), (std::vector<std::string>{"x", "y", "z"}));
  copy.setItems({});
  EXPECT_TRUE(copy.isEmpty());
  // A shared copy stays as it was whatever happens to the stack it came from.
  Stack<std::string> first, second;
  first.setItems({"p", "q"});
  // From here both stacks hold p above q. Popping p and pushing r changes the first to r, q, while
  // the second keeps p, q under its own s.
  second.copyItemsFrom(first);
  first.pop();
  first.push("r");
  second.push("s");
  EXPECT_EQ(first.items(), (std::vector<std::string>{"r", "q"}));
  EXPECT_EQ(second.items(), (std::vector<std::string>{"s", "p", "q"}));
  // Emptying one stack must not release items that the other still holds.
  first.popAll();
  EXPECT_EQ(second.items().size(), 3u);
  // A long chain comes apart without recursing through it.
  auto deep = std::make_unique<Stack<int>>();
  // With a destructor that called itself once per item, a million items could exhaust the call
  // stack.
  for (int i = 0; i < 1000000; ++i) deep->push(i);
  // Destruction happens here, at a chosen point, which is why the stack is held by a unique_ptr.
  deep.reset();
}

}  // namespace
}  // namespace calculator
