/*
 * Writes activity summaries as text lines, both to the log and to lines_. Daily and ranged
 * summaries come from a chart data provider that is made on first use; when it has no answer yet,
 * a "still loading" line is written, and its later updates log the trial range again. The hourly
 * path goes around the provider: it reads statistics from the store, turns them into summaries and
 * logs them on the main queue. Both paths end in linesForSummary, so their output has the same
 * form.
 */
#include "apps/Viduva/app/QMActivityQueryTestController.h"

#include <cmath>
#include <cstdio>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

namespace healthui = platform::healthui;
namespace health = platform::health;

namespace {

platform::log::Logger& queryLog() { return platform::log::Logger::get("com.orvek.Viduva", "activityQuery"); }

std::string quantity(const char* label, const std::optional<double>& value, const char* unit) {
  char text[128];
  std::snprintf(text, sizeof text, "%s = {%lg %s}", label, value.value_or(0), unit);
  return text;
}

}  // namespace

// Gives seven lines: a heading with the start, then three values and their three goals. A start at
// 9 in the morning of 14 January 2027 is written 2027/01/14/09. Only the start is read for the
// heading, so callers may leave the end unset.
std::vector<std::string> QMActivityQueryTestController::linesForSummary(const QMActivityPeriodSummary& s) {
  char head[96];
  std::snprintf(head, sizeof head, "activityQuery: summary for %d/%02d/%02d/%02d", healthui::SMCalendar::year(s.start),
                healthui::SMCalendar::month(s.start), healthui::SMCalendar::dayOfMonth(s.start),
                healthui::SMCalendar::hour(s.start));
  return {head,
          "activityQuery: " + quantity("activeEnergyBurned", s.activeEnergy, "kcal"),
          "activityQuery: " + quantity("orvekExerciseTime", s.exerciseTime, "min"),
          "activityQuery: " + quantity("orvekStandHours", s.standHours, "count"),
          "activityQuery: " + quantity("activeEnergyBurnedGoal", s.activeEnergyGoal, "kcal"),
          "activityQuery: " + quantity("orvekExericseTimeGoal", s.exerciseTimeGoal, "min"),
          "activityQuery: " + quantity("orvekStandHoursGoal", s.standHoursGoal, "count")};
}

void QMActivityQueryTestController::log(const std::string& line) {
  // The user's activity is health data: private in the system log, whole for the runner.
  queryLog().log("%@", line);
  lines_.push_back(line);
}

std::string QMActivityQueryTestController::stringForDate(double unixTime) {
  // Zones move by whole hours or minutes: the minutes and seconds past the local
  // midnight are those of the clock.
  const auto intoDay = static_cast<long long>(std::floor(unixTime - healthui::SMCalendar::startOfDay(unixTime)));
  char text[40];
  // At 09:30:05 on a day without a clock change, intoDay is 34205: divided by 60 it is 570, which
  // leaves 30 minutes, and the remainder is 5 seconds. The hour comes from the calendar instead,
  // since a clock change earlier in the day would shift one counted from midnight.
  std::snprintf(text, sizeof text, "%02d/%02d/%04d-%02d:%02lld:%02lld", healthui::SMCalendar::month(unixTime),
                healthui::SMCalendar::dayOfMonth(unixTime), healthui::SMCalendar::year(unixTime),
                healthui::SMCalendar::hour(unixTime), intoDay / 60 % 60, intoDay % 60);
  return text;
}

bool QMActivityQueryTestController::logDataFromTimeScope(std::int64_t timeScope, const std::string& title) {
  // The first call makes the provider through runTest, which also logs the trial range, so those
  // lines come before the ones asked for here.
  if (!provider_) runTest();
  const auto summaries = provider_->activitySummariesForTimeScope(timeScope);
  // No answer means not loaded yet, which differs from a loaded scope with 0 entries. The caller
  // gets false and can ask again later.
  if (!summaries) {
    log("activityQuery: Time scope " + title + " is still loading");
    return false;
  }
  log("activityQuery: Time scope " + title + " has " + std::to_string(summaries->size()) + " entries");
  const std::string zone = healthui::SMCalendar::timeZoneName();
  for (const auto& day : *summaries) {
    QMActivityPeriodSummary s;
    // The day's index is turned back into a moment in the calendar's current zone, the one
    // linesForSummary writes its heading in.
    s.start = health::SMStartOfCacheIndex(day.cacheIndex, zone);
    s.activeEnergy = day.activeEnergy, s.activeEnergyGoal = day.activeEnergyGoal;
    s.exerciseTime = day.exerciseMinutes, s.exerciseTimeGoal = day.exerciseGoal;
    s.standHours = day.standHours, s.standHoursGoal = day.standGoal;
    for (const auto& line : linesForSummary(s)) log(line);
  }
  return true;
}

bool QMActivityQueryTestController::logDataFromAllTimeScopes() {
  if (!provider_) runTest();
  const double today = healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
  // Asks for a single past range, counted back from today's midnight: on 14 April 2027 it runs
  // from 2 January to 29 January.
  const double start = healthui::SMCalendar::addDays(today, -102), end = healthui::SMCalendar::addDays(today, -75);
  const std::string range = stringForDate(start) + " - " + stringForDate(end);
  const auto summaries = provider_->activitySummariesForDateRange(start, end, 2);
  if (!summaries) {
    log("activityQuery: Date range " + range + " is still loading");
    return false;
  }
  log("activityQuery: Date range " + range + " has " + std::to_string(summaries->size()) + " entries");
  for (const auto& s : *summaries)
    for (const auto& line : linesForSummary(s)) log(line);
  return true;
}

std::vector<QMActivityPeriodSummary> QMActivityQueryTestController::summariesFromStartDate(
    double start, double end, const health::SMHourlyActivityStatistics& data) {
  // The chart's own walk over the hours, without the goals of their days: the tool shows
  // what the raw statistics hold, nothing else.
  std::vector<QMActivityPeriodSummary> out;
  // The end is exclusive: an end of 10:00:00 is passed on as 09:59:59, which keeps the hour
  // starting at 10 out of the walk.
  for (const auto& h : QMHourlySummariesFromStatistics(start, end - 1, healthui::SMCalendar::timeZoneName(), data, {})) {
    QMActivityPeriodSummary s;
    s.start = h.hourStart, s.end = h.hourStart + 3600, s.hourly = true;
    s.activeEnergy = h.activeEnergy, s.exerciseTime = h.exerciseTime, s.standHours = h.standHours;
    out.push_back(s);
  }
  return out;
}

void QMActivityQueryTestController::hourlyActivityData(double start, double end, health::SMHealthStore& store,
                                                       const std::string& timeZone, HourlyHandler handler) {
  health::SMFetchHourlyActivityStatistics(
      store, start, end, timeZone,
      [start, end, handler](std::optional<health::SMHourlyActivityStatistics> data, std::optional<platform::Error> error) {
        // Failed reads reach the handler as no value with the error; an empty list means the read
        // worked but gave no hours. The handler runs wherever the store's answer arrives, so
        // callers that need the main queue must move there themselves.
        if (!data) return handler(std::nullopt, error);
        handler(summariesFromStartDate(start, end, *data), error);
      });
}

void QMActivityQueryTestController::logHourlyActivityData(double start, double end,
                                                          std::function<void(std::optional<std::size_t>)> done) {
  // The fetch may answer after the controller is gone. The captured `this` is used only once the
  // flag has been found alive, and that is checked on the main queue just before use. If the
  // controller is gone, `done` is not called.
  std::weak_ptr<bool> alive = alive_;
  hourlyActivityData(start, end, *profile_->healthStore(), healthui::SMCalendar::timeZoneName(),
                     [this, alive, done](std::optional<std::vector<QMActivityPeriodSummary>> summaries,
                                         std::optional<platform::Error> error) {
                       platform::dispatch::Queue::main()->async([this, alive, done, summaries, error] {
                         if (auto still = alive.lock(); !still || !*still) return;
                         if (!summaries) {
                           log("activityQuery: the hourly statistics could not be read: " +
                               (error ? error->description() : std::string("no answer")));
                           if (done) done(std::nullopt);
                           return;
                         }
                         for (const auto& s : *summaries)
                           for (const auto& line : linesForSummary(s)) log(line);
                         // Reports the number of hours, not of lines: 24 hours log 168 lines and
                         // answer 24. A failed read answers no value instead.
                         if (done) done(summaries->size());
                       });
                     });
}

void QMActivityQueryTestController::runTest() {
  if (!provider_) {
    // Made here and not in a constructor because weak_from_this needs a shared_ptr that already
    // owns the controller. Observing starts before the first query, so an answer that loads later
    // still gets logged, and the weak reference does not keep the controller alive.
    provider_ = QMPortraitActivitySummaryChartDataProvider::create(profile_);
    provider_->addObserver(weak_from_this());
  }
  logTrialQuery();
}

void QMActivityQueryTestController::activitySummaryDataProviderDidUpdateActivitySummaries(QMPortraitActivitySummaryChartDataProvider&) {
  // Every update logs the whole trial range again, so the same hours can appear more than once in
  // lines_.
  logTrialQuery();
}

void QMActivityQueryTestController::logTrialQuery() {
  const double today = healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
  // On 14 January the range runs from midnight of the 12th to midnight of the 13th. provider_ is
  // used unchecked below, so this must run only after runTest has made it.
  const double start = healthui::SMCalendar::addDays(today, -2), end = healthui::SMCalendar::addDays(today, -1);
  const auto summaries = provider_->activitySummariesForDateRange(start, end, 3);
  if (!summaries) return log("activityQuery: the hours are still loading");
  for (const auto& s : *summaries)
    for (const auto& line : linesForSummary(s)) log(line);
}

}  // namespace viduva
