// The health UI library's date cache: where the current rolling year, month, week and day
// of the charts begin and end, in the local calendar (the zone of TZ, UTC without one),
// with the start-of-day transform of a display type (sleep's day runs from 6 PM of the
// previous day).
//
// Contract:
// - Dates are seconds since 1970. The rolling week is the seven days that end with today,
//   the rolling month the thirty days that end with today, the rolling year the twelve
//   calendar months that end with this month; the rolling day is today.
// - Observers are held weakly and told on the main queue when the day changes
//   (dayDidChange(), called by the app's day-change watcher) so that charts move on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::healthui {

enum class SMCalendarDateTransform { None = 0, Preceding6PM = 1 };

// Local-calendar arithmetic of the charts.
struct SMCalendar {
  // The zone the statistics are cut in: TZ's, or "UTC".
  static std::string timeZoneName();
  static double startOfDay(double t);
  static double addDays(double t, int days);
  static double addMonths(double t, int months);
  static double startOfMonth(double t);
  static int hour(double t);
  static int dayOfMonth(double t);
  static int month(double t);  // 1 to 12
  static int year(double t);
  static int weekday(double t);  // 1 Sunday to 7 Saturday
  // "YYYY-MM-DD hh:mm:ss" in the statistics' zone, as a sample's screens show its dates.
  static std::string timestampText(double t);
  // The start of the (transformed) day holding t: midnight, or 6 PM of the day before.
  static double startOfRollingDayForDate(double t, SMCalendarDateTransform transform);
  static double endOfRollingDayWithStart(double start) { return addDays(start, 1); }
};

class SMDateCacheObserver {
 public:
  virtual ~SMDateCacheObserver() = default;
  virtual void dateCacheDidUpdate() = 0;
};

class SMDateCache {
 public:
  double startOfRollingYear(SMCalendarDateTransform t) const;
  double endOfRollingYear(SMCalendarDateTransform t) const;
  double startOfRollingMonth(SMCalendarDateTransform t) const;
  double endOfRollingMonth(SMCalendarDateTransform t) const { return endOfRollingDay(t); }
  double startOfRollingWeek(SMCalendarDateTransform t) const;
  double endOfRollingWeek(SMCalendarDateTransform t) const { return endOfRollingDay(t); }
  double startOfRollingDay(SMCalendarDateTransform t) const;
  double endOfRollingDay(SMCalendarDateTransform t) const;
  bool isDateInToday(double t) const;
  bool isDateInYesterday(double t) const;

  void addObserver(std::weak_ptr<SMDateCacheObserver> observer) { observers_.push_back(std::move(observer)); }
  void dayDidChange();

 private:
  std::vector<std::weak_ptr<SMDateCacheObserver>> observers_;
};

}  // namespace platform::healthui
