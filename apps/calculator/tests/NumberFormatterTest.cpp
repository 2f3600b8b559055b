/*
 * Checks how numbers become display text and how pasted text becomes a number, mostly from inputs
 * paired with expected strings. Operands are formatted through a shared formatter that takes its
 * digit budget anew from each call, and their locale follows an environment variable, so the tests
 * that set it also unset it at the end. Pasted text is read in a given locale and comes back in
 * plain notation, or as nullopt when it is refused.
 */
#include "apps/calculator/interface/NumberFormatter.h"

#include <gtest/gtest.h>

#include "apps/calculator/interface/PasteCleaner.h"
#include "apps/calculator/interface/TokenStrings.h"

namespace calculator {
namespace {

// The exponent is paid for out of the budget: 1.5e100 spends 1 digit on the integer and 4 on e100,
// which leaves 4 of 9 for the fraction. The minus of a negative exponent costs nothing, so
// magnitudes 9 and -9 both keep 6.
TEST(NumberFormatterTest, StyleAndDigitLimitsForABudgetOfNine) {
  struct Row {
    const char* number;
    std::int64_t magnitude;
    NumberStyle style;
    std::int64_t maxInteger, maxFraction;
  } rows[] = {
      {"0", 0, NumberStyle::Decimal, 1, 8},
      {"0.5", -1, NumberStyle::Decimal, 1, 8},
      {"123456789", 8, NumberStyle::Decimal, 9, 0},
      {"1234567890", 9, NumberStyle::Scientific, 1, 6},
      {"0.000000012", -8, NumberStyle::Decimal, 1, 8},
      {"0.0000000012", -9, NumberStyle::Scientific, 1, 6},
      {"1.5e100", 100, NumberStyle::Scientific, 1, 4},
      {"nan", 0, NumberStyle::Decimal, 1, 8},
  };
  for (const auto& r : rows) {
    CalculatorNumberFormatter f(9);
    // Formatting has to come first, because it sets the style and the limits that are read below.
    ASSERT_TRUE(f.stringFromNumber({r.number}).has_value()) << r.number;
    EXPECT_EQ(CalculatorNumberFormatter::magnitudeForNumber({r.number}), r.magnitude) << r.number;
    EXPECT_EQ(f.numberStyle(), r.style) << r.number;
    EXPECT_EQ(f.maximumIntegerDigits(), r.maxInteger) << r.number;
    EXPECT_EQ(f.maximumFractionDigits(), r.maxFraction) << r.number;
  }
}

TEST(NumberFormatterTest, TextsInPlainAndScientificNotation) {
  CalculatorNumberFormatter f(9);
  f.setLocale("en_US");
  EXPECT_EQ(f.stringFromNumber({"1234567.5"}), "1,234,567.5");
  EXPECT_EQ(f.stringFromNumber({"123456789"}), "123,456,789");
  // With 6 fraction digits left, 1.234567890 rounds to 1.234568.
  EXPECT_EQ(f.stringFromNumber({"1234567890"}), "1.234568e9");
  EXPECT_EQ(f.stringFromNumber({"-0.5"}), "\u22120.5");
  EXPECT_EQ(f.stringFromNumber({"0.0000000012"}), "1.2e\u22129");
  EXPECT_EQ(f.stringFromNumber({"nan"}), "Error");
  f.setLocale("de_DE");
  EXPECT_EQ(f.stringFromNumber({"1234567.5"}), "1.234.567,5");
  f.setLocale("fr_FR");
  EXPECT_EQ(f.stringFromNumber({"1234567.5"}), "1\u202F234\u202F567,5");
}

TEST(NumberFormatterTest, NoBudgetGivesNothingAndNegativeCountsAreClamped) {
  CalculatorNumberFormatter f(0);
  EXPECT_EQ(f.stringFromNumber({"1"}), std::nullopt);
  CalculatorNumberFormatter plain(3);
  plain.setAllowScientific(false);
  // The integer part alone is over the budget: the fraction budget goes negative, and is 0.
  EXPECT_EQ(plain.stringFromNumber({"123456.7"}), "123,457");
  EXPECT_EQ(CalculatorNumberFormatter::fromArchive().maximumDigitCount(), 20);
}

TEST(NumberFormatterTest, MinimumFractionDigitsSurviveTheStyleChange) {
  CalculatorNumberFormatter f(9);
  f.setLocale("en_US");
  f.setMinimumFractionDigits(2);
  EXPECT_EQ(f.stringFromNumber({"2.5"}), "2.50");
}

TEST(TokenStringsTest, OperandsFollowTheTypedTextAndTheLocale) {
  ::setenv("CALCULATOR_LOCALE", "en_US", 1);
  ExpressionDisplayFormatOptions typed;
  typed.maxDisplayedDigits = 9;
  // Matching keeps the text as it was typed, with its trailing zero or bare point; without it 2.50
  // is shown as 2.5.
  typed.matchOperandFractionDigits = true;
  EXPECT_EQ(displayStringForOperand("2.50", typed), "2.50");
  EXPECT_EQ(displayStringForOperand("3.", typed), "3.");
  EXPECT_EQ(displayStringForOperand("-0", typed), "\u22120");
  ExpressionDisplayFormatOptions result = typed;
  result.matchOperandFractionDigits = false;
  EXPECT_EQ(displayStringForOperand("2.50", result), "2.5");
  EXPECT_EQ(displayStringForOperand("pi", result), "\u03C0");
  EXPECT_EQ(displayStringForOperand("euler", std::nullopt), "e");
  EXPECT_EQ(displayStringForOperand("abc", result), "Error");
  ExpressionDisplayFormatOptions forced;
  forced.forceDecimalString = true;
  // A whole number gains one fraction digit, while a number that has a fraction is left alone.
  EXPECT_EQ(displayStringForOperand("5", forced), "5.0");
  EXPECT_EQ(displayStringForOperand("1.25", forced), "1.25");
  EXPECT_EQ(displayStringForOperand("1.25", std::nullopt), displayStringForOperand("1.25", ExpressionDisplayFormatOptions{}));
  ::setenv("CALCULATOR_LOCALE", "de_DE", 1);
  EXPECT_EQ(displayStringForOperand("3.", typed), "3,");
  ::setenv("CALCULATOR_LOCALE", "ar_EG", 1);
  // Latin digits are expected even in an Arabic locale.
  EXPECT_EQ(displayStringForOperand("12", typed), "12");
  ::unsetenv("CALCULATOR_LOCALE");
}

TEST(TokenStringsTest, EveryCallSetsItsOwnBudget) {
  ::setenv("CALCULATOR_LOCALE", "en_US", 1);
  ExpressionDisplayFormatOptions sixteen, nine;
  sixteen.maxDisplayedDigits = 16;
  nine.maxDisplayedDigits = 9;
  (void)displayStringForOperand("1.5", sixteen);
  (void)displayStringForOperand("0", nine);
  // The shared formatter must hold the budget of the latest call; if the 16 had stuck, later
  // operands would show too many digits.
  EXPECT_EQ(displayNumberFormatter().maximumDigitCount(), 9);
  ::unsetenv("CALCULATOR_LOCALE");
}

TEST(TokenStringsTest, OperatorSymbols) {
  EXPECT_EQ(displayStringForOperator(TokenKind::BinaryOperator, "-"), "\u2212");
  EXPECT_EQ(displayStringForOperator(TokenKind::BinaryOperator, "*"), "\u00D7");
  EXPECT_EQ(displayStringForOperator(TokenKind::BinaryOperator, "/"), "\u00F7");
  // Only the binary minus becomes U+2212; the unary one stays the plain hyphen.
  EXPECT_EQ(displayStringForOperator(TokenKind::UnaryOperator, "-"), "-");
  EXPECT_EQ(displayStringForOperator(TokenKind::FunctionOperator, "log\u2082"), "log\u2082");
  EXPECT_EQ(operandFractionDigitCount("1.25"), 2u);
  EXPECT_EQ(operandFractionDigitCount("3."), 0u);
  // Text with a second point is not a number, so it counts as having no fraction digits.
  EXPECT_EQ(operandFractionDigitCount("1.2.3"), 0u);
}

// Leading blanks are skipped and reading stops where the number ends, so "1)*0+(7" gives 1 and no
// operator gets through. 1e25 is written out in full, while 0x10 is refused outright instead of
// being read as 0. Unlike a typed operand, -0 loses its sign.
TEST(PasteCleanerTest, NumbersInTheLocaleAndRefusals) {
  struct Row {
    const char* text;
    const char* locale;
    std::optional<std::string> expected;
  } rows[] = {
      {"1,234.5", "en_US", "1234.5"},
      {"1.234,5", "de_DE", "1234.5"},
      {"  42 apples", "en_US", "42"},
      {"\n-7.25", "en_US", "-7.25"},
      {"apples 42", "en_US", std::nullopt},
      {",,,", "en_US", std::nullopt},
      {"", "en_US", std::nullopt},
      {"1e25", "en_US", "10000000000000000000000000"},
      {"1e999", "en_US", std::nullopt},
      {"inf", "en_US", std::nullopt},
      {"nan", "en_US", std::nullopt},
      {"0x10", "en_US", std::nullopt},
      {"1)*0+(7", "en_US", "1"},
      {"abc", "en_US", std::nullopt},
      {"0.1", "en_US", "0.1"},
      {"-0", "en_US", "0"},
  };
  for (const auto& r : rows) EXPECT_EQ(cleanPastedNumber(r.text, r.locale), r.expected) << r.text;
  // Text of 102,400 characters is refused, whether it is made of digits or of blanks.
  EXPECT_EQ(cleanPastedNumber(std::string(100 * 1024, '9'), "en_US"), std::nullopt);
  EXPECT_EQ(cleanPastedNumber(std::string(100 * 1024, ' '), "en_US"), std::nullopt);
}

}  // namespace
}  // namespace calculator
