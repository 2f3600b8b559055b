// The two keypads' grids and the insets and gaps their frames are computed with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "apps/calculator/engine/CalculatorButton.h"

namespace calculator {

// keypadTypeFromRaw accepts these same raw values, so a new type has to be added there too.
enum class CalculatorKeypadType : std::int64_t { Basic = 0, Scientific = 1 };
std::optional<CalculatorKeypadType> keypadTypeFromRaw(std::int64_t raw);

// These counts size the tables, but preferredHeight in the keypad view has the five rows and four
// columns written into its arithmetic, so a change has to be made there as well.
inline constexpr std::int64_t kBasicKeypadRows = 5;
inline constexpr std::int64_t kBasicKeypadColumns = 4;
// Must equal kBasicKeypadRows, since gridButton checks the rows of both types against that one.
inline constexpr std::int64_t kScientificKeypadRows = 5;
inline constexpr std::int64_t kScientificKeypadColumns = 6;

using BasicButtonTable = std::array<std::array<CalculatorButton, kBasicKeypadColumns>, kBasicKeypadRows>;
using ScientificButtonTable = std::array<std::array<CalculatorButton, kScientificKeypadColumns>, kScientificKeypadRows>;
const BasicButtonTable& kBasicButtons();
const ScientificButtonTable& kScientificButtons();

// Side padding applies at the left and the right alike, and the spacing is used between rows as
// well as columns.
inline constexpr double kBasicSidePadding = 16;
inline constexpr double kBasicBottomPadding = 16;
inline constexpr double kBasicInteritemSpacing = 14;
inline constexpr double kBasicCompactSidePadding = 10;
inline constexpr double kBasicCompactBottomPadding = 10;
inline constexpr double kBasicCompactInteritemSpacing = 10;
inline constexpr double kScientificSidePadding = 8;
inline constexpr double kScientificBottomPadding = 8;
inline constexpr double kScientificInteritemSpacing = 10;
// On tall screens these replace the bottom paddings only: basic grows from 16 to 40, scientific
// shrinks from 8 to 0.
inline constexpr double kAlternateBasicBottomPadding = 40;
inline constexpr double kAlternateScientificBottomPadding = 0;

// The key of a cell of a keypad's grid (5 x 4 basic, 5 x 10 scientific).
CalculatorButton gridButton(CalculatorKeypadType type, std::int64_t row, std::int64_t column);

}  // namespace calculator
