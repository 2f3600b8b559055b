/*
 * Turns one token into its shown text: binary operators by a short list of symbols, operands
 * through one shared formatter. The formatter keeps its settings between calls, so the operand
 * path sets digit limits, style, locale and notation before it formats. The sign is put right
 * afterwards from the operand's own text.
 */
#include "apps/calculator/interface/TokenStrings.h"

#include <cmath>
#include <mutex>

#include "apps/calculator/interface/Constants.h"

namespace calculator {

CalculatorNumberFormatter& displayNumberFormatter() {
  // Made on first use and not deleted, so references to it hold until the process ends.
  static CalculatorNumberFormatter* formatter = new CalculatorNumberFormatter(kDefaultMaximumResultDigits);
  return *formatter;
}

std::size_t operandFractionDigitCount(const std::string& text) {
  const auto first = text.find('.');
  if (first == std::string::npos) return 0;
  if (text.find('.', first + 1) != std::string::npos) return 0;
  return text.size() - first - 1;
}

std::string displayStringForOperator(TokenKind kind, const std::string& raw) {
  // The kind matters: a unary "-" comes back as its raw text.
  if (kind == TokenKind::BinaryOperator) {
    if (raw == "-") return "\u2212";
    if (raw == "*") return "\u00D7";
    if (raw == "/") return "\u00F7";
  }
  return raw;
}

std::string displayStringForOperand(const std::string& text, const std::optional<ExpressionDisplayFormatOptions>& options) {
  if (text == "pi") return "\u03C0";
  if (text == "euler") return "e";
  CalculatorNumberFormatter& f = displayNumberFormatter();
  const DecimalNumber number{text};
  const bool hasBudget = options && options->maxDisplayedDigits;
  // One digit of the budget is kept for the integer part: a budget of 9 allows 8 fraction digits.
  f.setMaximumFractionDigits(hasBudget ? *options->maxDisplayedDigits - 1 : 38);
  const auto fraction = static_cast<std::int64_t>(operandFractionDigitCount(text));
  const bool force = options && options->forceDecimalString.value_or(false);
  const bool matchUnsetOrTrue = !options || options->matchOperandFractionDigits.value_or(true);
  std::int64_t minimum = 0;
  if (options && force && !matchUnsetOrTrue) {
    minimum = 1;
  } else if (options && force) {
    // "1.50" asks for 2 fraction digits, "5" for 1.
    minimum = std::max<std::int64_t>(1, fraction);
  } else if (options && !matchUnsetOrTrue) {
    minimum = 0;
  } else {
    // "5." asks for no fraction digit; its point comes from the separator setting below.
    const bool pointInside = text.find('.') != std::string::npos && text.back() != '.';
    minimum = std::max<std::int64_t>(pointInside ? 1 : 0, fraction);
  }
  f.setMinimumFractionDigits(minimum);
  f.setAlwaysShowsDecimalSeparator(!text.empty() && text.back() == '.');
  f.setNumberStyle(NumberStyle::Decimal);
  f.setLocale(latinDigitsLocale(currentLocaleIdentifier()));
  // Every call sets its own budget and permission: the text never depends on the value
  // shown before it.
  f.setAllowScientific(!options || options->allowScientificNotation.value_or(true));
  f.setMaximumDigitCount(hasBudget ? *options->maxDisplayedDigits : 38);
  std::string s = f.stringFromNumber(number).value_or("");
  const std::string minus = kFormatterMinusSign;
  const bool negativeText = !text.empty() && text[0] == '-';
  const bool startsMinus = s.rfind(minus, 0) == 0;
  // The error text returns before a minus could be put in front of it.
  if (s == f.notANumberSymbol()) return s;
  // "-0" thus shows its minus even where the formatter wrote none.
  if (negativeText && !startsMinus) s = minus + s;
  else if (!negativeText && startsMinus) s.erase(0, minus.size());
  return s;
}

}  // namespace calculator
