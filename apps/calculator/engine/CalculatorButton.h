// The calculator's keys: one enumeration for the whole app, shared by the keypads (which
// place and report them) and the model (which acts on them and reports their faces). A key
// travels as its case number, 0 to 63, in key presses and in the model's notifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace calculator {

enum class CalculatorButton : std::int64_t {
  None = 0,
  Clear,
  Delete,
  Invert,
  Percent,
  Divide,
  Multiply,
  Subtract,
  Add,
  Equals,  // 9
  Decimal,
  Digit0,  // 11
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,  // 20
  OpenParenthesis,
  CloseParenthesis,
  MemoryClear,
  MemoryAdd,
  MemorySubtract,
  MemoryRecall,
  Shift,  // 27
  Square,
  Cube,
  Power,
  Exponential,
  ExponentialBase10,
  Reciprocal,
  SquareRoot,
  CubeRoot,
  Root,
  LogarithmNatural,
  LogarithmBase10,
  Factorial,
  Sine,  // 40
  Cosine,
  Tangent,
  EulerNumber,
  TimesPowerOfTen,
  Radians,  // 45
  HyperbolicSine,
  HyperbolicCosine,
  HyperbolicTangent,
  Pi,
  Random,  // 50
  AllClear,
  Comma,
  Degrees,
  ReversePower,
  ExponentialBase2,  // 55
  Logarithm,
  LogarithmBase2,
  InverseSine,
  InverseCosine,
  InverseTangent,  // 60
  InverseHyperbolicSine,
  InverseHyperbolicCosine,
  InverseHyperbolicTangent,  // 63
};

inline constexpr std::int64_t kCalculatorButtonCount = 64;

// The key of a case number; none outside 0 to 63.
std::optional<CalculatorButton> calculatorButtonFromRaw(std::int64_t raw);
constexpr std::int64_t rawValue(CalculatorButton button) { return static_cast<std::int64_t>(button); }

// The key's identifier text ("0" to "9" for the digits, the evaluator's function name for the
// trigonometric keys); none for None, Delete and CubeRoot. The text is a constant.
std::optional<std::string_view> stringValue(CalculatorButton button);
// The text of the key's title before any styling ("+/−", "sin-1", "log10"); none for None.
std::optional<std::string_view> plainTitle(CalculatorButton button);
// The key of the other face of a key with a second function, in both directions; every
// other key is its own.
CalculatorButton shiftedButton(CalculatorButton button);
// The key that shares this key's cell: Clear and AllClear, Decimal and Comma, Radians and
// Degrees swap; every other key gives shiftedButton().
CalculatorButton alternateButton(CalculatorButton button);
// The ten keys that have a second face, in the order the model reports them on Shift.
const std::vector<CalculatorButton>& shiftableButtons();
// A typed character's key ("0"-"9", "c", "+", "-", "x", "*", "/", ".", ",", "=", a line
// feed, "(", ")", "%", "!", "e"); none for any other text.
std::optional<CalculatorButton> fromString(std::string_view text);

// The model's user-defaults keys.
inline constexpr std::string_view kDisplayValueKey = "DisplayValue";
inline constexpr std::string_view kMemoryValueKey = "MemoryValue";
inline constexpr std::string_view kTrigonometricModeKey = "TrigonometricModeKey";

}  // namespace calculator
