/*
 * Reads the first number of a text by hand and writes it back in plain notation. Grouping
 * separators go first, over the whole text; then sign, digits, decimal separator and exponent are
 * gathered into a C-style string, which from_chars turns into a double. plainText spells that
 * double without an exponent, so the result has the double's precision and not that of the pasted
 * digits. An empty optional means refusal.
 */
#include "apps/calculator/interface/PasteCleaner.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "apps/calculator/interface/NumberFormatter.h"

namespace calculator {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The shortest text that reads back as the double, in plain notation.
std::optional<std::string> plainText(double v) {
  char buffer[64];
  // Without a precision, to_chars gives the fewest digits that read back as v: 1234.5 becomes
  // 1.2345e+03.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  if (ec != std::errc()) return std::nullopt;
  std::string s(buffer, end);  // [-]d[.ddd]e[+-]xx
  bool negative = false;
  if (!s.empty() && s[0] == '-') negative = true, s.erase(0, 1);
  const auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  const int exponent = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // digits = d1 d2 ... with the point after d1, moved by the exponent.
  const int point = 1 + exponent;
  // The point's place is bounded before zeros are filled in: 1e37 has point 38 and passes, 1e38
  // has 39 and is refused.
  if (point > static_cast<int>(kPasteDigitBudget) || point < -static_cast<int>(kPasteDigitBudget)) return std::nullopt;
  std::string out;
  // 0.05 is 5e-02, so point is -1: one zero goes between "0." and the 5.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  // Zeros are cut only behind a point; those of 1000 carry its value.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // Negative zero is written as a plain 0.
  if (out == "0") negative = false;
  return negative ? "-" + out : out;
}

}  // namespace

std::optional<std::string> cleanPastedNumber(const std::string& original, const std::string& localeIdentifier) {
  std::string text = original;
  // An empty separator would match at every position without moving i, and the loop would not end.
  if (auto grouping = localeGroupingSeparator(localeIdentifier); grouping && !grouping->empty()) {
    std::string stripped;
    stripped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      // The separator is compared as a whole string, since it may take several bytes.
      if (text.compare(i, grouping->size(), *grouping) == 0) {
        i += grouping->size();
      } else {
        stripped += text[i++];
      }
    }
    text = std::move(stripped);
  }
  if (text.empty()) return std::nullopt;
  // With grouping gone, "1.234,5" in a comma locale is "1234,5" here, and the comma is written to
  // number as ".".
  const std::string decimal = localeDecimalSeparator(localeIdentifier).value_or(".");
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  std::string number;  // in C notation for the conversion
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) number += text[i++];
  std::size_t digits = 0;
  const std::size_t intStart = i;
  while (i < text.size() && isDigit(text[i])) number += text[i++], ++digits;
  // "0x..." is hexadecimal, which a paste never means as a number here.
  if (digits == 1 && text[intStart] == '0' && i < text.size() && (text[i] == 'x' || text[i] == 'X')) return std::nullopt;
  if (text.compare(i, decimal.size(), decimal) == 0) {
    std::size_t j = i + decimal.size();
    std::size_t fraction = 0;
    std::string part;
    while (j < text.size() && isDigit(text[j])) part += text[j++], ++fraction;
    // "5." and ".5" both count as numbers; a lone separator has no digit and is left unread.
    if (fraction > 0 || digits > 0) {
      number += "." + part;
      digits += fraction;
      i = j;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) exponent += text[j++];
    std::size_t n = 0;
    while (j < text.size() && isDigit(text[j]) && n < 12) exponent += text[j++], ++n;
    // An exponent without digits is dropped with its letter: "2e+" reads as 2.
    if (n > 0) number += exponent;
  }
  double value = 0;
  const char* begin = number.data();
  // from_chars takes a leading minus but no plus.
  if (*begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, number.data() + number.size(), value);
  // 1e999 does not fit a double and ends here.
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return plainText(value);
}

}  // namespace calculator
