/*
 * Keeps the day being shown as a whole-day index and turns indices into weekdays, weeks, dates and
 * text. Construction reads the zone, today and the stored first weekday; afterwards moves go
 * through setCurrentIndex, which caps them at today and notifies on a real change. The system's
 * time-change notice hops to the main queue and takes the same path. The text functions are static
 * and rest on civilOfIndex.
 */
#include "apps/Fitness/core/FitnessDateCache.h"

#include <cstdio>

#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/HKHealthStore.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace fitness {

namespace {
platform::log::Logger& dateLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }
const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                               "August", "September", "October", "November", "December"};
const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
}  // namespace

FitnessDateCache::FitnessDateCache() : timeZone_(platform::healthui::SMCalendar::timeZoneName()) {
  current_ = todayIndex();
  const platform::Value stored =
      platform::UserDefaults::shared().copyAppValue(kFirstDayOfFitnessWeekKey, platform::health::kHKSettingsDomain);
  if (!stored.isNull()) {
    // A value that is not an integer becomes 0, fails the range check below and is logged like any
    // bad number.
    const std::int64_t day = stored.isInteger() ? stored.int64Value() : 0;
    if (day >= 1 && day <= 7) {
      firstWeekday_ = static_cast<int>(day);
    } else {
      dateLog().error("[FWDate] The fitness week's first day %{public}@ is not a weekday; weeks start on Sunday",
                      stored.description());
    }
  }
  // Delivered on the posting thread and removed at teardown, so `this` outlives every call.
  timeToken_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      platform::ui::UIApplicationSignificantTimeChangeNotification, nullptr,
      [this](const platform::ui::NSNotification&) { timeChanged(); });
}

FitnessDateCache::~FitnessDateCache() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(timeToken_);
  alive_->self = nullptr;
}

void FitnessDateCache::timeChanged() {
  // The cache may be gone by the time the main queue runs this: the queue holds a weak ticket.
  auto alive = alive_;
  // Nothing locks the ticket, so the test of self holds only if the cache is destroyed on the main
  // queue too.
  platform::dispatch::Queue::main()->async([alive] {
    FitnessDateCache* self = alive->self;
    if (!self) return;
    // Yesterday becomes today; a user who was looking further back stays on that day.
    if (self->current_ == self->todayIndex() - 1) self->setCurrentIndex(self->todayIndex(), nullptr);
  });
}

std::int64_t FitnessDateCache::todayIndex() const {
  return platform::health::SMCacheIndexForDate(platform::Date::now().unixTime(), timeZone_);
}

void FitnessDateCache::setCurrentIndex(std::int64_t index, const void* sender) {
  if (index > todayIndex()) index = todayIndex();
  // Setting the day already shown posts nothing, so a screen that answers the notification by
  // setting the same day starts no loop.
  if (index == current_) return;
  current_ = index;
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(FitnessCurrentDateChangedNotification, sender);
}

// The inner + 7 keeps days before 1970 in range: index -5 gives -1, then 6, so the result is 7, a
// Saturday.
int FitnessDateCache::weekdayOfIndex(std::int64_t index) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((index + 4) % 7 + 7) % 7) + 1;
}

// Adding 7 keeps the difference from going negative. For index 0, a Thursday (5), with weeks from
// Monday (2), it is (5 - 2 + 7) % 7 = 3, so the week starts at -3.
std::int64_t FitnessDateCache::weekStartOfIndex(std::int64_t index) const {
  return index - (weekdayOfIndex(index) - firstWeekday_ + 7) % 7;
}

// Years are counted from 1 March, which puts the leap day last, in 400-year eras of 146097 days.
// Index 0 becomes z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10: day 1, month 1, year 369 +
// 1600 + 1 = 1970.
void FitnessDateCache::civilOfIndex(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down to its era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// The inverse of civilOfIndex: January and February belong to the previous March-based year. For 1
// February, m + 9 is 11 and doy is (153 * 11 + 2) / 5 = 337. Month and day are not checked.
std::int64_t FitnessDateCache::indexOfCivil(int year, int month, int day) {
  std::int64_t y = year - (month <= 2);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const auto m = static_cast<unsigned>(month);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string FitnessDateCache::longDateOfIndex(std::int64_t index) {
  int y = 0, m = 0, d = 0;
  civilOfIndex(index, y, m, d);
  char out[64];
  std::snprintf(out, sizeof out, "%s, %s %d, %d", kWeekdays[weekdayOfIndex(index) - 1], kMonths[m - 1], d, y);
  return out;
}

std::string FitnessDateCache::monthNameOfIndex(std::int64_t index) {
  int y = 0, m = 0, d = 0;
  civilOfIndex(index, y, m, d);
  return kMonths[m - 1];
}

int FitnessDateCache::monthNumberOfIndex(std::int64_t index) {
  int y = 0, m = 0, d = 0;
  civilOfIndex(index, y, m, d);
  // Consecutive across years: December 2026 is 24323 and January 2027 is 24324.
  return y * 12 + m - 1;
}

std::string FitnessDateCache::relativeMonthYearText(std::int64_t index, std::int64_t todayIndex) {
  return monthNumberOfIndex(index) == monthNumberOfIndex(todayIndex) ? "This Month" : monthTitleOfIndex(index);
}

std::string FitnessDateCache::monthTitleOfIndex(std::int64_t index) {
  int y = 0, m = 0, d = 0;
  civilOfIndex(index, y, m, d);
  return std::string(kMonths[m - 1]) + " " + std::to_string(y);
}

}  // namespace fitness
