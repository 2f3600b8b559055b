// Decimal numbers of 38 significant digits with a not-a-number state. No operation raises:
// a text that is not a number, a division by zero or an overflow gives not-a-number (or an
// infinity), which every later operation carries along.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_dec_float.hpp>

namespace calculator {

class Decimal {
 public:
  using Float = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<38>>;

  Decimal() = default;
  explicit Decimal(Float value) : value_(std::move(value)) {}
  // A plain or exponent-form decimal text with "." as point; anything else is not-a-number.
  static Decimal fromString(std::string_view text);
  static Decimal fromDouble(double value);
  static Decimal fromInteger(std::int64_t value) { return Decimal(Float(value)); }
  static Decimal notANumber();

  bool isNotANumber() const;
  bool isFinite() const;
  double doubleValue() const;
  // The integer part, saturated at the 64-bit limits; 0 for not-a-number.
  std::int64_t integerValue() const;
  // Plain notation without trailing zeros ("0.5", "-12", "NaN"); exponent form beyond
  // 10^±40.
  std::string stringValue() const;
  const Float& value() const { return value_; }

  Decimal adding(const Decimal& other) const;
  Decimal subtracting(const Decimal& other) const;
  Decimal multiplyingBy(const Decimal& other) const;
  Decimal dividingBy(const Decimal& other) const;
  // An integer power, negative powers included (the reciprocal); a power too large for a
  // finite result gives an infinity or zero at once rather than multiplying without end.
  Decimal raisingToPower(std::int64_t power) const;
  // Any real power, for exponents that are not integers.
  Decimal raisingToDecimalPower(const Decimal& power) const;

  bool operator==(const Decimal& other) const;

 private:
  Float value_ = 0;
};

// The decimal behaviour that never raises (rounding plain, no scale); operations of Decimal
// take it implicitly, and it exists so that callers can name it.
struct DecimalBehaviour {
  int roundingMode = 0;
  int scale = 32767;
  bool raiseOnExactness = false, raiseOnOverflow = false, raiseOnUnderflow = false, raiseOnDivideByZero = false;
};
DecimalBehaviour noExceptionHandler();

}  // namespace calculator
