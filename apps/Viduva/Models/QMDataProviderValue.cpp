/*
 * Turns the values of summary rows into short texts: a number with its unit, a duration, a date or
 * the no-data text. A value object is made first, gets its date, and is later asked for its text
 * with a display type, a unit controller and a date cache. Quantities go through
 * stringFromDaemonValue, which converts to the preferred unit and hands on to stringFromValue.
 * Averages and category values go to stringFromValue directly, with no conversion.
 */
#include "apps/Viduva/Models/QMDataProviderValue.h"

#include "apps/Viduva/Charts/QMChartDateText.h"
#include "apps/Viduva/Charts/QMLocalizedStrings.h"

#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>

namespace viduva {

using platform::healthui::SMCalendar;

std::string QMValueFormatter::formatNumber(double value, int fractionDigits) {
  if (!std::isfinite(value)) return kSMLocalizedNoDataString;
  UErrorCode status = U_ZERO_ERROR;
  // Building an ICU formatter is costly, so each is built once per thread and reused.
  static thread_local const icu::number::LocalizedNumberFormatter kWhole =
      icu::number::NumberFormatter::withLocale(icu::Locale::getUS()).precision(icu::number::Precision::maxFraction(0));
  static thread_local const icu::number::LocalizedNumberFormatter kOne =
      icu::number::NumberFormatter::withLocale(icu::Locale::getUS()).precision(icu::number::Precision::maxFraction(1));
  static thread_local const icu::number::LocalizedNumberFormatter kTwo =
      icu::number::NumberFormatter::withLocale(icu::Locale::getUS()).precision(icu::number::Precision::maxFraction(2));
  // A value no body produces (a damaged or hostile record) is written short, not in 300 digits.
  static thread_local const icu::number::LocalizedNumberFormatter kHuge =
      icu::number::NumberFormatter::withLocale(icu::Locale::getUS())
          .notation(icu::number::Notation::scientific())
          .precision(icu::number::Precision::maxSignificantDigits(3));
  // The size test comes first, so 1.2345e15 reads "1.23E15" whatever digit count was asked for.
  const auto& f = std::fabs(value) >= 1e15 ? kHuge : fractionDigits <= 0 ? kWhole : fractionDigits == 1 ? kOne : kTwo;
  icu::UnicodeString text = f.formatDouble(value, status).toString(status);
  if (U_FAILURE(status)) return kSMLocalizedNoDataString;
  std::string out;
  text.toUTF8String(out);
  return out;
}

namespace {

// Rounds to whole minutes before splitting off the hours, so 3599 seconds becomes 60 minutes and
// reads "1 hr", not "60 min". The sign is dropped.
std::string durationText(double seconds) {
  if (!std::isfinite(seconds)) return kSMLocalizedNoDataString;
  const long long total = static_cast<long long>(std::llround(std::fabs(seconds) / 60));
  const long long h = total / 60, m = total % 60;
  if (h == 0) return std::to_string(m) + " min";
  if (m == 0) return std::to_string(h) + " hr";
  return std::to_string(h) + " hr " + std::to_string(m) + " min";
}

std::string unitLabel(const SMDisplayType& t, const std::string& unit) {
  if (unit == "count/min") return "BPM";
  // Several types share the unit "count", so the identifier decides the word, and a type not
  // listed here reads "steps".
  if (unit == "count") return t.identifier == 75 ? "hr" : t.identifier == 91 ? "floors" : "steps";
  return unit;
}

}  // namespace

// Converts nothing; the controller is asked only for the unit's name. Seconds leave early because
// durationText writes its own units. With kg or lb one decimal is kept, so 70.46 reads "70.5 kg".
std::string QMValueFormatter::stringFromValue(double value, const SMDisplayType& t,
                                              const SMUnitPreferenceController& units) {
  const std::string unit = units.unitForDisplayType(t);
  if (unit == "s") return durationText(value);
  const int digits = unit == "kg" || unit == "lb" ? 1 : 0;
  return formatNumber(value, digits) + " " + unitLabel(t, unit);
}

std::string QMValueFormatter::stringFromDaemonValue(std::optional<double> value, const SMDisplayType& t,
                                                    const SMUnitPreferenceController& units) {
  // Tested here because stringFromValue puts a unit label after whatever formatNumber returns, and
  // an absent value has to read as the no-data text alone.
  if (!value || !std::isfinite(*value)) return kSMLocalizedNoDataString;
  return stringFromValue(units.valueInPreferredUnit(t, *value), t, units);
}

// Writes month and day without a year.
std::string QMDayText(double date) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::string(kMonths[(SMCalendar::month(date) - 1) % 12]) + " " + std::to_string(SMCalendar::dayOfMonth(date));
}

std::string QMDataProviderValue::contextualDescriptionWithDateCache(const SMDateCache& cache) const {
  auto d = date();
  // Value classes that do not override date(), such as the no-data and average ones, end here.
  if (!d) return "Not updated";
  if (cache.isDateInToday(*d)) return "Updated today";
  if (cache.isDateInYesterday(*d)) return "Updated yesterday";
  return "Updated " + QMChartAbbreviatedMonthAndDay(*d, QMChartLocale::current());
}

std::string QMGenericDataProviderCurrentValue::stringWithDisplayType(const SMDisplayType& t,
                                                                     const SMUnitPreferenceController& u,
                                                                     const SMDateCache&) const {
  return QMValueFormatter::stringFromValue(value_, t, u);
}

std::string QMGenericQuantityDataProviderCurrentValue::stringWithDisplayType(const SMDisplayType& t,
                                                                             const SMUnitPreferenceController& u,
                                                                             const SMDateCache&) const {
  return QMValueFormatter::stringFromDaemonValue(value(), t, u);
}

std::string QMGenericDataProviderSecondaryValue::stringWithDisplayType(const SMDisplayType& t,
                                                                       const SMUnitPreferenceController& u,
                                                                       const SMDateCache&) const {
  // The average is in the chart's units, the preferred unit already.
  const std::string value = average_ && std::isfinite(*average_) ? QMValueFormatter::stringFromValue(*average_, t, u)
                                                                   : std::string(kSMLocalizedNoDataString);
  // The no-data text goes through the format too, so a missing average keeps its caption.
  return QMLocalizedFormat(format_, value);
}

std::string QMBloodPressureDataProviderCurrentValue::stringWithDisplayType(const SMDisplayType&,
                                                                           const SMUnitPreferenceController&,
                                                                           const SMDateCache&) const {
  // Each half is checked alone, so a missing diastolic value beside 120 reads "120/No Data mmHg".
  // The unit is fixed and ignores the unit preference.
  auto part = [](std::optional<double> v) {
    return v && std::isfinite(*v) ? QMValueFormatter::formatNumber(*v, 0) : std::string(kSMLocalizedNoDataString);
  };
  return part(systolic_) + "/" + part(diastolic_) + " mmHg";
}

QMDataProviderValueRef QMSleepDataProviderCurrentValue::dataProviderValueWithSleepQueryResult(
    const std::optional<platform::health::SMSleepQueryResult>& result) {
  double duration = 0;
  std::int64_t category = 0;
  if (!result || !result->calculatePreferredDuration(duration, category))
    return std::make_shared<QMDataProviderNoDataCurrentValue>();
  auto value = std::make_shared<QMSleepDataProviderCurrentValue>(duration, category);
  const auto& intervals = result->preferredDateIntervals();
  // With no intervals the date stays unset, and the description then reads "Not updated".
  if (!intervals.empty()) value->setDate(intervals.back().end);
  return value;
}

std::string QMSleepDataProviderCurrentValue::stringWithDisplayType(const SMDisplayType&,
                                                                   const SMUnitPreferenceController&,
                                                                   const SMDateCache&) const {
  return durationText(slept_);
}

std::string QMLastUpdatedTimeDataProviderCurrentValue::stringWithDisplayType(const SMDisplayType&,
                                                                             const SMUnitPreferenceController&,
                                                                             const SMDateCache&) const {
  char out[16];
  const int h = SMCalendar::hour(date_);
  // Hour 0 reads "12 AM", 12 reads "12 PM" and 15 reads "3 PM"; minutes are left out.
  std::snprintf(out, sizeof out, "%d %s", h % 12 == 0 ? 12 : h % 12, h < 12 ? "AM" : "PM");
  return out;
}

std::string QMLastUpdatedDayDataProviderCurrentValue::stringWithDisplayType(const SMDisplayType&,
                                                                            const SMUnitPreferenceController&,
                                                                            const SMDateCache& cache) const {
  if (cache.isDateInToday(date_)) return "Today";
  if (cache.isDateInYesterday(date_)) return "Yesterday";
  const double today = cache.startOfRollingDay(platform::healthui::SMCalendarDateTransform::None);
  // Adding 0.5 before floor rounds to the nearest day, since a daylight saving change makes a day
  // 23 or 25 hours long. Three days of 71 hours give 2.96, which still counts as 3.
  const double days = std::floor((today - SMCalendar::startOfDay(date_)) / 86400.0 + 0.5);
  if (days < 0 || days > 40) return QMDayText(date_);
  return std::to_string(static_cast<long long>(days)) + " days ago";
}

// A quantity is converted when written, a category number is not. The date is set while the
// pointer has its concrete type, because the base class has no setDate. Other kinds give nullptr,
// not a no-data value, so the result must be tested before use.
QMDataProviderValueRef QMDataProviderValueForSample(const platform::health::SMSample& sample) {
  using platform::health::SMSampleKind;
  if (sample.kind == SMSampleKind::Quantity) {
    auto v = std::make_shared<QMGenericQuantityDataProviderCurrentValue>(sample.value);
    v->setDate(sample.endDate);
    return v;
  }
  if (sample.kind == SMSampleKind::Category) {
    auto v = std::make_shared<QMGenericDataProviderCurrentValue>(static_cast<double>(sample.categoryValue));
    v->setDate(sample.endDate);
    return v;
  }
  return nullptr;
}

}  // namespace viduva
