/*
 * Parses, computes and prints 38-digit decimals on top of Boost's cpp_dec_float. Text enters
 * through one strict grammar check, and a finite double is first turned into text so that it takes
 * the same path. Failures travel as values: bad text gives not-a-number, and a nonzero number over
 * zero gives an infinity. Integer powers below 10^18 are multiplied out here and negative ones
 * finish through the division, so they share its rule for zero; other powers go to Boost.
 */
#include "apps/calculator/engine/Decimal.h"

#include <cmath>
#include <limits>

namespace calculator {
namespace {

// The whole text must be used up: ".5" and "5." pass, "." and " 5" fail. "inf" and "NaN" fail too,
// so an infinity printed by stringValue reads back as not-a-number.
bool isPlainOrExponentNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
    // Keeps the exponent within ±999999. Leading zeros count, so "1e0000001" is refused.
    if (exponentDigits == 0 || exponentDigits > 6) return false;
  }
  return i == text.size();
}

}  // namespace

Decimal Decimal::notANumber() { return Decimal(std::numeric_limits<Float>::quiet_NaN()); }

Decimal Decimal::fromString(std::string_view text) {
  if (!isPlainOrExponentNumber(text)) return notANumber();
  try {
    return Decimal(Float(std::string(text)));
  } catch (...) {
    return notANumber();
  }
}

Decimal Decimal::fromDouble(double value) {
  if (std::isnan(value)) return notANumber();
  if (std::isinf(value)) return Decimal(value > 0 ? std::numeric_limits<Float>::infinity() : -std::numeric_limits<Float>::infinity());
  // Through the double's shortest text, so 0.1 is the decimal 0.1 and not its binary value.
  char buffer[32];
  // Adds a significant digit until the text reads back as the same double; 17 are enough for a
  // finite one. 0.1 stops at the first try.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return fromString(buffer);
}

bool Decimal::isNotANumber() const { return boost::multiprecision::isnan(value_); }
bool Decimal::isFinite() const { return boost::multiprecision::isfinite(value_); }
double Decimal::doubleValue() const { return value_.convert_to<double>(); }

std::int64_t Decimal::integerValue() const {
  if (isNotANumber()) return 0;
  Float whole = boost::multiprecision::trunc(value_);
  // The limits are tested before the conversion, which then sees only values that fit.
  if (whole >= Float(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
  if (whole <= Float(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
  return whole.convert_to<std::int64_t>();
}

std::string Decimal::stringValue() const {
  if (isNotANumber()) return "NaN";
  if (!isFinite()) return value_ > 0 ? "inf" : "-inf";
  if (value_ == 0) return "0";
  // 37 digits after the point and one before it make the 38 significant digits.
  std::string text = value_.str(37, std::ios_base::scientific);
  // d.ddd...e+XX
  auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  long exponent = std::strtol(text.c_str() + e + 1, nullptr, 10);
  bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent > 40 || exponent < -40) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exponent);
  }
  // How many digits stand before the decimal point. 1234.5 has digits "12345" and exponent 3, so
  // the point follows the fourth; 0.05 has "5" and -2, so point is -1 and one zero goes after
  // "0."; 1200 has "12" and 3, so two zeros are appended.
  long point = exponent + 1;
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (static_cast<std::size_t>(point) >= digits.size()) {
    return out + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  return out + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

Decimal Decimal::adding(const Decimal& o) const { return Decimal(value_ + o.value_); }
Decimal Decimal::subtracting(const Decimal& o) const { return Decimal(value_ - o.value_); }
Decimal Decimal::multiplyingBy(const Decimal& o) const { return Decimal(value_ * o.value_); }
Decimal Decimal::dividingBy(const Decimal& o) const {
  if (o.value_ == 0) {
    // Not-a-number must leave here, since the comparison below would turn it into an infinity. 5/0
    // gives inf and -5/0 gives -inf.
    if (value_ == 0 || isNotANumber()) return notANumber();
    return Decimal((value_ > 0) != (o.value_ >= 0) ? -std::numeric_limits<Float>::infinity()
                                                    : std::numeric_limits<Float>::infinity());
  }
  return Decimal(value_ / o.value_);
}

Decimal Decimal::raisingToPower(std::int64_t power) const {
  if (isNotANumber()) return *this;
  if (power == 0) return Decimal(Float(1));
  // Squaring takes at most 64 steps, so no power can hold the caller up; the magnitude
  // of the power is taken without overflow for the most negative one.
  std::uint64_t magnitude = power < 0 ? static_cast<std::uint64_t>(-(power + 1)) + 1 : static_cast<std::uint64_t>(power);
  // base runs through the value's powers 1, 2, 4 and so on, and result takes those whose bit is
  // set. For 3 to the 5th, bits 101 take 3 and 81, giving 243.
  Float result = 1, base = value_;
  while (magnitude != 0) {
    if (magnitude & 1) result *= base;
    magnitude >>= 1;
    if (magnitude != 0) base *= base;
  }
  Decimal positive(result);
  return power < 0 ? Decimal(Float(1)).dividingBy(positive) : positive;
}

Decimal Decimal::raisingToDecimalPower(const Decimal& power) const {
  if (isNotANumber() || power.isNotANumber()) return notANumber();
  // The bound keeps the conversion within 64 bits. This path also gives negative bases their
  // integer powers: -2 to the 3 is -8, while -2 to the 0.5 ends below as not-a-number.
  if (power.value_ == boost::multiprecision::trunc(power.value_) && boost::multiprecision::abs(power.value_) < Float(1e18)) {
    return raisingToPower(power.value_.convert_to<std::int64_t>());
  }
  if (value_ < 0) return notANumber();
  return Decimal(boost::multiprecision::pow(value_, power.value_));
}

bool Decimal::operator==(const Decimal& other) const { return value_ == other.value_; }

DecimalBehaviour noExceptionHandler() { return DecimalBehaviour{}; }

}  // namespace calculator
