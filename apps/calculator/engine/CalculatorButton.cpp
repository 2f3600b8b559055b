/*
 * Maps calculator keys to their identifiers, titles and second faces, and typed characters to
 * keys. Two tables are indexed by a key's case number, so their order must follow the enumeration
 * exactly. One list of pairs drives the second faces: shiftedButton() searches it both ways,
 * alternateButton() falls back on it, and shiftableButtons() takes its first members. Nothing here
 * changes after it is built, and a lookup without an answer gives nullopt or the key itself.
 */
#include "apps/calculator/engine/CalculatorButton.h"

#include <array>

namespace calculator {
namespace {

using B = CalculatorButton;

// Entry 11 is "0" because Digit0 is case 11. A null entry means the key has no identifier. An
// initializer left out at the end would become null without a compile error, so a new key needs
// its entry here and in the titles below.
constexpr std::array<const char*, kCalculatorButtonCount> kStringValues = {
    nullptr, "c", nullptr, "+-", "percent", "divide", "multiply", "subtract", "add", "=",
    "decimal", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "(", ")", "mc", "m+", "m-", "mr", "2nd", "x2", "x3", "xy",
    "ex", "10x", "x(-1)", "sqrt", nullptr, "x(-y)", "ln", "log", "factorial", "sin",
    "cos", "tan", "e", "EE", "rad", "sinh", "cosh", "tanh", "pi", "Random",
    "ac", "comma", "deg", "yx", "2x", "logy", "log2", "asin", "acos", "atan",
    "asinh", "acosh", "atanh"};

constexpr std::array<const char*, kCalculatorButtonCount> kPlainTitles = {
    nullptr, "C", "delete", "+/\u2212", "%", "\u00F7", "\u00D7", "\u2212", "+", "=",
    ".", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "(", ")", "mc", "m+", "m-", "mr", "2nd", "x2", "x3", "xy",
    "ex", "10x", "1\u2044x", "2\u221Ax", "3\u221Ax", "x\u221Ay", "ln", "log10", "x!", "sin",
    "cos", "tan", "e", "EE", "Rad", "sinh", "cosh", "tanh", "\u03C0", "Rand",
    "AC", ",", "Deg", "yx", "2x", "logy", "log2", "sin-1", "cos-1", "tan-1",
    "sinh-1", "cosh-1", "tanh-1"};

// The first of each pair is the face shown before Shift. A key may stand in one pair at most,
// since the search stops at the first match.
constexpr std::array<std::pair<B, B>, 10> kShiftPairs = {{
    {B::Exponential, B::ReversePower},
    {B::ExponentialBase10, B::ExponentialBase2},
    {B::LogarithmNatural, B::Logarithm},
    {B::LogarithmBase10, B::LogarithmBase2},
    {B::Sine, B::InverseSine},
    {B::Cosine, B::InverseCosine},
    {B::Tangent, B::InverseTangent},
    {B::HyperbolicSine, B::InverseHyperbolicSine},
    {B::HyperbolicCosine, B::InverseHyperbolicCosine},
    {B::HyperbolicTangent, B::InverseHyperbolicTangent},
}};

}  // namespace

// The range is checked before the cast: 63 gives the last key, 64 and -1 give none.
std::optional<CalculatorButton> calculatorButtonFromRaw(std::int64_t raw) {
  if (raw < 0 || raw >= kCalculatorButtonCount) return std::nullopt;
  return static_cast<CalculatorButton>(raw);
}

std::optional<std::string_view> stringValue(CalculatorButton button) {
  auto raw = rawValue(button);
  if (raw < 0 || raw >= kCalculatorButtonCount || kStringValues[raw] == nullptr) return std::nullopt;
  return std::string_view(kStringValues[raw]);
}

std::optional<std::string_view> plainTitle(CalculatorButton button) {
  auto raw = rawValue(button);
  if (raw < 0 || raw >= kCalculatorButtonCount || kPlainTitles[raw] == nullptr) return std::nullopt;
  return std::string_view(kPlainTitles[raw]);
}

// Swapping twice returns the starting key: Sine gives InverseSine, which gives Sine.
CalculatorButton shiftedButton(CalculatorButton button) {
  for (const auto& [first, second] : kShiftPairs) {
    if (button == first) return second;
    if (button == second) return first;
  }
  return button;
}

CalculatorButton alternateButton(CalculatorButton button) {
  switch (button) {
    case B::Clear: return B::AllClear;
    case B::AllClear: return B::Clear;
    case B::Decimal: return B::Comma;
    case B::Comma: return B::Decimal;
    case B::Radians: return B::Degrees;
    case B::Degrees: return B::Radians;
    default: return shiftedButton(button);
  }
}

// The list lives as long as the program, so callers may keep the reference.
const std::vector<CalculatorButton>& shiftableButtons() {
  // A function-local static is built once, thread-safely, on first use.
  static const std::vector<CalculatorButton> buttons = [] {
    std::vector<CalculatorButton> list;
    for (const auto& pair : kShiftPairs) list.push_back(pair.first);
    return list;
  }();
  return buttons;
}

std::optional<CalculatorButton> fromString(std::string_view text) {
  // The size is in bytes, so a sign that takes several bytes in UTF-8, such as the division sign,
  // gives no key.
  if (text.size() != 1) return std::nullopt;
  char c = text[0];
  // The digit keys have consecutive case numbers: '7' gives 11 + 7 = 18, which is Digit7.
  if (c >= '0' && c <= '9') return static_cast<B>(rawValue(B::Digit0) + (c - '0'));
  switch (c) {
    case 'c': return B::Clear;
    case '+': return B::Add;
    case '-': return B::Subtract;
    case 'x':
    case '*': return B::Multiply;
    case '/': return B::Divide;
    case '.': return B::Decimal;
    case ',': return B::Comma;
    case '=':
    case '\n': return B::Equals;
    case '(': return B::OpenParenthesis;
    case ')': return B::CloseParenthesis;
    case '%': return B::Percent;
    case '!': return B::Factorial;
    case 'e': return B::EulerNumber;
    default: return std::nullopt;
  }
}

}  // namespace calculator
