#include "platform/dispatch/DayChange.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "platform/base/Value.h"

namespace platform::dispatch {
namespace {

// The wall clock is looked at again at least this often, so that a jump is noticed.
constexpr double kLongestWait = 3600.0;

struct LocalDay {
  int year = 0, yday = 0;
  bool operator==(const LocalDay&) const = default;
};

LocalDay dayOf(double unixTime, double* secondsToMidnight) {
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm parts{};
  localtime_r(&t, &parts);
  const double intoDay = parts.tm_hour * 3600.0 + parts.tm_min * 60.0 + parts.tm_sec + (unixTime - static_cast<double>(t));
  *secondsToMidnight = 86400.0 - intoDay;
  return {parts.tm_year, parts.tm_yday};
}

struct DayWatch : std::enable_shared_from_this<DayWatch> {
  std::shared_ptr<Queue> queue;
  std::function<void()> block;
  std::mutex mutex;
  LocalDay day;
  bool ended = false;

  void arm(double secondsToMidnight) {
    // A little past midnight, so that the day read then is the new one.
    const double wait = std::clamp(secondsToMidnight + 0.5, 0.5, kLongestWait);
    std::weak_ptr<DayWatch> weak = weak_from_this();
    queue->after(wait, [weak] {
      if (auto self = weak.lock()) self->check();
    });
  }

  void check() {
    double toMidnight = 0;
    const LocalDay now = dayOf(Date::now().unixTime(), &toMidnight);
    bool changed = false;
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      changed = !(now == day);
      day = now;
    }
    if (changed) block();
    arm(toMidnight);
  }
};

struct DayWatchToken {
  explicit DayWatchToken(std::shared_ptr<DayWatch> w) : watch(std::move(w)) {}
  DayWatchToken(const DayWatchToken&) = delete;
  DayWatchToken& operator=(const DayWatchToken&) = delete;
  std::shared_ptr<DayWatch> watch;
  ~DayWatchToken() {
    std::lock_guard lock(watch->mutex);
    watch->ended = true;
  }
};

}  // namespace

std::shared_ptr<void> observeCalendarDayChanges(std::shared_ptr<Queue> queue, std::function<void()> block) {
  auto watch = std::make_shared<DayWatch>();
  watch->queue = std::move(queue);
  watch->block = std::move(block);
  double toMidnight = 0;
  watch->day = dayOf(Date::now().unixTime(), &toMidnight);
  watch->arm(toMidnight);
  return std::make_shared<DayWatchToken>(std::move(watch));
}

}  // namespace platform::dispatch
