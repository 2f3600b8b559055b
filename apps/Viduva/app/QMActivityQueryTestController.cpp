#include "apps/Viduva/app/QMActivityQueryTestController.h"

#include <cstdio>

#include "platform/base/Value.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

namespace healthui = platform::healthui;

namespace {

platform::log::Logger& queryLog() { return platform::log::Logger::get("com.orvek.Viduva", "activityQuery"); }

std::string quantity(const char* label, const std::optional<double>& value, const char* unit) {
  char text[128];
  std::snprintf(text, sizeof text, "%s = {%lg %s}", label, value.value_or(0), unit);
  return text;
}

}  // namespace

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

void QMActivityQueryTestController::runTest() {
  if (!provider_) {
    provider_ = QMPortraitActivitySummaryChartDataProvider::create(profile_);
    provider_->addObserver(weak_from_this());
  }
  logTrialQuery();
}

void QMActivityQueryTestController::activitySummaryDataProviderDidUpdateActivitySummaries(QMPortraitActivitySummaryChartDataProvider&) {
  logTrialQuery();
}

void QMActivityQueryTestController::logTrialQuery() {
  const double today = healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
  const double start = healthui::SMCalendar::addDays(today, -2), end = healthui::SMCalendar::addDays(today, -1);
  const auto summaries = provider_->activitySummariesForDateRange(start, end, 3);
  if (!summaries) {
    queryLog().log("activityQuery: the hours are still loading");
    lines_.push_back("activityQuery: the hours are still loading");
    return;
  }
  for (const auto& s : *summaries)
    for (const auto& line : linesForSummary(s)) {
      queryLog().log("%{public}@", line);
      lines_.push_back(line);
    }
}

}  // namespace viduva
