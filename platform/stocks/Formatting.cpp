/*
 * Turns decimal text into localized display strings without passing through floating point.
 * DecimalNumber holds the value as an integer and a count of decimals, toFixed() rounds it half to
 * even, and the resulting plain text goes to ICU for separators and signs. Numbers that cannot be
 * read or formatted become the blank value, while percentChangeText() returns nothing. Dates go to
 * ICU directly. Both paths use one process-wide locale, guarded by a mutex.
 */
#include "platform/stocks/Formatting.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::stocks {

namespace {

std::mutex& localeMutex() {
  static std::mutex m;
  return m;
}
// Hands out a reference to shared state, so the caller must hold localeMutex() for as long as it
// uses it.
std::string& localeName() {
  static std::string name = "en_US";
  return name;
}
// Builds its own Locale under the lock, so formatting runs without it, and a later
// setFormattingLocale() affects only calls that start afterwards.
icu::Locale currentLocale() {
  std::lock_guard lock(localeMutex());
  return icu::Locale(localeName().c_str());
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

WideInteger pow10(int n) {
  WideInteger v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// q = round-half-even(n / d) for d > 0.
WideInteger divideHalfEven(WideInteger n, WideInteger d) {
  // The sign is set aside so that the remainder is never negative and ties behave alike on both
  // sides of zero.
  const bool negative = n < 0;
  if (negative) n = -n;
  WideInteger q = n / d;
  const WideInteger r = n % d;
  // Doubling the remainder finds the half without fractions. 25/10 leaves 5, a tie, and stays at
  // the even 2; 35/10 goes up to 4.
  if (r * 2 > d || (r * 2 == d && (q % 2) == 1)) ++q;
  return negative ? -q : q;
}

std::string digits(WideInteger v) {
  // The loop below writes nothing for zero.
  if (v == 0) return "0";
  std::string out;
  const bool negative = v < 0;
  if (negative) v = -v;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return negative ? "-" + out : out;
}

}  // namespace

const std::string& BlankValueString() {
  static const std::string blank = "-";
  return blank;
}

void setFormattingLocale(const std::string& locale) {
  std::lock_guard lock(localeMutex());
  localeName() = locale.empty() ? "en_US" : locale;
}

// "-12.50" becomes mantissa -1250 with scale 2, so trailing zeros count towards the scale. ".5"
// and "5." are accepted; a lone sign or point, spaces, grouping commas and exponents are not.
std::optional<DecimalNumber> DecimalNumber::parse(const std::string& text) {
  if (text.empty() || text.size() > 40) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  DecimalNumber out;
  int count = 0;
  bool point = false, any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Leading zeros count towards this limit as well.
    if (++count > 30) return std::nullopt;
    any = true;
    out.mantissa = out.mantissa * 10 + (c - '0');
    if (point) ++out.scale;
  }
  if (!any) return std::nullopt;
  if (negative) out.mantissa = -out.mantissa;
  return out;
}

// Callers pass zero or more digits. "1.005" at two digits is 1005/10, a tie that stays at the even
// 100, giving "1.00".
std::string DecimalNumber::toFixed(int fractionDigits) const {
  WideInteger v = mantissa;
  if (fractionDigits >= scale) {
    v *= pow10(fractionDigits - scale);
  } else {
    v = divideHalfEven(v, pow10(scale - fractionDigits));
  }
  // The sign is taken after rounding, so "-0.004" at two digits gives "0.00" without a minus.
  const bool negative = v < 0;
  std::string d = digits(negative ? -v : v);
  if (fractionDigits > 0) {
    while (static_cast<int>(d.size()) <= fractionDigits) d.insert(d.begin(), '0');
    // The padding above leaves at least one digit before the point: 5 at two digits becomes "005",
    // then "0.05".
    d.insert(d.end() - fractionDigits, '.');
  }
  return (negative ? "-" : "") + d;
}

// Gives the change as a percentage of the previous price, as plain text without a percent sign.
// For price "102.5", change "2.5" and two digits, the common scale is 1: previous is 1025 - 25 =
// 1000, the numerator is 25 * 100 * 100 = 250000, and the quotient 250 reads "2.50".
std::optional<std::string> percentChangeText(const std::string& price, const std::string& change, int fractionDigits) {
  auto p = DecimalNumber::parse(price);
  auto c = DecimalNumber::parse(change);
  if (!p || !c || fractionDigits < 0 || fractionDigits > 6) return std::nullopt;
  // Both at one scale: previous = price − change.
  const int scale = std::max(p->scale, c->scale);
  const WideInteger pm = p->mantissa * pow10(scale - p->scale);
  const WideInteger cm = c->mantissa * pow10(scale - c->scale);
  WideInteger previous = pm - cm;
  // A price equal to its change means a previous price of zero, for which no percentage exists.
  if (previous == 0) return std::nullopt;
  WideInteger numerator = cm * 100 * pow10(fractionDigits);
  // divideHalfEven needs a positive divisor; flipping both signs leaves the quotient unchanged.
  if (previous < 0) {
    previous = -previous;
    numerator = -numerator;
  }
  DecimalNumber result;
  result.mantissa = divideHalfEven(numerator, previous);
  result.scale = fractionDigits;
  return result.toFixed(fractionDigits);
}

namespace {

// Expects text already rounded to fractionDigits by toFixed(). With sign set, positive values get
// a plus and zero gets no sign.
std::string formatDecimal(const std::string& plain, int fractionDigits, bool percent, bool sign) {
  using namespace icu::number;
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = NumberFormatter::withLocale(currentLocale())
                       .precision(Precision::fixedFraction(fractionDigits))
                       .roundingMode(UNUM_ROUND_HALFEVEN)
                       .sign(sign ? UNUM_SIGN_EXCEPT_ZERO : UNUM_SIGN_AUTO);
  // This unit only adds the percent sign and does not multiply by 100, so the input must already
  // be a percentage.
  if (percent) formatter = formatter.unit(icu::NoUnit::percent());
  auto formatted = formatter.formatDecimal(icu::StringPiece(plain.c_str()), status);
  if (U_FAILURE(status)) return BlankValueString();
  auto text = formatted.toString(status);
  if (U_FAILURE(status)) return BlankValueString();
  return utf8(text);
}

}  // namespace

std::string formattedStringForString(const std::string& text, int fractionDigits, bool percentStyle,
                                     int dropFractionDigitsIfLengthExceeds) {
  auto number = DecimalNumber::parse(text);
  if (!number || fractionDigits < 0 || fractionDigits > 10) return BlankValueString();
  std::string out = formatDecimal(number->toFixed(fractionDigits), fractionDigits, percentStyle, false);
  // The limit is compared with the UTF-8 byte count, so a non-ASCII separator counts more than
  // once. A negative limit turns the check off. In en_US, "1234.56" at two digits is "1,234.56", 8
  // bytes; a limit of 7 turns it into "1,235". The shorter form is not checked again.
  if (dropFractionDigitsIfLengthExceeds >= 0 && static_cast<int>(out.size()) > dropFractionDigitsIfLengthExceeds &&
      fractionDigits > 0) {
    // Rounds from the parsed number, not from the text just made: "1.496" gives 1, where going
    // through "1.50" would give 2.
    out = formatDecimal(number->toFixed(0), 0, percentStyle, false);
  }
  return out;
}

std::string signedFormattedString(const std::string& text, int fractionDigits, bool percentStyle) {
  auto number = DecimalNumber::parse(text);
  if (!number || fractionDigits < 0 || fractionDigits > 10) return BlankValueString();
  return formatDecimal(number->toFixed(fractionDigits), fractionDigits, percentStyle, true);
}

std::string localizedMagnitudeAbbreviatedString(const std::string& text) {
  auto number = DecimalNumber::parse(text);
  if (!number) return BlankValueString();
  using namespace icu::number;
  UErrorCode status = U_ZERO_ERROR;
  // At most six decimals reach ICU, which then keeps three significant digits: "1234567" reads
  // "1.23M" in en_US, and a value below half a millionth reads as zero.
  auto formatted = NumberFormatter::withLocale(currentLocale())
                       .notation(Notation::compactShort())
                       .precision(Precision::maxSignificantDigits(3))
                       .roundingMode(UNUM_ROUND_HALFEVEN)
                       .formatDecimal(icu::StringPiece(number->toFixed(std::min(number->scale, 6)).c_str()), status);
  if (U_FAILURE(status)) return BlankValueString();
  auto out = formatted.toString(status);
  return U_FAILURE(status) ? BlankValueString() : utf8(out);
}

namespace {
// The device's zone: the one TZ names ("Europe/Berlin", ":Europe/Berlin" or a POSIX rule ICU
// knows), UTC without one or for a name ICU does not know.
std::unique_ptr<icu::TimeZone> deviceTimeZone() {
  const char* tz = std::getenv("TZ");
  std::string name = tz ? tz : "";
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  // getGMT() returns an object that ICU owns, so the unique_ptr must be given a clone.
  if (name.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
  // For a name it does not know, ICU returns its "unknown" zone and not null, so both are checked.
  if (!zone || *zone == icu::TimeZone::getUnknown()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
  return zone;
}

std::string formatDate(double seconds, icu::DateFormat::EStyle date, icu::DateFormat::EStyle time) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(date, time, currentLocale()));
  // Without a formatter the result is an empty string, not the blank value.
  if (!format) return {};
  // The format takes ownership of the zone, hence the release().
  format->adoptTimeZone(deviceTimeZone().release());
  icu::UnicodeString out;
  // ICU counts dates in milliseconds since 1970, the callers in seconds.
  format->format(seconds * 1000.0, out);
  return utf8(out);
}
}  // namespace

std::string shortDateTimeString(double secondsSince1970) {
  return formatDate(secondsSince1970, icu::DateFormat::kShort, icu::DateFormat::kShort);
}

std::string shortTimeString(double secondsSince1970) {
  return formatDate(secondsSince1970, icu::DateFormat::kNone, icu::DateFormat::kShort);
}

}  // namespace platform::stocks
