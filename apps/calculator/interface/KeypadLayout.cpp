/*
 * Holds the key tables and finds the key of a grid cell. The scientific grid is the scientific
 * table with the basic table to its right, so the basic keys are listed once for both keypads.
 */
#include "apps/calculator/interface/KeypadLayout.h"

namespace calculator {

// Any other number gives an empty result, not an enumerator that does not exist.
std::optional<CalculatorKeypadType> keypadTypeFromRaw(std::int64_t raw) {
  if (raw == 0) return CalculatorKeypadType::Basic;
  if (raw == 1) return CalculatorKeypadType::Scientific;
  return std::nullopt;
}

const BasicButtonTable& kBasicButtons() {
  using B = CalculatorButton;
  // The None beside Digit0 stands for the cell that the wide zero key also covers. It keeps the
  // row four entries long, and the keypad view makes no key for it.
  static const BasicButtonTable table{{
      {B::Clear, B::Invert, B::Percent, B::Divide},
      {B::Digit7, B::Digit8, B::Digit9, B::Multiply},
      {B::Digit4, B::Digit5, B::Digit6, B::Subtract},
      {B::Digit1, B::Digit2, B::Digit3, B::Add},
      {B::Digit0, B::None, B::Decimal, B::Equals},
  }};
  return table;
}

const ScientificButtonTable& kScientificButtons() {
  using B = CalculatorButton;
  static const ScientificButtonTable table{{
      {B::OpenParenthesis, B::CloseParenthesis, B::MemoryClear, B::MemoryAdd, B::MemorySubtract, B::MemoryRecall},
      {B::Shift, B::Square, B::Cube, B::Power, B::Exponential, B::ExponentialBase10},
      {B::Reciprocal, B::SquareRoot, B::CubeRoot, B::Root, B::LogarithmNatural, B::LogarithmBase10},
      {B::Factorial, B::Sine, B::Cosine, B::Tangent, B::EulerNumber, B::TimesPowerOfTen},
      {B::Radians, B::HyperbolicSine, B::HyperbolicCosine, B::HyperbolicTangent, B::Pi, B::Random},
  }};
  return table;
}

CalculatorButton gridButton(CalculatorKeypadType type, std::int64_t row, std::int64_t column) {
  // One row check serves both types because both tables have five rows.
  if (row < 0 || row >= kBasicKeypadRows || column < 0) return CalculatorButton::None;
  if (type == CalculatorKeypadType::Basic) {
    if (column >= kBasicKeypadColumns) return CalculatorButton::None;
    return kBasicButtons()[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }
  if (column < kScientificKeypadColumns) return kScientificButtons()[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  // Columns from 6 on are shifted back into the basic table: scientific row 1, column 7 reads
  // basic column 1, which is Digit8.
  if (column < kScientificKeypadColumns + kBasicKeypadColumns)
    return kBasicButtons()[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - kScientificKeypadColumns)];
  return CalculatorButton::None;
}

}  // namespace calculator
