// The date texts of the chart axes in the device's locale: abbreviated month names in the
// locale's language (English where it has none here), the month and day in the region's
// order, and hours on the region's clock (12-hour with AM/PM, else 24-hour).
//
// Contract:
// - The locale is the device setting read when asked ("<language>_<REGION>"); one that is
//   missing or does not read so is "en_US".
#pragma once

#include <string>

namespace viduva {

struct QMChartLocale {
  std::string language = "en", region = "US";
  static QMChartLocale current();
  bool monthBeforeDay() const;
  bool twelveHourClock() const;
};

std::string QMChartAbbreviatedMonth(double t, const QMChartLocale& locale);
// "Jan 3" or "3 Jan" (German "3. Jan.").
std::string QMChartAbbreviatedMonthAndDay(double t, const QMChartLocale& locale);
// The numbered date templates the year axis writes its labels in: the month alone, or the
// month with the whole year for the first label of a year (a two-digit year would read as a
// day of the month, "Jan 27").
enum class QMChartDateTemplate { AbbreviatedMonth = 1, AbbreviatedMonthAndYear = 5 };
// "Jan" or "Jan 2027" (German "Jan. 2027").
std::string QMChartDateWithTemplate(double t, QMChartDateTemplate dateTemplate, const QMChartLocale& locale);
// "2 PM" or "14:00".
std::string QMChartHour(double t, const QMChartLocale& locale);

}  // namespace viduva
