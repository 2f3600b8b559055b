/*
 * Words dates and hours for axis labels. A caller reads the locale once with
 * QMChartLocale::current() and passes it to each formatter, so one set of labels stays consistent
 * even if the setting changes meanwhile. The language picks the month names, the region picks the
 * clock, and both together decide whether the month precedes the day.
 */
#include "apps/Viduva/Charts/QMChartDateText.h"

#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/healthui/SMDateCache.h"

namespace viduva {

using platform::healthui::SMCalendar;

QMChartLocale QMChartLocale::current() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(platform::bundle::kGlobalPreferencesDomain);
  // Read after synchronize(), whose result is ignored: if it fails, whatever value is at hand is
  // used.
  const std::string id = defaults.getAppStringValue(platform::bundle::kLocaleKey, platform::bundle::kGlobalPreferencesDomain);
  const auto sep = id.find_first_of("_-");
  QMChartLocale locale;
  // "en", "_US" and "en_" all return the default locale. "de_DE" and "de-DE" both split into "de"
  // and "DE"; everything after the first separator is the region.
  if (sep == std::string::npos || sep == 0 || sep + 1 >= id.size()) return locale;
  locale.language = id.substr(0, sep);
  locale.region = id.substr(sep + 1);
  return locale;
}

bool QMChartLocale::monthBeforeDay() const {
  static const std::set<std::string> regions{"US", "CA", "PH"};
  // Both parts must match, so "es_US" writes "3 ene", not "ene 3". The region is compared exactly,
  // in capitals.
  return language == "en" && regions.count(region);
}

bool QMChartLocale::twelveHourClock() const {
  static const std::set<std::string> regions{"US", "CA", "AU", "NZ", "IN", "PH"};
  // The language plays no part here: "fr_CA" gets "2 PM" beside French month names.
  return regions.count(region) != 0;
}

std::string QMChartAbbreviatedMonth(double t, const QMChartLocale& locale) {
  static const std::map<std::string, std::array<const char*, 12>> names{
      {"en", {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}},
      {"de", {"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."}},
      {"fr", {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."}},
      {"es", {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"}},
      {"it", {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"}},
      {"nl", {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"}},
      {"pt", {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"}},
  };
  auto found = names.find(locale.language);
  // The "en" entry must stay in the map, since at() throws without it. A language not listed, such
  // as "sv", gets the English names.
  const auto& table = found == names.end() ? names.at("en") : found->second;
  // Months count from 1 and the array from 0, so January reads entry 0 and December entry 11.
  return table[static_cast<std::size_t>((SMCalendar::month(t) - 1) % 12)];
}

std::string QMChartAbbreviatedMonthAndDay(double t, const QMChartLocale& locale) {
  const std::string day = std::to_string(SMCalendar::dayOfMonth(t)), month = QMChartAbbreviatedMonth(t, locale);
  if (locale.monthBeforeDay()) return month + " " + day;
  if (locale.language == "de") return day + ". " + month;
  return day + " " + month;
}

std::string QMChartDateWithTemplate(double t, QMChartDateTemplate dateTemplate, const QMChartLocale& locale) {
  std::string text = QMChartAbbreviatedMonth(t, locale);
  // The year is appended after the month in every language, and is written in full.
  if (dateTemplate == QMChartDateTemplate::AbbreviatedMonthAndYear) text += " " + std::to_string(SMCalendar::year(t));
  return text;
}

std::string QMChartHour(double t, const QMChartLocale& locale) {
  // Minutes are dropped, not rounded: 14:59 reads "2 PM" or "14:00". On the 12-hour clock, hour 0
  // becomes "12 AM" and hour 12 "12 PM", because a remainder of 0 is shown as 12.
  const int h = SMCalendar::hour(t);
  char out[16];
  if (locale.twelveHourClock())
    std::snprintf(out, sizeof out, "%d %s", h % 12 == 0 ? 12 : h % 12, h < 12 ? "AM" : "PM");
  else
    std::snprintf(out, sizeof out, "%02d:00", h);
  return out;
}

}  // namespace viduva
