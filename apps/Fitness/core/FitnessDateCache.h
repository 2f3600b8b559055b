// The history screens' one current date, as a cache index (whole days since 1970 in the
// calendar's zone), and the calendar they lay days out in: the zone, today and the fitness
// week's first day.
//
// Contract:
// - setCurrentIndex posts FitnessCurrentDateChangedNotification on the main queue with the
//   sender as its object, so each screen can ignore the change it made itself; a date past
//   today is taken as today.
// - At a significant time change (midnight, a clock or zone change) a current date that is
//   yesterday moves to today, posted with no sender; an older one stays where the user left it.
// - The week's first day is read once, at creation: a change ends the process (the app
//   delegate), and the next start lays its weeks from the new day. A stored value outside
//   1..7 is logged and Sunday is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace fitness {

class FitnessDateCache {
 public:
  FitnessDateCache();
  ~FitnessDateCache();
  FitnessDateCache(const FitnessDateCache&) = delete;
  FitnessDateCache& operator=(const FitnessDateCache&) = delete;
  // The day rolled over (handed to the main queue).
  void timeChanged();
  const std::string& timeZone() const { return timeZone_; }
  std::int64_t todayIndex() const;
  std::int64_t currentIndex() const { return current_; }
  void setCurrentIndex(std::int64_t index, const void* sender);
  int firstWeekday() const { return firstWeekday_; }
  // 1 Sunday .. 7 Saturday.
  static int weekdayOfIndex(std::int64_t index);
  std::int64_t weekStartOfIndex(std::int64_t index) const;
  // Day of month (1..31), month (1..12) and year of an index.
  static void civilOfIndex(std::int64_t index, int& year, int& month, int& day);
  static std::int64_t indexOfCivil(int year, int month, int day);
  // "Thursday, January 14, 2027".
  static std::string longDateOfIndex(std::int64_t index);
  static std::string monthTitleOfIndex(std::int64_t index);  // "January 2027"
  static std::string monthNameOfIndex(std::int64_t index);   // "January"
  // "This Month" for a day of today's month, else its month and year.
  static std::string relativeMonthYearText(std::int64_t index, std::int64_t todayIndex);
  // year * 12 + month - 1: equal for two days of one month.
  static int monthNumberOfIndex(std::int64_t index);

 private:
  std::string timeZone_;
  std::int64_t current_;
  int firstWeekday_ = 1;
  std::uint64_t timeToken_ = 0;
  // Cleared at teardown, so work queued for the cache finds it gone.
  struct Alive {
    FitnessDateCache* self;
  };
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>(Alive{this});
};

}  // namespace fitness
