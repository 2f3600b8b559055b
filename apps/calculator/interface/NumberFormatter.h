// The calculator's number formatter: before every conversion it decides whether the number
// fits its digit budget in plain notation or needs scientific notation, and sets the digit
// limits so that the text never holds more digits than the budget. The digits, separators
// and exponent are ICU's, in the formatter's locale.
//
// The settings (digit limits, symbols) are the formatter's own and survive a change of
// style; negative digit counts are taken as 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace calculator {

enum class NumberStyle { None = 0, Decimal = 1, Scientific = 4 };

// A decimal number as the engine writes it: optional "-", digits, optional "." and
// digits (an exponent "e..." is read too), or "nan".
struct DecimalNumber {
  std::string text;
  double doubleValue() const;
  bool isNaN() const;
};

class CalculatorNumberFormatter {
 public:
  explicit CalculatorNumberFormatter(std::int64_t maximumDigitCount);
  // As restored from an archive: nothing is read, the budget is 20.
  static CalculatorNumberFormatter fromArchive();
  ~CalculatorNumberFormatter();
  CalculatorNumberFormatter(CalculatorNumberFormatter&&) noexcept;

  std::int64_t maximumDigitCount() const { return maximumDigitCount_; }
  void setMaximumDigitCount(std::int64_t d) { maximumDigitCount_ = d; }
  bool allowScientific() const { return allowScientific_; }
  void setAllowScientific(bool a) { allowScientific_ = a; }

  NumberStyle desiredStyleForNumber(const DecimalNumber& number) const;
  // Nothing when the budget is below 1.
  std::optional<std::string> stringFromNumber(const DecimalNumber& number);

  // The base formatter's settings.
  NumberStyle numberStyle() const { return style_; }
  void setNumberStyle(NumberStyle s) { style_ = s; }
  std::int64_t minimumIntegerDigits() const { return minInteger_; }
  void setMinimumIntegerDigits(std::int64_t n) { minInteger_ = n; }
  std::int64_t maximumIntegerDigits() const { return maxInteger_; }
  void setMaximumIntegerDigits(std::int64_t n) { maxInteger_ = n; }
  std::int64_t minimumFractionDigits() const { return minFraction_; }
  void setMinimumFractionDigits(std::int64_t n) { minFraction_ = n; }
  std::int64_t maximumFractionDigits() const { return maxFraction_; }
  void setMaximumFractionDigits(std::int64_t n) { maxFraction_ = n; }
  bool alwaysShowsDecimalSeparator() const { return alwaysShowsDecimal_; }
  void setAlwaysShowsDecimalSeparator(bool a) { alwaysShowsDecimal_ = a; }
  const std::string& locale() const { return locale_; }
  void setLocale(std::string identifier) { locale_ = std::move(identifier); }
  const std::string& notANumberSymbol() const { return nanSymbol_; }

  static std::int64_t magnitudeForNumber(const DecimalNumber& number);

 private:
  std::optional<std::string> baseString(const DecimalNumber& number) const;
  // The ICU formatters of the current locale, one per notation, made again only when the
  // locale changes; each conversion sets its digit limits on them.
  struct Cache;
  mutable std::shared_ptr<Cache> cache_;
  std::int64_t maximumDigitCount_;
  bool allowScientific_ = true;
  NumberStyle style_ = NumberStyle::Decimal;
  std::int64_t minInteger_ = 1, maxInteger_ = 42, minFraction_ = 0, maxFraction_ = 3;
  bool alwaysShowsDecimal_ = false;
  std::string locale_ = "en_US";
  std::string nanSymbol_ = "Error";
  std::string exponentSymbol_ = "e";
  std::string minusSign_;
};

// The current user's locale identifier ("de_DE"): CALCULATOR_LOCALE when set (a test's, or
// the device's), else LC_ALL / LC_NUMERIC / LANG, else en_US.
std::string currentLocaleIdentifier();
// The identifier with the keyword numbers=latn.
std::string latinDigitsLocale(const std::string& identifier);
// The locale's decimal and grouping separators (nothing when it has none).
std::optional<std::string> localeDecimalSeparator(const std::string& identifier);
std::optional<std::string> localeGroupingSeparator(const std::string& identifier);

}  // namespace calculator
