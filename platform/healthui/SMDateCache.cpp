/*
 * Splits timestamps into calendar fields and joins them back, and builds the charts' day, week,
 * month and year bounds on top. The arithmetic edits the fields between broken() and joined(),
 * leaving the C library to carry overflowing fields and settle daylight saving. Rolling ranges
 * read now() at each call, so the observer list is the only state kept.
 */
#include "platform/healthui/SMDateCache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/base/Value.h"

namespace platform::healthui {

namespace {

// An empty TZ counts as unset, so both give UTC.
bool local() {
  const char* zone = std::getenv("TZ");
  return zone && *zone;
}

std::tm broken(double t) {
  // Floor, not a bare cast, keeps times before 1970 in the right second: -0.5 becomes -1, where
  // truncation would give 0.
  std::time_t s = static_cast<std::time_t>(std::floor(t));
  std::tm tm{};
  if (local()) localtime_r(&s, &tm);
  else gmtime_r(&s, &tm);
  return tm;
}

double joined(std::tm tm) {
  // With -1 mktime works out daylight saving for the edited date; the flag carried over from the
  // old date could shift the result by an hour.
  tm.tm_isdst = -1;
  return static_cast<double>(local() ? std::mktime(&tm) : timegm(&tm));
}

double now() { return Date::now().unixTime(); }

}  // namespace

std::string SMCalendar::timeZoneName() { return local() ? std::getenv("TZ") : "UTC"; }

double SMCalendar::startOfDay(double t) {
  std::tm tm = broken(t);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return joined(tm);
}

double SMCalendar::addDays(double t, int days) {
  std::tm tm = broken(t);
  const double fraction = t - std::floor(t);
  // Moving the day field instead of adding 86400 seconds keeps the clock time on days of 23 or 25
  // hours.
  tm.tm_mday += days;
  return joined(tm) + fraction;
}

double SMCalendar::addMonths(double t, int months) {
  std::tm tm = broken(t);
  const int day = tm.tm_mday;
  // Day 1 exists in every month; with 31 left in place, January plus one month would carry into
  // March.
  tm.tm_mday = 1;
  tm.tm_mon += months;
  // The same day of the target month, or its last day.
  std::tm probe = broken(joined(tm));
  std::tm next = probe;
  next.tm_mon += 1;
  // One day before the following month's first is the target month's last: for 31 January 2023
  // plus one month, 1 March steps back to 28 February, so 31 becomes 28.
  const int lastDay = broken(joined(next) - 86400).tm_mday;
  probe.tm_mday = day < lastDay ? day : lastDay;
  probe.tm_hour = tm.tm_hour;
  probe.tm_min = tm.tm_min;
  probe.tm_sec = tm.tm_sec;
  return joined(probe);
}

double SMCalendar::startOfMonth(double t) {
  std::tm tm = broken(t);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return joined(tm);
}

int SMCalendar::hour(double t) { return broken(t).tm_hour; }
int SMCalendar::dayOfMonth(double t) { return broken(t).tm_mday; }
int SMCalendar::month(double t) { return broken(t).tm_mon + 1; }
int SMCalendar::year(double t) { return broken(t).tm_year + 1900; }
int SMCalendar::weekday(double t) { return broken(t).tm_wday + 1; }

std::string SMCalendar::timestampText(double t) {
  const double day = startOfDay(t);
  const int seconds = std::clamp(static_cast<int>(t - day), 0, 25 * 3600);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", year(t) % 10000, month(t) % 100, dayOfMonth(t) % 100,
                seconds / 3600, seconds / 60 % 60, seconds % 60);
  return b;
}

double SMCalendar::startOfRollingDayForDate(double t, SMCalendarDateTransform transform) {
  if (transform == SMCalendarDateTransform::None) return startOfDay(t);
  // A day from 6 PM of the day before: 7 PM belongs to the next day.
  std::tm tm = broken(startOfDay(t));
  tm.tm_hour = 18;
  const double sixToday = joined(tm);
  // 6 PM itself opens the new day; at 5 PM the day still runs from yesterday's 6 PM.
  return t >= sixToday ? sixToday : addDays(sixToday, -1);
}

double SMDateCache::startOfRollingDay(SMCalendarDateTransform t) const {
  return SMCalendar::startOfRollingDayForDate(now(), t);
}
double SMDateCache::endOfRollingDay(SMCalendarDateTransform t) const {
  return SMCalendar::endOfRollingDayWithStart(startOfRollingDay(t));
}
double SMDateCache::startOfRollingWeek(SMCalendarDateTransform t) const {
  return SMCalendar::addDays(startOfRollingDay(t), -6);
}
double SMDateCache::startOfRollingMonth(SMCalendarDateTransform t) const {
  return SMCalendar::addDays(startOfRollingDay(t), -29);
}
double SMDateCache::startOfRollingYear(SMCalendarDateTransform) const {
  // In March 2024 this gives 1 April 2023, and endOfRollingYear gives 1 April 2024. The transform
  // has no effect on either.
  return SMCalendar::addMonths(SMCalendar::startOfMonth(now()), -11);
}
double SMDateCache::endOfRollingYear(SMCalendarDateTransform) const {
  return SMCalendar::addMonths(SMCalendar::startOfMonth(now()), 1);
}
bool SMDateCache::isDateInToday(double t) const {
  const double start = startOfRollingDay(SMCalendarDateTransform::None);
  return t >= start && t < SMCalendar::endOfRollingDayWithStart(start);
}
bool SMDateCache::isDateInYesterday(double t) const {
  const double start = startOfRollingDay(SMCalendarDateTransform::None);
  return t >= SMCalendar::addDays(start, -1) && t < start;
}

void SMDateCache::dayDidChange() {
  // Iterating over a copy lets an observer add another from its callback without invalidating the
  // loop.
  auto copy = observers_;
  for (const auto& w : copy)
    if (auto o = w.lock()) o->dateCacheDidUpdate();
}

}  // namespace platform::healthui
