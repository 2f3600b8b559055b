/*
 * Formats one number of a display type as styled parts or as a plain string.
 * QMValueFormatterForUnit picks the formatter class from the type's code and gives it a number
 * formatter. Quantities, heights and durations are built as a fixed count of parts, blank where
 * nothing applies, which join places by a format from text(); an enumerated value is just its
 * label. QMPlainText flattens parts when no styling is wanted. Quantities and heights are not
 * converted, so they must already be in the unit the controller names for the type.
 */
#include "apps/Viduva/Models/QMDisplayTypeValueFormatters.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "platform/healthui/SMDateCache.h"

namespace viduva {

using platform::healthui::SMDisplayType;
using platform::healthui::SMUnitPreferenceController;
using platform::ui::UIFont;

namespace {

// An unknown key comes back as itself, so a missing entry shows as the key's own text. The "%@ %@"
// at the end of some keys is part of the key.
std::string text(const std::string& key) {
  static const std::map<std::string, std::string> kTable{
      {"QUANTITY_VALUE_FORMAT_STRING", "%1$@%2$@%3$@%4$@%5$@"},
      {"QUANTITY_TYPE_DISPLAY_FORMAT %@ %@", "%@ %@"},
      {"PERCENTAGE_QUANTITY_VALUE_FORMAT_STRING", "%1$@%2$@%3$@%4$@%5$@"},
      {"PERCENTAGE_QUANTITY_TYPE_DISPLAY_FORMAT %@ %@", "%@%@"},
      {"HOURS_SHORT", "h"},   {"HOURS_MEDIUM", "hr"},
      {"MINUTES_SHORT", "m"}, {"MINUTES_MEDIUM", "min"},
      {"TIME_PERIOD_VALUE_FORMAT_STRING", "%1$@%2$@%3$@%4$@%5$@%6$@%7$@"},
  };
  auto it = kTable.find(key);
  return it == kTable.end() ? key : it->second;
}

// The parts put into a format's numbered ("%1$@") or plain ("%@") places, in order.
QMAttributedValue join(const QMAttributedValue& parts, const std::string& format) {
  // Text between places is copied as parts without a font: "72" and "BPM" in "%@ %@" give "72", "
  // " and "BPM".
  QMAttributedValue out;
  std::size_t next = 0, at = 0;
  while (at < format.size()) {
    const std::size_t place = format.find('%', at);
    if (place == std::string::npos) {
      out.push_back({format.substr(at), std::nullopt, 0});
      break;
    }
    if (place > at) out.push_back({format.substr(at, place - at), std::nullopt, 0});
    // A numbered place names its own part, and plain places count on from the last place read, so
    // a "%@" after "%2$@" takes the third part. A place beyond the given parts adds nothing.
    std::size_t index = next, end = place + 1;
    if (end < format.size() && std::isdigit(static_cast<unsigned char>(format[end]))) {
      index = static_cast<std::size_t>(format[end] - '1');
      end += 2;  // the digit and "$"
    }
    if (end < format.size() && format[end] == '@') {
      if (index < parts.size()) out.push_back(parts[index]);
      next = index + 1;
      at = end + 1;
    } else {
      // A percent sign that starts no place is ordinary text, and the scan goes on right behind
      // it.
      out.push_back({"%", std::nullopt, 0});
      at = place + 1;
    }
  }
  // Dropping blanks only at the end lets callers pass a full set of parts, which keeps the place
  // numbers aligned. A spacing has no text but is kept for its width.
  QMAttributedValue kept;
  for (auto& p : out)
    if (!p.text.empty() || p.spacing > 0) kept.push_back(std::move(p));
  return kept;
}

// Gives three parts in every case, so that parts added after them keep their place numbers.
// Without a unit, the spacing and unit parts are blank and join removes them.
QMAttributedValue valueUnitParts(const std::string& value, const std::optional<std::string>& unit,
                                 const std::optional<UIFont>& valueFont, const std::optional<UIFont>& unitFont,
                                 double spacing) {
  const bool hasUnit = unit.has_value();
  return {{value, valueFont, 0},
          {"", std::nullopt, hasUnit && spacing > 0 ? spacing : 0},
          {hasUnit ? *unit : "", hasUnit ? unitFont : std::nullopt, 0}};
}

// Gives the same labels as unitLabel in QMDataProviderValue.cpp but is a separate copy, so a new
// label must go into both to keep the texts alike.
std::string unitName(const SMDisplayType& t, const std::string& unit) {
  if (unit == "count/min") return "BPM";
  if (unit == "count") return t.identifier == 75 ? "hr" : t.identifier == 91 ? "floors" : "steps";
  if (unit == "%") return "%";
  return unit;
}

// Makes a duration's plain text from the same code as its styled one. The local formatter holds a
// null number formatter, which works because the overload called here never reads it. Its
// stringFromValue would dereference that null, so it must not be called here.
class QMTimePeriodNumberFormatter : public QMNumberFormatter {
 public:
  std::string stringFromNumber(double value, const SMDisplayType&, const SMUnitPreferenceController&) const override {
    QMTimePeriodDisplayTypeValueFormatter f(nullptr);
    return QMPlainText(f.attributedStringFromValue(value, false, std::nullopt, std::nullopt));
  }
};

}  // namespace

std::string QMPlainText(const QMAttributedValue& parts) {
  std::string out;
  for (const auto& p : parts) out += p.spacing > 0 ? " " : p.text;
  return out;
}

std::string QMNumberFormatter::stringFromNumber(double value, const SMDisplayType&, const SMUnitPreferenceController&) const {
  return QMValueFormatter::formatNumber(value, maximumFractionDigits);
}

std::string QMTimeSinceStartOfDayNumberFormatter::stringFromNumber(double value, const SMDisplayType&,
                                                                 const SMUnitPreferenceController&) const {
  // Sleep analysis counts from 18:00 of the evening before.
  double seconds = std::fmod(value - 6 * 3600.0, 86400.0);
  // fmod keeps the sign of its first argument, so times before midnight come out negative. One
  // hour after 18:00 gives -5 hours, wrapped to "19:00"; 13.5 hours gives "07:30" without
  // wrapping.
  if (seconds < 0) seconds += 86400.0;
  char out[8];
  std::snprintf(out, sizeof out, "%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(std::fmod(seconds, 3600.0) / 60));
  return out;
}

// These numbers are matched against the type's code, not its identifier, which unitName tests; 91
// appears in both places but is read from different fields.
QMValueFormatterClass QMValueFormatterClassForCode(std::int64_t code) {
  switch (code) {
    case 1: case 14: case 18: return QMValueFormatterClass::Percentage;
    case 2: return QMValueFormatterClass::Height;
    case 63: case 70: case 79: case 99: return QMValueFormatterClass::TimePeriod;
    case 91: case 92: case 95: return QMValueFormatterClass::Enumerated;
    default: return QMValueFormatterClass::Quantity;
  }
}

QMAttributedValue QMQuantityDisplayTypeValueFormatter::attributedStringFromValue(double value, const SMDisplayType& type,
                                                                                 const SMUnitPreferenceController& units,
                                                                                 std::optional<UIFont> valueFont,
                                                                                 std::optional<UIFont> unitFont) const {
  const std::string number = numberFormatter_->stringFromNumber(value, type, units);
  const std::string name = unitName(type, units.unitForDisplayType(type));
  // An empty name is passed as no unit, which also removes the 2 point spacing.
  auto parts = valueUnitParts(number, name.empty() ? std::nullopt : std::optional<std::string>(name), valueFont, unitFont, 2);
  // No display type here carries a unit icon: its two parts stay empty.
  parts.push_back({"", std::nullopt, 0});
  parts.push_back({"", std::nullopt, 0});
  return join(parts, text(attributedFormatKey()));
}

std::string QMQuantityDisplayTypeValueFormatter::stringFromValue(double value, const SMDisplayType& type,
                                                                 const SMUnitPreferenceController& units) const {
  const std::string number = numberFormatter_->stringFromNumber(value, type, units);
  const std::string name = unitName(type, units.unitForDisplayType(type));
  // Returning early avoids the blank that "%@ %@" would leave after the number.
  if (name.empty()) return number;
  return QMPlainText(join({{number, std::nullopt, 0}, {name, std::nullopt, 0}}, text(plainFormatKey())));
}

std::string QMFeetAndInchesText(double feet) {
  if (!std::isfinite(feet)) feet = 0;
  // Rounds to whole inches before splitting, so 5.999 feet becomes 72 inches and reads "6′ 0″",
  // never "5′ 12″".
  const long inches = std::lround(feet * 12.0);
  return std::to_string(inches / 12) + "′ " + std::to_string(inches % 12) + "″";
}

QMAttributedValue QMHeightDisplayTypeValueFormatter::attributedStringFromValue(double value, const SMDisplayType& type,
                                                                               const SMUnitPreferenceController& units,
                                                                               std::optional<UIFont> valueFont,
                                                                               std::optional<UIFont> unitFont) const {
  // The base call is qualified because a plain virtual call would come back to this override. In
  // feet the prime marks stand for the unit, so unitFont goes unused.
  if (units.unitForDisplayType(type) != "ft")
    return QMQuantityDisplayTypeValueFormatter::attributedStringFromValue(value, type, units, valueFont, unitFont);
  auto parts = valueUnitParts(QMFeetAndInchesText(value), std::nullopt, valueFont, unitFont, 0);
  parts.push_back({"", std::nullopt, 0});
  parts.push_back({"", std::nullopt, 0});
  return join(parts, text("QUANTITY_VALUE_FORMAT_STRING"));
}

std::string QMHeightDisplayTypeValueFormatter::stringFromValue(double value, const SMDisplayType& type,
                                                               const SMUnitPreferenceController& units) const {
  if (units.unitForDisplayType(type) != "ft") return QMQuantityDisplayTypeValueFormatter::stringFromValue(value, type, units);
  // The fonts do not affect the result, since QMPlainText reads only text and spacing.
  return QMPlainText(attributedStringFromValue(value, type, units, UIFont::systemFontOfSize(0), UIFont::systemFontOfSize(0)));
}

// Fills the seven places of the format: three for hours, one separator and three for minutes. 5400
// seconds gives "1h 30m", 7200 gives "2 hr" and 2400 gives "40 min". Leftover seconds are cut, not
// rounded, so 3599 reads "59 min".
QMAttributedValue QMTimePeriodDisplayTypeValueFormatter::attributedStringFromValue(double seconds, bool roundToHours,
                                                                                   std::optional<UIFont> valueFont,
                                                                                   std::optional<UIFont> unitFont) const {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  long hours = static_cast<long>(seconds / 3600);
  long minutes = static_cast<long>(std::fmod(seconds, 3600.0) / 60);
  // Must come before the labels are chosen, because clearing the minutes is what selects "hr" over
  // "h". 5400 seconds becomes "2 hr", while 1200 becomes "0 min".
  if (roundToHours) {
    if (minutes >= 30) ++hours;
    minutes = 0;
  }
  QMAttributedValue parts;
  if (hours >= 1) {
    auto h = valueUnitParts(std::to_string(hours), text(minutes > 0 ? "HOURS_SHORT" : "HOURS_MEDIUM"), valueFont, unitFont,
                            minutes > 0 ? 0 : 2);
    parts.insert(parts.end(), h.begin(), h.end());
  } else {
    // Blanks hold the hours' places, so the minutes stay in places 5 to 7.
    parts.insert(parts.end(), 3, QMValuePart{});
  }
  if (minutes >= 1 && hours >= 1) {
    parts.push_back({" ", std::nullopt, 0});
    auto m = valueUnitParts(std::to_string(minutes), text("MINUTES_SHORT"), valueFont, unitFont, 0);
    parts.insert(parts.end(), m.begin(), m.end());
  } else if (minutes >= 1 || hours < 1) {
    // Also reached when hours and minutes are both zero, so the result is never empty.
    parts.push_back({});
    auto m = valueUnitParts(std::to_string(minutes), text("MINUTES_MEDIUM"), valueFont, unitFont, 2);
    parts.insert(parts.end(), m.begin(), m.end());
  } else {
    parts.insert(parts.end(), 4, QMValuePart{});
  }
  return join(parts, text("TIME_PERIOD_VALUE_FORMAT_STRING"));
}

QMAttributedValue QMEnumeratedDisplayTypeValueFormatter::attributedStringFromValue(double value, const SMDisplayType& type,
                                                                                   const SMUnitPreferenceController&,
                                                                                   std::optional<UIFont> valueFont,
                                                                                   std::optional<UIFont>) const {
  // The cast cuts off any fraction, so 2.9 looks up the label of 2.
  auto it = type.enumeratedValueLabels.find(static_cast<std::int64_t>(value));
  return {{it == type.enumeratedValueLabels.end() ? std::string(kSMLocalizedNoDataString) : it->second, valueFont, 0}};
}

std::shared_ptr<QMDisplayTypeValueFormatter> QMValueFormatterForUnit(const SMDisplayType& type, const std::string& unit) {
  std::shared_ptr<QMNumberFormatter> number;
  const auto kind = QMValueFormatterClassForCode(type.code);
  if (kind == QMValueFormatterClass::TimePeriod) number = std::make_shared<QMTimePeriodNumberFormatter>();
  else {
    number = std::make_shared<QMNumberFormatter>();
    // The unit passed in only sets the decimals. The label is asked of the unit controller at each
    // call, so a formatter made for "kg" keeps one decimal even if the preferred unit changes
    // later.
    number->maximumFractionDigits = unit == "kg" || unit == "lb" || unit == "ft" || unit == "m" || type.identifier == 1 ? 1 : 0;
  }
  switch (kind) {
    case QMValueFormatterClass::Percentage: return std::make_shared<QMPercentageDisplayTypeValueFormatter>(number);
    case QMValueFormatterClass::Height: return std::make_shared<QMHeightDisplayTypeValueFormatter>(number);
    case QMValueFormatterClass::TimePeriod: return std::make_shared<QMTimePeriodDisplayTypeValueFormatter>(number);
    case QMValueFormatterClass::Enumerated: return std::make_shared<QMEnumeratedDisplayTypeValueFormatter>(number);
    default: return std::make_shared<QMQuantityDisplayTypeValueFormatter>(number);
  }
}

}  // namespace viduva
