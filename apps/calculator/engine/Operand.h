// The number token: a number kept as the text the engine wrote ("-12.5"), or one of the
// words "pi" and "euler", turned into a value only when one is needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/calculator/engine/Decimal.h"

namespace calculator {

struct Operand {
  Operand() : value("0") {}
  explicit Operand(std::string text, bool entered = false) : value(std::move(text)), userEntered(entered) {}
  explicit Operand(std::int64_t number) : value(std::to_string(number)) {}
  explicit Operand(const Decimal& number) : value(number.stringValue()) {}

  // An operand when the whole text is a finite decimal number (as strtod reads one, but no
  // hexadecimal, "nan" or "inf"); none otherwise, so none for "pi" and "euler" too.
  static std::optional<Operand> operandFromString(std::string_view text);

  bool isEmpty() const { return value == "0"; }
  bool isNegative() const { return !value.empty() && value[0] == '-'; }
  std::string absoluteStringValue() const { return isNegative() ? value.substr(1) : value; }
  bool isDecimalNumber() const { return value.find('.') != std::string::npos && value.back() != '.'; }
  bool isSymbolicConstant() const { return value == "pi" || value == "euler"; }
  std::optional<Decimal> decimalValue() const;
  std::optional<Decimal> evaluate() const { return decimalValue(); }
  bool isValidExpression() const;
  const std::string& stringValue() const { return value; }

  // Equal texts are equal operands, whoever entered them.
  bool operator==(const Operand& other) const { return value == other.value; }

  std::string value;
  bool userEntered = false;
};

}  // namespace calculator
