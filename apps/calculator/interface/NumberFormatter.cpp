/*
 * Turns the engine's number text into display text within a digit budget. stringFromNumber
 * estimates the power of ten, picks plain or scientific notation and stores the digit limits in
 * the members; baseString then applies those limits to cached ICU formatters and formats the
 * original text. The double value serves just to choose style and limits, so its rounding does not
 * reach the printed digits. The free functions at the end find the user's locale and its
 * separators.
 */
#include "apps/calculator/interface/NumberFormatter.h"

#include <unicode/decimfmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "apps/calculator/interface/Constants.h"

namespace calculator {

double DecimalNumber::doubleValue() const {
  if (isNaN()) return std::nan("");
  double v = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars reads "." as the decimal point whatever the process locale, which matches the
  // engine's text.
  auto [ptr, ec] = std::from_chars(begin, end, v);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: its sign and size still decide the style.
    const bool negative = !text.empty() && text[0] == '-';
    const auto e = text.find_first_of("eE");
    // The minus is looked for from the exponent onward, so the number's own sign is not mistaken
    // for it: "-1e400" gives -HUGE_VAL and "1e-400" gives 0.
    const bool tiny = e != std::string::npos && text.find('-', e) != std::string::npos;
    return tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc()) return std::nan("");
  return v;
}

bool DecimalNumber::isNaN() const { return text == "nan" || text == "NaN" || text.empty(); }

CalculatorNumberFormatter::CalculatorNumberFormatter(std::int64_t maximumDigitCount)
    : maximumDigitCount_(maximumDigitCount), minusSign_(kFormatterMinusSign) {
  allowScientific_ = true;
  style_ = NumberStyle::Decimal;
}

CalculatorNumberFormatter CalculatorNumberFormatter::fromArchive() { return CalculatorNumberFormatter(20); }
CalculatorNumberFormatter::~CalculatorNumberFormatter() = default;
CalculatorNumberFormatter::CalculatorNumberFormatter(CalculatorNumberFormatter&&) noexcept = default;

std::int64_t CalculatorNumberFormatter::magnitudeForNumber(const DecimalNumber& number) {
  const double v = number.doubleValue();
  // These have no finite logarithm, so they count as magnitude 0.
  if (v == 0 || std::isnan(v) || std::isinf(v)) return 0;
  // The power of ten of the leading digit: 12345 gives 4. Rounding down matters below 1, where
  // 0.00123 has a logarithm of about -2.9 and must give -3.
  return static_cast<std::int64_t>(std::floor(std::log10(std::fabs(v))));
}

NumberStyle CalculatorNumberFormatter::desiredStyleForNumber(const DecimalNumber& number) const {
  const std::int64_t m = magnitudeForNumber(number);
  const std::int64_t d = maximumDigitCount();
  // A number of magnitude m has m + 1 integer digits. With a budget of 9, 123456789 (m = 8) stays
  // plain and 1234567890 (m = 9) turns scientific.
  if (d < m + 1) return NumberStyle::Scientific;
  // The same limit for small numbers: with a budget of 9, 0.00000002 (m = -8) still fits in eight
  // decimals, while 0.000000002 (m = -9) turns scientific.
  if (m - 1 < -d) return NumberStyle::Scientific;
  return NumberStyle::Decimal;
}

std::optional<std::string> CalculatorNumberFormatter::stringFromNumber(const DecimalNumber& number) {
  const std::int64_t d = maximumDigitCount();
  if (d < 1) return std::nullopt;
  setNumberStyle(NumberStyle::None);
  const std::int64_t m = magnitudeForNumber(number);
  if (allowScientific() && desiredStyleForNumber(number) == NumberStyle::Scientific) {
    setNumberStyle(NumberStyle::Scientific);
    setMinimumIntegerDigits(1);
    setMaximumIntegerDigits(1);
    setMinimumFractionDigits(0);
    const std::int64_t absM = m < 0 ? -m : m;
    // log10(0) is not finite, so magnitude 0 is given its one digit directly.
    const std::int64_t exponentDigits = absM == 0 ? 1 : static_cast<std::int64_t>(std::floor(std::log10(double(absM)))) + 1;
    // The exponent's digits are paid for out of the budget. With 9, 1234567890 has a one-digit
    // exponent, which leaves 9 - 2 - 1 = 6 decimals and gives "1.234568e9" in en_US. A small
    // budget can make this negative; baseString takes that as 0.
    setMaximumFractionDigits(d - 2 - exponentDigits);
  } else {
    // The zero before the point counts as a digit: with a budget of 9, 0.05 gets i = 1 and f = 8,
    // and 1234.5 gets i = 4 and f = 5. When scientific notation is not allowed, f can fall below 0
    // and is likewise taken as 0.
    const std::int64_t i = m + 1 > 1 ? m + 1 : 1;
    const std::int64_t f = d - i;
    setNumberStyle(NumberStyle::Decimal);
    setMinimumIntegerDigits(1);
    setMaximumIntegerDigits(i);
    setMinimumFractionDigits(std::min(f, minimumFractionDigits()));
    setMaximumFractionDigits(f);
  }
  return baseString(number);
}

namespace {

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::Locale icuLocale(const std::string& identifier) {
  return icu::Locale::createCanonical(identifier.c_str());
}

// A number text ICU reads as a decimal: the engine's text, its "." kept.
bool plainDecimalText(const std::string& t) {
  // Accepts "-5", ".5", "5." and "1e+5"; rejects a leading "+", a second point, a lone "." and an
  // exponent without digits before or after the "e".
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') digits = true;
    else if (t[i] == '.' && !point) point = true;
    else if ((t[i] == 'e' || t[i] == 'E') && digits) {
      std::size_t j = i + 1;
      if (j < t.size() && (t[j] == '-' || t[j] == '+')) ++j;
      if (j >= t.size()) return false;
      for (; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return false;
      return true;
    } else return false;
  }
  return digits;
}

}  // namespace

struct CalculatorNumberFormatter::Cache {
  std::string locale;
  std::unique_ptr<icu::DecimalFormat> plain, scientific, none;
};

namespace {

std::unique_ptr<icu::DecimalFormat> makeFormat(const icu::Locale& loc, const char* pattern, const std::string& minus,
                                               const std::string& exponent, const std::string& nan, bool localeGrouping) {
  UErrorCode status = U_ZERO_ERROR;
  auto symbols = std::make_unique<icu::DecimalFormatSymbols>(loc, status);
  if (U_FAILURE(status)) return nullptr;
  symbols->setSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol, icu::UnicodeString::fromUTF8(minus));
  symbols->setSymbol(icu::DecimalFormatSymbols::kExponentialSymbol, icu::UnicodeString::fromUTF8(exponent));
  symbols->setSymbol(icu::DecimalFormatSymbols::kNaNSymbol, icu::UnicodeString::fromUTF8(nan));
  // The DecimalFormat takes ownership of the symbols, hence the release().
  auto format = std::make_unique<icu::DecimalFormat>(icu::UnicodeString(pattern), symbols.release(), status);
  if (U_FAILURE(status)) return nullptr;
  format->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
  if (localeGrouping) {
    // The grouping sizes come from the locale's own decimal pattern.
    UErrorCode s2 = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> localeFormat(icu::NumberFormat::createInstance(loc, UNUM_DECIMAL, s2));
    if (U_SUCCESS(s2)) {
      if (auto* df = dynamic_cast<icu::DecimalFormat*>(localeFormat.get())) {
        format->setGroupingSize(df->getGroupingSize());
        format->setSecondaryGroupingSize(df->getSecondaryGroupingSize());
        format->setGroupingUsed(df->isGroupingUsed());
        format->setMinimumGroupingDigits(df->getMinimumGroupingDigits());
      }
    }
  }
  return format;
}

}  // namespace

std::optional<std::string> CalculatorNumberFormatter::baseString(const DecimalNumber& number) const {
  // Text that is not a decimal number yields the error symbol; an empty optional is kept for ICU
  // failures.
  if (number.isNaN() || !plainDecimalText(number.text)) return nanSymbol_;
  // Comparing the locale is enough: the three symbols are also built into the formats, but they
  // have no setters. A new setter for one of them would have to drop the cache.
  if (!cache_ || cache_->locale != locale_) {
    auto cache = std::make_shared<Cache>();
    cache->locale = locale_;
    const icu::Locale loc = icuLocale(locale_);
    cache->plain = makeFormat(loc, "#,##0.###", minusSign_, exponentSymbol_, nanSymbol_, true);
    cache->scientific = makeFormat(loc, "0.#E0", minusSign_, exponentSymbol_, nanSymbol_, false);
    cache->none = makeFormat(loc, "0", minusSign_, exponentSymbol_, nanSymbol_, false);
    // The new cache is stored only once all three formats exist, so a failure leaves the previous
    // one in place.
    if (!cache->plain || !cache->scientific || !cache->none) return std::nullopt;
    cache_ = std::move(cache);
  }
  const bool scientific = style_ == NumberStyle::Scientific;
  icu::DecimalFormat& format = scientific ? *cache_->scientific : style_ == NumberStyle::Decimal ? *cache_->plain : *cache_->none;
  auto clamp = [](std::int64_t v) { return static_cast<int32_t>(std::clamp<std::int64_t>(v, 0, 340)); };
  const int32_t maxFraction = clamp(maxFraction_);
  // The minimum gives way to the maximum, so the digit budget wins over a requested number of
  // decimals.
  const int32_t minFraction = std::min(clamp(minFraction_), maxFraction);
  const int32_t maxInteger = std::max<int32_t>(clamp(maxInteger_), 1);
  // The integer digits are never cut: a number that rounds up to one more digit keeps it.
  format.setMaximumIntegerDigits(scientific ? 1 : 340);
  format.setMinimumIntegerDigits(std::min(std::max<int32_t>(clamp(minInteger_), 1), maxInteger));
  format.setMaximumFractionDigits(maxFraction);
  format.setMinimumFractionDigits(minFraction);
  format.setDecimalSeparatorAlwaysShown(alwaysShowsDecimal_);
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads the text as a decimal, not through a double, so 12345678901234567890 keeps all
  // twenty digits under a budget of 20.
  icu::Formattable value(icu::StringPiece(number.text), status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString out;
  format.format(value, out, status);
  if (U_FAILURE(status)) return std::nullopt;
  return toUtf8(out);
}

std::string currentLocaleIdentifier() {
  for (const char* name : {"CALCULATOR_LOCALE", "LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s(v);
    // The C locale names no region, so the search goes on: LC_ALL=C with LANG=de_DE.UTF-8 ends in
    // "de_DE", the encoding being cut off below.
    if (s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0) continue;
    const auto dot = s.find('.');
    if (dot != std::string::npos) s = s.substr(0, dot);
    return s;
  }
  return "en_US";
}

std::string latinDigitsLocale(const std::string& identifier) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icuLocale(identifier);
  // "ar_EG" becomes "ar_EG@numbers=latn".
  loc.setKeywordValue("numbers", "latn", status);
  return loc.getName();
}

namespace {
std::optional<std::string> symbolOf(const std::string& identifier, icu::DecimalFormatSymbols::ENumberFormatSymbol which) {
  UErrorCode status = U_ZERO_ERROR;
  // Goes through the Latin-digit locale so that the separators are those used with the digits 0-9,
  // even where the locale prefers other numerals.
  icu::DecimalFormatSymbols symbols(icuLocale(latinDigitsLocale(identifier)), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string s = toUtf8(symbols.getSymbol(which));
  if (s.empty()) return std::nullopt;
  return s;
}
}  // namespace

// "," for "de_DE" and "." for "en_US".
std::optional<std::string> localeDecimalSeparator(const std::string& identifier) {
  return symbolOf(identifier, icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
}
std::optional<std::string> localeGroupingSeparator(const std::string& identifier) {
  return symbolOf(identifier, icu::DecimalFormatSymbols::kGroupingSeparatorSymbol);
}

}  // namespace calculator
