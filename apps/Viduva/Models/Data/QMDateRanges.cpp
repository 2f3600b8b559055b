/*
 * Computes the date bounds that charts and lists work with, and formats them as text. Chart ranges
 * pass a scope and a day transform on to the date cache, while QMDateRange does its own calendar
 * arithmetic from an anchor date. Unknown scopes and periods end in absent bounds, so callers must
 * test the optionals before using them.
 */
#include "apps/Viduva/Models/Data/QMDateRanges.h"

#include <cstdio>
#include <ctime>
#include <functional>

#include "platform/log/Log.h"

namespace viduva {

using platform::healthui::SMCalendar;
using platform::healthui::SMCalendarDateTransform;
using platform::healthui::SMDateCache;

std::optional<double> QMStartForTimeScope(const SMDateCache& cache, std::int64_t scope, SMCalendarDateTransform t) {
  switch (scope) {
    case 0: return cache.startOfRollingYear(t);
    case 1: return cache.startOfRollingMonth(t);
    case 2: return cache.startOfRollingWeek(t);
    case 3: return cache.startOfRollingDay(t);
    default: return std::nullopt;
  }
}

std::optional<double> QMEndForTimeScope(const SMDateCache& cache, std::int64_t scope, SMCalendarDateTransform t) {
  switch (scope) {
    case 0: return cache.endOfRollingYear(t);
    case 1: return cache.endOfRollingMonth(t);
    case 2: return cache.endOfRollingWeek(t);
    case 3: return cache.endOfRollingDay(t);
    default: return std::nullopt;
  }
}

// Both helpers accept the same four scopes; one added to only one of them would give a range with
// a single bound.
QMValueRange QMGenerateDateRangeForCharts(const SMDateCache& cache, std::int64_t scope, SMCalendarDateTransform t) {
  return {QMStartForTimeScope(cache, scope, t), QMEndForTimeScope(cache, scope, t)};
}

QMDateRange QMDateRange::dateRangeWithTimePeriod(std::int64_t period, double anchor) {
  // Both tables are indexed by period, so the range check must come before any lookup. Going back
  // one month less than the length keeps the anchor inside the range: period 3 with an anchor on
  // 15 May runs from 15 March to 15 June.
  static const int kMonthsBack[] = {0, 0, 0, 2, 5, 11, 23, 59, 119};
  static const int kMonthsLong[] = {0, 0, 1, 3, 6, 12, 24, 60, 120};
  if (period < 0 || period > 8) {
    platform::log::Logger::get("com.orvek.Viduva", "charts").fault("Invalid time period specified");
    return {std::nullopt, std::nullopt};
  }
  const double midnight = SMCalendar::startOfDay(anchor);
  double start = midnight;
  // Weekday 1 is the first day of the week and stays put; weekday 4 goes back three days.
  if (period == 1) start = SMCalendar::addDays(midnight, -(SMCalendar::weekday(anchor) - 1));
  else if (period == 2) start = SMCalendar::startOfMonth(anchor);
  else if (period >= 3) start = SMCalendar::addMonths(midnight, -kMonthsBack[period]);
  // The end is counted from the start, not from the anchor. It is the midnight after the last day,
  // and dateInRange accepts that instant too.
  const double end = period == 0 ? SMCalendar::addDays(start, 1)
                     : period == 1 ? SMCalendar::addDays(start, 7)
                                   : SMCalendar::addMonths(start, kMonthsLong[period]);
  return {start, end};
}

std::string QMDateRange::description() const {
  // The cast drops fractions of a second, so the text is for reading and not for comparing ranges.
  auto text = [](std::optional<double> d) { return d ? std::to_string(static_cast<long long>(*d)) : std::string("(null)"); };
  return "QMDateRange(" + text(start_) + " " + text(end_) + ")";
}

// Equal periods hash alike, as operator== requires. XOR ignores order, so swapped bounds collide
// and equality has to tell them apart.
std::size_t QMTimePeriod::hash() const { return std::hash<double>()(start_) ^ std::hash<double>()(end_); }

std::string QMTimePeriod::description() const {
  return std::to_string(static_cast<long long>(start_)) + " - " + std::to_string(static_cast<long long>(end_));
}

std::string QMTimePeriod::sleep_titleString() const {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto day = [](double t) {
    // Months count from 1 and the table from 0, so month 3 reads index 2, "Mar". The names are
    // English in every locale.
    return std::string(kMonths[(SMCalendar::month(t) - 1) % 12]) + " " + std::to_string(SMCalendar::dayOfMonth(t));
  };
  return day(start_) + " \u2013 " + day(end_);
}

}  // namespace viduva
