/*
 * Checks number texts and turns them into decimals, keeping the text itself as the operand.
 */
#include "apps/calculator/engine/Operand.h"

#include <cmath>
#include <cstdlib>

namespace calculator {

std::optional<Operand> Operand::operandFromString(std::string_view text) {
  // strtod reads nothing from an empty text and stops at its end, which the test below would take
  // for a complete number.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!allowed) return std::nullopt;
  }
  std::string copy(text);
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  // Rejects leftovers and overflow: "1-2" stops at the "-", "1e" after the "1", and "1e999"
  // becomes infinite.
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
  return Operand(std::move(copy));
}

std::optional<Decimal> Operand::decimalValue() const {
  if (value == "pi") return Decimal::fromDouble(M_PI);
  if (value == "euler") return Decimal::fromDouble(2.718281828459045);
  Decimal d = Decimal::fromString(value);
  if (d.isNotANumber()) return std::nullopt;
  return d;
}

bool Operand::isValidExpression() const {
  auto d = decimalValue();
  return d && !std::isnan(d->doubleValue());
}

}  // namespace calculator
