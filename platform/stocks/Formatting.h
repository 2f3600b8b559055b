// Numbers and dates of the stocks screens, through ICU, in the current locale. Prices and
// figures come from the quote server as decimal texts and stay decimal: nothing goes
// through a binary float, so what is shown is what decimal arithmetic on the server's
// numbers gives (rounding half to even).
#pragma once

#include <optional>
#include <string>

namespace platform::stocks {

// Exact digits wider than 64 bits (30 decimal digits and their products).
__extension__ typedef __int128 WideInteger;

// The placeholder of a missing value; always the same object.
const std::string& BlankValueString();

// A decimal text ("-12.5", "3") as exact digits: value = mantissa / 10^scale. Nothing for
// anything else (exponents, spaces, several points, more than 30 digits).
struct DecimalNumber {
  WideInteger mantissa = 0;
  int scale = 0;
  static std::optional<DecimalNumber> parse(const std::string& text);
  // The plain text of the number with exactly `fractionDigits` digits after the point,
  // rounded half to even.
  std::string toFixed(int fractionDigits) const;
};

// change ÷ (price − change) × 100, exactly, rounded half to even to `fractionDigits`
// digits, as a plain decimal text; nothing when an input is no number or the previous
// price is 0.
std::optional<std::string> percentChangeText(const std::string& price, const std::string& change, int fractionDigits = 2);

// The current locale's formatting: `text` with `fractionDigits` digits (grouping as the
// locale has it), as a percentage when `percentStyle` (the text is then already in per
// cent), without fraction digits when the result would be longer than
// `dropFractionDigitsIfLengthExceeds` (−1: never). The placeholder for no number.
std::string formattedStringForString(const std::string& text, int fractionDigits, bool percentStyle,
                                     int dropFractionDigitsIfLengthExceeds = -1);
// With an explicit sign: "+1.25" / "−0.40" (the change box).
std::string signedFormattedString(const std::string& text, int fractionDigits, bool percentStyle);
// "1.23B", "45.6M", "980K" (the locale's short compact form); the placeholder for no number.
std::string localizedMagnitudeAbbreviatedString(const std::string& text);
// Short date and short time of seconds since 1970, in the device's zone (TZ; UTC without one).
std::string shortDateTimeString(double secondsSince1970);
std::string shortTimeString(double secondsSince1970);

// The locale used ("en_US" unless the settings name another); reset on a locale change.
void setFormattingLocale(const std::string& locale);

}  // namespace platform::stocks
