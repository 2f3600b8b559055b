// A developer's tool: asks the portrait activity-summary provider for yesterday's eve (the
// day that began two days ago) by hour and writes each summary to the system log, again
// whenever the provider's summaries change.
//
// Contract:
// - The provider is made on the first run and observed from then on; later runs only log.
// - Lines go to the system log as private (they hold health data) and whole to
//   loggedLines().
// - A summary logs "activityQuery: summary for Y/MM/DD/HH" and six lines "label = {value
//   unit}" (energy, exercise, stand and their goals), an unset value as 0.
// - A time scope's log and the date range's log (102 to 75 days ago, by week) answer false
//   while the provider is still loading them, having logged that; they are asked again.
// - Hourly summaries from the raw hourly statistics: an hour yields one when it holds a
//   move or exercise statistic starting on it, or a stand entry stamped with it (stood 1,
//   else 0); only what was found is set, goals never. An entry off the hours of the walk is
//   passed over and holds no later hour back. The handler is called once, on the store's
//   queue: the summaries, or none with the error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/health/SMActivityStatistics.h"

#include "apps/Viduva/Models/QMPortraitActivitySummaryChartDataProvider.h"
#include "apps/Viduva/app/QMProfile.h"

namespace viduva {

class QMActivityQueryTestController : public QMActivitySummaryDataProviderObserver,
                                      public std::enable_shared_from_this<QMActivityQueryTestController> {
 public:
  explicit QMActivityQueryTestController(std::shared_ptr<QMProfile> profile) : profile_(std::move(profile)) {}
  void runTest();
  void activitySummaryDataProviderDidUpdateActivitySummaries(QMPortraitActivitySummaryChartDataProvider&) override;
  // The lines of one summary as they are logged.
  static std::vector<std::string> linesForSummary(const QMActivityPeriodSummary& summary);
  // Every line logged so far, for the runner and tests.
  const std::vector<std::string>& loggedLines() const { return lines_; }

  // Logs "activityQuery: Time scope <title> has <n> entries" and each day summary of the
  // scope (0 year ... 3 day).
  bool logDataFromTimeScope(std::int64_t timeScope, const std::string& title);
  // Logs "activityQuery: Date range <from> - <to> has <n> entries" for the weeks of the
  // range from 102 to 75 days ago, and each summary.
  bool logDataFromAllTimeScopes();
  // "MM/dd/yyyy-HH:mm:ss" in the local time zone.
  static std::string stringForDate(double unixTime);

  using HourlyHandler = std::function<void(std::optional<std::vector<QMActivityPeriodSummary>>, std::optional<platform::Error>)>;
  static void hourlyActivityData(double start, double end, platform::health::SMHealthStore& store,
                                 const std::string& timeZone, HourlyHandler handler);
  // The hours of [start, end) from the three lists, each in time order.
  static std::vector<QMActivityPeriodSummary> summariesFromStartDate(double start, double end,
                                                                     const platform::health::SMHourlyActivityStatistics& data);
  // Logs each summary of [start, end) built from the raw statistics; `done` gets their
  // count, or none when the store could not answer.
  void logHourlyActivityData(double start, double end, std::function<void(std::optional<std::size_t>)> done);

 private:
  void log(const std::string& line);
  void logTrialQuery();
  std::shared_ptr<QMProfile> profile_;
  std::shared_ptr<QMPortraitActivitySummaryChartDataProvider> provider_;
  std::vector<std::string> lines_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~QMActivityQueryTestController() override { *alive_ = false; }
};

}  // namespace viduva
