// A developer's tool: asks the portrait activity-summary provider for yesterday's eve (the
// day that began two days ago) by hour and writes each summary to the system log, again
// whenever the provider's summaries change.
//
// Contract:
// - The provider is made on the first run and observed from then on; later runs only log.
// - A summary logs "activityQuery: summary for Y/MM/DD/HH" and six lines "label = {value
//   unit}" (energy, exercise, stand and their goals), an unset value as 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

 private:
  void logTrialQuery();
  std::shared_ptr<QMProfile> profile_;
  std::shared_ptr<QMPortraitActivitySummaryChartDataProvider> provider_;
  std::vector<std::string> lines_;
};

}  // namespace viduva
